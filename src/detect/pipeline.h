// Detection pipeline: from the grey working image of the detector state to
// scored, refined quadrilateral candidates.
#ifndef ORVA_PIPELINE_H
#define ORVA_PIPELINE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "detect/detection_parameters.h"
#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "detect/quad/candidate_select.h"

namespace ORVA {

// Optional record of one detection for tools and benchmarks: the time of
// each stage in milliseconds and the lines handed to the quadrilateral search.
// Filling it does not change any result.
struct DetectionTrace {
    double resizeMs = 0, hsvMs = 0, greyMs = 0;                 // region search
    double blurMs = 0, edgeMapMs = 0, blobsMs = 0, houghMs = 0;  // pipeline
    double groupingMs = 0, enumerationMs = 0, scoringMs = 0, refinementMs = 0;
    std::vector<LineSegment> lines;  // grouped lines followed by the four borders
    size_t hypotheses = 0;
    // Selection in working-image pixels, as the region search received it.
    std::vector<QuadCandidate> candidates;
    uint8_t usedWholeImage = 0;
    float scale = 1.0f;  // working size / searched size
    // With collectFeatures set, the robust selection's outline features
    // (kOutlineFeatureCount per hypothesis) and the hypotheses' corners.
    bool collectFeatures = false;
    std::vector<float> features;
    std::vector<QuadCandidate> hypothesisCorners;
};

// Blurs `grey`, builds the edge map, erases small blobs, finds and groups
// lines, adds the image borders, enumerates, scores and selects hypotheses
// and refines the selection unless it fell back to the whole image.
// `params` selects the detection mode's stage parameters (default: mode 0).
void RunDetectionPipeline(DetectorState& detector, int32_t maxCandidates,
                          std::vector<QuadCandidate>& candidates, uint8_t& usedWholeImage,
                          DetectionTrace* trace = nullptr,
                          const DetectionParameters& params = DetectionParameters());

// Erases compact, dense edge components (text, logos, texture) from the edge map.
void RemoveSmallBlobs(DetectorState& detector);

// The four image borders of a width x height image as lines: top, bottom, left, right.
void AppendBorderLines(int32_t width, int32_t height, std::vector<LineSegment>& lines);

}  // namespace ORVA

#endif  // ORVA_PIPELINE_H
