/*
 * Tests the quad search from line segments to refined corners: lines are combined into hypotheses,
 * each side is measured in bands along it, hypotheses are scored and thinned to candidates, and
 * the corners are then refined. Most tests run on a flat synthetic detector state, often with one
 * painted rectangle, so the expected numbers follow from the geometry. Two conventions run through
 * them: the four image borders come last in a line list, with a parallel flag list marking them,
 * and corners go clockwise with y pointing down. A side's direction matters too, since its
 * left-hand normal decides which band is the inside.
 */
#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "detect/pipeline.h"
#include "detect/quad/candidate_select.h"
#include "detect/quad/corner_refine.h"
#include "detect/quad/quad_fixture.h"
#include "detect/quad/quad_hypothesis.h"
#include "detect/quad/side_measure.h"
#include "detect/region_search.h"
#include "support/synthetic_scene.h"

using namespace ORVA;
using orva_test::FlatDetector;
using orva_test::PaintRectangle;

namespace {

// With no detected lines in front, the borders take indices 0 to 3 in the order top, bottom, left,
// right.
std::vector<LineSegment> BordersOnly(int32_t W, int32_t H) {
    std::vector<LineSegment> lines;
    AppendBorderLines(W, H, lines);
    return lines;
}

// Builds the flags parallel to a line list whose last four entries are the borders, so
// BorderFlags(4) gives eight flags with 4 to 7 set. The count passed must be the number of lines
// before AppendBorderLines ran, or the flags point at the wrong lines.
std::vector<bool> BorderFlags(size_t detected) {
    std::vector<bool> flags(detected, false);
    flags.insert(flags.end(), 4, true);
    return flags;
}

// Compares position by position, so the same quad started at another corner or listed the other
// way round fails. The pointer must lead to at least four points. The checks are non-fatal, so one
// run reports every wrong corner.
void ExpectCorners(const Point* c, std::array<Point, 4> expected) {
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(c[k].x, expected[k].x) << "corner " << k;
        EXPECT_EQ(c[k].y, expected[k].y) << "corner " << k;
    }
}

// Drops the role each line plays, so one quad reached through different pairs of opposite sides
// compares equal: {0, 2, 3, 1} becomes {0, 1, 2, 3}.
std::set<int32_t> IndexSet(const QuadHypothesis& h) {
    return std::set<int32_t>(h.lineIndices.begin(), h.lineIndices.end());
}

