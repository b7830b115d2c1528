#include <stdlib.h>
#include <string.h>

#include <math.h>

#include <limits>
#include <new>
#include <vector>

#include "enhance/auto_enhance_state.h"
#include "enhance/color_document.h"
#include "enhance/whiteboard.h"
#include "image/grey_area_reduce.h"
#include "image/image_convert.h"
#include "image/image_resize.h"
#include "image/image_rows.h"
#include "platform/target_clones.h"
#include "platform/properties.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

// The working images from w x h RGB888 rows: a copy and its grey up to the
// working size, the grey of every row reduced by area above it (the whole
// grey plane made and scaled where that reduction does not apply).
// readRows(needs, take) hands rows in increasing order to take(y, row),
// every row y for which needs(y) holds (and may hand others too); it is
// called once.
template <typename ReadRows>
bool PrepareFromRows(AutoEnhanceState& state, int32_t w, int32_t h, ReadRows readRows) {
    auto every = [](int32_t) { return true; };
    const int32_t L = w > h ? w : h;
    if (L <= kWorkingSize) {
        ReleaseBuffer(state.colourImage);
        if (!AllocateBuffer3(state.colourImage, w, h)) {
            ReleaseBuffer(state.greyImage);
            return false;
        }
        readRows(every, [&](int32_t y, const uint8_t* p) {
            memcpy(state.colourImage.rows[y], p, static_cast<size_t>(w) * 3);
        });
        if (!AllocateBuffer1(state.greyImage, w, h)) {
            ReleaseBuffer(state.colourImage);
            return false;
        }
        vtxColorRGB888ToGrayu8(state.colourImage.data(), w, h, state.colourImage.stride,
                               state.greyImage.data(), state.greyImage.stride);
        return true;
    }
    const float s = static_cast<float>(kWorkingSize) / static_cast<float>(L);
    int32_t ws = static_cast<int32_t>(static_cast<float>(w) * s);
    int32_t hs = static_cast<int32_t>(static_cast<float>(h) * s);
    // A very thin image could lose its short side altogether.
    if (ws < 1) ws = 1;
    if (hs < 1) hs = 1;
    if (!AllocateBuffer1(state.greyImage, ws, hs) || !AllocateBuffer3(state.colourImage, ws, hs)) {
        ReleaseBuffer(state.greyImage);
        ReleaseBuffer(state.colourImage);
        return false;
    }
    GreyAreaReducer reducer;
    if (reducer.Begin(w, h, state.greyImage)) {
        readRows([&](int32_t y) { return reducer.NeedsRow(y); },
                 [&](int32_t y, const uint8_t* p) { reducer.PushRgb(y, p); });
        reducer.Finish();
        return true;
    }
    ImageBuffer fullGrey;
    if (!AllocateBuffer1(fullGrey, w, h)) {
        ReleaseBuffer(state.greyImage);
        ReleaseBuffer(state.colourImage);
        return false;
    }
    readRows(every, [&](int32_t y, const uint8_t* p) {
        vtxColorRGB888ToGrayu8(p, w, 1, 3 * w, fullGrey.rows[y], fullGrey.stride);
    });
    vtxScaleu8(fullGrey.data(), w, h, fullGrey.stride, state.greyImage.data(), ws, hs,
               state.greyImage.stride, 2);
    return true;
}

// Rows of an image handed to a reader (the whiteboard reduction), every row
// up to the one asked for also handed to take(y, row) where needs(y) holds
// and, when given, to the colour document's value statistics: one
// conversion of each row for all of them.
template <typename NeedsFn, typename TakeFn>
class TeeRows final : public ResizeRowSource {
public:
    TeeRows(ImageRgbRows& rows, NeedsFn needs, TakeFn take, ColourValueStatistics* values)
        : rows_(rows), needs_(needs), take_(take), values_(values) {}
    const uint8_t* Row(int32_t y) override {
        Feed(y);
        const uint8_t* p = rows_.Row(y);
        if (next_ == y) {
            Take(y, p);
            ++next_;
        }
        return p;
    }
    // Feeds the rows before `end` that the reader did not ask for.
    void Feed(int32_t end) {
        for (; next_ < end; ++next_)
            if (values_ != nullptr || needs_(next_)) Take(next_, rows_.Row(next_));
    }

private:
    void Take(int32_t y, const uint8_t* p) {
        if (needs_(y)) take_(y, p);
        if (values_ != nullptr) values_->AddRow(y, p);
    }

