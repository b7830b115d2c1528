#include <float.h>
#include <math.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "detect/geometry.h"
#include "image/fast_math.h"

namespace ORVA {
namespace {

LineSegment Seg(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return MakeSegment(Point{x1, y1}, Point{x2, y2});
}

void ExpectSegment(const LineSegment& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    EXPECT_EQ(s.x1, x1);
    EXPECT_EQ(s.y1, y1);
    EXPECT_EQ(s.x2, x2);
    EXPECT_EQ(s.y2, y2);
}

TEST(Geometry, SlopeRuleKeepsSignOnlyWithinHundred) {
    struct Case {
        int32_t dx, dy;
        float slope;
    } cases[] = {
        {10, 5, 0.5f},     {10, -5, -0.5f},    {1, -50, -50.0f}, {-1, 200, 200.0f},
        {0, 5, 500000.0f}, {0, -5, 500000.0f}, {0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        // The 0.00001 added to dx shifts the quotient in the sixth digit.
        EXPECT_NEAR(SegmentSlope(c.dx, c.dy), c.slope, 1e-5f * fabsf(c.slope) + 1e-6f)
            << c.dx << "," << c.dy;
    }
}

TEST(Geometry, MakeSegmentUsesFastSqrtLength) {
    const LineSegment s = Seg(3, 4, 0, 0);
    ExpectSegment(s, 3, 4, 0, 0);
    EXPECT_EQ(FloatBits(s.length), FloatBits(fastSqrt(25.0f)));
    EXPECT_NE(s.length, 5.0f);
    EXPECT_FLOAT_EQ(s.slope, SegmentSlope(-3, -4));
    EXPECT_EQ(FloatBits(PointDistance(Point{3, 4}, 0, 0)), FloatBits(fastSqrt(25.0f)));
}

TEST(Geometry, DistanceToLine) {
    // Horizontal and vertical segments take the exact offset from the midline.
    EXPECT_EQ(DistanceToLine(Point{37, 14}, Seg(0, 10, 100, 10)), 4.0f);
    EXPECT_EQ(DistanceToLine(Point{37, 6}, Seg(100, 10, 0, 10)), 4.0f);
    EXPECT_EQ(DistanceToLine(Point{25, 50}, Seg(20, 0, 20, 100)), 5.0f);
    EXPECT_EQ(DistanceToLine(Point{25, 50}, Seg(20, 100, 20, 0)), 5.0f);
    EXPECT_NEAR(DistanceToLine(Point{0, 10}, Seg(0, 0, 100, 100)), 10.0f / sqrtf(2.0f), 1e-4f);
    EXPECT_NEAR(DistanceToLine(Point{500, 500}, Seg(0, 0, 100, 100)), 0.0f, 1e-2f);
}

TEST(Geometry, DistanceToSegment) {
    const LineSegment s = Seg(10, 10, 20, 20);
    // Outside both ranges: distance to the first end, even when the second
    // end is nearer.
    EXPECT_EQ(FloatBits(DistanceToSegment(Point{30, 30}, s)), FloatBits(fastSqrt(800.0f)));
    // Inside the x-range: distance to the foot point on the infinite line.
    EXPECT_NEAR(DistanceToSegment(Point{15, 0}, s), sqrtf(112.5f), 1e-3f);
    EXPECT_NEAR(DistanceToSegment(Point{15, 15}, s), 0.0f, 1e-2f);
}

TEST(Geometry, IntersectSegmentsReportsPositionAlongEachSegment) {
    float ta = 0.0f, tb = 0.0f;
    // Crossing beyond the right end of a.  The 0.001 in the denominator puts
    // ub just below 0.5, and the truncation lands on y = 49, not 50.
    Point x = IntersectSegments(Seg(0, 50, 40, 50), Seg(50, 0, 50, 100), &ta, &tb);
    EXPECT_EQ(x.x, 50);
    EXPECT_EQ(x.y, 49);
    EXPECT_NEAR(ta, sqrtf(901.0f) / 40.0f, 1e-4f);
    EXPECT_NEAR(tb, 0.01f, 1e-4f);
    // Crossing inside both segments.
    x = IntersectSegments(Seg(0, 20, 100, 20), Seg(30, -40, 30, 60), &ta, &tb);
    EXPECT_EQ(x.x, 30);
    EXPECT_EQ(x.y, 19);
    EXPECT_NEAR(ta, sqrtf(401.0f) / 100.0f, 1e-4f);
    EXPECT_NEAR(tb, 0.09f, 1e-4f);  // midpoint (30, 10)
    // End order does not matter; a crossing before the first end is negative.
    x = IntersectSegments(Seg(100, 50, 60, 50), Seg(50, 100, 50, 0), &ta, &tb);
    EXPECT_EQ(x.x, 50);
    EXPECT_EQ(x.y, 49);
    EXPECT_NEAR(ta, -sqrtf(901.0f) / 40.0f, 1e-4f);
    // Two identical lines still give a finite crossing.
    x = IntersectSegments(Seg(0, 0, 10, 10), Seg(0, 0, 10, 10), &ta, &tb);
    EXPECT_EQ(x.x, 0);
    EXPECT_EQ(x.y, 0);
    EXPECT_TRUE(isfinite(ta));
    EXPECT_TRUE(isfinite(tb));
    // Distinct parallel lines meet far away; the coordinates saturate.
    x = IntersectSegments(Seg(0, 0, 1000, 0), Seg(0, 500, 1000, 500), &ta, &tb);
    EXPECT_TRUE(x.x == INT32_MAX || x.x == INT32_MIN || x.y == INT32_MAX || x.y == INT32_MIN);
}

TEST(Geometry, SideAndCrossingTests) {
    const LineSegment s = Seg(0, 0, 10, 0);  // midpoint (5, 0)
    EXPECT_TRUE(SameSideOfMidpoint(s, Point{8, 3}, Point{9, -2}));
    EXPECT_FALSE(SameSideOfMidpoint(s, Point{8, 3}, Point{1, 3}));
    EXPECT_FALSE(SameSideOfMidpoint(s, Point{5, 0}, Point{1, 3}));

    EXPECT_TRUE(SegmentsCross(Point{0, 0}, Point{10, 10}, Point{0, 10}, Point{10, 0}));
    EXPECT_FALSE(SegmentsCross(Point{0, 0}, Point{10, 0}, Point{0, 5}, Point{10, 5}));
    EXPECT_FALSE(SegmentsCross(Point{0, 0}, Point{4, 4}, Point{0, 10}, Point{10, 0}));
}

// Crossings of nearly parallel lines saturate to the int32 range and reach
// the integer steps of the geometry; their sums, differences and products
// wrap modulo 2^32 like the 32-bit arithmetic they are specified in (the
// sanitizer build of this test aborts on any signed overflow).
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

TEST(Geometry, FarCrossingsWrapLike32BitArithmetic) {
    // The case found by fuzzing GetRegionCandidates: a corner about 1.5e8
    // away tested against a side through another far corner.
    const Point p{145919984, 145919984};
    const LineSegment far = Seg(0, 0, 145920046, 145920046);
    const int32_t dot = Wrap(2 * int64_t(Wrap(int64_t(145919984) * 145920046)));
    const float t = static_cast<float>(dot) / (far.length * far.length);
    const float e = 145919984.0f - t * 145920046.0f;
    EXPECT_EQ(FloatBits(DistanceToSegment(p, far)), FloatBits(fastSqrt(e * e + e * e)));

    const int32_t big = INT32_MAX, small = INT32_MIN;
    // Midpoint of (big - 1) and big: the sum wraps to -3, halved to -1.
    const LineSegment edge = Seg(big - 1, 0, big, 0);
    EXPECT_FALSE(
        SameSideOfMidpoint(edge, Point{big, 0}, Point{big, 0}));  // 2^31 squared wraps to 0
    // (big - 5)(big - 6) wraps to a positive value: 30 - 11 * 2^31 mod 2^32.
    EXPECT_EQ(SameSideOfMidpoint(Seg(0, 0, 10, 0), Point{big, 0}, Point{big - 1, 0}),
              Wrap(int64_t(big - 5) * (big - 6)) > 0);
    // Segments across the whole int32 range in every function of the family.
    const Point ends[] = {{small, small}, {big, big}, {small, big}, {big, small}, {0, 0}};
    for (const Point& a : ends)
        for (const Point& b : ends) {
            const LineSegment s = MakeSegment(a, b);
            float ta = 0.0f, tb = 0.0f;
            IntersectSegments(s, Seg(0, 0, 1000, 1), &ta, &tb);
            IntersectSegments(Seg(small, 0, big, 1), s, &ta, &tb);
            (void)DistanceToLine(Point{big, small}, s);
            (void)DistanceToSegment(Point{small, big}, s);
            (void)SegmentsCross(a, b, Point{small, 0}, Point{big, 0});
            (void)ClipSegmentToImage(a, b, 100, 200);
        }
}

TEST(Geometry, ClipSegmentToImage) {
    const int32_t H = 100, W = 200;
    // Ends inside, on x = W and on y = H: unchanged.
    ExpectSegment(ClipSegmentToImage(Point{0, 0}, Point{W, H}, H, W), 0, 0, W, H);
    ExpectSegment(ClipSegmentToImage(Point{5, H}, Point{W, 7}, H, W), 5, H, W, 7);
    // One end left of the image: replaced by the crossing with the left border.
    ExpectSegment(ClipSegmentToImage(Point{-10, 50}, Point{50, 50}, H, W), 0, 50, 50, 50);
    ExpectSegment(ClipSegmentToImage(Point{50, 50}, Point{-10, 50}, H, W), 50, 50, 0, 50);
    // Both ends outside: the two border crossings in border order.
    ExpectSegment(ClipSegmentToImage(Point{W + 10, 50}, Point{-10, 50}, H, W), 0, 50, W - 1, 50);
    // (The crossing with the bottom border truncates to y = H - 2.)
    ExpectSegment(ClipSegmentToImage(Point{60, -5}, Point{60, H + 5}, H, W), 60, 0, 60, H - 2);
    // Entirely outside: left unchanged.
    ExpectSegment(ClipSegmentToImage(Point{-20, -5}, Point{-10, -50}, H, W), -20, -5, -10, -50);
}

TEST(Geometry, LineToSegment) {
    const int32_t H = 100, W = 200;
    // Horizontal line y = 30 spans x = 0 .. W.
    ExpectSegment(LineToSegment(LineEquation{0.0f, 1.0f, -30.0f}, 10, 20, H, W), 0, 30, W, 30);
    // Vertical line x = 40 spans y = 0 .. H.
    ExpectSegment(LineToSegment(LineEquation{1.0f, 0.0f, -40.0f}, 10, 20, H, W), 40, 0, 40, H);
    // Slanted line y = x evaluated at the given abscissae.
    const float r = 1.0f / sqrtf(2.0f);
    ExpectSegment(LineToSegment(LineEquation{r, -r, 0.0f}, 10, 90, H, W), 10, 10, 90, 90);
    // A slanted line leaving the image is clipped at the border.
    const LineSegment s = LineToSegment(LineEquation{r, -r, 0.0f}, 10, 150, H, W);
    EXPECT_EQ(s.x1, 10);
    EXPECT_EQ(s.y1, 10);
    EXPECT_LE(s.y2, H);
    EXPECT_NEAR(s.x2, s.y2, 1);
}

namespace {
float HistogramDistance(const std::vector<float>& u, const std::vector<float>& v) {
    return ORVA::HistogramDistance(u.data(), v.data(), u.size());
}
}  // namespace

TEST(Geometry, HistogramDistance) {
    const std::vector<float> a = {1, 4, 9, 0, 2};
    const std::vector<float> b = {0, 0, 0, 5, 0};
    const std::vector<float> c = {2, 8, 18, 0, 4};
    EXPECT_NEAR(HistogramDistance(a, a), 0.0f, 1e-3f);
    EXPECT_NEAR(HistogramDistance(a, c), 0.0f, 1e-3f);  // scale does not matter
    EXPECT_FLOAT_EQ(HistogramDistance(a, b), 1.0f);
    const float mid = HistogramDistance(a, std::vector<float>{1, 1, 1, 1, 1});
    EXPECT_GT(mid, 0.1f);
    EXPECT_LT(mid, 0.9f);
    // Nearly identical histograms whose rounding overshoots still give a
    // number, not NaN.
    for (float v = 0.1f; v < 50.0f; v *= 1.7f) {
        const std::vector<float> h = {v, v * 3.3f, v * 0.7f, v, v * 11.0f, 0.01f};
        const float d = HistogramDistance(h, h);
        EXPECT_FALSE(isnan(d)) << v;
        EXPECT_LT(d, 1e-3f) << v;
    }
}

TEST(UniformSequence, TableIsFixedAndUniform) {
    const float first[8] = {0.028536f, 0.992476f, 0.478792f, 0.767824f,
                            0.880839f, 0.268186f, 0.693899f, 0.268169f};
    const float last[4] = {0.070755f, 0.462607f, 0.480897f, 0.578574f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kUniformSequence[i], first[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kUniformSequence[246 + i], last[i]) << i;
    float lo = 1.0f, hi = 0.0f;
    double sum = 0.0;
    for (float v : kUniformSequence) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
        lo = fminf(lo, v);
        hi = fmaxf(hi, v);
        sum += v;
    }
    EXPECT_EQ(lo, 0.0047195f);
    EXPECT_EQ(hi, 0.992476f);
    EXPECT_NEAR(sum / 250.0, 0.505, 0.005);
}

TEST(UniformSequence, CursorAdvancesAndWraps) {
    UniformCursor cursor;
    EXPECT_EQ(RandomOffset(cursor, 0, 10), 0);
    EXPECT_EQ(RandomOffset(cursor, 0, 10), 9);
    EXPECT_EQ(RandomOffset(cursor, 100, 1000), 100 + 478);
    EXPECT_EQ(NextUniform(cursor), kUniformSequence[3]);
    for (int i = 4; i < 250; ++i) ASSERT_EQ(NextUniform(cursor), kUniformSequence[i]) << i;
    EXPECT_EQ(NextUniform(cursor), kUniformSequence[0]);
    ResetRandomSequence(cursor);
    EXPECT_EQ(NextUniform(cursor), kUniformSequence[0]);
    // A position outside the table is taken modulo 250.
    cursor.position = 253;
    EXPECT_EQ(NextUniform(cursor), kUniformSequence[3]);
    cursor.position = -1;
    EXPECT_EQ(NextUniform(cursor), kUniformSequence[249]);
    EXPECT_EQ(cursor.position, 250);
}

// Cursors are independent: draws at one never move another, whichever
// thread makes them.
TEST(UniformSequence, CursorsDoNotShareDraws) {
    const int kThreads = 4, kDraws = 10007;
    std::vector<UniformCursor> cursors(kThreads);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &cursors, &mismatches] {
            for (int i = 0; i < kDraws; ++i)
                if (NextUniform(cursors[t]) != kUniformSequence[i % 250]) ++mismatches[t];
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << t;
        EXPECT_EQ(NextUniform(cursors[t]), kUniformSequence[kDraws % 250]) << t;
    }
}

}  // namespace
}  // namespace ORVA
