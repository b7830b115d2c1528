#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "camera_model.h"
#include "image/image_convert.h"
#include "rectify/rectify.h"
#include "rectify_fixture.h"
#include "support/test_image.h"

namespace rectify_test {
namespace {

using namespace ORVA;
using orva_test::Rgb;
using orva_test::TestImage;

RegionCandidate Region(std::initializer_list<int32_t> c) {
    RegionCandidate r{};
    int i = 0;
    for (int32_t v : c) r.corners[i++] = v;
    return r;
}

RegionCandidate FullRegion(int32_t w, int32_t h) {
    return Region({0, 0, w - 1, 0, w - 1, h - 1, 0, h - 1});
}

Rgb Pattern(int x, int y) {
    return Rgb{static_cast<uint8_t>((x * 7 + y * 3) & 0xFF), static_cast<uint8_t>((x * y) & 0xFF),
               static_cast<uint8_t>((200 - x + 2 * y) & 0xFF)};
}

TestImage PatternImage(int32_t format, int32_t w, int32_t h, int32_t pitch0 = 0) {
    TestImage t(format, w, h, pitch0);
    orva_test::Paint(t, Pattern);
    return t;
}

const uint8_t* Pixel(const TestImage& t, int x, int y) { return t.Row(y) + 3 * x; }

using RectifiedWarp = RectifyTest;

TEST_F(RectifiedWarp, IdentityRegionCopiesTopLeftBlock) {
    const TestImage in = PatternImage(FORMAT_RGB888, 61, 47, 200);
    for (int32_t pitch : {0, 120}) {
        TestImage out(FORMAT_RGB888, 32, 24, pitch, 0, 0xEE);
        RegionCandidate r = FullRegion(32, 24);
        ASSERT_EQ(ic.GetRectifiedImages(const_cast<Image*>(&in.img), 1, &r, &out.img), SUCCESS);
        for (int y = 0; y < 24; ++y) {
            ASSERT_EQ(memcmp(out.Row(y), in.Row(y), 96), 0) << y;
            if (pitch) {
                EXPECT_EQ(out.Row(y)[96], 0xEE);  // padding bytes untouched
            }
        }
    }
    // An NV21 input of mild colours (no clipping in RGB): luma survives the
    // trip through RGB888.
    TestImage nv(FORMAT_NV21, 64, 48);
    orva_test::Paint(nv, [](int x, int y) {
        return Rgb{static_cast<uint8_t>(100 + (x * 3) % 60),
                   static_cast<uint8_t>(110 + (y * 5) % 50),
                   static_cast<uint8_t>(120 + ((x + y) * 2) % 40)};
    });
    TestImage out(FORMAT_NV21, 32, 24);
    RegionCandidate r = FullRegion(32, 24);
    ASSERT_EQ(ic.GetRectifiedImages(&nv.img, 1, &r, &out.img), SUCCESS);
    int worst = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) worst = std::max(worst, abs(out.Row(y)[x] - nv.Row(y)[x]));
    }
    EXPECT_LE(worst, 3);
}

