/*
 * Moves the corners of selected candidates onto the edge pixels found near their sides. For each
 * side RefineCandidates gathers edge points in a band, fits a line that tolerates outliers,
 * optionally shifts it, and then intersects neighbouring sides to get new corners. A side without
 * a good fit keeps its clipped position, and a candidate whose sides do not cross properly keeps
 * its old corners. Calls share two pieces of state: the pixel marks in the detector, which have to
 * be clear between calls, and the uniform cursor, whose draws make a fit depend on the fits before
 * it.
 */
#include "detect/quad/corner_refine.h"

#include <float.h>
#include <math.h>

#include <algorithm>

#include "detect/quad/segment_walk.h"
#include "detect/quad/side_measure.h"
#include "image/fast_math.h"
#include "image/image_buffer.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Aligned scratch of the 2 x 2 decompositions of one fit.
struct FitBuffers {
    // The blocks are declared before the pointers because members are initialised in declaration
    // order and the pointers are taken from the blocks. Four floats of a 2 x 2 matrix need 16
    // bytes, the two singular values 8.
    AlignedBlock blocks[6] = {{16, 16}, {8, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16}};
    float* A = blocks[0].as<float>();
    float* w = blocks[1].as<float>();
    float* U = blocks[2].as<float>();
    float* Vt = blocks[3].as<float>();
    float* work1 = blocks[4].as<float>();
    float* work2 = blocks[5].as<float>();
    // Has to be checked before the pointers are used; a null one makes the fit return as not
    // valid.
    bool ok() const { return A && w && U && Vt && work1 && work2; }
};

// Unit normal of the line through two sampled points, from the singular
// vector of the smaller singular value of their scatter matrix.  A zero
// matrix (coinciding points) gives the normal (0, 1).
void SampleNormal(FitBuffers& buf, float a00, float a01, float a11, float& a, float& b) {
    // Set first, so that each early return below still leaves a usable unit normal, that of a
    // horizontal line.
    a = 0.0f;
    b = 1.0f;
    if (a00 == 0.0f && a01 == 0.0f && a11 == 0.0f) return;
    buf.A[0] = a00;
    buf.A[1] = a01;
    buf.A[2] = a01;
    buf.A[3] = a11;
    if (vtxSVDf32(buf.A, 2, 2, buf.w, buf.U, buf.Vt, buf.work1, buf.work2) != 0) return;
    // Elements 2 and 3 of U: the unit vector of the smaller singular value.
    const float va = buf.U[2];
    const float vb = buf.U[3];
    // Written as a negated comparison so that NaN is turned away together with a zero vector.
    if (!(fabsf(va) + fabsf(vb) > 0.0f)) return;
    a = va;
    b = vb;
}

}  // namespace

