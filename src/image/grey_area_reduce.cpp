#include "image/grey_area_reduce.h"

#include <math.h>

#include <algorithm>
#include <limits>
#include <new>

#include "image/avx512_kernels.h"
#include "image/nv21_rows.h"
#include "platform/target_clones.h"
#include "vantix/vantix.h"

#if defined(__SSE2__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace ORVA {

namespace {

// One source pixel's share of a destination pixel.
struct AreaTap {
    int32_t di, si;
    float alpha;
};

// Taps of the area reduction of ssize pixels to dsize, destination by
// destination, the source indices of each consecutive and increasing.  A
// cell of `scale` source pixels: the partly covered pixels at its ends weigh
// their covered part, every weight divided by the cell's width (the last
// cell cut at the border).
void AreaTaps(int32_t ssize, int32_t dsize, double scale, std::vector<AreaTap>& taps) {
    taps.clear();
    for (int32_t d = 0; d < dsize; ++d) {
        const double f1 = d * scale;
        const double f2 = f1 + scale;
        const double cell = std::min(scale, ssize - f1);
        int32_t s1 = static_cast<int32_t>(ceil(f1));
        int32_t s2 = static_cast<int32_t>(floor(f2));
        s2 = std::min(s2, ssize - 1);
        s1 = std::min(s1, s2);
        if (s1 - f1 > 1e-3) taps.push_back({d, s1 - 1, static_cast<float>((s1 - f1) / cell)});
        for (int32_t si = s1; si < s2; ++si)
            taps.push_back({d, si, static_cast<float>(1.0 / cell)});
        if (f2 - s2 > 1e-3)
            taps.push_back(
                {d, s2, static_cast<float>(std::min(std::min(f2 - s2, 1.0), cell) / cell)});
    }
}

// Nearest byte of v, halves to even.
inline uint8_t SaturateRound(float v) {
    const long r = lrintf(v);
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Every sum of a row to its nearest byte.  With SSE2 eight at a time: the
// conversion rounds as lrintf does (both by the current rounding mode,
// halves to even by default), and the two saturating packs clamp to
// 0 .. 255 as SaturateRound does.  ARMv7 has no rounding vector conversion.
void RoundRow(const float* sum, int32_t n, uint8_t* out) {
    int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 8 <= n; x += 8) {
        const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(sum + x));
        const __m128i b = _mm_cvtps_epi32(_mm_loadu_ps(sum + x + 4));
        const __m128i words = _mm_packs_epi32(a, b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
#endif
    for (; x < n; ++x) out[x] = SaturateRound(sum[x]);
}

#if !defined(__SSE2__) && !defined(__ARM_NEON)
typedef float Lanes4 __attribute__((vector_size(16)));
#endif

}  // namespace

bool GreyAreaReducer::Begin(int32_t w, int32_t h, ImageBuffer& dst) {
    dst_ = nullptr;
    const int32_t dw = dst.width, dh = dst.height;
    if (w <= 0 || h <= 0 || dst.empty() || dst.bytesPerPixel != 1 || dw <= 0 || dh <= 0)
        return false;
    const double scaleX = 1.0 / (static_cast<double>(dw) / w);
    const double scaleY = 1.0 / (static_cast<double>(dh) / h);
    if (!(scaleX >= 1.0 && scaleY >= 1.0)) return false;
    const bool wholeX =
        fabs(scaleX - static_cast<double>(lrint(scaleX))) < std::numeric_limits<double>::epsilon();
    const bool wholeY =
        fabs(scaleY - static_cast<double>(lrint(scaleY))) < std::numeric_limits<double>::epsilon();
    if (wholeX && wholeY) return false;
    try {
        std::vector<AreaTap> xtab, ytab;
        xtab.reserve(2 * static_cast<size_t>(w));
        ytab.reserve(2 * static_cast<size_t>(h));
        AreaTaps(w, dw, scaleX, xtab);
        AreaTaps(h, dh, scaleY, ytab);
        // Taps per destination column, padded to the largest count.
        std::vector<int32_t> first(static_cast<size_t>(dw), 0), count(static_cast<size_t>(dw), 0);
        for (size_t k = 0; k < xtab.size(); ++k) {
            const AreaTap& t = xtab[k];
            if (count[t.di]++ == 0) first[t.di] = static_cast<int32_t>(k);
            // A column's taps read consecutive pixels (as the tables are made).
            else if (t.si != xtab[k - 1].si + 1)
                return false;
        }
        taps_ = 0;
        for (int32_t c : count) taps_ = std::max(taps_, c);
        // Whole groups of four taps for the transposed loads.
        taps_ = (taps_ + 3) & ~3;
        groups_ = (dw + 3) / 4;
        start_.assign(4 * static_cast<size_t>(groups_), 0);
        weight_.assign(4 * static_cast<size_t>(groups_) * taps_, 0.0f);
        for (int32_t d = 0; d < dw; ++d) {
            if (count[d] == 0) continue;
            const int32_t g = d / 4, lane = d % 4;
            start_[4 * g + lane] = xtab[first[d]].si;
            for (int32_t k = 0; k < count[d]; ++k)
                weight_[(static_cast<size_t>(g) * taps_ + k) * 4 + lane] = xtab[first[d] + k].alpha;
        }
        // The same weights by four groups for the AVX-512 form: per tap of
        // a quad of groups, the groups' four-lane vectors side by side.
        weight16_.clear();
#if defined(ORVA_HAS_AVX512_KERNELS)
        if (UseAvx512Kernels() && groups_ >= 4) {
            const int32_t quads = groups_ / 4;
            weight16_.assign(static_cast<size_t>(16) * taps_ * quads, 0.0f);
            for (int32_t q = 0; q < quads; ++q)
                for (int32_t t = 0; t < taps_; ++t)
                    for (int32_t j = 0; j < 4; ++j)
                        std::copy_n(&weight_[(static_cast<size_t>(4 * q + j) * taps_ + t) * 4], 4,
                                    &weight16_[(static_cast<size_t>(q) * taps_ + t) * 16 + 4 * j]);
        }
#endif
        rowTaps_.clear();
        rowTaps_.reserve(ytab.size());
        for (const AreaTap& t : ytab) rowTaps_.push_back({t.si, t.di, t.alpha});
        grey_.resize(static_cast<size_t>(w));
        // A padding tap reads up to taps_ - 1 floats past a lane's last pixel.
        pixels_.assign(static_cast<size_t>(w) + taps_, 0.0f);
        buf_.assign(4 * static_cast<size_t>(groups_), 0.0f);
        sum_.assign(static_cast<size_t>(dw), 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    w_ = w;
    dw_ = dw;
    nextTap_ = 0;
    prevDy_ = rowTaps_.empty() ? 0 : rowTaps_[0].di;
    dst_ = &dst;
    return true;
}

bool GreyAreaReducer::NeedsRow(int32_t y) const {
    return dst_ != nullptr && nextTap_ < rowTaps_.size() && rowTaps_[nextTap_].si == y;
}

namespace {

#if defined(ORVA_HAS_AVX512_KERNELS)
ORVA_AVX512_KERNELS_BEGIN
// Sixteen pixels a step: the 48 bytes loaded under a byte mask (the row's
// end takes the same step with fewer lanes), spread to 32-bit lanes by byte
// permutes, the luma's integer sum, converted and stored under a mask.
ORVA_AVX512 void GreyFloatsAvx512(const uint8_t* rgb, int32_t w, float* px) {
    __m512i take[3];
    for (int32_t ch = 0; ch < 3; ++ch) {
        alignas(64) uint8_t index[64];
        for (int32_t j = 0; j < 64; ++j) index[j] = static_cast<uint8_t>(3 * (j / 4) + ch);
        take[ch] = _mm512_load_si512(index);
    }
    constexpr __mmask64 kLowBytes = 0x1111111111111111ull;
    const __m512i kr = _mm512_set1_epi32(kRgbLumaR), kg = _mm512_set1_epi32(kRgbLumaG);
    const __m512i kb = _mm512_set1_epi32(kRgbLumaB), half = _mm512_set1_epi32(kRgbLumaHalf);
    for (int32_t x = 0; x < w; x += 16) {
        const int32_t n = w - x < 16 ? w - x : 16;
        const __m512i raw = _mm512_maskz_loadu_epi8((1ull << (3 * n)) - 1, rgb + 3 * x);
        const __m512i r = _mm512_maskz_permutexvar_epi8(kLowBytes, take[0], raw);
        const __m512i g = _mm512_maskz_permutexvar_epi8(kLowBytes, take[1], raw);
        const __m512i b = _mm512_maskz_permutexvar_epi8(kLowBytes, take[2], raw);
        const __m512i sum =
            _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(r, kr), _mm512_mullo_epi32(g, kg)),
                             _mm512_add_epi32(_mm512_mullo_epi32(b, kb), half));
        _mm512_mask_storeu_ps(px + x, static_cast<__mmask16>((1u << n) - 1),
                              _mm512_cvtepi32_ps(_mm512_srli_epi32(sum, kRgbLumaShift)));
    }
}

// The horizontal taps of four groups of four destination columns at once:
// each 128-bit part does the SSE2 form's loads, transpose, products and sums
// for its group, so every column's sum takes the same steps.  weight16
// holds, per four groups and tap, the four groups' weight vectors side by
// side.  Returns the groups done (a multiple of four).
ORVA_AVX512 int32_t HorizontalAvx512(const float* px, const int32_t* start, const float* weight16,
                                     int32_t groups, int32_t taps, float* buf) {
    int32_t g = 0;
    for (; g + 4 <= groups; g += 4, start += 16, weight16 += 16 * taps) {
        __m512 acc = _mm512_setzero_ps();
        for (int32_t k = 0; k < taps; k += 4) {
            __m512 t[4];
            for (int32_t i = 0; i < 4; ++i) {
                // Lane i of each group: four consecutive taps from k on.
                const __m512 lo = _mm512_castps128_ps512(_mm_loadu_ps(px + start[i] + k));
                t[i] = _mm512_insertf32x4(
                    _mm512_insertf32x4(
                        _mm512_insertf32x4(lo, _mm_loadu_ps(px + start[4 + i] + k), 1),
                        _mm_loadu_ps(px + start[8 + i] + k), 2),
                    _mm_loadu_ps(px + start[12 + i] + k), 3);
            }
            const __m512 a0 = _mm512_unpacklo_ps(t[0], t[1]), a2 = _mm512_unpacklo_ps(t[2], t[3]);
            const __m512 a1 = _mm512_unpackhi_ps(t[0], t[1]), a3 = _mm512_unpackhi_ps(t[2], t[3]);
            const __m512 tap[4] = {_mm512_shuffle_ps(a0, a2, _MM_SHUFFLE(1, 0, 1, 0)),
                                   _mm512_shuffle_ps(a0, a2, _MM_SHUFFLE(3, 2, 3, 2)),
                                   _mm512_shuffle_ps(a1, a3, _MM_SHUFFLE(1, 0, 1, 0)),
                                   _mm512_shuffle_ps(a1, a3, _MM_SHUFFLE(3, 2, 3, 2))};
            const float* w = weight16 + 16 * k;
            for (int32_t i = 0; i < 4; ++i)
                acc = _mm512_add_ps(acc, _mm512_mul_ps(tap[i], _mm512_loadu_ps(w + 16 * i)));
        }
        _mm512_storeu_ps(buf + 4 * g, acc);
    }
    return g;
}
ORVA_AVX512_KERNELS_END
#elif defined(__ARM_NEON)
// Eight pixels a step (the rounding shift adds 2^15), the rest one at a time.
void GreyFloatsNeon(const uint8_t* rgb, int32_t w, float* px) {
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const uint8x8x3_t p = vld3_u8(rgb + 3 * x);
        const uint16x8_t r = vmovl_u8(p.val[0]), g = vmovl_u8(p.val[1]), b = vmovl_u8(p.val[2]);
        for (int32_t k = 0; k < 2; ++k) {
            auto part = [k](uint16x8_t v) { return k == 0 ? vget_low_u16(v) : vget_high_u16(v); };
            uint32x4_t sum = vmull_n_u16(part(r), kRgbLumaR);
            sum = vmlal_n_u16(sum, part(g), kRgbLumaG);
            sum = vmlal_n_u16(sum, part(b), kRgbLumaB);
            vst1q_f32(px + x + 4 * k, vcvtq_f32_u32(vrshrq_n_u32(sum, kRgbLumaShift)));
        }
    }
    for (; x < w; ++x) {
        const uint8_t* p = rgb + 3 * x;
        px[x] = static_cast<float>(
            (kRgbLumaR * p[0] + kRgbLumaG * p[1] + kRgbLumaB * p[2] + kRgbLumaHalf) >>
            kRgbLumaShift);
    }
}
#endif

void GreyBytesToFloats(const uint8_t* grey, int32_t w, float* px) {
    for (int32_t x = 0; x < w; ++x) px[x] = static_cast<float>(grey[x]);
}

}  // namespace