// The outline of PaintRectangle(120, 90, 520, 390) as four detected lines,
// each a little longer than the side, followed by the borders.
std::vector<LineSegment> RectangleLines(int32_t W, int32_t H) {
    // The ends run 10 or 11 pixels past the corners, so neighbouring lines really cross, and far
    // from their middles. The detected lines get indices 0 to 3 and the borders 4 to 7; the tests
    // select the rectangle by those indices.
    std::vector<LineSegment> lines = {
        MakeSegment({110, 90}, {530, 90}),    // top
        MakeSegment({110, 389}, {530, 389}),  // bottom
        MakeSegment({120, 80}, {120, 400}),   // left
        MakeSegment({519, 80}, {519, 400}),   // right
    };
    AppendBorderLines(W, H, lines);
    return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hypothesis enumeration
// ---------------------------------------------------------------------------

TEST(EnumerateQuadHypotheses, BordersAloneGiveTheWholeImageRectangle) {
    auto d = FlatDetector(640, 480);
    const auto lines = BordersOnly(640, 480);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(*d, lines, BorderFlags(0), 64, hyps);
    // Fatal on purpose: hyps[0] is read next.
    ASSERT_EQ(hyps.size(), 1u);
    const QuadHypothesis& h = hyps[0];
    EXPECT_EQ(h.borderLineCount, 4);
    ExpectCorners(h.corners, {{{0, 0}, {639, 0}, {639, 479}, {0, 479}}});
    EXPECT_EQ(h.lineIndices, (std::vector<int32_t>{0, 2, 3, 1}));  // top, left, right, bottom
    // Four sides with nine profile bins each, stored one after the other.
    EXPECT_EQ(h.sideProfiles.size(), 36u);
    // Two entries per side, outside at 2 * s and inside at 2 * s + 1, each with one histogram per
    // colour channel.
    for (int s = 0; s < 8; ++s) EXPECT_EQ(h.sideColour[s].size(), 3u);
    // sides: c0-c1, c2-c3, c1-c2, c3-c0
    EXPECT_EQ(h.sides[1].x1, 639);
    // Side 1 runs from c2 to c3, so it starts at the bottom right corner. Opposite sides are
    // stored next to each other, not in the order of the outline.
    EXPECT_EQ(h.sides[1].y1, 479);
    EXPECT_EQ(h.sides[2].x1, 639);
    EXPECT_EQ(h.sides[2].y1, 0);
}

TEST(EnumerateQuadHypotheses, RectangleOfDetectedLinesIsFoundOnceWithClockwiseCorners) {
    auto d = FlatDetector(640, 480);
    PaintRectangle(*d, 120, 90, 520, 390);
    const auto lines = RectangleLines(640, 480);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(*d, lines, BorderFlags(4), 64, hyps);
    int found = 0;
    for (const auto& h : hyps) {
        // Sets that include a border line may be listed as well, so only the set of the four
        // detected lines is counted.
        if (IndexSet(h) != std::set<int32_t>{0, 1, 2, 3}) continue;
        ++found;
        EXPECT_EQ(h.borderLineCount, 0);
        ExpectCorners(h.corners, {{{120, 90}, {519, 90}, {519, 389}, {120, 389}}});
    }
    // Reached through the pair top/bottom and again through left/right.
    EXPECT_EQ(found, 1);
    // No line set is stored twice.
    std::set<std::set<int32_t>> sets;
    // insert(...).second is false when the set is already present, which makes a repeated line set
    // fail here.
    for (const auto& h : hyps) EXPECT_TRUE(sets.insert(IndexSet(h)).second);
}

TEST(EnumerateQuadHypotheses, LineCrossedAtItsMiddleNeverFormsACorner) {
    auto d = FlatDetector(640, 480);
    std::vector<LineSegment> lines = {
        MakeSegment({100, 100}, {500, 100}),  // 0: crossed by 2 at its middle
        MakeSegment({100, 380}, {500, 380}),  // 1
        MakeSegment({300, 60}, {300, 420}),   // 2: vertical through the middle of 0 and 1
        MakeSegment({100, 60}, {100, 420}),   // 3
        MakeSegment({500, 60}, {500, 420}),   // 4
    };
    AppendBorderLines(640, 480, lines);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(*d, lines, BorderFlags(5), 64, hyps);
    bool outerFound = false;
    for (const auto& h : hyps) {
        const auto s = IndexSet(h);
        EXPECT_FALSE(s.count(0) && s.count(2)) << "line 2 crosses line 0 at its middle";
        EXPECT_FALSE(s.count(1) && s.count(2)) << "line 2 crosses line 1 at its middle";
        if (s == std::set<int32_t>{0, 1, 3, 4}) outerFound = true;
    }
    // Without this the loop would also pass on an empty list. The outer rectangle has to survive
    // the midpoint test.
    EXPECT_TRUE(outerFound);
}

TEST(EnumerateQuadHypotheses, SharedSidesCarryTheMeasurementOfTheSideItself) {
    // Each distinct side is measured once per enumeration; every hypothesis
    // must still hold exactly what measuring its own sides gives.
    orva_test::SceneSpec spec;
    auto pic = orva_test::RenderScene(spec);
    // The same state serves the search and the enumeration below, which reads the planes the
    // search leaves in it.
    DetectorState d;
    std::vector<RegionResult> results;
    DetectionTrace trace;
    ASSERT_EQ(SearchRegions(d, orva_test::RgbImageOf(pic), Rect{0, 0, pic.width, pic.height}, 3,
                            results, &trace),
              SUCCESS);
    std::vector<QuadHypothesis> hyps;
    // The traced list already ends with the four borders, so the detected lines number four fewer
    // than its size.
    EnumerateQuadHypotheses(d, trace.lines, BorderFlags(trace.lines.size() - 4), 64, hyps);
    ASSERT_FALSE(hyps.empty());
    for (const QuadHypothesis& h : hyps) {
        std::vector<float> profiles;
        for (int s = 0; s < 4; ++s) {
            std::vector<std::vector<float>> outside, inside;
            std::vector<float> profile;
            float mean = 0, spread = 0;
            // The sampling fraction 0.3 and band width 5 have to match those used inside the
            // enumeration, because the results are compared without a tolerance.
            MeasureSide(d, h.sides[s], 0.3f, 5, outside, inside, profile, mean, spread);
            EXPECT_EQ(h.sideColour[2 * s], outside);
            EXPECT_EQ(h.sideColour[2 * s + 1], inside);
            EXPECT_EQ(h.edgeSupportMean[s], mean);
            EXPECT_EQ(h.edgeSupportSpread[s], spread);
            // Profiles are appended in side order 0 to 3, the layout of h.sideProfiles.
            profiles.insert(profiles.end(), profile.begin(), profile.end());
        }
        EXPECT_EQ(h.sideProfiles, profiles);
    }
}

TEST(EnumerateQuadHypotheses, MissingPlanesGiveNoHypotheses) {
    // As after a failed allocation in the edge map: only the colour image exists.
    DetectorState d;
    // The return value 1 means success. This leaves the colour plane as the one place the image
    // size can come from.
    ASSERT_EQ(AllocateBuffer3(d.colour, 640, 480), 1);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(d, BordersOnly(640, 480), BorderFlags(0), 64, hyps);
    EXPECT_TRUE(hyps.empty());
    std::vector<QuadCandidate> out, all;
    uint8_t whole = 0;
    // With no hypotheses the selection must still give one usable candidate, the whole image,
    // taking 639 and 479 from the 640 x 480 colour plane.
    ScoreAndSelectCandidates(d, hyps, 2, out, all, whole);
    EXPECT_EQ(whole, 1);
    ASSERT_EQ(out.size(), 1u);
    ExpectCorners(out[0].corners, {{{0, 0}, {639, 0}, {639, 479}, {0, 479}}});
    int32_t band = 8;
    RefineCandidates(d, d.uniformCursor, band, out);  // nothing to read: corners stay
    ExpectCorners(out[0].corners, {{{0, 0}, {639, 0}, {639, 479}, {0, 479}}});
}

TEST(FindPartnerLines, OppositeLinesMustBeFarEnoughApart) {
    auto d = FlatDetector(640, 480);  // minimum gap: trunc(640 * 0.1) = 64
    struct Case {
        int32_t gap;
        bool partners;
    } cases[] = {{40, false}, {63, false}, {200, true}};
    // A gap of 63 is one pixel under the minimum and 200 is well above it.
    for (const Case& c : cases) {
        std::vector<LineSegment> lines = {MakeSegment({50, 100}, {550, 100}),
                                          MakeSegment({50, 100 + c.gap}, {550, 100 + c.gap})};
        const auto partners = FindPartnerLines(*d, 0, lines, 1);
        EXPECT_EQ(!partners.empty(), c.partners) << "gap " << c.gap;
    }
    // Two pieces of one line are never partners.
    std::vector<LineSegment> collinear = {MakeSegment({10, 100}, {200, 100}),
                                          MakeSegment({300, 100}, {600, 100})};
    // The pieces are 100 pixels apart along their common line, more than the minimum of 64, so it
    // is the distance across the lines that counts.
    EXPECT_TRUE(FindPartnerLines(*d, 0, collinear, 1).empty());
}

TEST(CheckQuadGeometry, RejectsSmallAreaAndShortPerimeter) {
    auto d = FlatDetector(640, 480);
    // A stand-alone dummy side: its coordinates do not matter as long as the midpoint test is
    // skipped.
    const LineSegment any = MakeSegment({0, 0}, {1, 1});
    // Each rejected case fails for one reason. The image has 307200 pixels: 300 x 45 = 13500 is
    // 4.4 %, yet that outline is about 819 long and passes the perimeter limit. The accepted shape
    // has 18000 pixels and a perimeter of about 833.
    struct Case {
        const char* what;
        Point pik, pil, pjk, pjl;
        bool ok;
    } cases[] = {
        // parallelogram 300 wide, 60 high: 5.9 % of the image
        {"area 5.9%", {100, 100}, {400, 100}, {200, 160}, {500, 160}, true},
        // 45 high: 4.4 % of the image
        {"area 4.4%", {100, 100}, {400, 100}, {200, 145}, {500, 145}, false},
        // square of 130: 5.5 % of the image but perimeter 520 < 560
        {"perimeter", {100, 100}, {230, 100}, {100, 230}, {230, 230}, false},
    };
    for (const Case& c : cases) {
        float lengths[4];
        // B = 0: every line counts as a border, so the midpoint test is skipped.
        EXPECT_EQ(CheckQuadGeometry(*d, c.pjk, c.pik, c.pjl, c.pil, any, any, any, any, 0, 1, 2, 3,
                                    0, lengths),
                  c.ok)
            << c.what;
    }
}

TEST(OrderQuadCorners, EveryInputOrderGivesTheClockwiseCycleFromTheOriginCorner) {
    std::array<Point, 4> quad = {{{130, 80}, {510, 110}, {480, 400}, {150, 370}}};
    // std::next_permutation visits all 24 orders only when it starts from the sorted one.
    std::array<int, 4> perm = {0, 1, 2, 3};
    do {
        // Ordering fixes the cycle and its direction, and StartAtOriginCorner then fixes where it
        // begins. Both are needed for the result to equal quad index by index, whatever order the
        // points came in.
        const auto c = StartAtOriginCorner(
            OrderQuadCorners(quad[perm[0]], quad[perm[1]], quad[perm[2]], quad[perm[3]]));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(c[k].x, quad[k].x);
            EXPECT_EQ(c[k].y, quad[k].y);
        }
    } while (std::next_permutation(perm.begin(), perm.end()));
}