    ImageRgbRows& rows_;
    NeedsFn needs_;
    TakeFn take_;
    ColourValueStatistics* values_;
    int32_t next_ = 0;
};

}  // namespace

bool PrepareAutoWorkingImages(AutoEnhanceState& state, const ImageBuffer& rgb) {
    if (rgb.empty() || rgb.bytesPerPixel != 3) {
        ReleaseBuffer(state.colourImage);
        ReleaseBuffer(state.greyImage);
        return false;
    }
    return PrepareFromRows(state, rgb.width, rgb.height, [&](auto needs, auto take) {
        for (int32_t y = 0; y < rgb.height; ++y)
            if (needs(y)) take(y, rgb.rows[y]);
    });
}

bool PrepareAutoWorkingImages(AutoEnhanceState& state, const Image& image,
                              WhiteboardReduction* ahead, ColourValueStatistics* values) {
    if (ahead != nullptr) ahead->made = false;
    if (!IsValidImage(&image) || !IsSupportedFormat(image.sFormat)) {
        ReleaseBuffer(state.colourImage);
        ReleaseBuffer(state.greyImage);
        return false;
    }
    const int32_t w = image.nWidth, h = image.nHeight;
    ImageRgbRows rows(image);
    // The whiteboard reduction reads the rows it needs; the working images
    // and the value statistics are fed every row on the way and the rest
    // after.
    auto readRows = [&](auto needs, auto take) {
        TeeRows<decltype(needs), decltype(take)> tee(rows, needs, take, values);
        if (ahead != nullptr) ReduceForWhiteboard(*ahead, tee, w, h);
        tee.Feed(h);
    };
    const bool made = rows.ready() && PrepareFromRows(state, w, h, readRows);
    if (made && !rows.failed()) return true;
    ReleaseBuffer(state.colourImage);
    ReleaseBuffer(state.greyImage);
    return false;
}

namespace {

// Sums of one grey row of the blur score: the gradients of the grey and the
// differences of their sizes to those of its two box-smoothed images.
struct BlurSums {
    uint64_t dx = 0, dy = 0, vx = 0, vy = 0;
};

// The 9-pixel box of the grey, edge pixels repeated, as the smoothing
// computes it: the exact sum shifted right by 3 and saturated to 255.
inline uint8_t BoxByte(uint32_t sum) {
    const uint32_t v = sum >> 3;
    return static_cast<uint8_t>(v > 255u ? 255u : v);
}

// Row `a` of the horizontal box of grey row g (w pixels); pad holds w + 8.
// (The row functions are integer sums: every clone gives the same values.)
ORVA_TARGET_CLONES("avx2", "default")
void HorizontalBoxRow(const uint8_t* g, int32_t w, uint8_t* pad, uint8_t* a) {
    memset(pad, g[0], 4);
    memcpy(pad + 4, g, static_cast<size_t>(w));
    memset(pad + 4 + w, g[w - 1], 4);
    for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = pad + x;
        const uint32_t sum =
            (((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]))) + p[8];
        a[x] = BoxByte(sum);
    }
}

// Row r of the vertical box of the w x h grey G into b.
ORVA_TARGET_CLONES("avx2", "default")
void VerticalBoxRow(const ImageBuffer& G, int32_t r, uint8_t* b) {
    const int32_t w = G.width, h = G.height;
    const uint8_t* rows[9];
    for (int32_t i = 0; i < 9; ++i) {
        const int32_t k = r + i - 4;
        rows[i] = G.rows[k < 0 ? 0 : (k >= h ? h - 1 : k)];
    }
    for (int32_t x = 0; x < w; ++x) {
        const uint32_t sum = (((rows[0][x] + rows[1][x]) + (rows[2][x] + rows[3][x])) +
                              ((rows[4][x] + rows[5][x]) + (rows[6][x] + rows[7][x]))) +
                             rows[8][x];
        b[x] = BoxByte(sum);
    }
}

inline int32_t AbsInt(int32_t v) { return v < 0 ? -v : v; }

// Column x of a row's central difference, edge pixels repeated (0 for a
// single column).
inline int32_t CentralX(const uint8_t* p, int32_t x, int32_t w) {
    const int32_t l = x > 0 ? x - 1 : 0, r = x + 1 < w ? x + 1 : w - 1;
    return p[r] - p[l];
}

