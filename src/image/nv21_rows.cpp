#include "image/nv21_rows.h"

#include <stddef.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace ORVA {

namespace {

constexpr int kShift = kNV21Shift;
constexpr int kHalf = kNV21Half;
constexpr int kRCr = kNV21RCr;
constexpr int kGCb = kNV21GCb, kGCr = kNV21GCr;
constexpr int kBCb = kNV21BCb;

// Offsets R, G, B of the chroma pair (Cr, Cb) stored at c.
inline void Offsets(const uint8_t* c, int d[3]) {
    const int cr = c[0] - 128, cb = c[1] - 128;
    d[0] = (kRCr * cr + kHalf) >> kShift;
    d[1] = (kGCb * cb + kGCr * cr + kHalf) >> kShift;
    d[2] = (kBCb * cb + kHalf) >> kShift;
}

inline int LargestOffset(const uint8_t* c) {
    int d[3];
    Offsets(c, d);
    const int m = d[0] > d[1] ? d[0] : d[1];
    return m > d[2] ? m : d[2];
}

inline uint8_t Saturate(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Pixels [x0, w) of both rows; `pairs` chroma pairs exist (a lone last pixel
// of an odd width uses the last one, a width of one pixel none).
void RowsFrom(const uint8_t* l0, const uint8_t* l1, const uint8_t* c, int32_t pairs, int32_t x0,
              int32_t w, uint8_t* row0, uint8_t* row1) {
    for (int32_t x = x0; x < w; ++x) {
        int32_t p = x / 2;
        if (p > pairs - 1) p = pairs - 1;
        const int d = pairs > 0 ? LargestOffset(c + 2 * p) : 0;
        row0[x] = Saturate(l0[x] + d);
        row1[x] = Saturate(l1[x] + d);
    }
}

struct RowPair {
    const uint8_t* l0;
    const uint8_t* l1;
    const uint8_t* c;
    int32_t w, pairs;
};

RowPair Locate(const Image& image, int32_t y) {
    const size_t S0 = static_cast<size_t>(image.nStrides[0]);
    const uint8_t* l0 = image.pData + static_cast<size_t>(y) * S0;
    const uint8_t* c = image.pData + S0 * static_cast<size_t>(image.nHeight) +
                       static_cast<size_t>(y / 2) * static_cast<size_t>(image.nStrides[1]);
    return {l0, l0 + S0, c, image.nWidth, image.nWidth / 2};
}

}  // namespace

void NV21PixelToRGB888(int y, const uint8_t* c, uint8_t* rgb) {
    int d[3];
    Offsets(c, d);
    for (int ch = 0; ch < 3; ++ch) rgb[ch] = Saturate(y + d[ch]);
}

void NV21LargestChannelRowsScalar(const Image& image, int32_t y, uint8_t* row0, uint8_t* row1) {
    const RowPair r = Locate(image, y);
    RowsFrom(r.l0, r.l1, r.c, r.pairs, 0, r.w, row0, row1);
}

void NV21LargestChannelRows(const Image& image, int32_t y, uint8_t* row0, uint8_t* row1) {
    const RowPair r = Locate(image, y);
    int32_t x = 0;
#if defined(__SSE2__)
    // Eight pairs per step: the products of (Cr - 128, Cb - 128) by each
    // coefficient pair summed by one multiply-add into 32-bit lanes, rounded,
    // packed to 16 bits (they lie within +-256), the largest taken and spread
    // to both pixels of its pair.
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    const __m128i half = _mm_set1_epi32(kHalf);
    const __m128i coefR = _mm_set1_epi32(kRCr & 0xFFFF);
    const __m128i coefG = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(kGCb) << 16) |
                                                          (static_cast<uint32_t>(kGCr) & 0xFFFFu)));
    const __m128i coefB = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(kBCb) << 16));
    auto offsets = [&](__m128i c16, __m128i coef) {
        return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(c16, coef), half), kShift);
    };
    for (; x + 16 <= r.w && x + 16 <= 2 * r.pairs; x += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.c + x));
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(c, zero), bias);
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(c, zero), bias);
        const __m128i dr = _mm_packs_epi32(offsets(lo, coefR), offsets(hi, coefR));
        const __m128i dg = _mm_packs_epi32(offsets(lo, coefG), offsets(hi, coefG));
        const __m128i db = _mm_packs_epi32(offsets(lo, coefB), offsets(hi, coefB));
        const __m128i d = _mm_max_epi16(_mm_max_epi16(dr, dg), db);
        const __m128i d0 = _mm_unpacklo_epi16(d, d), d1 = _mm_unpackhi_epi16(d, d);
        const uint8_t* in[2] = {r.l0, r.l1};
        uint8_t* out[2] = {row0, row1};
        for (int k = 0; k < 2; ++k) {
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[k] + x));
            const __m128i v = _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(l, zero), d0),
                                               _mm_add_epi16(_mm_unpackhi_epi8(l, zero), d1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k] + x), v);
        }
    }
#elif defined(__ARM_NEON)
    // The same with eight pairs deinterleaved by vld2; vrshr adds half and
    // shifts arithmetically.
    const int16x8_t bias = vdupq_n_s16(128);
    for (; x + 16 <= r.w && x + 16 <= 2 * r.pairs; x += 16) {
        const uint8x8x2_t c = vld2_u8(r.c + x);
        const int16x8_t cr = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(c.val[0])), bias);
        const int16x8_t cb = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(c.val[1])), bias);
        int16x4_t d4[2];
        for (int h = 0; h < 2; ++h) {
            const int16x4_t r4 = h == 0 ? vget_low_s16(cr) : vget_high_s16(cr);
            const int16x4_t b4 = h == 0 ? vget_low_s16(cb) : vget_high_s16(cb);
            const int32x4_t dr = vrshrq_n_s32(vmull_n_s16(r4, kRCr), kShift);
            const int32x4_t dg = vrshrq_n_s32(vmlal_n_s16(vmull_n_s16(b4, kGCb), r4, kGCr), kShift);
            const int32x4_t db = vrshrq_n_s32(vmull_n_s16(b4, kBCb), kShift);
            d4[h] = vmovn_s32(vmaxq_s32(vmaxq_s32(dr, dg), db));
        }
        const int16x8_t d = vcombine_s16(d4[0], d4[1]);
        const int16x8x2_t dd = vzipq_s16(d, d);
        const uint8_t* in[2] = {r.l0, r.l1};
        uint8_t* out[2] = {row0, row1};
        for (int k = 0; k < 2; ++k) {
            const uint8x16_t l = vld1q_u8(in[k] + x);
            const int16x8_t a =
                vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(l))), dd.val[0]);
            const int16x8_t b =
                vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(l))), dd.val[1]);
            vst1q_u8(out[k] + x, vcombine_u8(vqmovun_s16(a), vqmovun_s16(b)));
        }
    }
#endif
    RowsFrom(r.l0, r.l1, r.c, r.pairs, x, r.w, row0, row1);
}

}  // namespace ORVA