bool GreyFloatRow(const uint8_t* rgb, int32_t w, float* px) {
#if defined(ORVA_HAS_AVX512_KERNELS)
    if (UseAvx512Kernels()) {
        GreyFloatsAvx512(rgb, w, px);
        return true;
    }
#elif defined(__ARM_NEON)
    GreyFloatsNeon(rgb, w, px);
    return true;
#endif
    (void)rgb, (void)w, (void)px;
    return false;
}

void GreyAreaReducer::PushRgb(int32_t y, const uint8_t* rgb) {
    if (!NeedsRow(y)) return;
    if (!GreyFloatRow(rgb, w_, pixels_.data())) {
        vtxColorRGB888ToGrayu8(rgb, w_, 1, 3 * w_, grey_.data(), w_);
        GreyBytesToFloats(grey_.data(), w_, pixels_.data());
    }
    Horizontal();
    Vertical(y);
}

void GreyAreaReducer::PushGrey(int32_t y, const uint8_t* grey) {
    if (!NeedsRow(y)) return;
    GreyBytesToFloats(grey, w_, pixels_.data());
    Horizontal();
    Vertical(y);
}

// Each lane's taps k .. k + 3 are four consecutive pixels: four loads, one
// per lane, transposed into the four taps across the lanes, then added in
// tap order.  The vector forms (SSE2, NEON) and the generic one perform the
// same products and sums (NEON's flushing of subnormals cannot apply: the
// products of bytes and these weights are 0 or normal).
void GreyAreaReducer::Horizontal() {
    const float* px = pixels_.data();
    const int32_t* start = start_.data();
    const float* weight = weight_.data();
    float* buf = buf_.data();
    int32_t g = 0;
#if defined(ORVA_HAS_AVX512_KERNELS)
    if (!weight16_.empty()) {
        g = HorizontalAvx512(px, start, weight16_.data(), groups_, taps_, buf);
        start += 4 * g;
        weight += static_cast<size_t>(4) * taps_ * g;
    }
#endif
    for (; g < groups_; ++g) {
        const float* p0 = px + start[0];
        const float* p1 = px + start[1];
        const float* p2 = px + start[2];
        const float* p3 = px + start[3];
#if defined(__SSE2__)
        __m128 acc = _mm_setzero_ps();
        for (int32_t k = 0; k < taps_; k += 4) {
            __m128 t0 = _mm_loadu_ps(p0 + k), t1 = _mm_loadu_ps(p1 + k);
            __m128 t2 = _mm_loadu_ps(p2 + k), t3 = _mm_loadu_ps(p3 + k);
            _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
            const float* w = weight + 4 * k;
            acc = _mm_add_ps(acc, _mm_mul_ps(t0, _mm_loadu_ps(w)));
            acc = _mm_add_ps(acc, _mm_mul_ps(t1, _mm_loadu_ps(w + 4)));
            acc = _mm_add_ps(acc, _mm_mul_ps(t2, _mm_loadu_ps(w + 8)));
            acc = _mm_add_ps(acc, _mm_mul_ps(t3, _mm_loadu_ps(w + 12)));
        }
        _mm_storeu_ps(buf + 4 * g, acc);
#elif defined(__ARM_NEON)
        float32x4_t acc = vdupq_n_f32(0.0f);
        for (int32_t k = 0; k < taps_; k += 4) {
            const float32x4x2_t a = vtrnq_f32(vld1q_f32(p0 + k), vld1q_f32(p1 + k));
            const float32x4x2_t b = vtrnq_f32(vld1q_f32(p2 + k), vld1q_f32(p3 + k));
            const float32x4_t t0 = vcombine_f32(vget_low_f32(a.val[0]), vget_low_f32(b.val[0]));
            const float32x4_t t1 = vcombine_f32(vget_low_f32(a.val[1]), vget_low_f32(b.val[1]));
            const float32x4_t t2 = vcombine_f32(vget_high_f32(a.val[0]), vget_high_f32(b.val[0]));
            const float32x4_t t3 = vcombine_f32(vget_high_f32(a.val[1]), vget_high_f32(b.val[1]));
            const float* w = weight + 4 * k;
            acc = vaddq_f32(acc, vmulq_f32(t0, vld1q_f32(w)));
            acc = vaddq_f32(acc, vmulq_f32(t1, vld1q_f32(w + 4)));
            acc = vaddq_f32(acc, vmulq_f32(t2, vld1q_f32(w + 8)));
            acc = vaddq_f32(acc, vmulq_f32(t3, vld1q_f32(w + 12)));
        }
        vst1q_f32(buf + 4 * g, acc);
#else
        Lanes4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int32_t k = 0; k < taps_; ++k) {
            const Lanes4 v = {p0[k], p1[k], p2[k], p3[k]};
            Lanes4 wk;
            __builtin_memcpy(&wk, weight + 4 * k, sizeof wk);
            acc += v * wk;
        }
        __builtin_memcpy(buf + 4 * g, &acc, sizeof acc);
#endif
        start += 4;
        weight += 4 * taps_;
    }
}

// (Products and sums in the same order in every clone.)
ORVA_TARGET_CLONES("avx2", "default")
void GreyAreaReducer::Vertical(int32_t y) {
    const float* buf = buf_.data();
    float* sum = sum_.data();
    for (; nextTap_ < rowTaps_.size() && rowTaps_[nextTap_].si == y; ++nextTap_) {
        const RowTap& t = rowTaps_[nextTap_];
        const float beta = t.beta;
        if (t.di != prevDy_) {
            RoundRow(sum, dw_, dst_->rows[prevDy_]);
            for (int32_t dx = 0; dx < dw_; ++dx) sum[dx] = beta * buf[dx];
            prevDy_ = t.di;
        } else {
            for (int32_t dx = 0; dx < dw_; ++dx) sum[dx] += beta * buf[dx];
        }
    }
}

void GreyAreaReducer::Finish() {
    if (dst_ == nullptr) return;
    RoundRow(sum_.data(), dw_, dst_->rows[prevDy_]);
    dst_ = nullptr;
}

}  // namespace ORVA
