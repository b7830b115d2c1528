#include <gtest/gtest.h>

#include <string.h>

#include "enhance/color_document.h"
#include "enhance_test_util.h"
#include "image/image_convert.h"
#include "support/test_image.h"

namespace ORVA {
namespace {

using enhance_test::FillRgb;
using enhance_test::Uniform;
using orva_test::TestImage;

TEST(ColorDocumentTest, HsvRoundTripKeepsGreysAndPrimaries) {
    // Every grey level, then red, green and blue.
    ImageBuffer rgb;
    FillRgb(rgb, 256, 2, [](int32_t x, int32_t y, uint8_t* p) {
        if (y == 0) {
            p[0] = p[1] = p[2] = static_cast<uint8_t>(x);
        } else {
            for (int k = 0; k < 3; ++k) p[k] = (x % 3) == k ? 255 : 0;
        }
    });
    ImageBuffer value, out;
    std::vector<FloatPlane> planes;
    ASSERT_TRUE(RgbToHsvPlanes(rgb, value, planes));
    ASSERT_EQ(planes.size(), 2u);
    // (255, 0, 0): hue 0, full saturation (S * 255 truncates to 254 in single
    // precision), value 255.
    EXPECT_EQ(planes[0].rows[1][0], 0.0f);
    EXPECT_GE(planes[1].rows[1][0], 254.0f);
    EXPECT_EQ(value.rows[1][0], 255);
    EXPECT_EQ(planes[0].rows[1][1], 60.0f);   // green: 120 degrees
    EXPECT_EQ(planes[0].rows[1][2], 120.0f);  // blue: 240 degrees
    for (int32_t x = 0; x < 256; ++x) {
        EXPECT_EQ(planes[1].rows[0][x], 0.0f);
        EXPECT_EQ(value.rows[0][x], x);
    }
    ASSERT_TRUE(HsvPlanesToRgb(planes, value, out));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out.rows[y][3 * x + c], rgb.rows[y][3 * x + c]) << x << "," << y;
}

TEST(ColorDocumentTest, HsvPlanesToRgbNeedsExactlyTwoPlanes) {
    ImageBuffer value, out;
    AllocateBuffer1(value, 4, 4);
    std::vector<FloatPlane> planes(1);
    AllocateFloatPlane(planes[0], 4, 4);
    EXPECT_TRUE(HsvPlanesToRgb(planes, value, out));
    EXPECT_TRUE(out.empty());
}

TEST(ColorDocumentTest, ImagesWithoutEdgesComeBackUnchanged) {
    for (uint8_t level : {0, 128}) {
        ImageBuffer rgb, out;
        Uniform(rgb, 40, 30, level, level, level);
        EXPECT_EQ(EnhanceColorDocument(rgb, out), 0);
        ASSERT_EQ(out.width, 40);
        ASSERT_EQ(out.height, 30);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 120; ++x) ASSERT_EQ(out.rows[y][x], level);
    }
}

TEST(ColorDocumentTest, TooFewEdgesGiveAnEmptyTable) {
    ImageBuffer grey;
    AllocateBuffer1(grey, 100, 100);
    // One short vertical edge: 10 pixels with d > 10, well under 0.5 % of 10000.
    for (int32_t y = 0; y < 10; ++y) grey.rows[y][50] = 200;
    std::vector<float> lut;
    EXPECT_EQ(BuildEdgeEqualizationLut(grey, 0, 0, 100, 100, 255, 10, 30, 190, lut), -1.0f);
    EXPECT_TRUE(lut.empty());
}

TEST(ColorDocumentTest, EqualisationTableIsStrictlyIncreasingAndDampedAtTheEnds) {
    // Vertical stripes 100 / 140 (edges at every stripe boundary), 200 x 100.
    ImageBuffer grey;
    AllocateBuffer1(grey, 200, 100);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 200; ++x) grey.rows[y][x] = (x / 4) % 2 ? 140 : 100;
    std::vector<float> lut;
    const float T = BuildEdgeEqualizationLut(grey, 0, 0, 200, 100, 255, 10, 30, 190, lut);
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
    ImageBuffer rgb, out;
    FillRgb(rgb, 160, 120, [](int32_t x, int32_t y, uint8_t* p) {
        const bool ink = (y % 12) < 3 && (x % 10) < 6;
        p[0] = ink ? 30 : 120;
        p[1] = ink ? 30 : 130;
        p[2] = ink ? 40 : 160;
    });
    EXPECT_EQ(EnhanceColorDocument(rgb, out), 0);
    const uint8_t* page = out.rows[6] + 3 * 5;
    EXPECT_GT(page[2], 160);
    EXPECT_LT(page[0], page[1]);
    EXPECT_LT(page[1], page[2]);
    const uint8_t* ink = out.rows[0];
    EXPECT_LT(ink[2] + 50, page[2]);
    EXPECT_LE(ink[0], ink[2]);
}

