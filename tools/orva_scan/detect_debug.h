// Debug pictures of the line stage of the region detection.
#ifndef ORVA_SCAN_DETECT_DEBUG_H
#define ORVA_SCAN_DETECT_DEBUG_H

#include <string>
#include <vector>

#include "detect/detector_state.h"
#include "detect/geometry.h"

namespace orvascan {

// Writes three PNGs into `dir` (which must exist), all at working resolution:
//   grey.png   the contrast-preserving grey image (d.grey);
//   edges.png  the edge map as d.edges holds it (after blob removal when
//              called after the pipeline's blob step);
//   lines.png  `grouped` drawn over the dimmed grey image, each line in its
//              own colour with its index at its first end, and the raw Hough
//              segments (d.segments) as thin grey lines beneath.
// Returns false with a message when an image is missing or a file cannot be
// written.
bool WriteDetectionDebug(const ORVA::DetectorState& d,
                         const std::vector<ORVA::LineSegment>& grouped, const std::string& dir,
                         std::string& error);

}  // namespace orvascan

#endif  // ORVA_SCAN_DETECT_DEBUG_H
