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
    double resizeMs = 0, hsvMs = 0, greyMs = 0;                  // region search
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

// The stages of the detection, in order, each with the planes of the
// detector state it reads and writes; thresholds come from detector.params.
// Before them the region search makes `colour` (MakeWorkingImage), `hsv` and
// `grey` (ToContrastGrey).

// Reads grey; writes blurred (3 x 3 Gaussian).
void BlurGrey(DetectorState& detector);
// Reads blurred; writes gx, gy, magnitude, gradientEnergy and edges
// (BuildEdgeMap with the edge parameters).
void BuildEdges(DetectorState& detector);
// Reads and rewrites edges: erases compact, dense edge components (text,
// logos, texture).
void RemoveSmallBlobs(DetectorState& detector);
// Reads edges; writes segments (the Hough segments, at most one per pixel of
// the grey image's longer side).
void FindLineSegments(DetectorState& detector);
// Reads segments and edges; replaces `lines` with the grouped lines.
void GroupLines(DetectorState& detector, std::vector<LineSegment>& lines);

// The line stages on the grey working image: BlurGrey, BuildEdges,
// RemoveSmallBlobs, FindLineSegments, GroupLines; `lines` receives the grouped
// lines.  The measuring programs and benchmarks run the detection's lines
// through this.
void DetectPageLines(DetectorState& detector, std::vector<LineSegment>& lines,
                     DetectionTrace* trace = nullptr);

// Reads edges, grey, colour and hsv: the image borders are appended to
// `lines` (grouped lines), hypotheses are enumerated, scored and selected
// into `candidates`, and refined unless the selection fell back to the whole
// image (usedWholeImage = 1).
void FindQuadrilaterals(DetectorState& detector, std::vector<LineSegment>& lines,
                        int32_t maxCandidates, std::vector<QuadCandidate>& candidates,
                        uint8_t& usedWholeImage, DetectionTrace* trace = nullptr);

// DetectPageLines then FindQuadrilaterals.
void RunDetectionPipeline(DetectorState& detector, int32_t maxCandidates,
                          std::vector<QuadCandidate>& candidates, uint8_t& usedWholeImage,
                          DetectionTrace* trace = nullptr);

// The four image borders of a width x height image as lines: top, bottom, left, right.
void AppendBorderLines(int32_t width, int32_t height, std::vector<LineSegment>& lines);

}  // namespace ORVA

#endif  // ORVA_PIPELINE_H
