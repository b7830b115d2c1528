// The probabilistic Hough transform of the image-primitives layer computed
// without the toolkit.
#ifndef ORVA_VANTIX_HOUGH_H
#define ORVA_VANTIX_HOUGH_H

#include <stdint.h>

#include <vector>

namespace vantix {

// Line segments of an edge map (non-zero = edge) as the toolkit's
// probabilistic Hough transform finds them with a distance step of 1 pixel
// and the angle step theta: (x1, y1, x2, y2) per segment, in its order.
// threshold is the vote count, lineLength the shortest extent and lineGap
// the longest gap of a walk.
void HoughSegments(const uint8_t* edges, int32_t width, int32_t height, int32_t stride,
                   float theta, int threshold, int lineLength, int lineGap,
                   std::vector<int32_t>& segments);

}  // namespace vantix

#endif  // ORVA_VANTIX_HOUGH_H
