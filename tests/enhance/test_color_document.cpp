#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "enhance/color_document.h"
#include "enhance_test_util.h"
#include "image/image_convert.h"
#include "image/image_rows.h"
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

// The row-by-row edge histogram against one float increment per edge pixel:
// noisy, smooth and flat rows, the default and other thresholds and level
// limits, column ranges that end inside and outside a block of 16.
TEST(ColorDocumentTest, EdgeRowsCountAsOneIncrementPerEdgePixel) {
    struct Case {
        int32_t xa, xb, maxLevel, threshold, pattern;  // 0 noise, 1 ramp, 2 flat
    };
    const Case cases[] = {{2, 300, 255, 10, 0}, {2, 17, 255, 10, 0},  {5, 41, 255, 0, 0},
                          {2, 300, 120, 10, 0}, {2, 300, 255, 10, 1}, {3, 290, 255, 254, 0},
                          {2, 300, 255, 10, 2}, {2, 4, 255, 10, 0}};
    std::vector<uint8_t> row(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.xa << ".." << c.xb << " max " << c.maxLevel << " threshold "
                     << c.threshold << " pattern " << c.pattern);
        uint32_t k = 12345;
        for (int32_t x = 0; x < 300; ++x) {
            k = k * 1664525u + 1013904223u;
            row[x] = c.pattern == 0 ? static_cast<uint8_t>(k >> 24)
                                    : (c.pattern == 1 ? static_cast<uint8_t>(x * 7) : 77);
        }
        std::vector<float> expected(c.maxLevel + 1, 0.0f);
        int64_t sumD = 0, count = 0;
        EdgeHistogram hist;
        hist.Reset(c.maxLevel);
        for (int32_t rep = 0; rep < 3; ++rep) {
            for (int32_t x = c.xa; x < c.xb; ++x) {
                const int32_t d = std::abs(row[x - 2] - row[x]);
                sumD += d;
                if (d > c.threshold) {
                    ++count;
                    if (row[x] <= c.maxLevel) expected[row[x]] += 1.0f;
                }
            }
            AccumulateEdgeRow(row.data(), c.xa, c.xb, c.maxLevel, c.threshold, hist);
        }
        EXPECT_EQ(hist.sumD, sumD);
        EXPECT_EQ(hist.count, count);
        FinishEdgeEqualization(hist, 0, 0, 1, 1, c.maxLevel, 30, 190);
        if (hist.lut.empty()) continue;  // a table only where there are edges
        std::vector<float> sums(c.maxLevel + 1, 0.0f);
        for (int32_t i = 0; i <= c.maxLevel; ++i)
            sums[i] = static_cast<float>(hist.counts[i] + hist.counts[hist.levels + i] +
                                         hist.counts[2 * hist.levels + i] +
                                         hist.counts[3 * hist.levels + i]);
        EXPECT_EQ(sums, expected);
    }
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
// enough edges for an equalisation table; the flat image has none.  Both
// with and without the AVX-512 row pair kernels.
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
        {"nv21 odd width", 37, 24, FORMAT_NV21, FORMAT_NV21, 0},
        {"nv21 to rgb", 41, 20, FORMAT_NV21, FORMAT_RGB888, 1},
        {"nv21 one column", 1, 8, FORMAT_NV21, FORMAT_RGB888, 0},
    };
    for (const bool avx512 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (avx512 ? "" : ", no AVX-512"));
            const enhance_test::ScopedAvx512Kernels allowed(avx512);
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
            ASSERT_EQ(
                ConvertPixels(FORMAT_RGB888, rgb.data(), c.w, c.h, rgb.stride, 0, c.srcFormat,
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

            // The first pass made beforehand from the converted rows, fed in
            // order (a row repeated or out of turn is not counted twice).
            if (c.srcFormat != FORMAT_NV21 && c.srcFormat != FORMAT_RGB888) continue;
            ColourValueStatistics values;
            ASSERT_TRUE(values.Begin(c.w, c.h));
            float levels[256];
            for (int32_t y = 0; y < c.h; ++y) {
                values.AddRow(y, sourceRgb.rows[y]);
                values.AddRow(y, sourceRgb.rows[y]);
                if (y + 2 < c.h) values.AddRow(y + 2, sourceRgb.rows[y + 2]);
                if (y + 1 < c.h) {
                    EXPECT_FALSE(values.Levels(levels)) << "after row " << y;
                }
            }
            ASSERT_TRUE(values.Levels(levels));
            EXPECT_FALSE(values.Levels(levels));  // the histogram is spent
            TestImage ahead = TestImage::Padded(c.dstFormat, c.w, c.h, 0, 0xEE);
            ASSERT_EQ(EnhanceColorDocumentImage(source.img, ahead.img, levels), 0);
            for (int32_t y = 0; y < rows; ++y)
                ASSERT_EQ(0, memcmp(ahead.Row(y), expected.Row(y), rowBytes)) << "row " << y;
        }
    }
}