// Collects the non-zero edge pixels in a square box around each step of the walk from p to q, each
// pixel once, and thins them to maxPoints if there are more. A maxPoints of 0 means no limit.
std::vector<Point> CollectEdgePoints(const DetectorState& detector, Point p, Point q, int32_t band,
                                     uint32_t maxPoints) {
    std::vector<Point> points;
    const int32_t W = detector.edges.width;
    const int32_t H = detector.edges.height;
    // Integer halving makes the box 2h + 1 wide, so bands of 4 and 5 both give h = 2 and a box of
    // 5 x 5.
    const int32_t h = band / 2;
    if (W <= 0 || H <= 0 || detector.edges.empty()) return points;
    // One mark per edge-map pixel, all clear between calls.
    std::vector<uint8_t>& seen = detector.pointMarks;
    const size_t area = static_cast<size_t>(W) * static_cast<size_t>(H);
    // Only grows. A larger array left by a bigger image still works, because rows are addressed
    // with the current width and the marks start out clear.
    if (seen.size() < area) seen.assign(area, 0);
    // Resets only the pixels that were collected, which costs far less than clearing the whole
    // area for each side. It reads `points`, so it has to run before that vector is returned.
    auto clearMarks = [&] {
        for (const Point& pt : points)
            seen[static_cast<size_t>(pt.y) * static_cast<size_t>(W) + pt.x] = 0;
    };
    try {
        WalkSegment(p.x, p.y, q.x, q.y, W, H, false, [&](float fx, float fy, bool xMajor) {
            int32_t x0, x1, y0, y1;
            if (xMajor) {
                const int32_t M = static_cast<int32_t>(fx);
                x0 = M - h;
                x1 = M + h;
                y0 = static_cast<int32_t>(fy - static_cast<float>(h));
                y1 = static_cast<int32_t>(fy + static_cast<float>(h));
            } else {
                const int32_t M = static_cast<int32_t>(fy);
                y0 = M - h;
                y1 = M + h;
                x0 = static_cast<int32_t>(fx - static_cast<float>(h));
                x1 = static_cast<int32_t>(fx + static_cast<float>(h));
            }
            x0 = Clamp(x0, 0, W - 1);
            x1 = Clamp(x1, 0, W - 1);
            y0 = Clamp(y0, 0, H - 1);
            y1 = Clamp(y1, 0, H - 1);
            for (int32_t y = y0; y <= y1; ++y) {
                const uint8_t* row = detector.edges.rows[y];
                uint8_t* seenRow = seen.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
                for (int32_t x = x0; x <= x1; ++x)
                    if (row[x] != 0 && seenRow[x] == 0) {
                        seenRow[x] = 1;
                        points.push_back(Point{x, y});
                    }
            }
            return true;
        });
    } catch (...) {
        // Marks left behind by an exception would hide these pixels from later calls.
        clearMarks();
        throw;
    }
    // The repeats from overlapping boxes were left out as they came; the
    // marks are cleared for the next call.
    clearMarks();
    // Sorted by decreasing x, equal x by increasing y.
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        // Sorting by position makes the thinning below take samples spread along the side; on a
        // vertical side the order by y does this.
        if (a.x != b.x) return a.x > b.x;
        return a.y < b.y;
    });
    const uint32_t count = static_cast<uint32_t>(points.size());
    if (maxPoints == 0 || count <= maxPoints) return points;
    std::vector<Point> thinned;
    thinned.reserve(maxPoints);
    // Takes points at even steps through the sorted list: 75 points with a limit of 30 give a step
    // of 2.5 and the indices 0, 2, 5, 7 and so on up to 72.
    const float step = static_cast<float>(count) / static_cast<float>(maxPoints);
    float position = 0.0f;
    for (uint32_t k = 0; k < maxPoints; ++k, position += step) {
        uint32_t index = TruncToUint32(position);
        // The position is a running float sum, so the cap keeps rounding drift from reaching past
        // the last point.
        if (index > count - 1) index = count - 1;
        thinned.push_back(points[index]);
    }
    return thinned;
}

