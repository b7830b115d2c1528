// Scoring of quadrilateral hypotheses with a fixed linear model, overlap
// suppression and the selection of the returned candidates.
#ifndef ORVA_CANDIDATE_SELECT_H
#define ORVA_CANDIDATE_SELECT_H

#include <stdint.h>

#include <array>
#include <utility>
#include <vector>

#include "detect/detector_state.h"
#include "detect/quad/quad_hypothesis.h"

namespace ORVA {

struct QuadCandidate {
    Point corners[4];
    float score;
};

constexpr int kFeatureCount = 66;
// Coefficients of the linear score: 66 features, then the bias.
extern const float kScoreWeights[kFeatureCount + 1];

// Score of the fallback candidate that covers the whole working image.
constexpr float kWholeImageScore = -3.4028235e38f;
// A hypothesis' corners with the given score.
QuadCandidate ToCandidate(const QuadHypothesis& h, float score);
// The fallback candidate: the corners of the working image, kWholeImageScore.
QuadCandidate WholeImageCandidate(const DetectorState& detector);

// Histogram distances across each side (f0-f3) and between the inside of one
// side and the outside of another (f4-f9).
std::array<float, 10> CrossSideDistances(const QuadHypothesis& h);
// Distances between the inside bands (b0-b5) and between the outside bands
// (b6-b11) of the six pairs of sides.
std::array<float, 12> SameKindDistances(const QuadHypothesis& h);
// Profiles, cross-side and same-kind distances, edge-support means and spreads.
std::array<float, kFeatureCount> BuildFeatureVector(const QuadHypothesis& h,
                                                    const std::array<float, 10>& cross,
                                                    const std::array<float, 12>& same);
// Linear score of a feature vector; an infinite (or undefined) score becomes -1000.
float ScoreFeatures(const std::array<float, kFeatureCount>& features);

// The acceptance gates of a scored hypothesis: the largest cross-side
// distance across a side (f0-f3) and between sides (f4-f7) above 0.3 and the
// score above -0.1 for outlines with fewer than two image borders, both
// distances above 0.7 otherwise.
bool PassesAcceptanceGates(const QuadHypothesis& h, const std::array<float, 10>& cross,
                           float score);

// Sorts `pairs` (score, hypothesis index) by decreasing score (equal scores
// by increasing index), drops negative scores and every hypothesis whose
// bounding box overlaps a better kept one by more than `threshold` of the
// smaller box; returns the kept positions in `pairs`, best first.
std::vector<int32_t> SuppressOverlaps(const std::vector<QuadHypothesis>& hyps,
                                      std::vector<std::pair<float, int32_t>>& pairs,
                                      float threshold);

// Scores every hypothesis (allScored, in hypothesis order), and appends to
// `out` up to maxCandidates plausible, non-overlapping ones, best first; when
// none qualifies, the whole working image with kWholeImageScore and
// usedWholeImage = 1.
void ScoreAndSelectCandidates(const DetectorState& detector,
                              const std::vector<QuadHypothesis>& hyps, int32_t maxCandidates,
                              std::vector<QuadCandidate>& out,
                              std::vector<QuadCandidate>& allScored, uint8_t& usedWholeImage);

}  // namespace ORVA

#endif  // ORVA_CANDIDATE_SELECT_H
