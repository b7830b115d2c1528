#include <float.h>
#include <math.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "detect/quad/quad_fixture.h"
#include "detect/quad/side_measure.h"
#include "image/fast_math.h"
#include "support/test_image.h"

using namespace ORVA;
using namespace orva_test;  // the fixtures

// ---------------------------------------------------------------------------
// Side measurement
// ---------------------------------------------------------------------------

namespace {

struct SideResult {
    std::vector<std::vector<float>> outside, inside;
    std::vector<float> profile;
    float mean = -1, spread = -1;
};

// The measurement of a side with the counts of each band split into its hue,
// saturation and value histograms (none for a band left unmeasured).
SideResult MeasureWith(const DetectorState& d, GradientAngles* angles, const LineSegment& side) {
    SideResult r;
    BandHistograms outside, inside;
    r.profile.assign(kProfileBins, 1.0f);
    MeasureSideBands(d, angles, side, 0.3f, 5, outside, inside, r.profile.data(), r.mean,
                     r.spread);
    const BandHistograms* halves[2] = {&outside, &inside};
    for (int32_t half = 0; half < 2; ++half) {
        if (!halves[half]->measured) continue;
        const float* b = halves[half]->bins;
        std::vector<std::vector<float>>& hists = half == 0 ? r.outside : r.inside;
        hists.emplace_back(b, b + kHueBins);
        hists.emplace_back(b + kHueBins, b + kHueBins + kSaturationBins);
        hists.emplace_back(b + kHueBins + kSaturationBins, b + BandHistograms::kBins);
    }
    return r;
}

SideResult Measure(const DetectorState& d, Point a, Point b) {
    return MeasureWith(d, nullptr, MakeSegment(a, b));
}

// Every column of row y of the direction planes.
const float* AngleRow(GradientAngles& g, const DetectorState& d, int32_t y) {
    g.Prepare(y, 0, d.magnitude.width - 1);
    return g.Angles(y);
}
const float* WeightRow(GradientAngles& g, const DetectorState& d, int32_t y) {
    g.Prepare(y, 0, d.magnitude.width - 1);
    return g.Weights(y);
}

float Sum(const std::vector<float>& v) {
    float s = 0;
    for (float x : v) s += x;
    return s;
}

}  // namespace

TEST(MeasureSide, SideOnAStrongEdgeHasAlignedProfileAndEdgeSupport) {
    auto d = FlatDetector(640, 480);
    PaintRectangle(*d, 100, 100, 400, 300);
    // Left side of the clockwise outline, running upwards: inside to the right.
    const SideResult r = Measure(*d, {100, 299}, {100, 100});
    ASSERT_EQ(r.profile.size(), 9u);
    EXPECT_GT(r.profile[0], 0.0f);
    EXPECT_GT(r.profile[0], 0.95f * Sum(r.profile));
    EXPECT_GE(r.mean, 1.0f);  // every sample sees an aligned edge pixel
    ASSERT_EQ(r.inside.size(), 3u);
    ASSERT_EQ(r.outside.size(), 3u);
    EXPECT_EQ(r.inside[0].size(), 18u);
    EXPECT_EQ(r.inside[1].size(), 12u);
    EXPECT_EQ(r.inside[2].size(), 12u);
    const float total = Sum(r.inside[2]);
    EXPECT_GT(total, 0.0f);
    EXPECT_EQ(r.inside[2][10], total);          // value 230 -> bin 10
    EXPECT_GE(r.outside[2][1], 0.75f * total);  // value 40 -> bin 1
    EXPECT_EQ(Sum(r.outside[2]), total);
}