// ---------------------------------------------------------------------------
// Side measurement
// ---------------------------------------------------------------------------

namespace {

// Collects the outputs of one MeasureSide call. Mean and spread start at -1 so that a test can
// tell a value that was never written from a measured zero.
struct SideResult {
    std::vector<std::vector<float>> outside, inside;
    std::vector<float> profile;
    float mean = -1, spread = -1;
};

// Measures the side from a to b. Swapping the two points swaps the inside and outside bands,
// because the inside lies toward the normal (-dy, dx).
SideResult Measure(const DetectorState& d, Point a, Point b) {
    SideResult r;
    MeasureSide(d, MakeSegment(a, b), 0.3f, 5, r.outside, r.inside, r.profile, r.mean, r.spread);
    return r;
}

// Adds up histogram counts or profile bins; an empty vector gives 0. Counts of this size are whole
// numbers that a float holds exactly, so tests may compare their totals with EXPECT_EQ.
float Sum(const std::vector<float>& v) {
    float s = 0;
    for (float x : v) s += x;
    return s;
}

}  // namespace

TEST(MeasureSide, SideOnAStrongEdgeHasAlignedProfileAndEdgeSupport) {
    auto d = FlatDetector(640, 480);
    PaintRectangle(*d, 100, 100, 400, 300);
    // Left side of the clockwise outline, running upwards: inside to the right.
    const SideResult r = Measure(*d, {100, 299}, {100, 100});
    // These size checks are fatal because the bins are indexed right after them.
    ASSERT_EQ(r.profile.size(), 9u);
    EXPECT_GT(r.profile[0], 0.0f);
    // Bin 0 collects gradients aligned with the side's normal, so on a clean straight edge nearly
    // the whole profile belongs there.
    EXPECT_GT(r.profile[0], 0.95f * Sum(r.profile));
    EXPECT_GE(r.mean, 1.0f);  // every sample sees an aligned edge pixel
    ASSERT_EQ(r.inside.size(), 3u);
    ASSERT_EQ(r.outside.size(), 3u);
    // The three histograms belong to the channels of the HSV plane and differ in length: 18 bins
    // for the first, 12 for the other two.
    EXPECT_EQ(r.inside[0].size(), 18u);
    EXPECT_EQ(r.inside[1].size(), 12u);
    EXPECT_EQ(r.inside[2].size(), 12u);
    const float total = Sum(r.inside[2]);
    EXPECT_GT(total, 0.0f);
    // Twelve equal bins over 256 levels are about 21.3 wide: 230 / 21.3 = 10.8 falls in bin 10 and
    // 40 / 21.3 = 1.9 in bin 1. The inside band must be entirely bright, while the outside band
    // may have a quarter of its pixels elsewhere.
    EXPECT_EQ(r.inside[2][10], total);          // value 230 -> bin 10
    EXPECT_GE(r.outside[2][1], 0.75f * total);  // value 40 -> bin 1
    // Both bands count the same number of pixels, since neither is cut off by the image here.
    EXPECT_EQ(Sum(r.outside[2]), total);
}