// An identity region larger than the source must not read past the image:
// the part beyond it comes out white.
// Every input format warps as its RGB888 conversion does: the warp converts
// only the box it reads, which must give the pixels of the whole conversion,
// for boxes inside the image, at its edges, reaching outside it, and for the
// identity block.
TEST_F(RectifiedWarp, EveryInputFormatWarpsAsItsRgbConversion) {
    struct Scene {
        int32_t width, nv21Pitch;
        std::vector<int32_t> heights;
        std::vector<RegionCandidate> regions;
        int32_t outWidth, outHeight;
    };
    const Scene scenes[] = {
        {59,
         64,
         {48, 47},
         {
             Region({9, 7, 50, 11, 47, 38, 12, 35}),  // inside, one pixel of margin
             Region({0, 3, 56, 0, 58, 44, 1, 46}),    // on the image's edges
             Region({-6, 5, 52, -4, 66, 49, 3, 40}),  // partly outside
             Region({0, 0, 31, 0, 31, 23, 0, 23}),    // identity block
         },
         32,
         24},
        // Pages of many bands, where the converted rows of the source slide
        // down with the bands, or are read back upwards; an odd height ends
        // on a lone row.
        {300,
         304,
         {400, 401},
         {
             Region({40, 30, 250, 110, 190, 380, 12, 300}),  // tilted by about 20 degrees
             Region({260, 370, 30, 390, 45, 20, 280, 35}),   // upside down
             Region({290, 20, 280, 390, 10, 385, 20, 10}),   // a quarter turn
             Region({120, 10, 180, 12, 298, 398, 2, 396}),   // strong perspective
         },
         160,
         251},
    };
    for (const Scene& scene : scenes) {
        for (int32_t format : {FORMAT_NV21, FORMAT_GRAY, FORMAT_RGBA8888}) {
            for (int32_t h : scene.heights) {
                if (format == FORMAT_NV21 && (h & 1)) continue;
                const TestImage rgb = PatternImage(FORMAT_RGB888, scene.width, h);
                TestImage in(format, scene.width, h, format == FORMAT_NV21 ? scene.nv21Pitch : 0);
                ASSERT_EQ(ConvertImage(&rgb.img, format, &in.img), SUCCESS);
                TestImage asRgb(FORMAT_RGB888, scene.width, h);
                ASSERT_EQ(ConvertImage(&in.img, FORMAT_RGB888, &asRgb.img), SUCCESS);
                for (const RegionCandidate& region : scene.regions) {
                    SCOPED_TRACE(testing::Message() << "format " << format << " height " << h
                                                    << " corner " << region.corners[0]);
                    RegionCandidate r = region;
                    TestImage rgbPage(FORMAT_RGB888, scene.outWidth, scene.outHeight);
                    for (int32_t outFormat : {FORMAT_RGB888, FORMAT_NV21}) {
                        TestImage got(outFormat, scene.outWidth, scene.outHeight);
                        TestImage want(outFormat, scene.outWidth, scene.outHeight);
                        ASSERT_EQ(ic.GetRectifiedImages(&in.img, 1, &r, &got.img), SUCCESS);
                        ASSERT_EQ(ic.GetRectifiedImages(&asRgb.img, 1, &r, &want.img), SUCCESS);
                        EXPECT_EQ(got.block, want.block);
                        // An NV21 page is the NV21 conversion of the RGB888 page.
                        if (outFormat == FORMAT_RGB888) {
                            rgbPage = got.Clone();
                            continue;
                        }
                        TestImage converted(FORMAT_NV21, scene.outWidth, scene.outHeight);
                        ASSERT_EQ(ConvertImage(&rgbPage.img, FORMAT_NV21, &converted.img), SUCCESS);
                        EXPECT_EQ(got.block, converted.block);
                    }
                }
            }
        }
    }
}

// An output that shares the input's memory must not change what the later
// regions read.
TEST_F(RectifiedWarp, OutputInsideTheInputLeavesTheOtherRegionsAlone) {
    const TestImage pristine = PatternImage(FORMAT_RGB888, 64, 48);
    RegionCandidate regions[2] = {Region({8, 6, 54, 10, 50, 40, 10, 36}),
                                  Region({20, 2, 62, 8, 60, 46, 16, 44})};
    TestImage expected[2] = {TestImage(FORMAT_RGB888, 32, 24), TestImage(FORMAT_RGB888, 40, 32)};
    for (int k = 0; k < 2; ++k) {
        TestImage copy = pristine.Clone();
        ASSERT_EQ(ic.GetRectifiedImages(&copy.img, 1, &regions[k], &expected[k].img), SUCCESS);
    }
    TestImage in = pristine.Clone();
    Image outs[2] = {expected[0].img, expected[1].img};
    TestImage second(FORMAT_RGB888, 40, 32);
    outs[0].pData = in.block.data();  // the first page lands on the input's top rows
    outs[1].pData = second.block.data();
    ASSERT_EQ(ic.GetRectifiedImages(&in.img, 2, regions, outs), SUCCESS);
    EXPECT_EQ(0, memcmp(in.block.data(), expected[0].block.data(), expected[0].block.size()));
    EXPECT_EQ(second.block, expected[1].block);
}

TEST_F(RectifiedWarp, IdentityRegionBeyondTheImageIsPaddedWhite) {
    const TestImage in = PatternImage(FORMAT_RGB888, 16, 12);
    TestImage out(FORMAT_RGB888, 32, 24);
    RegionCandidate r = FullRegion(32, 24);
    ASSERT_EQ(ic.GetRectifiedImages(const_cast<Image*>(&in.img), 1, &r, &out.img), SUCCESS);
    EXPECT_EQ(memcmp(Pixel(out, 5, 5), Pixel(in, 5, 5), 3), 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(Pixel(out, 28, 20)[c], 255);
        EXPECT_EQ(Pixel(out, 20, 3)[c], 255);
    }
}

