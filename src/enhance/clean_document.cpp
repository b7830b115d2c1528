#include "enhance/clean_document.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "enhance/clean_edges.h"
#include "enhance/clean_kernels.h"
#include "image/cell_means.h"
#include "image/image_buffer.h"
#include "platform/status.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

constexpr int32_t kGridCells = 200;  // grid cells along the long side
// Colour tone: ratios to the paper from the white point up give white, below
// it the level is proportional to the ratio.
constexpr float kColourWhite = 1.0f;
// Neutral tone: white from kNeutralWhite, black up to kNeutralBlack, and
// ((ratio - black) / (white - black))^1.25 between.
constexpr float kNeutralWhite = 0.96f;
constexpr float kNeutralBlack = 0.2f;
// A cleaned pixel (or 2 x 2 block) mixes the neutral and colour tones by
// the spread of its channels (kernels::ColourShare).
using kernels::ColourShare;
using kernels::kBlendSpan;
using kernels::Mix;
constexpr int32_t kMinPaper = 24;  // darker "paper" (desk, night) is not lifted further
// A cell of the closed grid is a figure rather than paper when it is much
// darker than the brightest paper around it or of another colour than the
// page's paper.
constexpr float kFigureDarkness = 0.2f;
constexpr float kFigureChromaticity = 0.06f;

// Output levels indexed by (paper level << 8) | pixel level: colour tone,
// neutral tone, black and white.  (The block kernels may read 3 bytes past
// each of the three, which the members after them hold.)
struct CleanTables {
    uint8_t tone[256 * 256];
    uint8_t neutral[256 * 256];
    uint8_t ink[256 * 256];
    // The lowest level from which the neutral tone (white) and the black and
    // white decision (inkWhite) give 255 under paper b; the colour tone gives
    // 245 or more from white[b] on, a neutral pixel.  Level 255 is white under
    // any paper, so both are at most 255.
    uint8_t white[256];
    uint8_t inkWhite[256];
};

// The lowest level v from which table[v..255] are all 255.
uint8_t WhiteFrom(const uint8_t* table) {
    int32_t v = 255;
    while (v > 0 && table[v - 1] == 255) --v;
    return static_cast<uint8_t>(v);
}

