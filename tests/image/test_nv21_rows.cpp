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

TEST(NV21Rows, LargestChannelOfEveryLumaAndChromaPair) {
    TestImage image = orva_test::EveryNV21Pixel();
    for (int round = 0; round < orva_test::kEveryNV21Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        orva_test::SetEveryNV21Round(image, round);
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
