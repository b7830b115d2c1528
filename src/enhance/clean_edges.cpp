#include "enhance/clean_edges.h"

#include <math.h>
#include <stddef.h>

#include <algorithm>
#include <new>

#include "enhance/clean_kernels.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

// Full-range BT.601 luma, 8 fractional bits (as the clean-up's).
int32_t Luma(int32_t r, int32_t g, int32_t b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }

// Max and min of the w x h cells `values` over the square of radius r
// around each cell (the grid's edge repeated), into hi and lo.
bool RangeAround(const std::vector<uint8_t>& values, int32_t w, int32_t h, int32_t r,
                 std::vector<uint8_t>& lo, std::vector<uint8_t>& hi) {
    return vtxMorphRectu8(values.data(), 1, w, h, w, hi.data(), w, 2 * r + 1, 2 * r + 1,
                          VTX_MORPH_DILATE) == 0 &&
           vtxMorphRectu8(values.data(), 1, w, h, w, lo.data(), w, 2 * r + 1, 2 * r + 1,
                          VTX_MORPH_ERODE) == 0;
}

}  // namespace

bool PaperEdges::Find(const ImageBuffer& sharp, const std::vector<uint8_t>& known,
                      const float paperChroma[3], float figureShift) {
    for (int32_t c = 0; c < 3; ++c) chroma_[c] = paperChroma[c];
    figureShift_ = figureShift;
    gw_ = sharp.width;
    gh_ = sharp.height;
    any_ = false;
    if (gw_ < 3 || gh_ < 3) return true;
    const size_t n = static_cast<size_t>(gw_) * gh_;
    std::vector<uint8_t> luma, edge;
    try {
        luma.resize(n);
        edge.assign(n, 0);
        near_.assign(n, 0);
        lo_.resize(n);
        hi_.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t y = 0; y < gh_; ++y) {
        const uint8_t* c = sharp.rows[y];
        for (int32_t x = 0; x < gw_; ++x, c += 3)
            luma[static_cast<size_t>(y) * gw_ + x] = static_cast<uint8_t>(Luma(c[0], c[1], c[2]));
    }
    // Edges: cells whose neighbourhood spans a step of the light.
    if (!RangeAround(luma, gw_, gh_, 1, lo_, hi_)) return false;
    bool anyEdge = false;
    for (size_t i = 0; i < n; ++i)
        if (hi_[i] - lo_[i] > kLightEdgeStep * hi_[i]) edge[i] = 1, anyEdge = true;
    if (!anyEdge) return true;
    // Near an edge: within two cells of one (the smoothing of the grid and the
    // interpolation spread a step that far); figures keep the smooth paper.
    constexpr int32_t kReach = 2;
    if (vtxMorphRectu8(edge.data(), 1, gw_, gh_, gw_, near_.data(), gw_, 2 * kReach + 1,
                       2 * kReach + 1, VTX_MORPH_DILATE) != 0)
        return false;
    for (size_t i = 0; i < n; ++i) {
        near_[i] &= known[i];
        any_ |= near_[i] != 0;
    }
    return RangeAround(luma, gw_, gh_, kReach, lo_, hi_);
}