// A straight border between a dark and a bright half-plane through (320, 240)
// in direction `degrees` (y down): gradients of magnitude 400 across a
// 5-pixel strip, edge pixels on the border, bright to the left-hand normal
// (-dy, dx) of the direction.  Every orientation must read the border as
// aligned and the bright side as the inside band, whichever axis the walk
// steps along and whichever way it runs.
TEST(MeasureSide, AnyOrientationOfAStraightBorderIsAlignedAndBrightInside) {
    for (int degrees : {0, 17, 30, 45, 60, 90, 110, 135, 160, 200, 250, 300, 340}) {
        SCOPED_TRACE(degrees);
        auto d = FlatDetector(640, 480);
        const double a = degrees * M_PI / 180.0;
        const double ux = cos(a), uy = sin(a);
        const double nx = -uy, ny = ux;
        for (int32_t y = 0; y < 480; ++y) {
            for (int32_t x = 0; x < 640; ++x) {
                const double s = (x - 320) * nx + (y - 240) * ny;
                d->hsv.rows[y][3 * x + 2] = s > 0 ? 230 : 40;
                if (fabs(s) < 2.5)
                    orva_test::SetGradient(*d, x, y, static_cast<int16_t>(lround(400 * nx)),
                                           static_cast<int16_t>(lround(400 * ny)));
                if (fabs(s) < 0.75) d->edges.rows[y][x] = 255;
            }
        }
        const Point p{static_cast<int32_t>(lround(320 - 150 * ux)),
                      static_cast<int32_t>(lround(240 - 150 * uy))};
        const Point q{static_cast<int32_t>(lround(320 + 150 * ux)),
                      static_cast<int32_t>(lround(240 + 150 * uy))};
        const SideResult r = Measure(*d, p, q);
        ASSERT_EQ(r.profile.size(), 9u);
        EXPECT_GT(r.profile[0], 0.9f * Sum(r.profile));
        EXPECT_GE(r.mean, 1.0f);
        ASSERT_EQ(r.inside.size(), 3u);
        ASSERT_EQ(r.outside.size(), 3u);
        const float total = Sum(r.inside[2]);
        ASSERT_GT(total, 0.0f);
        EXPECT_GE(r.inside[2][10], 0.9f * total);  // value 230 -> bin 10
        EXPECT_GE(r.outside[2][1], 0.9f * total);  // value 40 -> bin 1
    }
}

TEST(MeasureSide, FlatRegionGivesZeroProfileAndSupport) {
    auto d = FlatDetector(640, 480);
    const SideResult r = Measure(*d, {50, 50}, {400, 300});
    for (float v : r.profile) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(r.mean, 0.0f);
    EXPECT_LT(fabsf(r.spread), 0.01f);
}

TEST(MeasureSide, SideReachingOutsideIsMeasuredOnItsPartInside) {
    auto d = FlatDetector(640, 480);
    // Clipped to (0, 200)-(639, 200): 639 walked points, trunc(639 * 0.3) = 191
    // samples, five band pixels each.
    const SideResult r = Measure(*d, {-100, 200}, {740, 200});
    ASSERT_EQ(r.outside.size(), 3u);
    EXPECT_EQ(Sum(r.outside[0]), 191.0f * 5.0f);
    EXPECT_EQ(Sum(r.inside[1]), 191.0f * 5.0f);
}

namespace {

// FNV-1a over the bytes of a side's measurement, in a fixed order.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void Add(const std::vector<float>& v) { Add(v.data(), v.size() * sizeof(float)); }
    void Add(const SideResult& r) {
        for (const auto& v : r.outside) Add(v);
        for (const auto& v : r.inside) Add(v);
        Add(r.profile);
        Add(&r.mean, sizeof r.mean);
        Add(&r.spread, sizeof r.spread);
    }
};

// Planes of random colours, gradients (some flat) and edges, made with
// integer arithmetic and the fast power only (the same on every target).
std::unique_ptr<DetectorState> RandomPlanes(int32_t W, int32_t H, uint32_t seed) {
    auto d = FlatDetector(W, H);
    orva_test::Lcg lcg(seed);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint8_t* hsv = d->hsv.rows[y] + 3 * x;
            hsv[0] = static_cast<uint8_t>(lcg.Next() % 180);
            hsv[1] = lcg.Byte();
            hsv[2] = lcg.Byte();
            if (lcg.Next() % 7 != 0) {
                const int16_t gx =
                    static_cast<int16_t>(static_cast<int32_t>(lcg.Next() % 801) - 400);
                const int16_t gy =
                    static_cast<int16_t>(static_cast<int32_t>(lcg.Next() % 801) - 400);
                SetGradient(*d, x, y, gx, gy);
            }
            d->edges.rows[y][x] = lcg.Next() % 4 == 0 ? 255 : 0;
        }
    return d;
}

}  // namespace

