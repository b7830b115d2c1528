// Means of an 8-bit image over a coarse grid of cells: the reduction that the
// document clean-up estimates the light on the paper from.
#ifndef ORVA_CELL_MEANS_H
#define ORVA_CELL_MEANS_H

#include <stdint.h>

namespace ORVA {

// Means of a `channels`-channel (1..4, interleaved) 8-bit image of w x h
// pixels over a grid of gw x gh cells.  Cell (i, j) covers the columns from
// x0(i) = floor(i * w / gw) up to (not including) max(x0(i) + 1, x0(i + 1)),
// and the rows likewise, so the cells tile the image when the grid is not
// larger than the image (and repeat pixels when it is).  Each mean is rounded
// to the nearest level, halves up.  Returns false, with nothing written, when
// the arguments are unusable (null pointers, non-positive sizes, strides
// shorter than a row) or scratch memory cannot be had.
bool CellMeans(const uint8_t* src, int32_t channels, int32_t w, int32_t h, int32_t stride,
               uint8_t* dst, int32_t gw, int32_t gh, int32_t dstStride);

namespace kernels {

// acc[i] += row[i] for i < n: the vertical sums of a band of at most 257
// rows.  The vector path (NEON on ARM, otherwise a loop the compiler
// vectorises) and the plain scalar path give the same sums.
void AddRowVector(const uint8_t* row, int32_t n, uint16_t* acc);
void AddRowScalar(const uint8_t* row, int32_t n, uint16_t* acc);
// acc[i] += row0[i] + row1[i] for i < n: two rows of the band in one pass.
void AddRowPairVector(const uint8_t* row0, const uint8_t* row1, int32_t n, uint16_t* acc);
void AddRowPairScalar(const uint8_t* row0, const uint8_t* row1, int32_t n, uint16_t* acc);

}  // namespace kernels

}  // namespace ORVA

#endif  // ORVA_CELL_MEANS_H