// A straight border between a dark and a bright half-plane through (320, 240)
// in direction `degrees` (y down): gradients of magnitude 400 across a
// 5-pixel strip, edge pixels on the border, bright to the left-hand normal
// (-dy, dx) of the direction.  Every orientation must read the border as
// aligned and the bright side as the inside band, whichever axis the walk
// steps along and whichever way it runs.
TEST(MeasureSide, AnyOrientationOfAStraightBorderIsAlignedAndBrightInside) {
    // The angles include both axes, both diagonals' neighbourhoods and directions running
    // backwards, so the walk steps along x and along y, up and down.
    for (int degrees : {0, 17, 30, 45, 60, 90, 110, 135, 160, 200, 250, 300, 340}) {
        SCOPED_TRACE(degrees);
        auto d = FlatDetector(640, 480);
        const double a = degrees * M_PI / 180.0;
        // u is the unit direction and n its left-hand normal. At 0 degrees n = (0, 1) and the
        // bright half lies below; at 90 degrees n = (-1, 0) and it lies to the left.
        const double ux = cos(a), uy = sin(a);
        const double nx = -uy, ny = ux;
        for (int32_t y = 0; y < 480; ++y) {
            for (int32_t x = 0; x < 640; ++x) {
                // Since n has length 1, this dot product is the signed distance from the border in
                // pixels, positive on the bright side.
                const double s = (x - 320) * nx + (y - 240) * ny;
                d->hsv.rows[y][3 * x + 2] = s > 0 ? 230 : 40;
                // The gradient points along n, from dark to bright. At 30 degrees it is (-200,
                // 346), rounded so that its direction is hardly changed.
                if (fabs(s) < 2.5)
                    orva_test::SetGradient(*d, x, y, static_cast<int16_t>(lround(400 * nx)),
                                           static_cast<int16_t>(lround(400 * ny)));
                // At each step along the main axis the nearest pixel is at most 0.5 from the
                // border, so a limit of 0.75 leaves no gaps in the edge at any angle.
                if (fabs(s) < 0.75) d->edges.rows[y][x] = 255;
            }
        }
        // The ends lie 150 pixels either side of the centre, so they stay within 170 to 470 in x
        // and 90 to 390 in y and nothing is clipped.
        const Point p{static_cast<int32_t>(lround(320 - 150 * ux)),
                      static_cast<int32_t>(lround(240 - 150 * uy))};
        const Point q{static_cast<int32_t>(lround(320 + 150 * ux)),
                      static_cast<int32_t>(lround(240 + 150 * uy))};
        const SideResult r = Measure(*d, p, q);
        ASSERT_EQ(r.profile.size(), 9u);
        // Rounded end points tilt the side slightly against the true border, so 90 percent is
        // asked for rather than all.
        EXPECT_GT(r.profile[0], 0.9f * Sum(r.profile));
        EXPECT_GE(r.mean, 1.0f);
        ASSERT_EQ(r.inside.size(), 3u);
        ASSERT_EQ(r.outside.size(), 3u);
        const float total = Sum(r.inside[2]);
        ASSERT_GT(total, 0.0f);
        EXPECT_GE(r.inside[2][10], 0.9f * total);  // value 230 -> bin 10
        EXPECT_GE(r.outside[2][1], 0.9f * total);  // value 40 -> bin 1
    }
}