// Every RGB triple through each row implementation against the per-pixel HSV
// formulas of the plane path, with a value map that moves every level; rows
// of 1 .. 19 pixels at odd offsets reach the vector loops' tails.
TEST(ColorDocumentTest, RowFunctionsEqualThePlanePathForEveryColour) {
    uint8_t map[256];
    for (int32_t v = 0; v < 256; ++v) map[v] = static_cast<uint8_t>((v * 149 + 61) & 255);
    float levels[256];
    ColourValueLevels(map, levels);
    const int32_t n = 65536;
    ImageBuffer rgb, value, expected;
    ASSERT_TRUE(AllocateBuffer3(rgb, n, 1));
    std::vector<uint8_t> out(3 * n);
    const std::vector<ColourRowFunction> rows = ColourRowImplementations();
    for (int32_t r = 0; r < 256; ++r) {
        uint8_t* p = rgb.rows[0];
        for (int32_t k = 0; k < n; ++k) {
            p[3 * k] = static_cast<uint8_t>(r);
            p[3 * k + 1] = static_cast<uint8_t>(k >> 8);
            p[3 * k + 2] = static_cast<uint8_t>(k);
        }
        std::vector<FloatPlane> planes;
        ASSERT_TRUE(RgbToHsvPlanes(rgb, value, planes));
        for (int32_t k = 0; k < n; ++k) value.rows[0][k] = map[value.rows[0][k]];
        ASSERT_TRUE(HsvPlanesToRgb(planes, value, expected));
        for (size_t impl = 0; impl < rows.size(); ++impl) {
            SCOPED_TRACE("implementation " + std::to_string(impl));
            rows[impl](p, n, levels, out.data());
            for (int32_t k = 0; k < 3 * n; ++k)
                ASSERT_EQ(out[k], expected.rows[0][k]) << "rgb " << r << "," << (k / 3 >> 8) << ","
                                                       << (k / 3 & 255) << " channel " << k % 3;
            if (r % 51 != 0) continue;
            for (int32_t w = 1; w <= 19; ++w) {
                const int32_t at = 1000 * w + 3;
                std::vector<uint8_t> part(3 * w);
                rows[impl](p + 3 * at, w, levels, part.data());
                ASSERT_EQ(0, memcmp(part.data(), expected.rows[0] + 3 * at, 3 * w))
                    << "width " << w;
            }
        }
        EnhanceColourRow(p, n, levels, out.data());
        ASSERT_EQ(0, memcmp(out.data(), expected.rows[0], 3 * n));
    }
}

// Value levels of a scrambled value map, so that neighbouring values differ.
void ScrambledLevels(float* levels) {
    uint8_t map[256];
    for (int32_t v = 0; v < 256; ++v) map[v] = static_cast<uint8_t>((v * 149 + 61) & 255);
    ColourValueLevels(map, levels);
}

// An NV21 row pair through the enhancement against its conversion through
// the scalar row: every luma with every chroma pair, then widths around the
// sixteen-pixel steps, odd widths and a single column.
TEST(ColorDocumentTest, NV21RowPairsEqualTheirConversionForEveryPixel) {
    float levels[256];
    ScrambledLevels(levels);
    auto expectConversion = [&](const TestImage& image) {
        const int32_t w = image.w();
        std::vector<uint8_t> rgb(6 * w), expected(6 * w), got(6 * w, 0xEE), scratch(6 * w);
        for (int32_t y = 0; y + 1 < image.h(); y += 2) {
            ASSERT_EQ(ConvertRowPairToRGB888(image.img, y, 0, w, rgb.data(), 3 * w), SUCCESS);
            EnhanceColourRowScalar(rgb.data(), 2 * w, levels, expected.data());
            ASSERT_TRUE(EnhanceNV21ColourRowPair(image.img, y, levels, scratch.data(), got.data(),
                                                 got.data() + 3 * w));
            for (int32_t k = 0; k < 6 * w; ++k)
                ASSERT_EQ(got[k], expected[k]) << "row " << y + k / (3 * w) << " x "
                                               << k % (3 * w) / 3 << " channel " << k % 3;
        }
    };
    TestImage image = orva_test::EveryNV21Pixel();
    for (int round = 0; round < orva_test::kEveryNV21Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        orva_test::SetEveryNV21Round(image, round);
        expectConversion(image);
        if (HasFailure()) return;
    }
    orva_test::Lcg rng(31);
    for (int32_t w : {1, 2, 3, 15, 16, 17, 31, 33, 48, 101}) {
        SCOPED_TRACE("width " + std::to_string(w));
        TestImage part = TestImage::Padded(FORMAT_NV21, w, 6, 3);
        for (size_t i = 0; i < part.used; ++i) part.block[i] = rng.Byte();
        expectConversion(part);
    }
}