// The streamed path against the plane-based one: source converted to RGB888,
// EnhanceColorDocument, result converted to the target's format.  Random
// pixels reach every hue sector and tie between channels; the blocks carry
// enough edges for an equalisation table; the flat image has none.
TEST(ColorDocumentTest, StreamedPathEqualsThePlanePath) {
    struct Case {
        const char* name;
        int32_t w, h, srcFormat, dstFormat;
        int pattern;  // 0 random, 1 blocks with edges, 2 flat
    };
    const Case cases[] = {
        {"nv21 blocks", 64, 48, FORMAT_NV21, FORMAT_NV21, 1},
        {"nv21 random", 40, 30, FORMAT_NV21, FORMAT_NV21, 0},
        {"rgb blocks", 56, 34, FORMAT_RGB888, FORMAT_RGB888, 1},
        {"rgb random odd size", 37, 23, FORMAT_RGB888, FORMAT_RGB888, 0},
        {"rgb to nv21", 48, 40, FORMAT_RGB888, FORMAT_NV21, 1},
        {"gray source", 33, 21, FORMAT_GRAY, FORMAT_RGB888, 1},
        {"rgba source", 30, 20, FORMAT_RGBA8888, FORMAT_NV21, 0},
        {"flat", 24, 16, FORMAT_NV21, FORMAT_RGB888, 2},
        {"one row pair", 16, 2, FORMAT_NV21, FORMAT_NV21, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer rgb;
        FillRgb(rgb, c.w, c.h, [&](int32_t x, int32_t y, uint8_t* p) {
            uint32_t k = static_cast<uint32_t>(x * 7919 + y * 104729 + 17);
            for (int i = 0; i < 3; ++i) {
                k = k * 1664525u + 1013904223u;
                if (c.pattern == 0)
                    p[i] = static_cast<uint8_t>(k >> 24);
                else if (c.pattern == 1)
                    p[i] = static_cast<uint8_t>(((x / 5 + y / 3 + i) % 3) * 90 + 20);
                else
                    p[i] = static_cast<uint8_t>(90 + 20 * i);
            }
            if (c.pattern == 0 && (x % 5) == 0) p[1] = p[0];  // ties of the largest channel
        });
        TestImage source = TestImage::Padded(c.srcFormat, c.w, c.h);
        ASSERT_EQ(ConvertPixels(FORMAT_RGB888, rgb.data(), c.w, c.h, rgb.stride, 0, c.srcFormat,
                                source.img.pData, source.img.nStrides[0], source.img.nStrides[1]),
                  SUCCESS);

        ImageBuffer sourceRgb, expectedRgb;
        ASSERT_EQ(ImageToBuffer(&source.img, FORMAT_RGB888, sourceRgb), SUCCESS);
        ASSERT_EQ(EnhanceColorDocument(sourceRgb, expectedRgb), 0);
        TestImage expected = TestImage::Padded(c.dstFormat, c.w, c.h, 0, 0xEE);
        ASSERT_EQ(BufferToImage(expectedRgb, c.dstFormat, &expected.img), SUCCESS);

        TestImage target = TestImage::Padded(c.dstFormat, c.w, c.h, 0, 0xEE);
        ASSERT_EQ(EnhanceColorDocumentImage(source.img, target.img), 0);
        // Pixel bytes of every row (the plane path also zeroes the padding of
        // equal-pitch rows, which the public operation never hands it).
        const int32_t rowBytes = c.dstFormat == FORMAT_RGB888 ? 3 * c.w : c.w;
        const int32_t rows = c.dstFormat == FORMAT_NV21 ? c.h + c.h / 2 : c.h;
        for (int32_t y = 0; y < rows; ++y)
            ASSERT_EQ(0, memcmp(target.Row(y), expected.Row(y), rowBytes)) << "row " << y;
    }
}

TEST(ColorDocumentTest, StreamedPathWorksInPlaceAndRefusesWhatItCannotWrite) {
    ImageBuffer rgb;
    enhance_test::Board(rgb, 48, 32);
    TestImage image = TestImage::Padded(FORMAT_NV21, 48, 32);
    TestImage copy = TestImage::Padded(FORMAT_NV21, 48, 32);
    TestImage expected = TestImage::Padded(FORMAT_NV21, 48, 32);
    ASSERT_EQ(BufferToImage(rgb, FORMAT_NV21, &image.img), SUCCESS);
    copy.block = image.block;
    ASSERT_EQ(EnhanceColorDocumentImage(copy.img, expected.img), 0);
    ASSERT_EQ(EnhanceColorDocumentImage(image.img, image.img), 0);
    EXPECT_EQ(image.block, expected.block);

    TestImage grey = TestImage::Padded(FORMAT_GRAY, 48, 32);
    TestImage small = TestImage::Padded(FORMAT_NV21, 40, 32);
    TestImage odd = TestImage::Padded(FORMAT_NV21, 48, 31);
    const std::vector<uint8_t> before = grey.block;
    EXPECT_EQ(EnhanceColorDocumentImage(copy.img, grey.img), -1);
    EXPECT_EQ(grey.block, before);
    EXPECT_EQ(EnhanceColorDocumentImage(copy.img, small.img), -1);
    EXPECT_EQ(EnhanceColorDocumentImage(odd.img, odd.img), -1);
}

}  // namespace
}  // namespace ORVA
