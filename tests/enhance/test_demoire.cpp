// De-moiré filtering: parameters, the pass-through of clean images, the
// filtering of rasters (single and tiled), the one-time reuse of a
// detection's workspace, and the failure path.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "api/image_correction_cpu.h"
#include "api/object_internals.h"
#include "enhance/demoire.h"
#include "image/image_convert.h"
#include "moire/moire_analysis.h"
#include "moire/spectrum_workspace.h"
#include "support/corrector.h"
#include "support/moire_planes.h"

namespace ORVA {
namespace {

using orva_test::TestImage;

TEST(DemoireParameters, FollowTheImageSize) {
    struct Case {
        bool tiled;
        int32_t w, h;
        float threshold, ratio;
        int32_t margin, required, gaussian;
    };
    const Case cases[] = {
        {false, 1920, 1080, 160.0f, 0.3f, 3, 415, 3},
        {false, 3000, 2000, 160.0f, 0.25f, 5, 900, 5},  // trunc(6e6 * 0.00015 + 0.5)
        {true, 5000, 3000, 165.0f, 0.25f, 5, 1500, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const DemoireParameters p =
            c.tiled ? TiledDemoireParameters(c.w, c.h) : SingleDemoireParameters(c.w, c.h);
        EXPECT_EQ(c.threshold, p.analysis.threshold);
        EXPECT_EQ(c.ratio, p.analysis.ratio);
        EXPECT_EQ(c.margin, p.analysis.margin);
        EXPECT_EQ(c.required, p.analysis.required);
        EXPECT_EQ(kSpectrumMarker, p.analysis.marker);
        EXPECT_EQ(c.gaussian, p.gaussian);
    }
}

// NV21 photo: gradient luma, chroma that varies, dot noise in a rectangle.
TestImage Photo(int32_t w, int32_t h, int32_t x0 = 0, int32_t y0 = 0, int32_t x1 = 0,
                int32_t y1 = 0) {
    TestImage img = TestImage::Filled(FORMAT_NV21, w, h);
    orva_test::FillGradient(img.luma(), img.stride(), w, h);
    if (x1 > x0 && y1 > y0) orva_test::AddDotNoise(img.luma(), img.stride(), x0, y0, x1, y1, 60);
    uint8_t* chroma = img.luma() + static_cast<size_t>(img.stride()) * h;
    for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w; ++x)
            chroma[static_cast<size_t>(y) * img.stride() + x] =
                static_cast<uint8_t>(100 + (x + 3 * y) % 50);
    return img;
}

std::vector<uint8_t> Plane(const Image& img, int32_t plane) {
    const int32_t rows = plane == 0 ? img.nHeight : img.nHeight / 2;
    const int32_t bytes = img.sFormat == FORMAT_RGB888 ? 3 * img.nWidth : img.nWidth;
    const uint8_t* base =
        img.pData + (plane == 0 ? 0 : static_cast<size_t>(img.nStrides[0]) * img.nHeight);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = base + static_cast<size_t>(y) * img.nStrides[plane];
        out.insert(out.end(), row, row + bytes);
    }
    return out;
}

// Spots in the luma of an NV21 image, counted with the detector's constants.
int32_t Spots(TestImage& img) {
    SpectrumWorkspace* ws = nullptr;
    uint8_t flag = 0;
    int32_t count = -1;
    const MoireParameters p = DetectionParameters(img.img.nWidth, img.img.nHeight);
    EXPECT_EQ(SUCCESS, AnalyseLuma(img.luma(), img.img.nWidth, img.img.nHeight, img.stride(), p, ws,
                                   &flag, nullptr, &count));
    ReleaseWorkspace(&ws);
    return count;
}

// After a de-moiré the workspace holds no analysis; its blocks stay for the
// next analysis of the same layout.
void ExpectConsumed(SpectrumWorkspace*& ws) {
    ASSERT_NE(nullptr, ws);
    EXPECT_EQ(0, ws->analysed);
}

TEST(DemoireImage, CleanImagePassesThroughUnchanged) {
    // Smooth content that is periodic over the power-of-two frame, so that
    // neither the content nor its borders put bright spots in the spectrum.
    const int32_t w = 1024, h = 512;
    TestImage in = Photo(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            in.at(x, y) = static_cast<uint8_t>(
                lround(128.0 + 60.0 * cos(2.0 * M_PI * x / w) * cos(2.0 * M_PI * y / h)));
    TestImage out = TestImage::Filled(FORMAT_NV21, w, h, 0, 0);
    SpectrumWorkspace* ws = nullptr;
    ASSERT_EQ(SUCCESS, DemoireImage(in.get(), ws, out.get()));
    ExpectConsumed(ws);
    EXPECT_EQ(Plane(in.img, 0), Plane(out.img, 0));
    EXPECT_EQ(Plane(in.img, 1), Plane(out.img, 1));

    // An RGB888 output receives the NV21 data converted to packed RGB.
    Image* rgb = CreateImage(h, w, FORMAT_RGB888);
    Image* expected = CreateImage(h, w, FORMAT_RGB888);
    ASSERT_NE(nullptr, rgb);
    ASSERT_NE(nullptr, expected);
    ASSERT_EQ(SUCCESS, ConvertImage(in.get(), FORMAT_RGB888, expected));
    ASSERT_EQ(SUCCESS, DemoireImage(in.get(), ws, rgb));
    EXPECT_EQ(Plane(*expected, 0), Plane(*rgb, 0));
    DestroyImage(rgb);
    DestroyImage(expected);

    // A grey output receives the luma, within its own rows.
    TestImage grey = TestImage::Filled(FORMAT_GRAY, w, h, 0);
    grey.block.resize(grey.block.size() + 64, 0xEE);  // guard bytes after the plane
    grey.img.pData = grey.block.data();
    ASSERT_EQ(SUCCESS, DemoireImage(in.get(), ws, grey.get()));
    EXPECT_EQ(Plane(in.img, 0), Plane(grey.img, 0));
    for (size_t i = grey.block.size() - 64; i < grey.block.size(); ++i)
        ASSERT_EQ(0xEE, grey.block[i]);
    ReleaseWorkspace(&ws);
}

TEST(DemoireImage, RasterIsFilteredAndChromaKept) {
    struct Case {
        int32_t w, h, x0, y0, x1, y1;
    };
    // Single (with a 3 x 3 and a 5 x 5 smoothing) and tiled, also with a
    // last tile column narrower than the overlap the tiles share.
    const Case cases[] = {
        {1024, 768, 0, 0, 1024, 768},
        {2400, 1600, 600, 400, 1800, 1200},
        {5000, 3000, 500, 600, 2000, 2000},
        {5960, 1200, 500, 200, 2000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        TestImage in = Photo(c.w, c.h, c.x0, c.y0, c.x1, c.y1);
        TestImage out = TestImage::Filled(FORMAT_NV21, c.w, c.h, 0, 0);
        SpectrumWorkspace* ws = nullptr;
        ASSERT_EQ(SUCCESS, DemoireImage(in.get(), ws, out.get()));
        ExpectConsumed(ws);
        ReleaseWorkspace(&ws);
        EXPECT_EQ(Plane(in.img, 1), Plane(out.img, 1));
        const int32_t before = Spots(in), after = Spots(out);
        EXPECT_LT(after, before / 4) << before << " -> " << after;
        // The raster's contrast is gone; the background keeps its level.
        int64_t rasterDiff = 0, backgroundDiff = 0, rasterN = 0, backgroundN = 0;
        for (int32_t y = 0; y < c.h; y += 3)
            for (int32_t x = 0; x < c.w; x += 3) {
                const int32_t d = abs(static_cast<int32_t>(out.at(x, y)) - in.at(x, y));
                const bool raster = x >= c.x0 + 8 && x < c.x1 - 8 && y >= c.y0 + 8 && y < c.y1 - 8;
                const bool background =
                    x < c.x0 - 40 || x >= c.x1 + 40 || y < c.y0 - 40 || y >= c.y1 + 40;
                if (raster) {
                    rasterDiff += d;
                    ++rasterN;
                }
                if (background) {
                    backgroundDiff += d;
                    ++backgroundN;
                }
            }
        EXPECT_GT(rasterDiff, 30 * rasterN);  // +-60 dots flattened towards their mean
        if (backgroundN > 0) {
            EXPECT_LT(backgroundDiff, 8 * backgroundN);
        }
    }
}

TEST(DemoireImage, OutputWrittenInPlaceOrThroughACopyHoldsTheSameBytes) {
    // A raster that is filtered; the reference is an output of its own.
    const int32_t w = 1024, h = 768;
    const TestImage in = Photo(w, h, 200, 100, 800, 600);
    TestImage expected = TestImage::Filled(FORMAT_NV21, w, h, 0, 0);
    SpectrumWorkspace* ws = nullptr;
    ASSERT_EQ(SUCCESS, DemoireImage(in.get(), ws, expected.get()));
    ASSERT_NE(Plane(in.img, 0), Plane(expected.img, 0));

    // Into the input itself, and into an output with other pitches.
    TestImage same = in.Clone();
    EXPECT_TRUE(DemoireWritesInto(same.get(), same.get()));
    ASSERT_EQ(SUCCESS, DemoireImage(same.get(), ws, same.get()));
    EXPECT_EQ(Plane(expected.img, 0), Plane(same.img, 0));
    EXPECT_EQ(Plane(expected.img, 1), Plane(same.img, 1));
    TestImage wide(FORMAT_NV21, w, h, w + 24, w + 40, 0x5A);
    EXPECT_TRUE(DemoireWritesInto(in.get(), wide.get()));
    ASSERT_EQ(SUCCESS, DemoireImage(in.get(), ws, wide.get()));
    EXPECT_EQ(Plane(expected.img, 0), Plane(wide.img, 0));
    EXPECT_EQ(Plane(expected.img, 1), Plane(wide.img, 1));

    // An output that overlaps the input (ten rows further on in one block)
    // is written through a copy, after the input has been read.
    const size_t bytes = in.used;
    std::vector<uint8_t> block(bytes + 10 * static_cast<size_t>(w));
    memcpy(block.data(), in.block.data(), bytes);
    Image src = in.img, dst = in.img;
    src.pData = block.data();
    dst.pData = block.data() + 10 * static_cast<size_t>(w);
    EXPECT_FALSE(DemoireWritesInto(&src, &dst));
    ASSERT_EQ(SUCCESS, DemoireImage(&src, ws, &dst));
    EXPECT_EQ(Plane(expected.img, 0), Plane(dst, 0));
    EXPECT_EQ(Plane(expected.img, 1), Plane(dst, 1));
    ReleaseWorkspace(&ws);

    // The public operation in place gives what it gives into another image.
    orva_test::Corrector corrector;
    ASSERT_EQ(SUCCESS, corrector.status());
    TestImage apart = TestImage::Filled(FORMAT_NV21, w, h, 0, 0);
    TestImage inPlace = in.Clone();
    ASSERT_EQ(SUCCESS,
              corrector->EnhanceImage(inPlace.get(), 0, 0, ENHANCE_MODE_DEMOIRE, inPlace.get()));
    TestImage input = in.Clone();
    ASSERT_EQ(SUCCESS,
              corrector->EnhanceImage(input.get(), 0, 0, ENHANCE_MODE_DEMOIRE, apart.get()));
    EXPECT_EQ(Plane(expected.img, 0), Plane(apart.img, 0));
    EXPECT_EQ(Plane(apart.img, 0), Plane(inPlace.img, 0));
    EXPECT_EQ(Plane(apart.img, 1), Plane(inPlace.img, 1));
}

TEST(DemoireImage, DetectionWorkspaceIsReusedOnceForTheSameSize) {
    // The detection sees a flat image of 100; the filter is then given a flat
    // image of 200.  A reused workspace transforms the detected image back
    // (luma 100); a fresh analysis finds nothing and copies the input (200).
    TestImage detected = TestImage::Filled(FORMAT_NV21, 256, 128, 100);
    TestImage filtered = TestImage::Filled(FORMAT_NV21, 256, 128, 200);
    TestImage other = TestImage::Filled(FORMAT_NV21, 512, 256, 200);
    auto lumaOf = [](TestImage& img) { return img.at(img.img.nWidth / 2, img.img.nHeight / 2); };
    ImageCorrectionCpu ic;
    uint8_t flag = 7;
    ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(detected.get(), &flag, nullptr));
    ASSERT_EQ(0, flag);
    ASSERT_NE(nullptr, ObjectInternals::Workspace(ic));

    TestImage out1 = TestImage::Filled(FORMAT_NV21, 256, 128);
    const float* blocks = ObjectInternals::Workspace(ic)->spectrum;
    ASSERT_EQ(SUCCESS, DemoireImage(filtered.get(), ObjectInternals::Workspace(ic), out1.get()));
    ExpectConsumed(ObjectInternals::Workspace(ic));
    EXPECT_EQ(Plane(detected.img, 0), Plane(out1.img, 0));  // reused: the detected image
    TestImage out2 = TestImage::Filled(FORMAT_NV21, 256, 128);
    ASSERT_EQ(SUCCESS, DemoireImage(filtered.get(), ObjectInternals::Workspace(ic), out2.get()));
    EXPECT_EQ(200, lumaOf(out2));  // consumed: analysed afresh, in the same blocks
    ExpectConsumed(ObjectInternals::Workspace(ic));
    EXPECT_EQ(blocks, ObjectInternals::Workspace(ic)->spectrum);

    // Another size: the cached workspace is replaced, not used.
    ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(detected.get(), &flag, nullptr));
    TestImage out3 = TestImage::Filled(FORMAT_NV21, 512, 256);
    ASSERT_EQ(SUCCESS, DemoireImage(other.get(), ObjectInternals::Workspace(ic), out3.get()));
    EXPECT_EQ(200, lumaOf(out3));
    ExpectConsumed(ObjectInternals::Workspace(ic));
    EXPECT_EQ(512, ObjectInternals::Workspace(ic)->W2);

    // The tiled layout keeps the detected luma rather than every tile's
    // spectrum: a reused analysis still filters the detected image, also
    // when the filter writes over its own input.
    TestImage wide = TestImage::Filled(FORMAT_NV21, 4160, 64, 100);
    TestImage wideOut = TestImage::Filled(FORMAT_NV21, 4160, 64);
    TestImage wideFiltered = TestImage::Filled(FORMAT_NV21, 4160, 64, 200);
    ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(wide.get(), &flag, nullptr));
    ASSERT_EQ(3, ObjectInternals::Workspace(ic)->tileCount);
    ASSERT_EQ(SUCCESS, DemoireImage(wide.get(), ObjectInternals::Workspace(ic), wideOut.get()));
    ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(wide.get(), &flag, nullptr));
    ASSERT_EQ(SUCCESS,
              DemoireImage(wideFiltered.get(), ObjectInternals::Workspace(ic), wideFiltered.get()));
    ExpectConsumed(ObjectInternals::Workspace(ic));
    EXPECT_EQ(Plane(wideOut.img, 0), Plane(wideFiltered.img, 0));
    EXPECT_EQ(SUCCESS, ic.DeInit());
    EXPECT_EQ(nullptr, ObjectInternals::Workspace(ic));
}

