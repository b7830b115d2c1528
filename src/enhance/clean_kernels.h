// Row kernels of the document clean-up.  Each has a vector path (NEON on ARM,
// SSE2 on x86) and a plain scalar path; the two give the same results, and the
// tests compare them.
#ifndef ORVA_CLEAN_KERNELS_H
#define ORVA_CLEAN_KERNELS_H

#include <stdint.h>
#include <string.h>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ORVA {

// Fixed-point (16 fractional bits) full-range BT.601 from YCrCb to RGB, as the
// colour conversions of the library: R = (Y * 65536 + kCrToR * (Cr - 128) +
// 32768) >> 16 and so on.
constexpr int32_t kCrToR = 91881, kCbToG = 22554, kCrToG = 46802, kCbToB = 116130;

namespace kernels {

// True when s[i] >= t[i] for every i < n (n >= 0).
bool AllAtLeastVector(const uint8_t* s, const uint8_t* t, int32_t n);
bool AllAtLeastScalar(const uint8_t* s, const uint8_t* t, int32_t n);

// AllAtLeast of 16 * N bytes (N = 1 or 3: a block of 16 grey or RGB pixels),
// inline for the per-block test.
template <int N>
inline bool BlockAtLeast(const uint8_t* s, const uint8_t* t) {
#if defined(__ARM_NEON)
    uint8x16_t shortfall = vqsubq_u8(vld1q_u8(t), vld1q_u8(s));
    for (int i = 1; i < N; ++i)
        shortfall = vorrq_u8(shortfall, vqsubq_u8(vld1q_u8(t + 16 * i), vld1q_u8(s + 16 * i)));
    uint8x8_t half = vorr_u8(vget_low_u8(shortfall), vget_high_u8(shortfall));
    return vget_lane_u64(vreinterpret_u64_u8(half), 0) == 0;
#elif defined(__SSE2__)
    __m128i shortfall = _mm_setzero_si128();
    for (int i = 0; i < N; ++i)
        shortfall = _mm_or_si128(
            shortfall,
            _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16 * i)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(shortfall, _mm_setzero_si128())) == 0xFFFF;
#else
    return AllAtLeastScalar(s, t, 16 * N);
#endif
}

// Full-range BT.601 luma of n RGB888 pixels, (77 R + 150 G + 29 B + 128) >> 8.
void LumaRowVector(const uint8_t* rgb, int32_t n, uint8_t* luma);
void LumaRowScalar(const uint8_t* rgb, int32_t n, uint8_t* luma);

}  // namespace kernels
}  // namespace ORVA

#endif  // ORVA_CLEAN_KERNELS_H