// Every side between the points of a grid reaching outside the image, on
// planes of random colours, gradients (some flat) and edges made with integer
// arithmetic and the fast power only (the same on every target): the
// measurements, with and without the shared gradient directions, are pinned
// bit for bit, so that a change in the order or the precision of any
// accumulation shows.
TEST(MeasureSide, SidesOnRandomPlanesGiveThePinnedMeasurements) {
    auto d = RandomPlanes(240, 180, 2024u);
    std::vector<Point> grid;
    for (int32_t y = -20; y <= 200; y += 31)
        for (int32_t x = -25; x <= 265; x += 37) grid.push_back({x, y});
    Digest plain, shared;
    GradientAngles angles(*d);
    size_t sides = 0;
    for (size_t a = 0; a < grid.size(); ++a)
        for (size_t b = 0; b < grid.size(); b += 2) {
            if (a == b) continue;
            const LineSegment s = MakeSegment(grid[a], grid[b]);
            plain.Add(MeasureWith(*d, nullptr, s));
            shared.Add(MeasureWith(*d, &angles, s));
            ++sides;
        }
    EXPECT_EQ(sides, 2016u);
    EXPECT_EQ(plain.h, shared.h);
    EXPECT_EQ(plain.h, 0xc5a06159963f4d92ull) << std::hex << "digest 0x" << plain.h;
}

TEST(MeasureSide, ZeroLengthSideWritesOnlyTheZeroProfile) {
    auto d = FlatDetector(64, 64);
    const SideResult r = MeasureWith(*d, nullptr, MakeSegment({10, 10}, {10, 10}));
    EXPECT_TRUE(r.outside.empty());
    EXPECT_TRUE(r.inside.empty());
    EXPECT_EQ(r.profile, std::vector<float>(9, 0.0f));
    EXPECT_EQ(r.mean, -1.0f);
    EXPECT_EQ(r.spread, -1.0f);
}

// The distance of two bands: FLT_MAX when only one was measured (a side
// without length), 0 between two unmeasured ones, about 0 for a band against
// itself and growing with the difference of the counts.
TEST(BandDistance, MeasuredAndUnmeasuredBands) {
    auto d = RandomPlanes(120, 90, 99u);
    BandHistograms out, in, none, noneToo;
    float profile[kProfileBins];
    float mean = -1, spread = -1;
    MeasureSideBands(*d, nullptr, MakeSegment({5, 5}, {110, 12}), 0.3f, 5, out, in, profile, mean,
                     spread);
    MeasureSideBands(*d, nullptr, MakeSegment({30, 30}, {30, 30}), 0.3f, 5, none, noneToo, profile,
                     mean, spread);
    ASSERT_TRUE(out.measured);
    ASSERT_FALSE(none.measured);
    EXPECT_EQ(BandDistance(out, none), FLT_MAX);
    EXPECT_EQ(BandDistance(none, in), FLT_MAX);
    EXPECT_EQ(BandDistance(none, noneToo), 0.0f);
    EXPECT_NEAR(BandDistance(out, out), 0.0f, 1e-3f);
    BandHistograms shifted = out;
    for (int32_t b = 0; b < BandHistograms::kBins; ++b) shifted.bins[b] = b < 6 ? 40.0f : 0.0f;
    EXPECT_GT(BandDistance(out, shifted), BandDistance(out, in));
    EXPECT_EQ(FloatBits(BandDistance(out, in)), FloatBits(BandDistance(in, out)));
}

