#include "image/nv21_rows.h"

#include <stddef.h>

#include "image/avx512_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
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

namespace {

inline const uint8_t* LumaRow(const NV21Planes& f, int32_t y) {
    return f.luma + static_cast<size_t>(y) * static_cast<size_t>(f.lumaPitch);
}
inline int32_t ChromaRowOf(const NV21Planes& f, int32_t y) {
    return y / 2 < f.chromaRows - 1 ? y / 2 : f.chromaRows - 1;
}
inline const uint8_t* ChromaRow(const NV21Planes& f, int32_t cy) {
    return f.chroma + static_cast<size_t>(cy) * static_cast<size_t>(f.chromaPitch);
}

// Pixels [x0, n) of NV21RowSumsRGBX16, one at a time.
void RowSumsFrom(const NV21Planes& f, int32_t xa, int32_t x0, int32_t n, int32_t r0, int32_t r1,
                 uint16_t* sums, int32_t lastRow, uint16_t* last) {
    for (int32_t x = x0; x < n; ++x) {
        int32_t p = (xa + x) / 2;
        if (p > f.pairs - 1) p = f.pairs - 1;
        if (r1 > r0) {
            uint16_t v[3] = {0, 0, 0};
            for (int32_t y = r0; y < r1; ++y) {
                int d[3];
                Offsets(ChromaRow(f, ChromaRowOf(f, y)) + 2 * p, d);
                const int l = LumaRow(f, y)[xa + x];
                for (int k = 0; k < 3; ++k) v[k] = static_cast<uint16_t>(v[k] + Saturate(l + d[k]));
            }
            for (int k = 0; k < 3; ++k) sums[4 * x + k] = v[k];
            sums[4 * x + 3] = 0;
        }
        if (last != nullptr) {
            int d[3];
            Offsets(ChromaRow(f, ChromaRowOf(f, lastRow)) + 2 * p, d);
            const int l = LumaRow(f, lastRow)[xa + x];
            for (int k = 0; k < 3; ++k) last[4 * x + k] = Saturate(l + d[k]);
            last[4 * x + 3] = 0;
        }
    }
}

#if defined(__SSE2__)
// Bytes fetched ahead of the rows the passes below read: they take every row
// of a destination row's footprint in turn, and the hardware does not fetch
// far enough ahead on its own.
constexpr int kAhead = 640;

// Per-pixel offsets R, G, B of sixteen pixels (eight pairs at c) in 16-bit
// lanes: d[k][0] pixels 0-7, d[k][1] pixels 8-15.  The products of
// (Cr - 128, Cb - 128) by each coefficient pair are summed by one
// multiply-add into 32-bit lanes, rounded, packed to 16 bits (they lie within
// +-256) and spread to both pixels of their pair.
inline void PixelOffsets16(const uint8_t* c, __m128i d[3][2]) {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    const __m128i half = _mm_set1_epi32(kHalf);
    const __m128i coef[3] = {
        _mm_set1_epi32(kRCr & 0xFFFF),
        _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(kGCb) << 16) |
                                        (static_cast<uint32_t>(kGCr) & 0xFFFFu))),
        _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(kBCb) << 16))};
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), bias);
    const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), bias);
    for (int k = 0; k < 3; ++k) {
        const __m128i p = _mm_packs_epi32(
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, coef[k]), half), kShift),
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, coef[k]), half), kShift));
        d[k][0] = _mm_unpacklo_epi16(p, p);
        d[k][1] = _mm_unpackhi_epi16(p, p);
    }
}

