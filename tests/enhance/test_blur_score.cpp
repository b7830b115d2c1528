#include <math.h>
#include <string.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "enhance/auto_enhance_state.h"
#include "enhance_test_util.h"
#include "image/grey_area_reduce.h"
#include "vantix/vantix.h"

namespace ORVA {
namespace {

using enhance_test::FillRgb;
using enhance_test::ScopedProperty;
using enhance_test::Uniform;

TEST(AutoEnhanceStateTest, WorkingImagesAreCopiedUpTo640AndReducedAbove) {
    AutoEnhanceState state;
    ImageBuffer rgb;
    FillRgb(rgb, 640, 480, [](int32_t x, int32_t y, uint8_t* p) {
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = 7;
    });
    ASSERT_TRUE(PrepareAutoWorkingImages(state, rgb));
    EXPECT_EQ(state.colourImage.width, 640);
    EXPECT_EQ(state.colourImage.height, 480);
    EXPECT_EQ(state.colourImage.rows[479][3 * 639], rgb.rows[479][3 * 639]);
    EXPECT_EQ(state.colourImage.rows[100][3 * 10 + 1], 100);
    EXPECT_EQ(state.greyImage.width, 640);
    EXPECT_EQ(state.greyImage.height, 480);

    Uniform(rgb, 641, 480, 90, 90, 90);
    ASSERT_TRUE(PrepareAutoWorkingImages(state, rgb));
    EXPECT_EQ(state.greyImage.width, 640);
    EXPECT_EQ(state.greyImage.height, 479);
    EXPECT_EQ(state.colourImage.width, 640);
    EXPECT_EQ(state.colourImage.height, 479);
    EXPECT_NEAR(state.greyImage.rows[200][300], 90, 1);
}

// The reducer's grey row in floats equals the grey conversion of every RGB
// triple, and rows of 1 .. 19 pixels leave the floats past their end alone.
TEST(AutoEnhanceStateTest, GreyFloatRowIsTheGreyConversionOfEveryColour) {
    const int32_t n = 65536;
    std::vector<uint8_t> rgb(3 * n), grey(n);
    std::vector<float> got(n + 16);
    for (int32_t r = 0; r < 256; ++r) {
        for (int32_t k = 0; k < n; ++k) {
            rgb[3 * k] = static_cast<uint8_t>(r);
            rgb[3 * k + 1] = static_cast<uint8_t>(k >> 8);
            rgb[3 * k + 2] = static_cast<uint8_t>(k);
        }
        if (!GreyFloatRow(rgb.data(), n, got.data())) GTEST_SKIP() << "no lane form here";
        ASSERT_EQ(vtxColorRGB888ToGrayu8(rgb.data(), n, 1, 3 * n, grey.data(), n), 0);
        for (int32_t k = 0; k < n; ++k)
            ASSERT_EQ(got[k], static_cast<float>(grey[k]))
                << "rgb " << r << "," << (k >> 8) << "," << (k & 255);
    }
    for (int32_t w = 1; w <= 19; ++w) {
        std::fill(got.begin(), got.end(), -1.0f);
        const uint8_t* p = rgb.data() + 3 * 777;
        ASSERT_TRUE(GreyFloatRow(p, w, got.data()));
        ASSERT_EQ(vtxColorRGB888ToGrayu8(p, w, 1, 3 * w, grey.data(), w), 0);
        for (int32_t x = 0; x < w; ++x) EXPECT_EQ(got[x], static_cast<float>(grey[x])) << w;
        for (int32_t x = w; x < w + 16; ++x) EXPECT_EQ(got[x], -1.0f) << w;
    }
}

// Above the working size the grey is reduced row by row as it is made: the
// same bytes as the area scaling of the whole grey plane, for fractional and
// whole-number ratios, thin images and one side already small, reduced
// widths that leave a partial group of four columns (601, 454, 639); with and
// without the AVX-512 grey and column kernels.
TEST(AutoEnhanceStateTest, ReducedGreyIsTheAreaScalingOfTheWholeGrey) {
    const struct {
        int32_t w, h;
    } sizes[] = {{2960, 2782}, {1416, 1006}, {1280, 960}, {1281, 960}, {1920, 640},
                 {641, 3},     {3, 700},     {5000, 1},   {700, 699},  {1000, 999},
                 {2782, 2960}, {1006, 1417}, {1001, 999}};
    for (const bool avx512 : {true, false}) {
        const enhance_test::ScopedAvx512Kernels allowed(avx512);
        uint32_t seed = 12345;
        for (const auto& c : sizes) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (avx512 ? "" : ", no AVX-512"));
            ImageBuffer rgb;
            // Noise over a ramp: every weight shows, and sums land near halves.
            FillRgb(rgb, c.w, c.h, [&](int32_t x, int32_t y, uint8_t* p) {
                for (int k = 0; k < 3; ++k) {
                    seed = seed * 1664525u + 1013904223u;
                    p[k] = static_cast<uint8_t>(((x + 2 * y) & 255) / 2 + ((seed >> 24) & 127));
                }
            });
            AutoEnhanceState state;
            ASSERT_TRUE(PrepareAutoWorkingImages(state, rgb));
            const ImageBuffer& g = state.greyImage;
            ImageBuffer full, expected;
            ASSERT_TRUE(AllocateBuffer1(full, c.w, c.h));
            ASSERT_TRUE(AllocateBuffer1(expected, g.width, g.height));
            ASSERT_EQ(
                vtxColorRGB888ToGrayu8(rgb.data(), c.w, c.h, rgb.stride, full.data(), full.stride),
                0);
            ASSERT_EQ(vtxScaleu8(full.data(), c.w, c.h, full.stride, expected.data(), g.width,
                                 g.height, expected.stride, 2),
                      0);
            for (int32_t y = 0; y < g.height; ++y)
                ASSERT_EQ(memcmp(g.rows[y], expected.rows[y], static_cast<size_t>(g.width)), 0)
                    << y;
        }
    }
}