TEST(DemoireImage, TiledFilterGivesTheSameBytesWhicheverTileSpectraAreKept) {
    // A raster across four of the six tiles of a 5000 x 3000 image (tiles 1,
    // 2, 4 and 5): with the first two tiles' spectra kept (what the budget
    // allows), the region search reads one kept spectrum and three made
    // again, the filter two and four.  That gives the region and the filtered
    // bytes of no kept spectrum, after a detection and from scratch (the
    // filter's own analysis).
    const int32_t w = 5000, h = 3000;
    TestImage in = Photo(w, h, 3000, 1200, 4400, 2600);
    struct Result {
        RegionCandidate region;
        std::vector<uint8_t> afterDetection, fromScratch;
    };
    auto run = [&](int32_t limit, Result& r) {
        SetKeptTileSpectra(limit);
        const int32_t kept = std::min(limit, 2);
        ImageCorrectionCpu ic;
        uint8_t flag = 7;
        r.region = RegionCandidate{};
        ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(in.get(), &flag, &r.region));
        ASSERT_EQ(1, flag);
        SpectrumWorkspace*& ws = ObjectInternals::Workspace(ic);
        ASSERT_EQ(6, ws->tileCount);
        for (int32_t i = 0; i < ws->tileCount; ++i)
            EXPECT_EQ(i < kept, ws->tiles[i].spectrum != nullptr) << "tile " << i;
        TestImage out = TestImage::Filled(FORMAT_NV21, w, h, 0, 0);
        ASSERT_EQ(SUCCESS, DemoireImage(in.get(), ws, out.get()));
        ExpectConsumed(ws);
        r.afterDetection = Plane(out.img, 0);
        SpectrumWorkspace* own = nullptr;
        ASSERT_EQ(SUCCESS, DemoireImage(in.get(), own, out.get()));
        ReleaseWorkspace(&own);
        r.fromScratch = Plane(out.img, 0);
    };
    Result none, some;
    run(0, none);
    run(kMaxTiles, some);
    SetKeptTileSpectra(kMaxTiles);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(Plane(in.img, 0) != none.afterDetection);
    EXPECT_TRUE(Plane(in.img, 0) != none.fromScratch);
    EXPECT_EQ(0, memcmp(none.region.corners, some.region.corners, sizeof none.region.corners));
    EXPECT_TRUE(none.afterDetection == some.afterDetection);
    EXPECT_TRUE(none.fromScratch == some.fromScratch);
}

