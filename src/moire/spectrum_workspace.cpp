#include "moire/spectrum_workspace.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "vantix/vantix.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace ORVA {

namespace {

// Smallest power of two >= n (n itself when it is one); 1 becomes 0, as a
// one-pixel dimension has no spectrum worth analysing.
int32_t PowerOfTwoAtLeast(int32_t n) {
    if (n <= 1) return 0;
    int64_t p = 1;
    while (p < n) p <<= 1;
    return static_cast<int32_t>(p);
}

// vtxMemAlloc takes a 32-bit size: anything larger is reported as exhausted
// memory instead of being truncated.
void* AllocateBlock(uint64_t bytes) {
    if (bytes == 0 || bytes > 0xFFFFFFFFull) return nullptr;
    return vtxMemAlloc(static_cast<uint32_t>(bytes), 16);
}

std::atomic<int32_t> g_keptTileSpectra{kMaxTiles};

// Bytes of one tile's packed spectrum and of its marks.
constexpr uint64_t kTileSpectrumBytes = uint64_t{4} * kTileSize * kTileSize;
constexpr uint64_t kTileMarksBytes = uint64_t{kTileSize} * kTileSize / 8;

// Gives the first tiles up to the kept count a spectrum block of their own
// (a block that cannot be had leaves the tile without one) and the others
// none.
void KeepTileSpectra(SpectrumWorkspace& ws) {
    const int32_t kept = KeptTileSpectra(ws.tileCount, ws.lumaCapacity);
    for (int32_t i = 0; i < ws.tileCount; ++i) {
        SpectrumTile& t = ws.tiles[i];
        if (i < kept && t.spectrum == nullptr) {
            t.spectrum = static_cast<float*>(AllocateBlock(kTileSpectrumBytes));
        } else if (i >= kept && t.spectrum != nullptr) {
            vtxMemFree(t.spectrum);
            t.spectrum = nullptr;
        }
    }
}

// Fresh workspace with every field zero, or null.
SpectrumWorkspace* NewWorkspace() {
    void* block = vtxMemAlloc(sizeof(SpectrumWorkspace), 16);
    if (block == nullptr) return nullptr;
    memset(block, 0, sizeof(SpectrumWorkspace));
    return static_cast<SpectrumWorkspace*>(block);
}

}  // namespace

int32_t MarkRowBytes(int32_t width) { return (width + 63) / 64 * 8; }

Status CreateSingleWorkspace(SpectrumWorkspace*& handle, int32_t height, int32_t width) {
    // A complete single workspace of the same transform size is taken over
    // as it is: every value in it is written again by the analysis, and its
    // blocks are not touched for the first time (no page faults).
    SpectrumWorkspace* old = handle;
    if (old != nullptr && old->tileCount == 0 && old->spectrum != nullptr &&
        old->marks != nullptr && old->H2 == PowerOfTwoAtLeast(height) &&
        old->W2 == PowerOfTwoAtLeast(width)) {
        old->sourceHeight = height;
        old->sourceWidth = width;
        old->analysed = 0;
        return SUCCESS;
    }
    ReleaseWorkspace(&handle);
    SpectrumWorkspace* ws = NewWorkspace();
    if (ws == nullptr) return ERROR_NO_MEMORY;
    handle = ws;
    ws->sourceHeight = height;
    ws->sourceWidth = width;
    ws->H2 = PowerOfTwoAtLeast(height);
    ws->W2 = PowerOfTwoAtLeast(width);
    ws->spectrumStrideFloats = ws->W2;  // packed: W2 floats per row
    ws->spectrumStrideBytes = 4 * ws->W2;
    ws->byteStride = (ws->W2 + 7) & ~7;
    ws->marksStride = MarkRowBytes(ws->W2);
    if (ws->W2 == 0 || ws->H2 == 0) return SUCCESS;  // nothing to hold
    ws->spectrum =
        static_cast<float*>(AllocateBlock(static_cast<uint64_t>(ws->spectrumStrideBytes) * ws->H2));
    if (ws->spectrum == nullptr) return ERROR_NO_MEMORY;
    ws->marks =
        static_cast<uint8_t*>(AllocateBlock(static_cast<uint64_t>(ws->marksStride) * ws->H2));
    if (ws->marks == nullptr) return ERROR_NO_MEMORY;
    return SUCCESS;
}

