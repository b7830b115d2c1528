// 8-connected components of the pixels of a byte image that equal a value.
#ifndef ORVA_COMPONENTS_H
#define ORVA_COMPONENTS_H

#include <stdint.h>

#include <vector>

#include "detect/geometry.h"
#include "orva/image_correction.h"

namespace ORVA {

struct ConnectedComponent {
    int32_t count = 0;          // number of pixels
    int32_t minX = 2147483647;  // bounding box, inclusive
    int32_t minY = 2147483647;
    int32_t maxX = 0;
    int32_t maxY = 0;
    std::vector<Point> pixels;  // (column, row), raster order; room for 500 reserved
};

// Labels the 8-connected components of the pixels equal to `value` in the
// byte image (data, height, width, stride) and replaces `components` with
// one record per component, numbered in the order of each component's first
// pixel in a scan of row pairs (columns left to right, upper pixel first).
// Pixels outside the image never count as foreground, whatever `value` is.
// Returns SUCCESS, or ERROR_NO_MEMORY (components left as they were) when the
// working planes cannot be allocated or their size does not fit in 32 bits.
[[nodiscard]] Status LabelComponents(const uint8_t* data, int32_t height, int32_t width,
                                     int32_t stride, uint8_t value,
                                     std::vector<ConnectedComponent>& components);

}  // namespace ORVA

#endif  // ORVA_COMPONENTS_H
