// Colour edges for the robust detection mode: a page that differs from its
// surface in hue or saturation but hardly in grey leaves no edges in the grey
// edge map; the Canny edges of the red and blue channels, each with
// thresholds chosen from its own gradients by the grey map's rule, restore
// them.
#ifndef ORVA_COLOUR_EDGES_H
#define ORVA_COLOUR_EDGES_H

#include <stdint.h>

#include "detect/detector_state.h"

namespace ORVA {

// ORs into detector.edges the Canny edges (L1 norm, as the grey map) of the
// red and the blue channel of detector.colour: each blurred by the 5x5 binomial
// Gaussian and differentiated with the 3x3 Sobel (the smoothing of the grey
// map's 3x3 Gaussian and 5x5 Sobel, at a fraction of the cost); the upper
// threshold is UpperCannyThresholdOfEnergies of the channel's energies
// gx^2 + gy^2 with `bins` and `fraction`, the lower one 0.4 of it.  Does
// nothing when the edge map or the colour image is missing, when their sizes
// differ, or when a working plane cannot be allocated.
void AddColourChannelEdges(DetectorState& detector, int32_t bins, float fraction);

// One row of gradient energies: energy[x] = uint32(gx^2) + uint32(gy^2);
// returns the row's largest energy (0 for n <= 0).  The vector path (NEON on
// ARM, SSE2 on x86; elsewhere the scalar loop) gives the same result as the
// scalar one for every input.
uint32_t GradientEnergiesVector(const int16_t* gx, const int16_t* gy, int32_t n, uint32_t* energy);
uint32_t GradientEnergiesScalar(const int16_t* gx, const int16_t* gy, int32_t n, uint32_t* energy);

}  // namespace ORVA

#endif  // ORVA_COLOUR_EDGES_H
