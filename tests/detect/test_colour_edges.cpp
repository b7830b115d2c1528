// The colour edges of the robust detection mode: the gradient energies of a
// channel (vector and scalar rows alike) and the edges the channels add.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "detect/colour_edges.h"
#include "detect/detector_state.h"
#include "image/image_buffer.h"

using namespace ORVA;

TEST(GradientEnergies, VectorRowsEqualScalarRows) {
    std::mt19937 rng(11);
    // Lengths around the eight-pixel blocks; values from the whole int16 range,
    // with many -32768 pairs (energy 2^31, beyond int32) and 32767 ones.
    for (int32_t n : {0, 1, 7, 8, 9, 16, 31, 64, 643}) {
        std::vector<int16_t> gx(n + 1), gy(n + 1);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t r = rng();
            const int16_t extreme = (r & 64) ? int16_t(-32768) : int16_t(32767);
            gx[i] = (r % 8 == 0) ? extreme : static_cast<int16_t>(r >> 16);
            gy[i] = (r % 8 == 0) ? extreme : static_cast<int16_t>(rng() >> 16);
        }
        std::vector<uint32_t> ve(n + 1, 0xDEADBEEFu), se(n + 1, 0xDEADBEEFu);
        const uint32_t vm = GradientEnergiesVector(gx.data(), gy.data(), n, ve.data());
        const uint32_t sm = GradientEnergiesScalar(gx.data(), gy.data(), n, se.data());
        EXPECT_EQ(vm, sm) << "n " << n;
        EXPECT_EQ(ve, se) << "n " << n;
        EXPECT_EQ(se[n], 0xDEADBEEFu) << "written past the row, n " << n;
    }
}

TEST(GradientEnergies, ExtremesAndTheRowMaximum) {
    // Nine pixels: one vector block and a tail; the largest energy, 2^31 of the
    // pair (-32768, -32768), sits in the block, then in the tail.
    for (int at : {3, 8}) {
        int16_t gx[9] = {3, 0, -5, 1, 2, 0, 0, 7, 1};
        int16_t gy[9] = {4, 0, 12, 1, 0, 0, 0, 0, 1};
        gx[at] = gy[at] = -32768;
        for (int vector = 0; vector < 2; ++vector) {
            uint32_t e[9];
            const uint32_t m = vector ? GradientEnergiesVector(gx, gy, 9, e)
                                      : GradientEnergiesScalar(gx, gy, 9, e);
            EXPECT_EQ(m, 0x80000000u);
            EXPECT_EQ(e[at], 0x80000000u);
            EXPECT_EQ(e[0], 25u);
            EXPECT_EQ(e[2], 169u);
            EXPECT_EQ(e[1], 0u);
        }
    }
}

namespace {

// A 96 x 64 colour picture: a rectangle (x 30..69, y 20..43) that differs from
// its surround in hue only (equal R + G + B), and an empty edge map with one
// pixel already set.
void HueScene(DetectorState& d) {
    const int32_t W = 96, H = 64;
    ASSERT_TRUE(AllocateBuffer3(d.colour, W, H));
    ASSERT_TRUE(AllocateBuffer1(d.edges, W, H));
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const bool inside = x >= 30 && x < 70 && y >= 20 && y < 44;
            const uint8_t rgb[3] = {static_cast<uint8_t>(inside ? 170 : 120),
                                    static_cast<uint8_t>(inside ? 110 : 140),
                                    static_cast<uint8_t>(inside ? 120 : 140)};
            memcpy(d.colour.rows[y] + 3 * x, rgb, 3);
        }
    }
    d.edges.rows[2][2] = 255;
}

}  // namespace

TEST(ColourEdges, AddsTheOutlineOfAHueStepAndKeepsTheGreyEdges) {
    DetectorState d;
    HueScene(d);
    AddColourChannelEdges(d, 128, 0.8f);
    EXPECT_EQ(d.edges.rows[2][2], 255);
    int32_t sides[4] = {}, elsewhere = 0;
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 96; ++x) {
            const uint8_t e = d.edges.rows[y][x];
            ASSERT_TRUE(e == 0 || e == 255);
            if (e == 0 || (x == 2 && y == 2)) continue;
            const bool inY = y >= 18 && y <= 45, inX = x >= 28 && x <= 71;
            if (inY && abs(x - 30) <= 2)
                ++sides[0];
            else if (inY && abs(x - 69) <= 2)
                ++sides[1];
            else if (inX && abs(y - 20) <= 2)
                ++sides[2];
            else if (inX && abs(y - 43) <= 2)
                ++sides[3];
            else
                ++elsewhere;
        }
    }
    EXPECT_GE(sides[0], 20);
    EXPECT_GE(sides[1], 20);
    EXPECT_GE(sides[2], 32);
    EXPECT_GE(sides[3], 32);
    EXPECT_EQ(elsewhere, 0);
}

// The working planes a state keeps from a search of another picture (of the
// same size and of another size) do not change what the next search adds.
TEST(ColourEdges, KeptPlanesGiveTheEdgesOfAFreshState) {
    DetectorState fresh;
    HueScene(fresh);
    AddColourChannelEdges(fresh, 128, 0.8f);
    for (const int32_t width : {96, 120}) {
        SCOPED_TRACE(width);
        DetectorState kept;
        ASSERT_TRUE(AllocateBuffer3(kept.colour, width, 64));
        ASSERT_TRUE(AllocateBuffer1(kept.edges, width, 64));
        uint32_t state = 9u;
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 3 * width; ++x) {
                state = state * 1664525u + 1013904223u;
                kept.colour.rows[y][x] = static_cast<uint8_t>(state >> 24);
            }
        AddColourChannelEdges(kept, 128, 0.8f);
        HueScene(kept);
        AddColourChannelEdges(kept, 128, 0.8f);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 96; ++x)
                ASSERT_EQ(kept.edges.rows[y][x], fresh.edges.rows[y][x]) << x << "," << y;
    }
}

TEST(ColourEdges, LeavesTheMapAloneWithoutAColourImageOfItsSize) {
    DetectorState d;
    HueScene(d);
    ASSERT_TRUE(AllocateBuffer1(d.edges, 95, 64));  // not the colour image's size
    d.edges.rows[2][2] = 255;
    AddColourChannelEdges(d, 128, 0.8f);
    ReleaseBuffer(d.colour);
    AddColourChannelEdges(d, 128, 0.8f);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 95; ++x)
            ASSERT_EQ(d.edges.rows[y][x], (x == 2 && y == 2) ? 255 : 0) << x << "," << y;
}
