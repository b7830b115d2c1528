// Four-lane forms of the bit-level approximations of fast_math.h for the
// per-pixel and per-pair loops.  Every lane performs exactly the float
// operations of the scalar function, in the same order, so each lane's
// result is bit-identical to the scalar call on the same argument.
//
// The lanes use the compiler's generic vector types: SSE on x86, NEON where
// the target's vector unit is IEEE-exact, and scalar code elsewhere (the
// compiler lowers what the target cannot do exactly).
//
// Integer conversions are done in signed 32-bit lanes, so each function
// states the argument range in which that equals the scalar unsigned
// conversion; callers stay inside it.
#ifndef ORVA_FAST_MATH4_H
#define ORVA_FAST_MATH4_H

#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ORVA {

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Float4 Splat4(float v) { return Float4{v, v, v, v}; }

inline Float4 IntToFloat4(Int4 v) { return __builtin_convertvector(v, Float4); }
// Truncation toward zero, as static_cast<int32_t> on each lane (|v| < 2^31).
inline Int4 FloatToInt4(Float4 v) { return __builtin_convertvector(v, Int4); }

// The forms below are written for any width of lanes: F is a float vector
// type, I the int32 vector type of the same lane count.
template <typename F, typename I>
inline I BitsN(F v) {
    I b;
    __builtin_memcpy(&b, &v, sizeof b);
    return b;
}
template <typename F, typename I>
inline F FromBitsN(I b) {
    F v;
    __builtin_memcpy(&v, &b, sizeof v);
    return v;
}
// Lanes where the mask is set (all ones) take a, the others b.
template <typename F, typename I>
inline F SelectN(I mask, F a, F b) {
    return FromBitsN<F, I>((BitsN<F, I>(a) & mask) | (BitsN<F, I>(b) & ~mask));
}
// fastLog2 of positive, finite lanes (bits below 2^31, so the signed
// conversion of the bits equals the unsigned one).
template <typename F, typename I>
inline F FastLog2xN(F x) {
    const F zero = {};
    const I b = BitsN<F, I>(x);
    const F m = FromBitsN<F, I>((b & 0x007FFFFF) | 0x3F000000);
    const F y = __builtin_convertvector(b, F) * (zero + 1.1920928955078125e-7f);
    return ((y + (zero + -124.22551727f)) + (m * (zero + -1.49803030f))) +
           ((zero + -1.72588003f) / (m + (zero + 0.35208872f)));
}
// fastPow2 for lanes in [-2^30, 16]: the truncation of c is then a signed
// conversion, and the result bits stay below 2^31 (values at or below 0
// give 0, as in the scalar form).
template <typename F, typename I>
inline F FastPow2xN(F p) {
    const F zero = {};
    const I negative = p < zero;
    const F offset = SelectN<F, I>(negative, zero + 1.0f, zero);
    const F c = SelectN<F, I>(p < (zero + -126.0f), zero + -126.0f, p);
    const F whole = __builtin_convertvector(__builtin_convertvector(c, I), F);
    const F z = (c - whole) + offset;
    const F v = (((c + (zero + 121.27405548f)) + (z * (zero + -1.49012911f))) +
                 ((zero + 27.72802353f) / ((zero + 4.84252548f) - z))) *
                (zero + 8388608.0f);
    const I positive = v > zero;
    return FromBitsN<F, I>(__builtin_convertvector(v, I) & positive);
}
// fastLog of positive finite lanes.
template <typename F, typename I>
inline F FastLogxN(F x) {
    const F zero = {};
    return FastLog2xN<F, I>(x) * (zero + 0.69314718f);
}
// fastExp of lanes whose product with 1.44269502 lies in [-2^30, 16].
template <typename F, typename I>
inline F FastExpxN(F p) {
    const F zero = {};
    return FastPow2xN<F, I>(p * (zero + 1.44269502f));
}

// Lanes where the mask is set (all ones) take a, the others b.
inline Float4 Select4(Int4 mask, Float4 a, Float4 b) { return SelectN<Float4, Int4>(mask, a, b); }
inline Float4 FastLog2x4(Float4 x) { return FastLog2xN<Float4, Int4>(x); }
inline Float4 FastPow2x4(Float4 p) { return FastPow2xN<Float4, Int4>(p); }
// fastPow(x, p) for positive finite x with p * fastLog2(x) in [-2^30, 16].
inline Float4 FastPowx4(Float4 x, float p) { return FastPow2x4(Splat4(p) * FastLog2x4(x)); }

#if defined(__SSE2__)
// Gradient energies gx^2 + gy^2 of eight pixels, lanes 0-3 in e0 and 4-7 in
// e1: one multiply-add of the interleaved gradients.  The bits are those of
// the unsigned sum; only gx = gy = -32768 (2^31) reads as negative.
inline void GradientEnergies8(const int16_t* gx, const int16_t* gy, __m128i& e0, __m128i& e1) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gx));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gy));
    const __m128i lo = _mm_unpacklo_epi16(a, b);
    const __m128i hi = _mm_unpackhi_epi16(a, b);
    e0 = _mm_madd_epi16(lo, lo);
    e1 = _mm_madd_epi16(hi, hi);
}
#endif

}  // namespace ORVA

#endif  // ORVA_FAST_MATH4_H
