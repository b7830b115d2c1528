// Gradient planes and the binary edge map of the detection, with Canny
// thresholds chosen per image from a histogram of gradient energies.
#ifndef ORVA_EDGE_MAP_H
#define ORVA_EDGE_MAP_H

#include <stdint.h>

#include "detect/detector_state.h"

namespace ORVA {

// Builds, from detector.blurred (W x H), the planes gx, gy (int16),
// gradientEnergy (uint32 gx^2 + gy^2 of the Sobel gradients), magnitude
// (fastPow(energy, 0.5)) and edges (255 on Canny edge pixels, 0 elsewhere).
//
// aperture: Sobel / Canny aperture 3, 5 or 7 (any other value acts as 7).
// bins: number of energy histogram bins.  fraction: share of the pixels that
// lies below the upper Canny threshold; the lower one is 0.4 of the upper.
// After the call gx and gy hold the gradients the Canny pass computed.
// Nothing is reported: when a plane cannot be allocated the planes are left
// empty and the edge map is not built.
void BuildEdgeMap(DetectorState& detector, int32_t aperture, int32_t bins, float fraction);

// Upper Canny threshold (gradient magnitude units) from a histogram of
// `bins` energy counters over an image of width x height pixels whose largest
// energy is eMax: the square root of the upper energy bound of the first bin
// i >= 1 at which the running count exceeds width * fraction * height,
// rounded to the nearest integer; 0 when no bin qualifies or bins < 2.
int32_t UpperCannyThreshold(const uint32_t* histogram, int32_t bins, uint32_t eMax, int32_t width,
                            int32_t height, float fraction);

// Sobel gradients of the 8-bit plane src (edge pixels replicated) into gx /
// gy (int16, stride gStride bytes) with aperture 3, 5 or 7 (any other value
// acts as 7); returns the aperture used.
int32_t SobelGradients(const ImageBuffer& src, int32_t aperture, int16_t* gx, int16_t* gy,
                       int32_t gStride);

// UpperCannyThreshold of the histogram of `bins` counters over a plane of
// uint32 energies (bin trunc(float(e) * (bins - 1) / (float(eMax) + 1)), at
// most bins - 1) whose largest value is eMax; 0 when bins <= 0 or the plane
// is empty.
int32_t UpperCannyThresholdOfEnergies(const ImageBuffer& energy, uint32_t eMax, int32_t bins,
                                      float fraction);

// Lower Canny threshold: 0.4 of the upper one, rounded.
int32_t LowerCannyThreshold(int32_t high);

}  // namespace ORVA

#endif  // ORVA_EDGE_MAP_H
