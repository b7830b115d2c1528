// Image-primitives layer.
//
// A small C-style interface of image primitives (colour conversion, filters,
// edges, lines, warps, transforms, decompositions) that the rest of the
// library calls.  Images pass as a data pointer, width, height and a row
// stride in bytes; planes are 8-bit unless the name says s16 or f32.  Every
// function returning int32_t returns 0 on success and a non-zero value when
// its arguments are unusable (null pointers, non-positive sizes, strides
// smaller than a row) or memory runs out; nothing is written then.
//
// The implementation lives in src/vantix/ and is the only code of the library
// that sees the underlying computer-vision toolkit.
#ifndef ORVA_VANTIX_H
#define ORVA_VANTIX_H

#include <stdint.h>

// Status values.  Callers test for zero; the non-zero values say why.
#define VTX_SUCCESS 0
#define VTX_ERROR_BAD_ARGUMENT 1  // null pointer, bad size, stride or selector
#define VTX_ERROR_NO_MEMORY 2     // an allocation inside the call failed
#define VTX_ERROR_INTERNAL 3      // the computation failed (degenerate input)

// --- Set-up and memory -------------------------------------------------------
// Safe to call repeatedly and with several contexts alive.  They keep no
// per-context state; they put the toolkit into single-threaded operation (the
// library creates no threads; every primitive does this itself as well).
int32_t vtxSetOperationMode(int32_t mode);
int32_t vtxMemInit(void);
int32_t vtxMemDeInit(void);
int32_t vtxCleanUp(void);
// Block of at least `bytes` bytes aligned to `alignment` (a power of two;
// values below 16 give 16), or null when memory is exhausted or the alignment
// is not a power of two.  Never throws.  Released with vtxMemFree (null is
// ignored).
void* vtxMemAlloc(uint32_t bytes, uint32_t alignment);
void vtxMemFree(void* ptr);

// --- Colour ----------------------------------------------------------------
// Full-range BT.601 (JFIF) matrices in both directions:
//   Y  = 0.299 R + 0.587 G + 0.114 B
//   Cb = 128 - 0.168736 R - 0.331264 G + 0.5 B
//   Cr = 128 + 0.5 R - 0.418688 G - 0.081312 B
//   R = Y + 1.402 (Cr - 128), G = Y - 0.344136 (Cb - 128) - 0.714136 (Cr - 128),
//   B = Y + 1.772 (Cb - 128)
// evaluated in 14- to 16-bit fixed point, rounded to nearest and saturated
// (within 1 of the exact rounded value).  Grey is the same luma as the 4:2:0
// luma plane.  Chroma of the 4:2:0 layouts is taken from the mean over each
// 2 x 2 block.
int32_t vtxColorRGB888ToGrayu8(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                               uint8_t* dst, int32_t dstStride);
int32_t vtxColorRGB888ToRGBA8888u8(const uint8_t* src, int32_t width, int32_t height,
                                   int32_t srcStride, uint8_t* dst, int32_t dstStride);
int32_t vtxColorRGBA8888ToRGB888u8(const uint8_t* src, int32_t width, int32_t height,
                                   int32_t srcStride, uint8_t* dst, int32_t dstStride);
// HSV with every channel on 0..255: hue in 256 steps per full turn (red 0,
// green 85, blue 171), S and V on 0..255.
int32_t vtxColorRGB888ToHSV888u8(const uint8_t* src, int32_t width, int32_t height,
                                 int32_t srcStride, uint8_t* dst, int32_t dstStride);
// RGB to 4:2:0 pseudo-planar: luma plane (dstYStride) and a plane of
// height/2 rows of width/2 interleaved (Cb, Cr) pairs (dstCStride).  Odd
// widths and heights: the last column / row shares the chroma of its
// neighbour; a last odd column or row gets no chroma sample of its own.
int32_t vtxColorRGB888ToYCbCr420PseudoPlanaru8(const uint8_t* src, int32_t width, int32_t height,
                                               int32_t srcStride, uint8_t* dstY, uint8_t* dstC,
                                               int32_t dstYStride, int32_t dstCStride);
// The same with (Cr, Cb) pairs (the order with red first, as NV21 stores
// them): every byte equals the one of the conversion above with the pairs
// exchanged.
int32_t vtxColorRGB888ToYCrCb420PseudoPlanaru8(const uint8_t* src, int32_t width, int32_t height,
                                               int32_t srcStride, uint8_t* dstY, uint8_t* dstC,
                                               int32_t dstYStride, int32_t dstCStride);
