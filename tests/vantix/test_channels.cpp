// Primitives on interleaved images of 1 to 4 channels: resampling,
// rectangular morphology and box means.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "vantix/vantix.h"

namespace {

// 3-channel 9 x 7 image, channel c of pixel (x, y) = 100 + 10 c, except a
// dark pixel at (4, 3) in channel 0 only and a bright one at (1, 1) in
// channel 2 only.  Rows padded to 32 bytes.
constexpr int kW = 9, kH = 7, kStride = 32;
std::vector<uint8_t> Fixture() {
    std::vector<uint8_t> img(kStride * kH, 0xEE);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                img[y * kStride + 3 * x + c] = static_cast<uint8_t>(100 + 10 * c);
    img[3 * kStride + 3 * 4 + 0] = 0;
    img[1 * kStride + 3 * 1 + 2] = 250;
    return img;
}
uint8_t At(const std::vector<uint8_t>& img, int x, int y, int c) {
    return img[y * kStride + 3 * x + c];
}

TEST(ChannelPrimitives, MorphologyWorksPerChannelWithinTheKernel) {
    const std::vector<uint8_t> src = Fixture();
    std::vector<uint8_t> dilated(src.size(), 0), eroded(src.size(), 0);
    ASSERT_EQ(vtxMorphRectu8(src.data(), 3, kW, kH, kStride, dilated.data(), kStride, 3, 3,
                             VTX_MORPH_DILATE),
              VTX_SUCCESS);
    ASSERT_EQ(vtxMorphRectu8(src.data(), 3, kW, kH, kStride, eroded.data(), kStride, 3, 3,
                             VTX_MORPH_ERODE),
              VTX_SUCCESS);
    EXPECT_EQ(At(dilated, 4, 3, 0), 100);  // the dark pixel is gone
    EXPECT_EQ(At(dilated, 2, 2, 2), 250);  // the bright one spreads over 3 x 3
    EXPECT_EQ(At(dilated, 3, 3, 2), 120);  // ... and no further
    EXPECT_EQ(At(dilated, 2, 2, 0), 100);  // channels do not mix
    EXPECT_EQ(At(eroded, 5, 4, 0), 0);
    EXPECT_EQ(At(eroded, 6, 3, 0), 100);
    EXPECT_EQ(At(eroded, 5, 4, 1), 110);
    EXPECT_EQ(At(eroded, 1, 1, 2), 120);
    EXPECT_EQ(dilated[kStride - 1], 0) << "padding bytes are not written";
}

TEST(ChannelPrimitives, InPlaceEqualsSeparateOutput) {
    const std::vector<uint8_t> src = Fixture();
    std::vector<uint8_t> separate(src.size(), 0), inPlace = src;
    ASSERT_EQ(vtxBoxMeanu8(src.data(), 3, kW, kH, kStride, separate.data(), kStride, 5, 3),
              VTX_SUCCESS);
    ASSERT_EQ(vtxBoxMeanu8(inPlace.data(), 3, kW, kH, kStride, inPlace.data(), kStride, 5, 3),
              VTX_SUCCESS);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < 3 * kW; ++x)
            ASSERT_EQ(separate[y * kStride + x], inPlace[y * kStride + x]) << x << "," << y;
    // The mean of 15 pixels of which one is 0: 100 * 14 / 15 = 93.3.
    EXPECT_EQ(At(separate, 4, 3, 0), 93);
}

TEST(ChannelPrimitives, AreaScaleAveragesEachChannel) {
    // 2-channel 4 x 2 image: channel 0 is 0 / 200 in alternate columns,
    // channel 1 constant 50.
    const uint8_t src[16] = {0, 50, 200, 50, 0, 50, 200, 50, 0, 50, 200, 50, 0, 50, 200, 50};
    uint8_t dst[4] = {0, 0, 0, 0};
    ASSERT_EQ(vtxScaleChannelsu8(src, 2, 4, 2, 8, dst, 2, 1, 4, 2), VTX_SUCCESS);
    EXPECT_EQ(dst[0], 100);
    EXPECT_EQ(dst[1], 50);
    EXPECT_EQ(dst[2], 100);
    EXPECT_EQ(dst[3], 50);
}

TEST(ChannelPrimitives, UnusableArgumentsAreRefused) {
    std::vector<uint8_t> img = Fixture(), out(img.size(), 7);
    const std::vector<uint8_t> before = out;
    EXPECT_EQ(vtxMorphRectu8(img.data(), 0, kW, kH, kStride, out.data(), kStride, 3, 3, 1),
              VTX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(vtxMorphRectu8(img.data(), 5, kW, kH, kStride, out.data(), kStride, 3, 3, 1),
              VTX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(vtxMorphRectu8(img.data(), 3, kW, kH, kStride, out.data(), kStride, 3, 3, 2),
              VTX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(vtxMorphRectu8(img.data(), 3, kW, kH, kStride, out.data(), kStride, 0, 3, 1),
              VTX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(vtxBoxMeanu8(img.data(), 4, kW, kH, kStride, out.data(), kStride, 3, 3),
              VTX_ERROR_BAD_ARGUMENT)
        << "a row of 36 bytes does not fit a stride of 32";
    EXPECT_EQ(vtxScaleChannelsu8(img.data(), 3, kW, kH, kStride, out.data(), kW, kH, kStride, 3),
              VTX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(vtxScaleChannelsu8(nullptr, 3, kW, kH, kStride, out.data(), kW, kH, kStride, 1),
              VTX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(out, before);
}

}  // namespace
