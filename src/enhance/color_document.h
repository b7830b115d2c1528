// Colour document enhancement: the value channel of HSV is equalised with a
// histogram of the pixels on horizontal edges, hue and saturation are kept.
#ifndef ORVA_COLOR_DOCUMENT_H
#define ORVA_COLOR_DOCUMENT_H

#include <stdint.h>

#include <vector>

#include "image/image_buffer.h"

namespace ORVA {

// Enhances a 3-channel RGB buffer into `out` (reallocated to the input size
// when its size differs).  Returns 0, or 5 when memory runs out (out is then
// left as it was).
int32_t EnhanceColorDocument(const ImageBuffer& rgb, ImageBuffer& out);

// Value plane (largest of R, G, B) into `value`; hue (half-degrees, 0..179) and
// saturation (0..255) planes appended to hueSat in this order.  Returns false
// when memory runs out (nothing appended then).
bool RgbToHsvPlanes(const ImageBuffer& rgb, ImageBuffer& value, std::vector<FloatPlane>& hueSat);

// Equalisation table of the levels of `grey` at horizontal edges inside
// [x0, x1) x [y0, y1); returns the offset T of the mapping (lut[v] - T) or
// -1.0 with an empty table when there are too few edges.
float BuildEdgeEqualizationLut(const ImageBuffer& grey, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, int32_t maxLevel, int32_t edgeThreshold,
                               int32_t lowLevel, int32_t highLevel, std::vector<float>& lut);

// Recombines hue, saturation and value into packed RGB in `out` (reallocated to
// the value plane's size when its size differs).  Does nothing unless hueSat
// holds exactly two planes of the value plane's size.  Returns false when out
// cannot be allocated.
bool HsvPlanesToRgb(const std::vector<FloatPlane>& hueSat, const ImageBuffer& value,
                    ImageBuffer& out);

// Releases every plane of a list and empties it.
void ReleaseFloatPlanes(std::vector<FloatPlane>& planes);

}  // namespace ORVA

#endif  // ORVA_COLOR_DOCUMENT_H
