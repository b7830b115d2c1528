// Rectification: the upright size of a document quadrilateral seen in
// perspective, and the warp of the quadrilateral onto a rectangle.
#ifndef ORVA_RECTIFY_H
#define ORVA_RECTIFY_H

#include <stdint.h>

#include <vector>

#include "image/point.h"
#include "orva/image_correction.h"

namespace ORVA {

class RuntimeLogger;

// out = a x b.
void Cross3(const float a[3], const float b[3], float out[3]);
float Dot3(const float a[3], const float b[3]);
// Inverse of a row-major 3x3 matrix (adjugate over the determinant expanded
// along the first row).  Returns false and leaves `out` as it was when the
// determinant is exactly 0.
bool Invert3x3(const float m[9], float out[9]);

// Upright rectangle of the quadrilateral `corners` (x0, y0, ... x3, y3:
// top-left, top-right, bottom-right, bottom-left) in an image of the given
// height and width.  Only the span between points 0 and 2 of the result
// carries information.  Always finite.
void EstimateRectifiedSize(int32_t height, int32_t width, const int32_t corners[8],
                           Point result[4]);

// Warps the quadrilateral `srcCorners` of `source` onto `dstCorners` of
// `target` (RGB888 or NV21, as large as the destination box; an NV21 target
// is converted band by band while the warp runs).  The source is any
// supported format: an RGB888 image is read in place, another converts only
// the box the warp reads (the whole image when the corners reach outside it).
// Source areas outside the image read white.
[[nodiscard]] Status WarpQuadrilateral(const Image* source, const std::vector<int32_t>& srcCorners,
                                       const std::vector<int32_t>& dstCorners, Image* target);

// The rectification operations of an ImageCorrection object (argument checks,
// logging, the work).  `initialised` is false before Init and after DeInit;
// `pLogger` may be null.
[[nodiscard]] Status GetRecitifiedImageDims(bool initialised, RuntimeLogger* pLogger, Image* image,
                                            uint32_t numOfRegions, RegionCandidate* pRegions,
                                            int32_t scaleMode, Rect* dims);
[[nodiscard]] Status GetRectifiedImages(RuntimeLogger* pLogger, Image* image, uint32_t numOfRegions,
                                        RegionCandidate* pRegions, Image* outImages);

}  // namespace ORVA

#endif  // ORVA_RECTIFY_H
