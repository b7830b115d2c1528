#include <stdlib.h>
#include <string.h>

#include <math.h>

#include <limits>

#include "enhance/auto_enhance_state.h"
#include "enhance/whiteboard.h"
#include "image/grey_area_reduce.h"
#include "image/image_convert.h"
#include "image/image_resize.h"
#include "image/image_rows.h"
#include "platform/properties.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

constexpr int32_t kBorderSelector = 2;  // repeats the edge pixel

// A 16-bit gradient plane pair of w x h: two zero-filled 2-byte buffers,
// whose byte stride is (2w + 7) & ~7.
struct GradientPlanes {
    ImageBuffer x, y;
    bool Allocate(int32_t w, int32_t h) {
        return AllocateBuffer2(x, w, h) == 1 && AllocateBuffer2(y, w, h) == 1;
    }
    int16_t* dx() const { return reinterpret_cast<int16_t*>(x.data()); }
    int16_t* dy() const { return reinterpret_cast<int16_t*>(y.data()); }
    const int16_t* RowX(int32_t row) const { return reinterpret_cast<const int16_t*>(x.rows[row]); }
    const int16_t* RowY(int32_t row) const { return reinterpret_cast<const int16_t*>(y.rows[row]); }
};

inline int32_t Abs16(int16_t v) { return v < 0 ? -static_cast<int32_t>(v) : v; }

// The grey of w x h RGB888 rows (row(y), asked for in increasing order)
// reduced by area into `dst` one source row at a time (GreyAreaReducer);
// false (nothing written) where that reduction does not apply.
template <typename RowOf>
bool ReduceGreyRows(int32_t w, int32_t h, RowOf row, ImageBuffer& dst) {
    GreyAreaReducer reducer;
    if (!reducer.Begin(w, h, dst)) return false;
    for (int32_t y = 0; y < h; ++y)
        if (reducer.NeedsRow(y)) reducer.PushRgb(y, row(y));
    reducer.Finish();
    return true;
}

// The working images from the w x h RGB888 rows that row(y) returns (asked
// for once each, in order): a copy and its grey up to the working size, the
// grey of every row reduced by area above it (reduceGrey(grey): false where
// the row-fed reduction does not apply, and the whole grey plane is made).
template <typename RowOf, typename ReduceGrey>
bool PrepareFromRows(AutoEnhanceState& state, int32_t w, int32_t h, RowOf row,
                     ReduceGrey reduceGrey) {
    const int32_t L = w > h ? w : h;
    if (L <= kWorkingSize) {
        ReleaseBuffer(state.colourImage);
        if (!AllocateBuffer3(state.colourImage, w, h)) {
            ReleaseBuffer(state.greyImage);
            return false;
        }
        for (int32_t y = 0; y < h; ++y)
            memcpy(state.colourImage.rows[y], row(y), static_cast<size_t>(w) * 3);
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
    if (reduceGrey(state.greyImage)) return true;
    ImageBuffer fullGrey;
    if (!AllocateBuffer1(fullGrey, w, h)) {
        ReleaseBuffer(state.greyImage);
        ReleaseBuffer(state.colourImage);
        return false;
    }
    for (int32_t y = 0; y < h; ++y)
        vtxColorRGB888ToGrayu8(row(y), w, 1, 3 * w, fullGrey.rows[y], fullGrey.stride);
    vtxScaleu8(fullGrey.data(), w, h, fullGrey.stride, state.greyImage.data(), ws, hs,
               state.greyImage.stride, 2);
    return true;
}

// Rows of an image handed to a reader (the whiteboard reduction), every row
// up to the one asked for also fed to the grey reducer: one conversion of
// each row for both.
class GreyTeeRows final : public ResizeRowSource {
public:
    GreyTeeRows(ImageRgbRows& rows, GreyAreaReducer& reducer) : rows_(rows), reducer_(reducer) {}
    const uint8_t* Row(int32_t y) override {
        Feed(y);
        const uint8_t* p = rows_.Row(y);
        if (next_ == y) {
            reducer_.PushRgb(y, p);
            ++next_;
        }
        return p;
    }
    // Feeds the rows before `end` that the reader did not ask for.
    void Feed(int32_t end) {
        for (; next_ < end; ++next_)
            if (reducer_.NeedsRow(next_)) reducer_.PushRgb(next_, rows_.Row(next_));
    }

private:
    ImageRgbRows& rows_;
    GreyAreaReducer& reducer_;
    int32_t next_ = 0;
};

}  // namespace

bool PrepareAutoWorkingImages(AutoEnhanceState& state, const ImageBuffer& rgb) {
    if (rgb.empty() || rgb.bytesPerPixel != 3) {
        ReleaseBuffer(state.colourImage);
        ReleaseBuffer(state.greyImage);
        return false;
    }
    auto row = [&](int32_t y) -> const uint8_t* { return rgb.rows[y]; };
    return PrepareFromRows(state, rgb.width, rgb.height, row, [&](ImageBuffer& grey) {
        return ReduceGreyRows(rgb.width, rgb.height, row, grey);
    });
}