Status CreateTiledWorkspace(SpectrumWorkspace*& handle, int32_t height, int32_t width) {
    if (height < 64 || width < 64) return ERROR_UNSUPPORTED;
    const int32_t ny = (height - 1) / kTileStep + 1;
    const int32_t nx = (width - 1) / kTileStep + 1;
    const uint64_t lumaBytes = static_cast<uint64_t>(width) * height;
    if (SpectrumWorkspace* old = handle; old != nullptr && old->tileCount == nx * ny &&
                                         old->H2 == kTileSize * ny && old->W2 == kTileSize * nx &&
                                         old->spectrum != nullptr && old->luma != nullptr) {
        bool complete = true;
        for (int32_t i = 0; i < old->tileCount; ++i) complete = complete && old->tiles[i].marks;
        if (complete && lumaBytes > old->lumaCapacity) {
            vtxMemFree(old->luma);
            old->lumaCapacity = 0;
            old->luma = static_cast<uint8_t*>(AllocateBlock(lumaBytes));
            if (old->luma == nullptr) return ERROR_NO_MEMORY;
            old->lumaCapacity = static_cast<uint32_t>(lumaBytes);
        }
        if (complete) {
            old->sourceHeight = height;
            old->sourceWidth = width;
            old->lumaStride = width;
            old->analysed = 0;
            KeepTileSpectra(*old);
            return SUCCESS;
        }
    }
    ReleaseWorkspace(&handle);
    SpectrumWorkspace* ws = NewWorkspace();
    if (ws == nullptr) return ERROR_NO_MEMORY;
    handle = ws;
    ws->sourceHeight = height;
    ws->sourceWidth = width;
    ws->H2 = kTileSize * ny;
    ws->W2 = kTileSize * nx;
    ws->byteStride = ws->W2;
    if ((nx + 1) * (ny + 1) > kMaxTiles) return ERROR_INVALID_PARAM;
    ws->spectrumStrideFloats = kTileSize;
    ws->spectrumStrideBytes = 4 * kTileSize;
    ws->spectrum = static_cast<float*>(
        AllocateBlock(static_cast<uint64_t>(ws->spectrumStrideBytes) * kTileSize));
    if (ws->spectrum == nullptr) return ERROR_NO_MEMORY;
    ws->luma = static_cast<uint8_t*>(AllocateBlock(lumaBytes));
    if (ws->luma == nullptr) return ERROR_NO_MEMORY;
    ws->lumaCapacity = static_cast<uint32_t>(lumaBytes);
    ws->lumaStride = width;
    for (int32_t i = 0; i < ny; ++i) {
        for (int32_t j = 0; j < nx; ++j) {
            SpectrumTile& t = ws->tiles[ws->tileCount++];
            t.marksStride = MarkRowBytes(kTileSize);
            t.tileHeight = kTileSize;
            t.tileWidth = kTileSize;
            t.x0 = kTileStep * j;
            t.y0 = kTileStep * i;
            t.overlapLeft = j > 0 ? kTileOverlap : 0;
            t.overlapTop = i > 0 ? kTileOverlap : 0;
            t.marks = static_cast<uint8_t*>(AllocateBlock(uint64_t{kTileSize} * t.marksStride));
            if (t.marks == nullptr) return ERROR_NO_MEMORY;
        }
    }
    KeepTileSpectra(*ws);
    return SUCCESS;
}

float* TileSpectrumBlock(const SpectrumWorkspace& ws, int32_t i) {
    return ws.tiles[i].spectrum != nullptr ? ws.tiles[i].spectrum : ws.spectrum;
}

int32_t KeptTileSpectra(int32_t tiles, uint64_t lumaBytes) {
    // The luma, every tile's marks and the working block come first.
    const uint64_t held =
        lumaBytes + kTileMarksBytes * static_cast<uint64_t>(tiles) + kTileSpectrumBytes;
    const uint64_t fit =
        held < kTiledWorkspaceBudget ? (kTiledWorkspaceBudget - held) / kTileSpectrumBytes : 0;
    const int32_t limit = g_keptTileSpectra.load(std::memory_order_relaxed);
    return static_cast<int32_t>(std::min<uint64_t>(fit, std::min(tiles, limit)));
}

void SetKeptTileSpectra(int32_t tiles) {
    g_keptTileSpectra.store(std::max(tiles, 0), std::memory_order_relaxed);
}

