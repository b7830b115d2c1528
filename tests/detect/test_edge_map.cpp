#include <math.h>
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/edge_map.h"
#include "image/fast_math.h"
#include "image/image_buffer.h"
#include "vantix/vantix.h"

namespace ORVA {
namespace {

TEST(CannyThresholds, FromTheEnergyHistogram) {
    // 85% of 100 x 100 pixels in bin 0, the rest at energy E = 5000 (bin 126
    // of 128): the walk stops at bin 1, high = round(sqrt(E / 127 * 2)).
    std::vector<uint32_t> h(128, 0);
    h[0] = 8500;
    h[126] = 1500;
    EXPECT_EQ(UpperCannyThreshold(h.data(), 128, 5000, 100, 100, 0.8f),
              static_cast<int32_t>(sqrt(5000.0f / 127.0f * 2.0f) + 0.5));

    // Every pixel at eMax: all in bin 126, high about sqrt(eMax).
    std::vector<uint32_t> all(128, 0);
    all[126] = 10000;
    EXPECT_EQ(UpperCannyThreshold(all.data(), 128, 40000, 100, 100, 0.8f), 200);

    // The count must exceed the target strictly: 80 of 100 in bin 0 and 20
    // in bin 3 stops at bin 3.
    std::vector<uint32_t> edge(128, 0);
    edge[0] = 80;
    edge[3] = 20;
    EXPECT_EQ(UpperCannyThreshold(edge.data(), 128, 127 * 100, 10, 10, 0.8f),
              static_cast<int32_t>(sqrt(100.0 * 4.0) + 0.5));

    // A blank image: bin 0 holds everything, high = 0.
    std::vector<uint32_t> blank(128, 0);
    blank[0] = 100;
    EXPECT_EQ(UpperCannyThreshold(blank.data(), 128, 0, 10, 10, 0.8f), 0);
    // No bin qualifies, or fewer than two bins.
    EXPECT_EQ(UpperCannyThreshold(edge.data(), 128, 12700, 10, 10, 1.5f), 0);
    EXPECT_EQ(UpperCannyThreshold(edge.data(), 1, 12700, 10, 10, 0.8f), 0);
}

TEST(CannyThresholds, LowerIsFourTenthsRounded) {
    const int32_t cases[][2] = {{0, 0}, {10, 4}, {11, 4}, {12, 5}, {100, 40}};
    for (const auto& c : cases) EXPECT_EQ(LowerCannyThreshold(c[0]), c[1]) << c[0];
}

// A dark square on a light page, slightly blurred.
void MakeBlurred(DetectorState& d, int32_t w, int32_t h) {
    ASSERT_EQ(AllocateBuffer1(d.blurred, w, h), 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            d.blurred.rows[y][x] = (x >= 30 && x < 90 && y >= 20 && y < 70) ? 40 : 210;
}

TEST(BuildEdgeMap, PlanesAndEdges) {
    DetectorState d;
    MakeBlurred(d, 120, 90);
    BuildEdgeMap(d, 5, 128, 0.8f);
    ASSERT_EQ(d.edges.width, 120);
    ASSERT_EQ(d.edges.height, 90);
    ASSERT_EQ(d.gradientEnergy.bytesPerPixel, 4);
    ASSERT_EQ(d.gx.bytesPerPixel, 2);
    ASSERT_EQ(d.magnitude.width, 120);
    ASSERT_EQ(d.magnitude.height, 90);
    ASSERT_EQ(d.magnitude.stride, 120);

    // Energy and magnitude come from the 5 x 5 Sobel gradients.
    ImageBuffer sx, sy;
    ASSERT_EQ(AllocateBuffer2(sx, 120, 90), 1);
    ASSERT_EQ(AllocateBuffer2(sy, 120, 90), 1);
    vtxFilterSobel5x5u8s16(d.blurred.data(), 120, 90, d.blurred.stride,
                           reinterpret_cast<int16_t*>(sx.data()),
                           reinterpret_cast<int16_t*>(sy.data()), sx.stride, 2, 0);
    int edgeCount = 0;
    for (int32_t y = 0; y < 90; ++y)
        for (int32_t x = 0; x < 120; ++x) {
            const int32_t gx = reinterpret_cast<const int16_t*>(sx.rows[y])[x];
            const int32_t gy = reinterpret_cast<const int16_t*>(sy.rows[y])[x];
            const uint32_t e = static_cast<uint32_t>(gx * gx + gy * gy);
            ASSERT_EQ(reinterpret_cast<const uint32_t*>(d.gradientEnergy.rows[y])[x], e);
            ASSERT_EQ(d.magnitude.rows[y][x], fastPow(static_cast<float>(e), 0.5f));
            const uint8_t v = d.edges.rows[y][x];
            ASSERT_TRUE(v == 0 || v == 255);
            if (v) {
                ++edgeCount;
                // Edges lie on the square's outline, not in flat areas.
                const bool nearX = (abs(x - 30) <= 2 || abs(x - 89) <= 2) && y >= 17 && y <= 72;
                const bool nearY = (abs(y - 20) <= 2 || abs(y - 69) <= 2) && x >= 27 && x <= 92;
                EXPECT_TRUE(nearX || nearY) << x << "," << y;
            }
        }
    EXPECT_GT(edgeCount, 150);  // the outline is about 220 pixels long

    // gx and gy hold gradients of the blurred image (the Canny pass's own):
    // positive x gradient on the square's right side (dark to light).
    EXPECT_GT(reinterpret_cast<const int16_t*>(d.gx.rows[45])[90], 0);
    EXPECT_LT(reinterpret_cast<const int16_t*>(d.gx.rows[45])[29], 0);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(d.gx.rows[45])[60], 0);
}

TEST(BuildEdgeMap, OtherApertureActsAsSeven) {
    DetectorState a, b;
    MakeBlurred(a, 64, 48);
    MakeBlurred(b, 64, 48);
    BuildEdgeMap(a, 4, 128, 0.8f);
    BuildEdgeMap(b, 7, 128, 0.8f);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            ASSERT_EQ(reinterpret_cast<const uint32_t*>(a.gradientEnergy.rows[y])[x],
                      reinterpret_cast<const uint32_t*>(b.gradientEnergy.rows[y])[x]);
            ASSERT_EQ(a.edges.rows[y][x], b.edges.rows[y][x]);
        }
}

TEST(BuildEdgeMap, BlankImageHasNoEdges) {
    DetectorState d;
    ASSERT_EQ(AllocateBuffer1(d.blurred, 50, 40), 1);
    BuildEdgeMap(d, 5, 128, 0.8f);
    ASSERT_EQ(d.edges.width, 50);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 50; ++x) {
            ASSERT_EQ(d.edges.rows[y][x], 0);
            ASSERT_EQ(reinterpret_cast<const uint32_t*>(d.gradientEnergy.rows[y])[x], 0u);
            // fastPow(0, 0.5) is a tiny positive number, not 0.
            ASSERT_GT(d.magnitude.rows[y][x], 0.0f);
            ASSERT_LT(d.magnitude.rows[y][x], 1e-10f);
        }
}

TEST(BuildEdgeMap, ReplacesPlanesOfAnEarlierSize) {
    DetectorState d;
    MakeBlurred(d, 120, 90);
    BuildEdgeMap(d, 5, 128, 0.8f);
    ASSERT_EQ(AllocateBuffer1(d.blurred, 33, 21), 1);
    BuildEdgeMap(d, 5, 128, 0.8f);
    EXPECT_EQ(d.edges.width, 33);
    EXPECT_EQ(d.gx.height, 21);
    EXPECT_EQ(d.magnitude.width, 33);
    EXPECT_EQ(d.gradientEnergy.width, 33);
}

}  // namespace
}  // namespace ORVA