// The three channels of sixteen pixels (16-bit lanes, pixels 0-7 and 8-15)
// stored as (R, G, B, 0) groups.
inline void StoreRGBX16(const __m128i v[3][2], uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    for (int h = 0; h < 2; ++h) {
        const __m128i rgLo = _mm_unpacklo_epi16(v[0][h], v[1][h]);
        const __m128i rgHi = _mm_unpackhi_epi16(v[0][h], v[1][h]);
        const __m128i bzLo = _mm_unpacklo_epi16(v[2][h], zero);
        const __m128i bzHi = _mm_unpackhi_epi16(v[2][h], zero);
        __m128i* o = reinterpret_cast<__m128i*>(out + 32 * h);
        _mm_storeu_si128(o, _mm_unpacklo_epi32(rgLo, bzLo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(rgLo, bzLo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(rgHi, bzHi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(rgHi, bzHi));
    }
}

// Sixteen pixels of luma row l converted with the offsets d: bytes saturated
// by the pack, widened again.
inline void Convert16(const uint8_t* l, const __m128i d[3][2], __m128i v[3][2]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
    const __m128i y0 = _mm_unpacklo_epi8(y, zero), y1 = _mm_unpackhi_epi8(y, zero);
    for (int k = 0; k < 3; ++k) {
        const __m128i b = _mm_packus_epi16(_mm_add_epi16(y0, d[k][0]), _mm_add_epi16(y1, d[k][1]));
        v[k][0] = _mm_unpacklo_epi8(b, zero);
        v[k][1] = _mm_unpackhi_epi8(b, zero);
    }
}

// Adds the values of luma rows l0 and l1 (null: none) over the chroma row c
// to `work` for `count` pixels (a multiple of 16); `first` stores instead.
void AddRows16(const uint8_t* c, const uint8_t* l0, const uint8_t* l1, int32_t count, bool first,
               uint16_t* work) {
    for (int32_t x = 0; x < count; x += 16) {
        __m128i d[3][2], v[3][2], w[3][2];
        _mm_prefetch(reinterpret_cast<const char*>(l0 + x) + kAhead, _MM_HINT_T0);
        if (l1 != nullptr)
            _mm_prefetch(reinterpret_cast<const char*>(l1 + x) + kAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(c + x) + kAhead, _MM_HINT_T0);
        PixelOffsets16(c + x, d);
        Convert16(l0 + x, d, v);
        if (l1 != nullptr) {
            Convert16(l1 + x, d, w);
            for (int k = 0; k < 3; ++k)
                for (int h = 0; h < 2; ++h) v[k][h] = _mm_add_epi16(v[k][h], w[k][h]);
        }
        __m128i* acc = reinterpret_cast<__m128i*>(work + 3 * x);
        for (int k = 0; k < 3; ++k)
            for (int h = 0; h < 2; ++h)
                _mm_storeu_si128(
                    acc + 2 * k + h,
                    first ? v[k][h] : _mm_add_epi16(_mm_loadu_si128(acc + 2 * k + h), v[k][h]));
    }
}

void StoreSums16(const uint16_t* work, int32_t count, uint16_t* sums) {
    for (int32_t x = 0; x < count; x += 16) {
        const __m128i* acc = reinterpret_cast<const __m128i*>(work + 3 * x);
        __m128i v[3][2];
        for (int k = 0; k < 3; ++k)
            for (int h = 0; h < 2; ++h) v[k][h] = _mm_loadu_si128(acc + 2 * k + h);
        StoreRGBX16(v, sums + 4 * x);
    }
}

void ConvertRow16(const uint8_t* c, const uint8_t* l, int32_t count, uint16_t* out) {
    for (int32_t x = 0; x < count; x += 16) {
        __m128i d[3][2], v[3][2];
        _mm_prefetch(reinterpret_cast<const char*>(l + x) + kAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(c + x) + kAhead, _MM_HINT_T0);
        PixelOffsets16(c + x, d);
        Convert16(l + x, d, v);
        StoreRGBX16(v, out + 4 * x);
    }
}
#if defined(__x86_64__) && defined(__GNUC__)
#define ORVA_NV21_AVX2 1
// The same three passes 32 pixels a step with AVX2.  The byte and word
// unpacks work within each 128-bit half: the offsets, the converted values
// and the planes of `work` hold pixels 0-7 and 16-23 in one register and
// 8-15 and 24-31 in the other, which the packs and the final interleave
// put back in order.
#define ORVA_AVX2 __attribute__((target("avx2")))

ORVA_AVX2 inline void PixelOffsets32(const uint8_t* c, __m256i d[3][2]) {
    const __m256i zero = _mm256_setzero_si256(), bias = _mm256_set1_epi16(128);
    const __m256i half = _mm256_set1_epi32(kHalf);
    const __m256i coef[3] = {
        _mm256_set1_epi32(kRCr & 0xFFFF),
        _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(kGCb) << 16) |
                                           (static_cast<uint32_t>(kGCr) & 0xFFFFu))),
        _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(kBCb) << 16))};
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
    const __m256i lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(v, zero), bias);
    const __m256i hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(v, zero), bias);
    for (int k = 0; k < 3; ++k) {
        const __m256i p = _mm256_packs_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo, coef[k]), half), kShift),
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(hi, coef[k]), half), kShift));
        d[k][0] = _mm256_unpacklo_epi16(p, p);
        d[k][1] = _mm256_unpackhi_epi16(p, p);
    }
}