TEST(DemoireImage, EnhanceImageModeFourConsumesTheDetection) {
    // The same reuse through the public operations: detect on a flat 100,
    // enhance a flat 200 of the same (aligned) size in mode 4.
    orva_test::Corrector corrector;
    ASSERT_EQ(SUCCESS, corrector.status());
    ImageCorrection& ic = *corrector;
    TestImage detected = TestImage::Filled(FORMAT_NV21, 256, 128, 100);
    TestImage filtered = TestImage::Filled(FORMAT_NV21, 256, 128, 200);
    uint8_t flag = 7;
    ASSERT_EQ(SUCCESS, ic.DetectMoirePattern(detected.get(), &flag, nullptr));
    TestImage out = TestImage::Filled(FORMAT_NV21, 256, 128);
    ASSERT_EQ(SUCCESS, ic.EnhanceImage(filtered.get(), 0, 0, ENHANCE_MODE_DEMOIRE, out.get()));
    ExpectConsumed(ObjectInternals::Workspace(ic));
    EXPECT_EQ(Plane(detected.img, 0), Plane(out.img, 0));
    ASSERT_EQ(SUCCESS, ic.EnhanceImage(filtered.get(), 0, 0, ENHANCE_MODE_DEMOIRE, out.get()));
    EXPECT_EQ(Plane(filtered.img, 0), Plane(out.img, 0));
    EXPECT_EQ(SUCCESS, ic.DeInit());
}