// Least-median fit: each iteration puts a line through two drawn points and rates it by the median
// distance of all points, so stray pixels in fewer than half of the points have little influence.
// Fewer than two points give an invalid result.
LineFit FitLineLeastMedian(const std::vector<Point>& points, int32_t iterations,
                           UniformCursor& cursor) {
    LineFit result{false, LineEquation{0.0f, 0.0f, 0.0f}, FLT_MAX};
    const size_t n = points.size();
    if (n < 2) return result;
    // No iterations give a formally valid line, but its median stays at FLT_MAX, so the 0.4 limit
    // in RefineCandidates rejects it.
    if (iterations < 1) {
        result.valid = true;
        result.line = LineEquation{1.0f, 1.0f, 1.0f};
        return result;
    }
    FitBuffers buf;
    if (!buf.ok()) return result;
    float best = FLT_MAX;
    LineEquation line{1.0f, 1.0f, 1.0f};
    std::vector<float> residuals(n);
    // Scaling by n - 1 keeps the index inside the list for any draw from 0 to 1.
    const float range = static_cast<float>(n - 1);
    for (int32_t it = 0; it < iterations; ++it) {
        // Two draws are used per iteration, in this order. Both may hit the same point; the
        // scatter is then zero and a horizontal line through that point is tried.
        const size_t i0 = static_cast<size_t>(NextUniform(cursor) * range);
        const size_t i1 = static_cast<size_t>(NextUniform(cursor) * range);
        const int32_t x0 = points[i0].x, y0 = points[i0].y;
        const int32_t x1 = points[i1].x, y1 = points[i1].y;
        const float mx = static_cast<float>(x0 + x1) * 0.5f;
        const float my = static_cast<float>(y0 + y1) * 0.5f;
        // Scatter of the two points about their midpoint: (0, 0) and (4, 2) have the midpoint (2,
        // 1) and give a00 = 4, a01 = 2, a11 = 1. The direction without spread is (1, -2) scaled to
        // unit length, the normal of the line through both.
        const float a00 = static_cast<float>(x0 * x0 + x1 * x1) * 0.5f - mx * mx;
        const float a01 = static_cast<float>(x0 * y0 + x1 * y1) * 0.5f - mx * my;
        const float a11 = static_cast<float>(y0 * y0 + y1 * y1) * 0.5f - my * my;
        float a, b;
        SampleNormal(buf, a00, a01, a11, a, b);
        // Makes the line pass through the midpoint. As (a, b) has unit length, a * x + b * y + c
        // is then a distance in pixels.
        const float c = -(a * mx) - b * my;
        for (size_t r = 0; r < n; ++r)
            residuals[r] = fabsf(a * static_cast<float>(points[r].x) + c +
                                 b * static_cast<float>(points[r].y));
        std::sort(residuals.begin(), residuals.end());
        // For an even count this is the upper of the two middle values: with 30 points the 16th
        // smallest distance.
        const float median = residuals[n / 2];
        if (median < best) {
            best = median;
            line = LineEquation{a, b, c};
        }
    }
    result.valid = true;
    result.line = line;
    result.median = best;
    return result;
}

// Tries shifts along the normal (-dy, dx) and keeps the one with the least gradient under the
// line. With y pointing down, a top side running left to right has the normal (0, 1), so for
// corners in clockwise order the shift goes inwards. side.length must already be set and not zero,
// as it divides the normal.
void NudgeSide(const DetectorState& detector, int32_t offsets, LineSegment& side) {
    const int32_t N = std::max(offsets, 2);
    const int32_t dx = side.x2 - side.x1;
    const int32_t dy = side.y2 - side.y1;
    if (dx == 0 && dy == 0) return;
    const float len = side.length;
    const float nx = static_cast<float>(-dy) / len;
    const float ny = static_cast<float>(dx) / len;
    const int32_t W = detector.magnitude.width;
    const int32_t H = detector.magnitude.height;
    if (W <= 0 || H <= 0 || detector.magnitude.rows == nullptr) return;
    // A common factor for all sums, so it cancels in the ratio test and does not change which sum
    // is smallest.
    const float toUnit = 1.0f / 360.0f;
    float reference = 0.0f;
    float best = FLT_MAX;
    for (int32_t o = 0; o < N; ++o) {
        const float shiftX = static_cast<float>(o) * nx;
        const float shiftY = static_cast<float>(o) * ny;
        const int32_t ax =
            Clamp(static_cast<int32_t>(static_cast<float>(side.x1) + 0.5f + shiftX), 0, W - 1);
        const int32_t ay =
            Clamp(static_cast<int32_t>(static_cast<float>(side.y1) + 0.5f + shiftY), 0, H - 1);
        const int32_t bx =
            Clamp(static_cast<int32_t>(static_cast<float>(side.x2) + 0.5f + shiftX), 0, W - 1);
        const int32_t by =
            Clamp(static_cast<int32_t>(static_cast<float>(side.y2) + 0.5f + shiftY), 0, H - 1);
        float sum = 0.0f;
        WalkSegment(ax, ay, bx, by, W, H, false, [&](float fx, float fy, bool) {
            sum += detector.magnitude.rows[static_cast<int32_t>(fy)][static_cast<int32_t>(fx)] *
                   toUnit;
            return true;
        });
        // The unshifted side only supplies the reference and is not a contender itself.
        if (o == 0) {
            reference = sum;
            continue;
        }
        // Stops once the line has left the edge. Sums of 10, 6 and 2 give ratios of 0.6 and 0.2:
        // the second position is taken, the third ends the loop, and the side stays at the second.
        if (sum / reference < 0.3f) break;
        if (sum < best) {
            side.x1 = ax;
            side.y1 = ay;
            side.x2 = bx;
            side.y2 = by;
            best = sum;
        }
    }
}

