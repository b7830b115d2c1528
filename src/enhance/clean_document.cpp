#include "enhance/clean_document.h"

#include <math.h>
#include <stddef.h>

#include <algorithm>
#include <vector>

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
// A cleaned pixel (or 2 x 2 block) whose channels (colour tone) lie within
// kNeutralSpread levels of each other is neutral, one with a spread of
// kNeutralSpread + kBlendSpan or more a colour; between, the two tones are
// mixed in proportion.
constexpr int32_t kNeutralSpread = 32;
constexpr int32_t kBlendSpan = 32;

// Share (0..kBlendSpan) of the colour tone for a spread of the channels.
int32_t ColourShare(int32_t r, int32_t g, int32_t b) {
    const int32_t spread = std::max(r, std::max(g, b)) - std::min(r, std::min(g, b));
    return std::min(kBlendSpan, std::max(0, spread - kNeutralSpread));
}
uint8_t Mix(int32_t neutral, int32_t colour, int32_t share) {
    return static_cast<uint8_t>((neutral * (kBlendSpan - share) + colour * share + kBlendSpan / 2) /
                                kBlendSpan);
}
constexpr int32_t kMinPaper = 24;  // darker "paper" (desk, night) is not lifted further
// A cell of the closed grid is a figure rather than paper when it is much
// darker than the brightest paper around it or of another colour than the
// page's paper.
constexpr float kFigureDarkness = 0.2f;
constexpr float kFigureChromaticity = 0.06f;