TEST(MeasureSide, FlatRegionGivesZeroProfileAndSupport) {
    auto d = FlatDetector(640, 480);
    const SideResult r = Measure(*d, {50, 50}, {400, 300});
    for (float v : r.profile) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(r.mean, 0.0f);
    // The spread only has to be close to zero, with either sign accepted, while profile and mean
    // must be exactly zero.
    EXPECT_LT(fabsf(r.spread), 0.01f);
}

TEST(MeasureSide, SideReachingOutsideIsMeasuredOnItsPartInside) {
    auto d = FlatDetector(640, 480);
    // Clipped to (0, 200)-(639, 200): 639 walked points, trunc(639 * 0.3) = 191
    // samples, five band pixels each.
    const SideResult r = Measure(*d, {-100, 200}, {740, 200});
    ASSERT_EQ(r.outside.size(), 3u);
    // Each channel's histogram counts every band pixel once, so the total is 191 * 5 = 955 in
    // whichever channel and band is checked.
    EXPECT_EQ(Sum(r.outside[0]), 191.0f * 5.0f);
    EXPECT_EQ(Sum(r.inside[1]), 191.0f * 5.0f);
}

TEST(MeasureSide, ZeroLengthSideWritesOnlyTheZeroProfile) {
    auto d = FlatDetector(64, 64);
    // The result is built by hand to keep its starting values in view: empty bands and -1 for mean
    // and spread.
    SideResult r;
    LineSegment s = MakeSegment({10, 10}, {10, 10});
    MeasureSide(*d, s, 0.3f, 5, r.outside, r.inside, r.profile, r.mean, r.spread);
    EXPECT_TRUE(r.outside.empty());
    EXPECT_TRUE(r.inside.empty());
    EXPECT_EQ(r.profile, std::vector<float>(9, 0.0f));
    // MeasureSide leaves the bands, mean and spread as they were when the side has no length, so a
    // caller has to initialise them.
    EXPECT_EQ(r.mean, -1.0f);
    EXPECT_EQ(r.spread, -1.0f);
}