const CleanTables& Tables() {
    static CleanTables tables;
    static const bool filled = [] {
        for (int32_t b = 0; b < 256; ++b) {
            const float paper = static_cast<float>(std::max(b, kMinPaper));
            for (int32_t v = 0; v < 256; ++v) {
                const float ratio = static_cast<float>(v) / paper;
                tables.tone[(b << 8) | v] = CleanColourTone(ratio);
                tables.neutral[(b << 8) | v] = CleanNeutralTone(ratio);
                tables.ink[(b << 8) | v] = ratio < kInkRatio ? 0 : 255;
            }
        }
        for (int32_t b = 0; b < 256; ++b) {
            tables.white[b] = WhiteFrom(tables.neutral + (b << 8));
            tables.inkWhite[b] = WhiteFrom(tables.ink + (b << 8));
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

// Full-range BT.601 luma, 8 fractional bits.
int32_t Luma(int32_t r, int32_t g, int32_t b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }

// Fills the cells marked unknown from their known neighbours, ring by ring.
// Leaves the grid as it is when no cell is known.
void FillUnknownCells(ImageBuffer& grid, std::vector<uint8_t>& known) {
    const int32_t gw = grid.width, gh = grid.height;
    // The unknown cells in row order; each ring takes out the ones it fills.
    std::vector<int32_t> unknown, ring;
    for (int32_t i = 0; i < gw * gh; ++i)
        if (!known[static_cast<size_t>(i)]) unknown.push_back(i);
    if (unknown.size() == known.size()) return;
    std::vector<uint8_t> values;
    while (!unknown.empty()) {
        ring.clear();
        values.clear();
        size_t kept = 0;
        for (const int32_t i : unknown) {
            const int32_t x = i % gw, y = i / gw;
            int32_t sum[3] = {0, 0, 0}, count = 0;
            for (int32_t ny = std::max(0, y - 1); ny <= std::min(gh - 1, y + 1); ++ny) {
                for (int32_t nx = std::max(0, x - 1); nx <= std::min(gw - 1, x + 1); ++nx) {
                    if (!known[static_cast<size_t>(ny) * gw + nx]) continue;
                    const uint8_t* p = grid.rows[ny] + 3 * nx;
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
                    ++count;
                }
            }
            if (count == 0) {
                unknown[kept++] = i;
                continue;
            }
            ring.push_back(i);
            for (int32_t c = 0; c < 3; ++c)
                values.push_back(static_cast<uint8_t>((sum[c] + count / 2) / count));
        }
        unknown.resize(kept);
        for (size_t i = 0; i < ring.size(); ++i) {
            const int32_t x = ring[i] % gw, y = ring[i] / gw;
            uint8_t* p = grid.rows[y] + 3 * x;
            p[0] = values[3 * i], p[1] = values[3 * i + 1], p[2] = values[3 * i + 2];
            known[static_cast<size_t>(ring[i])] = 1;
        }
    }
}

// Marks the cells next to unknown ones (8-neighbourhood) unknown too: the
// cells on a figure's edge hold some of it, and paper refilled from them
// would carry its colour.  Leaves the marks as they are when nothing would
// stay known.
void GrowUnknownCells(int32_t gw, int32_t gh, std::vector<uint8_t>& known) {
    std::vector<uint8_t> grown = known;
    for (int32_t y = 0; y < gh; ++y)
        for (int32_t x = 0; x < gw; ++x) {
            if (known[static_cast<size_t>(y) * gw + x]) continue;
            for (int32_t ny = std::max(0, y - 1); ny <= std::min(gh - 1, y + 1); ++ny)
                for (int32_t nx = std::max(0, x - 1); nx <= std::min(gw - 1, x + 1); ++nx)
                    grown[static_cast<size_t>(ny) * gw + nx] = 0;
        }
    if (std::find(grown.begin(), grown.end(), uint8_t{1}) != grown.end()) known.swap(grown);
}

// The brightest paper around each cell: a dilation with a window of about
// 3k cells, done at a third of the grid's size (window k) and interpolated
// back.
bool WideDilation(const ImageBuffer& closed, int32_t k, ImageBuffer& wide) {
    const int32_t gw = closed.width, gh = closed.height;
    const int32_t sw = std::max(1, gw / 3), sh = std::max(1, gh / 3);
    ImageBuffer small;
    return AllocateBuffer3(small, sw, sh) == 1 &&
           vtxScaleChannelsu8(closed.data(), 3, gw, gh, closed.stride, small.data(), sw, sh,
                              small.stride, 2) == 0 &&
           vtxMorphRectu8(small.data(), 3, sw, sh, small.stride, small.data(), small.stride, k, k,
                          VTX_MORPH_DILATE) == 0 &&
           vtxScaleChannelsu8(small.data(), 3, sw, sh, small.stride, wide.data(), gw, gh,
                              wide.stride, 1) == 0;
}

// Turns a grid of RGB cell means into the paper's colour under the light of
// each cell, and finds the edges of the light on it.
bool EstimatePaper(ImageBuffer& grid, PaperEdges& edges) {
    const int32_t gw = grid.width, gh = grid.height;
    const int32_t k = OddAtLeast3(std::max(gw, gh) / 12);
    ImageBuffer closed, wide;
    if (AllocateBuffer3(closed, gw, gh) != 1 || AllocateBuffer3(wide, gw, gh) != 1) return false;
    if (vtxMorphRectu8(grid.data(), 3, gw, gh, grid.stride, closed.data(), closed.stride, k, k,
                       VTX_MORPH_DILATE) != 0 ||
        vtxMorphRectu8(closed.data(), 3, gw, gh, closed.stride, closed.data(), closed.stride, k, k,
                       VTX_MORPH_ERODE) != 0 ||
        !WideDilation(closed, k, wide))
        return false;

    // The paper's colour: the median chromaticity of the brightest quarter of
    // the cells (one colour for the page; the light changes little of it).
    // (The sums are whole numbers: the rank is read from their histogram.)
    std::vector<float> sums;
    sums.reserve(static_cast<size_t>(gw) * gh);
    std::vector<int32_t> histogram(3 * 255 + 2, 0);
    for (int32_t y = 0; y < gh; ++y)
        for (int32_t x = 0; x < gw; ++x) {
            const uint8_t* c = closed.rows[y] + 3 * x;
            const int32_t sum = 1 + c[0] + c[1] + c[2];
            sums.push_back(static_cast<float>(sum));
            ++histogram[static_cast<size_t>(sum)];
        }
    const int64_t rank = static_cast<int64_t>(sums.size() * 3 / 4);
    int32_t level = 0;
    for (int64_t below = 0; below + histogram[static_cast<size_t>(level)] <= rank; ++level)
        below += histogram[static_cast<size_t>(level)];
    const float brightSum = static_cast<float>(level);
    float paperChroma[3];
    for (int32_t ch = 0; ch < 3; ++ch) {
        std::vector<float> values;
        for (int32_t y = 0; y < gh; ++y)
            for (int32_t x = 0; x < gw; ++x) {
                const float sum = sums[static_cast<size_t>(y) * gw + x];
                if (sum >= brightSum) values.push_back(closed.rows[y][3 * x + ch] / sum);
            }
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        paperChroma[ch] = values[values.size() / 2];
    }

    std::vector<uint8_t> known(static_cast<size_t>(gw) * gh, 1);
    for (int32_t y = 0; y < gh; ++y) {
        const uint8_t* c = closed.rows[y];
        const uint8_t* o = wide.rows[y];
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
    GrowUnknownCells(gw, gh, known);
    FillUnknownCells(closed, known);
    if (!edges.Find(closed, known, paperChroma, kFigureChromaticity)) return false;

    const int32_t smooth = 3;
    return vtxBoxMeanu8(closed.data(), 3, gw, gh, closed.stride, grid.data(), grid.stride, smooth,
                        smooth) == 0 &&
           vtxBoxMeanu8(grid.data(), 3, gw, gh, grid.stride, grid.data(), grid.stride, smooth,
                        smooth) == 0;
}

struct GridSize {
    int32_t width, height;
};

int32_t CellSize(int32_t w, int32_t h) {
    return std::max(1, (std::max(w, h) + kGridCells - 1) / kGridCells);
}

GridSize GridFor(int32_t w, int32_t h) {
    const int32_t cell = CellSize(w, h);
    return {(w + cell - 1) / cell, (h + cell - 1) / cell};
}

// Pixels are tested in blocks of this many (an even number, so that a block
// holds whole pixel pairs): a block that is paper throughout becomes white at
// once.
constexpr int32_t kBlock = 16;

// The paper of a w x h image in k channels (its colour, 3, or its luma, 1):
// `grid` holds the cells, `half` the paper interpolated from them at half the
// image's resolution (it changes slowly; pixel (x, y) reads (x / 2, y / 2)).
//
// Thresholds(yh) gives, for the pixels of half-resolution row yh, a row of
// k-channel thresholds, at least white[paper] of each pixel in each channel
// (`white`: a threshold table of CleanTables, indexed by the paper level), the
// same for all pixels of a block of kBlock: pixels at least these are white
// under the neutral tone (or the black-and-white decision), and a block of
// them paper throughout.  The bound comes from the grid: a bilinear
// interpolation stays within its neighbouring cells, so the brightest cell of
// a wider window, plus one level for rounding, bounds every pixel of the
// block.  It is rebuilt when the window of grid rows moves.  Near the edges
// of the light (PaperEdges) the paper follows the page, and the grid's cells
// there are raised to the paper of their pixels.
class Paper {
public:
    bool Build(const ImageBuffer& rgbGrid, int32_t k, int32_t w, int32_t h, const uint8_t* white,
               const PaperEdges& edges);
    const uint8_t* Row(int32_t yh) const { return half.rows[yh]; }
    const uint8_t* Thresholds(int32_t yh);

private:
    ImageBuffer grid, half;
    int32_t k = 0, blocks = 0, cachedRow = -1;
    const uint8_t* white = nullptr;
    int32_t cachedLast = -1;
    std::vector<int32_t> columns;  // first and last grid column of each block
    std::vector<uint8_t> thresholds, columnMax;
};

// First and last of the cells next to the interpolation position of output
// position i when n outputs are interpolated from m cells, widened by one
// cell on each side.
int32_t FirstCell(int32_t i, int32_t n, int32_t m) {
    const double f = (i + 0.5) * m / n - 0.5;
    return std::max(0, static_cast<int32_t>(floor(f)) - 1);
}
int32_t LastCell(int32_t i, int32_t n, int32_t m) {
    const double f = (i + 0.5) * m / n - 0.5;
    return std::min(m - 1, static_cast<int32_t>(floor(f)) + 2);
}

bool Paper::Build(const ImageBuffer& rgbGrid, int32_t channels, int32_t w, int32_t h,
                  const uint8_t* whiteTable, const PaperEdges& edges) {
    k = channels;
    white = whiteTable;
    const int32_t gw = rgbGrid.width, gh = rgbGrid.height;
    if (k == 1) {
        if (AllocateBuffer1(grid, gw, gh) != 1) return false;
        for (int32_t y = 0; y < gh; ++y) {
            const uint8_t* c = rgbGrid.rows[y];
            for (int32_t x = 0; x < gw; ++x, c += 3)
                grid.rows[y][x] = static_cast<uint8_t>(Luma(c[0], c[1], c[2]));
        }
    } else {
        if (AllocateBuffer3(grid, gw, gh) != 1) return false;
        for (int32_t y = 0; y < gh; ++y)
            memcpy(grid.rows[y], rgbGrid.rows[y], static_cast<size_t>(3) * gw);
    }
    const int32_t hw = (w + 1) / 2, hh = (h + 1) / 2;
    const int ok = k == 1 ? AllocateBuffer1(half, hw, hh) : AllocateBuffer3(half, hw, hh);
    if (ok != 1 || vtxScaleChannelsu8(grid.data(), k, gw, gh, grid.stride, half.data(), hw, hh,
                                      half.stride, 1) != 0)
        return false;
    edges.Apply(half, grid, k);
    blocks = (w + kBlock - 1) / kBlock;
    try {
        columns.resize(2 * static_cast<size_t>(blocks));
        thresholds.resize(static_cast<size_t>(blocks) * kBlock * k);
        columnMax.resize(static_cast<size_t>(k) * gw);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t x0 = b * kBlock / 2, x1 = std::min(hw, (b + 1) * kBlock / 2) - 1;
        columns[2 * b] = FirstCell(x0, hw, gw);
        columns[2 * b + 1] = LastCell(x1, hw, gw);
    }
    cachedRow = cachedLast = -1;
    return true;
}

// Writes the RGB pixel v kBlock times from t, in whole words (no store
// that a later load of the same bytes would wait for).
void RepeatPixel(const uint8_t v[3], uint8_t* t) {
    static_assert(kBlock == 16, "six words of 8 bytes");
    // The three phases of the 3-byte period in a word of 8 bytes, byte 0
    // first, as in memory on little-endian targets.
    uint64_t words[3];
    for (int32_t phase = 0; phase < 3; ++phase) {
        uint64_t w = 0;
        for (int32_t i = 7; i >= 0; --i) w = (w << 8) | v[(phase + i) % 3];
        words[phase] = w;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Words at byte offsets 0, 8, 16, ... start at phases 0, 2, 1, ...
    for (int32_t j = 0; j < 6; ++j) memcpy(t + 8 * j, &words[(3 - j % 3) % 3], 8);
#else
    (void)words;
    for (int32_t i = 0; i < 3 * kBlock; ++i) t[i] = v[i % 3];
#endif
}

// The thresholds of each block of kBlock pixels in K channels: white[] of
// the brightest of its columns' maxima (column[K * x + c]) plus one level.
// columns holds the first and last column of each block.
template <int K>
void BlockThresholds(const uint8_t* column, const int32_t* columns, int32_t blocks,
                     const uint8_t* white, uint8_t* t) {
    for (int32_t b = 0; b < blocks; ++b, t += kBlock * K) {
        int32_t bound[K] = {};
        for (int32_t x = columns[2 * b]; x <= columns[2 * b + 1]; ++x)
            for (int32_t c = 0; c < K; ++c)
                bound[c] = std::max<int32_t>(bound[c], column[K * x + c]);
        uint8_t v[K];
        for (int32_t c = 0; c < K; ++c) v[c] = white[std::min(255, bound[c] + 1)];
        if constexpr (K == 1)
            memset(t, v[0], kBlock);
        else
            RepeatPixel(v, t);
    }
}

const uint8_t* Paper::Thresholds(int32_t yh) {
    const int32_t gh = grid.height, hh = half.height;
    const int32_t r0 = FirstCell(yh, hh, gh), r1 = LastCell(yh, hh, gh);
    if (r0 == cachedRow && r1 == cachedLast) return thresholds.data();
    cachedRow = r0;
    cachedLast = r1;
    // The brightest cell of each column over the rows, then over each block's
    // columns.
    const int32_t n = k * grid.width;
    uint8_t* column = columnMax.data();
    memcpy(column, grid.rows[r0], static_cast<size_t>(n));
    for (int32_t y = r0 + 1; y <= r1; ++y) {
        const uint8_t* g = grid.rows[y];
        for (int32_t i = 0; i < n; ++i) column[i] = std::max(column[i], g[i]);
    }
    if (k == 1)
        BlockThresholds<1>(column, columns.data(), blocks, white, thresholds.data());
    else
        BlockThresholds<3>(column, columns.data(), blocks, white, thresholds.data());
    return thresholds.data();
}

// Grid of the paper's RGB colour from the image, and the edges of the light
// with their guide.
bool EstimatePaperFromImage(const Image& source, ImageBuffer& grid, PaperEdges& edges);

// --- RGB888 ------------------------------------------------------------------

PathResult CleanRgb(const Image& source, CleanStyle style, Image& target) {
    const int32_t w = source.nWidth, h = source.nHeight;
    ImageBuffer grid;
    PaperEdges edges;
    Paper paper;
    const bool colour = style == CleanStyle::kColor;
    const int32_t k = colour ? 3 : 1;
    const CleanTables& t = Tables();
    const bool bw = style == CleanStyle::kBlackWhite;
    const uint8_t* table = bw ? t.ink : t.neutral;
    const kernels::CleanRgbBlockFunction rgbBlock = kernels::BestCleanRgbBlock();
    std::vector<uint8_t> luma;
    try {
        luma.resize(colour ? 0 : static_cast<size_t>(w));
    } catch (const std::bad_alloc&) {
        return kPathFailed;
    }
    if (!EstimatePaperFromImage(source, grid, edges) ||
        !paper.Build(grid, k, w, h, bw ? t.inkWhite : t.white, edges))
        return kPathFailed;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = source.pData + static_cast<size_t>(y) * source.nStrides[0];
        const uint8_t* p = paper.Row(y / 2);
        const uint8_t* thr = paper.Thresholds(y / 2);
        uint8_t* d = target.pData + static_cast<size_t>(y) * target.nStrides[0];
        // Grey and black-and-white work on the luma of the image and paper.
        if (!colour) kernels::LumaRowVector(s, w, luma.data());
        for (int32_t x = 0; x < w; x += kBlock) {
            const int32_t end = std::min(w, x + kBlock);
            const bool paperOnly =
                end - x < kBlock
                    ? (colour ? kernels::AllAtLeastVector(s + 3 * x, thr + 3 * x, 3 * (end - x))
                              : kernels::AllAtLeastVector(luma.data() + x, thr + x, end - x))
                : colour ? kernels::BlockAtLeast<3>(s + 3 * x, thr + 3 * x)
                         : kernels::BlockAtLeast<1>(luma.data() + x, thr + x);
            if (paperOnly) {
                // (A whole block's constant size lets the compiler write it inline.)
                if (end - x == kBlock)
                    memset(d + 3 * x, 255, 3 * kBlock);
                else
                    memset(d + 3 * x, 255, 3 * static_cast<size_t>(end - x));
                continue;
            }
            if (colour) {
                rgbBlock(s + 3 * x, p + 3 * (x >> 1), t.white, t.tone, t.neutral, end - x,
                         d + 3 * x);
                continue;
            }
            for (int32_t i = x; i < end; i += 2) {
                const uint8_t* tp = table + (p[i >> 1] << 8);
                for (int32_t j = i; j < std::min(end, i + 2); ++j)
                    d[3 * j] = d[3 * j + 1] = d[3 * j + 2] = tp[luma[j]];
            }
        }
    }
    return kPathDone;
}

// --- NV21 --------------------------------------------------------------------

const uint8_t* ChromaPlane(const Image& image) {
    return image.pData + static_cast<size_t>(image.nStrides[0]) * image.nHeight;
}

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

bool EstimatePaperFromImage(const Image& source, ImageBuffer& grid, PaperEdges& edges) {
    const int32_t w = source.nWidth, h = source.nHeight;
    const GridSize g = GridFor(w, h);
    // The guide's closing spans two cells (a cell in half-resolution pixels).
    const int32_t window = CellSize(w, h);
    if (AllocateBuffer3(grid, g.width, g.height) != 1) return false;
    if (source.sFormat == FORMAT_RGB888)
        return CellMeans(source.pData, 3, w, h, source.nStrides[0], grid.data(), g.width, g.height,
                         grid.stride) &&
               EstimatePaper(grid, edges) && edges.BuildGuide(source, window);
    // NV21: cell means of the luma and of the (Cr, Cb) pairs, as RGB.
    ImageBuffer luma, chroma;
    if (AllocateBuffer1(luma, g.width, g.height) != 1 ||
        AllocateBuffer2(chroma, g.width, g.height) != 1)
        return false;
    if (!CellMeans(source.pData, 1, w, h, source.nStrides[0], luma.data(), g.width, g.height,
                   luma.stride))
        return false;
    const int32_t cw = w / 2, ch = h / 2;
    if (cw > 0 && ch > 0) {
        if (!CellMeans(ChromaPlane(source), 2, cw, ch, source.nStrides[1], chroma.data(), g.width,
                       g.height, chroma.stride))
            return false;
    } else {
        for (int32_t y = 0; y < g.height; ++y) std::fill_n(chroma.rows[y], 2 * g.width, 128);
    }
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* l = luma.rows[y];
        const uint8_t* c = chroma.rows[y];
        uint8_t* d = grid.rows[y];
        for (int32_t x = 0; x < g.width; ++x) {
            const int32_t Y = l[x] << 16, cr = c[2 * x] - 128, cb = c[2 * x + 1] - 128;
            d[3 * x] = Clamp255((Y + kCrToR * cr + 32768) >> 16);
            d[3 * x + 1] = Clamp255((Y - kCbToG * cb - kCrToG * cr + 32768) >> 16);
            d[3 * x + 2] = Clamp255((Y + kCbToB * cb + 32768) >> 16);
        }
    }
    return EstimatePaper(grid, edges) && edges.BuildGuide(source, window);
}

// Chroma row y of the cleaned colour image: each 2 x 2 block's mean colour is
// cleaned channel by channel as in RGB images and its chroma written
// (kernels::CleanChromaBlocksScalar); share[x] takes the colour tone's share
// of block x, which its luma takes.
// Groups of kBlock / 2 blocks (a block of kBlock luma pixels) are tested
// first: when bounds of their colours (the darkest luma, the chroma extremes)
// reach the group's thresholds `thr` (Paper::Thresholds of the colour paper),
// every block of the group is paper.
void CleanNv21ChromaRow(const Image& source, const uint8_t* paper, const uint8_t* thr, int32_t y,
                        Image& target, uint8_t* share) {
    const int32_t cw = source.nWidth / 2;
    const size_t ys = static_cast<size_t>(source.nStrides[0]);
    const uint8_t* y0 = source.pData + 2 * static_cast<size_t>(y) * ys;
    const uint8_t* y1 = y0 + ys;
    const uint8_t* s = ChromaPlane(source) + static_cast<size_t>(y) * source.nStrides[1];
    uint8_t* d = target.pData + static_cast<size_t>(target.nStrides[0]) * target.nHeight +
                 static_cast<size_t>(y) * target.nStrides[1];
    constexpr int32_t kGroup = kBlock / 2;
    const kernels::CleanChromaBlocksFunction chromaBlocks = kernels::BestCleanChromaBlocks();
    for (int32_t x0 = 0; x0 < cw; x0 += kGroup) {
        const int32_t x1 = std::min(cw, x0 + kGroup);
        if (x1 - x0 == kGroup) {
            int32_t lo = 4 * 255;
            uint8_t crLo = 255, crHi = 0, cbLo = 255, cbHi = 0;
            for (int32_t i = 2 * x0; i < 2 * x1; i += 2) {
                lo = std::min(lo, y0[i] + y0[i + 1] + y1[i] + y1[i + 1]);
                crLo = std::min(crLo, s[i]), crHi = std::max(crHi, s[i]);
                cbLo = std::min(cbLo, s[i + 1]), cbHi = std::max(cbHi, s[i + 1]);
            }
            // R and B grow with the luma and with Cr and Cb, G falls with both.
            const int32_t Y = lo << 14;
            const uint8_t* t = thr + 6 * x0;
            if (((Y + kCrToR * (crLo - 128) + 32768) >> 16) >= t[0] &&
                ((Y - kCbToG * (cbHi - 128) - kCrToG * (crHi - 128) + 32768) >> 16) >= t[1] &&
                ((Y + kCbToB * (cbLo - 128) + 32768) >> 16) >= t[2]) {
                memset(d + 2 * x0, 128, 2 * kGroup);
                memset(share + x0, 0, kGroup);
                continue;
            }
        }
        chromaBlocks(y0 + 2 * x0, y1 + 2 * x0, s + 2 * x0, paper + 3 * x0, Tables().white,
                     Tables().tone, x1 - x0, d + 2 * x0, share + x0);
    }
}

// A luma row: pixel pair x / 2 mixes the neutral and the colour tone by
// share[x / 2] (all neutral when share is null).  thr holds the row's
// thresholds (Paper::Thresholds) from which `table` gives white.
void CleanLumaRow(const uint8_t* s, const uint8_t* paper, const uint8_t* table,
                  const uint8_t* colourTable, const uint8_t* share, const uint8_t* thr, int32_t w,
                  uint8_t* d) {
    const kernels::CleanLumaBlockFunction lumaBlock = kernels::BestCleanLumaBlock();
    for (int32_t x = 0; x < w; x += kBlock) {
        const int32_t end = std::min(w, x + kBlock);
        bool neutral = true;
        if (share != nullptr && end - x == kBlock) {
            uint64_t shares;  // the block's kBlock / 2 shares
            memcpy(&shares, share + (x >> 1), sizeof shares);
            neutral = shares == 0;
        } else if (share != nullptr) {
            for (int32_t i = x >> 1; i < (end + 1) >> 1; ++i) neutral &= share[i] == 0;
        }
        if (neutral && (end - x == kBlock ? kernels::BlockAtLeast<1>(s + x, thr + x)
                                          : kernels::AllAtLeastVector(s + x, thr + x, end - x))) {
            if (end - x == kBlock)
                memset(d + x, 255, kBlock);
            else
                memset(d + x, 255, static_cast<size_t>(end - x));
            continue;
        }
        lumaBlock(s + x, paper + (x >> 1), table, colourTable,
                  share == nullptr ? nullptr : share + (x >> 1), end - x, d + x);
    }
}

PathResult CleanNv21(const Image& source, CleanStyle style, Image& target) {
    const int32_t w = source.nWidth, h = source.nHeight;
    const int32_t cw = w / 2, ch = h / 2;
    ImageBuffer grid;
    PaperEdges edges;
    Paper paperY, paperRgb;
    const bool colour = style == CleanStyle::kColor && cw > 0 && ch > 0;
    const CleanTables& t = Tables();
    const bool bw = style == CleanStyle::kBlackWhite;
    if (!EstimatePaperFromImage(source, grid, edges) ||
        !paperY.Build(grid, 1, w, h, bw ? t.inkWhite : t.white, edges) ||
        (colour && !paperRgb.Build(grid, 3, w, h, t.white, edges)))
        return kPathFailed;

    // Row pairs: the chroma row first, as it reads the luma of the source
    // (which may be the target), then the two luma rows.  A last odd column or
    // row takes the colour share of its neighbour block.
    const uint8_t* table = bw ? t.ink : t.neutral;
    std::vector<uint8_t> share;
    try {
        share.assign(colour ? static_cast<size_t>(cw) + 1 : 0, 0);
    } catch (const std::bad_alloc&) {
        return kPathFailed;
    }
    uint8_t* dstC = target.pData + static_cast<size_t>(target.nStrides[0]) * h;
    for (int32_t cy = 0; 2 * cy < h; ++cy) {
        if (cy < ch) {
            if (colour) {
                CleanNv21ChromaRow(source, paperRgb.Row(cy), paperRgb.Thresholds(cy), cy, target,
                                   share.data());
                share[cw] = share[cw - 1];
            } else if (style != CleanStyle::kColor) {
                std::fill_n(dstC + static_cast<size_t>(cy) * target.nStrides[1], 2 * cw,
                            uint8_t{128});
            }
        }
        const uint8_t* thr = paperY.Thresholds(cy);
        for (int32_t y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y)
            CleanLumaRow(source.pData + static_cast<size_t>(y) * source.nStrides[0], paperY.Row(cy),
                         table, t.tone, colour ? share.data() : nullptr, thr, w,
                         target.pData + static_cast<size_t>(y) * target.nStrides[0]);
    }
    return kPathDone;
}

}  // namespace

uint8_t CleanColourTone(float ratio) {
    return ClampByte(255.0f * std::min(1.0f, std::max(0.0f, ratio) / kColourWhite));
}

uint8_t CleanNeutralTone(float ratio) {
    // level^1.25 from square roots, which round alike on every target.
    const float level =
        std::min(1.0f, std::max(0.0f, ratio - kNeutralBlack) / (kNeutralWhite - kNeutralBlack));
    return ClampByte(255.0f * level * sqrtf(sqrtf(level)));
}

PathResult CleanDocument(const Image& source, CleanStyle style, Image& target) {
    if (source.pData == nullptr || target.pData == nullptr || source.sFormat != target.sFormat ||
        source.nWidth != target.nWidth || source.nHeight != target.nHeight || source.nWidth <= 0 ||
        source.nHeight <= 0)
        return kPathFailed;
    if (source.sFormat == FORMAT_RGB888) return CleanRgb(source, style, target);
    if (source.sFormat == FORMAT_NV21) return CleanNv21(source, style, target);
    return kPathFailed;
}

}  // namespace ORVA
