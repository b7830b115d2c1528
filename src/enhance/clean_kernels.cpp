/*
 * Inner loops of the document clean-up: they compare and convert rows of bytes, and turn pixels
 * into cleaned ones by table lookups at (paper level << 8) | pixel level. Coloured pixels blend
 * from a neutral table towards a colour table by a share that grows with the spread of their toned
 * R, G and B. For separate luma and chroma planes, the chroma kernel writes one share per 2 x 2
 * block and the luma kernel reads one per pixel pair, so chroma has to run first when its shares
 * are used. The Best functions choose between scalar and AVX-512 code at run time; the
 * Implementations functions list the variants available.
 */
#include "enhance/clean_kernels.h"

#include "image/avx512_kernels.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif ORVA_HAS_AVX512_KERNELS
#include <immintrin.h>
#endif

namespace ORVA {
namespace kernels {

// True when no s[i] is below its t[i], and so also for n = 0; stops at the first byte that fails.
bool AllAtLeastScalar(const uint8_t* s, const uint8_t* t, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (s[i] < t[i]) return false;
    return true;
}

// Same answer as AllAtLeastScalar, but it reads all n bytes: without an early exit the loop has no
// branch on the data and suits vector code.
bool AllAtLeastVector(const uint8_t* s, const uint8_t* t, int32_t n) {
    int32_t i = 0;
    uint8_t shortfall = 0;  // OR of max(0, t - s): zero when every s >= t
#if defined(__ARM_NEON)
    uint8x16_t acc = vdupq_n_u8(0);
    // The saturating subtraction t - s gives 0 wherever s >= t, so a lane of acc stays 0 only if
    // none of its bytes fell short.
    for (; i + 16 <= n; i += 16) acc = vorrq_u8(acc, vqsubq_u8(vld1q_u8(t + i), vld1q_u8(s + i)));
    uint8x8_t half = vorr_u8(vget_low_u8(acc), vget_high_u8(acc));
    // Each pairwise maximum halves the number of distinct lanes (8, 4, 2, 1), so after three of
    // them lane 0 holds the largest byte.
    half = vpmax_u8(half, half);
    half = vpmax_u8(half, half);
    half = vpmax_u8(half, half);
    shortfall = vget_lane_u8(half, 0);
#endif
    // (One plain loop over the rest, which compilers vectorise.)
    for (; i < n; ++i) shortfall |= static_cast<uint8_t>(t[i] > s[i] ? t[i] - s[i] : 0);
    return shortfall == 0;
}

// The weights add up to 256, so a grey pixel keeps its level: white gives (255 * 256 + 128) >> 8 =
// 255, and the result fits a byte without clamping.
void LumaRowScalar(const uint8_t* rgb, int32_t n, uint8_t* luma) {
    for (int32_t i = 0; i < n; ++i, rgb += 3)
        luma[i] = static_cast<uint8_t>((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8);
}

// Gives the same bytes as LumaRowScalar. Vector steps are taken only while eight whole pixels
// remain, so neither rgb nor luma is touched past pixel n - 1.
void LumaRowVector(const uint8_t* rgb, int32_t n, uint8_t* luma) {
    int32_t i = 0;
#if defined(__ARM_NEON)
    // The weighted sum is below 65536, so 16-bit lanes hold it; the rounding
    // narrowing shift adds the 128.
    const uint8x8_t wr = vdup_n_u8(77), wg = vdup_n_u8(150), wb = vdup_n_u8(29);
    for (; i + 8 <= n; i += 8) {
        const uint8x8x3_t p = vld3_u8(rgb + 3 * i);
        uint16x8_t sum = vmull_u8(p.val[0], wr);
        sum = vmlal_u8(sum, p.val[1], wg);
        sum = vmlal_u8(sum, p.val[2], wb);
        vst1_u8(luma + i, vrshrn_n_u16(sum, 8));
    }
#else
    // The inner loop has a fixed count of eight, which a compiler can turn into one vector step.
    // The largest rounded sum is 65408, so the cast to 16 bits loses nothing.
    for (; i + 8 <= n; i += 8)
        for (int32_t k = i; k < i + 8; ++k) {
            const uint8_t* p = rgb + 3 * k;
            luma[k] = static_cast<uint8_t>(
                static_cast<uint16_t>(77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        }
#endif
    for (; i < n; ++i) {
        const uint8_t* p = rgb + 3 * i;
        luma[i] = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
    }
}


// Both tables hold a run of 256 output levels for each paper level: paper 200 and pixel 100 read
// entry 200 * 256 + 100 = 51300. A null share means a neutral result throughout, and tone is then
// not read.
void CleanLumaBlockScalar(const uint8_t* s, const uint8_t* paper, const uint8_t* neutral,
                          const uint8_t* tone, const uint8_t* share, int32_t n, uint8_t* d) {
    // Pixel pairs share their paper and colour share.
    for (int32_t i = 0; i < n; i += 2) {
        const uint8_t* tp = neutral + (paper[i >> 1] << 8);
        const int32_t mix = share == nullptr ? 0 : share[i >> 1];
        // With an odd n the last pair has a single pixel, but it still needs its own entry in
        // paper and, if given, in share.
        const int32_t end = std::min(n, i + 2);
        if (mix == 0) {
            for (int32_t j = i; j < end; ++j) d[j] = tp[s[j]];
        } else {
            const uint8_t* cp = tone + (paper[i >> 1] << 8);
            for (int32_t j = i; j < end; ++j) d[j] = Mix(tp[s[j]], cp[s[j]], mix);
        }
    }
}

// paper holds one R, G, B triple per pixel pair, so pixels 0 and 1 use bytes 0..2 and pixels 2 and
// 3 use bytes 3..5. The pixel is read before its output is written, so d may be the same row as s.
void CleanRgbBlockScalar(const uint8_t* s, const uint8_t* paper, const uint8_t* white,
                         const uint8_t* tone, const uint8_t* neutral, int32_t n, uint8_t* d) {
    for (int32_t i = 0; i < n; ++i, s += 3, d += 3) {
        const uint8_t* q = paper + 3 * (i >> 1);
        const uint8_t s0 = s[0], s1 = s[1], s2 = s[2];
        // All three channels must reach the threshold for their own paper level; a pixel with one
        // darker channel may be pale colour and goes through the tables.
        if (s0 >= white[q[0]] && s1 >= white[q[1]] && s2 >= white[q[2]]) {
            d[0] = d[1] = d[2] = 255;  // paper
            continue;
        }
        const int32_t i0 = (q[0] << 8) | s0, i1 = (q[1] << 8) | s1, i2 = (q[2] << 8) | s2;
        const int32_t r = tone[i0], g = tone[i1], b = tone[i2];
        // The share is taken from the toned levels, not the source ones, so that a tint common to
        // paper and print does not count as colour.
        const int32_t share = ColourShare(r, g, b);
        uint8_t out[3];
        if (share == 0) {
            out[0] = neutral[i0], out[1] = neutral[i1], out[2] = neutral[i2];
        } else if (share == kBlendSpan) {
            out[0] = static_cast<uint8_t>(r);
            out[1] = static_cast<uint8_t>(g);
            out[2] = static_cast<uint8_t>(b);
        } else {
            out[0] = Mix(neutral[i0], r, share);
            out[1] = Mix(neutral[i1], g, share);
            out[2] = Mix(neutral[i2], b, share);
        }
        d[0] = out[0], d[1] = out[1], d[2] = out[2];
    }
}

namespace {
int32_t Clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
}  // namespace

// Handles n blocks of 2 x 2 pixels, reading 2 * n luma bytes from each of y0 and y1. Chroma pairs
// are Cr first, then Cb, on input and output; paper has one R, G, B triple per block.
void CleanChromaBlocksScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* chroma,
                             const uint8_t* paper, const uint8_t* white, const uint8_t* tone,
                             int32_t n, uint8_t* d, uint8_t* share) {
    for (int32_t x = 0; x < n; ++x, chroma += 2, paper += 3, d += 2) {
        // The sum of four lumas shifted by 14 is their mean in 16.16 fixed point, the scale of the
        // chroma factors: four lumas of 200 give 800 << 14 = 200 << 16.
        const int32_t Y = (y0[2 * x] + y0[2 * x + 1] + y1[2 * x] + y1[2 * x + 1]) << 14;
        const int32_t cr = chroma[0] - 128, cb = chroma[1] - 128;
        const int32_t R = (Y + kCrToR * cr + 32768) >> 16;
        const int32_t G = (Y - kCbToG * cb - kCrToG * cr + 32768) >> 16;
        const int32_t B = (Y + kCbToB * cb + 32768) >> 16;
        // The test uses the unclamped values; clamping is needed only below, where a value outside
        // 0..255 would index into the run of another paper level.
        if (R >= white[paper[0]] && G >= white[paper[1]] && B >= white[paper[2]]) {
            d[0] = d[1] = 128;
            // A zero share makes the luma kernel use the neutral table alone, in step with the
            // neutral chroma written here.
            share[x] = 0;
            continue;
        }
        const int32_t r = tone[(paper[0] << 8) | Clamp255(R)];
        const int32_t g = tone[(paper[1] << 8) | Clamp255(G)];
        const int32_t b = tone[(paper[2] << 8) | Clamp255(B)];
        share[x] = static_cast<uint8_t>(ColourShare(r, g, b));
        // Back to chroma from the toned colour. 32768 is one half in 16.16, so the shift rounds to
        // nearest; the sum is clamped after the offset of 128 is added.
        d[0] = static_cast<uint8_t>(Clamp255(128 + ((kRCr * r - kGCr * g - kBCr * b + 32768) >> 16)));
        d[1] = static_cast<uint8_t>(Clamp255(128 + ((-kRCb * r - kGCb * g + kBCb * b + 32768) >> 16)));
    }
}

#if ORVA_HAS_AVX512_KERNELS
// Sixteen pixels in 32-bit lanes with AVX-512: bytes are loaded and stored
// under masks (nothing past the n pixels is touched), spread to lanes and
// back by byte permutes, and the tables read by 32-bit gathers whose low
// byte is the entry.  Mix(neutral, colour, 0) is the neutral and Mix(...,
// kBlendSpan) the colour level, so every lane takes the same formula.
ORVA_AVX512_KERNELS_BEGIN

namespace {

// Byte 4i of a lane index takes byte `step` * (i / `group`) + `first` (the
// other bytes of each lane are zeroed by kLowBytes); Pack takes bytes 0..2 of
// each lane, in order.
struct alignas(64) ByteIndex {
    uint8_t b[64];
};
// For example, LaneBytes(3, 2, 1) gives lanes 0 and 1 byte 1, and lanes 2 and 3 byte 4: the green
// of the first and second paper triples, each repeated for the two pixels of its pair.
constexpr ByteIndex LaneBytes(int32_t step, int32_t group, int32_t first) {
    ByteIndex index{};
    for (int32_t j = 0; j < 64; ++j)
        index.b[j] = static_cast<uint8_t>(step * (j / 4 / group) + first);
    return index;
}
// Output byte 4 comes from byte 4 * 1 + 1 = 5, the second channel of pixel 1. Entries from 48 on
// lie past the sixteenth lane, so the store's mask must leave those bytes out.
constexpr ByteIndex Pack() {
    ByteIndex index{};
    for (int32_t j = 0; j < 64; ++j) index.b[j] = static_cast<uint8_t>(4 * (j / 3) + j % 3);
    return index;
}
constexpr ByteIndex kHalves = LaneBytes(1, 2, 0);
constexpr ByteIndex kChannel[3] = {LaneBytes(3, 1, 0), LaneBytes(3, 1, 1), LaneBytes(3, 1, 2)};
constexpr ByteIndex kPairChannel[3] = {LaneBytes(3, 2, 0), LaneBytes(3, 2, 1), LaneBytes(3, 2, 2)};
constexpr ByteIndex kPack = Pack();
constexpr ByteIndex kEvenBytes = LaneBytes(2, 1, 0), kOddBytes = LaneBytes(2, 1, 1);
// Like Pack, but with two bytes per lane: output byte 3 comes from byte 5, the Cb of block 1. Only
// the first 32 entries are meaningful.
constexpr ByteIndex PackPairs() {
    ByteIndex index{};
    for (int32_t j = 0; j < 64; ++j) index.b[j] = static_cast<uint8_t>(4 * (j / 2) + j % 2);
    return index;
}
constexpr ByteIndex kPackPairs = PackPairs();
ORVA_AVX512 inline __m512i Load(const ByteIndex& index) { return _mm512_load_si512(index.b); }
// One bit in four: the permutes keep the lowest byte of each 32-bit lane and zero the other three,
// which widens a byte to an unsigned lane.
constexpr __mmask64 kLowBytes = 0x1111111111111111ull;

// A gather reads four bytes from each index, so three bytes after the last entry used must be
// readable too; the mask then drops them.
ORVA_AVX512 inline __m512i Lookup(const uint8_t* table, __m512i index) {
    return _mm512_and_si512(_mm512_i32gather_epi32(index, table, 1), _mm512_set1_epi32(255));
}

// (neutral * (kBlendSpan - share) + colour * share + kBlendSpan / 2) / kBlendSpan
ORVA_AVX512 inline __m512i MixLanes(__m512i neutral, __m512i colour, __m512i share) {
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(neutral, _mm512_sub_epi32(_mm512_set1_epi32(kBlendSpan),
                                                                      share)),
                         _mm512_mullo_epi32(colour, share)),
        _mm512_set1_epi32(kBlendSpan / 2));
    return _mm512_srli_epi32(sum, 5);
}
static_assert(kBlendSpan == 32, "MixLanes divides by a shift");

// Takes at most 16 pixels per call, as there are 16 lanes; a longer row has to be split by the
// caller. For n = 5 the masks cover 5 pixel bytes and 3 bytes each of paper and share.
ORVA_AVX512 void CleanLumaBlockAvx512(const uint8_t* s, const uint8_t* paper,
                                      const uint8_t* neutral, const uint8_t* tone,
                                      const uint8_t* share, int32_t n, uint8_t* d) {
    const __mmask64 pixels = (1ull << n) - 1, pairs = (1ull << ((n + 1) / 2)) - 1;
    const __m512i level = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(_mm512_maskz_loadu_epi8(pixels, s)));
    const __m512i halves = Load(kHalves);
    const __m512i p = _mm512_maskz_permutexvar_epi8(kLowBytes, halves,
                                                    _mm512_maskz_loadu_epi8(pairs, paper));
    const __m512i index = _mm512_or_si512(_mm512_slli_epi32(p, 8), level);
    __m512i out = Lookup(neutral, index);
    if (share != nullptr) {
        const __m512i mix = _mm512_maskz_permutexvar_epi8(kLowBytes, halves,
                                                          _mm512_maskz_loadu_epi8(pairs, share));
        // When no pixel of the block has a colour share, the second gather and the blend are
        // skipped; the result would be the neutral levels anyway.
        if (_mm512_test_epi32_mask(mix, mix) != 0) out = MixLanes(out, Lookup(tone, index), mix);
    }
    _mm512_mask_storeu_epi8(d, pixels, _mm512_zextsi128_si512(_mm512_cvtepi32_epi8(out)));
}

// At most 16 pixels per call, 48 bytes under the mask. For n = 5 it loads 15 source bytes and 3
// paper triples, 9 bytes.
ORVA_AVX512 void CleanRgbBlockAvx512(const uint8_t* s, const uint8_t* paper, const uint8_t* white,
                                     const uint8_t* tone, const uint8_t* neutral, int32_t n,
                                     uint8_t* d) {
    const int32_t pairs = (n + 1) / 2;
    const __m512i src = _mm512_maskz_loadu_epi8((1ull << (3 * n)) - 1, s);
    const __m512i pap = _mm512_maskz_loadu_epi8((1ull << (3 * pairs)) - 1, paper);
    // The thresholds are looked up for the packed paper bytes at once and then spread to lanes
    // with the same index as the paper, so that each stays with its channel and pair.
    const __m512i wht = LookupBytes(white, pap);
    __m512i r[3], m[3];
    // Starts with all lanes set and loses those where a channel is below its threshold. Lanes past
    // n hold no real pixel, but the final store leaves them out.
    __mmask16 isPaper = 0xFFFF;
    for (int32_t c = 0; c < 3; ++c) {
        const __m512i level = _mm512_maskz_permutexvar_epi8(kLowBytes, Load(kChannel[c]), src);
        const __m512i pairIndex = Load(kPairChannel[c]);
        const __m512i p = _mm512_maskz_permutexvar_epi8(kLowBytes, pairIndex, pap);
        isPaper &= _mm512_cmpge_epu32_mask(
            level, _mm512_maskz_permutexvar_epi8(kLowBytes, pairIndex, wht));
        const __m512i index = _mm512_or_si512(_mm512_slli_epi32(p, 8), level);
        r[c] = Lookup(tone, index);
        m[c] = Lookup(neutral, index);
    }
    const __m512i spread = _mm512_sub_epi32(_mm512_max_epi32(r[0], _mm512_max_epi32(r[1], r[2])),
                                            _mm512_min_epi32(r[0], _mm512_min_epi32(r[1], r[2])));
    // The spread less kNeutralSpread, held to 0..kBlendSpan: up to kNeutralSpread a pixel is fully
    // neutral, and kBlendSpan above that it is fully coloured.
    const __m512i share = _mm512_min_epi32(
        _mm512_set1_epi32(kBlendSpan),
        _mm512_max_epi32(_mm512_setzero_si512(),
                         _mm512_sub_epi32(spread, _mm512_set1_epi32(kNeutralSpread))));
    __m512i out = MixLanes(m[0], r[0], share);
    out = _mm512_or_si512(out, _mm512_slli_epi32(MixLanes(m[1], r[1], share), 8));
    out = _mm512_or_si512(out, _mm512_slli_epi32(MixLanes(m[2], r[2], share), 16));
    // Paper lanes went through the tables like the others; their result is replaced here by white
    // in the three bytes that kPack keeps.
    out = _mm512_mask_mov_epi32(out, isPaper, _mm512_set1_epi32(0xFFFFFF));
    _mm512_mask_storeu_epi8(d, (1ull << (3 * n)) - 1, _mm512_permutexvar_epi8(Load(kPack), out));
}

ORVA_AVX512 inline __m512i Clamp255Lanes(__m512i v) {
    return _mm512_min_epi32(_mm512_set1_epi32(255), _mm512_max_epi32(_mm512_setzero_si512(), v));
}

// 16 blocks at a time; the last ones under masks.
ORVA_AVX512 void CleanChromaBlocksAvx512(const uint8_t* y0, const uint8_t* y1,
                                         const uint8_t* chroma, const uint8_t* paper,
                                         const uint8_t* white, const uint8_t* tone, int32_t n,
                                         uint8_t* d, uint8_t* share) {
    const __m512i evenBytes = Load(kEvenBytes), oddBytes = Load(kOddBytes);
    const __m512i round = _mm512_set1_epi32(32768), mid = _mm512_set1_epi32(128);
    for (int32_t x = 0; x < n; x += 16) {
        const int32_t m = std::min(16, n - x);
        // At most 32 and 48 bits are set, so the shifts stay below 64 even for a full group of 16
        // blocks.
        const __mmask64 two = (1ull << (2 * m)) - 1, three = (1ull << (3 * m)) - 1;
        const __m512i a = _mm512_maskz_loadu_epi8(two, y0 + 2 * x);
        const __m512i b = _mm512_maskz_loadu_epi8(two, y1 + 2 * x);
        const __m512i c = _mm512_maskz_loadu_epi8(two, chroma + 2 * x);
        const __m512i pap = _mm512_maskz_loadu_epi8(three, paper + 3 * x);
        const __m512i wht = LookupBytes(white, pap);
        // Sums of byte pairs of both rows: 16-bit lanes, then 32-bit.
        const __m512i sum16 = _mm512_add_epi16(_mm512_maddubs_epi16(a, _mm512_set1_epi8(1)),
                                               _mm512_maddubs_epi16(b, _mm512_set1_epi8(1)));
        // The 16 block sums, each at most 1020, fill the lower half of sum16; widening them first
        // leaves room for the shift by 14.
        const __m512i Y = _mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(sum16)), 14);
        const __m512i cr = _mm512_sub_epi32(_mm512_maskz_permutexvar_epi8(kLowBytes, evenBytes, c), mid);
        const __m512i cb = _mm512_sub_epi32(_mm512_maskz_permutexvar_epi8(kLowBytes, oddBytes, c), mid);
        __m512i rgb[3];
        rgb[0] = _mm512_srai_epi32(
            _mm512_add_epi32(_mm512_add_epi32(Y, _mm512_mullo_epi32(cr, _mm512_set1_epi32(kCrToR))), round), 16);
        rgb[1] = _mm512_srai_epi32(
            _mm512_add_epi32(_mm512_sub_epi32(_mm512_sub_epi32(Y, _mm512_mullo_epi32(cb, _mm512_set1_epi32(kCbToG))),
                                              _mm512_mullo_epi32(cr, _mm512_set1_epi32(kCrToG))),
                             round),
            16);
        rgb[2] = _mm512_srai_epi32(
            _mm512_add_epi32(_mm512_add_epi32(Y, _mm512_mullo_epi32(cb, _mm512_set1_epi32(kCbToB))), round), 16);
        __mmask16 isPaper = 0xFFFF;
        __m512i t[3];
        for (int32_t k = 0; k < 3; ++k) {
            const __m512i index = Load(kChannel[k]);
            const __m512i p = _mm512_maskz_permutexvar_epi8(kLowBytes, index, pap);
            // A signed comparison, because the converted channels can be negative here; an
            // unsigned one would take such a value for a very bright one.
            isPaper &= _mm512_cmpge_epi32_mask(rgb[k], _mm512_maskz_permutexvar_epi8(kLowBytes, index, wht));
            t[k] = Lookup(tone, _mm512_or_si512(_mm512_slli_epi32(p, 8), Clamp255Lanes(rgb[k])));
        }
        const __m512i spread = _mm512_sub_epi32(_mm512_max_epi32(t[0], _mm512_max_epi32(t[1], t[2])),
                                                _mm512_min_epi32(t[0], _mm512_min_epi32(t[1], t[2])));
        // The zeroing mask gives paper blocks a share of 0 whatever their toned spread, as the
        // scalar code does.
        const __m512i mix = _mm512_maskz_min_epi32(
            static_cast<__mmask16>(~isPaper), _mm512_set1_epi32(kBlendSpan),
            _mm512_max_epi32(_mm512_setzero_si512(),
                             _mm512_sub_epi32(spread, _mm512_set1_epi32(kNeutralSpread))));
        const __m512i crOut = Clamp255Lanes(_mm512_add_epi32(
            mid, _mm512_srai_epi32(
                     _mm512_add_epi32(
                         _mm512_sub_epi32(_mm512_sub_epi32(_mm512_mullo_epi32(t[0], _mm512_set1_epi32(kRCr)),
                                                           _mm512_mullo_epi32(t[1], _mm512_set1_epi32(kGCr))),
                                          _mm512_mullo_epi32(t[2], _mm512_set1_epi32(kBCr))),
                         round),
                     16)));
        const __m512i cbOut = Clamp255Lanes(_mm512_add_epi32(
            mid, _mm512_srai_epi32(
                     _mm512_add_epi32(
                         _mm512_sub_epi32(_mm512_mullo_epi32(t[2], _mm512_set1_epi32(kBCb)),
                                          _mm512_add_epi32(_mm512_mullo_epi32(t[0], _mm512_set1_epi32(kRCb)),
                                                           _mm512_mullo_epi32(t[1], _mm512_set1_epi32(kGCb)))),
                         round),
                     16)));
        __m512i out = _mm512_or_si512(crOut, _mm512_slli_epi32(cbOut, 8));
        // 0x8080 puts 128 in both the Cr and the Cb byte, which is chroma without colour.
        out = _mm512_mask_mov_epi32(out, isPaper, _mm512_set1_epi32(0x8080));
        // Cr, Cb pairs: bytes 0, 1 of each lane, in order.
        _mm512_mask_storeu_epi8(d + 2 * x, two, _mm512_permutexvar_epi8(Load(kPackPairs), out));
        _mm512_mask_storeu_epi8(share + x, (1ull << m) - 1, _mm512_zextsi128_si512(_mm512_cvtepi32_epi8(mix)));
    }
}

}  // namespace
ORVA_AVX512_KERNELS_END
#endif  // ORVA_HAS_AVX512_KERNELS