// ---------------------------------------------------------------------------
// Scoring and selection
// ---------------------------------------------------------------------------

namespace {

// Sets the corners clockwise from the top left and nothing else, which suits code that looks only
// at the outline. Expects x0 < x1 and y0 < y1.
QuadHypothesis BoxHypothesis(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    QuadHypothesis h;
    h.corners[0] = {x0, y0};
    h.corners[1] = {x1, y0};
    h.corners[2] = {x1, y1};
    h.corners[3] = {x0, y1};
    return h;
}

}  // namespace

TEST(ScoreAndSelectCandidates, FallsBackToTheWholeImage) {
    auto d = FlatDetector(640, 480);
    PaintRectangle(*d, 120, 90, 520, 390);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(*d, RectangleLines(640, 480), BorderFlags(4), 64, hyps);
    ASSERT_FALSE(hyps.empty());
    const std::vector<QuadHypothesis> none;
    struct Case {
        const char* what;
        const std::vector<QuadHypothesis>* hyps;
        int32_t maxCandidates;
    } cases[] = {{"no hypotheses", &none, 5},
                 {"maxCandidates 0", &hyps, 0},
                 {"maxCandidates -3", &hyps, -3}};
    for (const Case& c : cases) {
        std::vector<QuadCandidate> out, all;
        // Starts at 7, neither 0 nor 1, so the flag must really be written.
        uint8_t whole = 7;
        ScoreAndSelectCandidates(*d, *c.hyps, c.maxCandidates, out, all, whole);
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(whole, 1) << c.what;
        ExpectCorners(out[0].corners, {{{0, 0}, {639, 0}, {639, 479}, {0, 479}}});
        // This is the lowest finite float, so no finite score can rank below the fallback.
        EXPECT_EQ(out[0].score, -3.4028235e38f) << c.what;
        // Every hypothesis is still reported in all, even when none may be returned.
        EXPECT_EQ(all.size(), c.hyps->size()) << c.what;
    }
}

TEST(ScoreAndSelectCandidates, BorderHypothesisWithoutContrastIsNotReturned) {
    auto d = FlatDetector(640, 480);  // every band has the same colour
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(*d, BordersOnly(640, 480), BorderFlags(0), 64, hyps);
    ASSERT_EQ(hyps.size(), 1u);
    std::vector<QuadCandidate> out, all;
    uint8_t whole = 0;
    ScoreAndSelectCandidates(*d, hyps, 4, out, all, whole);
    EXPECT_EQ(whole, 1);
    ASSERT_EQ(out.size(), 1u);
    // The rejected hypothesis has the same corners as the fallback, so only the score tells which
    // of the two came back.
    EXPECT_EQ(out[0].score, kWholeImageScore);
    ASSERT_EQ(all.size(), 1u);
    // The border hypothesis did get a score of its own before it was left out.
    EXPECT_NE(all[0].score, kWholeImageScore);
}

TEST(ScoreAndSelectCandidates, ContrastedRectangleIsTheBestCandidate) {
    auto d = FlatDetector(640, 480);
    PaintRectangle(*d, 120, 90, 520, 390);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(*d, RectangleLines(640, 480), BorderFlags(4), 64, hyps);
    std::vector<QuadCandidate> out, all;
    // Starts at 1 so that the expected 0 has to be written.
    uint8_t whole = 1;
    ScoreAndSelectCandidates(*d, hyps, 3, out, all, whole);
    EXPECT_EQ(whole, 0);
    ASSERT_FALSE(out.empty());
    ASSERT_LE(out.size(), 3u);
    ExpectCorners(out[0].corners, {{{120, 90}, {519, 90}, {519, 389}, {120, 389}}});
    for (size_t k = 0; k < out.size(); ++k) {
        // Negative scores are not returned, and the rest come best first.
        EXPECT_GE(out[k].score, 0.0f);
        if (k > 0) {
            EXPECT_LE(out[k].score, out[k - 1].score);
        }
    }
    // The features: histogram distances across the sides are large.
    for (const auto& h : hyps) {
        if (IndexSet(h) != std::set<int32_t>{0, 1, 2, 3}) continue;
        const auto f = CrossSideDistances(h);
        for (int s = 0; s < 4; ++s) EXPECT_GT(f[s], 0.7f);
        const auto v = BuildFeatureVector(h, f, SameKindDistances(h));
        // These indices pin the feature layout that the weights are matched to: the cross-side
        // distances start at 36, right after 4 * 9 = 36 profile values, the edge support means
        // start at 58, and the last spread sits at 65.
        EXPECT_EQ(v[36], f[0]);
        EXPECT_EQ(v[58], h.edgeSupportMean[0]);
        EXPECT_EQ(v[65], h.edgeSupportSpread[3]);
    }
}

