/*
 * Checks the page search from the caller's side: the status, count and records that
 * GetRegionCandidates gives for accepted, empty and refused calls. The helpers fill the outputs
 * with recognisable values first, so that after a call a test can tell a written record from an
 * untouched one. The pictures are either flat grey, which leads to the whole-image fallback, or
 * rendered scenes whose page corners are known. The last two tests go below that call, to
 * SearchRegions and its scaling helpers, and check how corners found in the reduced image map back
 * to caller pixels.
 */
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "api/image_correction_cpu.h"
#include "detect/region_search.h"
#include "image/image_convert.h"
#include "orva/image_correction.h"
#include "support/corrector.h"
#include "support/scene_frame.h"
#include "support/synthetic_scene.h"
#include "support/test_image.h"

using namespace ORVA;

namespace {

// Lies far outside the coordinates of these pictures, so a corner that still holds it was not
// written.
constexpr int32_t kSentinel = 0x5A5A5A5A;

// The constructor uses EXPECT because ASSERT returns from the enclosing function with a value,
// which a constructor does not allow. A failed creation is therefore reported, but the test body
// still runs.
struct Api {
    orva_test::Corrector ic;
    Api() { EXPECT_EQ(ic.status(), SUCCESS); }
};

// A grey picture of one value, with its own pixels (pitch = width).
orva_test::TestImage GreyPicture(int32_t w, int32_t h, uint8_t value = 128) {
    return orva_test::TestImage(FORMAT_GRAY, w, h, 0, 0, value);
}

// The records stand in for the caller's array: n is its real capacity, which a test may choose
// independently of the maximum it passes to the call.
std::vector<RegionCandidate> Records(size_t n) {
    std::vector<RegionCandidate> r(n);
    for (auto& c : r) {
        c.nReserved = kSentinel;
        for (int32_t& v : c.corners) v = kSentinel;
        c.cost = 12345.0f;
    }
    return r;
}

// Corners run top left, top right, bottom right, bottom left, as x,y pairs. x1 and y1 are the last
// pixels inside, so a 640 x 480 picture ends at 639, 479.
void ExpectRect(const RegionCandidate& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t want[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(c.corners[k], want[k]) << "coordinate " << k;
}

// Compares corner k with true corner k, so the right outline listed from another starting corner
// counts as a large error.
double MaxCornerError(const RegionCandidate& c, const double* truth) {
    double worst = 0;
    for (int k = 0; k < 4; ++k)
        worst = std::max(
            worst, hypot(c.corners[2 * k] - truth[2 * k], c.corners[2 * k + 1] - truth[2 * k + 1]));
    return worst;
}

// Scales a page laid out for 640 x 480 on each axis separately: at 1280 x 960 the corner (120, 80)
// becomes (240, 160). s.corners then serves as the truth for MaxCornerError.
orva_test::SceneSpec Scene(int32_t w, int32_t h) {
    orva_test::SceneSpec s;
    s.width = w;
    s.height = h;
    const double fx = w / 640.0, fy = h / 480.0;
    const double c[8] = {120, 80, 520, 100, 500, 420, 140, 400};
    for (int k = 0; k < 4; ++k) {
        s.corners[2 * k] = c[2 * k] * fx;
        s.corners[2 * k + 1] = c[2 * k + 1] * fy;
    }
    return s;
}

}  // namespace

TEST(GetRegionCandidates, RefusedBeforeInitAndAfterDeInit) {
    ImageCorrectionCpu ic;
    orva_test::TestImage g = GreyPicture(64, 48);
    uint16_t n = 777;
    auto out = Records(1);
    for (int32_t mode : {0, 1})
        EXPECT_EQ(ic.GetRegionCandidates(&g.img, Rect{0, 0, 64, 48}, mode, 1, &n, out.data()),
                  ERROR_INVALID_PARAM);
    // DeInit has to take a working object back to refusing calls, in both modes. The checks after
    // the loop cover all four refused calls at once.
    ASSERT_EQ(ic.Init(), SUCCESS);
    ASSERT_EQ(ic.DeInit(), SUCCESS);
    for (int32_t mode : {0, 1})
        EXPECT_EQ(ic.GetRegionCandidates(&g.img, Rect{0, 0, 64, 48}, mode, 1, &n, out.data()),
                  ERROR_INVALID_PARAM);
    EXPECT_EQ(n, 777);
    EXPECT_EQ(out[0].corners[0], kSentinel);
}

TEST(GetRegionCandidates, InvalidArgumentsAreRefusedWithOutputsUntouched) {
    Api api;
    orva_test::TestImage g = GreyPicture(200, 100);
    Image noPixels = g.img;
    noPixels.pData = nullptr;
    Image zeroWidth = g.img;
    zeroWidth.nWidth = 0;
    Image shortPitch = g.img;
    // The image carries its pitch in two fields, so both are changed. 100 bytes cannot hold a grey
    // row of 200 pixels.
    shortPitch.nStride = shortPitch.nStrides[0] = 100;
    // The edge cases miss by one pixel: 151 + 50 = 201 against a width of 200. In the overflow
    // cases 0x7FFFFFF0 + 0x20 does not fit in 32 signed bits, and a wrapped negative sum would
    // pass a plain "end <= width" test. The last case guards the rule that a roi of the image's
    // size ignores its origin: matching the width alone must not be enough, since 60 + 50 is past
    // row 100.
    struct Case {
        const char* what;
        Image* image;
        Rect roi;
    } cases[] = {
        {"null pixels", &noPixels, {0, 0, 200, 100}},
        {"zero width", &zeroWidth, {0, 0, 200, 100}},
        {"pitch shorter than a row", &shortPitch, {0, 0, 200, 100}},
        {"negative x", &g.img, {-1, 0, 50, 50}},
        {"negative y", &g.img, {0, -1, 50, 50}},
        {"negative width", &g.img, {10, 10, -5, 50}},
        {"negative height", &g.img, {10, 10, 50, -5}},
        {"past the right edge", &g.img, {151, 0, 50, 50}},
        {"past the bottom edge", &g.img, {0, 51, 50, 50}},
        {"x + width overflows", &g.img, {0x7FFFFFF0, 0, 0x20, 10}},
        {"y + height overflows", &g.img, {0, 0x7FFFFFF0, 10, 0x20}},
        {"full width, other height, bad y", &g.img, {0, 60, 200, 50}},
    };
    // The robust mode refuses exactly what mode 0 refuses.
    for (int32_t mode : {0, 1}) {
        for (const Case& c : cases) {
            uint16_t n = 777;
            auto out = Records(2);
            EXPECT_EQ(api.ic->GetRegionCandidates(c.image, c.roi, mode, 2, &n, out.data()),
                      ERROR_INVALID_PARAM)
                << c.what << ", mode " << mode;
            EXPECT_EQ(n, 777) << c.what;
            EXPECT_EQ(out[0].corners[0], kSentinel) << c.what;
        }
        uint16_t n = 0;
        auto out = Records(1);
        const Rect whole{0, 0, 200, 100};
        // One pointer is null at a time and the rest is valid, so each refusal can only come from
        // that pointer.
        EXPECT_EQ(api.ic->GetRegionCandidates(nullptr, whole, mode, 1, &n, out.data()),
                  ERROR_INVALID_PARAM);
        EXPECT_EQ(api.ic->GetRegionCandidates(&g.img, whole, mode, 1, nullptr, out.data()),
                  ERROR_INVALID_PARAM);
        EXPECT_EQ(api.ic->GetRegionCandidates(&g.img, whole, mode, 1, &n, nullptr),
                  ERROR_INVALID_PARAM);
    }
}

TEST(GetRegionCandidates, ModesOtherThanZeroAndOneAndUnknownFormats) {
    Api api;
    orva_test::TestImage g = GreyPicture(64, 48);
    uint16_t n = 777;
    auto out = Records(1);
    for (int32_t mode : {2, 3, -1, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(api.ic->GetRegionCandidates(&g.img, Rect{0, 0, 64, 48}, mode, 1, &n, out.data()),
                  ERROR_INVALID_PARAM)
            << mode;
        EXPECT_EQ(n, 777);
        EXPECT_EQ(out[0].corners[0], kSentinel);
    }
    // The rest of the image stays valid, so the format alone decides. It has its own status,
    // ERROR_UNSUPPORTED, unlike a bad mode.
    Image reserved = g.img;
    reserved.sFormat = FORMAT_RESERVED_2;
    for (int32_t mode : {0, 1})
        EXPECT_EQ(
            api.ic->GetRegionCandidates(&reserved, Rect{0, 0, 64, 48}, mode, 1, &n, out.data()),
            ERROR_UNSUPPORTED);
    EXPECT_EQ(n, 777);
}

TEST(GetRegionCandidates, WholeImageFallbackInCallerPixels) {
    Api api;
    // Far corners are origin + size - 1, as in 50 + 200 - 1 = 249. For 4000 x 3000 they must come
    // from the caller's size: the working image's last column, 639, divided by the scale 0.16
    // would give only 3993.75. The third roi would reach column 649 if its origin counted.
    struct Case {
        const char* what;
        int32_t w, h;
        Rect roi;
        int32_t x0, y0, x1, y1;
    } cases[] = {
        {"4000 x 3000, searched at 640 x 480", 4000, 3000, {0, 0, 4000, 3000}, 0, 0, 3999, 2999},
        {"roi 200 x 100 at (50, 40)", 640, 480, {50, 40, 200, 100}, 50, 40, 249, 139},
        {"roi of the image's size ignores its origin", 640, 480, {10, 7, 640, 480}, 0, 0, 639, 479},
    };
    // Both modes: in mode 1 the outline of the four image borders, which a
    // flat picture leaves as its only hypothesis, is this fallback too.
    for (int32_t mode : {0, 1}) {
        for (const Case& c : cases) {
            orva_test::TestImage g = GreyPicture(c.w, c.h, 90);
            uint16_t n = 0;
            auto out = Records(3);
            ASSERT_EQ(api.ic->GetRegionCandidates(&g.img, c.roi, mode, 3, &n, out.data()), SUCCESS)
                << c.what << ", mode " << mode;
            ASSERT_EQ(n, 1) << c.what << ", mode " << mode;
            ExpectRect(out[0], c.x0, c.y0, c.x1, c.y1);
            // The lowest finite float, which marks the fallback and ranks it below any candidate
            // with a real score.
            EXPECT_EQ(out[0].cost, -3.4028235e38f) << c.what << ", mode " << mode;
            // The search fills in corners and cost only; nReserved keeps what the caller put
            // there.
            EXPECT_EQ(out[0].nReserved, kSentinel) << c.what;
            EXPECT_EQ(out[1].corners[0], kSentinel) << c.what;
        }
    }
}

TEST(GetRegionCandidates, EmptyRoiSucceedsWithoutCandidates) {
    Api api;
    orva_test::TestImage g = GreyPicture(64, 48);
    // A zero side is an empty request, not an error like a negative one, and the count must be
    // overwritten with 0. SearchRegions called directly answers ERROR_UNSUPPORTED to an empty roi.
    for (Rect roi : {Rect{5, 5, 0, 10}, Rect{5, 5, 10, 0}}) {
        uint16_t n = 777;
        auto out = Records(1);
        EXPECT_EQ(api.ic->GetRegionCandidates(&g.img, roi, 0, 1, &n, out.data()), SUCCESS);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(out[0].corners[0], kSentinel);
    }
}

TEST(GetRegionCandidates, TinyAndThinRegionsEndCleanly) {
    Api api;
    auto pic = orva_test::RenderScene(Scene(640, 480));
    Image img = orva_test::RgbImageOf(pic);
    for (Rect roi : {Rect{0, 0, 1, 1}, Rect{10, 10, 2, 2}, Rect{5, 5, 1, 300}, Rect{5, 5, 300, 1},
                     Rect{100, 100, 7, 3}, Rect{0, 0, 639, 2}, Rect{630, 470, 10, 10}}) {
        uint16_t n = 777;
        auto out = Records(2);
        ASSERT_EQ(api.ic->GetRegionCandidates(&img, roi, 0, 2, &n, out.data()), SUCCESS)
            << roi.nLocX << "," << roi.nLocY << " " << roi.nWidth << "x" << roi.nHeight;
        // Finding nothing is allowed here, so the loop below may not run at all.
        ASSERT_LE(n, 1);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) {
                // Corners may fall outside a thin roi, but by no more than about one roi width:
                // for x = 100 and width 7 the range is 93 to 114.
                EXPECT_GE(out[i].corners[2 * k], roi.nLocX - roi.nWidth);
                EXPECT_LE(out[i].corners[2 * k], roi.nLocX + 2 * roi.nWidth);
            }
        EXPECT_EQ(out[1].corners[0], kSentinel);
    }
}

TEST(GetRegionCandidates, FindsThePageInAnNv21Frame) {
    Api api;
    for (auto size : {std::pair<int32_t, int32_t>{640, 480}, {1280, 960}}) {
        const auto spec = Scene(size.first, size.second);
        const auto pic = orva_test::RenderScene(spec);
        bool converted = false;
        orva_test::TestImage frame = orva_test::Nv21Of(pic, &converted);
        ASSERT_TRUE(converted);
        uint16_t n = 0;
        auto out = Records(4);
        ASSERT_EQ(api.ic->GetRegionCandidates(&frame.img, Rect{0, 0, size.first, size.second}, 0, 4,
                                              &n, out.data()),
                  SUCCESS);
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 4);
        // Rules out the fallback, whose cost is hugely negative.
        EXPECT_GT(out[0].cost, -0.1f);
        // Allows 3 pixels at 640 wide and 6 at 1280, because the search runs at 640 and one
        // working pixel then spans two of the caller's.
        EXPECT_LT(MaxCornerError(out[0], spec.corners), 3.0 * size.first / 640.0)
            << size.first << " x " << size.second;
        // Despite its name, a higher cost is better: the records come best first.
        for (int k = 1; k < n; ++k) EXPECT_LE(out[k].cost, out[k - 1].cost);
    }
}

