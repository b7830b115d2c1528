// Moiré detection: parameters, the rectangle search, the single and tiled
// analyses and the DetectMoirePattern operation with its cached workspace.
#include <gtest/gtest.h>

#include <vector>

#include "api/image_correction_cpu.h"
#include "api/object_internals.h"
#include "moire/moire_analysis.h"
#include "moire/spectrum_workspace.h"
#include "support/moire_planes.h"

namespace ORVA {
namespace {

using orva_test::TestImage;

TEST(MoireParameters, DependOnTheLongerSide) {
    struct Case {
        int32_t width, height;
        int32_t required, margin;
        float ratio;
    };
    const Case cases[] = {
        {1920, 1080, 415, 5, 0.25f},   // trunc(2073600 * 0.0002 + 0.5)
        {3000, 2000, 1800, 10, 0.2f},  // 0.0003 above 2048
        {2048, 2048, 839, 5, 0.25f},
        {100, 2049, 61, 10, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const MoireParameters p = DetectionParameters(c.width, c.height);
        EXPECT_EQ(c.required, p.required);
        EXPECT_EQ(c.margin, p.margin);
        EXPECT_EQ(c.ratio, p.ratio);
        EXPECT_EQ(170.0f, p.threshold);
        EXPECT_EQ(kSpectrumMarker, p.marker);
    }
}

// B plane of width x height: 0 everywhere (B - 1 = -1) and 2 inside the
// inclusive rectangle (B - 1 = +1).
std::vector<uint8_t> Block(int32_t w, int32_t h, int32_t left, int32_t top, int32_t right,
                           int32_t bottom) {
    std::vector<uint8_t> b(static_cast<size_t>(w) * h, 0);
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = left; x <= right; ++x) b[static_cast<size_t>(y) * w + x] = 2;
    return b;
}

TEST(FindMoireRectangle, FindsTheBlockAndSquaresExtremeAspects) {
    struct Case {
        const char* name;
        int32_t w, h;
        int32_t block[4];     // left, top, right, bottom
        int32_t expected[8];  // TL, TR, BR, BL
    };
    const Case cases[] = {
        // 100 x 20 (aspect 0.2): a square of side 100 around its centre
        // (100, 20), clipped to the 40-pixel height.
        {"flat rectangle squared", 300, 40, {50, 10, 150, 30}, {50, 0, 150, 0, 150, 39, 50, 39}},
        {"moderate aspect kept", 200, 100, {40, 20, 120, 80}, {40, 20, 120, 20, 120, 80, 40, 80}},
        // trunc(80 * 0.005 + 0.5) = 0: the step becomes 1 and the search ends.
        {"80 pixels high", 50, 80, {10, 10, 45, 60}, {10, 10, 45, 10, 45, 60, 10, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> b =
            Block(c.w, c.h, c.block[0], c.block[1], c.block[2], c.block[3]);
        RegionCandidate region{};
        region.cost = 3.0f;
        region.nReserved = 11;
        ASSERT_EQ(SUCCESS, FindMoireRectangle(b.data(), c.w, c.h, c.w, &region));
        for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(c.expected[k], region.corners[k]) << k;
        EXPECT_EQ(3.0f, region.cost);
        EXPECT_EQ(11, region.nReserved);
    }
}

TEST(RegionFromPattern, ConstantAndBlockPatterns) {
    // A constant pattern image has no range to stretch: it must still give a
    // rectangle inside the image (no division by the empty range).
    for (uint8_t value : {0, 200}) {
        SCOPED_TRACE(static_cast<int>(value));
        std::vector<uint8_t> flat(64 * 64, value);
        RegionCandidate region{};
        ASSERT_EQ(SUCCESS, RegionFromPattern(flat.data(), 64, 64, 64, &region));
        for (int32_t k = 0; k < 8; ++k) {
            EXPECT_GE(region.corners[k], 0);
            EXPECT_LT(region.corners[k], 64);
        }
        if (value == 200) {  // everything bright: the whole image
            const int32_t whole[8] = {0, 0, 63, 0, 63, 63, 0, 63};
            for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(whole[k], region.corners[k]);
        }
    }
    // A bright block on a dark plane (row stride wider than the row).
    const int32_t w = 128, h = 96, stride = 136;
    std::vector<uint8_t> pattern(static_cast<size_t>(stride) * h, 0);
    for (int32_t y = 20; y < 80; ++y)
        for (int32_t x = 40; x < 100; ++x) pattern[static_cast<size_t>(y) * stride + x] = 255;
    RegionCandidate region{};
    ASSERT_EQ(SUCCESS, RegionFromPattern(pattern.data(), stride, w, h, &region));
    EXPECT_NEAR(39, region.corners[0], 1);
    EXPECT_NEAR(19, region.corners[1], 1);
    EXPECT_NEAR(100, region.corners[4], 1);
    EXPECT_NEAR(80, region.corners[5], 1);
}

// NV21 image: gradient, with dot noise inside the given rectangle (none when
// the rectangle is empty).
TestImage Photo(int32_t w, int32_t h, int32_t x0 = 0, int32_t y0 = 0, int32_t x1 = 0,
                int32_t y1 = 0) {
    TestImage img = TestImage::Filled(FORMAT_NV21, w, h);
    orva_test::FillGradient(img.luma(), img.stride(), w, h);
    if (x1 > x0 && y1 > y0) orva_test::AddDotNoise(img.luma(), img.stride(), x0, y0, x1, y1, 60);
    return img;
}

void ExpectRectangle(const RegionCandidate& r, int32_t w, int32_t h) {
    const int32_t* c = r.corners;
    EXPECT_EQ(c[0], c[6]);  // left
    EXPECT_EQ(c[2], c[4]);  // right
    EXPECT_EQ(c[1], c[3]);  // top
    EXPECT_EQ(c[5], c[7]);  // bottom
    EXPECT_LE(0, c[0]);
    EXPECT_LT(c[0], c[2]);
    EXPECT_LT(c[2], w);
    EXPECT_LE(0, c[1]);
    EXPECT_LT(c[1], c[5]);
    EXPECT_LT(c[5], h);
}

TEST(DetectMoirePattern, RefusedCallsWriteNothing) {
    ImageCorrectionCpu ic;
    TestImage img = TestImage::Filled(FORMAT_NV21, 64, 64, 100);
    uint8_t flag = 7;
    RegionCandidate region{};
    EXPECT_EQ(ERROR_INVALID_PARAM, ic.DetectMoirePattern(nullptr, &flag, &region));
    EXPECT_EQ(ERROR_INVALID_PARAM, ic.DetectMoirePattern(img.get(), nullptr, &region));
    Image broken = img.img;
    broken.pData = nullptr;
    EXPECT_EQ(ERROR_INVALID_PARAM, ic.DetectMoirePattern(&broken, &flag, &region));
    broken = img.img;
    broken.nStrides[0] = 10;  // shorter than a row
    EXPECT_EQ(ERROR_INVALID_PARAM, ic.DetectMoirePattern(&broken, &flag, &region));
    broken = img.img;
    broken.sFormat = 9;
    EXPECT_EQ(ERROR_UNSUPPORTED, ic.DetectMoirePattern(&broken, &flag, &region));
    EXPECT_EQ(7, flag);
    EXPECT_EQ(nullptr, ObjectInternals::Workspace(ic));
}

TEST(DetectMoirePattern, FlatPowerOfTwoImageHasNoMoireAndZeroCorners) {
    ImageCorrectionCpu ic;  // never initialised: the operation works all the same
    TestImage img = TestImage::Filled(FORMAT_NV21, 1024, 512, 90);
    uint8_t flag = 7;
    RegionCandidate region;
    for (int32_t& v : region.corners) v = 9;
    region.cost = 1.5f;
    region.nReserved = 42;
    ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(img.get(), &flag, &region));
    EXPECT_EQ(0, flag);
    for (int32_t v : region.corners) EXPECT_EQ(0, v);
    EXPECT_EQ(1.5f, region.cost);
    EXPECT_EQ(42, region.nReserved);
    // The analysis stays cached for a following de-moiré.
    ASSERT_NE(nullptr, ObjectInternals::Workspace(ic));
    EXPECT_EQ(1024, ObjectInternals::Workspace(ic)->sourceWidth);
    EXPECT_EQ(512, ObjectInternals::Workspace(ic)->sourceHeight);
}

TEST(DetectMoirePattern, FineRasterIsFoundInEveryInputFormat) {
    const int32_t w = 1024, h = 1000;  // a height the 16-row bands do not divide
    TestImage nv21 = Photo(w, h, 0, 0, w, h);
    // The same luma as a grey image, and as RGB888 / RGBA8888 whose grey is
    // that luma (equal channels), with row padding.
    TestImage grey = TestImage::Filled(FORMAT_GRAY, w, h);
    TestImage rgb = TestImage::Padded(FORMAT_RGB888, w, h, 5, 9);
    TestImage rgba = TestImage::Padded(FORMAT_RGBA8888, w, h, 3, 9);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = nv21.at(x, y);
            grey.at(x, y) = v;
            for (int32_t c = 0; c < 3; ++c) {
                rgb.Row(y)[3 * x + c] = v;
                rgba.Row(y)[4 * x + c] = v;
            }
        }
    std::vector<float> first;
    RegionCandidate firstRegion{};
    for (TestImage* img : {&nv21, &grey, &rgb, &rgba}) {
        SCOPED_TRACE(img->img.sFormat);
        ImageCorrectionCpu ic;
        uint8_t flag = 7;
        RegionCandidate region{};
        ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(img->get(), &flag, &region));
        EXPECT_EQ(1, flag);
        ExpectRectangle(region, w, h);
        // Every format analyses the same luma: the same spectrum and region.
        const SpectrumWorkspace* ws = ObjectInternals::Workspace(ic);
        ASSERT_NE(nullptr, ws);
        const std::vector<float> spectrum(ws->spectrum,
                                          ws->spectrum + static_cast<size_t>(ws->W2) * ws->H2);
        if (first.empty()) {
            first = spectrum;
            firstRegion = region;
        }
        EXPECT_TRUE(spectrum == first);
        for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(firstRegion.corners[k], region.corners[k]);
        uint8_t again = 7;
        ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(img->get(), &again, nullptr));
        EXPECT_EQ(1, again);
    }
    // Without the raster the same photo is clean.
    TestImage clean = Photo(w, h);
    ImageCorrectionCpu ic;
    uint8_t flag = 7;
    ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(clean.get(), &flag, nullptr));
    EXPECT_EQ(0, flag);
}

