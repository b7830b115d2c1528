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

using namespace ORVA;
using namespace orva_test;  // the fixtures

// ---------------------------------------------------------------------------
// Refinement
// ---------------------------------------------------------------------------

TEST(CollectEdgePoints, GathersTheStripAroundTheWalkWithoutRepeats) {
    auto d = FlatDetector(200, 100);
    EXPECT_TRUE(CollectEdgePoints(*d, {10, 50}, {190, 50}, 8, 30).empty());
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
    for (size_t k = 1; k < thinned.size(); ++k) EXPECT_LT(thinned[k].x, thinned[k - 1].x);
}

TEST(FitLineLeastMedian, FitsCollinearPointsAndRefusesTooFew) {
    std::vector<Point> pts;
    for (int32_t x = 0; x < 30; ++x) pts.push_back({x, 2 * x + 1});
    pts.push_back({5, 40});  // one outlier
    UniformCursor cursor;
    const LineFit fit = FitLineLeastMedian(pts, 20, cursor);
    ASSERT_TRUE(fit.valid);
    EXPECT_LT(fit.median, 0.01f);
    EXPECT_NEAR(fit.line.a * fit.line.a + fit.line.b * fit.line.b, 1.0f, 1e-4f);
    EXPECT_NEAR(fit.line.a * 10 + fit.line.b * 21 + fit.line.c, 0.0f, 1e-3f);
    // Two draws per iteration; the same cursor position gives the same fit.
    EXPECT_EQ(cursor.position, 40);
    ResetRandomSequence(cursor);
    const LineFit again = FitLineLeastMedian(pts, 20, cursor);
    EXPECT_EQ(again.line.a, fit.line.a);
    EXPECT_EQ(again.line.c, fit.line.c);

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
    RefineCandidates(*d, d->uniformCursor, band, cands);
    const Point want[4] = {{120, 90}, {519, 90}, {519, 389}, {120, 389}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_LE(abs(cands[0].corners[k].x - want[k].x), 2) << k;
        EXPECT_LE(abs(cands[0].corners[k].y - want[k].y), 2) << k;
    }
    EXPECT_EQ(cands[0].score, 1.0f);
    ExpectCorners(cands[1].corners, {{{100, 100}, {200, 100}, {300, 100}, {400, 100}}});
}