TEST(GetRegionCandidates, MaxCandidatesZeroAndBeyondSixteenBits) {
    Api api;
    auto pic = orva_test::RenderScene(Scene(640, 480));
    Image img = orva_test::RgbImageOf(pic);
    uint16_t n = 0;
    auto out = Records(2);
    // Even with a maximum of 0 one record is written, the fallback, although the scene shows a
    // page. The caller's array therefore needs room for one record.
    ASSERT_EQ(api.ic->GetRegionCandidates(&img, Rect{0, 0, 640, 480}, 0, 0, &n, out.data()),
              SUCCESS);
    ASSERT_EQ(n, 1);
    ExpectRect(out[0], 0, 0, 639, 479);
    EXPECT_EQ(out[0].cost, -3.4028235e38f);
    EXPECT_EQ(out[1].corners[0], kSentinel);

    // 70000 does not fit the 16-bit count; cut to 16 bits it would be 4464. The checks tie the
    // count to the records really written: the last one counted is filled and the next is not.
    // many[n] stays in range because n is at most 65535.
    auto many = Records(70000);
    ASSERT_EQ(api.ic->GetRegionCandidates(&img, Rect{0, 0, 640, 480}, 0, 70000, &n, many.data()),
              SUCCESS);
    ASSERT_GE(n, 1);
    EXPECT_NE(many[n - 1].corners[0], kSentinel);
    EXPECT_EQ(many[n].corners[0], kSentinel);
}