int32_t TileSpectrum(SpectrumWorkspace& ws, int32_t i) {
    const SpectrumTile& t = ws.tiles[i];
    // The tile's window of the luma, zero-padded beyond its right and bottom
    // edges, read where it lies.
    const uint8_t* window = ws.luma + static_cast<ptrdiff_t>(t.y0) * ws.lumaStride + t.x0;
    float* spectrum = TileSpectrumBlock(ws, i);
    const int32_t vtx =
        vtxFFTPackedPaddedu8(window, std::min(kTileSize, ws.sourceWidth - t.x0),
                             std::min(kTileSize, ws.sourceHeight - t.y0), ws.lumaStride, kTileSize,
                             kTileSize, spectrum, ws.spectrumStrideBytes);
    if (vtx != VTX_SUCCESS)
        memset(spectrum, 0, static_cast<size_t>(ws.spectrumStrideBytes) * kTileSize);
    return vtx;
}

void ReleaseWorkspace(SpectrumWorkspace** handle) {
    if (handle == nullptr || *handle == nullptr) return;
    SpectrumWorkspace* ws = *handle;
    for (int32_t i = 0; i < ws->tileCount && i < kMaxTiles; ++i) {
        vtxMemFree(ws->tiles[i].marks);
        vtxMemFree(ws->tiles[i].spectrum);
    }
    vtxMemFree(ws->spectrum);
    vtxMemFree(ws->marks);
    vtxMemFree(ws->luma);
    vtxMemFree(ws);
    *handle = nullptr;
}

namespace {

// Rows of the centred, frequency-weighted display of a packed spectrum, one
// at a time (tables of the columns made once).
class DisplayRows {
public:
    DisplayRows(const float* spectrum, int32_t rows, int32_t cols, int32_t spectrumStrideFloats)
        : spectrum_(spectrum), H_(rows), W_(cols), stride_(spectrumStrideFloats) {
        const int32_t H = H_, W = W_;
        // Square roots of the distances to the centre, per column.
        sqrtCol_.resize(W);
        for (int32_t c = 0; c < W; ++c) sqrtCol_[c] = sqrt(static_cast<double>(abs(c - W / 2)));
        shiftR_ = (H + 1) / 2;
        const int64_t pixels = static_cast<int64_t>(W) * H;
        area_ = static_cast<float>(pixels);
        // Dividing by a power of two scales exactly, as multiplying by its
        // reciprocal does (the weights stay far from the subnormal range).
        powerOfTwo_ = (pixels & (pixels - 1)) == 0;
        inverseArea_ = 1.0f / area_;
        weight_.resize(W);
        component_.resize(W);
    }

    // Display row r (W values).
    void Row(int32_t r, float* out) {
        Prepare(r);
        Values(out);
    }

