#include "moire/spectrum_workspace.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <utility>
#include <vector>

#include "vantix/vantix.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

// Fresh workspace with every field zero, or null.
SpectrumWorkspace* NewWorkspace() {
    void* block = vtxMemAlloc(sizeof(SpectrumWorkspace), 16);
    if (block == nullptr) return nullptr;
    memset(block, 0, sizeof(SpectrumWorkspace));
    return static_cast<SpectrumWorkspace*>(block);
}

}  // namespace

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
    ws->marksStride = ws->byteStride;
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
    if (SpectrumWorkspace* old = handle; old != nullptr && old->tileCount == nx * ny &&
                                         old->H2 == kTileSize * ny && old->W2 == kTileSize * nx) {
        bool complete = true;
        for (int32_t i = 0; i < old->tileCount; ++i) {
            const SpectrumTile& t = old->tiles[i];
            complete =
                complete && t.spectrum != nullptr && t.marks != nullptr && t.pixels != nullptr;
        }
        if (complete) {
            old->sourceHeight = height;
            old->sourceWidth = width;
            old->analysed = 0;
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
    const uint64_t plane = static_cast<uint64_t>(kTileSize) * kTileSize;
    for (int32_t i = 0; i < ny; ++i) {
        for (int32_t j = 0; j < nx; ++j) {
            SpectrumTile& t = ws->tiles[ws->tileCount++];
            t.pixelStride = kTileSize;
            t.spectrumStrideFloats = kTileSize;
            t.spectrumStrideBytes = 4 * kTileSize;
            t.marksStride = kTileSize;
            t.tileHeight = kTileSize;
            t.tileWidth = kTileSize;
            t.x0 = kTileStep * j;
            t.y0 = kTileStep * i;
            t.overlapLeft = j > 0 ? kTileOverlap : 0;
            t.overlapTop = i > 0 ? kTileOverlap : 0;
            t.spectrum = static_cast<float*>(AllocateBlock(plane * 4));
            t.marks = static_cast<uint8_t*>(AllocateBlock(plane));
            t.pixels = static_cast<uint8_t*>(AllocateBlock(plane));
            if (t.spectrum == nullptr || t.marks == nullptr || t.pixels == nullptr)
                return ERROR_NO_MEMORY;
        }
    }
    return SUCCESS;
}

void ReleaseWorkspace(SpectrumWorkspace** handle) {
    if (handle == nullptr || *handle == nullptr) return;
    SpectrumWorkspace* ws = *handle;
    for (int32_t i = 0; i < ws->tileCount && i < kMaxTiles; ++i) {
        vtxMemFree(ws->tiles[i].spectrum);
        vtxMemFree(ws->tiles[i].marks);
        vtxMemFree(ws->tiles[i].pixels);
    }
    vtxMemFree(ws->spectrum);
    vtxMemFree(ws->marks);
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
        for (int32_t c = c1; c < W; ++c) {
            const float v = weight_[c] * component_[c];
            const float q = sqrtf(fabsf(v * 0.00625f)) * 128.0f;
            // q >= 0, so its floor is its truncation; from 128 on (and for a
            // value that is not a number) the result saturates either way.
            const bool inRange = q < 128.0f;
            const float qc = inRange ? q : 0.0f;
            const int32_t t = static_cast<int32_t>(qc);
            int32_t n = inRange ? t + (qc - static_cast<float>(t) > 0.5f ? 1 : 0) : 128;
            n = v <= 0.0f ? -n : n;
            out[c] = n < -127 ? 0.0f : (n > 127 ? 255.0f : static_cast<float>(n + 128));
        }
    }

private:
    const float* spectrum_;
    int32_t H_, W_, stride_, shiftR_ = 0;
    float area_ = 0.0f, inverseArea_ = 0.0f;
    bool powerOfTwo_ = false;
    std::vector<double> sqrtCol_;
    std::vector<float> weight_, component_;
};

// The greedy count over display rows: rowOf(y) gives row y's values,
// marked(x, y, value) tells whether a spot was painted there, paint(x, y)
// paints it.
template <class RowOf, class Marked, class Paint>
int32_t CountPeaks(int32_t H, int32_t W, float threshold, int32_t margin, float ratio,
                   RowOf&& rowOf, Marked&& marked, Paint&& paint) {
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
        const float* row = rowOf(y);
        const int64_t dy0 = y - H / 2;
        for (int32_t x = m; x < W - m; ++x) {
            const float value = row[x];
            if (!(value > threshold) || marked(x, y, value)) continue;
            const int64_t dx0 = x - W / 2;
            if (dx0 * dx0 + dy0 * dy0 < exclusion) continue;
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
        }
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
    return CountPeaks(
        rows, cols, threshold, margin, ratio, [&](int32_t y) { return &at(0, y); },
        [&](int32_t, int32_t, float value) { return value == marker; },
        [&](int32_t x, int32_t y) { at(x, y) = marker; });
}

int32_t CountSpectrumPeaks(const float* spectrum, int32_t rows, int32_t cols,
                           int32_t spectrumStrideFloats, uint8_t* marks, int32_t marksStride,
                           float threshold, int32_t margin, float ratio) {
    if (rows <= 0 || cols <= 0) return 0;
    memset(marks, 0, static_cast<size_t>(marksStride) * rows);
    DisplayRows d(spectrum, rows, cols, spectrumStrideFloats);
    std::vector<float> row(static_cast<size_t>(cols));
    auto mark = [&](int32_t x, int32_t y) -> uint8_t& {
        return marks[static_cast<ptrdiff_t>(y) * marksStride + x];
    };
    // Painting only marks positions: the display values of a row are those
    // of the spectrum, computed when the count reaches the row.
    return CountPeaks(
        rows, cols, threshold, margin, ratio,
        [&](int32_t y) {
            d.Row(y, row.data());
            return row.data();
        },
        [&](int32_t x, int32_t y, float) { return mark(x, y) != 0; },
        [&](int32_t x, int32_t y) { mark(x, y) = 1; });
}

void UnshiftDisplay(float* display, int32_t rows, int32_t cols, int32_t displayStrideFloats) {
    SwapQuadrants(display, rows, cols, displayStrideFloats);
}

void UnshiftMarks(uint8_t* marks, int32_t rows, int32_t cols, int32_t marksStride) {
    SwapQuadrants(marks, rows, cols, marksStride);
}

}  // namespace ORVA
