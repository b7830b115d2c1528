/*
 * Checks how the four corners of a photographed region become the width and height of its
 * rectified image, and tests the small vector and matrix helpers on their own. The region tests
 * pass images that carry only a size, together with corner lists, to the fixture's shared object.
 * Expectations range from exact sizes to general rules: width a multiple of 8, height even, both
 * positive. The last test projects a page of known proportions through a camera model and compares
 * the estimated ratio with the true one. EnableLog has to precede the calls whose log a test
 * reads, since it removes old files and installs a new logger.
 */
#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "camera_model.h"
#include "image/fast_math.h"
#include "rectify/rectify.h"
#include "rectify_fixture.h"

namespace rectify_test {
namespace {

using namespace ORVA;

// Members other than the two sizes stay zero.
Image SizeOnly(int32_t w, int32_t h) {
    Image img{};
    img.nWidth = w;
    img.nHeight = h;
    return img;
}

// Takes x, y pairs in the order top-left, top-right, bottom-right, bottom-left. The index is not
// checked, so a list must not exceed eight values; a shorter one leaves the rest zero.
RegionCandidate Region(std::initializer_list<int32_t> c) {
    RegionCandidate r{};
    int i = 0;
    for (int32_t v : c) r.corners[i++] = v;
    return r;
}

using RectifiedDims = RectifyTest;

TEST_F(RectifiedDims, RefusesMissingDetectorImageOrDims) {
    Image img = SizeOnly(1000, 800);
    RegionCandidate r = Region({0, 0, 399, 0, 399, 299, 0, 299});
    Rect dims{};
    ImageCorrectionCpu fresh;  // never initialised
    EXPECT_EQ(fresh.GetRecitifiedImageDims(&img, 1, &r, 0, &dims), ERROR_INVALID_PARAM);
    EnableLog();
    EXPECT_EQ(ic.GetRecitifiedImageDims(nullptr, 1, &r, 0, &dims), ERROR_INVALID_PARAM);
    EXPECT_EQ(ic.GetRecitifiedImageDims(&img, 1, &r, 0, nullptr), ERROR_INVALID_PARAM);
    // Null regions are refused here because the count is 1; with a count of 0 they are accepted,
    // as ScaleModeAndRegionCount shows.
    EXPECT_EQ(ic.GetRecitifiedImageDims(&img, 1, nullptr, 0, &dims), ERROR_INVALID_PARAM);
    EXPECT_FALSE(LogExists());  // nothing is logged for a refused call
}

TEST_F(RectifiedDims, AxisAlignedRectangleKeepsMeasuredSides) {
    Image img = SizeOnly(1000, 800);
    RegionCandidate r = Region({0, 0, 399, 0, 399, 299, 0, 299});
    // Filled with 7 so that the zero location checked below proves the call wrote it.
    Rect dims{7, 7, 7, 7};
    ASSERT_EQ(ic.GetRecitifiedImageDims(&img, 1, &r, 0, &dims), SUCCESS);
    // Uses fastPow rather than sqrt so that the expected side carries the same approximation
    // error, then drops the fraction.
    const int32_t l01 = static_cast<int32_t>(fastPow(399.0f * 399.0f, 0.5f));
    const int32_t l12 = static_cast<int32_t>(fastPow(299.0f * 299.0f, 0.5f));
    EXPECT_EQ(dims.nLocX, 0);
    EXPECT_EQ(dims.nLocY, 0);
    // Width is the measured side plus one, rounded up to a multiple of 8: 399 gives 407 & ~7 =
    // 400. Height is the side plus one, raised to even: 299 gives 300, and 298 would give 299 + 1
    // = 300.
    EXPECT_EQ(dims.nWidth, (l01 + 8) & ~7);
    EXPECT_EQ(dims.nHeight, (l12 + 1) + ((l12 + 1) & 1));
    EXPECT_EQ(dims.nWidth, 400);
    EXPECT_EQ(dims.nHeight, 300);
}

TEST_F(RectifiedDims, ScaleModeAndRegionCount) {
    Image img = SizeOnly(1280, 960);
    std::vector<RegionCandidate> regions = {
        Region({100, 120, 900, 80, 1000, 850, 60, 700}),
        Region({300, 200, 700, 210, 720, 600, 280, 590}),
    };
    // The same regions are measured with scale modes 0 and 1, which must agree on the sizes.
    Rect a[2], b[2];
    ASSERT_EQ(ic.GetRecitifiedImageDims(&img, 2, regions.data(), 0, a), SUCCESS);
    ASSERT_EQ(ic.GetRecitifiedImageDims(&img, 2, regions.data(), 1, b), SUCCESS);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a[i].nWidth, b[i].nWidth);
        EXPECT_EQ(a[i].nHeight, b[i].nHeight);
        EXPECT_EQ(a[i].nWidth % 8, 0);
        EXPECT_EQ(a[i].nHeight % 2, 0);
        EXPECT_GT(a[i].nWidth, 0);
    }
    // Zero regions: success, nothing written, the output title still logged.
    EnableLog();
    // Distinct values make a stray write visible; nWidth is the third member and must still be 3.
    Rect untouched{1, 2, 3, 4};
    EXPECT_EQ(ic.GetRecitifiedImageDims(&img, 0, nullptr, 0, &untouched), SUCCESS);
    EXPECT_EQ(untouched.nWidth, 3);
    const std::string log = LogText();
    EXPECT_NE(log.find("GetRecitifiedImageDims:input"), std::string::npos);
    EXPECT_NE(log.find("GetRecitifiedImageDims:output"), std::string::npos);
}