bool PrepareAutoWorkingImages(AutoEnhanceState& state, const Image& image,
                              WhiteboardReduction* ahead) {
    if (ahead != nullptr) ahead->made = false;
    if (!IsValidImage(&image) || !IsSupportedFormat(image.sFormat)) {
        ReleaseBuffer(state.colourImage);
        ReleaseBuffer(state.greyImage);
        return false;
    }
    const int32_t w = image.nWidth, h = image.nHeight;
    ImageRgbRows rows(image);
    auto row = [&](int32_t y) { return rows.Row(y); };
    auto reduceGrey = [&](ImageBuffer& grey) {
        if (ahead == nullptr) return ReduceGreyRows(w, h, row, grey);
        GreyAreaReducer reducer;
        if (!reducer.Begin(w, h, grey)) return false;
        // The whiteboard reduction reads the rows it needs; the reducer is
        // fed every row on the way and the rest after.
        GreyTeeRows tee(rows, reducer);
        ReduceForWhiteboard(*ahead, tee, w, h);
        tee.Feed(h);
        reducer.Finish();
        return true;
    };
    const bool made = rows.ready() && PrepareFromRows(state, w, h, row, reduceGrey);
    if (made && !rows.failed()) return true;
    ReleaseBuffer(state.colourImage);
    ReleaseBuffer(state.greyImage);
    return false;
}

float ComputeBlurScore(AutoEnhanceState& state) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ImageBuffer& G = state.greyImage;
    if (G.empty() || G.bytesPerPixel != 1) return nan;
    const int32_t w = G.width, h = G.height;
    ImageBuffer A, B, Vx, Vy;
    if (!AllocateBuffer1(A, w, h) || !AllocateBuffer1(B, w, h) || !AllocateBuffer1(Vx, w, h) ||
        !AllocateBuffer1(Vy, w, h))
        return nan;
    static const int16_t kOnes[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    // The smoothing repeats the edge pixel beyond the border (selector 2).  A
    // constant border value would frame the smoothed images with a dark step
    // whose gradients have no counterpart in G and would swamp the comparison
    // (a flat image would score minus infinity, a blurred page sharper than
    // a sharp one).
    vtxFilterConvolveMxNu8(kOnes, 1, 9, 3, G.data(), w, h, G.stride, A.data(), A.stride,
                           kBorderSelector, 0);
    vtxFilterConvolveMxNu8(kOnes, 9, 1, 3, G.data(), w, h, G.stride, B.data(), B.stride,
                           kBorderSelector, 0);
    GradientPlanes gG, gA, gB;
    if (!gG.Allocate(w, h) || !gA.Allocate(w, h) || !gB.Allocate(w, h)) return nan;
    vtxImageGradientPlanars16_v2(G.data(), w, h, G.stride, gG.dx(), gG.dy(), gG.x.stride);
    vtxImageGradientPlanars16_v2(A.data(), w, h, A.stride, gA.dx(), gA.dy(), gA.x.stride);
    vtxImageGradientPlanars16_v2(B.data(), w, h, B.stride, gB.dx(), gB.dy(), gB.x.stride);
    uint64_t sdx = 0, sdy = 0, svx = 0, svy = 0;
    for (int32_t y = 0; y < h; ++y) {
        const int16_t* gx = gG.RowX(y);
        const int16_t* gy = gG.RowY(y);
        const int16_t* ax = gA.RowX(y);
        const int16_t* by = gB.RowY(y);
        uint8_t* vx = Vx.rows[y];
        uint8_t* vy = Vy.rows[y];
        for (int32_t x = 0; x < w; ++x) {
            const int32_t dx = Abs16(gx[x]);
            const int32_t dy = Abs16(gy[x]);
            const int32_t ex = dx - Abs16(ax[x]);
            const int32_t ey = dy - Abs16(by[x]);
            // The differences pass through 8-bit planes: only their low
            // eight bits count.
            vx[x] = static_cast<uint8_t>(ex < 0 ? -ex : ex);
            vy[x] = static_cast<uint8_t>(ey < 0 ? -ey : ey);
            sdx += static_cast<uint64_t>(dx);
            sdy += static_cast<uint64_t>(dy);
            svx += vx[x];
            svy += vy[x];
        }
    }
    // A direction without any gradient has no ratio.
    const float bx =
        sdx == 0 ? nan
                 : static_cast<float>((static_cast<double>(sdx) - static_cast<double>(svx)) /
                                      static_cast<double>(sdx));
    const float byv =
        sdy == 0 ? nan
                 : static_cast<float>((static_cast<double>(sdy) - static_cast<double>(svy)) /
                                      static_cast<double>(sdy));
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
