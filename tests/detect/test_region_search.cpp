// The one-pass reduction of a caller's image (SearchRegions,
// MakeWorkingImage) against the straightforward path: the whole image
// converted with ImageToBuffer, the roi cropped and reduced, then
// SearchWorkingImage.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/region_search.h"
#include "image/image_buffer.h"
#include "image/image_convert.h"
#include "image/image_resize.h"
#include "orva/image_correction.h"
#include "support/synthetic_scene.h"
#include "support/test_image.h"

namespace ORVA {
namespace {

// A caller's image in one of the four formats, with padded pitches so that
// reading past a row's pixels would show.
orva_test::TestImage MakeImage(int32_t format, int32_t w, int32_t h,
                               const std::vector<uint8_t>& rgb) {
    const int32_t pitch = orva_test::BytesPerPixel(format) * w + 5;
    orva_test::TestImage c(format, w, h, pitch, format == FORMAT_NV21 ? w + 3 : 0, 0xA5);
    EXPECT_EQ(ConvertPixels(FORMAT_RGB888, rgb.data(), w, h, 3 * w, 0, format, c.block.data(),
                            pitch, c.img.nStrides[1]),
              SUCCESS);
    return c;
}

// Pixels with independent noise in every channel (chroma changes from pair to
// pair), from a small linear congruential generator.
std::vector<uint8_t> NoisePixels(int32_t w, int32_t h, uint32_t seed) {
    std::vector<uint8_t> px(static_cast<size_t>(3) * w * h);
    uint32_t s = seed;
    for (uint8_t& v : px) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(s >> 24);
    }
    return px;
}

// The straightforward path: whole conversion, crop, then the working image
// of SearchRegions.
void PlainWorkingImage(const Image& image, const Rect& roi, DetectorState& detector,
                       std::vector<RegionResult>* results) {
    ImageBuffer converted;
    ASSERT_EQ(ImageToBuffer(&image, FORMAT_RGB888, converted), SUCCESS);
    ImageBuffer crop;
    ASSERT_EQ(AllocateBuffer3(crop, roi.nWidth, roi.nHeight), 1);
    for (int32_t r = 0; r < roi.nHeight; ++r)
        memcpy(crop.rows[r], converted.rows[roi.nLocY + r] + 3 * roi.nLocX,
               3 * static_cast<size_t>(roi.nWidth));
    // The working image: the crop itself, or its area reduction.
    const int32_t w = roi.nWidth, h = roi.nHeight;
    if (std::max(w, h) <= kWorkingSize) {
        ASSERT_EQ(AllocateBuffer3(detector.colour, w, h), 1);
        memcpy(detector.colour.data(), crop.data(),
               static_cast<size_t>(crop.stride) * static_cast<size_t>(h));
    } else {
        const float scale = WorkingScale(w, h);
        const int32_t cw = static_cast<int32_t>(scale * static_cast<float>(w));
        const int32_t ch = static_cast<int32_t>(scale * static_cast<float>(h));
        ASSERT_EQ(AllocateBuffer3(detector.colour, cw, ch), 1);
        ASSERT_EQ(ResizeArea(crop.data(), w, h, crop.stride, detector.colour.data(), cw, ch,
                             detector.colour.stride),
                  0);
    }
    if (results != nullptr) {
        ASSERT_EQ(SearchWorkingImage(detector, w, h, 4, *results), SUCCESS);
    }
}

void ExpectSameColour(const ImageBuffer& a, const ImageBuffer& b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    for (int32_t y = 0; y < a.height; ++y)
        ASSERT_EQ(memcmp(a.rows[y], b.rows[y], 3 * static_cast<size_t>(a.width)), 0) << "row " << y;
}

struct Case {
    int32_t w, h;
    Rect roi;  // nWidth 0: the whole image
};

// Sizes and blocks chosen for the chroma-pair and row-pair edges: odd widths
// and heights, odd block origins and ends, blocks ending at the last (odd)
// row or column, a one-pixel-wide block, working sizes that shrink and that
// only copy.
const Case kCases[] = {
    {1283, 721, {0, 0, 0, 0}},
    {1282, 722, {0, 0, 0, 0}},
    {1283, 721, {1, 1, 1281, 719}},
    {1283, 721, {3, 6, 1280, 715}},
    {1283, 721, {0, 0, 1283, 720}},
    {1283, 721, {2, 1, 1281, 720}},
    {1501, 2003, {7, 9, 1494, 1993}},
    {645, 7, {0, 0, 0, 0}},
    {700, 701, {1, 0, 645, 701}},
    {639, 479, {0, 0, 0, 0}},
    {639, 479, {1, 3, 637, 476}},
    {641, 31, {640, 1, 1, 30}},
    {5, 5, {0, 0, 0, 0}},
    {5, 5, {3, 1, 2, 4}},
    {1, 1, {0, 0, 0, 0}},
    {2, 1, {0, 0, 0, 0}},
    {1, 5, {0, 0, 0, 0}},
    {3, 2, {2, 1, 1, 1}},
};

TEST(MakeWorkingImage, SameAsConvertCropAndReduce) {
    const int32_t formats[] = {FORMAT_NV21, FORMAT_RGB888, FORMAT_RGBA8888, FORMAT_GRAY};
    uint32_t seed = 1;
    for (const Case& c : kCases) {
        const std::vector<uint8_t> rgb = NoisePixels(c.w, c.h, seed++);
        const Rect roi = c.roi.nWidth == 0 ? Rect{0, 0, c.w, c.h} : c.roi;
        for (int32_t format : formats) {
            SCOPED_TRACE(testing::Message()
                         << c.w << "x" << c.h << " roi " << roi.nLocX << "," << roi.nLocY << " "
                         << roi.nWidth << "x" << roi.nHeight << " format " << format);
            const orva_test::TestImage img = MakeImage(format, c.w, c.h, rgb);
            DetectorState plain;
            ASSERT_NO_FATAL_FAILURE(PlainWorkingImage(img.img, roi, plain, nullptr));
            DetectorState fused;
            ASSERT_EQ(MakeWorkingImage(fused, img.img, roi), SUCCESS);
            ExpectSameColour(plain.colour, fused.colour);
        }
    }
}

// The whole search on a page scene: same working image, same candidates,
// corners and costs (each search on a fresh detector state, whose
// uniform-sequence cursor starts at the first entry).
TEST(SearchRegions, SameCandidatesAsThePlainSearch) {
    struct SceneCase {
        int32_t w, h;
        Rect roi;
    } cases[] = {{2000, 1500, {0, 0, 2000, 1500}}, {1921, 1081, {37, 21, 1801, 1003}}};
    for (const SceneCase& c : cases) {
        orva_test::SceneSpec spec;
        spec.width = c.w;
        spec.height = c.h;
        spec.clutter = true;
        const double base[8] = {120, 80, 520, 100, 500, 420, 140, 400};
        for (int k = 0; k < 4; ++k) {
            spec.corners[2 * k] = base[2 * k] * c.w / 640.0;
            spec.corners[2 * k + 1] = base[2 * k + 1] * c.h / 480.0;
        }
        const orva_test::RgbPicture pic = orva_test::RenderScene(spec);
        const orva_test::TestImage img = MakeImage(FORMAT_NV21, c.w, c.h, pic.pixels);

        std::vector<RegionResult> expected, actual;
        DetectorState plain;
        ASSERT_NO_FATAL_FAILURE(PlainWorkingImage(img.img, c.roi, plain, &expected));
        DetectorState fused;
        ASSERT_EQ(SearchRegions(fused, img.img, c.roi, 4, actual), SUCCESS);
        ExpectSameColour(plain.colour, fused.colour);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(actual[i].cost, expected[i].cost) << i;
            ASSERT_EQ(actual[i].corners.size(), 4u);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(actual[i].corners[k].x, expected[i].corners[k].x) << i << " " << k;
                EXPECT_EQ(actual[i].corners[k].y, expected[i].corners[k].y) << i << " " << k;
            }
        }
    }
}

TEST(SearchRegions, RefusesWhatCannotBeConverted) {
    const std::vector<uint8_t> rgb = NoisePixels(8, 8, 3);
    orva_test::TestImage img = MakeImage(FORMAT_RGB888, 8, 8, rgb);
    DetectorState detector;
    std::vector<RegionResult> results;
    const Rect outside[] = {{0, 0, 9, 8}, {1, 0, 8, 8}, {0, -1, 4, 4}, {0, 0, 0, 4}};
    for (const Rect& roi : outside) {
        EXPECT_EQ(SearchRegions(detector, img.img, roi, 4, results), ERROR_UNSUPPORTED);
        EXPECT_TRUE(results.empty());
    }
    img.img.sFormat = 2;
    EXPECT_EQ(SearchRegions(detector, img.img, Rect{0, 0, 8, 8}, 4, results), ERROR_UNSUPPORTED);
    EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace ORVA
