#include <gtest/gtest.h>

#include "enhance/color_document.h"
#include "enhance_test_util.h"

namespace ORVA {
namespace {

using enhance_test::FillRgb;
using enhance_test::Uniform;

TEST(ColorDocumentTest, HsvRoundTripKeepsGreysAndPrimaries) {
    // Every grey level, then red, green and blue.
    ScopedBuffer rgb;
    FillRgb(rgb.buf, 256, 2, [](int32_t x, int32_t y, uint8_t* p) {
        if (y == 0) {
            p[0] = p[1] = p[2] = static_cast<uint8_t>(x);
        } else {
            for (int k = 0; k < 3; ++k) p[k] = (x % 3) == k ? 255 : 0;
        }
    });
    ScopedBuffer value, out;
    std::vector<FloatPlane> planes;
    ASSERT_TRUE(RgbToHsvPlanes(rgb.buf, value.buf, planes));
    ASSERT_EQ(planes.size(), 2u);
    // (255, 0, 0): hue 0, full saturation (S * 255 truncates to 254 in single
    // precision), value 255.
    EXPECT_EQ(planes[0].rows[1][0], 0.0f);
    EXPECT_GE(planes[1].rows[1][0], 254.0f);
    EXPECT_EQ(value.buf.rows[1][0], 255);
    EXPECT_EQ(planes[0].rows[1][1], 60.0f);   // green: 120 degrees
    EXPECT_EQ(planes[0].rows[1][2], 120.0f);  // blue: 240 degrees
    for (int32_t x = 0; x < 256; ++x) {
        EXPECT_EQ(planes[1].rows[0][x], 0.0f);
        EXPECT_EQ(value.buf.rows[0][x], x);
    }
    ASSERT_TRUE(HsvPlanesToRgb(planes, value.buf, out.buf));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out.buf.rows[y][3 * x + c], rgb.buf.rows[y][3 * x + c]) << x << "," << y;
    ReleaseFloatPlanes(planes);
}

TEST(ColorDocumentTest, HsvPlanesToRgbNeedsExactlyTwoPlanes) {
    ScopedBuffer value, out;
    AllocateBuffer1(value.buf, 4, 4);
    std::vector<FloatPlane> planes(1);
    AllocateFloatPlane(planes[0], 4, 4);
    EXPECT_TRUE(HsvPlanesToRgb(planes, value.buf, out.buf));
    EXPECT_TRUE(out.buf.empty());
    ReleaseFloatPlanes(planes);
}

TEST(ColorDocumentTest, ImagesWithoutEdgesComeBackUnchanged) {
    for (uint8_t level : {0, 128}) {
        ScopedBuffer rgb, out;
        Uniform(rgb.buf, 40, 30, level, level, level);
        EXPECT_EQ(EnhanceColorDocument(rgb.buf, out.buf), 0);
        ASSERT_EQ(out.buf.width, 40);
        ASSERT_EQ(out.buf.height, 30);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 120; ++x) ASSERT_EQ(out.buf.rows[y][x], level);
    }
}

TEST(ColorDocumentTest, TooFewEdgesGiveAnEmptyTable) {
    ScopedBuffer grey;
    AllocateBuffer1(grey.buf, 100, 100);
    // One short vertical edge: 10 pixels with d > 10, well under 0.5 % of 10000.
    for (int32_t y = 0; y < 10; ++y) grey.buf.rows[y][50] = 200;
    std::vector<float> lut;
    EXPECT_EQ(BuildEdgeEqualizationLut(grey.buf, 0, 0, 100, 100, 255, 10, 30, 190, lut), -1.0f);
    EXPECT_TRUE(lut.empty());
}

TEST(ColorDocumentTest, EqualisationTableIsStrictlyIncreasingAndDampedAtTheEnds) {
    // Vertical stripes 100 / 140 (edges at every stripe boundary), 200 x 100.
    ScopedBuffer grey;
    AllocateBuffer1(grey.buf, 200, 100);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 200; ++x) grey.buf.rows[y][x] = (x / 4) % 2 ? 140 : 100;
    std::vector<float> lut;
    const float T = BuildEdgeEqualizationLut(grey.buf, 0, 0, 200, 100, 255, 10, 30, 190, lut);
    ASSERT_EQ(lut.size(), 256u);
    ASSERT_GT(T, 0.0f);
    for (int i = 1; i < 256; ++i) ASSERT_GT(lut[i], lut[i - 1]) << i;
    EXPECT_NEAR(lut[255], 1.0f + T, 1e-5f);
    // Increments of the running sum are the weighted histogram: empty levels
    // get (1 - r) * cap, divided by 6 at or below 30 and by 4 at or above 190.
    const float low = lut[10] - lut[9], mid = lut[60] - lut[59], high = lut[220] - lut[219];
    EXPECT_NEAR(low * 6.0f, mid, mid * 1e-3f);
    EXPECT_NEAR(high * 4.0f, mid, mid * 1e-3f);
    // The two levels on the edges carry much more weight than empty ones.
    EXPECT_GT(lut[100] - lut[99], 10.0f * mid);
    EXPECT_GT(lut[140] - lut[139], 10.0f * mid);
}

TEST(ColorDocumentTest, EnhancementStretchesContrastAndKeepsHue) {
    // Dim text on a dim, bluish page: the page gets brighter, the hue stays.
    ScopedBuffer rgb, out;
    FillRgb(rgb.buf, 160, 120, [](int32_t x, int32_t y, uint8_t* p) {
        const bool ink = (y % 12) < 3 && (x % 10) < 6;
        p[0] = ink ? 30 : 120;
        p[1] = ink ? 30 : 130;
        p[2] = ink ? 40 : 160;
    });
    EXPECT_EQ(EnhanceColorDocument(rgb.buf, out.buf), 0);
    const uint8_t* page = out.buf.rows[6] + 3 * 5;
    EXPECT_GT(page[2], 160);
    EXPECT_LT(page[0], page[1]);
    EXPECT_LT(page[1], page[2]);
    const uint8_t* ink = out.buf.rows[0];
    EXPECT_LT(ink[2] + 50, page[2]);
    EXPECT_LE(ink[0], ink[2]);
}

}  // namespace
}  // namespace ORVA
