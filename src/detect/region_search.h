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
#include "image/image_resize.h"
#include "orva/image_correction.h"

namespace ORVA {

struct RegionResult {
    std::vector<Point> corners;  // four corners in the pixels of the searched image
    float cost;                  // the candidate's score
};

// The region search of GetRegionCandidates on the block `roi` (non-empty,
// inside the image) of an image record: detector.params becomes `params` (the
// detection mode's stage parameters), then MakeWorkingImage and
// SearchWorkingImage; one result per candidate is appended, with corners in
// the pixels of the roi.  ERROR_UNSUPPORTED, with nothing searched and no
// results, when the image cannot be converted (unknown format, invalid
// record or roi); ERROR_NO_MEMORY with no results when the conversion runs
// out of memory or a working plane cannot be made; otherwise SUCCESS.
[[nodiscard]] Status SearchRegions(DetectorState& detector, const Image& image, const Rect& roi,
                                   int32_t maxCandidates, std::vector<RegionResult>& results,
                                   DetectionTrace* trace = nullptr,
                                   const DetectionParameters& params = DetectionParameters());

// Writes colour: the working image of the block `roi`, the same pixels as
// converting the whole image with ImageToBuffer, cropping `roi` and reducing
// the crop with ResizeArea when its longer side exceeds kWorkingSize, but only
// the roi is converted, a few rows at a time straight into the reduction.
// SUCCESS (also when colour cannot be allocated: it is then empty),
// ERROR_UNSUPPORTED as above, or ERROR_NO_MEMORY with colour empty when the
// conversion ran out of memory part-way.
[[nodiscard]] Status MakeWorkingImage(DetectorState& detector, const Image& image, const Rect& roi);

// Reads colour, the working image of a w x h search; writes hsv and grey, runs
// RunDetectionPipeline and appends its candidates to `results` in the pixels
// of the w x h block.  ERROR_NO_MEMORY when colour is empty or hsv cannot be
// allocated.
[[nodiscard]] Status SearchWorkingImage(DetectorState& detector, int32_t w, int32_t h,
                                        int32_t maxCandidates, std::vector<RegionResult>& results,
                                        DetectionTrace* trace = nullptr);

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