TEST(DemoireImage, FailedFilterLeavesTheLumaUnfiltered) {
    // A single row has no spectrum: the analysis fails, the output gets the
    // input's luma, the status says so and no workspace is left.
    TestImage in = TestImage::Filled(FORMAT_NV21, 64, 1);
    for (int32_t x = 0; x < 64; ++x) in.at(x, 0) = static_cast<uint8_t>(3 * x);
    TestImage out = TestImage::Filled(FORMAT_NV21, 64, 1, 0);
    SpectrumWorkspace* ws = nullptr;
    ASSERT_EQ(SUCCESS, CreateSingleWorkspace(ws, 8, 8));
    EXPECT_EQ(ERROR_PROCESSING_FAILED, DemoireImage(in.get(), ws, out.get()));
    EXPECT_EQ(nullptr, ws);
    EXPECT_EQ(Plane(in.img, 0), Plane(out.img, 0));

    // Refused arguments also leave no workspace behind.
    ASSERT_EQ(SUCCESS, CreateSingleWorkspace(ws, 8, 8));
    EXPECT_EQ(ERROR_INVALID_PARAM, DemoireImage(nullptr, ws, out.get()));
    EXPECT_EQ(nullptr, ws);
    TestImage small = TestImage::Filled(FORMAT_NV21, 32, 1);
    EXPECT_EQ(ERROR_INVALID_PARAM, DemoireImage(in.get(), ws, small.get()));
}

}  // namespace
}  // namespace ORVA
