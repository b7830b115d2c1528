// Detector states with hand-made planes and line sets for the
// quadrilateral-search tests.
#ifndef ORVA_TEST_QUAD_FIXTURE_H
#define ORVA_TEST_QUAD_FIXTURE_H

#include <stdint.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "detect/pipeline.h"
#include "detect/quad/quad_hypothesis.h"
#include "image/fast_math.h"
#include "image/image_buffer.h"

namespace orva_test {

// A state whose planes are all allocated at W x H and zero (a flat, black
// picture without gradients or edges).
inline std::unique_ptr<ORVA::DetectorState> FlatDetector(int32_t W, int32_t H) {
    auto d = std::make_unique<ORVA::DetectorState>();
    ORVA::AllocateBuffer3(d->colour, W, H);
    ORVA::AllocateBuffer3(d->hsv, W, H);
    ORVA::AllocateBuffer1(d->grey, W, H);
    ORVA::AllocateBuffer1(d->blurred, W, H);
    ORVA::AllocateBuffer1(d->edges, W, H);
    ORVA::AllocateBuffer2(d->gx, W, H);
    ORVA::AllocateBuffer2(d->gy, W, H);
    ORVA::AllocateBuffer4(d->gradientEnergy, W, H);
    ORVA::AllocateFloatPlane(d->magnitude, W, H);
    return d;
}

inline void SetGradient(ORVA::DetectorState& d, int32_t x, int32_t y, int16_t gx, int16_t gy) {
    reinterpret_cast<int16_t*>(d.gx.rows[y])[x] = gx;
    reinterpret_cast<int16_t*>(d.gy.rows[y])[x] = gy;
    const float e = static_cast<float>(gx * gx + gy * gy);
    d.magnitude.rows[y][x] = ORVA::fastPow(e, 0.5f);
}

// A bright rectangle [x0, x1) x [y0, y1) on a dark background: HSV value 230
// inside and 40 outside, gradients across its outline and edge pixels on it.
inline void PaintRectangle(ORVA::DetectorState& d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t W = d.hsv.width, H = d.hsv.height;
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            uint8_t* p = d.hsv.rows[y] + 3 * x;
            p[0] = 20;
            p[1] = in ? 10 : 60;
            p[2] = in ? 230 : 40;
        }
    }
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x : {x0 - 1, x0, x1 - 1, x1}) {
            if (x < 0 || x >= W) continue;
            SetGradient(d, x, y, 400, 0);
        }
        if (x0 >= 0 && x0 < W) d.edges.rows[y][x0] = 255;
        if (x1 - 1 >= 0 && x1 - 1 < W) d.edges.rows[y][x1 - 1] = 255;
    }
    for (int32_t x = x0; x < x1; ++x) {
        for (int32_t y : {y0 - 1, y0, y1 - 1, y1}) {
            if (y < 0 || y >= H) continue;
            SetGradient(d, x, y, 0, 400);
        }
        if (y0 >= 0 && y0 < H) d.edges.rows[y0][x] = 255;
        if (y1 - 1 >= 0 && y1 - 1 < H) d.edges.rows[y1 - 1][x] = 255;
    }
}

// The image borders as the only lines.
inline std::vector<ORVA::LineSegment> BordersOnly(int32_t W, int32_t H) {
    std::vector<ORVA::LineSegment> lines;
    ORVA::AppendBorderLines(W, H, lines);
    return lines;
}

inline std::vector<bool> BorderFlags(size_t detected) {
    std::vector<bool> flags(detected, false);
    flags.insert(flags.end(), 4, true);
    return flags;
}

inline void ExpectCorners(const ORVA::Point* c, std::array<ORVA::Point, 4> expected) {
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(c[k].x, expected[k].x) << "corner " << k;
        EXPECT_EQ(c[k].y, expected[k].y) << "corner " << k;
    }
}

inline std::set<int32_t> IndexSet(const ORVA::QuadHypothesis& h) {
    return std::set<int32_t>(h.lineIndices.begin(), h.lineIndices.end());
}

// The outline of PaintRectangle(120, 90, 520, 390) as four detected lines,
// each a little longer than the side, followed by the borders.
inline std::vector<ORVA::LineSegment> RectangleLines(int32_t W, int32_t H) {
    std::vector<ORVA::LineSegment> lines = {
        ORVA::MakeSegment({110, 90}, {530, 90}),    // top
        ORVA::MakeSegment({110, 389}, {530, 389}),  // bottom
        ORVA::MakeSegment({120, 80}, {120, 400}),   // left
        ORVA::MakeSegment({519, 80}, {519, 400}),   // right
    };
    ORVA::AppendBorderLines(W, H, lines);
    return lines;
}

}  // namespace orva_test

#endif  // ORVA_TEST_QUAD_FIXTURE_H