TEST_F(RectifiedDims, LogsInputsAndOutputs) {
    EnableLog();
    Image img = SizeOnly(640, 480);
    RegionCandidate r = Region({10, 10, 300, 20, 310, 400, 5, 390});
    Rect dims{};
    ASSERT_EQ(ic.GetRecitifiedImageDims(&img, 1, &r, 3, &dims), SUCCESS);
    const std::string log = LogText();
    for (const char* s : {"GetRecitifiedImageDims:input", "numOfRegions", "pRegions[0]",
                          "scaleMode", "GetRecitifiedImageDims:output", "dims[0]"}) {
        EXPECT_NE(log.find(s), std::string::npos) << s;
    }
    // The inputs must be logged ahead of the results.
    EXPECT_LT(log.find("pRegions[0]"), log.find("dims[0]"));
}

// Degenerate corner sets and image sizes give finite, positive, well-formed
// sizes (the measured rectangle), never garbage.
TEST_F(RectifiedDims, DegenerateCornerSetsGiveMeasuredRectangle) {
    struct Case {
        const char* name;
        int32_t W, H;
        RegionCandidate r;
        int32_t width, height;  // expected; 0 = only check well-formedness
    };
    // Equal corners have sides of length 0, so the rounding gives (0 + 8) & ~7 = 8 and 1 + 1 = 2.
    // In the extreme case a side spans 4294967295, which does not fit in int32_t, so corner
    // differences need a wider type.
    const Case cases[] = {
        {"all corners equal", 640, 480, Region({50, 50, 50, 50, 50, 50, 50, 50}), 8, 2},
        {"collinear", 640, 480, Region({0, 0, 100, 100, 200, 200, 300, 300}), 0, 0},
        {"two coincide", 640, 480, Region({10, 10, 10, 10, 200, 300, 20, 310}), 0, 0},
        {"three collinear", 640, 480, Region({0, 0, 100, 0, 200, 0, 50, 80}), 0, 0},
        {"zero image", 0, 0, Region({10, 10, 300, 20, 310, 400, 5, 390}), 0, 0},
        {"negative image", -5, -7, Region({10, 10, 300, 20, 310, 400, 5, 390}), 0, 0},
        {"far corners", 640, 480,
         Region({-2000000000, -2000000000, 2000000000, -1999999000, 2000000000, 2000000000,
                 -1999999000, 2000000000}),
         0, 0},
        {"extreme corners", 640, 480,
         Region({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN,
                 INT32_MAX}),
         0, 0},
    };
    for (const Case& c : cases) {
        Image img = SizeOnly(c.W, c.H);
        Rect dims{};
        // The cast only drops const for the parameter type. The table is a const object, so the
        // call must not write to the region.
        ASSERT_EQ(ic.GetRecitifiedImageDims(&img, 1, const_cast<RegionCandidate*>(&c.r), 0, &dims),
                  SUCCESS)
            << c.name;
        EXPECT_GT(dims.nWidth, 0) << c.name;
        EXPECT_GT(dims.nHeight, 0) << c.name;
        EXPECT_EQ(dims.nWidth % 8, 0) << c.name;
        EXPECT_EQ(dims.nHeight % 2, 0) << c.name;
        if (c.width != 0) {
            EXPECT_EQ(dims.nWidth, c.width) << c.name;
            EXPECT_EQ(dims.nHeight, c.height) << c.name;
        }
        Point p[4];
        // The direct call passes height before width, the reverse of SizeOnly.
        EstimateRectifiedSize(c.H, c.W, c.r.corners, p);
        EXPECT_GE(abs(p[0].x - p[2].x), 0) << c.name;
    }
}

