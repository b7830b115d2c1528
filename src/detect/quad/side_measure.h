// Appearance of one side of a quadrilateral hypothesis: colour histograms of
// thin bands outside and inside it, a profile of how well the image gradients
// agree with its direction, and the edge support along it.
#ifndef ORVA_SIDE_MEASURE_H
#define ORVA_SIDE_MEASURE_H

#include <vector>

#include "detect/detector_state.h"
#include "detect/geometry.h"

namespace ORVA {

constexpr int kHueBins = 18;
constexpr int kSaturationBins = 12;
constexpr int kValueBins = 12;
constexpr int kProfileBins = 9;

// Measures `side` on the detector's HSV image, gradient planes and edge map.
// Appends the hue, saturation and value histograms of the outside band to
// outsideHists and those of the inside band to insideHists, resizes profile to
// nine bins and fills it, and writes the mean and spread of the per-sample
// edge support.  A side with coinciding end points writes only the zero
// profile.  The inside band lies on the side's left-hand normal (-dy, dx),
// which points into an outline whose corners run clockwise on screen.
void MeasureSide(const DetectorState& detector, const LineSegment& side, float fraction,
                 int32_t band, std::vector<std::vector<float>>& outsideHists,
                 std::vector<std::vector<float>>& insideHists, std::vector<float>& profile,
                 float& mean, float& spread);

}  // namespace ORVA

#endif  // ORVA_SIDE_MEASURE_H