CleanLumaBlockFunction BestCleanLumaBlock() {
#if ORVA_HAS_AVX512_KERNELS
    // The caller cannot tell which variant it gets, so it has to keep to the AVX-512 limit of 16
    // pixels per call for this kernel and the RGB one.
    if (UseAvx512Kernels()) return CleanLumaBlockAvx512;
#endif
    return CleanLumaBlockScalar;
}

CleanRgbBlockFunction BestCleanRgbBlock() {
#if ORVA_HAS_AVX512_KERNELS
    if (UseAvx512Kernels()) return CleanRgbBlockAvx512;
#endif
    return CleanRgbBlockScalar;
}

CleanChromaBlocksFunction BestCleanChromaBlocks() {
#if ORVA_HAS_AVX512_KERNELS
    // Unlike the other two kernels, both variants of this one loop over the blocks themselves, so
    // n is not limited to 16.
    if (UseAvx512Kernels()) return CleanChromaBlocksAvx512;
#endif
    return CleanChromaBlocksScalar;
}

// The scalar version comes first, so the list is never empty and the other entry, if present, can
// be compared with it.
std::vector<CleanChromaBlocksFunction> CleanChromaBlocksImplementations() {
    std::vector<CleanChromaBlocksFunction> all = {CleanChromaBlocksScalar};
#if ORVA_HAS_AVX512_KERNELS
    // The lists ask HasAvx512Bytes where the Best functions ask UseAvx512Kernels, so a list can
    // hold a variant that the Best function does not return.
    if (HasAvx512Bytes()) all.push_back(CleanChromaBlocksAvx512);
#endif
    return all;
}

std::vector<CleanLumaBlockFunction> CleanLumaBlockImplementations() {
    std::vector<CleanLumaBlockFunction> all = {CleanLumaBlockScalar};
#if ORVA_HAS_AVX512_KERNELS
    if (HasAvx512Bytes()) all.push_back(CleanLumaBlockAvx512);
#endif
    return all;
}

std::vector<CleanRgbBlockFunction> CleanRgbBlockImplementations() {
    std::vector<CleanRgbBlockFunction> all = {CleanRgbBlockScalar};
#if ORVA_HAS_AVX512_KERNELS
    if (HasAvx512Bytes()) all.push_back(CleanRgbBlockAvx512);
#endif
    return all;
}

}  // namespace kernels
}  // namespace ORVA
