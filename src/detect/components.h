// 8-connected components of the pixels of a byte image that equal a value.
#ifndef ORVA_COMPONENTS_H
#define ORVA_COMPONENTS_H

#include <stdint.h>

#include <vector>

#include "detect/geometry.h"
#include "orva/image_correction.h"

namespace ORVA {

// Bounding box (inclusive) and pixel count of one component.
struct ComponentBox {
    int32_t count = 0;
    int32_t minX = 2147483647;
    int32_t minY = 2147483647;
    int32_t maxX = 0;
    int32_t maxY = 0;
};

// Working memory of a labelling, kept by a caller between images (grown when
// too small, never cleared), and the labels of the latest one.
class ComponentLabels {
public:
    // Writes `fill` over the pixels (of the labelled image's shape, at data
    // with the given stride) of every component n with marked[n] != 0;
    // boxes are the labelling's, marked has an entry per box plus entry 0
    // (unused).
    void FillComponents(const std::vector<ComponentBox>& boxes, const std::vector<char>& marked,
                        uint8_t* data, int32_t stride, uint8_t fill);

private:
    friend Status LabelComponentBoxes(const uint8_t*, int32_t, int32_t, int32_t, uint8_t,
                                      ComponentLabels&, std::vector<ComponentBox>&);
    std::vector<int32_t> labels_, set_, final_;
    std::vector<ComponentBox> provisionalBoxes_;
    std::vector<char> markedLabels_;
    int64_t labelStride_ = 0;
    int32_t width_ = 0, height_ = 0;
    int32_t provisional_ = 0;  // provisional labels 1 .. provisional_ - 1
};

// Labels the 8-connected components of the pixels equal to `value` in the
// byte image (data, height, width, stride) and replaces `boxes` with one
// record (count and bounding box) per component, numbered in the order of
// each component's first pixel in a scan of row pairs (columns left to
// right, upper pixel first); `labels` keeps the component of every pixel.
// Pixels outside the image never count as foreground, whatever `value` is.
// Returns SUCCESS, or ERROR_NO_MEMORY when the working planes cannot be
// allocated or their size does not fit in 32 bits.
[[nodiscard]] Status LabelComponentBoxes(const uint8_t* data, int32_t height, int32_t width,
                                         int32_t stride, uint8_t value, ComponentLabels& labels,
                                         std::vector<ComponentBox>& boxes);

}  // namespace ORVA

#endif  // ORVA_COMPONENTS_H
