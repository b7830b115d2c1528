// Public-image records the library allocates itself, copies between them, and
// conversions between the four supported pixel layouts.
#ifndef ORVA_IMAGE_CONVERT_H
#define ORVA_IMAGE_CONVERT_H

#include <memory>

#include "image/image_buffer.h"
#include "orva/image_correction.h"

namespace ORVA {

// New image of the given size in FORMAT_RGB888 or FORMAT_NV21 (pitches rounded
// up to 8, nChannels 3, pixels not cleared), or null.
Image* CreateImage(int32_t height, int32_t width, int32_t format);
void DestroyImage(Image* image);
// Owner of an image made by CreateImage or CreatePaddedCopy.
struct ImageDeleter {
    void operator()(Image* image) const { DestroyImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;
// Zero-padded copy of `source` enlarged by padX columns and padY rows, or null.
Image* CreatePaddedCopy(const Image* source, int32_t padX, int32_t padY);
// Copies the destination-sized top-left region of source into destination.
void CopyImageRegion(const Image* source, Image* destination);

// Converts w x h pixels between any two of FORMAT_GRAY, FORMAT_NV21,
// FORMAT_RGB888, FORMAT_RGBA8888.  NV21 chroma pairs are (Cr, Cb) both when
// read and when written; the chroma plane starts pitch0 * height bytes after
// the first-plane pointer.  Returns ERROR_UNSUPPORTED for any other format
// (checked first), ERROR_INVALID_PARAM for null pointers, non-positive sizes,
// pitches shorter than a row (NV21 chroma pitch < width with two or more
// rows) or blocks beyond INT32_MAX bytes, ERROR_NO_MEMORY when a temporary
// cannot be had; nothing is written on an argument error.
[[nodiscard]] Status ConvertPixels(int32_t srcFormat, const uint8_t* src, int32_t width,
                                   int32_t height, int32_t srcStride0, int32_t srcStride1,
                                   int32_t dstFormat, uint8_t* dst, int32_t dstStride0,
                                   int32_t dstStride1);
// The destination must be valid as a dstFormat image at least as large as the
// source (an NV21 destination exactly as high, since its chroma plane follows
// nStrides[0] * source height bytes of luma); else ERROR_INVALID_PARAM.
[[nodiscard]] Status ConvertImage(const Image* source, int32_t dstFormat, Image* destination);
// Converts `source` into an RGB888 buffer (reused when it already is a 3-byte
// buffer of the size, else reallocated).  A format other than FORMAT_RGB888
// returns ERROR_UNSUPPORTED with the buffer untouched; an invalid source,
// ERROR_INVALID_PARAM (buffer untouched); a failed allocation, ERROR_NO_MEMORY.
[[nodiscard]] Status ImageToBuffer(const Image* source, int32_t format, ImageBuffer& buffer);
// Writes an RGB888 buffer into `destination` in `format` (checked as in
// ConvertImage).
[[nodiscard]] Status BufferToImage(const ImageBuffer& buffer, int32_t format, Image* destination);

// Validation of caller images: true when the record describes a readable image
// of a supported format (GRAY, NV21, RGB888, RGBA8888) with positive size,
// pitches at least one row long, non-null pixels and byte counts that fit in
// 32 bits.  NV21 needs at least one pixel per plane row (width >= 1) and its
// chroma plane pitch nStrides[1] >= width when height >= 2.
bool IsSupportedFormat(int32_t format);

// Conversion of a caller's image to RGB888 two rows at a time, for callers
// that need only a part of it or consume it band by band.  Each converted
// pixel equals the one ImageToBuffer gives for the whole image.
//
// RowPairColumns gives the column range [xa, xb) that must be converted to
// obtain the columns [x0, x0 + cols): for NV21 the range is widened to whole
// chroma pairs (the pixel x0 is then at offset x0 - xa); otherwise it is the
// range itself.
void RowPairColumns(const Image& image, int32_t x0, int32_t cols, int32_t& xa, int32_t& xb);
// Converts the columns [xa, xb) (from RowPairColumns) of rows y and y + 1,
// y even, into dst and dst + dstPitch; when y is the last row only row y is
// delivered (at dst), and the second row of dst may be used as scratch, so dst
// always needs room for two rows of 3 (xb - xa) bytes.  SUCCESS,
// ERROR_UNSUPPORTED for unknown formats, ERROR_INVALID_PARAM for an invalid
// image or range, ERROR_NO_MEMORY when a temporary cannot be had.
[[nodiscard]] Status ConvertRowPairToRGB888(const Image& image, int32_t y, int32_t xa, int32_t xb,
                                            uint8_t* dst, int32_t dstPitch);
bool IsValidImage(const Image* image);
// Number of bytes a caller block must hold for `image`, or 0 when invalid.
uint64_t ImageByteSize(const Image* image);

}  // namespace ORVA

#endif  // ORVA_IMAGE_CONVERT_H