TEST(SuppressOverlaps, DropsNegativeAndOverlappedHypotheses) {
    std::vector<QuadHypothesis> hyps = {
        BoxHypothesis(100, 100, 400, 300),  // 0
        BoxHypothesis(120, 120, 380, 280),  // 1: nested in 0
        BoxHypothesis(450, 10, 630, 200),   // 2: separate
        BoxHypothesis(0, 350, 200, 470),    // 3: separate but negative
        BoxHypothesis(390, 290, 460, 330),  // 4: touches 0 a little (10 x 10 of 71 x 41)
    };
    // Each pair is a score and a hypothesis index. Hypothesis 3 overlaps no other box, so only its
    // negative score can remove it.
    std::vector<std::pair<float, int32_t>> pairs = {
        {0.5f, 0}, {0.9f, 1}, {0.2f, 2}, {-0.01f, 3}, {0.1f, 4}};
    const auto kept = SuppressOverlaps(hyps, pairs, 0.1f);
    std::vector<int32_t> keptHyps;
    // The returned values are positions in pairs after sorting, not hypothesis indices. Sorted,
    // the hypotheses read 1, 0, 2, 4, 3, and the kept positions 0, 2, 3 lead to 1, 2, 4.
    for (int32_t p : kept) keptHyps.push_back(pairs[p].second);
    // 1 wins over 0 (nested, higher score); 4 overlaps 1 not at all and 2 not.
    EXPECT_EQ(keptHyps, (std::vector<int32_t>{1, 2, 4}));
    // SuppressOverlaps reorders the caller's pairs in place, highest score first.
    for (size_t k = 1; k < pairs.size(); ++k) EXPECT_GE(pairs[k - 1].first, pairs[k].first);
}

TEST(ScoreFeatures, NonFiniteScoreBecomesMinus1000) {
    std::array<float, kFeatureCount> f{};
    // An infinite feature makes the weighted sum infinite, or NaN if its weight is zero; both must
    // end as the same finite score, which can still be sorted.
    f[0] = INFINITY;
    EXPECT_EQ(ScoreFeatures(f), -1000.0f);
    f[0] = 0.0f;
    // With all features zero only the constant term remains. It is stored after the feature
    // weights, so the table has kFeatureCount + 1 entries.
    EXPECT_EQ(ScoreFeatures(f), kScoreWeights[kFeatureCount]);
}

// ---------------------------------------------------------------------------
// Refinement
// ---------------------------------------------------------------------------

TEST(CollectEdgePoints, GathersTheStripAroundTheWalkWithoutRepeats) {
    auto d = FlatDetector(200, 100);
    // A plane without edge pixels gives an empty list, not an error.
    EXPECT_TRUE(CollectEdgePoints(*d, {10, 50}, {190, 50}, 8, 30).empty());
    for (int32_t x = 0; x < 200; ++x) d->edges.rows[52][x] = 255;  // inside the strip
    for (int32_t x = 0; x < 200; ++x) d->edges.rows[57][x] = 255;  // outside it
    // The limit of 1000 is above the 193 - 6 + 1 = 188 points available, so nothing is thinned and
    // x runs from high to low.
    const auto all = CollectEdgePoints(*d, {10, 50}, {190, 50}, 8, 1000);
    // Columns 6 .. 193 (the walk covers 10 .. 189, boxes reach 4 further), row 52 only.
    ASSERT_EQ(all.size(), 188u);
    EXPECT_EQ(all.front().x, 193);
    EXPECT_EQ(all.back().x, 6);
    for (const Point& p : all) EXPECT_EQ(p.y, 52);
    const auto thinned = CollectEdgePoints(*d, {10, 50}, {190, 50}, 8, 30);
    // Thinning has to hit the limit exactly, not merely stay under it.
    ASSERT_EQ(thinned.size(), 30u);
    for (size_t k = 1; k < thinned.size(); ++k) EXPECT_LT(thinned[k].x, thinned[k - 1].x);
}