ORVA_AVX2 inline void Convert32(const uint8_t* l, const __m256i d[3][2], __m256i v[3][2]) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l));
    const __m256i y0 = _mm256_unpacklo_epi8(y, zero), y1 = _mm256_unpackhi_epi8(y, zero);
    for (int k = 0; k < 3; ++k) {
        const __m256i b =
            _mm256_packus_epi16(_mm256_add_epi16(y0, d[k][0]), _mm256_add_epi16(y1, d[k][1]));
        v[k][0] = _mm256_unpacklo_epi8(b, zero);
        v[k][1] = _mm256_unpackhi_epi8(b, zero);
    }
}

ORVA_AVX2 inline void StoreRGBX32(const __m256i v[3][2], uint16_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    for (int h = 0; h < 2; ++h) {
        const __m256i rgLo = _mm256_unpacklo_epi16(v[0][h], v[1][h]);
        const __m256i rgHi = _mm256_unpackhi_epi16(v[0][h], v[1][h]);
        const __m256i bzLo = _mm256_unpacklo_epi16(v[2][h], zero);
        const __m256i bzHi = _mm256_unpackhi_epi16(v[2][h], zero);
        const __m256i q0 = _mm256_unpacklo_epi32(rgLo, bzLo);
        const __m256i q1 = _mm256_unpackhi_epi32(rgLo, bzLo);
        const __m256i q2 = _mm256_unpacklo_epi32(rgHi, bzHi);
        const __m256i q3 = _mm256_unpackhi_epi32(rgHi, bzHi);
        __m256i* lo = reinterpret_cast<__m256i*>(out + 32 * h);
        __m256i* hi = reinterpret_cast<__m256i*>(out + 64 + 32 * h);
        _mm256_storeu_si256(lo, _mm256_permute2x128_si256(q0, q1, 0x20));
        _mm256_storeu_si256(lo + 1, _mm256_permute2x128_si256(q2, q3, 0x20));
        _mm256_storeu_si256(hi, _mm256_permute2x128_si256(q0, q1, 0x31));
        _mm256_storeu_si256(hi + 1, _mm256_permute2x128_si256(q2, q3, 0x31));
    }
}

ORVA_AVX2 void AddRows32(const uint8_t* c, const uint8_t* l0, const uint8_t* l1, int32_t count,
                         bool first, uint16_t* work) {
    for (int32_t x = 0; x < count; x += 32) {
        __m256i d[3][2], v[3][2], w[3][2];
        _mm_prefetch(reinterpret_cast<const char*>(l0 + x) + kAhead, _MM_HINT_T0);
        if (l1 != nullptr)
            _mm_prefetch(reinterpret_cast<const char*>(l1 + x) + kAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(c + x) + kAhead, _MM_HINT_T0);
        PixelOffsets32(c + x, d);
        Convert32(l0 + x, d, v);
        if (l1 != nullptr) {
            Convert32(l1 + x, d, w);
            for (int k = 0; k < 3; ++k)
                for (int h = 0; h < 2; ++h) v[k][h] = _mm256_add_epi16(v[k][h], w[k][h]);
        }
        __m256i* acc = reinterpret_cast<__m256i*>(work + 3 * x);
        for (int k = 0; k < 3; ++k)
            for (int h = 0; h < 2; ++h)
                _mm256_storeu_si256(
                    acc + 2 * k + h,
                    first ? v[k][h]
                          : _mm256_add_epi16(_mm256_loadu_si256(acc + 2 * k + h), v[k][h]));
    }
}

