// Integer Sobel pairs of the image-primitives layer (no toolkit call).
#ifndef ORVA_VANTIX_SOBEL_H
#define ORVA_VANTIX_SOBEL_H

#include <stdint.h>

namespace vantix {

// gx and gy of the kSize x kSize Sobel pair (kSize 3 or 5; anything else
// is taken as 5) of a width x height plane with its edge pixels repeated:
// the responses of the toolkit's filter with a replicated border.  The
// gradient stride is in bytes (even); the planes must not overlap the source.
void SobelPairReplicated(int32_t kSize, const uint8_t* src, int32_t width, int32_t height,
                         int32_t srcStride, int16_t* gx, int16_t* gy, int32_t gStride);

// Whether SobelPairReplicated runs the processor's best clone of its sums
// (true, the default) or the plain form built for the base target; both
// give the same responses (vtxAllowSobelClones).
void AllowSobelClones(bool allow);

}  // namespace vantix

#endif  // ORVA_VANTIX_SOBEL_H