TEST(RectifyMath, CrossDotInvert) {
    const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    float c[3];
    Cross3(a, b, c);
    // Worked by hand: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6, 1*5 - 2*4 = -3, and the dot product is 4 + 10
    // + 18 = 32. Such small integers are exact in float, so plain equality works.
    EXPECT_EQ(c[0], -3.0f);
    EXPECT_EQ(c[1], 6.0f);
    EXPECT_EQ(c[2], -3.0f);
    EXPECT_EQ(Dot3(a, b), 32.0f);
    const float m[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    float inv[9];
    ASSERT_TRUE(Invert3x3(m, inv));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            float s = 0;
            // Multiplies the matrix by its inverse, which must give the identity; the determinant
            // is 25.
            for (int k = 0; k < 3; ++k) s += m[i * 3 + k] * inv[k * 3 + j];
            EXPECT_NEAR(s, i == j ? 1.0f : 0.0f, 1e-6f);
        }
    }
    // The second row is twice the first, so the determinant is 0. The inversion must report
    // failure and leave the output untouched.
    const float singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    float keep[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(Invert3x3(singular, keep));
    for (float v : keep) EXPECT_EQ(v, 0.0f);
}

// A page of known aspect ratio photographed at a range of tilts: the size
// estimate recovers the ratio from the perspective alone.
TEST_F(RectifiedDims, RecoversAspectRatioOverCameraTilts) {
    const int photoW = 3000, photoH = 4000;
    // The focal length goes only to the camera model; the call under test receives just the photo
    // size and the corners.
    const double f = 3200.0;
    const int pageW = 800, pageH = 1131;  // A4 proportions
    const double truth = double(pageW) / pageH;
    const Tilt tilts[] = {
        {15, 10, 0}, {25, 15, 5}, {35, 20, -5},  {20, -25, 10},
        {40, 30, 0}, {10, 35, 3}, {30, -12, -8}, {-25, 18, 2},
    };
    Image img = SizeOnly(photoW, photoH);
    double worst = 0.0;
    for (const Tilt& t : tilts) {
        // With a fill of 0.6 the untilted page would be 2400 of the 4000 photo pixels high, which
        // leaves room around it for the tilts.
        const Mat3 h = PageToPhoto(pageW, pageH, photoW, photoH, f, t, 0.6);
        const auto c = PageCorners(h, pageW, pageH);
        RegionCandidate r{};
        for (int i = 0; i < 8; ++i) r.corners[i] = c[i];
        Rect dims{};
        ASSERT_EQ(ic.GetRecitifiedImageDims(&img, 1, &r, 0, &dims), SUCCESS);
        const double ratio = double(dims.nWidth) / dims.nHeight;
        const double err = fabs(ratio / truth - 1.0);
        worst = fmax(worst, err);
        // The 3% margin has to absorb corners rounded to whole pixels as well as a width and
        // height rounded to multiples of 8 and 2.
        EXPECT_LT(err, 0.03) << "tilt " << t.pitch << "/" << t.yaw << "/" << t.roll << ": "
                             << dims.nWidth << " x " << dims.nHeight;
    }
    // Truncates to a tenth of a percent: 0.0123 becomes 12, then 1.2.
    RecordProperty("worst_aspect_error_percent", static_cast<int>(worst * 1000) / 10.0);
    printf("worst aspect-ratio error over %zu tilts: %.2f%%\n", sizeof tilts / sizeof tilts[0],
           worst * 100.0);
}

}  // namespace
}  // namespace rectify_test