ORVA_AVX2 void StoreSums32(const uint16_t* work, int32_t count, uint16_t* sums) {
    for (int32_t x = 0; x < count; x += 32) {
        const __m256i* acc = reinterpret_cast<const __m256i*>(work + 3 * x);
        __m256i v[3][2];
        for (int k = 0; k < 3; ++k)
            for (int h = 0; h < 2; ++h) v[k][h] = _mm256_loadu_si256(acc + 2 * k + h);
        StoreRGBX32(v, sums + 4 * x);
    }
}

ORVA_AVX2 void ConvertRow32(const uint8_t* c, const uint8_t* l, int32_t count, uint16_t* out) {
    for (int32_t x = 0; x < count; x += 32) {
        __m256i d[3][2], v[3][2];
        _mm_prefetch(reinterpret_cast<const char*>(l + x) + kAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(c + x) + kAhead, _MM_HINT_T0);
        PixelOffsets32(c + x, d);
        Convert32(l + x, d, v);
        StoreRGBX32(v, out + 4 * x);
    }
}

#endif
#elif defined(__ARM_NEON)
// The NEON forms of the three passes: the pairs deinterleaved by vld2,
// widening adds, interleaving stores.
inline void PixelOffsets16(const uint8_t* c, int16x8_t d[3][2]) {
    const int16x8_t bias = vdupq_n_s16(128);
    const uint8x8x2_t p = vld2_u8(c);
    const int16x8_t cr = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(p.val[0])), bias);
    const int16x8_t cb = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(p.val[1])), bias);
    int16x4_t q[3][2];
    for (int h = 0; h < 2; ++h) {
        const int16x4_t r4 = h == 0 ? vget_low_s16(cr) : vget_high_s16(cr);
        const int16x4_t b4 = h == 0 ? vget_low_s16(cb) : vget_high_s16(cb);
        q[0][h] = vmovn_s32(vrshrq_n_s32(vmull_n_s16(r4, kRCr), kShift));
        q[1][h] = vmovn_s32(vrshrq_n_s32(vmlal_n_s16(vmull_n_s16(b4, kGCb), r4, kGCr), kShift));
        q[2][h] = vmovn_s32(vrshrq_n_s32(vmull_n_s16(b4, kBCb), kShift));
    }
    for (int k = 0; k < 3; ++k) {
        const int16x8_t o = vcombine_s16(q[k][0], q[k][1]);
        const int16x8x2_t dd = vzipq_s16(o, o);
        d[k][0] = dd.val[0];
        d[k][1] = dd.val[1];
    }
}

inline void Convert16(const uint8_t* l, const int16x8_t d[3][2], uint8x8_t v[3][2]) {
    const uint8x16_t y = vld1q_u8(l);
    const int16x8_t y0 = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(y)));
    const int16x8_t y1 = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(y)));
    for (int k = 0; k < 3; ++k) {
        v[k][0] = vqmovun_s16(vaddq_s16(y0, d[k][0]));
        v[k][1] = vqmovun_s16(vaddq_s16(y1, d[k][1]));
    }
}

void AddRows16(const uint8_t* c, const uint8_t* l0, const uint8_t* l1, int32_t count, bool first,
               uint16_t* work) {
    for (int32_t x = 0; x < count; x += 16) {
        int16x8_t d[3][2];
        uint8x8_t v[3][2], w[3][2];
        PixelOffsets16(c + x, d);
        Convert16(l0 + x, d, v);
        if (l1 != nullptr) Convert16(l1 + x, d, w);
        uint16_t* acc = work + 3 * x;
        for (int k = 0; k < 3; ++k)
            for (int h = 0; h < 2; ++h) {
                uint16x8_t a =
                    first ? vmovl_u8(v[k][h]) : vaddw_u8(vld1q_u16(acc + 16 * k + 8 * h), v[k][h]);
                if (l1 != nullptr) a = vaddw_u8(a, w[k][h]);
                vst1q_u16(acc + 16 * k + 8 * h, a);
            }
    }
}

void StoreSums16(const uint16_t* work, int32_t count, uint16_t* sums) {
    const uint16x8_t zero = vdupq_n_u16(0);
    for (int32_t x = 0; x < count; x += 16) {
        const uint16_t* acc = work + 3 * x;
        for (int h = 0; h < 2; ++h) {
            const uint16x8x4_t q = {{vld1q_u16(acc + 8 * h), vld1q_u16(acc + 16 + 8 * h),
                                     vld1q_u16(acc + 32 + 8 * h), zero}};
            vst4q_u16(sums + 4 * x + 32 * h, q);
        }
    }
}