    // Flags of display row r: 1 where its value exceeds `threshold`, else 0
    // (W bytes).  False when no flag is set.
    bool Above(int32_t r, float threshold, uint8_t* flags) {
        const int32_t W = W_;
        if (!(threshold >= 128.0f)) {
            // Negative weighted values show below 128: only the values decide.
            if (values_.empty()) values_.resize(W);
            Row(r, values_.data());
            bool any = false;
            for (int32_t c = 0; c < W; ++c) {
                flags[c] = values_[c] > threshold ? 1 : 0;
                any = any || flags[c] != 0;
            }
            return any;
        }
        if (!(threshold == thresholdOfFirst_)) {
            firstAbove_ = FirstAbove(threshold);
            thresholdOfFirst_ = threshold;
        }
        // Not even infinity (nor NaN) shows above it: nothing does.
        if (firstAbove_ != firstAbove_) {
            memset(flags, 0, static_cast<size_t>(W));
            return false;
        }
        Prepare(r);
        // From 128 on, a value exceeds the threshold exactly when its
        // weighted component v is at least the smallest positive float whose
        // display does (the display grows with v > 0 and shows at most 128
        // for v <= 0), or is not a number (shown as 255).
        const float first = firstAbove_;
        int32_t c = 0;
        uint32_t any = 0;
#if defined(__SSE2__)
        {
            const __m128 f = _mm_set1_ps(first);
            for (; c + 4 <= W; c += 4) {
                const __m128 v =
                    _mm_mul_ps(_mm_loadu_ps(&weight_[c]), _mm_loadu_ps(&component_[c]));
                const int bits =
                    _mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(v, f), _mm_cmpunord_ps(v, v)));
                any |= static_cast<uint32_t>(bits);
                flags[c] = bits & 1;
                flags[c + 1] = (bits >> 1) & 1;
                flags[c + 2] = (bits >> 2) & 1;
                flags[c + 3] = (bits >> 3) & 1;
            }
        }
#elif defined(__ARM_NEON)
        // ARMv7 NEON flushes subnormal operands and products to zero; that
        // cannot change a decision, as the bound is a normal number far above
        // every subnormal product (and the weights are normal or zero).
        {
            const float32x4_t f = vdupq_n_f32(first);
            const uint8x8_t one = vdup_n_u8(1);
            uint8x8_t seen = vdup_n_u8(0);
            for (; c + 8 <= W; c += 8) {
                const float32x4_t a = vmulq_f32(vld1q_f32(&weight_[c]), vld1q_f32(&component_[c]));
                const float32x4_t b =
                    vmulq_f32(vld1q_f32(&weight_[c + 4]), vld1q_f32(&component_[c + 4]));
                const uint32x4_t ma = vorrq_u32(vcgeq_f32(a, f), vmvnq_u32(vceqq_f32(a, a)));
                const uint32x4_t mb = vorrq_u32(vcgeq_f32(b, f), vmvnq_u32(vceqq_f32(b, b)));
                const uint8x8_t bytes =
                    vand_u8(vmovn_u16(vcombine_u16(vmovn_u32(ma), vmovn_u32(mb))), one);
                vst1_u8(flags + c, bytes);
                seen = vorr_u8(seen, bytes);
            }
            any |= vget_lane_u32(vreinterpret_u32_u8(vpmax_u8(seen, seen)), 0);
        }
#endif
        for (; c < W; ++c) {
            const float v = weight_[c] * component_[c];
            flags[c] = (v >= first || v != v) ? 1 : 0;
            any |= flags[c];
        }
        return any != 0;
    }

    // Display value of a weighted component v.
    static float DisplayValue(float v) {
        const float q = sqrtf(fabsf(v * 0.00625f)) * 128.0f;
        // q >= 0, so its floor is its truncation; from 128 on (and for a
        // value that is not a number) the result saturates either way.
        const bool inRange = q < 128.0f;
        const float qc = inRange ? q : 0.0f;
        const int32_t t = static_cast<int32_t>(qc);
        int32_t n = inRange ? t + (qc - static_cast<float>(t) > 0.5f ? 1 : 0) : 128;
        n = v <= 0.0f ? -n : n;
        return n < -127 ? 0.0f : (n > 127 ? 255.0f : static_cast<float>(n + 128));
    }

private:
    // Smallest positive float whose display value exceeds `threshold`
    // (infinity, whose display is 255, when none does below it; NaN when
    // not even infinity does).
    static float FirstAbove(float threshold) {
        auto fromBits = [](uint32_t b) {
            float v;
            memcpy(&v, &b, sizeof v);
            return v;
        };
        uint32_t lo = 1, hi = 0x7F800000u;  // smallest subnormal .. infinity
        if (!(DisplayValue(fromBits(hi)) > threshold)) return NAN;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (DisplayValue(fromBits(mid)) > threshold)
                hi = mid;
            else
                lo = mid + 1;
        }
        return fromBits(lo);
    }

    // Weights and shown components of display row r.
    void Prepare(int32_t r) {
        const int32_t H = H_, W = W_;
        const int32_t sr = (r + shiftR_) % H;
        const float* rowDirect = spectrum_ + static_cast<ptrdiff_t>(sr) * stride_;
        const float* rowMirror = spectrum_ + static_cast<ptrdiff_t>((H - sr) % H) * stride_;
        // The imaginary part is read by column on the centre row and, for an
        // even height, on the first row; elsewhere below the centre.
        const bool byColumn = (r == H / 2) || ((H % 2) == 0 && r == 0);
        const bool imagRow = r > H / 2;
        const double sr2 = sqrt(static_cast<double>(abs(r - H / 2)));
        // Frequency weights of the row, then the components it shows, then
        // the display values: three plain loops.
        int32_t c0 = 0;
#if defined(__SSE2__)
        // The same operations two and four lanes at a time (exact roundings).
        {
            const __m128d r2 = _mm_set1_pd(sr2);
            const __m128 scale = _mm_set1_ps(powerOfTwo_ ? inverseArea_ : area_);
            for (; c0 + 4 <= W; c0 += 4) {
                const __m128d a = _mm_add_pd(_mm_loadu_pd(&sqrtCol_[c0]), r2);
                const __m128d b = _mm_add_pd(_mm_loadu_pd(&sqrtCol_[c0 + 2]), r2);
                const __m128 s2 =
                    _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(a, a)), _mm_cvtpd_ps(_mm_mul_pd(b, b)));
                _mm_storeu_ps(&weight_[c0],
                              powerOfTwo_ ? _mm_mul_ps(s2, scale) : _mm_div_ps(s2, scale));
            }
        }