// Rewrites only the corners; the scores and the order of the candidates stay as selected. Each
// completed fit uses 40 draws of the cursor, two for each of its 20 iterations, so skipping or
// adding a fit changes the draws for all later sides.
void RefineCandidates(const DetectorState& detector, UniformCursor& cursor, int32_t& band,
                      std::vector<QuadCandidate>& candidates, bool inwardNudge) {
    const int32_t W = detector.edges.width;
    const int32_t H = detector.edges.height;
    if (!MeasurementPlanesReady(detector)) return;
    for (QuadCandidate& cand : candidates) {
        LineSegment sides[4];
        for (int32_t k = 0; k < 4; ++k) {
            const Point a = cand.corners[k];
            const Point b = cand.corners[(k + 1) % 4];
            // ClipSegmentToImage and LineToSegment take the height before the width, the reverse
            // of WalkSegment.
            LineSegment s = ClipSegmentToImage(a, b, H, W);
            const std::vector<Point> pts =
                CollectEdgePoints(detector, Point{s.x1, s.y1}, Point{s.x2, s.y2}, band, 30);
            // A fit needs more points than a twentieth of the side length: a side of 400 needs at
            // least 21. The points are capped at 30 above, so raising the fraction or lowering
            // that cap shortens the longest side that can still be fitted.
            const uint32_t need = TruncToUint32(s.length * 0.05f);
            if (need < pts.size()) {
                const LineFit fit = FitLineLeastMedian(pts, 20, cursor);
                if (fit.valid && !(fit.median > 0.4f)) {
                    LineSegment r = LineToSegment(fit.line, s.x1, s.x2, H, W);
                    const Point start{s.x1, s.y1};
                    // The fitted segment may come back running the other way. Its start is matched
                    // to the old start, because NudgeSide takes the inward direction from the
                    // order of the ends.
                    if (PointDistance(start, r.x2, r.y2) < PointDistance(start, r.x1, r.y1)) {
                        std::swap(r.x1, r.x2);
                        std::swap(r.y1, r.y2);
                    }
                    s = r;
                }
            }
            sides[k] = s;
        }
        if (inwardNudge)
            for (LineSegment& s : sides) NudgeSide(detector, 3, s);

        // X1 = sides 0 and 1, X2 = 1 and 2, X3 = 2 and 3, X0 = 3 and 0.
        Point crossing[4];
        bool ok = true;
        // Each row holds two sides and the corner where they meet. Side k runs from corner k to
        // corner k + 1, so sides 0 and 1 meet at corner 1, and sides 3 and 0 at corner 0.
        static const int32_t kOrder[4][3] = {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}, {3, 0, 0}};
        for (const auto& o : kOrder) {
            float ta, tb;
            const Point x = IntersectSegments(sides[o[0]], sides[o[1]], &ta, &tb);
            // The negated form also rejects NaN positions. One bad crossing is enough to give up
            // on the whole candidate, since the corners are replaced together or not at all.
            if (!(fabsf(ta) <= 1.0f && fabsf(tb) <= 1.0f)) {
                ok = false;
                break;
            }
            crossing[o[2]] = x;
        }
        if (!ok) continue;
        // The crossings are put in order again before they are stored, since moved sides need not
        // leave them in the order of the old corners.
        const std::array<Point, 4> c = StartAtOriginCorner(
            OrderQuadCorners(crossing[0], crossing[1], crossing[2], crossing[3]));
        for (int32_t k = 0; k < 4; ++k) cand.corners[k] = c[k];
    }
}

}  // namespace ORVA