TEST(DetectMoirePattern, SingleAnalysisUpTo4096TiledBeyond) {
    struct Case {
        int32_t w, h;
        int32_t tiles, H2, W2;
    };
    const Case cases[] = {{4096, 3000, 0, 4096, 4096}, {4097, 3000, 6, 4096, 6144}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        ImageCorrectionCpu ic;
        TestImage img = TestImage::Filled(FORMAT_GRAY, c.w, c.h, 100);
        uint8_t flag = 7;
        ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(img.get(), &flag, nullptr));
        ASSERT_NE(nullptr, ObjectInternals::Workspace(ic));
        EXPECT_EQ(c.tiles, ObjectInternals::Workspace(ic)->tileCount);
        EXPECT_EQ(c.H2, ObjectInternals::Workspace(ic)->H2);
        EXPECT_EQ(c.W2, ObjectInternals::Workspace(ic)->W2);
    }
}

TEST(DetectMoirePattern, TiledRegionCoversTheRasterInImageCoordinates) {
    struct Case {
        const char* name;
        int32_t x0, y0, x1, y1;  // raster area
        int32_t slack;           // how far the region may reach beyond it
    };
    const Case cases[] = {
        {"inside the first tile", 500, 600, 2000, 2000, 16},
        {"inside a tile of the middle column", 2500, 500, 3500, 1500, 16},
        // Across four tiles: the bounding box of the tiles' rectangles, each
        // at least half as high as its tile's part of the image.
        {"across tiles", 3000, 1200, 4400, 2600, 400},
    };
    const int32_t w = 5000, h = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage img = Photo(w, h, c.x0, c.y0, c.x1, c.y1);
        ImageCorrectionCpu ic;
        uint8_t flag = 7;
        RegionCandidate region{};
        ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(img.get(), &flag, &region));
        ASSERT_EQ(1, flag);
        ExpectRectangle(region, w, h);
        const int32_t left = region.corners[0], top = region.corners[1];
        const int32_t right = region.corners[4], bottom = region.corners[5];
        EXPECT_LE(left, c.x0 + 2);
        EXPECT_GE(right, c.x1 - 3);
        EXPECT_LE(top, c.y0 + 2);
        EXPECT_GE(bottom, c.y1 - 3);
        EXPECT_GE(left, c.x0 - c.slack);
        EXPECT_LE(right, c.x1 + c.slack);
        EXPECT_GE(top, c.y0 - c.slack);
        EXPECT_LE(bottom, c.y1 + c.slack);
    }
    // Without the raster: no moiré, zero corners.
    TestImage clean = Photo(w, h);
    ImageCorrectionCpu ic;
    uint8_t flag = 7;
    RegionCandidate region{};
    region.corners[3] = 5;
    ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(clean.get(), &flag, &region));
    EXPECT_EQ(0, flag);
    for (int32_t v : region.corners) EXPECT_EQ(0, v);
}

