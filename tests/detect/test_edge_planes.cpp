// The energy and magnitude planes of BuildEdgeMap, computed several pixels
// per step, against the per-pixel formulas on the Sobel gradients: bit for
// bit, including widths with a scalar tail and gradients whose energy
// reaches 2^31 (saturated 7x7 gradients).
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/edge_map.h"
#include "image/fast_math.h"
#include "image/image_buffer.h"
#include "vantix/vantix.h"

namespace ORVA {
namespace {

// Fills a blurred plane with noise or hard blocks, lets BuildEdgeMap derive the energy and
// magnitude planes from it, then runs the matching Sobel filter separately and recomputes both
// values pixel by pixel. The blurred plane must be filled before BuildEdgeMap runs, and both paths
// read that same plane.
TEST(BuildEdgeMapPlanes, EnergyAndMagnitudePerPixel) {
    struct Case {
        // Width 640 divides evenly by 4 and 8, while 101, 67 and 9 leave a remainder and 3 is
        // narrower than one four-pixel step.
        int32_t w, h, aperture;
        bool hard;  // 0/255 blocks: the 7x7 gradients saturate
    } cases[] = {{101, 37, 5, false},
                 {640, 48, 5, false},
                 {67, 29, 7, true},
                 {9, 5, 3, false},
                 {3, 3, 5, false}};
    uint32_t s = 5;
    for (const Case& c : cases) {
        DetectorState d;
        ASSERT_EQ(AllocateBuffer1(d.blurred, c.w, c.h), 1);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                // The state carries over from case to case, so reordering the cases changes the
                // noise images.
                s = s * 1664525u + 1013904223u;
                d.blurred.rows[y][x] =
                    c.hard ? (((x / 4 + y / 4) & 1) ? 255 : 0) : static_cast<uint8_t>(s >> 24);
            }
        BuildEdgeMap(d, c.aperture, 128, 0.8f);

        ImageBuffer gx, gy;
        ASSERT_EQ(AllocateBuffer2(gx, c.w, c.h), 1);
        ASSERT_EQ(AllocateBuffer2(gy, c.w, c.h), 1);
        int16_t* px = reinterpret_cast<int16_t*>(gx.data());
        int16_t* py = reinterpret_cast<int16_t*>(gy.data());
        // One stride serves both outputs, so gx and gy must be allocated with equal sizes.
        if (c.aperture == 3)
            vtxFilterSobel3x3u8s16(d.blurred.data(), c.w, c.h, d.blurred.stride, px, py, gx.stride,
                                   2, 0);
        else if (c.aperture == 5)
            vtxFilterSobel5x5u8s16(d.blurred.data(), c.w, c.h, d.blurred.stride, px, py, gx.stride,
                                   2, 0);
        else
            vtxFilterSobel7x7u8s16(d.blurred.data(), c.w, c.h, d.blurred.stride, px, py, gx.stride,
                                   2, 0);
        bool sawHuge = false;
        for (int32_t y = 0; y < c.h; ++y) {
            const int16_t* rx = reinterpret_cast<const int16_t*>(gx.rows[y]);
            const int16_t* ry = reinterpret_cast<const int16_t*>(gy.rows[y]);
            const uint32_t* re = reinterpret_cast<const uint32_t*>(d.gradientEnergy.rows[y]);
            for (int32_t x = 0; x < c.w; ++x) {
                const int32_t a = rx[x], b = ry[x];
                // Each square is at most 2^30 and fits an int, but their sum may not, hence the
                // unsigned addition. With both gradients at -32768 it is exactly 2^31.
                const uint32_t e = static_cast<uint32_t>(a * a) + static_cast<uint32_t>(b * b);
                if (e >= 0x80000000u) sawHuge = true;
                ASSERT_EQ(re[x], e) << c.w << "x" << c.h << " at " << x << "," << y;
                // Comparing bits also tells 0.0 from -0.0, which a float comparison would accept.
                ASSERT_EQ(FloatBits(d.magnitude.rows[y][x]),
                          FloatBits(fastPow(static_cast<float>(e), 0.5f)))
                    << c.w << "x" << c.h << " at " << x << "," << y;
            }
        }
        // Without this check the case could pass without ever exercising the top bit.
        if (c.hard) {
            EXPECT_TRUE(sawHuge) << "the 7x7 case should reach an energy of 2^31";
        }
    }
}

}  // namespace
}  // namespace ORVA
