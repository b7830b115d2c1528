// The thresholds of the region detection, in one struct with mode 0's
// values as defaults: the stage functions of detect/pipeline.h read them from
// detector.params, so the library, the measuring programs and the benchmarks
// run the same stages with the same values.  Mode 1 of GetRegionCandidates
// (the robust mode, an extension) takes RobustDetectionParameters().
#ifndef ORVA_DETECTION_PARAMETERS_H
#define ORVA_DETECTION_PARAMETERS_H

#include <stdint.h>

namespace ORVA {

enum class CandidateScorer : uint8_t {
    kLinear,   // the fixed linear model over the 66 side features
    kLearned,  // the trained ranking model over those and the outline features
};

struct DetectionParameters {
    // Edge map (BuildEdgeMap): Sobel aperture of the Canny pass, bins of the
    // magnitude histogram, and the fraction of pixels below the high threshold.
    int32_t edgeAperture = 5;
    int32_t edgeHistogramBins = 128;
    float edgeLowFraction = 0.8f;
    // Edges of the R, G and B channels are added to the grey edge map.
    bool colourEdges = false;

    // Hough segments (DetectLineSegments): vote threshold.
    float houghThreshold = 0.2f;

    // Line grouping (GroupLineSegments): most grouped lines handed to the
    // quadrilateral search, turn limit of a group, turn limit of collinear
    // fragments.
    int32_t groupingMaxLines = 40;
    // Of the grouped lines beyond groupingMaxLines, this many more are kept:
    // those with the largest contrast across them times their length (sides
    // of a page among long texture lines, which have little contrast).
    int32_t groupingContrastLines = 0;
    float groupTurnLimit = 0.25f;
    float groupCollinearTurnLimit = 0.05f;

    // Quadrilateral hypotheses: corners may lie this fraction of the edge
    // map's longer side outside it.
    float cornerMarginFraction = 0.1f;
    // Partner lines of a side and the shape of a hypothesis.  Partners lie at
    // least partnerMinSeparation of the shorter one apart; the side between
    // their crossings with a third line lies at least crossingMinSeparation of
    // the shorter crossing side away from the fourth one (together they bound
    // the elongation of an outline, about 1:3.3 with 0.4 and 0.3); sideMinRatio
    // is the smallest ratio of a side to another side of the same outline (1:4).
    float partnerMaxTurn = 0.8f;
    float partnerMinLengthRatio = 0.3f;
    float partnerMinSeparation = 0.4f;
    float crossingMinSeparation = 0.3f;
    float sideMinRatio = 0.25f;
    float crossingMaxReach = 2.5f;
    float crossingMinOffset = 0.2f;
    float oppositeSideMaxMismatch = 0.6f;

    // Selection: the acceptance gates run after the overlap suppression
    // (mode 0) or before it, so that a rejected outline never suppresses
    // another one; the scorer of the candidates.
    bool gatesBeforeSuppression = false;
    CandidateScorer scorer = CandidateScorer::kLinear;

    // Corner refinement (RefineCandidates): half-width of the search band, and
    // whether each fitted side is shifted up to two pixels inwards.
    int32_t refineBand = 8;
    bool inwardNudge = true;
};

// Mode 1: side ratios to 1:8 (with separations that let outlines of 1:6
// through: receipts), gates before suppression, the 60 longest grouped lines
// and 10 more of high contrast, no inward nudge, colour-channel edges and the
// learned scorer.
inline DetectionParameters RobustDetectionParameters() {
    DetectionParameters p;
    p.sideMinRatio = 0.125f;
    p.partnerMinSeparation = 0.15f;
    p.crossingMinSeparation = 0.15f;
    p.groupingMaxLines = 60;
    p.groupingContrastLines = 10;
    p.gatesBeforeSuppression = true;
    p.inwardNudge = false;
    p.colourEdges = true;
    p.scorer = CandidateScorer::kLearned;
    return p;
}

}  // namespace ORVA

#endif  // ORVA_DETECTION_PARAMETERS_H