int32_t vtxColorRGBA8888ToYCbCr420PseudoPlanaru8(const uint8_t* src, int32_t width, int32_t height,
                                                 int32_t srcStride, uint8_t* dstY, uint8_t* dstC,
                                                 int32_t dstYStride, int32_t dstCStride);
// 4:2:0 pseudo-planar with (Cb, Cr) pairs to RGB / RGBA (alpha 255).  Reads
// height/2 chroma rows of width/2 pairs; for odd sizes the last column / row
// uses the nearest pair / row that exists (neutral chroma when none exists).
int32_t vtxColorYCbCr420PseudoPlanarToRGB888u8(const uint8_t* srcY, const uint8_t* srcC,
                                               int32_t width, int32_t height, int32_t srcYStride,
                                               int32_t srcCStride, uint8_t* dst, int32_t dstStride);
int32_t vtxColorYCbCr420PseudoPlanarToRGBA8888u8(const uint8_t* srcY, const uint8_t* srcC,
                                                 int32_t width, int32_t height, int32_t srcYStride,
                                                 int32_t srcCStride, uint8_t* dst,
                                                 int32_t dstStride);
// Luma rows y0 and y1 (y1 may be null) of `width` pixels sharing one row of
// `pairs` interleaved (Cr, Cb) pairs (the 4:2:0 order with red first; null
// with pairs 0 = neutral) to RGBA rows at dst0 and dst1 (alpha 255).  Pixel x
// uses pair min(x / 2, pairs - 1); every byte equals the one
// vtxColorYCbCr420PseudoPlanarToRGBA8888u8 gives for the exchanged pairs.
int32_t vtxColorYCrCb420RowsToRGBA8888u8(const uint8_t* y0, const uint8_t* y1,
                                         const uint8_t* crcb, int32_t pairs, int32_t width,
                                         uint8_t* dst0, uint8_t* dst1);
// The same rows to packed RGB rows.
int32_t vtxColorYCrCb420RowsToRGB888u8(const uint8_t* y0, const uint8_t* y1, const uint8_t* crcb,
                                       int32_t pairs, int32_t width, uint8_t* dst0,
                                       uint8_t* dst1);
// Exchanges the two bytes of `pairs` chroma pairs on each of `rows` rows.
// src and dst may be the same block.
int32_t vtxColorCbCrSwapu8(const uint8_t* src, int32_t pairs, int32_t rows, int32_t srcStride,
                           uint8_t* dst, int32_t dstStride);
// Whether the RGB888 conversions (grey and luma from RGB888, 4:2:0 to RGB888)
// may take their 256-bit loops where the processor has them (non-zero, the
// default), for the tests that check the 128-bit loops on the same
// processor; every form gives the same bytes.
void vtxAllowColourAvx2(int32_t allow);
// Whether the 3 x 3 and 5 x 5 Sobel pairs with repeated edges run their sums
// in the form chosen for the processor at load time (non-zero, the default)
// or in the plain form built for the base target, for the tests that check
// the plain form on a processor with wider vector units; every form gives
// the same responses.  Where no clones are built, both are the same form.
void vtxAllowSobelClones(int32_t allow);

// --- Filters ---------------------------------------------------------------
// Border selectors: 1 and 2 = repeat the edge pixel (no artificial step along
// the frame, so gradients and smoothed values at the border reflect the image
// itself); 3 = constant borderValue (a pixel value, clamped to 0..255; the
// Gaussians, which take no value, use 0).  Other selectors are refused.
// Source and destination may overlap (the source is then copied first).
int32_t vtxFilterGaussian3x3u8_v2(const uint8_t* src, int32_t width, int32_t height,
                                  int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                  int32_t border);
int32_t vtxFilterGaussian5x5u8_v2(const uint8_t* src, int32_t width, int32_t height,
                                  int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                  int32_t border);
// Rounded mean of the 3 x 3 neighbourhood, edge pixels replicated.
int32_t vtxBoxFilter3x3u8(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                          uint8_t* dst, int32_t dstStride);
// dst = saturate((sum kernel * src) >> shift); kernel of M rows and N columns
// (row-major, 1..1024 each), anchored at row M/2, column N/2 (the centre for
// odd sizes) and applied as a correlation (not flipped): dst(x, y) sums
// kernel[i][j] * src(x + j - N/2, y + i - M/2).  The sum is exact (integer);
// shift is 0..31; negative sums give 0.
int32_t vtxFilterConvolveMxNu8(const int16_t* kernel, int32_t M, int32_t N, int32_t shift,
                               const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                               uint8_t* dst, int32_t dstStride, int32_t border,
                               int32_t borderValue);
