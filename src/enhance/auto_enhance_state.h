// Working images of the automatic choice between whiteboard and colour
// document enhancement, built by Init and kept by the image-correction object.
#ifndef ORVA_AUTO_ENHANCE_STATE_H
#define ORVA_AUTO_ENHANCE_STATE_H

#include <stdint.h>

#include "enhance/whiteboard_state.h"
#include "image/image_buffer.h"
#include "orva/image_correction.h"

namespace ORVA {

// How the last automatic enhancement chose its path (kept for diagnostics).
struct AutoEnhanceDecision {
    enum Path : int32_t { PATH_NONE = 0, PATH_COLOR = 1, PATH_WHITEBOARD = 2 };
    float blurScore = 0.0f;  // NaN for an image without gradients
    float blurThreshold = 0.0f;
    int32_t whiteboard = -1;     // verdict of the whiteboard test; -1 when not run
    float groupFraction = 0.0f;  // meaningful when whiteboard >= 0
    int32_t path = PATH_NONE;
};

struct AutoEnhanceState {
    AutoEnhanceState() = default;
    ~AutoEnhanceState() = default;
    AutoEnhanceState(const AutoEnhanceState&) = delete;
    AutoEnhanceState& operator=(const AutoEnhanceState&) = delete;

    ImageBuffer colourImage;  // copy of the input when its long side is at most 640
    ImageBuffer greyImage;    // grey input, long side at most 640
    WhiteboardState whiteboard;
    // The whiteboard work image that the last analysis replaced (or the
    // reduction a blurred image did not need), reused by the next reduction
    // of the same size instead of fresh pages.
    ImageBuffer spareWork;
    AutoEnhanceDecision lastDecision;
};

// Fills the working images from a 3-channel RGB buffer.  Returns false when
// memory runs out (the working images are then empty).
bool PrepareAutoWorkingImages(AutoEnhanceState& state, const ImageBuffer& rgb);
struct WhiteboardReduction;
class ColourValueStatistics;

// The same working images of an image of any supported format, read as
// RGB888 rows made on the way (no full-size copy); false also when a row
// cannot be converted.  With `ahead`, the rows that the grey reduction
// reads also feed the first step of a whiteboard analysis into *ahead
// (ahead->made: false when that step was not taken, e.g. at most 640 pixels,
// or failed), and, with `values` (begun for the image's size), the colour
// document's first pass (whose Levels then tell whether it saw every row).
bool PrepareAutoWorkingImages(AutoEnhanceState& state, const Image& image,
                              WhiteboardReduction* ahead = nullptr,
                              ColourValueStatistics* values = nullptr);

// Blur score of the grey working image: about 0 when sharp, towards 1 when
// blurred; NaN when the image has no gradients at all (or when scratch memory
// cannot be had).
float ComputeBlurScore(AutoEnhanceState& state);

// Sharpness threshold of the automatic mode for a value of the property
// "persist.orva.imagecorrect.blurl", and the property read itself.
float BlurThresholdForValue(const char* value);
float ReadBlurThreshold();

}  // namespace ORVA

#endif  // ORVA_AUTO_ENHANCE_STATE_H
