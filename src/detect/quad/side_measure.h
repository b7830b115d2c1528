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

// The hue, saturation and value counts of one colour band of a side, in
// this order in one block (the order in which the histogram distance reads
// the three histograms).  A side without length has no counts.
struct BandHistograms {
    static constexpr int kBins = kHueBins + kSaturationBins + kValueBins;
    float bins[kBins] = {};
    bool measured = false;
};

// HistogramDistance of the concatenated histograms of two bands: FLT_MAX
// when only one of them was measured, 0 when neither was.
float BandDistance(const BandHistograms& a, const BandHistograms& b);

// True when the HSV image, the horizontal gradient, the edge map and the
// magnitude plane are all present with the same size (a failed allocation in
// the edge map leaves them empty): the side measurement reads all four.
bool MeasurementPlanesReady(const DetectorState& detector);

// Per-pixel gradient direction values of the side measurement (the looked-up
// angle and the magnitude / 360), computed a block of a row at a time on
// first use.  The
// values are exactly those the side measurement computes without them; sharing them only
// saves the work when many sides cross the same pixels.  The two planes live
// in `storage` when given (grown when too small, never shrunk or cleared: a
// caller keeps it between searches of one size), else in the object.
class GradientAngles {
public:
    explicit GradientAngles(const DetectorState& detector, std::vector<float>* storage = nullptr);
    // Columns x0..x1 of row y computed; their values are then read through
    // Angles(y) and Weights(y).
    void Prepare(int32_t y, int32_t x0, int32_t x1) {
        for (int32_t b = x0 / kBlock; b <= x1 / kBlock; ++b)
            if (!ready_[static_cast<size_t>(y) * blocks_ + static_cast<size_t>(b)]) Fill(y, b);
    }
    const float* Angles(int32_t y) const { return angle_ + static_cast<size_t>(y) * width_; }
    const float* Weights(int32_t y) const { return weight_ + static_cast<size_t>(y) * width_; }

private:
    static constexpr int32_t kBlock = 16;
    void Fill(int32_t y, int32_t block);
    const DetectorState& detector_;
    int32_t width_;
    size_t blocks_;  // blocks per row
    std::vector<float> own_;
    float* angle_ = nullptr;
    float* weight_ = nullptr;
    std::vector<char> ready_;  // per block of kBlock columns of a row
};

// Measures `side` on the detector's HSV image, gradient planes and edge map,
// reading the gradient directions from `angles` (null: computed on the fly).
// Writes the hue, saturation and value counts of the outside band and of the
// inside band into two fixed blocks (marked measured), the nine bins of the
// gradient agreement profile into profile[0..8], and the mean and spread of
// the per-sample edge support.  A side with coinciding end points leaves the
// bands unmeasured, the profile zero and mean and spread as they were.  The
// inside band lies on the side's left-hand normal (-dy, dx), which points
// into an outline whose corners run clockwise on screen.
void MeasureSideBands(const DetectorState& detector, GradientAngles* angles,
                      const LineSegment& side, float fraction, int32_t band,
                      BandHistograms& outside, BandHistograms& inside, float* profile, float& mean,
                      float& spread);

}  // namespace ORVA

#endif  // ORVA_SIDE_MEASURE_H
