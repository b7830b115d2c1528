// Colour-channel edges for the robust detection mode: a page that differs
// from its surface in hue or saturation but hardly in grey leaves no edges
// in the grey edge map; the Canny edges of the R, G and B channels, each with
// the thresholds the grey map uses, restore them.
#ifndef ORVA_COLOUR_EDGES_H
#define ORVA_COLOUR_EDGES_H

#include "detect/detector_state.h"

namespace ORVA {

// ORs into detector.edges the edge map of each channel of detector.colour,
// built like the grey one (3x3 Gaussian, then BuildEdgeMap with the same
// aperture, bins and fraction).  Does nothing when the edge map or the
// colour image is missing or their sizes differ; a channel whose planes
// cannot be allocated adds nothing.
void AddColourChannelEdges(DetectorState& detector, int32_t aperture, int32_t bins, float fraction);

}  // namespace ORVA

#endif  // ORVA_COLOUR_EDGES_H
