// Selection of the robust detection mode: the outline features of every
// hypothesis, the learned (or the linear) score, the acceptance gates and the
// overlap suppression in the order the parameters ask for.
#ifndef ORVA_ROBUST_SELECT_H
#define ORVA_ROBUST_SELECT_H

#include <stdint.h>

#include <vector>

#include "detect/detection_parameters.h"
#include "detect/detector_state.h"
#include "detect/quad/candidate_select.h"
#include "detect/quad/learned_scorer.h"
#include "detect/quad/quad_hypothesis.h"

namespace ORVA {

// Colour contrast, brightness difference and edge support of one side from a
// to b, sampled along it on detector.colour and detector.edges.  `inside` is a
// point on the outline's inner side (its centroid).
struct SideAppearance {
    float contrast = 0;    // mean |R|+|G|+|B| difference across the side, / 765
    float brightness = 0;  // mean (inside - outside) of R+G+B, / 765
    float support = 0;     // share of the samples with an edge pixel within one pixel
    int32_t samples = 0;   // samples whose bands lie inside the image
    int32_t total = 0;     // samples taken
};
SideAppearance MeasureSideAppearance(const DetectorState& detector, Point a, Point b, float insideX,
                                     float insideY);

// The kOutlineFeatureCount features of every hypothesis, hypothesis after
// hypothesis, with the linear scores the caller computed for them.
void BuildOutlineFeatures(const DetectorState& detector, const std::vector<QuadHypothesis>& hyps,
                          const std::vector<std::array<float, kFeatureCount>>& linearFeatures,
                          const std::vector<float>& linearScores, std::vector<float>& out);

// Scores every hypothesis with params.scorer and appends up to maxCandidates
// accepted, non-overlapping ones to `out`, best first; none accepted gives
// the whole working image with kWholeImageScore and usedWholeImage = 1.  The
// linear scorer keeps mode 0's gates; the learned one accepts scores of zero
// and more.  `features`, when given, receives BuildOutlineFeatures' vectors.
void SelectRobustCandidates(const DetectorState& detector, const std::vector<QuadHypothesis>& hyps,
                            const DetectionParameters& params, int32_t maxCandidates,
                            std::vector<QuadCandidate>& out, uint8_t& usedWholeImage,
                            std::vector<float>* features = nullptr);

}  // namespace ORVA

#endif  // ORVA_ROBUST_SELECT_H