void ConvertRow16(const uint8_t* c, const uint8_t* l, int32_t count, uint16_t* out) {
    const uint16x8_t zero = vdupq_n_u16(0);
    for (int32_t x = 0; x < count; x += 16) {
        int16x8_t d[3][2];
        uint8x8_t v[3][2];
        PixelOffsets16(c + x, d);
        Convert16(l + x, d, v);
        for (int h = 0; h < 2; ++h) {
            const uint16x8x4_t q = {
                {vmovl_u8(v[0][h]), vmovl_u8(v[1][h]), vmovl_u8(v[2][h]), zero}};
            vst4q_u16(out + 4 * x + 32 * h, q);
        }
    }
}
#endif

}  // namespace

void NV21LargestChannelRows(const Image& image, int32_t y, uint8_t* row0, uint8_t* row1) {
    const RowPair r = Locate(image, y);
    int32_t x = 0;
#if defined(__SSE2__)
    // Sixteen pixels per step: the largest of each pixel's three offsets
    // added to both luma rows, saturated by the byte pack.
    for (; x + 16 <= r.w && x + 16 <= 2 * r.pairs; x += 16) {
        __m128i d[3][2];
        PixelOffsets16(r.c + x, d);
        const __m128i zero = _mm_setzero_si128();
        const __m128i d0 = _mm_max_epi16(_mm_max_epi16(d[0][0], d[1][0]), d[2][0]);
        const __m128i d1 = _mm_max_epi16(_mm_max_epi16(d[0][1], d[1][1]), d[2][1]);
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
    for (; x + 16 <= r.w && x + 16 <= 2 * r.pairs; x += 16) {
        int16x8_t d[3][2];
        PixelOffsets16(r.c + x, d);
        const int16x8_t d0 = vmaxq_s16(vmaxq_s16(d[0][0], d[1][0]), d[2][0]);
        const int16x8_t d1 = vmaxq_s16(vmaxq_s16(d[0][1], d[1][1]), d[2][1]);
        const uint8_t* in[2] = {r.l0, r.l1};
        uint8_t* out[2] = {row0, row1};
        for (int k = 0; k < 2; ++k) {
            const uint8x16_t l = vld1q_u8(in[k] + x);
            const int16x8_t a = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(l))), d0);
            const int16x8_t b = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(l))), d1);
            vst1q_u8(out[k] + x, vcombine_u8(vqmovun_s16(a), vqmovun_s16(b)));
        }
    }
#endif
    RowsFrom(r.l0, r.l1, r.c, r.pairs, x, r.w, row0, row1);
}

void NV21RowSumsRGBX16Scalar(const NV21Planes& frame, int32_t xa, int32_t n, int32_t r0, int32_t r1,
                             uint16_t* sums, int32_t lastRow, uint16_t* last) {
    RowSumsFrom(frame, xa, 0, n, r0, r1, sums, lastRow, last);
}