TEST(DetectMoirePattern, CachedWorkspaceIsReplacedAndReleased) {
    TestImage small = TestImage::Filled(FORMAT_GRAY, 256, 128, 80);
    TestImage large = TestImage::Filled(FORMAT_GRAY, 512, 256, 80);
    uint8_t flag = 0;
    {
        ImageCorrectionCpu ic;
        ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(small.get(), &flag, nullptr));
        ASSERT_NE(nullptr, ObjectInternals::Workspace(ic));
        ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(large.get(), &flag, nullptr));
        ASSERT_NE(nullptr, ObjectInternals::Workspace(ic));
        EXPECT_EQ(512, ObjectInternals::Workspace(ic)->sourceWidth);
        EXPECT_EQ(SUCCESS, ic.DeInit());
        EXPECT_EQ(nullptr, ObjectInternals::Workspace(ic));
        EXPECT_EQ(SUCCESS, ic.DeInit());
        // Init starts without a workspace, and a detection after it caches one
        // that DeInit releases again.
        ASSERT_EQ(SUCCESS, ic.Init());
        EXPECT_EQ(nullptr, ObjectInternals::Workspace(ic));
        ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(small.get(), &flag, nullptr));
        EXPECT_NE(nullptr, ObjectInternals::Workspace(ic));
        EXPECT_EQ(SUCCESS, ic.DeInit());
        EXPECT_EQ(nullptr, ObjectInternals::Workspace(ic));
        ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(small.get(), &flag, nullptr));
    }  // the destructor releases the last one
    // Through the public factory as a caller does it.
    Context* context = Context::newInstance(OPERATION_MODE_DEFAULT);
    ASSERT_NE(nullptr, context);
    ImageCorrection* ic = ImageCorrection::newInstance(context, IMAGE_MODE_DEFAULT);
    ASSERT_NE(nullptr, ic);
    ASSERT_EQ(SUCCESS, ic->DetectMoirePattern(small.get(), &flag, nullptr));
    EXPECT_EQ(SUCCESS, ImageCorrection::deleteInstance(ic));
    EXPECT_EQ(SUCCESS, Context::deleteInstance(context));
}

TEST(DetectMoirePattern, OnePixelHighImageFailsCleanly) {
    ImageCorrectionCpu ic;
    TestImage img = TestImage::Filled(FORMAT_GRAY, 64, 1, 100);
    uint8_t flag = 7;
    EXPECT_EQ(ERROR_PROCESSING_FAILED, ic.DetectMoirePattern(img.get(), &flag, nullptr));
    EXPECT_EQ(nullptr, ObjectInternals::Workspace(ic));  // no half-built analysis is kept
}

}  // namespace
}  // namespace ORVA
