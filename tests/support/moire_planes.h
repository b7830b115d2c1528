// Synthetic planes for the moiré tests (drawn into the luma plane of an
// orva_test::TestImage): smooth gradients, fine rotated square-wave gratings
// and dense binary dot noise (a stand-in for a photographed raster too fine to
// resolve), optionally confined to a rectangle.
#ifndef ORVA_TEST_SUPPORT_MOIRE_PLANES_H
#define ORVA_TEST_SUPPORT_MOIRE_PLANES_H

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "orva/image_correction.h"
#include "support/test_image.h"

namespace orva_test {

inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// Smooth background: 60 .. 200 across, plus 0 .. 40 down.
inline void FillGradient(uint8_t* plane, int32_t stride, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            plane[static_cast<size_t>(y) * stride + x] =
                Clamp(60 + (x * 140) / width + (y * 40) / height);
}

// Adds +-amplitude binary dot noise inside [x0, x1) x [y0, y1).
inline void AddDotNoise(uint8_t* plane, int32_t stride, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1, int32_t amplitude) {
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            uint32_t h =
                (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            uint8_t& p = plane[static_cast<size_t>(y) * stride + x];
            p = Clamp(p + ((h & 1) ? amplitude : -amplitude));
        }
}

// Adds a +-amplitude square-wave grating of `period` pixels turned by
// `degrees` inside [x0, x1) x [y0, y1).
inline void AddGrating(uint8_t* plane, int32_t stride, int32_t x0, int32_t y0, int32_t x1,
                       int32_t y1, float period, float degrees, int32_t amplitude) {
    const float a = degrees * 3.14159265f / 180.0f;
    const float ca = cosf(a), sa = sinf(a);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const float s = sinf(2.0f * 3.14159265f * (x * ca + y * sa) / period);
            uint8_t& p = plane[static_cast<size_t>(y) * stride + x];
            p = Clamp(p + (s >= 0.0f ? amplitude : -amplitude));
        }
}

}  // namespace orva_test

#endif  // ORVA_TEST_SUPPORT_MOIRE_PLANES_H