TEST_F(RectifiedWarp, CornerOutsideTheImageGivesWhite) {
    TestImage in(FORMAT_RGB888, 100, 80, 0, 0, 50);
    TestImage out(FORMAT_RGB888, 104, 80);
    RegionCandidate r = Region({-20, -20, 79, 0, 79, 59, 0, 59});
    ASSERT_EQ(ic.GetRectifiedImages(&in.img, 1, &r, &out.img), SUCCESS);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(Pixel(out, 2, 2)[c], 255);
        EXPECT_EQ(Pixel(out, 8, 4)[c], 255);
        EXPECT_EQ(Pixel(out, 60, 50)[c], 50);
    }
}

TEST_F(RectifiedWarp, Nv21OutputHoldsLumaAndChroma) {
    // A red page: Cb and Cr differ, so the byte order of the pairs shows when
    // the output is read back as NV21.
    TestImage in(FORMAT_RGB888, 40, 30);
    orva_test::Paint(in, [](int, int) { return Rgb{220, 30, 40}; });
    TestImage out(FORMAT_NV21, 16, 10, 24, 20, 0);
    RegionCandidate r = Region({2, 3, 30, 2, 31, 25, 3, 26});
    ASSERT_EQ(ic.GetRectifiedImages(&in.img, 1, &r, &out.img), SUCCESS);
    const Rgb red{220, 30, 40};
    const int y = orva_test::RefLuma(red);
    for (int row = 0; row < 10; ++row) {
        for (int x = 0; x < 16; ++x) EXPECT_NEAR(out.Row(row)[x], y, 2);
    }
    for (int row = 0; row < 5; ++row) {
        EXPECT_NE(out.ChromaRow(row)[0], out.ChromaRow(row)[1]);
        EXPECT_EQ(out.ChromaRow(row)[16], 0);  // pitch padding untouched
    }
    TestImage back(FORMAT_RGB888, 16, 10);
    ASSERT_EQ(ConvertImage(&out.img, FORMAT_RGB888, &back.img), SUCCESS);
    for (int row = 0; row < 10; ++row) {
        for (int x = 0; x < 16; ++x) {
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(Pixel(back, x, row)[c], red[c], 4);
        }
    }
}

TEST_F(RectifiedWarp, RegionsStopAtTheFirstFailure) {
    const TestImage in = PatternImage(FORMAT_RGB888, 64, 48);
    std::vector<RegionCandidate> r = {FullRegion(32, 24), FullRegion(32, 24), FullRegion(32, 24)};
    {
        TestImage a(FORMAT_RGB888, 32, 24), b(FORMAT_RGB888, 100, 24, 300),
            c(FORMAT_RGB888, 32, 24, 0, 0, 7);
        Image outs[3] = {a.img, b.img, c.img};
        EXPECT_EQ(ic.GetRectifiedImages(const_cast<Image*>(&in.img), 3, r.data(), outs),
                  ERROR_UNSUPPORTED);
        EXPECT_EQ(memcmp(a.Row(10), in.Row(10), 96), 0);  // earlier region filled
        for (uint8_t v : c.block) ASSERT_EQ(v, 7);        // later one untouched
    }
    {
        TestImage a(FORMAT_RGB888, 32, 24);
        Image outs[2] = {a.img, a.img};
        outs[1].pData = nullptr;
        EXPECT_EQ(ic.GetRectifiedImages(const_cast<Image*>(&in.img), 2, r.data(), outs),
                  ERROR_NO_MEMORY);
    }
    // Zero regions: success without touching any output.
    EXPECT_EQ(ic.GetRectifiedImages(const_cast<Image*>(&in.img), 0, nullptr, nullptr), SUCCESS);
}