TEST(GetRegionCandidates, RepeatableAfterInit) {
    auto pic = orva_test::RenderScene(Scene(800, 600));
    Image img = orva_test::RgbImageOf(pic);
    auto run = [&](ImageCorrection& ic) {
        uint16_t n = 0;
        auto out = Records(3);
        EXPECT_EQ(ic.GetRegionCandidates(&img, Rect{0, 0, 800, 600}, 0, 3, &n, out.data()),
                  SUCCESS);
        // Cuts the records to the reported count, so comparing the sizes of two runs compares
        // their counts.
        out.resize(n);
        return out;
    };
    orva_test::Corrector corrector;
    ASSERT_EQ(corrector.status(), SUCCESS);
    ImageCorrection& ic = *corrector;
    const auto first = run(ic);
    run(ic);  // advances the object's uniform-sequence cursor
    // A second Init on a live object must put the cursor back to its start, or the third run would
    // continue where the second stopped and could differ from the first. The comparison below is
    // exact, with no tolerance.
    ASSERT_EQ(ic.Init(), SUCCESS);
    const auto again = run(ic);
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(memcmp(first[i].corners, again[i].corners, sizeof first[i].corners), 0);
        EXPECT_EQ(first[i].cost, again[i].cost);
    }
}

TEST(SearchRegions, WorkingSizeAndCornerMapping) {
    // A longer side of up to 640 is left at full size; 4000 x 3000 gets 0.16. Mapping back divides
    // by the scale: 100 / 0.16 = 625, and 50 / 0.16 = 312.5 becomes 312.
    EXPECT_EQ(WorkingScale(640, 200), 1.0f);
    EXPECT_EQ(WorkingScale(4000, 3000), 640.0f / 4000.0f);
    const Point p = ToSearchedPixels(Point{100, 50}, WorkingScale(4000, 3000));
    EXPECT_EQ(p.x, 625);
    EXPECT_EQ(p.y, 312);

    // One detector serves all the cases, so its buffers must take the new working size each time:
    // 640 x 320, then 640 x 400, then 640 x 480.
    DetectorState d;
    struct Case {
        int32_t w, h, cw, ch;
    } cases[] = {{2000, 1000, 640, 320}, {640, 400, 640, 400}, {1280, 960, 640, 480}};
    for (const Case& c : cases) {
        auto spec = Scene(c.w, c.h);
        auto pic = orva_test::RenderScene(spec);
        const Image rgb = orva_test::RgbImageOf(pic);
        std::vector<RegionResult> results;
        DetectionTrace trace;
        ASSERT_EQ(SearchRegions(d, rgb, Rect{0, 0, c.w, c.h}, 2, results, &trace), SUCCESS);
        EXPECT_EQ(d.colour.width, c.cw);
        EXPECT_EQ(d.colour.height, c.ch);
        EXPECT_EQ(d.hsv.width, c.cw);
        EXPECT_EQ(d.grey.height, c.ch);
        ASSERT_EQ(results.size(), trace.candidates.size());
        // The mapping below holds only for outlines that were found; the fallback takes its
        // corners from the caller's size.
        ASSERT_EQ(trace.usedWholeImage, 0);
        for (size_t i = 0; i < results.size(); ++i)
            for (int k = 0; k < 4; ++k) {
                const Point q = ToSearchedPixels(trace.candidates[i].corners[k], trace.scale);
                EXPECT_EQ(results[i].corners[k].x, q.x);
                EXPECT_EQ(results[i].corners[k].y, q.y);
            }
    }
}

TEST(SearchRegions, HueIsRescaledJustBelow180Over255) {
    // With exactly 180 / 255, the inputs 255, 17 and 34 would give 180, 12 and 24. The factor just
    // below it, with the fraction dropped, gives 179, 11 and 23, so the result stays under 180.
    const struct {
        int in, out;
    } cases[] = {{255, 179}, {128, 90}, {17, 11}, {1, 0}, {0, 0}, {34, 23}};
    for (const auto& c : cases) EXPECT_EQ(RescaleHue(static_cast<uint8_t>(c.in)), c.out) << c.in;
}