// Sobel gradients (int16, gradient stride in bytes shared by gx and gy, even).
// Unnormalised kernels; the 7 x 7 responses are saturated to the int16 range.
int32_t vtxFilterSobel3x3u8s16(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                               int16_t* gx, int16_t* gy, int32_t gStride, int32_t border,
                               int32_t borderValue);
int32_t vtxFilterSobel5x5u8s16(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                               int16_t* gx, int16_t* gy, int32_t gStride, int32_t border,
                               int32_t borderValue);
int32_t vtxFilterSobel7x7u8s16(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                               int16_t* gx, int16_t* gy, int32_t gStride, int32_t border,
                               int32_t borderValue);
// Simple central differences: gx = src[x+1] - src[x-1], gy likewise (edge
// pixels replicated).
int32_t vtxImageGradientPlanars16_v2(const uint8_t* src, int32_t width, int32_t height,
                                     int32_t srcStride, int16_t* gx, int16_t* gy, int32_t gStride);
// Canny edges: 255 on edge pixels, 0 elsewhere, for every pixel including the
// image border.  Leaves the Sobel gradients of the given aperture (3, 5 or 7;
// edge pixels replicated) in gx / gy.  low / high are hysteresis thresholds on
// the gradient norm of those gradients (swapped when low > high); normCode 1 =
// L1 norm |gx| + |gy|, 2 = L2 norm.  With aperture 7 a strong step saturates
// the int16 gradients over several pixels and its edge comes out wider.
int32_t vtxFilterCannyu8(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                         int32_t aperture, int32_t low, int32_t high, int32_t normCode,
                         uint8_t* edges, int32_t edgesStride, int16_t* gx, int16_t* gy,
                         int32_t gStride);
// Canny edges from given gradients: the same detector as vtxFilterCannyu8,
// run on the caller's gx / gy planes (int16, gradient stride in bytes shared
// by both, even) instead of Sobel derivatives of an image.  The planes are
// only read.
int32_t vtxFilterCannyGradientss16(const int16_t* gx, const int16_t* gy, int32_t gStride,
                                   int32_t width, int32_t height, int32_t low, int32_t high,
                                   int32_t normCode, uint8_t* edges, int32_t edgesStride);
// Resamples an 8-bit plane to the destination size.  interpolation:
// 0 nearest, 1 bilinear, 2 area.
int32_t vtxScaleu8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                   uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride,
                   int32_t interpolation);

// --- Geometry --------------------------------------------------------------
// Line segments on an edge map (non-zero = edge).  Writes at most maxLines
// segments as (x1, y1, x2, y2) floats into `lines` (4 * maxLines floats) and
// their count into *count; longest first.  threshold (> 0; 0.2 is the usual
// value) sets the sensitivity relative to the image size: see
// vantix_lines.cpp for how it maps to votes, minimum length and gap.
int32_t vtxHoughLineu8(const uint8_t* edges, int32_t width, int32_t height, int32_t stride,
                       float threshold, int32_t maxLines, int32_t* count, float* lines);
// Coefficients (row-major 3x3, c[8] = 1) of the perspective transform that
// maps the four dst points onto the four src points (points as x0, y0, ...,
// x3, y3).  Degenerate point sets (three collinear points) are refused.
int32_t vtxGetPerspectiveTransformf32(const float* dstPoints, const float* srcPoints,
                                      float* coeffs);
// Fills every destination pixel from the source position coeffs * (x, y, 1)
// (bilinear; positions outside the source read white), pixel for pixel the
// toolkit's perspective warp of the whole destination, computed in bands of
// 16 rows straight into the destination.  The destination must not overlap
// the source.
int32_t vtx3ChannelWarpPerspectiveu8_v2(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                        int32_t srcStride, uint8_t* dst, int32_t dstWidth,
                                        int32_t dstHeight, int32_t dstStride, const float* coeffs);
// The same warp handed over in bands of rows, so that a caller can convert
// or store each band while it is still in cache: rows [y, y + rows) of the
// dstWidth x dstHeight result (bands of bandRows rows, top to bottom, the
// last one shorter) are written into a working band of the function's own,
// then sink(context, y, rows, band, bandStride) is called.  A nonzero return
// of the sink stops the warp and is returned as it is.  Every pixel equals
// the one vtx3ChannelWarpPerspectiveu8_v2 writes for the whole destination.
typedef int32_t (*vtxRowBandSink)(void* context, int32_t y, int32_t rows, const uint8_t* band,
                                  int32_t bandStride);