// The direction values read from the arc-cosine table at index
// 10000 * |gx| / magnitude: a vertical gradient reads the capped pi, a
// horizontal one about pi / 2, the values fall as |gx| grows, and an index
// past the table (a magnitude the fast power underestimated) reads the last
// entry instead of memory beyond it.
TEST(GradientAngles, FollowTheHorizontalShareOfTheGradient) {
    auto d = FlatDetector(8, 2);
    const int16_t gx[8] = {0, 50, 100, 200, 300, 400, 0, 0};
    for (int32_t x = 0; x < 6; ++x)
        orva_test::SetGradient(*d, x, 0, gx[x], static_cast<int16_t>(400 - gx[x]));
    d->magnitude.rows[0][6] = 1.0f;  // index 10000 * 30000 / 1, far past the table
    reinterpret_cast<int16_t*>(d->gx.rows[0])[6] = 30000;
    GradientAngles angles(*d);
    const float* a = AngleRow(angles, *d, 0);
    const float* w = WeightRow(angles, *d, 0);
    EXPECT_EQ(FloatBits(a[0]), 0x40490FD7u);  // pi, lowered by two units in the last place
    EXPECT_NEAR(a[5], 1.5718f, 1e-4f);        // |gx| = magnitude: index 10000, acos(-0.001)
    for (int32_t x = 1; x < 6; ++x) EXPECT_LT(a[x], a[x - 1]) << x;
    EXPECT_EQ(a[6], d->acosTable.back());
    EXPECT_EQ(a[6], 0.0f);
    // Flat pixels: index 0 as for a vertical gradient, weight 0.
    EXPECT_EQ(a[7], a[0]);
    EXPECT_EQ(w[7], 0.0f);
    EXPECT_FLOAT_EQ(w[5], d->magnitude.rows[0][5] / 360.0f);
}

// Planes kept from an earlier search (here larger and full of NaN) are
// rewritten row by row as they are asked for: the values equal those of
// fresh planes, and the kept storage is not shrunk.  Widths that are not a
// multiple of four end in the one-pixel tail.
TEST(GradientAngles, KeptStorageGivesTheValuesOfFreshPlanes) {
    for (int32_t width : {13, 16}) {
        SCOPED_TRACE(width);
        auto d = FlatDetector(width, 5);
        orva_test::Lcg lcg(static_cast<uint32_t>(width));
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < width; ++x)
                SetGradient(*d, x, y, static_cast<int16_t>(lcg.Next() % 801) - 400,
                            static_cast<int16_t>(lcg.Next() % 801) - 400);
        std::vector<float> storage(2 * 16 * 5 + 7, NAN);
        GradientAngles fresh(*d);
        GradientAngles kept(*d, &storage);
        for (int32_t y : {3, 0, 4, 1, 2}) {
            for (int32_t x = 0; x < width; ++x) {
                EXPECT_EQ(FloatBits(AngleRow(kept, *d, y)[x]),
                          FloatBits(AngleRow(fresh, *d, y)[x]));
                EXPECT_EQ(FloatBits(WeightRow(kept, *d, y)[x]),
                          FloatBits(WeightRow(fresh, *d, y)[x]));
            }
        }
        EXPECT_EQ(storage.size(), 2u * 16u * 5u + 7u);
    }
}

// Columns prepared piece by piece (ranges inside one block, across block
// boundaries, at the row's end) hold the values of whole fresh rows, in
// planes kept full of NaN.
TEST(GradientAngles, PreparedColumnsGiveTheValuesOfWholeRows) {
    const int32_t W = 53, H = 4;
    auto d = FlatDetector(W, H);
    orva_test::Lcg lcg(5u);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            SetGradient(*d, x, y, static_cast<int16_t>(lcg.Next() % 801) - 400,
                        static_cast<int16_t>(lcg.Next() % 801) - 400);
    std::vector<float> storage(2 * W * H, NAN);
    GradientAngles fresh(*d);
    GradientAngles kept(*d, &storage);
    const int32_t ranges[][3] = {{0, 3, 9}, {0, 14, 17}, {1, 40, 52}, {2, 0, 0}, {2, 31, 33},
                                 {3, 52, 52}, {3, 15, 48}};
    for (const auto& r : ranges) {
        kept.Prepare(r[0], r[1], r[2]);
        for (int32_t x = r[1]; x <= r[2]; ++x) {
            EXPECT_EQ(FloatBits(kept.Angles(r[0])[x]), FloatBits(AngleRow(fresh, *d, r[0])[x]))
                << r[0] << "," << x;
            EXPECT_EQ(FloatBits(kept.Weights(r[0])[x]), FloatBits(WeightRow(fresh, *d, r[0])[x]))
                << r[0] << "," << x;
        }
    }
}