TEST_F(RectifiedWarp, RefusesBadInputImages) {
    RegionCandidate r = FullRegion(8, 8);
    TestImage out(FORMAT_RGB888, 8, 8);
    EnableLog();
    EXPECT_EQ(ic.GetRectifiedImages(nullptr, 1, &r, &out.img), ERROR_INVALID_PARAM);
    TestImage in = PatternImage(FORMAT_RGB888, 16, 16);
    Image bad = in.img;
    bad.sFormat = FORMAT_RESERVED_2;
    EXPECT_EQ(ic.GetRectifiedImages(&bad, 1, &r, &out.img), ERROR_UNSUPPORTED);
    bad = in.img;
    bad.nStrides[0] = 20;  // shorter than a row
    EXPECT_EQ(ic.GetRectifiedImages(&bad, 1, &r, &out.img), ERROR_INVALID_PARAM);
    bad = in.img;
    bad.pData = nullptr;
    EXPECT_EQ(ic.GetRectifiedImages(&bad, 1, &r, &out.img), ERROR_INVALID_PARAM);
    EXPECT_EQ(ic.GetRectifiedImages(&in.img, 1, nullptr, &out.img), ERROR_INVALID_PARAM);
    EXPECT_EQ(ic.GetRectifiedImages(&in.img, 1, &r, nullptr), ERROR_INVALID_PARAM);
    EXPECT_FALSE(LogExists());
}

// Output records that cannot hold the result are refused before anything is
// written into them.
TEST_F(RectifiedWarp, RefusesOutputsTooSmallForTheResult) {
    const TestImage in = PatternImage(FORMAT_RGB888, 64, 48);
    struct Case {
        const char* name;
        int32_t format, w, h, pitch0, pitch1;
    };
    const Case cases[] = {
        {"rgb pitch below 3 * width", FORMAT_RGB888, 16, 8, 40, 0},
        {"gray record receives rgb", FORMAT_GRAY, 16, 8, 16, 0},
        {"nv21 luma pitch below width", FORMAT_NV21, 16, 8, 12, 16},
        {"nv21 chroma pitch below width", FORMAT_NV21, 16, 8, 16, 8},
        {"zero width", FORMAT_RGB888, 0, 8, 48, 0},
        {"zero height", FORMAT_RGB888, 16, 0, 48, 0},
        {"negative pitch", FORMAT_RGB888, 16, 8, -48, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block(4096, 0x5A);
        Image out{};
        out.pData = block.data() + 1024;
        out.nWidth = c.w;
        out.nHeight = c.h;
        out.nStride = c.pitch0;
        out.nStrides[0] = c.pitch0;
        out.nStrides[1] = c.pitch1;
        out.sFormat = c.format;
        RegionCandidate r = Region({3, 2, 40, 5, 42, 30, 1, 33});
        EXPECT_EQ(ic.GetRectifiedImages(const_cast<Image*>(&in.img), 1, &r, &out),
                  ERROR_INVALID_PARAM)
            << c.name;
        for (uint8_t v : block) ASSERT_EQ(v, 0x5A) << c.name;
    }
    // A GRAY record whose rows hold RGB888 pixels receives them.
    TestImage gray(FORMAT_GRAY, 16, 8, 48);
    RegionCandidate r = FullRegion(16, 8);
    EXPECT_EQ(ic.GetRectifiedImages(const_cast<Image*>(&in.img), 1, &r, &gray.img), SUCCESS);
    EXPECT_EQ(memcmp(gray.Row(3), in.Row(3), 48), 0);
}

// A region the perspective transform cannot use (all corners on a line) is
// filled by the resize fallback, which stays inside the source, and the
// failure is reported.
TEST_F(RectifiedWarp, DegenerateRegionFallsBackToResize) {
    TestImage in(FORMAT_RGB888, 40, 30, 0, 0, 90);
    TestImage out(FORMAT_RGB888, 16, 8, 0, 0, 1);
    RegionCandidate r = Region({-50, -50, 0, 0, 500, 500, 100, 100});
    const Status s = ic.GetRectifiedImages(&in.img, 1, &r, &out.img);
    EXPECT_NE(s, SUCCESS);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 48; ++x) ASSERT_EQ(out.Row(y)[x], 90);
}

// Corners millions of pixels outside a small image (found by fuzzing): the
// white-padded source would take about 1 GB and its crop as much again.  The
// warp's buffers are bounded, so the region fails like a refused allocation
// and the resize fallback fills the output from the clamped box.
TEST_F(RectifiedWarp, CornersFarOutsideStayWithinTheWarpBudget) {
    TestImage in(FORMAT_RGB888, 64, 48, 0, 0, 90);
    TestImage out(FORMAT_RGB888, 16, 8, 0, 0, 1);
    RegionCandidate r = Region({0, -5000000, 63, -5000000, 63, 47, 0, 47});
    EXPECT_EQ(ic.GetRectifiedImages(&in.img, 1, &r, &out.img), ERROR_NO_MEMORY);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 48; ++x) ASSERT_EQ(out.Row(y)[x], 90);
}

