// Row kernels of the document clean-up.  Each has a vector path (NEON on ARM,
// SSE2 on x86) and a plain scalar path; the two give the same results, and the
// tests compare them.
#ifndef ORVA_CLEAN_KERNELS_H
#define ORVA_CLEAN_KERNELS_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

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
// RGB to Cr and Cb in the same fixed point: Cr = 128 + ((kRCr * R - kGCr * G
// - kBCr * B + 32768) >> 16), Cb = 128 + ((-kRCb * R - kGCb * G + kBCb * B +
// 32768) >> 16), limited to 0..255.
constexpr int32_t kRCr = 32768, kGCr = 27439, kBCr = 5329;
constexpr int32_t kRCb = 11059, kGCb = 21709, kBCb = 32768;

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


// A cleaned pixel whose channels (colour tone) lie within kNeutralSpread
// levels of each other is neutral, one with a spread of kNeutralSpread +
// kBlendSpan or more a colour; between, the two tones are mixed in proportion.
constexpr int32_t kNeutralSpread = 32;
constexpr int32_t kBlendSpan = 32;

// Share (0..kBlendSpan) of the colour tone for a spread of the channels.
inline int32_t ColourShare(int32_t r, int32_t g, int32_t b) {
    const int32_t spread = std::max(r, std::max(g, b)) - std::min(r, std::min(g, b));
    return std::min(kBlendSpan, std::max(0, spread - kNeutralSpread));
}
inline uint8_t Mix(int32_t neutral, int32_t colour, int32_t share) {
    return static_cast<uint8_t>((neutral * (kBlendSpan - share) + colour * share + kBlendSpan / 2) /
                                kBlendSpan);
}

// Pixels of one block (n <= 16 pixels) that is not all paper.  Pixel i has
// the paper of pair i / 2; tables are indexed by (paper level << 8) | level
// and each must have 3 readable bytes after its 65536 entries (the vector
// forms read 32 bits per entry).
//
// Luma: d[i] = Mix(neutral[p], tone[p], share[i / 2]) with p = (paper[i / 2]
// << 8) | s[i]; share may be null (all 0; tone is then not read).
using CleanLumaBlockFunction = void (*)(const uint8_t* s, const uint8_t* paper,
                                        const uint8_t* neutral, const uint8_t* tone,
                                        const uint8_t* share, int32_t n, uint8_t* d);
// RGB888: paper holds three levels per pair; white[level] is the lowest level
// from which a channel is paper under that paper level.  A pixel paper in all
// three channels is white, others mix the neutral and colour tones of their
// channels by ColourShare of the colour tones.
using CleanRgbBlockFunction = void (*)(const uint8_t* s, const uint8_t* paper,
                                       const uint8_t* white, const uint8_t* tone,
                                       const uint8_t* neutral, int32_t n, uint8_t* d);
void CleanLumaBlockScalar(const uint8_t* s, const uint8_t* paper, const uint8_t* neutral,
                          const uint8_t* tone, const uint8_t* share, int32_t n, uint8_t* d);
void CleanRgbBlockScalar(const uint8_t* s, const uint8_t* paper, const uint8_t* white,
                         const uint8_t* tone, const uint8_t* neutral, int32_t n, uint8_t* d);
// NV21 chroma: n 2 x 2 blocks, block x of luma pixels y0[2x], y0[2x + 1],
// y1[2x], y1[2x + 1] and chroma (Cr, Cb) chroma[2x], chroma[2x + 1] under
// paper levels paper[3x..3x + 2].  The block's mean colour (the luma sum
// shifted by 14, to RGB as above) is paper when each channel reaches
// white[paper]: chroma 128, 128 and share 0; otherwise its channels take the
// colour tone, d[2x], d[2x + 1] the chroma of the result and share[x] its
// ColourShare.  chroma may be d.
using CleanChromaBlocksFunction = void (*)(const uint8_t* y0, const uint8_t* y1,
                                           const uint8_t* chroma, const uint8_t* paper,
                                           const uint8_t* white, const uint8_t* tone, int32_t n,
                                           uint8_t* d, uint8_t* share);
void CleanChromaBlocksScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* chroma,
                             const uint8_t* paper, const uint8_t* white, const uint8_t* tone,
                             int32_t n, uint8_t* d, uint8_t* share);
// The fastest forms this machine runs (the AVX-512 ones only while
// AllowAvx512Kernels allows them), and every form it runs, the scalar first
// (for tests).
CleanLumaBlockFunction BestCleanLumaBlock();
CleanRgbBlockFunction BestCleanRgbBlock();
std::vector<CleanLumaBlockFunction> CleanLumaBlockImplementations();
std::vector<CleanRgbBlockFunction> CleanRgbBlockImplementations();
CleanChromaBlocksFunction BestCleanChromaBlocks();
std::vector<CleanChromaBlocksFunction> CleanChromaBlocksImplementations();

}  // namespace kernels
}  // namespace ORVA

#endif  // ORVA_CLEAN_KERNELS_H
