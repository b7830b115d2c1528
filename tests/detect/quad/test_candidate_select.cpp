/*
 * Checks how quadrilateral hypotheses become a ranked list of candidates. Most tests paint a
 * synthetic detector state, enumerate hypotheses from hand-made lines and pass both to
 * ScoreAndSelectCandidates, which fills the selected list, the list of all scored hypotheses and a
 * flag for the whole-image fallback. The overlap suppression and the scoring of a feature vector
 * are also tested alone, on boxes and features written by hand.
 */
#include <float.h>
#include <math.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "detect/quad/candidate_select.h"
#include "detect/quad/quad_fixture.h"
#include "detect/quad/quad_hypothesis.h"

using namespace ORVA;
using namespace orva_test;  // the fixtures

// ---------------------------------------------------------------------------
// Scoring and selection
// ---------------------------------------------------------------------------

namespace {

// Corners run clockwise on screen from the top left, the same order ExpectCorners is given in the
// tests below.
QuadHypothesis BoxHypothesis(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    QuadHypothesis h;
    h.corners[0] = {x0, y0};
    h.corners[1] = {x1, y0};
    h.corners[2] = {x1, y1};
    h.corners[3] = {x0, y1};
    return h;
}

}  // namespace

// With nothing to choose from, or a limit of zero or less, the result is still one candidate: the
// full image, with corners at the last pixels 639 and 479. The list of all candidates keeps one
// entry per hypothesis even then.
TEST(ScoreAndSelectCandidates, FallsBackToTheWholeImage) {
    auto d = FlatDetector(640, 480);
    PaintRectangle(*d, 120, 90, 520, 390);
    std::vector<QuadHypothesis> hyps;
    // The flags must follow the order of the lines: four detected ones first, then the four
    // borders.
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
        uint8_t whole = 7;
        ScoreAndSelectCandidates(*d, *c.hyps, c.maxCandidates, out, all, whole);
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(whole, 1) << c.what;
        ExpectCorners(out[0].corners, {{{0, 0}, {639, 0}, {639, 479}, {0, 479}}});
        // This is the lowest finite float, so no finite score can rank below it.
        EXPECT_EQ(out[0].score, -3.4028235e38f) << c.what;
        EXPECT_EQ(all.size(), c.hyps->size()) << c.what;
    }
}

// The four borders alone form one hypothesis. It is scored and listed among all candidates, but
// the selected entry is the fallback, recognisable by its special score.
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
    EXPECT_EQ(out[0].score, kWholeImageScore);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].score, kWholeImageScore);
}

TEST(ScoreAndSelectCandidates, ContrastedRectangleIsTheBestCandidate) {
    auto d = FlatDetector(640, 480);
    PaintRectangle(*d, 120, 90, 520, 390);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(*d, RectangleLines(640, 480), BorderFlags(4), 64, hyps);
    std::vector<QuadCandidate> out, all;
    // Starts at 1 so that the test sees the flag being cleared.
    uint8_t whole = 1;
    ScoreAndSelectCandidates(*d, hyps, 3, out, all, whole);
    EXPECT_EQ(whole, 0);
    ASSERT_FALSE(out.empty());
    ASSERT_LE(out.size(), 3u);
    // The rectangle is painted up to but not including 520 and 390, so its last pixels, and the
    // expected corners, are at 519 and 389.
    ExpectCorners(out[0].corners, {{{120, 90}, {519, 90}, {519, 389}, {120, 389}}});
    for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_GE(out[k].score, 0.0f);
        if (k > 0) {
            EXPECT_LE(out[k].score, out[k - 1].score);
        }
    }
    // The features: histogram distances across the sides are large.
    for (const auto& h : hyps) {
        // Only the hypothesis made of the four detected lines is checked, since others may use an
        // image border as a side.
        if (IndexSet(h) != std::set<int32_t>{0, 1, 2, 3}) continue;
        const auto f = CrossSideDistances(h);
        for (int s = 0; s < 4; ++s) EXPECT_GT(f[s], 0.7f);
        const auto v = BuildFeatureVector(h, f, SameKindDistances(h));
        // These positions pin the feature layout: cross-side distances start at 36, and the
        // support means and spreads for sides 0 to 3 at 58 and 62.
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
    std::vector<std::pair<float, int32_t>> pairs = {
        {0.5f, 0}, {0.9f, 1}, {0.2f, 2}, {-0.01f, 3}, {0.1f, 4}};
    // By falling score the hypotheses come as 1, 0, 2, 4, 3. Number 1 is kept, 0 falls to it, 2
    // and 4 stay, and 3 is dropped for its negative score.
    const auto kept = SuppressOverlaps(hyps, pairs, 0.1f);
    std::vector<int32_t> keptHyps;
    // The result holds positions in the pairs, which the call has reordered, so the hypothesis
    // index is read from the pair.
    for (int32_t p : kept) keptHyps.push_back(pairs[p].second);
    // 1 wins over 0 (nested, higher score); 4 overlaps 1 not at all and 2 not.
    EXPECT_EQ(keptHyps, (std::vector<int32_t>{1, 2, 4}));
    // The caller's pairs are sorted in place, highest score first.
    for (size_t k = 1; k < pairs.size(); ++k) EXPECT_GE(pairs[k - 1].first, pairs[k].first);
}

// With every feature at zero only the extra last weight remains, a constant term stored after the
// feature weights.
TEST(ScoreFeatures, NonFiniteScoreBecomesMinus1000) {
    std::array<float, kFeatureCount> f{};
    f[0] = INFINITY;
    EXPECT_EQ(ScoreFeatures(f), -1000.0f);
    f[0] = 0.0f;
    EXPECT_EQ(ScoreFeatures(f), kScoreWeights[kFeatureCount]);
}