TEST_F(RectifiedWarp, LogsInputAndFirstOutput) {
    EnableLog();
    const TestImage in = PatternImage(FORMAT_RGB888, 64, 48);
    TestImage out(FORMAT_RGB888, 32, 24);
    RegionCandidate r = Region({3, 2, 40, 5, 42, 30, 1, 33});
    ASSERT_EQ(ic.GetRectifiedImages(const_cast<Image*>(&in.img), 1, &r, &out.img), SUCCESS);
    const std::string log = LogText();
    for (const char* s : {"GetRectifiedImages:input", "input image", "numOfRegions", "pRegions[0]",
                          "GetRectifiedImages:output", "out image"}) {
        EXPECT_NE(log.find(s), std::string::npos) << s;
    }
    // A failing call logs its input but no output.
    TestImage bad(FORMAT_RGB888, 100, 24, 300);
    EXPECT_EQ(ic.GetRectifiedImages(const_cast<Image*>(&in.img), 1, &r, &bad.img),
              ERROR_UNSUPPORTED);
    const std::string log2 = LogText();
    EXPECT_NE(log2.find("GetRectifiedImages:input"), std::string::npos);
    EXPECT_EQ(log2.find("GetRectifiedImages:output"), std::string::npos);
}

// Geometric check: a flat page photographed by a tilted camera and rectified
// back with its true corners matches the page.
class PageRoundTrip : public RectifyTest, public ::testing::WithParamInterface<Tilt> {};

double PageValue(double u, double v) {
    // Checkerboard of 40-pixel cells with softened edges, plus a slow ramp.
    const double cu = fmod(u + 400.0, 80.0), cv = fmod(v + 400.0, 80.0);
    auto soft = [](double t) {  // 0 .. 1 across 4 pixels around 40
        const double d = fmin(fabs(t - 40.0), fmin(t, 80.0 - t));
        return fmin(d / 2.0, 1.0);
    };
    const bool dark = (cu < 40.0) != (cv < 40.0);
    const double contrast = soft(cu) * soft(cv);
    const double base = 128.0 + 0.05 * u - 0.04 * v;
    return base + (dark ? -80.0 : 80.0) * contrast;
}

TEST_P(PageRoundTrip, RectifiedPageMatchesFlatPage) {
    const Tilt t = GetParam();
    const int photoW = 1280, photoH = 960, pageW = 480, pageH = 640;
    const Mat3 h = PageToPhoto(pageW, pageH, photoW, photoH, 1100.0, t, 0.75);
    const Mat3 inv = Inverse(h);
    TestImage photo(FORMAT_RGB888, photoW, photoH);
    for (int y = 0; y < photoH; ++y) {
        uint8_t* row = photo.Row(y);
        for (int x = 0; x < photoW; ++x) {
            double u, v;
            Apply(inv, x, y, &u, &v);
            double g = 60.0;  // table
            if (u >= -0.5 && u <= pageW - 0.5 && v >= -0.5 && v <= pageH - 0.5) g = PageValue(u, v);
            const uint8_t b = orva_test::Clamp8(g);
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = b;
        }
    }
    const auto c = PageCorners(h, pageW, pageH);
    RegionCandidate r{};
    for (int i = 0; i < 8; ++i) r.corners[i] = c[i];
    TestImage out(FORMAT_RGB888, pageW, pageH);
    ASSERT_EQ(ic.GetRectifiedImages(&photo.img, 1, &r, &out.img), SUCCESS);

    double sum = 0.0;
    int n = 0;
    const int margin = 8;
    for (int v = margin; v < pageH - margin; ++v) {
        for (int u = margin; u < pageW - margin; ++u) {
            sum += fabs(out.Row(v)[3 * u + 1] - orva_test::Clamp8(PageValue(u, v)));
            ++n;
        }
    }
    const double mad = sum / n;
    printf("tilt %g/%g/%g: mean absolute difference %.2f grey levels\n", t.pitch, t.yaw, t.roll,
           mad);
    EXPECT_LT(mad, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Tilts, PageRoundTrip,
                         ::testing::Values(Tilt{0, 0, 0}, Tilt{20, 15, 5}, Tilt{35, -20, -8},
                                           Tilt{-25, 30, 3}));

}  // namespace
}  // namespace rectify_test
