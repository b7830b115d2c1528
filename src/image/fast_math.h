// Bit-level approximations of log2, 2^x, x^p, ln and e^x on single floats.
//
// The detection computes lengths, magnitudes and scores with these functions
// instead of the exact library calls; results throughout the detector depend
// on their exact values, so every operation below is one float operation in
// the order written (the build disables contraction into fused multiply-add).
#ifndef ORVA_FAST_MATH_H
#define ORVA_FAST_MATH_H

#include <stdint.h>
#include <string.h>

namespace ORVA {

inline uint32_t FloatBits(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

inline float BitsToFloat(uint32_t b) {
    float f;
    memcpy(&f, &b, sizeof f);
    return f;
}

// Float to uint32 with truncation toward zero; negative values (and NaN) give
// 0, values beyond the range 4294967295.
inline uint32_t TruncToUint32(float v) {
    if (!(v > 0.0f)) return 0u;
    if (v >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// Approximate log2(x) for x > 0: exponent bits plus a rational correction in
// the mantissa.
inline float fastLog2(float x) {
    const uint32_t b = FloatBits(x);
    const float m = BitsToFloat((b & 0x007FFFFFu) | 0x3F000000u);
    const float y = static_cast<float>(b) * 1.1920928955078125e-7f;  // 2^-23
    return ((y + -124.22551727f) + (m * -1.49803030f)) + (-1.72588003f / (m + 0.35208872f));
}

// Approximate 2^p, assembled from the bits of the result.
inline float fastPow2(float p) {
    const float offset = (p < 0.0f) ? 1.0f : 0.0f;
    const float c = (p < -126.0f) ? -126.0f : p;
    // c truncated toward zero; from 2^30 up every float is a whole number, and
    // the integer conversion is kept to the range where it is defined (NaN
    // stays NaN and yields 0 below).
    const float whole = (c < 1073741824.0f) ? static_cast<float>(static_cast<int32_t>(c)) : c;
    const float z = (c - whole) + offset;
    const float v =
        (((c + 121.27405548f) + (z * -1.49012911f)) + (27.72802353f / (4.84252548f - z))) *
        8388608.0f;
    return BitsToFloat(TruncToUint32(v));
}

// Approximate x^p for x > 0.
inline float fastPow(float x, float p) { return fastPow2(p * fastLog2(x)); }

// Approximate square root: fastPow(x, 0.5).
inline float fastSqrt(float x) { return fastPow(x, 0.5f); }

// Approximate ln(x) for x > 0.
inline float fastLog(float x) { return fastLog2(x) * 0.69314718f; }

// Approximate e^p.
inline float fastExp(float p) { return fastPow2(p * 1.44269502f); }

// Cruder x^p from a linear log2 and a linear 2^x.
inline float fasterPow(float x, float p) {
    const float l = static_cast<float>(FloatBits(x)) * 1.1920928955078125e-7f + -126.94269562f;
    const float lp = l * p;
    const float c = (lp < -126.0f) ? -126.0f : lp;
    return BitsToFloat(TruncToUint32((c + 126.94269562f) * 8388608.0f));
}

}  // namespace ORVA

#endif  // ORVA_FAST_MATH_H
