/*
 * Checks the steps that sharpen a found quadrilateral: gathering edge pixels in boxes along a
 * segment, fitting a line by least median, shifting a side along its normal, and refining whole
 * candidates in place. The tests write straight into the planes of a small synthetic
 * DetectorState, so most expected values can be worked out by hand. One test instead compares
 * CollectEdgePoints with a slow reference that walks the same segment and removes repeats by
 * sorting.
 */
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "detect/quad/candidate_select.h"
#include "detect/quad/corner_refine.h"
#include "detect/quad/quad_fixture.h"
#include "detect/quad/segment_walk.h"
#include "support/test_image.h"

using namespace ORVA;
using namespace orva_test;  // the fixtures

// ---------------------------------------------------------------------------
// Refinement
// ---------------------------------------------------------------------------

TEST(CollectEdgePoints, GathersTheStripAroundTheWalkWithoutRepeats) {
    auto d = FlatDetector(200, 100);
    EXPECT_TRUE(CollectEdgePoints(*d, {10, 50}, {190, 50}, 8, 30).empty());
    // With band 8 a box reaches 8 / 2 = 4 pixels each way, so a walk along row 50 covers rows 46
    // to 54.
    for (int32_t x = 0; x < 200; ++x) d->edges.rows[52][x] = 255;  // inside the strip
    for (int32_t x = 0; x < 200; ++x) d->edges.rows[57][x] = 255;  // outside it
    const auto all = CollectEdgePoints(*d, {10, 50}, {190, 50}, 8, 1000);
    // Columns 6 .. 193 (the walk covers 10 .. 189, boxes reach 4 further), row 52 only.
    ASSERT_EQ(all.size(), 188u);
    EXPECT_EQ(all.front().x, 193);
    EXPECT_EQ(all.back().x, 6);
    for (const Point& p : all) EXPECT_EQ(p.y, 52);
    const auto thinned = CollectEdgePoints(*d, {10, 50}, {190, 50}, 8, 30);
    ASSERT_EQ(thinned.size(), 30u);
    // All points share row 52, so strictly falling x shows that thinning from 188 to 30 keeps the
    // order and takes no point twice.
    for (size_t k = 1; k < thinned.size(); ++k) EXPECT_LT(thinned[k].x, thinned[k - 1].x);
}

// The points of one walk's boxes, repeats and all, sorted (x decreasing, y
// increasing) and made unique: what every call returns, also after earlier
// calls on the same state (whose marks of collected points must be gone).
std::vector<Point> SortedBoxPoints(const DetectorState& d, Point p, Point q, int32_t band) {
    const int32_t W = d.edges.width, H = d.edges.height, h = band / 2;
    std::vector<Point> all;
    auto clamp = [](int32_t v, int32_t hi) { return std::min(std::max(v, 0), hi); };
    WalkSegment(p.x, p.y, q.x, q.y, W, H, false, [&](float fx, float fy, bool xMajor) {
        const int32_t M = static_cast<int32_t>(xMajor ? fx : fy);
        const float m = xMajor ? fy : fx;
        const int32_t a0 = M - h, a1 = M + h;
        // The half width is applied before the cast, which drops the fraction toward zero: m =
        // 50.7 with h = 4 gives 46 to 54. Rounding m first would give 47 to 55 and a different set
        // of points.
        const int32_t b0 = static_cast<int32_t>(m - static_cast<float>(h));
        const int32_t b1 = static_cast<int32_t>(m + static_cast<float>(h));
        // Clamping keeps the pixel lookups below in range: M = 2 with h = 4 gives -2 to 6, which
        // becomes 0 to 6.
        const int32_t x0 = clamp(xMajor ? a0 : b0, W - 1), x1 = clamp(xMajor ? a1 : b1, W - 1);
        const int32_t y0 = clamp(xMajor ? b0 : a0, H - 1), y1 = clamp(xMajor ? b1 : a1, H - 1);
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                if (d.edges.rows[y][x] != 0) all.push_back({x, y});
        return true;
    });
    // std::unique drops only neighbouring equals, so the sort has to come first. It also fixes the
    // order that the test compares index by index.
    std::sort(all.begin(), all.end(), [](const Point& a, const Point& b) {
        return a.x != b.x ? a.x > b.x : a.y < b.y;
    });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }),
              all.end());
    return all;
}

