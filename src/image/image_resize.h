// Separable resizers of packed RGB888 pixel blocks.
#ifndef ORVA_IMAGE_RESIZE_H
#define ORVA_IMAGE_RESIZE_H

#include <stdint.h>

namespace ORVA {

// Both return 0 on success and 5 when scratch memory cannot be had.
int32_t ResizeBilinear(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch,
                       uint8_t* dst, int32_t dstW, int32_t dstH, int32_t dstPitch);
int32_t ResizeArea(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch,
                   uint8_t* dst, int32_t dstW, int32_t dstH, int32_t dstPitch);

// Index and weight table entry of one destination column or row.
struct ResizeTap {
    int32_t i0, i1;
    float w0, w1;
};

// Two-tap kernel shared by both resizers.
int32_t InterpolateRows(float bias, const uint8_t* src, int32_t srcPitch,
                        const ResizeTap* columns, const ResizeTap* rows, uint8_t* dst,
                        int32_t dstW, int32_t dstH, int32_t dstPitch);

}  // namespace ORVA

#endif  // ORVA_IMAGE_RESIZE_H