int32_t vtx3ChannelWarpPerspectiveBandsu8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                          int32_t srcStride, int32_t dstWidth, int32_t dstHeight,
                                          const float* coeffs, int32_t bandRows,
                                          vtxRowBandSink sink, void* context);
// The same banded warp of a srcWidth x srcHeight source that is not held
// whole: for each band, source(sourceContext, y0, y1, &rows, &stride) must
// make the source rows [y0, y1] (0 <= y0 <= y1 < srcHeight; the rows the
// band reads, clamped to the image) readable at rows (row y0 first, `stride`
// bytes apart) until the next call; a nonzero return stops the warp and is
// returned as it is.  Every pixel equals the one of the whole-source warp.
typedef int32_t (*vtxSourceRows)(void* context, int32_t y0, int32_t y1, const uint8_t** rows,
                                 int32_t* stride);
int32_t vtx3ChannelWarpPerspectiveRowsBandsu8(vtxSourceRows source, void* sourceContext,
                                              int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                              int32_t dstHeight, const float* coeffs,
                                              int32_t bandRows, vtxRowBandSink sink, void* context);
// Row y of the positions the warps above read for a dstWidth x dstHeight
// destination: dstWidth (x, y) integer parts at xy and the 1/32-pixel
// fractions (row * 32 + column) at alpha, computed `lanes` positions at a
// time: 1 on every processor, 2, 4 and 8 where it has double lanes that wide
// (x86-64: SSE2, AVX2, AVX-512), 0 for the warps' own choice.  Every width
// gives the same values; VTX_ERROR_BAD_ARGUMENT for a width not available.
int32_t vtxWarpPerspectivePositionsu16(const float* coeffs, int32_t y, int32_t dstWidth,
                                       int32_t dstHeight, int32_t lanes, int16_t* xy,
                                       uint16_t* alpha);

// --- Transforms --------------------------------------------------------------
// Unnormalised forward 2-D DFT (exp(-2 pi i ...)) of an 8-bit image as
// interleaved (re, im) floats in natural order, W complex values per row;
// dstStride in bytes (at least 8 * W, a multiple of 4).  Computed in place in
// the destination: no working plane is allocated.
int32_t vtxFFTu8(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, float* dst,
                 int32_t dstStride);
// The same transform of the srcWidth x srcHeight image (at most width x
// height) zero-padded to width x height on the right and at the bottom: what
// vtxFFTu8 gives for a padded copy, without the copy.
int32_t vtxFFTPaddedu8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       int32_t width, int32_t height, float* dst, int32_t dstStride);
// The same transform in the toolkit's packed form of a real image's spectrum
// (width and height even, at least 2): `width` floats per row (dstStride in
// bytes, at least 4 * width), half the memory of the complex one, nothing
// expanded.  Row 0 and the last row of columns 0 and width - 1 hold the real
// values of frequencies (0, 0), (0, W/2), (H/2, 0), (H/2, W/2); down columns
// 0 and W - 1 the other rows hold Re, Im of frequencies 1 .. H/2 - 1 of
// columns 0 and W/2; the other columns of row k hold (Re, Im) of frequency
// (k, l) at 2l - 1, 2l for l = 1 .. W/2 - 1.  Every other value is the
// conjugate of (-k, -l).  vtxPackedSpectrumValuef32 reads value (k, l) of
// such a spectrum (0 <= k < height, 0 <= l < width): the numbers vtxFFTu8
// gives, bit for bit.
int32_t vtxFFTPackedPaddedu8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, int32_t width, int32_t height, float* dst,
                             int32_t dstStride);
// vtxFFTPackedPaddedu8 of a source that is not held whole: for each band of
// at most 16 rows, top to bottom, source(context, y0, y1, &rows, &stride)
// must make rows [y0, y1] of the srcWidth x srcHeight image readable at rows
// (row y0 first, `stride` bytes apart) until the next call; a nonzero return
// stops the transform and is returned as it is.  The same spectrum.
int32_t vtxFFTPackedPaddedRowsu8(vtxSourceRows source, void* context, int32_t srcWidth,
                                 int32_t srcHeight, int32_t width, int32_t height, float* dst,
                                 int32_t dstStride);
void vtxPackedSpectrumValuef32(const float* src, int32_t width, int32_t height, int32_t srcStride,
                               int32_t k, int32_t l, float* re, float* im);
// Inverse of vtxFFTu8: real part scaled by 1/(W*H), rounded and saturated to
// 0..255.  srcWidthFloats = 2 * W.  The source is not modified; one working
// plane of W * H floats (half the spectrum's size) is allocated.
int32_t vtxIFFTf32(const float* src, int32_t srcWidthFloats, int32_t height, int32_t srcStride,
                   uint8_t* dst, int32_t dstStride);
