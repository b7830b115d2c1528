// Row kernels that read an NV21 image where it lies and compute what a
// caller needs of its RGB888 conversion without forming the pixels.  Every
// result equals the same quantity of ConvertRowPairToRGB888's pixels.
#ifndef ORVA_NV21_ROWS_H
#define ORVA_NV21_ROWS_H

#include <stdint.h>

#include "orva/image_correction.h"

namespace ORVA {

// The largest of R, G and B of every pixel of rows y and y + 1 of a valid
// NV21 image (y even, y + 1 below the height), written to row0 and row1
// (width bytes each).  A pixel is luma plus the three offsets of its chroma
// pair, each saturated to 0 .. 255; saturation keeps order, so the largest
// channel is the luma plus the largest offset, saturated once.
// NV21LargestChannelRows takes sixteen pixels per step (SSE2, NEON) and
// equals the scalar form byte for byte.
void NV21LargestChannelRows(const Image& image, int32_t y, uint8_t* row0, uint8_t* row1);
void NV21LargestChannelRowsScalar(const Image& image, int32_t y, uint8_t* row0, uint8_t* row1);

}  // namespace ORVA

#endif  // ORVA_NV21_ROWS_H
