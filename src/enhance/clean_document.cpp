#include "enhance/clean_document.h"

#include <math.h>
#include <stddef.h>

#include <algorithm>
#include <vector>

#include "image/image_buffer.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

constexpr int32_t kGridCells = 200;  // grid cells along the long side
constexpr float kWhitePoint = 0.92f;  // ratios to the paper from here up give white
constexpr float kGamma = 1.2f;        // deepens the print below the white point
constexpr int32_t kMinPaper = 24;     // darker "paper" (desk, night) is not lifted further
// A cell of the closed grid is a figure rather than paper when it is much
// darker than the brightest paper around it or of another colour than the
// page's paper.
constexpr float kFigureDarkness = 0.5f;
constexpr float kFigureChromaticity = 0.06f;

// Output levels indexed by (paper level << 8) | pixel level.
struct CleanTables {
    uint8_t tone[256 * 256];
    uint8_t ink[256 * 256];
};

const CleanTables& Tables() {
    static CleanTables tables;
    static const bool filled = [] {
        for (int32_t b = 0; b < 256; ++b) {
            const float paper = static_cast<float>(std::max(b, kMinPaper));
            for (int32_t v = 0; v < 256; ++v) {
                const float ratio = static_cast<float>(v) / paper;
                tables.tone[(b << 8) | v] = CleanTone(ratio);
                tables.ink[(b << 8) | v] = ratio < kInkRatio ? 0 : 255;
            }
        }
        return true;
    }();
    (void)filled;
    return tables;
}

int32_t OddAtLeast3(int32_t n) { return std::max(3, n | 1); }

uint8_t ClampByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v + 0.5f);
}

int32_t Luma(int32_t r, int32_t g, int32_t b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }

// Fills the cells marked unknown from their known neighbours, ring by ring.
// Leaves the grid as it is when no cell is known.
void FillUnknownCells(ImageBuffer& grid, std::vector<uint8_t>& known) {
    const int32_t gw = grid.width, gh = grid.height;
    size_t unknown = static_cast<size_t>(std::count(known.begin(), known.end(), 0));
    if (unknown == known.size()) return;
    std::vector<int32_t> ring;
    std::vector<uint8_t> values;
    while (unknown > 0) {
        ring.clear();
        values.clear();
        for (int32_t y = 0; y < gh; ++y) {
            for (int32_t x = 0; x < gw; ++x) {
                if (known[static_cast<size_t>(y) * gw + x]) continue;
                int32_t sum[3] = {0, 0, 0}, count = 0;
                for (int32_t ny = std::max(0, y - 1); ny <= std::min(gh - 1, y + 1); ++ny) {
                    for (int32_t nx = std::max(0, x - 1); nx <= std::min(gw - 1, x + 1); ++nx) {
                        if (!known[static_cast<size_t>(ny) * gw + nx]) continue;
                        const uint8_t* p = grid.rows[ny] + 3 * nx;
                        sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
                        ++count;
                    }
                }
                if (count == 0) continue;
                ring.push_back(y * gw + x);
                for (int32_t c = 0; c < 3; ++c)
                    values.push_back(static_cast<uint8_t>((sum[c] + count / 2) / count));
            }
        }
        for (size_t i = 0; i < ring.size(); ++i) {
            const int32_t x = ring[i] % gw, y = ring[i] / gw;
            uint8_t* p = grid.rows[y] + 3 * x;
            p[0] = values[3 * i], p[1] = values[3 * i + 1], p[2] = values[3 * i + 2];
            known[static_cast<size_t>(ring[i])] = 1;
        }
        unknown -= ring.size();
    }
}

