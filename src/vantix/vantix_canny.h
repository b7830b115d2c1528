// Canny edges of the image-primitives layer computed without the toolkit.
#ifndef ORVA_VANTIX_CANNY_H
#define ORVA_VANTIX_CANNY_H

#include <stdint.h>

namespace vantix {

// True when a value of either plane is -32768.  The toolkit's detector
// takes the magnitude of such a value as -32768 in some columns and +32768
// in others (its vector and scalar forms differ there); CannyL1 is its
// result only for planes without it.
bool HasLowestInt16(const int16_t* gx, const int16_t* gy, int32_t gStride, int32_t width,
                    int32_t height);

// The toolkit's Canny detector with the L1 norm on the caller's gradient
// planes (int16, gradient stride in bytes, even): 255 on edges, 0 elsewhere,
// every pixel of the width x height map written.  low and high are swapped
// when low > high.  The edge map may overlap the gradient planes (they are
// read before it is written).
void CannyL1(const int16_t* gx, const int16_t* gy, int32_t gStride, int32_t width,
             int32_t height, int32_t low, int32_t high, uint8_t* edges, int32_t edgesStride);

}  // namespace vantix

#endif  // ORVA_VANTIX_CANNY_H