#endif
        for (int32_t c = c0; c < W; ++c) {
            const double s = sqrtCol_[c] + sr2;
            const float s2 = static_cast<float>(s * s);
            weight_[c] = powerOfTwo_ ? s2 * inverseArea_ : s2 / area_;
        }
        // Columns 1 .. W/2 - 1 of a row sit in it as (Re, Im) at 2l - 1, 2l;
        // columns 0 and W/2 are packed down the rows (read one by one).
        // Display column c shows frequency column (c + W/2) mod W: for c in
        // 1 .. W/2 - 1 the conjugate partner of column W/2 - c (mirrored
        // row), for c in W/2 + 1 .. W - 1 column c - W/2 of the row itself;
        // display columns 0 and W/2 show frequency columns W/2 and 0.
        const int32_t half = W / 2;
        const int32_t imagLeft = byColumn ? 0 : (imagRow ? 1 : 0);   // c <= W/2
        const int32_t imagRight = byColumn ? 1 : (imagRow ? 1 : 0);  // c > W/2
        {
            float re = 0.0f, im = 0.0f;
            vtxPackedSpectrumValuef32(spectrum_, W, H, 4 * stride_, sr, half, &re, &im);
            component_[0] = imagLeft ? im : re;
            vtxPackedSpectrumValuef32(spectrum_, W, H, 4 * stride_, sr, 0, &re, &im);
            component_[half] = imagLeft ? im : re;
        }
        float* shown = component_.data() + half;
        const float* direct = rowDirect + imagRight;
        for (int32_t l = 1; l < half; ++l) shown[l] = direct[2 * l - 1];
        const float* mirror = rowMirror + imagLeft;
        for (int32_t l = 1; l < half; ++l) shown[-l] = mirror[2 * l - 1];
    }

    // Display values of the prepared row.
    void Values(float* out) const {
        const int32_t W = W_;
        int32_t c1 = 0;
#if defined(__SSE2__)
        // Four display values at a time, the steps of the loop below as
        // exact lane operations (ARMv7 NEON has no exact square root, so the
        // plain loop serves there).
        {
            const __m128 signMask = _mm_set1_ps(-0.0f), k00625 = _mm_set1_ps(0.00625f);
            const __m128 k128 = _mm_set1_ps(128.0f), kHalf = _mm_set1_ps(0.5f);
            const __m128 zero = _mm_setzero_ps();
            const __m128i one = _mm_set1_epi32(1), i128 = _mm_set1_epi32(128);
            const __m128i lo = _mm_set1_epi32(-127), hi = _mm_set1_epi32(127);
            for (; c1 + 4 <= W; c1 += 4) {
                const __m128 v =
                    _mm_mul_ps(_mm_loadu_ps(&weight_[c1]), _mm_loadu_ps(&component_[c1]));
                const __m128 q =
                    _mm_mul_ps(_mm_sqrt_ps(_mm_andnot_ps(signMask, _mm_mul_ps(v, k00625))), k128);
                const __m128 inRange = _mm_cmplt_ps(q, k128);
                const __m128 qc = _mm_and_ps(inRange, q);
                const __m128i t = _mm_cvttps_epi32(qc);
                const __m128 up = _mm_cmpgt_ps(_mm_sub_ps(qc, _mm_cvtepi32_ps(t)), kHalf);
                __m128i n = _mm_add_epi32(t, _mm_and_si128(_mm_castps_si128(up), one));
                const __m128i inR = _mm_castps_si128(inRange);
                n = _mm_or_si128(_mm_and_si128(inR, n), _mm_andnot_si128(inR, i128));
                const __m128i neg = _mm_castps_si128(_mm_cmple_ps(v, zero));
                n = _mm_or_si128(_mm_and_si128(neg, _mm_sub_epi32(_mm_setzero_si128(), n)),
                                 _mm_andnot_si128(neg, n));
                // n < -127 -> 0, n > 127 -> 255, else n + 128.
                const __m128 value = _mm_cvtepi32_ps(_mm_add_epi32(n, i128));
                const __m128 below = _mm_castsi128_ps(_mm_cmplt_epi32(n, lo));
                const __m128 above = _mm_castsi128_ps(_mm_cmpgt_epi32(n, hi));
                __m128 out4 = _mm_andnot_ps(below, value);
                out4 =
                    _mm_or_ps(_mm_andnot_ps(above, out4), _mm_and_ps(above, _mm_set1_ps(255.0f)));
                _mm_storeu_ps(out + c1, out4);
            }
        }
#endif
        for (int32_t c = c1; c < W; ++c) out[c] = DisplayValue(weight_[c] * component_[c]);
    }

    const float* spectrum_;
    int32_t H_, W_, stride_, shiftR_ = 0;
    float area_ = 0.0f, inverseArea_ = 0.0f;
    bool powerOfTwo_ = false;
    float thresholdOfFirst_ = NAN, firstAbove_ = NAN;
    std::vector<double> sqrtCol_;
    std::vector<float> weight_, component_, values_;
};