// Turns a grid of RGB cell means into the paper's colour under the light of
// each cell.
bool EstimatePaper(ImageBuffer& grid) {
    const int32_t gw = grid.width, gh = grid.height;
    const int32_t k = OddAtLeast3(std::max(gw, gh) / 12);
    ScopedBuffer closed, wide;
    if (AllocateBuffer3(closed.buf, gw, gh) != 1 || AllocateBuffer3(wide.buf, gw, gh) != 1)
        return false;
    if (vtxMorphRectu8(grid.data(), 3, gw, gh, grid.stride, closed.buf.data(), closed.buf.stride,
                       k, k, VTX_MORPH_DILATE) != 0 ||
        vtxMorphRectu8(closed.buf.data(), 3, gw, gh, closed.buf.stride, closed.buf.data(),
                       closed.buf.stride, k, k, VTX_MORPH_ERODE) != 0 ||
        vtxMorphRectu8(closed.buf.data(), 3, gw, gh, closed.buf.stride, wide.buf.data(),
                       wide.buf.stride, 3 * k, 3 * k, VTX_MORPH_DILATE) != 0)
        return false;

    // The paper's colour: the median chromaticity of the brightest quarter of
    // the cells (one colour for the page; the light changes little of it).
    std::vector<float> sums;
    sums.reserve(static_cast<size_t>(gw) * gh);
    for (int32_t y = 0; y < gh; ++y)
        for (int32_t x = 0; x < gw; ++x) {
            const uint8_t* c = closed.buf.rows[y] + 3 * x;
            sums.push_back(1.0f + c[0] + c[1] + c[2]);
        }
    std::vector<float> bright = sums;
    std::nth_element(bright.begin(), bright.begin() + bright.size() * 3 / 4, bright.end());
    const float brightSum = bright[bright.size() * 3 / 4];
    float paperChroma[3];
    for (int32_t ch = 0; ch < 3; ++ch) {
        std::vector<float> values;
        for (int32_t y = 0; y < gh; ++y)
            for (int32_t x = 0; x < gw; ++x) {
                const float sum = sums[static_cast<size_t>(y) * gw + x];
                if (sum >= brightSum) values.push_back(closed.buf.rows[y][3 * x + ch] / sum);
            }
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        paperChroma[ch] = values[values.size() / 2];
    }

    std::vector<uint8_t> known(static_cast<size_t>(gw) * gh, 1);
    for (int32_t y = 0; y < gh; ++y) {
        const uint8_t* c = closed.buf.rows[y];
        const uint8_t* o = wide.buf.rows[y];
        for (int32_t x = 0; x < gw; ++x, c += 3, o += 3) {
            const float sum = sums[static_cast<size_t>(y) * gw + x];
            const float wideSum = 1.0f + o[0] + o[1] + o[2];
            float shift = 0.0f;
            for (int32_t ch = 0; ch < 3; ++ch)
                shift = std::max(shift, fabsf(c[ch] / sum - paperChroma[ch]));
            if (sum < kFigureDarkness * wideSum || shift > kFigureChromaticity)
                known[static_cast<size_t>(y) * gw + x] = 0;
        }
    }
    FillUnknownCells(closed.buf, known);

    const int32_t smooth = 3;
    return vtxBoxMeanu8(closed.buf.data(), 3, gw, gh, closed.buf.stride, grid.data(), grid.stride,
                        smooth, smooth) == 0 &&
           vtxBoxMeanu8(grid.data(), 3, gw, gh, grid.stride, grid.data(), grid.stride, smooth,
                        smooth) == 0;
}

struct GridSize {
    int32_t width, height;
};

GridSize GridFor(int32_t w, int32_t h) {
    const int32_t cell = std::max(1, (std::max(w, h) + kGridCells - 1) / kGridCells);
    return {(w + cell - 1) / cell, (h + cell - 1) / cell};
}

// --- RGB888 ------------------------------------------------------------------