// vtxIFFTf32 of the spectrum with every entry (k, l) whose mask value
// mask[k * maskStrideFloats + l] is not `keep` taken as zero, without a
// masked copy of the spectrum.
int32_t vtxIFFTMaskedf32(const float* src, int32_t srcWidthFloats, int32_t height,
                         int32_t srcStride, const float* mask, int32_t maskStrideFloats, float keep,
                         uint8_t* dst, int32_t dstStride);
// The masked inverse of a packed spectrum (vtxFFTPackedPaddedu8): vtxIFFTf32
// of the complex spectrum it stands for, with every entry (k, l) taken as
// zero whose mark is clear (keepMarked 1: only marked entries kept) or set
// (keepMarked 0: marked entries removed); no marks (null) keeps every entry.
// The marks are bits: entry (k, l) is bit l & 7 of byte
// marks[k * marksStride + l / 8] (marksStride at least (width + 7) / 8).  The
// same pixels as vtxIFFTf32 / vtxIFFTMaskedf32 of the expanded spectrum with
// those entries zeroed, without the expanded spectrum.  Two forms:
//
// In the spectrum's own memory: no working plane; the spectrum is
// overwritten (its values are undefined afterwards).  The marks must not
// overlap it; dst may be the marks themselves (they are read before any pixel
// is written), or the spectrum's own memory as bytes (dst == (uint8_t*)
// spectrum, width <= dstStride <= stride); otherwise dst must not overlap it.
int32_t vtxIFFTPackedMaskedInPlacef32(float* spectrum, int32_t width, int32_t height,
                                      int32_t stride, const uint8_t* marks, int32_t marksStride,
                                      int32_t keepMarked, uint8_t* dst, int32_t dstStride);
// In the caller's working plane `work` (width floats per row, workStride
// bytes apart; it must overlap neither the spectrum nor the marks), which is
// overwritten; the spectrum is kept.  dst may be work's own memory as bytes
// (dst == (uint8_t*)work, width <= dstStride <= workStride); otherwise it
// must overlap neither.
int32_t vtxIFFTPackedMaskedIntof32(const float* src, int32_t width, int32_t height,
                                   int32_t srcStride, const uint8_t* marks, int32_t marksStride,
                                   int32_t keepMarked, float* work, int32_t workStride,
                                   uint8_t* dst, int32_t dstStride);
// Singular value decomposition of a rows x cols matrix A (row-major),
// singular values in decreasing order into w (min(rows, cols) floats).
// U (rows * rows floats) receives the left singular vectors ONE PER ROW:
// U[k * rows + i] is component i of the vector of w[k] (the matrix usually
// called U, stored column-major).  For a 2 x 2 matrix, (U[2], U[3]) is the
// unit vector of the smaller singular value.  Vt (cols * cols floats) holds
// the right singular vectors one per row (row-major Vt), so that
// A = transpose(U) * diag(w) * Vt with the matrices as stored.  work1 / work2
// are accepted for compatibility and not used (they may be null).
int32_t vtxSVDf32(const float* A, int32_t rows, int32_t cols, float* w, float* U, float* Vt,
                  float* work1, float* work2);

// --- Interleaved images of 1 to 4 channels ------------------------------------
// Each pixel holds `channels` bytes (1..4); strides are in bytes.  Source and
// destination may overlap (the source is then copied first).  Kernels are
// width x height pixels (1..4095 each) anchored at (width / 2, height / 2);
// edge pixels are repeated beyond the frame.
//
// Resampling to the destination size, as vtxScaleu8 (0 nearest, 1 bilinear,
// 2 area).
int32_t vtxScaleChannelsu8(const uint8_t* src, int32_t channels, int32_t srcWidth,
                           int32_t srcHeight, int32_t srcStride, uint8_t* dst, int32_t dstWidth,
                           int32_t dstHeight, int32_t dstStride, int32_t interpolation);
// Per channel, the smallest (erode) or largest (dilate) value of the kernel's
// rectangle.
#define VTX_MORPH_ERODE 0
#define VTX_MORPH_DILATE 1
int32_t vtxMorphRectu8(const uint8_t* src, int32_t channels, int32_t width, int32_t height,
                       int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t kernelWidth,
                       int32_t kernelHeight, int32_t operation);
// Per channel, the rounded mean of the kernel's rectangle.
int32_t vtxBoxMeanu8(const uint8_t* src, int32_t channels, int32_t width, int32_t height,
                     int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t kernelWidth,
                     int32_t kernelHeight);

#endif  // ORVA_VANTIX_H
