/*
 * Computes lengths, slopes, distances, crossings and clipping for segments with integer end
 * points, and adds a histogram distance and a repeatable stream of uniform numbers. LineToSegment
 * turns a line equation into two end points and passes them to ClipSegmentToImage, which finds
 * border crossings with SegmentsCross and IntersectSegments. New segments go through MakeSegment,
 * so the stored length and slope match their end points. No function keeps state between calls:
 * the random draws advance a cursor that the caller owns. Small constants added to several
 * denominators keep vertical and parallel cases finite without separate branches.
 */
#include "detect/geometry.h"

#include <float.h>
#include <math.h>

#include "image/fast_math.h"

namespace ORVA {

namespace {

// Float to int32 with truncation toward zero, saturating at the int32 range
// (NaN gives 0), so that far-away crossings of nearly parallel lines stay
// defined.
int32_t TruncToInt32(float v) {
    // NaN is the one value that differs from itself. It must be caught first, because both range
    // tests below are false for it and the cast would then be undefined.
    if (!(v == v)) return 0;
    // The bound is 2^31, which a float holds exactly, while INT32_MAX has no exact float. Testing
    // with >= therefore leaves only values that the cast can represent.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Difference of two int32 values as float, without intermediate overflow.
float DiffF(int32_t a, int32_t b) {
    // The 64-bit difference of two int32 values is exact, so the only rounding is the final
    // conversion. For example, 2147483647 - (-2147483648) gives 4294967295 before it becomes a
    // float.
    return static_cast<float>(static_cast<int64_t>(a) - static_cast<int64_t>(b));
}

// 32-bit integer sums, differences and products wrapped modulo 2^32 as the
// hardware does, without the undefined behaviour of signed overflow.  The
// integer steps of the geometry are 32-bit operations; crossings of nearly
// parallel lines are saturated to the int32 range, so points near +-2^31 do
// reach them.  Wrapping keeps every result that does not overflow unchanged
// and gives the overflowing ones the value the 32-bit arithmetic gives.
int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Product difference a*b - c*d wrapped to 32 bits.
int32_t Cross32(int32_t a, int32_t b, int32_t c, int32_t d) {
    return Sub32(Mul32(a, b), Mul32(c, d));
}

// Integer midpoint coordinate (a + b) / 2, the sum wrapped to 32 bits.
int32_t Mid32(int32_t a, int32_t b) { return Add32(a, b) / 2; }

// Turn direction of the path a, b, c: 0 when the points are collinear, 1 or 2 for the two senses.
// For (0,0), (10,0), (10,5) v is 0*0 - 10*5 = -50, which gives 2. The factors are 32-bit
// differences but the products are 64-bit, so neither they nor their difference overflow.
int Orient(Point a, Point b, Point c) {
    const int64_t v = static_cast<int64_t>(Sub32(b.y, a.y)) * Sub32(c.x, b.x) -
                      static_cast<int64_t>(Sub32(b.x, a.x)) * Sub32(c.y, b.y);
    if (v == 0) return 0;
    return v > 0 ? 1 : 2;
}

}  // namespace

// The small offset lets dx = 0 through: dy = 5 gives about 500000 rather than a division by zero.
// Beyond 100 the sign is dropped, so steep lines leaning slightly left and slightly right get
// similar slopes; dx = 1 with dy = -200 gives about +200. Two equal points have slope 0.
float SegmentSlope(int32_t dx, int32_t dy) {
    const float s = static_cast<float>(dy) / (static_cast<float>(dx) + 0.00001f);
    if (s > 100.0f || s < -100.0f) return fabsf(s);
    return s;
}

// End points are stored in the order given, so a caller that needs x1 <= x2 must sort them first.
// The length uses differences that cannot overflow, while the slope uses wrapped 32-bit ones; the
// two agree unless a coordinate difference leaves the int32 range.
LineSegment MakeSegment(Point p, Point q) {
    LineSegment s;
    s.x1 = p.x;
    s.y1 = p.y;
    s.x2 = q.x;
    s.y2 = q.y;
    const float dx = DiffF(p.x, q.x);
    const float dy = DiffF(p.y, q.y);
    s.length = fastSqrt(dx * dx + dy * dy);
    s.slope = SegmentSlope(Sub32(q.x, p.x), Sub32(q.y, p.y));
    return s;
}

float PointDistance(Point p, int32_t x, int32_t y) {
    const float dy = DiffF(p.y, y);
    const float dx = DiffF(p.x, x);
    return fastSqrt(dy * dy + dx * dx);
}

// Distance to the infinite line through s, not to the piece between its ends. For the segment
// (0,0)-(10,10) and the point (10,0), k is about 1 and the result is |-10 + 0| / sqrt(2), about
// 7.07.
float DistanceToLine(Point p, const LineSegment& s) {
    const float k = DiffF(s.y2, s.y1) / (DiffF(s.x2, s.x1) + 0.00001f);
    // A nearly level line is treated as exactly level at its mean y, so only the vertical offset
    // counts. A segment whose two ends coincide also has k = 0 and lands here.
    if (fabsf(k) < 0.001f) {
        return fabsf(static_cast<float>(p.y) - static_cast<float>(Add32(s.y1, s.y2)) * 0.5f);
    }
    // A nearly upright line is treated as exactly upright at its mean x, which avoids squaring a
    // huge k below. With equal x values, even dy = 1 gives k near 100000 and takes this path.
    if (fabsf(k) > 1000.0f) {
        return fabsf(static_cast<float>(p.x) - static_cast<float>(Add32(s.x1, s.x2)) * 0.5f);
    }
    return fabsf(DiffF(p.y, s.y2) + k * DiffF(s.x2, p.x)) / sqrtf(k * k + 1.0f);
}

float DistanceToSegment(Point p, const LineSegment& s) {
    const bool outsideX = p.x < s.x1 || p.x > s.x2;
    const bool outsideY = p.y < s.y1 || p.y > s.y2;
    if (outsideX && outsideY) {
        const float dy = DiffF(p.y, s.y1);
        const float dx = DiffF(p.x, s.x1);
        return fastSqrt(dy * dy + dx * dx);
    }
    // Projects p onto the segment: t is 0 at the first end and 1 at the second. For (0,0)-(10,0)
    // and p = (5,3), dot is 50, t is 0.5, the foot is (5,0) and the distance 3. t is not clamped,
    // so a point beyond an end in one axis only is measured against the extended line.
    const int32_t dot = Add32(Mul32(Sub32(p.y, s.y1), Sub32(s.y2, s.y1)),
                              Mul32(Sub32(p.x, s.x1), Sub32(s.x2, s.x1)));
    const float t = static_cast<float>(dot) / (s.length * s.length);
    const float fx = static_cast<float>(s.x1) + t * DiffF(s.x2, s.x1);
    const float fy = static_cast<float>(s.y1) + t * DiffF(s.y2, s.y1);
    const float ex = static_cast<float>(p.x) - fx;
    const float ey = static_cast<float>(p.y) - fy;
    return fastSqrt(ex * ex + ey * ey);
}

// Crossing of the two infinite lines, truncated to integers. ta and tb may be null; otherwise each
// receives the distance from that segment's midpoint to the crossing, in units of its length. A
// magnitude up to about 0.5 lies within the segment. The sign is negative when the crossing is at
// or before the left end.
Point IntersectSegments(const LineSegment& a, const LineSegment& b, float* ta, float* tb) {
    int32_t ax1 = a.x1, ay1 = a.y1, ax2 = a.x2, ay2 = a.y2;
    // Both segments are put in left-to-right order, so the signs of ta and tb do not depend on how
    // the caller stored the ends.
    if (ax1 > ax2) {
        ax1 = a.x2;
        ay1 = a.y2;
        ax2 = a.x1;
        ay2 = a.y1;
    }
    int32_t bx1 = b.x1, by1 = b.y1, bx2 = b.x2, by2 = b.y2;
    if (bx1 > bx2) {
        bx1 = b.x2;
        by1 = b.y2;
        bx2 = b.x1;
        by2 = b.y1;
    }
    const int32_t adx = Sub32(ax2, ax1), ady = Sub32(ay2, ay1);
    const int32_t bdx = Sub32(bx2, bx1), bdy = Sub32(by2, by1);
    const int32_t oy = Sub32(ay1, by1), ox = Sub32(ax1, bx1);
    // The cross product is an integer, so adding 0.001 can never make the denominator zero.
    // Parallel lines with an offset divide by 0.001 and give a far-away crossing; collinear ones
    // have zero numerators and yield the left end of b.
    const float den = static_cast<float>(Cross32(bdy, adx, bdx, ady)) + 0.001f;
    // ub and ua are the positions along b and a, 0 at the left end and 1 at the right. For a =
    // (0,0)-(10,0) and b = (5,-5)-(5,5), both are 50 / 100.001, about 0.5, and the crossing is
    // (5,0).
    const float ub = static_cast<float>(Cross32(oy, adx, ox, ady)) / den;
    const float ua = static_cast<float>(Cross32(bdx, oy, ox, bdy)) / den;
    Point x;
    x.x = TruncToInt32(static_cast<float>(bx1) + ub * static_cast<float>(bdx));
    x.y = TruncToInt32(static_cast<float>(by1) + ub * static_cast<float>(bdy));

    const Point midA = {Mid32(ax1, ax2), Mid32(ay1, ay2)};
    const Point midB = {Mid32(bx1, bx2), Mid32(by1, by2)};
    if (ta) {
        const float dx = DiffF(midA.x, x.x), dy = DiffF(midA.y, x.y);
        const float t = fastSqrt(dx * dx + dy * dy) / a.length;
        *ta = ua > 0.0f ? t : -t;
    }
    if (tb) {
        const float dx = DiffF(midB.x, x.x), dy = DiffF(midB.y, x.y);
        const float t = fastSqrt(dx * dx + dy * dy) / b.length;
        *tb = ub > 0.0f ? t : -t;
    }
    return x;
}

// The sign of the dot product of the two offsets from the midpoint decides. With the midpoint at
// (5,0), the points (8,0) and (6,0) give 3 and true, while (8,0) and (2,0) give -9 and false. A
// point exactly on the midpoint gives 0, hence false.
bool SameSideOfMidpoint(const LineSegment& s, Point p, Point q) {
    const int32_t mx = Mid32(s.x1, s.x2);
    const int32_t my = Mid32(s.y1, s.y2);
    return Add32(Mul32(Sub32(p.x, mx), Sub32(q.x, mx)), Mul32(Sub32(p.y, my), Sub32(q.y, my))) > 0;
}

// Each segment must have the ends of the other at different orientations. Since 0 differs from 1
// and 2, an end touching the other segment counts as a crossing, but segments lying on one common
// line do not, because all four orientations are 0.
bool SegmentsCross(Point p1, Point p2, Point q1, Point q2) {
    return Orient(p1, p2, q1) != Orient(p1, p2, q2) && Orient(q1, q2, p1) != Orient(q1, q2, p2);
}

LineSegment ClipSegmentToImage(Point p, Point q, int32_t H, int32_t W) {
    // W and H themselves are accepted here, although the borders below run along W - 1 and H - 1.
    // The level and upright lines of LineToSegment end at W or H and pass through unchanged when
    // their other coordinate is in range.
    if (p.x >= 0 && p.x <= W && q.x >= 0 && q.x <= W && p.y >= 0 && p.y <= H && q.y >= 0 &&
        q.y <= H) {
        return MakeSegment(p, q);
    }
    const Point corners[4][2] = {
        {{0, 0}, {0, H - 1}},          // left
        {{0, 0}, {W - 1, 0}},          // top
        {{W - 1, 0}, {W - 1, H - 1}},  // right
        {{W - 1, H - 1}, {0, H - 1}},  // bottom
    };
    const LineSegment piece = MakeSegment(p, q);
    Point hits[4];
    int count = 0;
    for (const auto& border : corners) {
        if (SegmentsCross(border[0], border[1], p, q)) {
            const LineSegment edge = MakeSegment(border[0], border[1]);
            // The piece is passed as the second segment because the crossing is computed along
            // that one. There is one slot per border, so hits cannot overflow.
            hits[count++] = IntersectSegments(edge, piece, nullptr, nullptr);
        }
    }
    // With a single crossing, the end nearer to it is replaced and the longer part survives. The
    // order of p and q is kept.
    if (count == 1) {
        const Point x = hits[0];
        if (PointDistance(p, x.x, x.y) < PointDistance(q, x.x, x.y)) return MakeSegment(x, q);
        return MakeSegment(p, x);
    }
    // Two crossings bound the part across the image, ordered by the border list rather than by p
    // and q. Any other count returns the piece as it was built, so callers cannot assume that the
    // result lies inside the image.
    if (count == 2) return MakeSegment(hits[0], hits[1]);
    return piece;
}

LineSegment LineToSegment(const LineEquation& e, int32_t x1, int32_t x2, int32_t H, int32_t W) {
    Point p, q;
    // A general line is evaluated at x1 and x2. For a = 1, b = 1, c = -10 and x1 = 2, y is 8 /
    // 1.00001 + 0.5, which truncates to 8. The limit on b keeps the denominator away from zero.
    if (fabsf(e.b) >= 0.001f && fabsf(e.a) >= 0.001f) {
        const float den = e.b + 0.00001f;
        p = {x1, TruncToInt32((-e.c - e.a * static_cast<float>(x1)) / den + 0.5f)};
        q = {x2, TruncToInt32((-e.c - e.a * static_cast<float>(x2)) / den + 0.5f)};
    } else if (fabsf(e.b) >= 0.001f) {
        // With a negligible, the line is level and spans the full width; x1 and x2 are ignored
        // here and in the upright case below.
        const int32_t y0 = TruncToInt32(0.5f - e.c / e.b);
        p = {0, y0};
        q = {W, y0};
    } else {
        const int32_t x0 = TruncToInt32(0.5f - e.c / e.a);
        p = {x0, 0};
        q = {x0, H};
    }
    return ClipSegmentToImage(p, q, H, W);
}

namespace {

// Running sums of HistogramDistance over the bins read so far.
struct DistanceSums {
    // su and sv are the sums of the two histograms, b is the sum of the square roots of their bin
    // products, and n counts the bins read.
    float su = 0.0f, sv = 0.0f, b = 0.0f;
    size_t n = 0;
};

inline void AddToDistance(const float* u, const float* v, size_t n, DistanceSums& s) {
    float su = s.su, sv = s.sv, b = s.b;
    for (size_t i = 0; i < n; ++i) {
        su += u[i];
        sv += v[i];
        const float prod = u[i] * v[i];
        // The sum is rounded back to float after each bin. As the same float is carried in s,
        // feeding the bins in several calls gives the same sum as one pass.
        b = static_cast<float>(static_cast<double>(b) + sqrt(static_cast<double>(prod)));
    }
    s.su = su;
    s.sv = sv;
    s.b = b;
    s.n += n;
}

float FinishDistance(const DistanceSums& sums) {
    if (sums.n == 0) return 0.0f;
    const float nf = static_cast<float>(sums.n);
    // s is the product of the two means, so sqrt(s) * n below equals sqrt(su * sv) and the overall
    // scale of each histogram cancels. Histograms {1,0} and {1,0} give 1 - 1/1 = 0; {1,0} and
    // {0,1} give 1 - 0 = 1.
    const float s = sums.su * sums.sv / nf / nf;
    double r = 1.0 - static_cast<double>(sums.b) /
                         (sqrt(static_cast<double>(s)) * static_cast<double>(nf));
    // Rounding can push the radicand of nearly identical histograms slightly
    // below zero; those are at distance 0.
    if (r < 0.0) r = 0.0;
    return static_cast<float>(sqrt(r));
}

}  // namespace

// Both arrays must hold n readable bins, and products of matching bins must not be negative
// because their square root is taken. With n = 0 the distance is 0.
float HistogramDistance(const float* u, const float* v, size_t n) {
    DistanceSums sums;
    AddToDistance(u, v, n, sums);
    return FinishDistance(sums);
}

// Fixed table of uniform numbers that stands in for a random generator, so
// that every detection is repeatable.
const float kUniformSequence[250] = {
    0.028536f,  0.992476f, 0.478792f, 0.767824f, 0.880839f, 0.268186f, 0.693899f, 0.268169f,
    0.125309f,  0.604359f, 0.728838f, 0.939113f, 0.830116f, 0.934549f, 0.087121f, 0.974358f,
    0.686423f,  0.272324f, 0.844737f, 0.837834f, 0.918641f, 0.949985f, 0.841352f, 0.419331f,
    0.602695f,  0.228695f, 0.720949f, 0.377328f, 0.233646f, 0.194647f, 0.379175f, 0.301124f,
    0.096348f,  0.369475f, 0.111642f, 0.101206f, 0.075335f, 0.524022f, 0.94302f,  0.268333f,
    0.86274f,   0.493645f, 0.245662f, 0.422952f, 0.899002f, 0.067106f, 0.440849f, 0.386342f,
    0.417579f,  0.929242f, 0.409816f, 0.828771f, 0.962642f, 0.991539f, 0.487407f, 0.39367f,
    0.610366f,  0.180393f, 0.724703f, 0.571358f, 0.296959f, 0.501151f, 0.874836f, 0.610232f,
    0.960585f,  0.7813f,   0.090765f, 0.958274f, 0.681345f, 0.502176f, 0.76177f,  0.951497f,
    0.93912f,   0.411497f, 0.129564f, 0.704338f, 0.26826f,  0.785165f, 0.259953f, 0.177878f,
    0.505925f,  0.711417f, 0.098732f, 0.451876f, 0.2516f,   0.38793f,  0.110003f, 0.211601f,
    0.704196f,  0.157403f, 0.088929f, 0.212277f, 0.120391f, 0.225695f, 0.027137f, 0.778361f,
    0.545352f,  0.138102f, 0.360498f, 0.496211f, 0.172847f, 0.312922f, 0.697399f, 0.754762f,
    0.14345f,   0.807988f, 0.043031f, 0.527175f, 0.836989f, 0.198114f, 0.913837f, 0.204106f,
    0.249173f,  0.016568f, 0.461754f, 0.072576f, 0.577616f, 0.759621f, 0.39615f,  0.199997f,
    0.007704f,  0.972719f, 0.882181f, 0.011402f, 0.370185f, 0.984107f, 0.351886f, 0.452314f,
    0.955163f,  0.680653f, 0.297544f, 0.407409f, 0.739526f, 0.700877f, 0.368178f, 0.503462f,
    0.586011f,  0.723805f, 0.751061f, 0.920878f, 0.651373f, 0.638709f, 0.608736f, 0.320752f,
    0.646465f,  0.231389f, 0.775885f, 0.622161f, 0.021532f, 0.227523f, 0.84003f,  0.659748f,
    0.470254f,  0.502784f, 0.721328f, 0.129684f, 0.885214f, 0.894998f, 0.495843f, 0.377052f,
    0.017854f,  0.759618f, 0.199858f, 0.649415f, 0.578335f, 0.291693f, 0.802484f, 0.701227f,
    0.859084f,  0.957797f, 0.168921f, 0.738873f, 0.202988f, 0.982978f, 0.236079f, 0.957995f,
    0.145175f,  0.427f,    0.357074f, 0.739329f, 0.153098f, 0.788399f, 0.508269f, 0.579125f,
    0.913187f,  0.29283f,  0.096978f, 0.339042f, 0.47212f,  0.438834f, 0.222028f, 0.275347f,
    0.0047195f, 0.969491f, 0.431858f, 0.286911f, 0.82385f,  0.488667f, 0.364383f, 0.093255f,
    0.825023f,  0.657449f, 0.698239f, 0.270312f, 0.445322f, 0.871988f, 0.139909f, 0.117121f,
    0.607518f,  0.445488f, 0.617278f, 0.775365f, 0.799052f, 0.362492f, 0.869127f, 0.19625f,
    0.066993f,  0.343775f, 0.594001f, 0.576583f, 0.037511f, 0.289964f, 0.902381f, 0.815543f,
    0.687528f,  0.361134f, 0.024543f, 0.435006f, 0.088999f, 0.832599f, 0.967557f, 0.526964f,
    0.342377f,  0.27869f,  0.644046f, 0.458241f, 0.602236f, 0.896821f, 0.742919f, 0.895679f,
    0.824236f,  0.519285f, 0.36168f,  0.514672f, 0.068375f, 0.985569f, 0.070755f, 0.462607f,
    0.480897f,  0.578574f,
};

void ResetRandomSequence(UniformCursor& cursor) { cursor.position = 0; }

float NextUniform(UniformCursor& cursor) {
    // The remainder also maps a stored 250 back to entry 0. A negative position is shifted into
    // range, so -1 reads entry 249.
    int32_t i = cursor.position % 250;
    if (i < 0) i += 250;
    cursor.position = i + 1;
    return kUniformSequence[i];
}

// For a positive range the result lies in base .. base + range - 1, since the table values stay
// below 1. From a fresh cursor with base 10 and range 5, the first two draws give 10 and 14. Each
// call uses up one entry, so adding or removing a call shifts all later draws.
int32_t RandomOffset(UniformCursor& cursor, int32_t base, int32_t range) {
    return base + static_cast<int32_t>(NextUniform(cursor) * static_cast<float>(range));
}

}  // namespace ORVA
