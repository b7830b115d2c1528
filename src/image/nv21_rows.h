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

// The luma of RGB888 pixels in the conversions to grey and to NV21 (the
// writer WriteRowPairFromRGB888): 16-bit fixed point, (19595 R + 38470 G +
// 7471 B + 2^15) >> 16.  The writer's Cr and Cb of a 2 x 2 block come from
// the sums of its four pixels' channels in 15-bit fixed point,
// (coefficients . sums + (128 << 17) + 2^16) >> 17 (arithmetic), saturated
// to 0 .. 255.  The tests pin them to the conversions for every pixel.
constexpr int kRgbLumaShift = 16;
constexpr int kRgbLumaHalf = 1 << (kRgbLumaShift - 1);
constexpr int kRgbLumaR = 19595, kRgbLumaG = 38470, kRgbLumaB = 7471;
constexpr int kWriterBlockShift = 17;
constexpr int kWriterBlockBias = (128 << kWriterBlockShift) + (1 << (kWriterBlockShift - 1));
constexpr int kWriterCrR = 16384, kWriterCrG = -13720, kWriterCrB = -2664;
constexpr int kWriterCbR = -5529, kWriterCbG = -10855, kWriterCbB = 16384;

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

// The planes of an NV21 frame as the row kernels below read them: `pairs`
// (Cr, Cb) pairs on each of `chromaRows` chroma rows (both at least 1).
struct NV21Planes {
    const uint8_t* luma;
    int32_t lumaPitch;
    const uint8_t* chroma;
    int32_t chromaPitch;
    int32_t pairs, chromaRows;
};

// RGB888 values of the pixels [xa, xa + n) of the frame (xa even), four
// 16-bit values a pixel (R, G, B, 0): the sums over the rows [r0, r1) go to
// `sums` (modulo 2^16; nothing is written when r1 == r0) and the values of
// row `lastRow` alone to `last` (unless it is null).  Pixel x of row y is the
// conversion of luma (x, y) with pair min(x / 2, pairs - 1) of chroma row
// min(y / 2, chromaRows - 1), as ConvertRowPairToRGB888 makes it.
// NV21RowSumsRGBX16 takes sixteen pixels per step (SSE2, NEON), one row (or
// the two rows of a chroma row) after the other along the whole width,
// adding into `work` (3 * n values, any content), and equals the scalar form.
void NV21RowSumsRGBX16(const NV21Planes& frame, int32_t xa, int32_t n, int32_t r0, int32_t r1,
                       uint16_t* sums, int32_t lastRow, uint16_t* last, uint16_t* work);
void NV21RowSumsRGBX16Scalar(const NV21Planes& frame, int32_t xa, int32_t n, int32_t r0, int32_t r1,
                             uint16_t* sums, int32_t lastRow, uint16_t* last);

// The same values in three ordered planes of 16-bit values (R at planes[0],
// G at planes[stride], B at planes[2 * stride]): the sums over the rows
// [r0, r1) (at most 257) to `sums` (none when r1 == r0) and row lastRow
// alone to `last` (none when null).  Sixty-four pixels per step with
// AVX-512, every row of the range in turn within a step; false, with
// nothing written, where the processor lacks it.  Each plane is written in
// whole steps, up to the multiple of 64 at or above n (stride must hold
// them).
bool NV21RowSumsPlanar16(const NV21Planes& frame, int32_t xa, int32_t n, int32_t r0, int32_t r1,
                         uint16_t* sums, int32_t lastRow, uint16_t* last, int32_t stride);

}  // namespace ORVA

#endif  // ORVA_NV21_ROWS_H
