/*
 * Reduces the colour and edge measurements of each quadrilateral hypothesis to one linear score
 * and picks a few that do not overlap. ScoreAndSelectCandidates drives the work: it computes the
 * band distances, lays them out as a feature vector, scores it, suppresses overlaps and applies
 * the acceptance gates. If nothing is left, the whole image is returned instead. The order of the
 * features is an agreement between BuildFeatureVector and the weight table. After the sort,
 * positions in the score list and hypothesis indices differ, and the index stored in each pair
 * links the two.
 */
#include "detect/quad/candidate_select.h"

#include <math.h>

#include <algorithm>

namespace ORVA {

// Weights are matched to features by position alone: 0-35 profiles, 36-45 cross-side distances,
// 46-57 same-kind distances, 58-61 support means, 62-65 support spreads, 66 bias. Inserting or
// moving a feature means changing BuildFeatureVector in step. All ten cross-side weights are
// positive, so a colour change across the outline raises the score, while eleven of the twelve
// same-kind weights are negative, so uneven bands lower it.
const float kScoreWeights[kFeatureCount + 1] = {
    // Profile bins of side 0.
    0.881856f,
    -0.18032213f,
    -0.19602959f,
    -0.09243293f,
    -0.09968726f,
    -0.1416867f,
    -0.197345f,
    -0.44776896f,
    -0.71677196f,
    // Profile bins of side 1.
    0.75967693f,
    0.11098437f,
    -0.12414548f,
    -0.07391552f,
    -0.10235567f,
    -0.15756215f,
    -0.24883051f,
    -0.40392408f,
    -0.7263027f,
    // Profile bins of side 2.
    0.25263187f,
    -0.342561f,
    -0.2828246f,
    -0.3102818f,
    -0.33396712f,
    -0.33647522f,
    -0.34869722f,
    -0.36702076f,
    -0.3774542f,
    // Profile bins of side 3.
    0.27914783f,
    -0.49039978f,
    -0.405869f,
    -0.41862723f,
    -0.4296584f,
    -0.42177722f,
    -0.44416204f,
    -0.42665806f,
    -0.414901f,
    // Cross-side distances f0-f9.
    0.831186f,
    0.9369925f,
    0.89950883f,
    1.1864146f,
    0.28398553f,
    0.19352771f,
    0.015310789f,
    0.17491874f,
    0.048754632f,
    0.19066186f,
    // Same-kind distances b0-b11.
    -0.085632734f,
    -0.35933757f,
    -0.30390984f,
    -0.1925454f,
    -0.43936142f,
    -0.5198136f,
    0.06804997f,
    -0.5433321f,
    -0.421977f,
    -0.5292888f,
    -0.40666318f,
    -0.6417959f,
    // Edge-support means of sides 0-3.
    0.014779885f,
    0.013675177f,
    0.009740757f,
    0.0044987714f,
    // Edge-support spreads of sides 0-3.
    -0.055096466f,
    -0.04607373f,
    -0.033418614f,
    -0.03536863f,
    // Bias.
    -0.14647207f,
};

namespace {

// The colour bands of side s: out[s] outside, in[s] inside.
struct Bands {
    // Pointers into the hypothesis, not copies, so a Bands must not outlive the hypothesis it was
    // built from.
    const BandHistograms *in[4], *out[4];
    explicit Bands(const QuadHypothesis& h) {
        for (int s = 0; s < 4; ++s) {
            // Outside and inside histograms alternate in sideColour: side 2 has its outside at
            // index 4 and its inside at 5.
            out[s] = &h.sideColour[2 * s];
            in[s] = &h.sideColour[2 * s + 1];
        }
    }
};

inline float Distance(const BandHistograms* a, const BandHistograms* b) {
    return BandDistance(*a, *b);
}

}  // namespace

QuadCandidate ToCandidate(const QuadHypothesis& h, float score) {
    QuadCandidate c;
    for (int n = 0; n < 4; ++n) c.corners[n] = h.corners[n];
    c.score = score;
    return c;
}

// Uses the last pixel indices, so a 600 x 800 image ends at (599, 799). The score is the lowest
// finite float, below even the -1000 that ScoreFeatures gives to undefined scores.
QuadCandidate WholeImageCandidate(const DetectorState& detector) {
    const int32_t W = detector.colour.width;
    const int32_t H = detector.colour.height;
    return QuadCandidate{{{0, 0}, {W - 1, 0}, {W - 1, H - 1}, {0, H - 1}}, kWholeImageScore};
}

// f0-f3 compare the two bands of one side, f4-f7 the inside of a side with the outside of the next
// (side 3 wraps to 0), f8 and f9 the inside of sides 0 and 1 with the outside of the side
// opposite. PassesAcceptanceGates reads f0-f7 by index, so the order matters there too.
std::array<float, 10> CrossSideDistances(const QuadHypothesis& h) {
    const Bands b(h);
    return {Distance(b.in[0], b.out[0]), Distance(b.in[1], b.out[1]), Distance(b.in[2], b.out[2]),
            Distance(b.in[3], b.out[3]), Distance(b.in[0], b.out[1]), Distance(b.in[1], b.out[2]),
            Distance(b.in[2], b.out[3]), Distance(b.in[3], b.out[0]), Distance(b.in[0], b.out[2]),
            Distance(b.in[1], b.out[3])};
}

std::array<float, 12> SameKindDistances(const QuadHypothesis& h) {
    const Bands b(h);
    std::array<float, 12> d;
    static const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    // One pass fills both halves: pair 3 is sides 1 and 2 and goes to d[3] for the inside bands
    // and d[9] for the outside bands.
    for (int p = 0; p < 6; ++p) {
        d[p] = Distance(b.in[kPairs[p][0]], b.in[kPairs[p][1]]);
        d[6 + p] = Distance(b.out[kPairs[p][0]], b.out[kPairs[p][1]]);
    }
    return d;
}

std::array<float, kFeatureCount> BuildFeatureVector(const QuadHypothesis& h,
                                                    const std::array<float, 10>& cross,
                                                    const std::array<float, 12>& same) {
    std::array<float, kFeatureCount> f{};
    int n = 0;
    // Missing profile values become 0 instead of shortening the vector, so the features after them
    // keep the positions their weights expect. The 36 values are nine bins for each of four sides.
    for (size_t k = 0; k < 36; ++k) f[n++] = k < h.sideProfiles.size() ? h.sideProfiles[k] : 0.0f;
    for (float v : cross) f[n++] = v;
    for (float v : same) f[n++] = v;
    for (int s = 0; s < 4; ++s) f[n++] = h.edgeSupportMean[s];
    for (int s = 0; s < 4; ++s) f[n++] = h.edgeSupportSpread[s];
    return f;
}

// The replacement value is negative, so SuppressOverlaps drops such a hypothesis.
float ScoreFeatures(const std::array<float, kFeatureCount>& features) {
    float score = 0.0f;
    for (int k = 0; k < kFeatureCount; ++k) score += kScoreWeights[k] * features[k];
    score += kScoreWeights[kFeatureCount] * 1.0f;
    // Undefined scores (from a histogram distance of a degenerate band) are
    // treated like infinite ones so that the ordering stays well defined.
    if (!std::isfinite(score)) score = -1000.0f;
    return score;
}

// With no border line, distances of 0.45 and 0.35 and a score of 0.1 pass; with two border lines
// the same values fail, as 0.45 is not above 0.7. Outlines with two or more borders are judged by
// colour alone, their score is not looked at. f8 and f9 take no part.
bool PassesAcceptanceGates(const QuadHypothesis& h, const std::array<float, 10>& cross,
                           float score) {
    const std::array<float, 10>& f = cross;
    const float m1 = std::max(std::max(f[0], f[1]), std::max(f[2], f[3]));
    const float m2 = std::max(std::max(f[4], f[5]), std::max(f[6], f[7]));
    return h.borderLineCount < 2 ? (m1 > 0.3f && m2 > 0.3f && score > -0.1f)
                                 : (m1 > 0.7f && m2 > 0.7f);
}

// Greedy suppression that compares each kept box with every box after it. `pairs` is reordered in
// place, and the returned numbers index that sorted list, not `hyps`.
std::vector<int32_t> SuppressOverlaps(const std::vector<QuadHypothesis>& hyps,
                                      std::vector<std::pair<float, int32_t>>& pairs,
                                      float threshold) {
    std::sort(pairs.begin(), pairs.end(),
              [](const std::pair<float, int32_t>& a, const std::pair<float, int32_t>& b) {
                  // Breaking ties by index gives a total order, so the result does not depend on
                  // how std::sort treats equal elements.
                  if (a.first != b.first) return a.first > b.first;
                  return a.second < b.second;
              });
    const size_t n = pairs.size();
    struct Box {
        int32_t minX, minY, maxX, maxY, area;
    };
    std::vector<Box> boxes(n);
    std::vector<char> kept(n, 1);
    for (size_t p = 0; p < n; ++p) {
        const QuadHypothesis& h = hyps[pairs[p].second];
        Box b{h.corners[0].x, h.corners[0].y, h.corners[0].x, h.corners[0].y, 0};
        for (const Point& c : h.corners) {
            b.minX = std::min(b.minX, c.x);
            b.minY = std::min(b.minY, c.y);
            b.maxX = std::max(b.maxX, c.x);
            b.maxY = std::max(b.maxY, c.y);
        }
        // Counting both end pixels keeps the area at 1 or more, even for a degenerate outline, so
        // the division below never meets zero.
        b.area = (b.maxX - b.minX + 1) * (b.maxY - b.minY + 1);
        boxes[p] = b;
        // Dropped before the comparison starts, so a negative score cannot suppress anything; a
        // score of exactly 0 stays.
        if (pairs[p].first < 0.0f) kept[p] = 0;
    }
    for (size_t a = 0; a < n; ++a) {
        // A suppressed box suppresses nothing itself: if A removes B, and C overlaps only B, C
        // survives.
        if (!kept[a]) continue;
        const Box& A = boxes[a];
        for (size_t b = a + 1; b < n; ++b) {
            if (!kept[b]) continue;
            const Box& Bx = boxes[b];
            const int32_t w = std::min(A.maxX, Bx.maxX) - std::max(A.minX, Bx.minX);
            const int32_t h = std::min(A.maxY, Bx.maxY) - std::max(A.minY, Bx.minY);
            // Measured against the smaller box, so a small outline inside a large one goes even if
            // it covers little of it. An overlap of 30 x 40 with a smaller area of 10000 gives
            // 0.12, which is over a threshold of 0.1. Boxes that share only one pixel column have
            // w = 0 and do not count as overlapping.
            if (w > 0 && h > 0 &&
                static_cast<float>(w * h) / static_cast<float>(std::min(A.area, Bx.area)) >
                    threshold)
                kept[b] = 0;
        }
    }
    std::vector<int32_t> positions;
    for (size_t p = 0; p < n; ++p)
        if (kept[p]) positions.push_back(static_cast<int32_t>(p));
    return positions;
}

// Suppression runs before the gates, so a hypothesis that later fails them has already removed its
// weaker neighbours. `out` is not cleared: entries present on entry count towards maxCandidates
// and prevent the final fallback.
void ScoreAndSelectCandidates(const DetectorState& detector,
                              const std::vector<QuadHypothesis>& hyps, int32_t maxCandidates,
                              std::vector<QuadCandidate>& out,
                              std::vector<QuadCandidate>& allScored, uint8_t& usedWholeImage) {
    const size_t n = hyps.size();
    allScored.resize(n);
    std::vector<std::array<float, 10>> cross(n);
    std::vector<std::pair<float, int32_t>> pairs(n);
    for (size_t i = 0; i < n; ++i) {
        cross[i] = CrossSideDistances(hyps[i]);
        const float score =
            ScoreFeatures(BuildFeatureVector(hyps[i], cross[i], SameKindDistances(hyps[i])));
        // The index travels with the score because the sort breaks the match between `pairs` and
        // `hyps`, `cross` and `allScored`.
        pairs[i] = {score, static_cast<int32_t>(i)};
        allScored[i] = ToCandidate(hyps[i], score);
    }
    if (n == 0) {
        out.push_back(WholeImageCandidate(detector));
        usedWholeImage = 1;
        return;
    }
    usedWholeImage = 0;
    const std::vector<int32_t> kept = SuppressOverlaps(hyps, pairs, 0.1f);
    // A limit of 0 or less selects nothing, so an empty `out` then receives the whole image.
    if (maxCandidates > 0) {
        for (int32_t p : kept) {
            if (static_cast<int32_t>(out.size()) >= maxCandidates) break;
            const float score = pairs[p].first;
            const int32_t i = pairs[p].second;
            if (PassesAcceptanceGates(hyps[i], cross[i], score))
                out.push_back(ToCandidate(hyps[i], score));
        }
    }
    if (out.empty()) {
        out.push_back(WholeImageCandidate(detector));
        usedWholeImage = 1;
    }
}

}  // namespace ORVA