// The score as the smoothing, gradient and plane primitives give it, plane by
// plane: 1 x 9 and 9 x 1 box sums shifted by 3 (edge pixels repeated),
// central differences, the differences of the gradient sizes through 8-bit
// planes.
float PlaneBlurScore(const ImageBuffer& G) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int32_t w = G.width, h = G.height;
    ImageBuffer A, B;
    EXPECT_TRUE(AllocateBuffer1(A, w, h) && AllocateBuffer1(B, w, h));
    static const int16_t kOnes[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(
        vtxFilterConvolveMxNu8(kOnes, 1, 9, 3, G.data(), w, h, G.stride, A.data(), A.stride, 2, 0),
        0);
    EXPECT_EQ(
        vtxFilterConvolveMxNu8(kOnes, 9, 1, 3, G.data(), w, h, G.stride, B.data(), B.stride, 2, 0),
        0);
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<int16_t> gx(n), gy(n), ax(n), ay(n), bx(n), by(n);
    const int32_t gs = 2 * w;
    EXPECT_EQ(vtxImageGradientPlanars16_v2(G.data(), w, h, G.stride, gx.data(), gy.data(), gs), 0);
    EXPECT_EQ(vtxImageGradientPlanars16_v2(A.data(), w, h, A.stride, ax.data(), ay.data(), gs), 0);
    EXPECT_EQ(vtxImageGradientPlanars16_v2(B.data(), w, h, B.stride, bx.data(), by.data(), gs), 0);
    uint64_t sdx = 0, sdy = 0, svx = 0, svy = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t dx = std::abs(gx[i]), dy = std::abs(gy[i]);
        sdx += dx;
        sdy += dy;
        svx += static_cast<uint8_t>(std::abs(dx - std::abs(ax[i])));
        svy += static_cast<uint8_t>(std::abs(dy - std::abs(by[i])));
    }
    const float rx =
        sdx == 0 ? nan
                 : static_cast<float>((static_cast<double>(sdx) - svx) / static_cast<double>(sdx));
    const float ry =
        sdy == 0 ? nan
                 : static_cast<float>((static_cast<double>(sdy) - svy) / static_cast<double>(sdy));
    if (rx != rx) return ry;
    if (ry != ry) return rx;
    return rx > ry ? rx : ry;
}