// The greedy count over display rows: forEachAbove(y, x0, x1, visit) calls
// visit(x) for every x in [x0, x1), in increasing order, whose display value
// exceeds the threshold when it is reached; marked(x, y) tells whether a
// spot was painted there, paint(x, y) paints it.
template <class ForEachAbove, class Marked, class Paint>
int32_t CountPeaks(int32_t H, int32_t W, int32_t margin, float ratio, ForEachAbove&& forEachAbove,
                   Marked&& marked, Paint&& paint) {
    if (H <= 0 || W <= 0) return 0;
    float f = ratio;
    if (!(f >= 0.0f)) f = 0.0f;  // also catches NaN
    if (f > 1.0f) f = 1.0f;
    const int32_t rx = static_cast<int32_t>(W * 0.5f * f + 0.5f);
    const int32_t ry = static_cast<int32_t>(H * 0.5f * f + 0.5f);
    const int32_t rmin = rx < ry ? rx : ry;
    int32_t m = margin;
    const int32_t smaller = H < W ? H : W;
    if (m < 1) m = 1;
    if (m > smaller) m = smaller;
    if (m >= H - m || m >= W - m) return 0;
    const int64_t exclusion = static_cast<int64_t>(rmin + m) * (rmin + m);
    const int64_t m2 = static_cast<int64_t>(m) * m;
    int32_t count = 0;
    for (int32_t y = m; y < H - m; ++y) {
        const int64_t dy0 = y - H / 2;
        forEachAbove(y, m, W - m, [&](int32_t x) {
            if (marked(x, y)) return;
            const int64_t dx0 = x - W / 2;
            if (dx0 * dx0 + dy0 * dy0 < exclusion) return;
            ++count;
            for (int32_t dy = -m; dy <= m; ++dy) {
                const int32_t py = y + dy;
                if (py < 0 || py >= H) continue;
                for (int32_t dx = -m; dx <= m; ++dx) {
                    const int32_t px = x + dx;
                    if (px < 0 || px >= W) continue;
                    if (static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy <= m2)
                        paint(px, py);
                }
            }
        });
    }
    return count;
}

template <class T>
void SwapQuadrants(T* plane, int32_t rows, int32_t cols, int32_t stride) {
    const int32_t halfH = rows / 2, halfW = cols / 2;
    for (int32_t r = 0; r < halfH; ++r) {
        T* top = plane + static_cast<ptrdiff_t>(r) * stride;
        T* bottom = plane + static_cast<ptrdiff_t>(r + halfH) * stride;
        for (int32_t c = 0; c < halfW; ++c) {
            std::swap(top[c], bottom[halfW + c]);
            std::swap(top[halfW + c], bottom[c]);
        }
    }
}

}  // namespace

void ComputeDisplaySpectrum(const float* spectrum, int32_t rows, int32_t cols,
                            int32_t spectrumStrideFloats, float* display,
                            int32_t displayStrideFloats) {
    if (rows <= 0 || cols <= 0) return;
    DisplayRows d(spectrum, rows, cols, spectrumStrideFloats);
    for (int32_t r = 0; r < rows; ++r)
        d.Row(r, display + static_cast<ptrdiff_t>(r) * displayStrideFloats);
}