TEST(FitLineLeastMedian, FitsCollinearPointsAndRefusesTooFew) {
    std::vector<Point> pts;
    for (int32_t x = 0; x < 30; ++x) pts.push_back({x, 2 * x + 1});
    // At x = 5 the line gives 11, so this point is far off, yet one bad point in 31 cannot shift
    // the median.
    pts.push_back({5, 40});  // one outlier
    UniformCursor cursor;
    const LineFit fit = FitLineLeastMedian(pts, 20, cursor);
    ASSERT_TRUE(fit.valid);
    EXPECT_LT(fit.median, 0.01f);
    EXPECT_NEAR(fit.line.a * fit.line.a + fit.line.b * fit.line.b, 1.0f, 1e-4f);
    // The point (10, 21) lies on y = 2x + 1. With a and b normalised, the expression is its
    // distance from the fitted line.
    EXPECT_NEAR(fit.line.a * 10 + fit.line.b * 21 + fit.line.c, 0.0f, 1e-3f);
    // Two draws per iteration; the same cursor position gives the same fit.
    EXPECT_EQ(cursor.position, 40);
    ResetRandomSequence(cursor);
    const LineFit again = FitLineLeastMedian(pts, 20, cursor);
    EXPECT_EQ(again.line.a, fit.line.a);
    EXPECT_EQ(again.line.c, fit.line.c);

    // One point cannot define a line, so the fit is marked invalid and its median stays at the
    // largest float.
    const LineFit one = FitLineLeastMedian({{3, 4}}, 20, cursor);
    EXPECT_FALSE(one.valid);
    EXPECT_EQ(one.median, FLT_MAX);
    const LineFit none = FitLineLeastMedian(pts, 0, cursor);
    EXPECT_EQ(none.line.a, 1.0f);
    EXPECT_EQ(none.line.b, 1.0f);
    EXPECT_EQ(none.line.c, 1.0f);
    EXPECT_EQ(none.median, FLT_MAX);
}

TEST(NudgeSide, MovesInwardsUnlessTheGradientDropsBelow30Percent) {
    auto d = FlatDetector(200, 100);
    // Uniform gradient: offset 1 has the same sum, offset 2 is not smaller.
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 200; ++x) d->magnitude.rows[y][x] = 100.0f;
    // The direction is (160, 0), so the normal (-dy, dx) points to larger y and the expected move
    // is from row 50 to 51. Both ends shift together, which keeps the length.
    LineSegment side = MakeSegment({20, 50}, {180, 50});  // left-hand normal points down
    const LineSegment before = side;
    NudgeSide(*d, 3, side);
    EXPECT_EQ(side.y1, 51);
    EXPECT_EQ(side.y2, 51);
    EXPECT_EQ(side.x1, 20);
    EXPECT_EQ(side.length, before.length);
    // A ridge on the side with nothing beside it: the side stays.
    auto r = FlatDetector(200, 100);
    for (int32_t x = 0; x < 200; ++x) r->magnitude.rows[50][x] = 100.0f;
    LineSegment ridge = MakeSegment({20, 50}, {180, 50});
    // Row 51 has no gradient at all, so the very first step already fails the 30 percent test.
    NudgeSide(*r, 3, ridge);
    EXPECT_EQ(ridge.y1, 50);
    EXPECT_EQ(ridge.y2, 50);
}

TEST(RefineCandidates, SharpensTheRectangleAndKeepsDegenerateCandidates) {
    auto d = FlatDetector(640, 480);
    PaintRectangle(*d, 120, 90, 520, 390);
    std::vector<QuadCandidate> cands = {
        {{{122, 92}, {517, 88}, {521, 391}, {118, 386}}, 1.0f},
        // collinear corners: the refined sides do not cross properly
        {{{100, 100}, {200, 100}, {300, 100}, {400, 100}}, 0.5f},
    };
    int32_t band = 8;
    // Corners are overwritten in place, and the detector's own cursor supplies the random draws.
    RefineCandidates(*d, d->uniformCursor, band, cands);
    // The targets are 519 and 389, one less than the right and bottom bounds given to
    // PaintRectangle.
    const Point want[4] = {{120, 90}, {519, 90}, {519, 389}, {120, 389}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_LE(abs(cands[0].corners[k].x - want[k].x), 2) << k;
        EXPECT_LE(abs(cands[0].corners[k].y - want[k].y), 2) << k;
    }
    EXPECT_EQ(cands[0].score, 1.0f);
    // The four points share the row y = 100, so their sides give no usable crossings. The old
    // corners must come back unchanged, hence the exact comparison.
    ExpectCorners(cands[1].corners, {{{100, 100}, {200, 100}, {300, 100}, {400, 100}}});
}