// The one-pass score equals the plane-by-plane one bit for bit: sizes below
// the 9-pixel box and the 3-pixel difference (edges folding onto few pixels),
// thin and working-size images; noise, saturating bright content (box sums
// above 255 << 3), steps, flat images (no gradient: NaN) and one flat
// direction.
TEST(AutoEnhanceStateTest, BlurScoreEqualsThePlaneByPlaneScore) {
    const struct {
        int32_t w, h;
    } sizes[] = {{1, 1},  {1, 7},   {7, 1},   {2, 2},   {3, 5},     {5, 3},     {8, 9},    {9, 10},
                 {10, 4}, {17, 13}, {640, 1}, {1, 640}, {640, 455}, {455, 640}, {639, 480}};
    const char* kinds[] = {"noise", "bright", "steps", "flat", "rows only"};
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    for (const auto& c : sizes)
        for (int kind = 0; kind < 5; ++kind) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << kinds[kind]);
            AutoEnhanceState state;
            ImageBuffer& G = state.greyImage;
            ASSERT_TRUE(AllocateBuffer1(G, c.w, c.h));
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t x = 0; x < c.w; ++x) {
                    uint32_t v = 0;
                    switch (kind) {
                        case 0: v = next(); break;
                        case 1: v = 200 + next() % 56; break;
                        case 2: v = ((x / 3 + y / 4) & 1) != 0 ? 250 : 5; break;
                        case 3: v = 77; break;
                        default: v = (y * 37) & 255; break;
                    }
                    G.rows[y][x] = static_cast<uint8_t>(v);
                }
            const float expected = PlaneBlurScore(G);
            const float got = ComputeBlurScore(state);
            if (isnan(expected))
                EXPECT_TRUE(isnan(got)) << got;
            else
                EXPECT_EQ(memcmp(&got, &expected, sizeof got), 0) << got << " vs " << expected;
        }
}

TEST(AutoEnhanceStateTest, FlatImageHasNoScore) {
    AutoEnhanceState state;
    ImageBuffer rgb;
    Uniform(rgb, 64, 48, 200, 200, 200);
    ASSERT_TRUE(PrepareAutoWorkingImages(state, rgb));
    EXPECT_TRUE(isnan(ComputeBlurScore(state)));
}

TEST(AutoEnhanceStateTest, BlurRaisesTheScore) {
    // Black-on-white "text": 3-pixel strokes, well apart, sharp and after a
    // 7 x 7 box blur.
    const int32_t w = 320, h = 240;
    auto ink = [](int32_t x, int32_t y) {
        return ((y % 20) < 3 && (x % 24) < 14) || ((x % 24) < 3 && (y % 20) < 12);
    };
    ImageBuffer sharp, blurred;
    FillRgb(sharp, w, h,
            [&](int32_t x, int32_t y, uint8_t* p) { p[0] = p[1] = p[2] = ink(x, y) ? 20 : 235; });
    const int32_t r = 3;
    FillRgb(blurred, w, h, [&](int32_t x, int32_t y, uint8_t* p) {
        int32_t n = 0, sum = 0;
        for (int32_t dy = -r; dy <= r; ++dy)
            for (int32_t dx = -r; dx <= r; ++dx) {
                const int32_t xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                sum += ink(xx, yy) ? 20 : 235;
                ++n;
            }
        p[0] = p[1] = p[2] = static_cast<uint8_t>(sum / n);
    });
    AutoEnhanceState state;
    ASSERT_TRUE(PrepareAutoWorkingImages(state, sharp));
    const float sharpScore = ComputeBlurScore(state);
    ASSERT_TRUE(PrepareAutoWorkingImages(state, blurred));
    const float blurScore = ComputeBlurScore(state);
    // Smoothing spreads a sharp edge's gradient over pixels where the sharp
    // image has none, so a very sharp image may score below 0.
    EXPECT_LT(sharpScore, 0.2f);
    EXPECT_GT(blurScore, sharpScore + 0.3f);
    EXPECT_LE(blurScore, 1.0f);
    RecordProperty("sharp", std::to_string(sharpScore));
    RecordProperty("blurred", std::to_string(blurScore));
}

TEST(AutoEnhanceStateTest, BlurThresholdProperty) {
    const struct {
        const char* value;  // null = unset
        float threshold;
    } cases[] = {{nullptr, 0.5f}, {"0", 0.1f}, {"1", 0.2f}, {"2", 0.3f},  {"3", 0.4f}, {"4", 0.5f},
                 {"5", 0.6f},     {"7", 0.5f}, {"", 0.5f},  {"05", 0.5f}, {"-1", 0.5f}};
    for (const auto& c : cases) {
        ScopedProperty prop("PERSIST_ORVA_IMAGECORRECT_BLURL", c.value);
        EXPECT_EQ(ReadBlurThreshold(), c.threshold) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace ORVA