TEST(CollectEdgePoints, EveryCallOnOneStateGivesTheSortedPointsOfItsBoxes) {
    auto d = FlatDetector(160, 120);
    orva_test::Lcg lcg(31u);
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x) d->edges.rows[y][x] = lcg.Next() % 3 == 0 ? 255 : 0;
    // The first segment is repeated at once, when its boxes cover the earlier ones completely and
    // leftover marks would cost the most points. Others leave the 160 x 120 image, run steeply or
    // backwards, or span a single step.
    const Point ends[][2] = {{{5, 5}, {150, 20}},  {{5, 5}, {150, 20}},  {{80, -10}, {70, 130}},
                             {{150, 110}, {3, 2}}, {{-20, 60}, {180, 61}}, {{40, 40}, {41, 41}},
                             {{10, 100}, {100, 10}}};
    for (const auto& e : ends) {
        const std::vector<Point> want = SortedBoxPoints(*d, e[0], e[1], 8);
        // A limit of 0 must not thin: the full reference set is expected back.
        const std::vector<Point> got = CollectEdgePoints(*d, e[0], e[1], 8, 0);
        ASSERT_EQ(got.size(), want.size()) << e[0].x << "," << e[0].y;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].x, want[k].x);
            EXPECT_EQ(got[k].y, want[k].y);
        }
    }
}

TEST(FitLineLeastMedian, FitsCollinearPointsAndRefusesTooFew) {
    std::vector<Point> pts;
    for (int32_t x = 0; x < 30; ++x) pts.push_back({x, 2 * x + 1});
    // The line has y = 11 at x = 5, so this point lies 29 too high. With 30 of 31 points on the
    // line the median residual still stays near zero.
    pts.push_back({5, 40});  // one outlier
    UniformCursor cursor;
    const LineFit fit = FitLineLeastMedian(pts, 20, cursor);
    ASSERT_TRUE(fit.valid);
    EXPECT_LT(fit.median, 0.01f);
    EXPECT_NEAR(fit.line.a * fit.line.a + fit.line.b * fit.line.b, 1.0f, 1e-4f);
    EXPECT_NEAR(fit.line.a * 10 + fit.line.b * 21 + fit.line.c, 0.0f, 1e-3f);
    // Two draws per iteration; the same cursor position gives the same fit.
    EXPECT_EQ(cursor.position, 40);
    // Exact equality below needs the same points to be drawn again, hence the rewind from position
    // 40.
    ResetRandomSequence(cursor);
    const LineFit again = FitLineLeastMedian(pts, 20, cursor);
    EXPECT_EQ(again.line.a, fit.line.a);
    EXPECT_EQ(again.line.c, fit.line.c);

    const LineFit one = FitLineLeastMedian({{3, 4}}, 20, cursor);
    EXPECT_FALSE(one.valid);
    EXPECT_EQ(one.median, FLT_MAX);
    // Without iterations nothing replaces the starting coefficients 1, 1, 1, so they must not be
    // taken for a fit.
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
    LineSegment side = MakeSegment({20, 50}, {180, 50});  // left-hand normal points down
    const LineSegment before = side;
    NudgeSide(*d, 3, side);
    EXPECT_EQ(side.y1, 51);
    EXPECT_EQ(side.y2, 51);
    EXPECT_EQ(side.x1, 20);
    EXPECT_EQ(side.length, before.length);
    // A ridge on the side with nothing beside it: the side stays.
    auto r = FlatDetector(200, 100);
    // One row further down the gradient sum falls from 100 per pixel to 0, under the 30 percent
    // limit.
    for (int32_t x = 0; x < 200; ++x) r->magnitude.rows[50][x] = 100.0f;
    LineSegment ridge = MakeSegment({20, 50}, {180, 50});
    NudgeSide(*r, 3, ridge);
    EXPECT_EQ(ridge.y1, 50);
    EXPECT_EQ(ridge.y2, 50);
}

TEST(RefineCandidates, SharpensTheRectangleAndKeepsDegenerateCandidates) {
    auto d = FlatDetector(640, 480);
    PaintRectangle(*d, 120, 90, 520, 390);
    // The first three corners start 2 pixels off in x and y. The fourth starts 3 rows too high,
    // more than the tolerance of 2, so it has to move.
    std::vector<QuadCandidate> cands = {
        {{{122, 92}, {517, 88}, {521, 391}, {118, 386}}, 1.0f},
        // collinear corners: the refined sides do not cross properly
        {{{100, 100}, {200, 100}, {300, 100}, {400, 100}}, 0.5f},
    };
    int32_t band = 8;
    RefineCandidates(*d, d->uniformCursor, band, cands);
    const Point want[4] = {{120, 90}, {519, 90}, {519, 389}, {120, 389}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_LE(abs(cands[0].corners[k].x - want[k].x), 2) << k;
        EXPECT_LE(abs(cands[0].corners[k].y - want[k].y), 2) << k;
    }
    EXPECT_EQ(cands[0].score, 1.0f);
    ExpectCorners(cands[1].corners, {{{100, 100}, {200, 100}, {300, 100}, {400, 100}}});
}