int32_t CountSpectralPeaks(float* display, int32_t rows, int32_t cols, int32_t displayStrideFloats,
                           float threshold, int32_t margin, float ratio, float marker) {
    auto at = [&](int32_t x, int32_t y) -> float& {
        return display[static_cast<ptrdiff_t>(y) * displayStrideFloats + x];
    };
    // Painting writes the plane, so every value is read when it is reached.
    return CountPeaks(
        rows, cols, margin, ratio,
        [&](int32_t y, int32_t x0, int32_t x1, auto&& visit) {
            for (int32_t x = x0; x < x1; ++x)
                if (at(x, y) > threshold) visit(x);
        },
        [&](int32_t x, int32_t y) { return at(x, y) == marker; },
        [&](int32_t x, int32_t y) { at(x, y) = marker; });
}

int32_t CountSpectrumPeaks(const float* spectrum, int32_t rows, int32_t cols,
                           int32_t spectrumStrideFloats, uint8_t* marks, int32_t marksStride,
                           float threshold, int32_t margin, float ratio) {
    if (rows <= 0 || cols <= 0) return 0;
    memset(marks, 0, static_cast<size_t>(marksStride) * rows);
    DisplayRows d(spectrum, rows, cols, spectrumStrideFloats);
    // Eight flag bytes past the row let the scan read whole words.
    std::vector<uint8_t> flags(static_cast<size_t>(cols) + 8, 0);
    auto mark = [&](int32_t x, int32_t y) -> uint8_t& {
        return marks[static_cast<ptrdiff_t>(y) * marksStride + (x >> 3)];
    };
    // Painting only marks positions: which values of a row exceed the
    // threshold follows from the spectrum, found when the count reaches the
    // row.
    return CountPeaks(
        rows, cols, margin, ratio,
        [&](int32_t y, int32_t x0, int32_t x1, auto&& visit) {
            if (!d.Above(y, threshold, flags.data())) return;
            const uint8_t* f = flags.data();
            for (int32_t x = x0; x < x1;) {
                uint64_t word;
                memcpy(&word, f + x, sizeof word);
                if (word == 0) {
                    x += 8;
                    continue;
                }
                if (f[x] != 0) visit(x);
                ++x;
            }
        },
        [&](int32_t x, int32_t y) { return ((mark(x, y) >> (x & 7)) & 1) != 0; },
        [&](int32_t x, int32_t y) { mark(x, y) |= static_cast<uint8_t>(1u << (x & 7)); });
}

void UnshiftDisplay(float* display, int32_t rows, int32_t cols, int32_t displayStrideFloats) {
    SwapQuadrants(display, rows, cols, displayStrideFloats);
}

void UnshiftMarks(uint8_t* marks, int32_t rows, int32_t cols, int32_t marksStride) {
    if (cols % 16 == 0) {
        // Half a row is a whole number of bytes: the quadrants swap bytewise.
        SwapQuadrants(marks, rows, cols / 8, marksStride);
        return;
    }
    // Narrow planes: bit by bit through a copy of the rows.
    const int32_t halfH = rows / 2, halfW = cols / 2, bytes = (cols + 7) / 8;
    std::vector<uint8_t> top(static_cast<size_t>(bytes)), bottom(top.size());
    auto bit = [](const uint8_t* row, int32_t c) { return (row[c >> 3] >> (c & 7)) & 1; };
    auto put = [](uint8_t* row, int32_t c, int v) {
        row[c >> 3] = static_cast<uint8_t>((row[c >> 3] & ~(1u << (c & 7))) | (v << (c & 7)));
    };
    for (int32_t r = 0; r < halfH; ++r) {
        uint8_t* a = marks + static_cast<ptrdiff_t>(r) * marksStride;
        uint8_t* b = marks + static_cast<ptrdiff_t>(r + halfH) * marksStride;
        memcpy(top.data(), a, top.size());
        memcpy(bottom.data(), b, bottom.size());
        for (int32_t c = 0; c < 2 * halfW; ++c) {
            const int32_t from = c < halfW ? c + halfW : c - halfW;
            put(a, c, bit(bottom.data(), from));
            put(b, c, bit(top.data(), from));
        }
    }
}

}  // namespace ORVA
