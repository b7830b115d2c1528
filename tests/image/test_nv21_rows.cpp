#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "image/image_convert.h"
#include "image/nv21_rows.h"
#include "support/test_image.h"

namespace ORVA {
namespace {

using orva_test::Lcg;
using orva_test::TestImage;

using LargestRows = void (*)(const Image&, int32_t, uint8_t*, uint8_t*);
const LargestRows kLargest[] = {NV21LargestChannelRowsScalar, NV21LargestChannelRows};

// Compares both forms with the largest channel of the converted pixels of
// every row pair of `image`.
void ExpectLargestOfTheConversion(const TestImage& image) {
    const int32_t w = image.w();
    std::vector<uint8_t> rgb(6 * static_cast<size_t>(w)), got(2 * static_cast<size_t>(w));
    for (int32_t y = 0; y + 1 < image.h(); y += 2) {
        ASSERT_EQ(ConvertRowPairToRGB888(image.img, y, 0, w, rgb.data(), 3 * w), SUCCESS);
        for (LargestRows largest : kLargest) {
            largest(image.img, y, got.data(), got.data() + w);
            for (int32_t k = 0; k < 2 * w; ++k) {
                const uint8_t* p = rgb.data() + 3 * k;
                const uint8_t m = std::max(p[0], std::max(p[1], p[2]));
                ASSERT_EQ(got[k], m) << "row " << y + k / w << " x " << k % w << " luma "
                                     << int(image.Row(y + k / w)[k % w]);
            }
        }
    }
}

// Every luma with every chroma pair: pair p of chroma row r holds
// (Cr, Cb) = (r, p), and 64 rounds give each block's four pixels the lumas
// 4k .. 4k + 3 (shifted by the pair so that neighbours differ).
TEST(NV21Rows, LargestChannelOfEveryLumaAndChromaPair) {
    TestImage image = TestImage::Padded(FORMAT_NV21, 512, 512);
    for (int32_t cy = 0; cy < 256; ++cy) {
        uint8_t* c = image.ChromaRow(cy);
        for (int32_t p = 0; p < 256; ++p) {
            c[2 * p] = static_cast<uint8_t>(cy);
            c[2 * p + 1] = static_cast<uint8_t>(p);
        }
    }
    for (int32_t round = 0; round < 64; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int32_t y = 0; y < 512; ++y)
            for (int32_t x = 0; x < 512; ++x)
                image.at(x, y) =
                    static_cast<uint8_t>(4 * ((round + x / 2) & 63) + (x & 1) + 2 * (y & 1));
        ExpectLargestOfTheConversion(image);
        if (HasFailure()) return;
    }
}

// Widths around the sixteen-pixel steps, odd widths (the last pixel shares the
// last pair), a single column (no pair at all), padded pitches.
TEST(NV21Rows, LargestChannelAtEveryWidth) {
    Lcg rng(77);
    for (int32_t w : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 100, 101}) {
        SCOPED_TRACE("width " + std::to_string(w));
        TestImage image = TestImage::Padded(FORMAT_NV21, w, 6, 5);
        for (size_t i = 0; i < image.used; ++i) image.block[i] = rng.Byte();
        ExpectLargestOfTheConversion(image);
    }
}

}  // namespace
}  // namespace ORVA