// The NV21 target's rows straight from the lanes against the RGB888 pair
// written by the writer: every (Y, Cr, Cb) triple, widths with padded
// pitches, and in place.
TEST(ColorDocumentTest, NV21RowPairsIntoNV21EqualTheirRgbPairWritten) {
    float levels[256];
    ScrambledLevels(levels);
    auto expectWriter = [&](const TestImage& image) {
        const int32_t w = image.w();
        std::vector<uint8_t> rgb(6 * w), scratch(6 * w);
        TestImage expected = TestImage::Padded(FORMAT_NV21, w, image.h(), 5, 0xEE);
        TestImage got = TestImage::Padded(FORMAT_NV21, w, image.h(), 5, 0xEE);
        TestImage inPlace = image.Clone();
        bool lanes = true;
        for (int32_t y = 0; y + 1 < image.h(); y += 2) {
            ASSERT_TRUE(EnhanceNV21ColourRowPair(image.img, y, levels, scratch.data(), rgb.data(),
                                                 rgb.data() + 3 * w));
            ASSERT_EQ(WriteRowPairFromRGB888(rgb.data(), 3 * w, y, expected.img), SUCCESS);
            lanes = EnhanceNV21RowPairIntoNV21(image.img, y, levels, got.img);
            ASSERT_EQ(EnhanceNV21RowPairIntoNV21(inPlace.img, y, levels, inPlace.img), lanes);
        }
        if (!lanes) {
            // No lane form here (or an odd width): nothing written.
            EXPECT_EQ(got.block, TestImage::Padded(FORMAT_NV21, w, image.h(), 5, 0xEE).block);
            return;
        }
        EXPECT_EQ(got.block, expected.block);
        for (int32_t y = 0; y < image.h(); ++y)
            ASSERT_EQ(memcmp(inPlace.Row(y), expected.Row(y), w), 0) << "luma row " << y;
        for (int32_t cy = 0; cy < image.h() / 2; ++cy)
            ASSERT_EQ(memcmp(inPlace.ChromaRow(cy), expected.ChromaRow(cy), 2 * (w / 2)), 0)
                << "chroma row " << cy;
    };
    TestImage image = orva_test::EveryNV21Pixel();
    for (int round = 0; round < orva_test::kEveryNV21Rounds; round += 3) {
        SCOPED_TRACE("round " + std::to_string(round));
        orva_test::SetEveryNV21Round(image, round);
        expectWriter(image);
        if (HasFailure()) return;
    }
    orva_test::Lcg rng(57);
    for (int32_t w : {1, 2, 14, 16, 18, 31, 32, 34, 100}) {
        SCOPED_TRACE("width " + std::to_string(w));
        TestImage part = TestImage::Padded(FORMAT_NV21, w, 6, 3);
        for (size_t i = 0; i < part.used; ++i) part.block[i] = rng.Byte();
        expectWriter(part);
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
    // An RGB888 image over itself (the rows cannot be written as they are read).
    TestImage rgbImage = TestImage::Padded(FORMAT_RGB888, 48, 32);
    ASSERT_EQ(BufferToImage(rgb, FORMAT_RGB888, &rgbImage.img), SUCCESS);
    TestImage rgbExpected = TestImage::Padded(FORMAT_RGB888, 48, 32);
    ASSERT_EQ(EnhanceColorDocumentImage(rgbImage.img, rgbExpected.img), 0);
    ASSERT_EQ(EnhanceColorDocumentImage(rgbImage.img, rgbImage.img), 0);
    EXPECT_EQ(rgbImage.block, rgbExpected.block);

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