int32_t CleanRgb(const Image& source, CleanStyle style, Image& target) {
    const int32_t w = source.nWidth, h = source.nHeight;
    const GridSize g = GridFor(w, h);
    ScopedBuffer grid, paper;
    if (AllocateBuffer3(grid.buf, g.width, g.height) != 1) return 5;
    if (vtxScaleChannelsu8(source.pData, 3, w, h, source.nStrides[0], grid.buf.data(), g.width,
                           g.height, grid.buf.stride, 2) != 0 ||
        !EstimatePaper(grid.buf))
        return 5;
    const CleanTables& t = Tables();
    if (style == CleanStyle::kColor) {
        if (AllocateBuffer3(paper.buf, w, h) != 1 ||
            vtxScaleChannelsu8(grid.buf.data(), 3, g.width, g.height, grid.buf.stride,
                               paper.buf.data(), w, h, paper.buf.stride, 1) != 0)
            return 5;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = source.pData + static_cast<size_t>(y) * source.nStrides[0];
            const uint8_t* p = paper.buf.rows[y];
            uint8_t* d = target.pData + static_cast<size_t>(y) * target.nStrides[0];
            for (int32_t i = 0; i < 3 * w; ++i) d[i] = t.tone[(p[i] << 8) | s[i]];
        }
        return 0;
    }
    // Grey and black-and-white work on the luma of the image and of the paper.
    for (int32_t y = 0; y < g.height; ++y) {
        uint8_t* c = grid.buf.rows[y];
        for (int32_t x = 0; x < g.width; ++x)
            c[x] = static_cast<uint8_t>(Luma(c[3 * x], c[3 * x + 1], c[3 * x + 2]));
    }
    if (AllocateBuffer1(paper.buf, w, h) != 1 ||
        vtxScaleChannelsu8(grid.buf.data(), 1, g.width, g.height, grid.buf.stride,
                           paper.buf.data(), w, h, paper.buf.stride, 1) != 0)
        return 5;
    const uint8_t* table = style == CleanStyle::kGrey ? t.tone : t.ink;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = source.pData + static_cast<size_t>(y) * source.nStrides[0];
        const uint8_t* p = paper.buf.rows[y];
        uint8_t* d = target.pData + static_cast<size_t>(y) * target.nStrides[0];
        for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
            const uint8_t v = table[(p[x] << 8) | Luma(s[0], s[1], s[2])];
            d[0] = d[1] = d[2] = v;
        }
    }
    return 0;
}

// --- NV21 --------------------------------------------------------------------

const uint8_t* ChromaPlane(const Image& image) {
    return image.pData + static_cast<size_t>(image.nStrides[0]) * image.nHeight;
}

// Grid of RGB cell means from the luma plane and the (Cr, Cb) plane.
bool Nv21Grid(const Image& source, ImageBuffer& grid) {
    const int32_t w = source.nWidth, h = source.nHeight;
    const int32_t gw = grid.width, gh = grid.height;
    ScopedBuffer luma, chroma;
    if (AllocateBuffer1(luma.buf, gw, gh) != 1 || AllocateBuffer2(chroma.buf, gw, gh) != 1)
        return false;
    if (vtxScaleChannelsu8(source.pData, 1, w, h, source.nStrides[0], luma.buf.data(), gw, gh,
                           luma.buf.stride, 2) != 0)
        return false;
    const int32_t cw = w / 2, chh = h / 2;
    if (cw > 0 && chh > 0) {
        if (vtxScaleChannelsu8(ChromaPlane(source), 2, cw, chh, source.nStrides[1],
                               chroma.buf.data(), gw, gh, chroma.buf.stride, 2) != 0)
            return false;
    } else {
        for (int32_t y = 0; y < gh; ++y)
            for (int32_t x = 0; x < 2 * gw; ++x) chroma.buf.rows[y][x] = 128;
    }
    for (int32_t y = 0; y < gh; ++y) {
        const uint8_t* l = luma.buf.rows[y];
        const uint8_t* c = chroma.buf.rows[y];
        uint8_t* d = grid.rows[y];
        for (int32_t x = 0; x < gw; ++x) {
            const float Y = l[x], cr = c[2 * x] - 128.0f, cb = c[2 * x + 1] - 128.0f;
            d[3 * x] = ClampByte(Y + 1.402f * cr);
            d[3 * x + 1] = ClampByte(Y - 0.344136f * cb - 0.714136f * cr);
            d[3 * x + 2] = ClampByte(Y + 1.772f * cb);
        }
    }
    return true;
}