void NV21RowSumsRGBX16(const NV21Planes& frame, int32_t xa, int32_t n, int32_t r0, int32_t r1,
                       uint16_t* sums, int32_t lastRow, uint16_t* last, uint16_t* work) {
    int32_t x = 0;
    // Whole steps of sixteen pixels whose pairs all exist.
    int32_t steps = n < 2 * frame.pairs - xa ? n : 2 * frame.pairs - xa;
    steps &= ~15;
#if defined(__SSE2__) || defined(__ARM_NEON)
    // The rows are taken one after the other (or two, where they share a
    // chroma row), each along the whole width, adding into three planes of
    // `work` (48 values a step); the sums are interleaved once at the end.
    // With AVX2 the first (steps & ~31) pixels go 32 a step.
    int32_t wide = 0;
#if defined(ORVA_NV21_AVX2)
    if (__builtin_cpu_supports("avx2")) wide = steps & ~31;
#endif
    auto addRows = [&](const uint8_t* c, const uint8_t* l0, const uint8_t* l1, bool first) {
#if defined(ORVA_NV21_AVX2)
        if (wide > 0) AddRows32(c, l0, l1, wide, first, work);
#endif
        AddRows16(c + wide, l0 + wide, l1 != nullptr ? l1 + wide : nullptr, steps - wide, first,
                  work + 3 * static_cast<size_t>(wide));
    };
    if (r1 > r0) {
        for (int32_t y = r0; y < r1;) {
            const int32_t cy = ChromaRowOf(frame, y);
            const bool both = y + 1 < r1 && ChromaRowOf(frame, y + 1) == cy;
            const uint8_t* c = ChromaRow(frame, cy) + xa;
            const uint8_t* l0 = LumaRow(frame, y) + xa;
            addRows(c, l0, both ? l0 + frame.lumaPitch : nullptr, y == r0);
            y += both ? 2 : 1;
        }
#if defined(ORVA_NV21_AVX2)
        if (wide > 0) StoreSums32(work, wide, sums);
#endif
        StoreSums16(work + 3 * static_cast<size_t>(wide), steps - wide,
                    sums + 4 * static_cast<size_t>(wide));
    }
    if (last != nullptr) {
        const uint8_t* c = ChromaRow(frame, ChromaRowOf(frame, lastRow)) + xa;
        const uint8_t* l = LumaRow(frame, lastRow) + xa;
#if defined(ORVA_NV21_AVX2)
        if (wide > 0) ConvertRow32(c, l, wide, last);
#endif
        ConvertRow16(c + wide, l + wide, steps - wide, last + 4 * static_cast<size_t>(wide));
    }
    x = steps;
#else
    (void)work;
#endif
    RowSumsFrom(frame, xa, x, n, r0, r1, sums, lastRow, last);
}

