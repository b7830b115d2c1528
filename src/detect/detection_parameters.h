// Stage parameters of the region detection that differ between the detection
// modes of GetRegionCandidates.  The defaults are mode 0's values; mode 1 (the
// robust mode, an extension) takes RobustDetectionParameters().
#ifndef ORVA_DETECTION_PARAMETERS_H
#define ORVA_DETECTION_PARAMETERS_H

#include <stdint.h>

namespace ORVA {

enum class CandidateScorer : uint8_t {
    kLinear,   // the fixed linear model over the 66 side features
    kLearned,  // the trained ranking model over those and the outline features
};

struct DetectionParameters {
    // Smallest ratio of a side to another side of the same outline (1:4).
    float sideMinRatio = 0.25f;
    // Most grouped lines handed to the quadrilateral search.
    int32_t groupingMaxLines = 40;
    // The acceptance gates run after the overlap suppression (mode 0) or
    // before it, so that a rejected outline never suppresses another one.
    bool gatesBeforeSuppression = false;
    // The refinement shifts each fitted side up to two pixels inwards.
    bool inwardNudge = true;
    // Edges of the R, G and B channels are added to the grey edge map.
    bool colourEdges = false;
    CandidateScorer scorer = CandidateScorer::kLinear;
};

// Mode 1: side ratios to 1:8, gates before suppression, 60 grouped lines, no
// inward nudge, colour-channel edges and the learned scorer.
inline DetectionParameters RobustDetectionParameters() {
    DetectionParameters p;
    p.sideMinRatio = 0.125f;
    p.groupingMaxLines = 60;
    p.gatesBeforeSuppression = true;
    p.inwardNudge = false;
    p.colourEdges = true;
    p.scorer = CandidateScorer::kLearned;
    return p;
}

}  // namespace ORVA

#endif  // ORVA_DETECTION_PARAMETERS_H