// Output levels indexed by (paper level << 8) | pixel level: colour tone,
// neutral tone, black and white.
// clamp[kClampOffset + v] is v limited to 0..255, for v from -kClampOffset
// (the fixed-point conversions below stay within -230..485).
constexpr int32_t kClampOffset = 384;
struct CleanTables {
    uint8_t tone[256 * 256];
    uint8_t neutral[256 * 256];
    uint8_t ink[256 * 256];
    uint8_t clamp[2 * kClampOffset + 256];
    // The lowest level that the neutral tone makes 255 under paper b (256:
    // none); the colour tone gives 245 or more from there, a neutral pixel.
    int16_t white[256];
};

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
            int16_t v = 256;
            while (v > 0 && tables.neutral[(b << 8) | (v - 1)] == 255) --v;
            tables.white[b] = v;
        }
        for (int32_t i = 0; i < 2 * kClampOffset + 256; ++i)
            tables.clamp[i] = static_cast<uint8_t>(std::min(255, std::max(0, i - kClampOffset)));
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
// each cell.
bool EstimatePaper(ImageBuffer& grid) {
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
    std::vector<float> sums;
    sums.reserve(static_cast<size_t>(gw) * gh);
    for (int32_t y = 0; y < gh; ++y)
        for (int32_t x = 0; x < gw; ++x) {
            const uint8_t* c = closed.rows[y] + 3 * x;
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
    FillUnknownCells(closed, known);

    const int32_t smooth = 3;
    return vtxBoxMeanu8(closed.data(), 3, gw, gh, closed.stride, grid.data(), grid.stride, smooth,
                        smooth) == 0 &&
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

// The paper, interpolated from the grid at half the image's resolution (it
// changes slowly; pixel (x, y) reads (x / 2, y / 2)): its colour (3 channels)
// or its luma (1 channel).
bool PaperAtHalfSize(const ImageBuffer& grid, int32_t w, int32_t h, int32_t channels,
                     ImageBuffer& paper) {
    ImageBuffer luma;
    const ImageBuffer* from = &grid;
    if (channels == 1) {
        if (AllocateBuffer1(luma, grid.width, grid.height) != 1) return false;
        for (int32_t y = 0; y < grid.height; ++y) {
            const uint8_t* c = grid.rows[y];
            for (int32_t x = 0; x < grid.width; ++x, c += 3)
                luma.rows[y][x] = static_cast<uint8_t>(Luma(c[0], c[1], c[2]));
        }
        from = &luma;
    }
    const int32_t hw = (w + 1) / 2, hh = (h + 1) / 2;
    const int ok = channels == 1 ? AllocateBuffer1(paper, hw, hh) : AllocateBuffer3(paper, hw, hh);
    return ok == 1 && vtxScaleChannelsu8(from->data(), channels, from->width, from->height,
                                         from->stride, paper.data(), hw, hh, paper.stride, 1) == 0;
}

// Grid of the paper's RGB colour from the image.
bool EstimatePaperFromImage(const Image& source, ImageBuffer& grid);

// --- RGB888 ------------------------------------------------------------------

// One pixel of the clean colour page: colour tone, neutral tone or a mix of
// the two by the spread of its channels.  row[c] = paper level of channel c
// shifted by 8.
inline void CleanRgbPixel(const CleanTables& t, const int32_t* row, const uint8_t* s, uint8_t* d) {
    if (s[0] >= t.white[row[0] >> 8] && s[1] >= t.white[row[1] >> 8] &&
        s[2] >= t.white[row[2] >> 8]) {
        d[0] = d[1] = d[2] = 255;  // paper
        return;
    }
    const int32_t r = t.tone[row[0] | s[0]], g = t.tone[row[1] | s[1]], b = t.tone[row[2] | s[2]];
    const int32_t share = ColourShare(r, g, b);
    if (share == 0) {
        d[0] = t.neutral[row[0] | s[0]];
        d[1] = t.neutral[row[1] | s[1]];
        d[2] = t.neutral[row[2] | s[2]];
    } else if (share == kBlendSpan) {
        d[0] = static_cast<uint8_t>(r);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(b);
    } else {
        d[0] = Mix(t.neutral[row[0] | s[0]], r, share);
        d[1] = Mix(t.neutral[row[1] | s[1]], g, share);
        d[2] = Mix(t.neutral[row[2] | s[2]], b, share);
    }
}

PathResult CleanRgb(const Image& source, CleanStyle style, Image& target) {
    const int32_t w = source.nWidth, h = source.nHeight;
    ImageBuffer grid, paper;
    const bool colour = style == CleanStyle::kColor;
    if (!EstimatePaperFromImage(source, grid) ||
        !PaperAtHalfSize(grid, w, h, colour ? 3 : 1, paper))
        return kPathFailed;
    const CleanTables& t = Tables();
    const uint8_t* table = style == CleanStyle::kBlackWhite ? t.ink : t.neutral;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = source.pData + static_cast<size_t>(y) * source.nStrides[0];
        const uint8_t* p = paper.rows[y / 2];
        uint8_t* d = target.pData + static_cast<size_t>(y) * target.nStrides[0];
        if (colour) {
            // Pixel pairs share their paper.
            for (int32_t x = 0; x < w; x += 2, s += 6, d += 6, p += 3) {
                const int32_t row[3] = {p[0] << 8, p[1] << 8, p[2] << 8};
                CleanRgbPixel(t, row, s, d);
                if (x + 1 < w) CleanRgbPixel(t, row, s + 3, d + 3);
            }
        } else {
            // Grey and black-and-white work on the luma of the image and paper.
            for (int32_t x = 0; x < w; x += 2, s += 6, d += 6, ++p) {
                const uint8_t* tp = table + (*p << 8);
                d[0] = d[1] = d[2] = tp[Luma(s[0], s[1], s[2])];
                if (x + 1 < w) d[3] = d[4] = d[5] = tp[Luma(s[3], s[4], s[5])];
            }
        }
    }
    return kPathDone;
}

// --- NV21 --------------------------------------------------------------------

const uint8_t* ChromaPlane(const Image& image) {
    return image.pData + static_cast<size_t>(image.nStrides[0]) * image.nHeight;
}

// Fixed-point (16 fractional bits) full-range BT.601, as the colour
// conversions of the library.
constexpr int32_t kCrToR = 91881, kCbToG = 22554, kCrToG = 46802, kCbToB = 116130;
constexpr int32_t kRCr = 32768, kGCr = 27439, kBCr = 5329;
constexpr int32_t kRCb = 11059, kGCb = 21709, kBCb = 32768;

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

bool EstimatePaperFromImage(const Image& source, ImageBuffer& grid) {
    const int32_t w = source.nWidth, h = source.nHeight;
    const GridSize g = GridFor(w, h);
    if (AllocateBuffer3(grid, g.width, g.height) != 1) return false;
    if (source.sFormat == FORMAT_RGB888)
        return vtxScaleChannelsu8(source.pData, 3, w, h, source.nStrides[0], grid.data(), g.width,
                                  g.height, grid.stride, 2) == 0 &&
               EstimatePaper(grid);
    // NV21: cell means of the luma and of the (Cr, Cb) pairs, as RGB.
    ImageBuffer luma, chroma;
    if (AllocateBuffer1(luma, g.width, g.height) != 1 ||
        AllocateBuffer2(chroma, g.width, g.height) != 1)
        return false;
    if (vtxScaleChannelsu8(source.pData, 1, w, h, source.nStrides[0], luma.data(), g.width,
                           g.height, luma.stride, 2) != 0)
        return false;
    const int32_t cw = w / 2, ch = h / 2;
    if (cw > 0 && ch > 0) {
        if (vtxScaleChannelsu8(ChromaPlane(source), 2, cw, ch, source.nStrides[1], chroma.data(),
                               g.width, g.height, chroma.stride, 2) != 0)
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
    return EstimatePaper(grid);
}

// Chroma row y of the cleaned colour image: each 2 x 2 block's mean colour is
// cleaned channel by channel as in RGB images and its chroma written.
// share[x] is set to the colour tone's share (ColourShare) of block x, which
// its luma takes.
void CleanNv21ChromaRow(const Image& source, const uint8_t* paper, int32_t y, Image& target,
                        uint8_t* share) {
    const int32_t cw = source.nWidth / 2;
    const uint8_t* tone = Tables().tone;
    const uint8_t* clamp = Tables().clamp + kClampOffset;
    const int16_t* white = Tables().white;
    const size_t ys = static_cast<size_t>(source.nStrides[0]);
    const uint8_t* y0 = source.pData + 2 * static_cast<size_t>(y) * ys;
    const uint8_t* y1 = y0 + ys;
    const uint8_t* s = ChromaPlane(source) + static_cast<size_t>(y) * source.nStrides[1];
    uint8_t* d = target.pData + static_cast<size_t>(target.nStrides[0]) * target.nHeight +
                 static_cast<size_t>(y) * target.nStrides[1];
    const uint8_t* p = paper;
    for (int32_t x = 0; x < cw; ++x, s += 2, p += 3, d += 2) {
        const int32_t Y = (y0[2 * x] + y0[2 * x + 1] + y1[2 * x] + y1[2 * x + 1]) << 14;
        const int32_t cr = s[0] - 128, cb = s[1] - 128;
        const int32_t R = (Y + kCrToR * cr + 32768) >> 16;
        const int32_t G = (Y - kCbToG * cb - kCrToG * cr + 32768) >> 16;
        const int32_t B = (Y + kCbToB * cb + 32768) >> 16;
        if (R >= white[p[0]] && G >= white[p[1]] && B >= white[p[2]]) {
            // Paper: white in every channel under the neutral tone.
            d[0] = d[1] = 128;
            share[x] = 0;
            continue;
        }
        const int32_t r = tone[(p[0] << 8) | clamp[R]];
        const int32_t g = tone[(p[1] << 8) | clamp[G]];
        const int32_t b = tone[(p[2] << 8) | clamp[B]];
        share[x] = static_cast<uint8_t>(ColourShare(r, g, b));
        d[0] = clamp[128 + ((kRCr * r - kGCr * g - kBCr * b + 32768) >> 16)];
        d[1] = clamp[128 + ((-kRCb * r - kGCb * g + kBCb * b + 32768) >> 16)];
    }
}

// A luma row: pixel pair x / 2 mixes the neutral and the colour tone by
// share[x / 2] (all neutral when share is null).
void CleanLumaRow(const uint8_t* s, const uint8_t* paper, const uint8_t* table,
                  const uint8_t* colourTable, const uint8_t* share, int32_t w, uint8_t* d) {
    for (int32_t x = 0; x < w; x += 2) {
        const int32_t row = paper[x >> 1] << 8;
        const int32_t mix = share == nullptr ? 0 : share[x >> 1];
        if (mix == 0) {
            d[x] = table[row | s[x]];
            if (x + 1 < w) d[x + 1] = table[row | s[x + 1]];
        } else {
            d[x] = Mix(table[row | s[x]], colourTable[row | s[x]], mix);
            if (x + 1 < w) d[x + 1] = Mix(table[row | s[x + 1]], colourTable[row | s[x + 1]], mix);
        }
    }
}

PathResult CleanNv21(const Image& source, CleanStyle style, Image& target) {
    const int32_t w = source.nWidth, h = source.nHeight;
    const int32_t cw = w / 2, ch = h / 2;
    ImageBuffer grid, paperY, paperRgb;
    const bool colour = style == CleanStyle::kColor && cw > 0 && ch > 0;
    if (!EstimatePaperFromImage(source, grid) || !PaperAtHalfSize(grid, w, h, 1, paperY) ||
        (colour && !PaperAtHalfSize(grid, w, h, 3, paperRgb)))
        return kPathFailed;

    // Row pairs: the chroma row first, as it reads the luma of the source
    // (which may be the target), then the two luma rows.  A last odd column or
    // row takes the colour share of its neighbour block.
    const CleanTables& t = Tables();
    const uint8_t* table = style == CleanStyle::kBlackWhite ? t.ink : t.neutral;
    std::vector<uint8_t> share(colour ? static_cast<size_t>(cw) + 1 : 0, 0);
    uint8_t* dstC = target.pData + static_cast<size_t>(target.nStrides[0]) * h;
    for (int32_t cy = 0; 2 * cy < h; ++cy) {
        if (cy < ch) {
            if (colour) {
                CleanNv21ChromaRow(source, paperRgb.rows[cy], cy, target, share.data());
                share[cw] = share[cw - 1];
            } else if (style != CleanStyle::kColor) {
                std::fill_n(dstC + static_cast<size_t>(cy) * target.nStrides[1], 2 * cw,
                            uint8_t{128});
            }
        }
        for (int32_t y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y)
            CleanLumaRow(source.pData + static_cast<size_t>(y) * source.nStrides[0],
                         paperY.rows[cy], table, t.tone, colour ? share.data() : nullptr, w,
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
