#include <stdlib.h>
#include <string.h>

#include <math.h>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "enhance/auto_enhance_state.h"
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

// Nearest byte of v, halves to even.
inline uint8_t SaturateRound(float v) {
    const long r = lrintf(v);
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

}  // namespace

namespace {

// One source pixel's share of a destination pixel in an area reduction.
struct AreaTap {
    int32_t di, si;
    float alpha;
};

// Taps of the area reduction of ssize pixels to dsize, destination by
// destination, the source indices of each in increasing order.  A cell of
// `scale` source pixels: the partly covered pixels at its ends weigh their
// covered part, every weight divided by the cell's width (the last cell
// cut at the border).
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

// The grey of w x h RGB888 rows (row(y), asked for in increasing order)
// reduced by area into `dst` (allocated, smaller on both sides) one source
// row at a time, byte for byte the vtxScaleu8 area result of the whole grey
// plane: each destination pixel the float sum, tap by tap, of its source
// pixels' weights, rounded to nearest even.  False (nothing written) for
// whole-number ratios on both sides, which that reduction averages another
// way, and when scratch memory fails.
template <typename RowOf>
bool ReduceGreyRows(int32_t w, int32_t h, RowOf row, ImageBuffer& dst) {
    const int32_t dw = dst.width, dh = dst.height;
    const double scaleX = 1.0 / (static_cast<double>(dw) / w);
    const double scaleY = 1.0 / (static_cast<double>(dh) / h);
    if (!(scaleX >= 1.0 && scaleY >= 1.0)) return false;
    const bool wholeX =
        fabs(scaleX - static_cast<double>(lrint(scaleX))) < std::numeric_limits<double>::epsilon();
    const bool wholeY =
        fabs(scaleY - static_cast<double>(lrint(scaleY))) < std::numeric_limits<double>::epsilon();
    if (wholeX && wholeY) return false;
    std::vector<AreaTap> xtab, ytab;
    std::vector<uint8_t> grey;
    std::vector<float> buf, sum;
    try {
        xtab.reserve(2 * static_cast<size_t>(w));
        ytab.reserve(2 * static_cast<size_t>(h));
        grey.resize(static_cast<size_t>(w));
        buf.resize(static_cast<size_t>(dw));
        sum.assign(static_cast<size_t>(dw), 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    AreaTaps(w, dw, scaleX, xtab);
    AreaTaps(h, dh, scaleY, ytab);
    int32_t lastRow = -1;
    int32_t prevDy = ytab.empty() ? 0 : ytab[0].di;
    for (const AreaTap& t : ytab) {
        if (t.si != lastRow) {
            vtxColorRGB888ToGrayu8(row(t.si), w, 1, 3 * w, grey.data(), w);
            lastRow = t.si;
            // Each destination's taps are consecutive: summed in a register,
            // in table order.
            const AreaTap* x = xtab.data();
            const AreaTap* const xEnd = x + xtab.size();
            for (int32_t dx = 0; dx < dw; ++dx) {
                float acc = 0.0f;
                for (; x != xEnd && x->di == dx; ++x)
                    acc += static_cast<float>(grey[x->si]) * x->alpha;
                buf[dx] = acc;
            }
        }
        const float beta = t.alpha;
        if (t.di != prevDy) {
            uint8_t* out = dst.rows[prevDy];
            for (int32_t dx = 0; dx < dw; ++dx) {
                out[dx] = SaturateRound(sum[dx]);
                sum[dx] = beta * buf[dx];
            }
            prevDy = t.di;
        } else {
            for (int32_t dx = 0; dx < dw; ++dx) sum[dx] += beta * buf[dx];
        }
    }
    uint8_t* out = dst.rows[prevDy];
    for (int32_t dx = 0; dx < dw; ++dx) out[dx] = SaturateRound(sum[dx]);
    return true;
}

// The working images from the w x h RGB888 rows that row(y) returns (asked
// for once each, in order): a copy and its grey up to the working size, the
// grey of every row reduced by area above it.
template <typename RowOf>
bool PrepareFromRows(AutoEnhanceState& state, int32_t w, int32_t h, RowOf row) {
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
    if (ReduceGreyRows(w, h, row, state.greyImage)) return true;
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

}  // namespace

bool PrepareAutoWorkingImages(AutoEnhanceState& state, const ImageBuffer& rgb) {
    if (rgb.empty() || rgb.bytesPerPixel != 3) {
        ReleaseBuffer(state.colourImage);
        ReleaseBuffer(state.greyImage);
        return false;
    }
    return PrepareFromRows(state, rgb.width, rgb.height,
                           [&](int32_t y) -> const uint8_t* { return rgb.rows[y]; });
}

bool PrepareAutoWorkingImages(AutoEnhanceState& state, const Image& image) {
    if (!IsValidImage(&image) || !IsSupportedFormat(image.sFormat)) {
        ReleaseBuffer(state.colourImage);
        ReleaseBuffer(state.greyImage);
        return false;
    }
    ImageRgbRows rows(image);
    const bool made = rows.ready() && PrepareFromRows(state, image.nWidth, image.nHeight,
                                                      [&](int32_t y) { return rows.Row(y); });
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