#if ORVA_HAS_AVX512_KERNELS
namespace {

ORVA_AVX512_KERNELS_BEGIN

// Each channel's offsets of 64 pixels (32 pairs at c, `m` the readable
// bytes) as bytes, one per pixel: `pos` the positive part, `neg` the negated
// negative part (one of them 0), so that the saturated luma plus offset is
// adds(subs(y, neg), pos).  The offsets of R and B are products of one
// coefficient: (2 (C - 128) K + 2^14) >> 15, the rounding multiply, equals
// ((C - 128) K + half) >> 14.  G sums two products: with each coefficient
// split as 256 h + l (h, l signed bytes), the byte multiply-adds give
// H = h Cr + h' Cb and L = l Cr + l' Cb, and with the constant part
// half - 128 (kGCr + kGCb) = 256 kGBias,
// (256 (H + kGBias) + L) >> 14 = (H + kGBias + (L >> 8)) >> 6 exactly.
// The pair offsets (16-bit, in pair order) become two equal bytes each,
// which are the pair's two pixels.
constexpr int kGCrHigh = -46, kGCrLow = kGCr - 256 * kGCrHigh;
constexpr int kGCbHigh = -22, kGCbLow = kGCb - 256 * kGCbHigh;
constexpr int kGBias = (kHalf - 128 * (kGCr + kGCb)) / 256;
static_assert(kGCrLow >= -128 && kGCrLow <= 127 && kGCbLow >= -128 && kGCbLow <= 127,
              "the low parts are signed bytes");
static_assert(256 * kGBias == kHalf - 128 * (kGCr + kGCb), "the constant part is whole");

struct Offsets64 {
    __m512i pos[3], neg[3];
};

ORVA_AVX512 inline __m512i ByteWeights(int cr, int cb) {
    return _mm512_set1_epi16(static_cast<int16_t>((cr & 0xFF) | ((cb & 0xFF) << 8)));
}

ORVA_AVX512 inline void PixelOffsets64(const uint8_t* c, __mmask64 m, Offsets64& o) {
    const __m512i v = _mm512_maskz_loadu_epi8(m, c);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i nine = _mm512_set1_epi16(0x01FE), b256 = _mm512_set1_epi16(256);
    const __m512i cr2 = _mm512_sub_epi16(_mm512_and_si512(_mm512_slli_epi16(v, 1), nine), b256);
    const __m512i cb2 = _mm512_sub_epi16(_mm512_and_si512(_mm512_srli_epi16(v, 7), nine), b256);
    const __m512i h = _mm512_maddubs_epi16(v, ByteWeights(kGCrHigh, kGCbHigh));
    const __m512i l = _mm512_maddubs_epi16(v, ByteWeights(kGCrLow, kGCbLow));
    __m512i d[3];
    d[0] = _mm512_mulhrs_epi16(cr2, _mm512_set1_epi16(static_cast<int16_t>(kRCr)));
    d[1] = _mm512_srai_epi16(
        _mm512_add_epi16(_mm512_add_epi16(h, _mm512_set1_epi16(static_cast<int16_t>(kGBias))),
                         _mm512_srai_epi16(l, 8)),
        6);
    d[2] = _mm512_mulhrs_epi16(cb2, _mm512_set1_epi16(static_cast<int16_t>(kBCb)));
    // Byte 2j of each 16-bit offset to bytes 2j and 2j + 1.
    const __m512i spread = _mm512_set_epi8(
        14, 14, 12, 12, 10, 10, 8, 8, 6, 6, 4, 4, 2, 2, 0, 0, 14, 14, 12, 12, 10, 10, 8, 8, 6, 6, 4,
        4, 2, 2, 0, 0, 14, 14, 12, 12, 10, 10, 8, 8, 6, 6, 4, 4, 2, 2, 0, 0, 14, 14, 12, 12, 10, 10,
        8, 8, 6, 6, 4, 4, 2, 2, 0, 0);
    for (int k = 0; k < 3; ++k) {
        const __m512i pos = _mm512_max_epi16(d[k], zero);
        o.pos[k] = _mm512_shuffle_epi8(pos, spread);
        o.neg[k] = _mm512_shuffle_epi8(_mm512_sub_epi16(pos, d[k]), spread);
    }
}

ORVA_AVX512 inline void Values64(const uint8_t* l, __mmask64 m, const Offsets64& o, __m512i v[3]) {
    const __m512i y = _mm512_maskz_loadu_epi8(m, l);
    for (int k = 0; k < 3; ++k) v[k] = _mm512_adds_epu8(_mm512_subs_epu8(y, o.neg[k]), o.pos[k]);
}

// Bytes fetched ahead of every row of a step.
constexpr int kAhead64 = 512;

inline __mmask64 StepMask(int32_t x, int32_t count) {
    return x + 64 <= count ? ~0ull : (1ull << (count - x)) - 1;
}

// A chroma row and its one or two luma rows of a range (l1 null: one).
struct ChromaRowRows {
    const uint8_t* c;
    const uint8_t* l0;
    const uint8_t* l1;
};

// NV21RowSumsPlanar16 over the pixels [0, count) (every pixel's pair
// present; the pair of an odd count's last pixel is read whole), 64 pixels
// a step: each step takes every row of the range in turn (the two luma rows
// of a chroma row together), keeps the sums in registers and stores them in
// order; the last row is converted in the same step, with the offsets of the
// range's last chroma row when it reads that row.

ORVA_AVX512 void RowSumsPlanar64(const NV21Planes& f, int32_t xa, int32_t count, int32_t r0,
                                 int32_t r1, uint16_t* sums, int32_t lastRow, uint16_t* last,
                                 int32_t stride) {
    // At most 257 rows: 130 chroma rows.
    ChromaRowRows groups[130];
    int32_t groupCount = 0;
    for (int32_t y = r0; y < r1;) {
        const int32_t cy = ChromaRowOf(f, y);
        const bool both = y + 1 < r1 && ChromaRowOf(f, y + 1) == cy;
        const uint8_t* l0 = LumaRow(f, y) + xa;
        groups[groupCount++] = {ChromaRow(f, cy) + xa, l0, both ? l0 + f.lumaPitch : nullptr};
        y += both ? 2 : 1;
    }
    const uint8_t* lEnd = last != nullptr ? LumaRow(f, lastRow) + xa : nullptr;
    const uint8_t* cEnd = last != nullptr ? ChromaRow(f, ChromaRowOf(f, lastRow)) + xa : nullptr;
    const bool endShares = lEnd != nullptr && groupCount > 0 && groups[groupCount - 1].c == cEnd;
    const __m512i zero = _mm512_setzero_si512(), ones = _mm512_set1_epi8(1);
    const __m512i order0 = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i order1 = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const int32_t pairBytes = (count + 1) & ~1;
    for (int32_t x = 0; x < count; x += 64) {
        const __mmask64 m = StepMask(x, count), mc = StepMask(x, pairBytes);
        __m512i acc[3][2];
        for (int k = 0; k < 3; ++k) acc[k][0] = acc[k][1] = zero;
        Offsets64 o;
        for (int32_t g = 0; g < groupCount; ++g) {
            const ChromaRowRows& G = groups[g];
            _mm_prefetch(reinterpret_cast<const char*>(G.c + x) + kAhead64, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(G.l0 + x) + kAhead64, _MM_HINT_T0);
            if (G.l1 != nullptr)
                _mm_prefetch(reinterpret_cast<const char*>(G.l1 + x) + kAhead64, _MM_HINT_T0);
            PixelOffsets64(G.c + x, mc, o);
            __m512i va[3], vb[3];
            Values64(G.l0 + x, m, o, va);
            if (G.l1 != nullptr) Values64(G.l1 + x, m, o, vb);
            for (int k = 0; k < 3; ++k) {
                __m512i lo, hi;
                if (G.l1 != nullptr) {
                    lo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(va[k], vb[k]), ones);
                    hi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(va[k], vb[k]), ones);
                } else {
                    lo = _mm512_unpacklo_epi8(va[k], zero);
                    hi = _mm512_unpackhi_epi8(va[k], zero);
                }
                acc[k][0] = _mm512_add_epi16(acc[k][0], lo);
                acc[k][1] = _mm512_add_epi16(acc[k][1], hi);
            }
        }
        if (groupCount > 0)
            for (int k = 0; k < 3; ++k) {
                uint16_t* out = sums + static_cast<size_t>(k) * stride + x;
                _mm512_storeu_si512(out, _mm512_permutex2var_epi64(acc[k][0], order0, acc[k][1]));
                _mm512_storeu_si512(out + 32,
                                    _mm512_permutex2var_epi64(acc[k][0], order1, acc[k][1]));
            }
        if (lEnd != nullptr) {
            _mm_prefetch(reinterpret_cast<const char*>(lEnd + x) + kAhead64, _MM_HINT_T0);
            if (!endShares) {
                _mm_prefetch(reinterpret_cast<const char*>(cEnd + x) + kAhead64, _MM_HINT_T0);
                PixelOffsets64(cEnd + x, mc, o);
            }
            __m512i v[3];
            Values64(lEnd + x, m, o, v);
            for (int k = 0; k < 3; ++k) {
                uint16_t* out = last + static_cast<size_t>(k) * stride + x;
                _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v[k])));
                _mm512_storeu_si512(out + 32,
                                    _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v[k], 1)));
            }
        }
    }
}

