// Separable resizers of packed RGB888 pixel blocks.
#ifndef ORVA_IMAGE_RESIZE_H
#define ORVA_IMAGE_RESIZE_H

#include <stdint.h>

namespace ORVA {

// Both return 0 on success, 5 when scratch memory cannot be had and 1 when
// the arguments are unusable (null pointers, non-positive sizes, pitches
// shorter than 3 * width); in both failure cases nothing is written.
int32_t ResizeBilinear(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch,
                       uint8_t* dst, int32_t dstW, int32_t dstH, int32_t dstPitch);
int32_t ResizeArea(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch,
                   uint8_t* dst, int32_t dstW, int32_t dstH, int32_t dstPitch);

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
int32_t InterpolateRows(float bias, const uint8_t* src, int32_t srcPitch,
                        const ResizeTap* columns, const ResizeTap* rows, uint8_t* dst,
                        int32_t dstW, int32_t dstH, int32_t dstPitch);

}  // namespace ORVA

#endif  // ORVA_IMAGE_RESIZE_H
