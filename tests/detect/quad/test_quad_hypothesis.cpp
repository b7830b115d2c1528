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
using namespace orva_test;  // the fixtures

namespace {

// The counts of a band (none when it was not measured).
std::vector<float> Counts(const BandHistograms& b) {
    return b.measured ? std::vector<float>(b.bins, b.bins + BandHistograms::kBins)
                      : std::vector<float>();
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
    ASSERT_EQ(hyps.size(), 1u);
    const QuadHypothesis& h = hyps[0];
    EXPECT_EQ(h.borderLineCount, 4);
    ExpectCorners(h.corners, {{{0, 0}, {639, 0}, {639, 479}, {0, 479}}});
    EXPECT_EQ(h.lineIndices, (std::array<int32_t, 4>{0, 2, 3, 1}));  // top, left, right, bottom
    for (int s = 0; s < 8; ++s) EXPECT_TRUE(h.sideColour[s].measured);
    // sides: c0-c1, c2-c3, c1-c2, c3-c0
    EXPECT_EQ(h.sides[1].x1, 639);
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
        if (IndexSet(h) != std::set<int32_t>{0, 1, 2, 3}) continue;
        ++found;
        EXPECT_EQ(h.borderLineCount, 0);
        ExpectCorners(h.corners, {{{120, 90}, {519, 90}, {519, 389}, {120, 389}}});
    }
    // Reached through the pair top/bottom and again through left/right.
    EXPECT_EQ(found, 1);
    // No line set is stored twice.
    std::set<std::set<int32_t>> sets;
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
    EXPECT_TRUE(outerFound);
}

TEST(EnumerateQuadHypotheses, ManyLineSetsAreEachTakenOnce) {
    // A grid of short horizontal and vertical lines gives more line sets than
    // the table of taken line sets first holds (512), so the table grows while sets
    // are still reached the second time (through the other pair of opposite
    // sides); a set lost or stored badly in the growth comes back twice.
    auto d = FlatDetector(640, 480);
    std::vector<LineSegment> lines;
    const int32_t ys[] = {30, 60, 90, 120, 150, 180, 300, 330, 360, 390, 420, 450};
    const int32_t xs[] = {30, 70, 110, 150, 190, 230, 410, 450, 490, 530, 570, 610};
    for (int32_t y : ys) lines.push_back(MakeSegment({20, y}, {620, y}));
    for (int32_t x : xs) lines.push_back(MakeSegment({x, 20}, {x, 460}));
    const size_t detected = lines.size();
    AppendBorderLines(640, 480, lines);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(*d, lines, BorderFlags(detected), 64, hyps);
    // More than 1024 sets: the table grows twice (from 1024 slots to 4096).
    EXPECT_GT(hyps.size(), 1024u);
    std::set<std::set<int32_t>> sets;
    for (const auto& h : hyps) EXPECT_TRUE(sets.insert(IndexSet(h)).second);
}

TEST(EnumerateQuadHypotheses, SharedSidesCarryTheMeasurementOfTheSideItself) {
    // Each distinct side is measured once per enumeration; every hypothesis
    // must still hold exactly what measuring its own sides gives.
    orva_test::SceneSpec spec;
    auto pic = orva_test::RenderScene(spec);
    DetectorState d;
    std::vector<RegionResult> results;
    DetectionTrace trace;
    ASSERT_EQ(SearchRegions(d, orva_test::RgbImageOf(pic), Rect{0, 0, pic.width, pic.height}, 3,
                            results, &trace),
              SUCCESS);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(d, trace.lines, BorderFlags(trace.lines.size() - 4), 64, hyps);
    ASSERT_FALSE(hyps.empty());
    for (const QuadHypothesis& h : hyps) {
        std::vector<float> profiles;
        for (int s = 0; s < 4; ++s) {
            BandHistograms outside, inside;
            std::vector<float> profile(kProfileBins);
            float mean = 0, spread = 0;
            MeasureSideBands(d, nullptr, h.sides[s], 0.3f, 5, outside, inside, profile.data(),
                             mean, spread);
            EXPECT_EQ(Counts(h.sideColour[2 * s]), Counts(outside));
            EXPECT_EQ(Counts(h.sideColour[2 * s + 1]), Counts(inside));
            EXPECT_EQ(h.edgeSupportMean[s], mean);
            EXPECT_EQ(h.edgeSupportSpread[s], spread);
            profiles.insert(profiles.end(), profile.begin(), profile.end());
        }
        EXPECT_EQ(std::vector<float>(h.sideProfiles.begin(), h.sideProfiles.end()), profiles);
    }
}

TEST(EnumerateQuadHypotheses, MissingPlanesGiveNoHypotheses) {
    // As after a failed allocation in the edge map: only the colour image exists.
    DetectorState d;
    ASSERT_EQ(AllocateBuffer3(d.colour, 640, 480), 1);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(d, BordersOnly(640, 480), BorderFlags(0), 64, hyps);
    EXPECT_TRUE(hyps.empty());
    std::vector<QuadCandidate> out, all;
    uint8_t whole = 0;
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
    for (const Case& c : cases) {
        std::vector<LineSegment> lines = {MakeSegment({50, 100}, {550, 100}),
                                          MakeSegment({50, 100 + c.gap}, {550, 100 + c.gap})};
        const auto partners = FindPartnerLines(*d, 0, lines, 1);
        EXPECT_EQ(!partners.empty(), c.partners) << "gap " << c.gap;
    }
    // Two pieces of one line are never partners.
    std::vector<LineSegment> collinear = {MakeSegment({10, 100}, {200, 100}),
                                          MakeSegment({300, 100}, {600, 100})};
    EXPECT_TRUE(FindPartnerLines(*d, 0, collinear, 1).empty());
}

TEST(CheckQuadGeometry, RejectsSmallAreaAndShortPerimeter) {
    auto d = FlatDetector(640, 480);
    const LineSegment any = MakeSegment({0, 0}, {1, 1});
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
    std::array<int, 4> perm = {0, 1, 2, 3};
    do {
        const auto c = StartAtOriginCorner(
            OrderQuadCorners(quad[perm[0]], quad[perm[1]], quad[perm[2]], quad[perm[3]]));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(c[k].x, quad[k].x);
            EXPECT_EQ(c[k].y, quad[k].y);
        }
    } while (std::next_permutation(perm.begin(), perm.end()));
}
