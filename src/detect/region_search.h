// Region search on one RGB image: reduction to the 640-pixel working size,
// HSV and contrast-preserving grey copies, the detection pipeline, and the
// mapping of the found corners back to the searched image.
#ifndef ORVA_REGION_SEARCH_H
#define ORVA_REGION_SEARCH_H

#include <stdint.h>

#include <vector>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "detect/pipeline.h"
#include "image/image_buffer.h"
#include "orva/image_correction.h"

namespace ORVA {

struct RegionResult {
    std::vector<Point> corners;  // four corners in the pixels of the searched image
    float cost;                  // the candidate's score
};

// Longer side of the working image.
constexpr int32_t kWorkingSize = 640;

// Runs the detection on `rgb` (3 bytes per pixel, R, G, B) and appends one
// result per candidate.  SUCCESS, or ERROR_NO_MEMORY with no results when the
// working image cannot be made.
// `params` are the detection mode's stage parameters (default: mode 0).
Status SearchRegions(DetectorState& detector, const ImageBuffer& rgb, int32_t maxCandidates,
                     std::vector<RegionResult>& results, DetectionTrace* trace = nullptr,
                     const DetectionParameters& params = DetectionParameters());

// The search of GetRegionCandidates on the block `roi` (non-empty, inside the
// image) of a caller's image: the same working image and results as
// converting the whole image with ImageToBuffer, cropping `roi` and calling
// SearchRegions on the crop, but only the roi is converted, a few rows at a
// time straight into the reduction to the working size.  Result corners are
// in the pixels of the roi.  ERROR_UNSUPPORTED, with nothing searched and no
// results, when the image cannot be converted (unknown format, invalid
// record or roi, no memory for the conversion); otherwise the status of the
// search as SearchRegions reports it.
Status SearchImageRegions(DetectorState& detector, const Image& image, const Rect& roi,
                          int32_t maxCandidates, std::vector<RegionResult>& results,
                          DetectionTrace* trace = nullptr,
                          const DetectionParameters& params = DetectionParameters());

// The first step of SearchImageRegions: detector.colour becomes the working
// image of the block `roi`.  SUCCESS (also when colour cannot be allocated:
// it is then empty), or ERROR_UNSUPPORTED as above, with colour empty when
// the conversion failed part-way.
Status MakeWorkingImage(DetectorState& detector, const Image& image, const Rect& roi);

// Scale of the working image for a w x h search: 1 up to 640 pixels on the
// longer side, else 640 / max(w, h).
float WorkingScale(int32_t w, int32_t h);
// A working-image corner in the pixels of the searched image: each coordinate
// times 1 / scale (in float), truncated toward zero.
Point ToSearchedPixels(Point corner, float scale);

// The hue byte of the vision layer (0..255 for a full turn) rescaled to 0..179.
uint8_t RescaleHue(uint8_t hue);

}  // namespace ORVA

#endif  // ORVA_REGION_SEARCH_H
