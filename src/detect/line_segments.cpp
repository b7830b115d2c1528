/*
 * Extracts line segments from the binary edge map and joins pieces that belong to the same line.
 * DetectLineSegments fills a list with segments ordered left to right, and GroupLineSegments then
 * compares them pairwise, using a disjoint set whose root entries in the segment list hold the
 * current shape of each group. Groups are either stretched over both members or represented by
 * their longer member. Short results are discarded, and the list is cut to the longest ones when
 * it exceeds the limit.
 */
#include "detect/line_segments.h"

#include <stdlib.h>

#include <algorithm>
#include <utility>

#include "image/fast_math.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

// Rounded midpoint of a segment, the integer sums converted to float.
inline Point RoundedMidpoint(const LineSegment& s) {
    // Adding 0.5 before truncation rounds halves up for non-negative sums: ends 3 and 4 give 4.
    return Point{static_cast<int32_t>(static_cast<float>(s.x1 + s.x2) * 0.5f + 0.5f),
                 static_cast<int32_t>(static_cast<float>(s.y1 + s.y2) * 0.5f + 0.5f)};
}

}  // namespace

// Sorting the ends so that x1 <= x2 is what MergeSegmentSpan and the x range tests of
// GroupLineSegments rely on. Upright segments keep the order they arrived in.
LineSegment HoughLineToSegment(float xs, float ys, float xe, float ye) {
    Point s{static_cast<int32_t>(xs), static_cast<int32_t>(ys)};
    Point e{static_cast<int32_t>(xe), static_cast<int32_t>(ye)};
    if (s.x > e.x) std::swap(s, e);
    return MakeSegment(s, e);
}

void DetectLineSegments(DetectorState& detector, float threshold, int32_t maxLines,
                        std::vector<LineSegment>& out) {
    const ImageBuffer& edges = detector.edges;
    if (edges.empty() || maxLines <= 0) {
        out.clear();
        return;
    }
    // Each line takes four floats: x and y of the start, then x and y of the end.
    std::vector<float> buffer(static_cast<size_t>(maxLines) * 4u, 0.0f);
    int32_t n = 0;
    vtxHoughLineu8(edges.data(), edges.width, edges.height, edges.stride, threshold, maxLines, &n,
                   buffer.data());
    // The count is bounded by the buffer, whatever the detector reports.
    if (n < 0) n = 0;
    if (n > maxLines) n = maxLines;
    out.assign(static_cast<size_t>(n), LineSegment{0, 0, 0, 0, 0.0f, 0.0f});
    for (int32_t i = 0; i < n; ++i) {
        const float* l = &buffer[static_cast<size_t>(i) * 4u];
        out[static_cast<size_t>(i)] = HoughLineToSegment(l[0], l[1], l[2], l[3]);
    }
}

// Absolute tangent of the angle between two segments, from (m2 - m1) / (1 + m1 * m2). Slopes 0 and
// 1 give about 1. The extra 0.00001 covers perpendicular pairs, whose product is -1: slopes 2 and
// -0.5 give roughly 250000 instead of a division by zero.
float SlopeTangent(const LineSegment& a, const LineSegment& b) {
    const float v = (b.slope - a.slope) / (b.slope * a.slope + 1.00001f);
    return v < 0.0f ? -v : v;
}

// The surviving root gets the span from the leftmost left end to the rightmost right end. For
// example, (0,0)-(10,1) and (8,1)-(20,2) become (0,0)-(20,2). The absorbed entry keeps its old
// shape, so raw must be read through FindRoot afterwards.
void MergeSegmentSpan(DisjointSet& set, std::vector<LineSegment>& raw, int32_t a, int32_t b) {
    const int32_t ra = FindRoot(set, a);
    const int32_t rb = FindRoot(set, b);
    if (ra == rb) return;
    const int32_t s = UniteRoots(set, ra, rb);
    const int32_t c = (s == ra) ? rb : ra;
    const LineSegment P = raw[static_cast<size_t>(s)];
    const LineSegment Q = raw[static_cast<size_t>(c)];
    const int32_t xmin = (P.x1 < Q.x1) ? P.x1 : Q.x1;
    const int32_t yLeft = (xmin == P.x1) ? P.y1 : Q.y1;
    const int32_t xmax = (Q.x2 < P.x2) ? P.x2 : Q.x2;
    const int32_t yRight = (xmax == P.x2) ? P.y2 : Q.y2;
    raw[static_cast<size_t>(s)] = MakeSegment(Point{xmin, yLeft}, Point{xmax, yRight});
}

