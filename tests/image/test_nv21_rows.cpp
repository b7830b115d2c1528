#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "image/avx512_kernels.h"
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

using RowSums = void (*)(const NV21Planes&, int32_t, int32_t, int32_t, int32_t, uint16_t*, int32_t,
                         uint16_t*, uint16_t*);
void RowSumsScalar(const NV21Planes& f, int32_t xa, int32_t n, int32_t r0, int32_t r1,
                   uint16_t* sums, int32_t lastRow, uint16_t* last, uint16_t*) {
    NV21RowSumsRGBX16Scalar(f, xa, n, r0, r1, sums, lastRow, last);
}
// The planar form read back as (R, G, B, 0) groups; its planes are written in
// whole steps of 64 values and nothing past them.
void RowSumsPlanar(const NV21Planes& f, int32_t xa, int32_t n, int32_t r0, int32_t r1,
                   uint16_t* sums, int32_t lastRow, uint16_t* last, uint16_t*) {
    const int32_t steps = (n + 63) & ~63, stride = steps + 5;
    std::vector<uint16_t> s(3 * static_cast<size_t>(stride), 0xBEEF), l(s);
    ASSERT_TRUE(NV21RowSumsPlanar16(f, xa, n, r0, r1, s.data(), lastRow, last ? l.data() : nullptr,
                                    stride));
    for (int k = 0; k < 3; ++k)
        for (int32_t x = 0; x < stride; ++x) {
            const size_t at = static_cast<size_t>(k) * stride + x;
            if (x < n) {
                if (r1 > r0) sums[4 * x + k] = s[at];
                if (last != nullptr) last[4 * x + k] = l[at];
            } else if (x >= steps) {
                ASSERT_EQ(s[at], 0xBEEF) << "channel " << k << " past the steps " << x;
                ASSERT_EQ(l[at], 0xBEEF) << "channel " << k << " past the steps " << x;
            }
        }
    for (int32_t x = 0; x < n; ++x) {
        if (r1 > r0) sums[4 * x + 3] = 0;
        if (last != nullptr) last[4 * x + 3] = 0;
    }
}

// Every form this processor has.
std::vector<RowSums> RowSumForms() {
    std::vector<RowSums> forms = {RowSumsScalar, NV21RowSumsRGBX16};
    if (UseAvx512Kernels()) forms.push_back(RowSumsPlanar);
    return forms;
}
const std::vector<RowSums> kRowSums = RowSumForms();

NV21Planes PlanesOf(const TestImage& image) {
    const Image& im = image.img;
    return {
        im.pData,       im.nStrides[0], im.pData + static_cast<size_t>(im.nStrides[0]) * im.nHeight,
        im.nStrides[1], im.nWidth / 2,  im.nHeight / 2};
}

// The whole frame converted to RGB888, one row pair at a time.
std::vector<uint8_t> ConvertedFrame(const TestImage& image) {
    const int32_t w = image.w(), h = image.h();
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(w) * (h + 1));
    for (int32_t y = 0; y < h; y += 2)
        EXPECT_EQ(ConvertRowPairToRGB888(image.img, y, 0, w,
                                         rgb.data() + 3 * static_cast<size_t>(w) * y, 3 * w),
                  SUCCESS);
    return rgb;
}

// Every luma value with every chroma pair: the values of single rows are the
// conversion's pixels.
TEST(NV21Rows, RowValuesOfEveryLumaAndChromaPair) {
    TestImage image = orva_test::EveryNV21Pixel();
    const int32_t w = image.w();
    const NV21Planes planes = PlanesOf(image);
    std::vector<uint16_t> last(4 * static_cast<size_t>(w)), sums(last.size()), work(3 * w);
    for (int round = 0; round < orva_test::kEveryNV21Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        orva_test::SetEveryNV21Round(image, round);
        const std::vector<uint8_t> rgb = ConvertedFrame(image);
        for (int32_t y = 0; y < image.h(); ++y)
            for (RowSums rowSums : kRowSums) {
                rowSums(planes, 0, w, y, y + 1, sums.data(), y, last.data(), work.data());
                for (int32_t x = 0; x < w; ++x)
                    for (int k = 0; k < 4; ++k) {
                        const uint16_t want =
                            k < 3 ? rgb[3 * (static_cast<size_t>(w) * y + x) + k] : 0;
                        ASSERT_EQ(last[4 * x + k], want)
                            << "row " << y << " x " << x << " channel " << k;
                        ASSERT_EQ(sums[4 * x + k], want)
                            << "row " << y << " x " << x << " channel " << k;
                    }
            }
    }
}

// Sums over row ranges of blocks: widths around the 16- and 32-pixel steps,
// even origins, the lone last column of an odd width (it reads the pair
// before it), the last row of an odd height (it shares the chroma row above),
// ranges that start on either row of a pair, and an empty range (the sums
// are left alone).  Nothing is written past the block's 4 * n values.
TEST(NV21Rows, RowSumsOverRangesOfRows) {
    struct Case {
        int32_t w, h, xa, n, r0, r1, lastRow;
    } cases[] = {
        {96, 12, 0, 96, 1, 6, 6},        {97, 13, 0, 97, 2, 12, 12},  {97, 13, 2, 95, 3, 4, 11},
        {80, 9, 16, 63, 0, 9, 8},        {200, 7, 6, 194, 1, 7, 0},   {47, 5, 0, 47, 4, 5, 4},
        {33, 4, 30, 3, 0, 4, 3},         {4000, 6, 0, 4000, 1, 5, 5}, {64, 6, 0, 64, 3, 3, 2},
        {130, 300, 2, 127, 3, 260, 299},
    };
    Lcg rng(91);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " from " << c.xa << " n " << c.n << " rows " << c.r0
                     << "-" << c.r1 << " last " << c.lastRow);
        TestImage image = TestImage::Padded(FORMAT_NV21, c.w, c.h, 3);
        for (size_t i = 0; i < image.used; ++i) image.block[i] = rng.Byte();
        const std::vector<uint8_t> rgb = ConvertedFrame(image);
        const size_t values = 4 * static_cast<size_t>(c.n);
        std::vector<uint16_t> want(values + 8, 0xBEEF), wantLast(values + 8, 0xBEEF);
        for (int32_t x = 0; x < c.n; ++x)
            for (int k = 0; k < 4; ++k) {
                uint16_t sum = 0;
                for (int32_t y = c.r0; y < c.r1; ++y)
                    sum = static_cast<uint16_t>(
                        sum + (k < 3 ? rgb[3 * (static_cast<size_t>(c.w) * y + c.xa + x) + k] : 0));
                if (c.r1 > c.r0) want[4 * x + k] = sum;
                wantLast[4 * x + k] =
                    k < 3 ? rgb[3 * (static_cast<size_t>(c.w) * c.lastRow + c.xa + x) + k] : 0;
            }
        for (RowSums rowSums : kRowSums) {
            std::vector<uint16_t> sums(values + 8, 0xBEEF), last(values + 8, 0xBEEF);
            std::vector<uint16_t> work(3 * static_cast<size_t>(c.n), 0x7777);
            rowSums(PlanesOf(image), c.xa, c.n, c.r0, c.r1, sums.data(), c.lastRow, last.data(),
                    work.data());
            EXPECT_EQ(sums, want);
            EXPECT_EQ(last, wantLast);
        }
    }
}

}  // namespace
}  // namespace ORVA
