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

// Noise with strong steps, every aperture, a width that ends in a partial
// block of lanes: each magnitude is the scalar fastPow of its energy, and
// the edges are those of the edge pass making its own gradients with the
// thresholds of the energy histogram.
TEST(BuildEdgeMap, EveryPixelAsTheScalarFormsGiveIt) {
    for (int32_t aperture : {3, 5, 7}) {
        SCOPED_TRACE(aperture);
        const int32_t W = 77, H = 31;
        DetectorState d;
        ASSERT_EQ(AllocateBuffer1(d.blurred, W, H), 1);
        uint32_t state = 17u * static_cast<uint32_t>(aperture);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                state = state * 1664525u + 1013904223u;
                const uint32_t r = state >> 24;
                d.blurred.rows[y][x] =
                    static_cast<uint8_t>(((x / 9 + y / 7) % 2 ? 200 : 30) + r % 50);
            }
        BuildEdgeMap(d, aperture, 128, 0.8f);
        uint32_t eMax = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const uint32_t e = reinterpret_cast<const uint32_t*>(d.gradientEnergy.rows[y])[x];
                eMax = e > eMax ? e : eMax;
                ASSERT_EQ(FloatBits(d.magnitude.rows[y][x]),
                          FloatBits(fastPow(static_cast<float>(e), 0.5f)))
                    << x << "," << y;
            }
        const int32_t high = UpperCannyThresholdOfEnergies(d.gradientEnergy, eMax, 128, 0.8f);
        ImageBuffer edges, gx, gy;
        ASSERT_EQ(AllocateBuffer1(edges, W, H), 1);
        ASSERT_EQ(AllocateBuffer2(gx, W, H), 1);
        ASSERT_EQ(AllocateBuffer2(gy, W, H), 1);
        ASSERT_EQ(vtxFilterCannyu8(d.blurred.data(), W, H, d.blurred.stride, aperture,
                                   LowerCannyThreshold(high), high, 1, edges.data(), edges.stride,
                                   reinterpret_cast<int16_t*>(gx.data()),
                                   reinterpret_cast<int16_t*>(gy.data()), gx.stride),
                  VTX_SUCCESS);
        int32_t count = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                ASSERT_EQ(d.edges.rows[y][x], edges.rows[y][x]) << x << "," << y;
                count += edges.rows[y][x] != 0;
            }
        EXPECT_GT(count, 100);
    }
}

// Energies across the whole uint32 range (the lanes convert in int32, so
// values of 2^31 and more take the scalar form) give the threshold of the
// histogram counted one energy at a time.
TEST(CannyThresholds, OfEnergiesOfTheWholeRange) {
    const int32_t W = 45, H = 7;
    ImageBuffer energy;
    ASSERT_EQ(AllocateBuffer4(energy, W, H), 1);
    uint32_t state = 3u;
    for (const uint32_t top : {4000u, 70000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(top);
        uint32_t eMax = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                state = state * 1664525u + 1013904223u;
                // Mostly small values, some near the top.
                const uint32_t e = state % 5 == 0 ? top - state % 1000u : state % (top / 8 + 1);
                reinterpret_cast<uint32_t*>(energy.rows[y])[x] = e;
                eMax = e > eMax ? e : eMax;
            }
        for (const float fraction : {0.5f, 0.8f, 0.95f}) {
            std::vector<uint32_t> histogram(64, 0u);
            const float scale = 63.0f / (static_cast<float>(eMax) + 1.0f);
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    const uint32_t e = reinterpret_cast<const uint32_t*>(energy.rows[y])[x];
                    const int32_t k = static_cast<int32_t>(static_cast<float>(e) * scale);
                    ++histogram[static_cast<size_t>(k > 63 ? 63 : k)];
                }
            EXPECT_EQ(UpperCannyThresholdOfEnergies(energy, eMax, 64, fraction),
                      UpperCannyThreshold(histogram.data(), 64, eMax, W, H, fraction))
                << fraction;
        }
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