// Chroma of the cleaned colour image: each 2 x 2 block's mean colour is
// cleaned channel by channel as in RGB images and its chroma written.
void CleanNv21Chroma(const Image& source, const ImageBuffer& paperHalf, Image& target) {
    const int32_t cw = source.nWidth / 2, ch = source.nHeight / 2;
    const uint8_t* tone = Tables().tone;
    const uint8_t* srcC = ChromaPlane(source);
    uint8_t* dstC = target.pData + static_cast<size_t>(target.nStrides[0]) * target.nHeight;
    const size_t ys = static_cast<size_t>(source.nStrides[0]);
    for (int32_t y = 0; y < ch; ++y) {
        const uint8_t* y0 = source.pData + 2 * static_cast<size_t>(y) * ys;
        const uint8_t* y1 = y0 + ys;
        const uint8_t* s = srcC + static_cast<size_t>(y) * source.nStrides[1];
        const uint8_t* p = paperHalf.rows[y];
        uint8_t* d = dstC + static_cast<size_t>(y) * target.nStrides[1];
        for (int32_t x = 0; x < cw; ++x, s += 2, p += 3, d += 2) {
            const float Y = (y0[2 * x] + y0[2 * x + 1] + y1[2 * x] + y1[2 * x + 1]) * 0.25f;
            const float cr = s[0] - 128.0f, cb = s[1] - 128.0f;
            const float r = tone[(p[0] << 8) | ClampByte(Y + 1.402f * cr)];
            const float g = tone[(p[1] << 8) | ClampByte(Y - 0.344136f * cb - 0.714136f * cr)];
            const float b = tone[(p[2] << 8) | ClampByte(Y + 1.772f * cb)];
            d[0] = ClampByte(128.0f + 0.5f * r - 0.418688f * g - 0.081312f * b);
            d[1] = ClampByte(128.0f - 0.168736f * r - 0.331264f * g + 0.5f * b);
        }
    }
}

int32_t CleanNv21(const Image& source, CleanStyle style, Image& target) {
    const int32_t w = source.nWidth, h = source.nHeight;
    const int32_t cw = w / 2, ch = h / 2;
    const GridSize g = GridFor(w, h);
    ScopedBuffer grid, paperY, paperHalf;
    if (AllocateBuffer3(grid.buf, g.width, g.height) != 1 || !Nv21Grid(source, grid.buf) ||
        !EstimatePaper(grid.buf))
        return 5;
    // Paper colour at the chroma samples, paper luma at every pixel.
    ScopedBuffer gridY;
    if (AllocateBuffer1(gridY.buf, g.width, g.height) != 1 ||
        AllocateBuffer1(paperY.buf, w, h) != 1)
        return 5;
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* c = grid.buf.rows[y];
        for (int32_t x = 0; x < g.width; ++x, c += 3)
            gridY.buf.rows[y][x] = ClampByte(0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]);
    }
    if (vtxScaleChannelsu8(gridY.buf.data(), 1, g.width, g.height, gridY.buf.stride,
                           paperY.buf.data(), w, h, paperY.buf.stride, 1) != 0)
        return 5;
    if (style == CleanStyle::kColor && cw > 0 && ch > 0 &&
        (AllocateBuffer3(paperHalf.buf, cw, ch) != 1 ||
         vtxScaleChannelsu8(grid.buf.data(), 3, g.width, g.height, grid.buf.stride,
                            paperHalf.buf.data(), cw, ch, paperHalf.buf.stride, 1) != 0))
        return 5;

    // Chroma first: it reads the luma of the source, which may be the target.
    uint8_t* dstC = target.pData + static_cast<size_t>(target.nStrides[0]) * h;
    if (style == CleanStyle::kColor) {
        if (cw > 0 && ch > 0) CleanNv21Chroma(source, paperHalf.buf, target);
    } else {
        for (int32_t y = 0; y < ch; ++y)
            std::fill_n(dstC + static_cast<size_t>(y) * target.nStrides[1], 2 * cw, uint8_t{128});
    }
    const uint8_t* table = style == CleanStyle::kBlackWhite ? Tables().ink : Tables().tone;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = source.pData + static_cast<size_t>(y) * source.nStrides[0];
        const uint8_t* p = paperY.buf.rows[y];
        uint8_t* d = target.pData + static_cast<size_t>(y) * target.nStrides[0];
        for (int32_t x = 0; x < w; ++x) d[x] = table[(p[x] << 8) | s[x]];
    }
    return 0;
}

}  // namespace

uint8_t CleanTone(float ratio) {
    const float level = std::min(1.0f, std::max(0.0f, ratio) / kWhitePoint);
    return ClampByte(255.0f * powf(level, kGamma));
}

int32_t CleanDocument(const Image& source, CleanStyle style, Image& target) {
    if (source.pData == nullptr || target.pData == nullptr || source.sFormat != target.sFormat ||
        source.nWidth != target.nWidth || source.nHeight != target.nHeight ||
        source.nWidth <= 0 || source.nHeight <= 0)
        return 5;
    if (source.sFormat == FORMAT_RGB888) return CleanRgb(source, style, target);
    if (source.sFormat == FORMAT_NV21) return CleanNv21(source, style, target);
    return 5;
}

}  // namespace ORVA