// The sums of grey row y (g with its neighbours up and down), its
// horizontal box row a and the vertical box rows above (bu) and below (bd).
ORVA_TARGET_CLONES("avx2", "default")
void AddBlurRow(const uint8_t* g, const uint8_t* up, const uint8_t* down, const uint8_t* a,
                const uint8_t* bu, const uint8_t* bd, int32_t w, BlurSums& sums) {
    uint32_t sdx = 0, sdy = 0, svx = 0, svy = 0;
    auto pixel = [&](int32_t x, int32_t gx, int32_t ax) {
        const int32_t dx = AbsInt(gx), dy = AbsInt(down[x] - up[x]);
        sdx += static_cast<uint32_t>(dx);
        sdy += static_cast<uint32_t>(dy);
        svx += static_cast<uint32_t>(AbsInt(dx - AbsInt(ax)));
        svy += static_cast<uint32_t>(AbsInt(dy - AbsInt(bd[x] - bu[x])));
    };
    pixel(0, CentralX(g, 0, w), CentralX(a, 0, w));
    for (int32_t x = 1; x + 1 < w; ++x) pixel(x, g[x + 1] - g[x - 1], a[x + 1] - a[x - 1]);
    if (w > 1) pixel(w - 1, CentralX(g, w - 1, w), CentralX(a, w - 1, w));
    sums.dx += sdx;
    sums.dy += sdy;
    sums.vx += svx;
    sums.vy += svy;
}

}  // namespace

// The grey G against its 1 x 9 and 9 x 1 box smoothings (edge pixels
// repeated), through central differences with repeated edges: per pixel
// |dG/dx|, |dG/dy| and the sizes of |dG/dx| - |dA/dx| and |dG/dy| - |dB/dy|
// (A the horizontal, B the vertical box), summed.  Row by row in one pass:
// each box row is made once, the vertical one kept for the two rows that
// read it.
float ComputeBlurScore(AutoEnhanceState& state) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ImageBuffer& G = state.greyImage;
    if (G.empty() || G.bytesPerPixel != 1 || G.width <= 0 || G.height <= 0) return nan;
    const int32_t w = G.width, h = G.height;
    std::vector<uint8_t> scratch;
    try {
        scratch.resize(static_cast<size_t>(w) * 5 + 8);
    } catch (const std::bad_alloc&) {
        return nan;
    }
    uint8_t* pad = scratch.data();
    uint8_t* a = pad + w + 8;
    // Vertical box rows r kept at ring[r % 3] (rows y - 1 .. y + 1).
    uint8_t* ring[3] = {a + w, a + 2 * w, a + 3 * w};
    int32_t made = -1;  // the last vertical box row made
    auto boxRow = [&](int32_t r) {
        for (; made < r; ++made) VerticalBoxRow(G, made + 1, ring[(made + 1) % 3]);
        return ring[r % 3];
    };
    BlurSums sums;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t yu = y > 0 ? y - 1 : 0, yd = y + 1 < h ? y + 1 : h - 1;
        const uint8_t* bd = boxRow(yd);
        const uint8_t* bu = ring[yu % 3];
        HorizontalBoxRow(G.rows[y], w, pad, a);
        AddBlurRow(G.rows[y], G.rows[yu], G.rows[yd], a, bu, bd, w, sums);
    }
    // A direction without any gradient has no ratio.
    const float bx =
        sums.dx == 0
            ? nan
            : static_cast<float>((static_cast<double>(sums.dx) - static_cast<double>(sums.vx)) /
                                 static_cast<double>(sums.dx));
    const float byv =
        sums.dy == 0
            ? nan
            : static_cast<float>((static_cast<double>(sums.dy) - static_cast<double>(sums.vy)) /
                                 static_cast<double>(sums.dy));
    // The larger of the two ratios; a ratio that is not a number (no gradient
    // in that direction) gives way to the other one.
    if (bx != bx) return byv;
    if (byv != byv) return bx;
    return bx > byv ? bx : byv;
}

namespace {
// Levels 0 .. 5 of the blur property; any other value gives 0.5.
constexpr float kBlurThresholds[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
constexpr float kDefaultBlurThreshold = 0.5f;
}  // namespace

float BlurThresholdForValue(const char* value) {
    return LevelValue(value, kBlurThresholds, kDefaultBlurThreshold);
}

float ReadBlurThreshold() {
    return ReadLevelProperty(kBlurLevelProperty, "4", kBlurThresholds, kDefaultBlurThreshold);
}

}  // namespace ORVA
