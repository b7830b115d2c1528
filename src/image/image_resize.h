// Separable resizers of packed RGB888 pixel blocks.
#ifndef ORVA_IMAGE_RESIZE_H
#define ORVA_IMAGE_RESIZE_H

#include <stdint.h>

#include "platform/status.h"

namespace ORVA {

// Longer side of the working images that the region detection and the
// automatic enhancement reduce larger images to.
constexpr int32_t kWorkingSize = 640;

// Both return 0 on success, 5 when scratch memory cannot be had and 1 when
// the arguments are unusable (null pointers, non-positive sizes, pitches
// shorter than 3 * width); in both failure cases nothing is written.
int32_t ResizeBilinear(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch,
                       uint8_t* dst, int32_t dstW, int32_t dstH, int32_t dstPitch);
int32_t ResizeArea(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch, uint8_t* dst,
                   int32_t dstW, int32_t dstH, int32_t dstPitch);

// Receiver of a resize's destination rows two at a time: rows y and y + 1 (y
// even) at `rows` and rows + pitch, or only row y when it is the last of an
// odd height.  Returning false stops the resize.
class ResizeRowPairSink {
public:
    virtual bool RowPair(int32_t y, const uint8_t* rows, int32_t pitch) = 0;

protected:
    ~ResizeRowPairSink() = default;
};

// ResizeBilinear whose rows go to `sink` instead of a block, byte for byte
// the same; returns 0, 1 (unusable arguments, or the sink stopped), or 5 when
// scratch memory cannot be had (before any row is handed out).
int32_t ResizeBilinearRowPairs(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch,
                               int32_t dstW, int32_t dstH, ResizeRowPairSink& sink);

// Index and weight table entry of one destination column or row.
struct ResizeTap {
    int32_t i0, i1;
    float w0, w1;
};

// Two-tap kernel shared by both resizers: for each destination row (a, b,
// u0, u1) and column (i0, i1, w0, w1), out = (u0 * Ha + bias) + u1 * Hb with
// H = w1 * p[i1] + w0 * p[i0], truncated (negative values give 0).  The
// table indices must address pixels of `src` (they may be negative when src
// points inside a bordered copy).  Returns 0, 1 or 5 as above.
int32_t InterpolateRows(float bias, const uint8_t* src, int32_t srcPitch, const ResizeTap* columns,
                        const ResizeTap* rows, uint8_t* dst, int32_t dstW, int32_t dstH,
                        int32_t dstPitch);

}  // namespace ORVA

namespace ORVA {

// Rows of a resize source handed out on demand: Row(y) returns the first byte
// of source row y (3 bytes per pixel), valid until the next call.  The area
// resizer asks, for each destination row in turn, only for rows of that
// row's footprint [i0, i1] (at most AreaResizeRowSpan rows), and the
// footprints never move backwards, so a source may keep a small window of
// rows made on the fly.
class ResizeRowSource {
public:
    virtual const uint8_t* Row(int32_t y) = 0;

protected:
    ~ResizeRowSource() = default;
};

// ResizeBilinear from an srcW x srcH source whose rows come from `source`
// (asked for in non-decreasing order when reducing, each pointer used before
// the next call; every row once, in order, when enlarging); byte for byte
// the ResizeBilinear result of the same pixels.
int32_t ResizeBilinearRows(ResizeRowSource& source, int32_t srcW, int32_t srcH, uint8_t* dst,
                           int32_t dstW, int32_t dstH, int32_t dstPitch);

// ResizeArea from an srcW x srcH source whose rows come from `source`; the
// result is byte for byte that of ResizeArea on the same pixels.
int32_t ResizeAreaRows(ResizeRowSource& source, int32_t srcW, int32_t srcH, uint8_t* dst,
                       int32_t dstW, int32_t dstH, int32_t dstPitch);

// Area resize of the block [x0, x0 + srcW) x [y0, y0 + srcH) of a 4:2:0
// frame (frameW x frameH luma plane, frameH / 2 rows of interleaved (Cr, Cb)
// pairs) converted to RGB888 on the way, a pair of rows at a time (on
// processors with AVX-512 into three planes of 16-bit sums, 64 pixels a
// step): byte for byte ResizeArea of the block's RGB888 conversion, without
// that conversion ever being stored.  kPathDone; kPathBadInput for unusable arguments;
// kPathFailed when scratch memory cannot be had; kPathNotApplicable (nothing
// written) unless the frame has at least 2 x 2 pixels and the block shrinks
// in both directions with at most 257 rows strictly inside a destination
// row (and interior sums below 2^31); the caller
// then converts and resizes the usual way.
PathResult ReduceYCrCb420Area(const uint8_t* luma, int32_t lumaPitch, const uint8_t* chroma,
                              int32_t chromaPitch, int32_t frameW, int32_t frameH, int32_t x0,
                              int32_t y0, int32_t srcW, int32_t srcH, uint8_t* dst, int32_t dstW,
                              int32_t dstH, int32_t dstPitch);

// Largest number of consecutive source rows that one destination row of an
// area resize from srcH to dstH rows reads (0 for unusable sizes or when
// scratch memory fails).
int32_t AreaResizeRowSpan(int32_t srcH, int32_t dstH);

}  // namespace ORVA

#endif  // ORVA_IMAGE_RESIZE_H