ORVA_AVX512_KERNELS_END

}  // namespace
#endif

bool NV21RowSumsPlanar16(const NV21Planes& frame, int32_t xa, int32_t n, int32_t r0, int32_t r1,
                         uint16_t* sums, int32_t lastRow, uint16_t* last, int32_t stride) {
#if ORVA_HAS_AVX512_KERNELS
    static const bool has = HasAvx512Bytes();
    if (!has || r1 - r0 > 257) return false;
    // The pixels whose pairs exist (all but a lone last one of an odd width).
    const int32_t count = n < 2 * frame.pairs - xa ? n : 2 * frame.pairs - xa;
    RowSumsPlanar64(frame, xa, count, r0, r1, sums, lastRow, last, stride);
    // The lone last pixel reads the last pair.
    for (int32_t x = count; x < n; ++x) {
        auto value = [&](int32_t y, int k) {
            int d[3];
            Offsets(ChromaRow(frame, ChromaRowOf(frame, y)) + 2 * (frame.pairs - 1), d);
            return Saturate(LumaRow(frame, y)[xa + x] + d[k]);
        };
        for (int k = 0; k < 3; ++k) {
            uint16_t v = 0;
            for (int32_t y = r0; y < r1; ++y) v = static_cast<uint16_t>(v + value(y, k));
            if (r1 > r0) sums[static_cast<size_t>(k) * stride + x] = v;
            if (last != nullptr) last[static_cast<size_t>(k) * stride + x] = value(lastRow, k);
        }
    }
    return true;
#else
    (void)frame, (void)xa, (void)n, (void)r0, (void)r1, (void)sums, (void)lastRow, (void)last,
        (void)stride;
    return false;
#endif
}

}  // namespace ORVA