// raw is modified in place, while lines and dropped are appended to. The length cut at the end
// applies to everything in lines, including entries present before the call.
void GroupLineSegments(DetectorState& detector, int32_t maxLines, float turnLimit,
                       float collinearTurnLimit, std::vector<LineSegment>& raw,
                       std::vector<LineSegment>& lines, std::vector<LineSegment>* dropped) {
    const int32_t n = static_cast<int32_t>(raw.size());
    DisjointSet set;
    ResetDisjointSet(set, raw.size());

    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = i + 1; j < n; ++j) {
            // Roots are looked up again for each pair because an earlier merge may have changed
            // either one. If both are already in one group, A equals B and the pair fails the
            // length test below.
            const int32_t ri = FindRoot(set, i);
            const int32_t rj = FindRoot(set, j);
            const LineSegment A = raw[static_cast<size_t>(ri)];
            const LineSegment B = raw[static_cast<size_t>(rj)];
            const Point midA = RoundedMidpoint(A);
            const Point midB = RoundedMidpoint(B);
            const float t = SlopeTangent(A, B);
            const float p = B.slope * A.slope;

            // Clearly different directions of the same sign.
            if (t > turnLimit && p > 0.0f) continue;
            // A near-vertical piece pairs only with near-vertical pieces.
            if ((A.slope > 100.0f && B.slope < 100.0f) || (A.slope < 100.0f && B.slope > 100.0f))
                continue;

            // Crossing pairs are settled here: they are stretched into one segment if nearly
            // parallel with slopes of equal sign, and otherwise stay apart without reaching the
            // tests below.
            if (SegmentsCross(Point{A.x1, A.y1}, Point{A.x2, A.y2}, Point{B.x1, B.y1},
                              Point{B.x2, B.y2})) {
                if (t < collinearTurnLimit && p > 0.0f) MergeSegmentSpan(set, raw, ri, rj);
                continue;
            }

            // One x range must lie within the other, widened by 5 pixels at each end.
            const bool xNest =
                (B.x1 >= A.x1 - 5 && B.x2 <= A.x2 + 5) || (A.x1 >= B.x1 - 5 && A.x2 <= B.x2 + 5);
            const bool yNest =
                (A.y1 >= B.y1 - 5 && A.y2 <= B.y2 + 5) || (B.y1 >= A.y1 - 5 && B.y2 <= A.y2 + 5);
            const bool beside =
                (xNest && abs(midA.y - midB.y) < 10) || (yNest && abs(midA.x - midB.x) < 10);
            if (!beside) continue;

            const float lA = A.length + 0.00001f;
            const float lB = B.length + 0.00001f;
            const bool aShorter = lA < lB;
            const float lS = aShorter ? lA : lB;
            const float lL = aShorter ? lB : lA;
            // Measured from the midpoint of the shorter piece to the longer one.
            const float d = DistanceToSegment(aShorter ? midA : midB, aShorter ? B : A);
            // A ratio above 1 means d < lS^2 / (4 * lL). With lengths 20 and 100 the limit is 1
            // pixel: d = 0.5 gives 2 and passes. The length condition below also requires the
            // shorter piece to be under 0.3 of the longer, here 0.2.
            const float ratio = (lS * lS) / ((4.0f * lL) * d);
            if (!(d < 10.0f && ratio > 1.0f && (lB / lA < 0.3f || lA / lB < 0.3f))) continue;

            const int32_t ra = FindRoot(set, ri);
            const int32_t rb = FindRoot(set, rj);
            if (ra == rb) continue;
            const int32_t s = UniteRoots(set, ra, rb);
            const int32_t c = (s == ra) ? rb : ra;
            // Unlike MergeSegmentSpan, the longer piece is kept unchanged, so a short neighbour
            // cannot tilt or extend it.
            if (raw[static_cast<size_t>(s)].length < raw[static_cast<size_t>(c)].length)
                raw[static_cast<size_t>(s)] = raw[static_cast<size_t>(c)];
        }
    }

    // The minimum length is a tenth of the longer image side, truncated: 128 for 1280 x 720.
    const int32_t longer = std::max(detector.edges.width, detector.edges.height);
    const float minLength =
        static_cast<float>(static_cast<int32_t>(static_cast<float>(longer) * 0.1f));
    for (int32_t u = 0; u < n; ++u) {
        // Negative entries mark the roots, so each group contributes at most one segment.
        if (set[static_cast<size_t>(u)] < 0 && raw[static_cast<size_t>(u)].length >= minLength)
            lines.push_back(raw[static_cast<size_t>(u)]);
    }

    const size_t keep = maxLines > 0 ? static_cast<size_t>(maxLines) : 0u;
    if (lines.size() > keep) {
        std::vector<std::pair<int32_t, int32_t>> order;
        order.reserve(lines.size());
        // Negated whole lengths sort the longest first, and the index breaks ties: 50.9 and 50.2
        // both count as 50 and keep their relative order. Without a cut, lines keeps its original
        // order instead.
        for (size_t k = 0; k < lines.size(); ++k)
            order.emplace_back(-static_cast<int32_t>(lines[k].length), static_cast<int32_t>(k));
        std::sort(order.begin(), order.end());
        std::vector<LineSegment> kept;
        kept.reserve(keep);
        for (size_t k = 0; k < keep; ++k)
            kept.push_back(lines[static_cast<size_t>(order[k].second)]);
        if (dropped) {
            for (size_t k = keep; k < order.size(); ++k)
                dropped->push_back(lines[static_cast<size_t>(order[k].second)]);
        }
        lines.swap(kept);
    }
}

}  // namespace ORVA