bool PaperEdges::BuildGuide(const Image& source, int32_t window) {
    if (!any_) return true;
    const int32_t w = source.nWidth, h = source.nHeight;
    hw_ = (w + 1) / 2;
    hh_ = (h + 1) / 2;
    try {
        cellX_.resize(static_cast<size_t>(hw_));
        cellY_.resize(static_cast<size_t>(hh_));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t x = 0; x < hw_; ++x)
        cellX_[static_cast<size_t>(x)] = static_cast<int32_t>((2LL * x + 1) * gw_ / (2LL * hw_));
    for (int32_t y = 0; y < hh_; ++y)
        cellY_[static_cast<size_t>(y)] = static_cast<int32_t>((2LL * y + 1) * gh_ / (2LL * hh_));
    // The columns of the cells near edges in each row of cells.
    std::vector<int32_t> first(static_cast<size_t>(gh_), gw_), last(static_cast<size_t>(gh_), -1);
    int32_t cy0 = gh_, cy1 = -1;
    for (int32_t y = 0; y < gh_; ++y)
        for (int32_t x = 0; x < gw_; ++x)
            if (near_[static_cast<size_t>(y) * gw_ + x]) {
                first[y] = std::min(first[y], x), last[y] = std::max(last[y], x);
                cy0 = std::min(cy0, y), cy1 = std::max(cy1, y);
            }
    // The guide's rows: those of the near cells, widened by the window.
    y0_ = 0;
    while (y0_ < hh_ && cellY_[y0_] < cy0) ++y0_;
    y1_ = y0_;
    while (y1_ < hh_ && cellY_[y1_] <= cy1) ++y1_;
    y0_ = std::max(0, y0_ - window), y1_ = std::min(hh_, y1_ + window);
    // Per guide row, the columns needed: those of the near cells in the cell
    // rows within the window, widened by the window (the closing reads that
    // far).
    try {
        span_.assign(2 * static_cast<size_t>(y1_ - y0_), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Half-resolution column of the first pixel of cell x, and the first one
    // past cell x.
    auto columnOf = [&](int32_t cx) {
        return static_cast<int32_t>(std::lower_bound(cellX_.begin(), cellX_.end(), cx) -
                                    cellX_.begin());
    };
    x0_ = hw_, x1_ = 0;
    for (int32_t yh = y0_; yh < y1_; ++yh) {
        const int32_t ra = cellY_[std::max(0, yh - window)],
                      rb = cellY_[std::min(hh_ - 1, yh + window)];
        int32_t a = gw_, b = -1;
        for (int32_t r = ra; r <= rb; ++r) a = std::min(a, first[r]), b = std::max(b, last[r]);
        int32_t* sp = span_.data() + 2 * (yh - y0_);
        if (b < a) continue;  // no columns (sp stays 0, 0)
        sp[0] = std::max(0, columnOf(a) - window);
        sp[1] = std::min(hw_, columnOf(b + 1) + window);
        x0_ = std::min(x0_, sp[0]), x1_ = std::max(x1_, sp[1]);
    }
    if (x1_ <= x0_) {
        any_ = false;
        return true;
    }
    const int32_t gwid = x1_ - x0_, ghei = y1_ - y0_;
    if (AllocateBuffer1(guide_, gwid, ghei) != 1) return false;

    // 2 x 2 means of the luma (a last odd column or row counts twice); 0
    // where the block's colour is not the paper's (a figure).
    const bool rgb = source.sFormat == FORMAT_RGB888;
    const int32_t cw = w / 2, ch = h / 2;
    const uint8_t* chromaPlane =
        source.pData + static_cast<size_t>(source.nStrides[0]) * source.nHeight;
    std::vector<uint8_t> rgbLuma;
    try {
        rgbLuma.resize(rgb ? 4 * static_cast<size_t>(gwid) : 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t yh = y0_; yh < y1_; ++yh) {
        const int32_t* sp = span_.data() + 2 * (yh - y0_);
        if (sp[1] <= sp[0]) continue;
        const int32_t fx0 = 2 * sp[0], fn = std::min(w, 2 * sp[1]) - fx0;
        const uint8_t* src[2];
        const uint8_t* rows[2];
        for (int32_t i = 0; i < 2; ++i) {
            const int32_t y = std::min(h - 1, 2 * yh + i);
            src[i] = source.pData + static_cast<size_t>(y) * source.nStrides[0] +
                     (rgb ? 3 : 1) * static_cast<size_t>(fx0);
            if (rgb) {
                uint8_t* l = rgbLuma.data() + static_cast<size_t>(i) * 2 * gwid;
                kernels::LumaRowVector(src[i], fn, l);
                rows[i] = l;
            } else {
                rows[i] = src[i];
            }
        }
        const uint8_t* crcb =
            ch > 0 ? chromaPlane + static_cast<size_t>(std::min(yh, ch - 1)) * source.nStrides[1]
                   : nullptr;
        uint8_t* g = guide_.rows[yh - y0_] - x0_;
        for (int32_t x = sp[0]; x < sp[1]; ++x) {
            const int32_t a = 2 * (x - sp[0]), b = std::min(fn - 1, a + 1);
            const int32_t sum4 = rows[0][a] + rows[0][b] + rows[1][a] + rows[1][b];
            int32_t c[3];
            if (rgb) {
                for (int32_t k = 0; k < 3; ++k)
                    c[k] = (src[0][3 * a + k] + src[0][3 * b + k] + src[1][3 * a + k] +
                            src[1][3 * b + k] + 2) >>
                           2;
            } else {
                const int32_t xc = std::min(x, cw - 1);
                const int32_t cr = crcb != nullptr ? crcb[2 * xc] - 128 : 0;
                const int32_t cb = crcb != nullptr ? crcb[2 * xc + 1] - 128 : 0;
                const int32_t y16 = sum4 << 14;
                c[0] = (y16 + kCrToR * cr + 32768) >> 16;
                c[1] = (y16 - kCbToG * cb - kCrToG * cr + 32768) >> 16;
                c[2] = (y16 + kCbToB * cb + 32768) >> 16;
                for (int32_t k = 0; k < 3; ++k) c[k] = std::min(255, std::max(0, c[k]));
            }
            // |c / sum - chroma| > shift, without the divisions.
            const float sum = static_cast<float>(1 + c[0] + c[1] + c[2]);
            const float limit = figureShift_ * sum;
            bool figure = false;
            for (int32_t k = 0; k < 3; ++k)
                figure |= fabsf(static_cast<float>(c[k]) - chroma_[k] * sum) > limit;
            g[x] = figure ? 0 : static_cast<uint8_t>((sum4 + 2) >> 2);
        }
    }
    // The closing takes out the print narrower than the window and keeps the
    // steps of the light.
    const int32_t k = std::max(3, window | 1);
    return vtxMorphRectu8(guide_.data(), 1, gwid, ghei, guide_.stride, guide_.data(), guide_.stride,
                          k, k, VTX_MORPH_DILATE) == 0 &&
           vtxMorphRectu8(guide_.data(), 1, gwid, ghei, guide_.stride, guide_.data(), guide_.stride,
                          k, k, VTX_MORPH_ERODE) == 0;
}

void PaperEdges::Apply(ImageBuffer& half, ImageBuffer& grid, int32_t k) const {
    if (!any_) return;
    for (int32_t yh = y0_; yh < y1_; ++yh) {
        const int32_t* sp = span_.data() + 2 * (yh - y0_);
        const int32_t cy = cellY_[yh];
        const uint8_t* nearRow = near_.data() + static_cast<size_t>(cy) * gw_;
        const uint8_t* loRow = lo_.data() + static_cast<size_t>(cy) * gw_;
        const uint8_t* hiRow = hi_.data() + static_cast<size_t>(cy) * gw_;
        uint8_t* bound = grid.rows[cy];
        const uint8_t* g = guide_.rows[yh - y0_] - x0_;
        uint8_t* p = half.rows[yh];
        for (int32_t xh = sp[0]; xh < sp[1]; ++xh) {
            const int32_t cx = cellX_[xh];
            if (!nearRow[cx]) continue;
            const int32_t guide = g[xh], lo = loRow[cx];
            if (guide < lo - lo / 8 - 2) continue;
            const int32_t level = std::min<int32_t>(hiRow[cx], std::max(lo, guide));
            uint8_t* q = p + k * xh;
            if (k == 1) {
                q[0] = static_cast<uint8_t>(level);
            } else {
                const int32_t y = std::max(1, Luma(q[0], q[1], q[2]));
                for (int32_t c = 0; c < 3; ++c)
                    q[c] = static_cast<uint8_t>(std::min(255, (2 * q[c] * level + y) / (2 * y)));
            }
            // The cell's bound (the block tests') covers the new paper.
            for (int32_t c = 0; c < k; ++c) bound[k * cx + c] = std::max(bound[k * cx + c], q[c]);
        }
    }
}

}  // namespace ORVA
