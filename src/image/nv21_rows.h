// Row kernels that read an NV21 image where it lies and compute what a
// caller needs of its RGB888 conversion without forming the pixels.  Every
// result equals the same quantity of ConvertRowPairToRGB888's pixels.
#ifndef ORVA_NV21_ROWS_H
#define ORVA_NV21_ROWS_H

#include <stdint.h>

#include "orva/image_correction.h"

namespace ORVA {

// The colour offsets of the NV21 -> RGB888 conversion in 14-bit fixed point
// (1.402 Cr, -0.344136 Cb - 0.714136 Cr, 1.772 Cb, Cr and Cb less 128), each
// rounded by adding half and shifting arithmetically; a channel is the luma
// plus its offset, saturated to 0 .. 255.  The tests pin them to the
// conversion for every luma and chroma pair.
constexpr int kNV21Shift = 14;
constexpr int kNV21Half = 1 << (kNV21Shift - 1);
constexpr int kNV21RCr = 22970;
constexpr int kNV21GCb = -5638, kNV21GCr = -11700;
constexpr int kNV21BCb = 29032;

// The pixel of luma y with the chroma pair stored at c (Cr, Cb) as packed RGB.
void NV21PixelToRGB888(int y, const uint8_t* c, uint8_t* rgb);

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
