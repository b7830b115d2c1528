// Contrast-preserving greyscale conversion: the grey image is the one
// weighting of R, G and B, among 66 candidates, that best reproduces the
// colour contrasts sampled from the image.
#ifndef ORVA_CONTRAST_GREY_H
#define ORVA_CONTRAST_GREY_H

#include <stddef.h>

#include <vector>

#include "detect/geometry.h"
#include "image/image_buffer.h"

namespace ORVA {

// Weights of R (w0), G (w1) and B (w2); each a multiple of 0.1, summing to 1.
struct GreyWeights {
    float w0, w1, w2;
};

// The 66 candidate weightings, built on first use and kept for the life of
// the process: for i = 0..10, j = 0..10-i: (0.1 i, 0.1 j, 0.1 (10-i-j)).
const std::vector<GreyWeights>& GreyWeightTable();

// Converts the RGB image `colour` into the 1-byte image `grey`, reallocated
// at the same size, with the candidate weighting whose grey differences best
// match the colour contrasts of random pairs of grid samples and of
// neighbouring samples of a half-resolution grid.  Draws one uniform number
// per sample point at `cursor`.  `grey` is left empty when `colour` is empty
// or memory runs out.
void ToContrastGrey(const ImageBuffer& colour, ImageBuffer& grey, UniformCursor& cursor);

// Same, and reports the weighting it chose (for the tools).
void ToContrastGrey(const ImageBuffer& colour, ImageBuffer& grey, UniformCursor& cursor,
                    GreyWeights* chosen);

// Index of the table entry whose grey differences best explain the recorded
// pairs: the largest mean of fastLog(fastExp(-400 (L - c)^2) +
// fastExp(-400 (L + c)^2)) over the pairs, L the weighted difference and c
// the contrast; the first of equal maxima wins, and 0 when there is no pair.
size_t ChooseGreyWeights(const std::vector<float>& diffs, const std::vector<float>& contrasts);
// The sums behind that choice, one per table entry (in table order): each
// entry's terms added in recording order.  Empty when there is no pair.
std::vector<float> GreyWeightSums(const std::vector<float>& diffs,
                                  const std::vector<float>& contrasts);

// Appends a random permutation of `points` to `out`, one draw at `cursor` per
// point.
void ShufflePoints(const std::vector<Point>& points, std::vector<Point>& out,
                   UniformCursor& cursor);

// Records the colour pair (a, b) (components in [0, 1]) when its contrast,
// |a - b| / 1.41, is at least 0.05: the difference a - b goes to `diffs`
// (three floats) and the contrast to `contrasts`.
void AddContrastPair(const float a[3], const float b[3], std::vector<float>& diffs,
                     std::vector<float>& contrasts);

}  // namespace ORVA

#endif  // ORVA_CONTRAST_GREY_H
