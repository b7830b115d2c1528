/*
 * Searches a set of line segments for quadrilaterals of plausible size and shape. A line i is
 * paired with a roughly parallel line j, two further lines k and l close the outline, and the four
 * crossings are tested, put into cycle order and measured along the sides. One run of the search
 * shares three helpers across its nested loops: a table of crossings filled up front, a set of
 * line combinations already taken and a cache of side measurements. The last four lines passed in
 * must be the image borders, because index comparisons decide which tests a line is excused from.
 */
#include "detect/quad/quad_hypothesis.h"

#include <math.h>

#include <algorithm>
#include <unordered_map>

#include "detect/quad/side_measure.h"
#include "image/fast_math.h"

namespace ORVA {

namespace {

inline Point Midpoint(const LineSegment& s) { return Point{(s.x1 + s.x2) / 2, (s.y1 + s.y2) / 2}; }

// fastSqrt of the squared distance.  The differences are formed in double:
// exact, and free of overflow for the far-away crossings of nearly parallel
// lines (which the caller rejects afterwards).
inline float Distance(Point a, Point b) {
    const float ex = static_cast<float>(static_cast<double>(a.x) - static_cast<double>(b.x));
    const float ey = static_cast<float>(static_cast<double>(a.y) - static_cast<double>(b.y));
    return fastSqrt(ex * ex + ey * ey);
}

// Key of an unordered set of four line indices.
inline uint64_t LineSetKey(int32_t a, int32_t b, int32_t c, int32_t d) {
    // Sorting makes the key independent of the role a line plays: i, j, k, l = 7, 2, 9, 4 gives
    // 0x0002000400070009, as does any other order of the four. Each index keeps 16 bits, so keys
    // stay distinct only while indices are below 65536.
    int32_t v[4] = {a, b, c, d};
    std::sort(v, v + 4);
    uint64_t key = 0;
    for (int32_t x : v) key = (key << 16) | (static_cast<uint64_t>(x) & 0xFFFFu);
    return key;
}

// The keys of the line sets taken so far: open addressing in a table of a
// power-of-two size, at most half full.  A key of four different sorted
// indices is never all ones, which marks an empty slot.
class LineSetKeys {
public:
    // 1024 slots are 2 to the 10th; a shift of 64 - 10 leaves the top 10 bits of the hash product,
    // a slot from 0 to 1023.
    LineSetKeys() : slots_(1024, kEmpty), shift_(64 - 10) {}
    bool Contains(uint64_t key) const {
        // Linear probing, wrapping round through the mask, which needs a power-of-two size. The
        // loop ends because at least half the slots are empty.
        for (size_t s = Slot(key);; s = (s + 1) & (slots_.size() - 1)) {
            if (slots_[s] == key) return true;
            if (slots_[s] == kEmpty) return false;
        }
    }
    void Insert(uint64_t key) {
        // Growth comes before the slot is computed, since it changes both size and shift. With
        // 1024 slots the 512th key still fits (2 * 512 = 1024), while the 513th doubles the table
        // first.
        if (2 * (count_ + 1) > slots_.size()) Grow();
        size_t s = Slot(key);
        while (slots_[s] != kEmpty) {
            if (slots_[s] == key) return;
            s = (s + 1) & (slots_.size() - 1);
        }
        slots_[s] = key;
        ++count_;
    }

private:
    static constexpr uint64_t kEmpty = ~0ull;
    // Multiplicative hashing: the high bits of the product are the well-mixed ones. shift_ must
    // stay 64 minus the base-2 logarithm of the table size, or slots fall outside the table or
    // leave part of it idle.
    size_t Slot(uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void Grow() {
        // After the swap slots_ is the empty table of double size and old holds the keys. The
        // shift drops by one to yield one more slot bit, and the count restarts because Insert
        // counts the keys again. These inserts cannot trigger another growth: the old keys fill at
        // most a quarter of the new table.
        std::vector<uint64_t> old(2 * slots_.size(), kEmpty);
        old.swap(slots_);
        --shift_;
        count_ = 0;
        for (uint64_t key : old)
            if (key != kEmpty) Insert(key);
    }
    std::vector<uint64_t> slots_;
    int shift_;
    size_t count_ = 0;
};

// Measurements of the sides met so far in one enumeration: hypotheses that
// share two corners share a side, and a side's measurement depends only on
// its end points, so each distinct side is measured once; the per-pixel
// gradient directions are shared by all sides.
struct SideMeasurement {
    BandHistograms outside, inside;
    float profile[kProfileBins] = {};
    float mean = 0.0f, spread = 0.0f;
};

// Xor and multiply per coordinate, so the order of the four values matters and a side and its
// reverse are hashed as different sequences.
struct SideKeyHash {
    size_t operator()(const std::array<int32_t, 4>& k) const {
        uint64_t h = 1469598103934665603ull;
        for (int32_t v : k) h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

// Returned references stay valid while further sides are added, because an unordered_map does not
// move its elements when it rehashes. The detector is held by reference and must outlive the
// cache.
class SideCache {
public:
    explicit SideCache(const DetectorState& detector)
        : detector_(detector), angles_(detector, &detector.sideScratch) {}
    const SideMeasurement& Measure(const LineSegment& side) {
        // The end points enter in their given order, so a side walked the other way gets its own
        // entry and the two sets of outside and inside bands are kept apart.
        const std::array<int32_t, 4> key = {side.x1, side.y1, side.x2, side.y2};
        auto it = cache_.find(key);
        if (it != cache_.end()) return it->second;
        // Creates the entry first and lets the measurement write straight into it, which spares a
        // copy of the histograms.
        SideMeasurement& m = cache_[key];
        MeasureSideBands(detector_, &angles_, side, 0.3f, 5, m.outside, m.inside, m.profile, m.mean,
                         m.spread);
        return m;
    }

private:
    const DetectorState& detector_;
    GradientAngles angles_;
    std::unordered_map<std::array<int32_t, 4>, SideMeasurement, SideKeyHash> cache_;
};

// IntersectSegments(lines[a], lines[b]) for every ordered pair, computed once:
// the search asks for the same crossings of a pair line with every other line
// again and again.
class CrossingTable {
public:
    // n_ has to be declared before entries_, since members are initialised in declaration order
    // and the table is sized from n_. Space grows with the square of the line count: 1000 lines
    // need a million entries.
    explicit CrossingTable(const std::vector<LineSegment>& lines)
        : n_(lines.size()), entries_(n_ * n_) {
        for (size_t a = 0; a < n_; ++a)
            for (size_t b = 0; b < n_; ++b) {
                Entry& e = entries_[a * n_ + b];
                e.point = IntersectSegments(lines[a], lines[b], &e.ta, &e.tb);
            }
    }
    // Crossing of a with b; ta is the offset along a, tb along b.
    Point Get(int32_t a, int32_t b, float* ta, float* tb) const {
        // Row a, column b, without a range check: both indices must lie in 0 to n_ - 1. Get(a, b)
        // and Get(b, a) read separate entries.
        const Entry& e = entries_[static_cast<size_t>(a) * n_ + static_cast<size_t>(b)];
        *ta = e.ta;
        *tb = e.tb;
        return e.point;
    }

private:
    struct Entry {
        Point point;
        float ta, tb;
    };
    size_t n_;
    std::vector<Entry> entries_;
};

// The image rectangle grown by margin on each side, half open: with margin 10 and W 100, x from
// -10 to 109 is inside.
struct Widened {
    int32_t margin, W, H;
    bool Contains(Point p) const {
        return p.x >= -margin && p.x < W + margin && p.y >= -margin && p.y < H + margin;
    }
};

}  // namespace

// Tries the three ways to split four points into two segments; the pair that crosses must be the
// diagonals. When none crosses, the points come back in the order given.
std::array<Point, 4> OrderQuadCorners(Point p0, Point p1, Point p2, Point p3) {
    std::array<Point, 4> q;
    if (SegmentsCross(p0, p1, p2, p3)) {
        q = {p0, p1, p2, p3};
    } else if (SegmentsCross(p0, p2, p1, p3)) {
        q = {p0, p2, p1, p3};
    } else if (SegmentsCross(p0, p3, p1, p2)) {
        q = {p0, p3, p1, p2};
    } else {
        return {p0, p1, p2, p3};
    }
    // q[0]-q[1] and q[2]-q[3] are the diagonals.
    const int32_t sx = p0.x + p1.x + p2.x + p3.x;
    const int32_t sy = p0.y + p1.y + p2.y + p3.y;
    // Centre of the corners, with a half added before truncation: coordinates summing to 10 give
    // 2.5 + 0.5 = 3.
    const Point m{static_cast<int32_t>(static_cast<float>(sx) * 0.25f + 0.5f),
                  static_cast<int32_t>(static_cast<float>(sy) * 0.25f + 0.5f)};
    // Both results alternate between the two diagonals and so follow the outline; the cross
    // product about the centre picks the turning sense. For diagonals (0,0)-(10,10) and
    // (10,0)-(0,10) the centre is (5,5) and the test reads -25 <= 25, giving (0,10), (0,0),
    // (10,0), (10,10), clockwise with y pointing down.
    if ((q[1].y - m.y) * (q[3].x - m.x) <= (q[3].y - m.y) * (q[1].x - m.x))
        return {q[3], q[0], q[2], q[1]};
    return {q[3], q[1], q[2], q[0]};
}

std::array<Point, 4> StartAtOriginCorner(const std::array<Point, 4>& cycle) {
    int32_t first = 0;
    float best = PointDistance(cycle[0], 0, 0);
    for (int32_t c = 1; c < 4; ++c) {
        const float d = PointDistance(cycle[c], 0, 0);
        if (d < best) {
            best = d;
            first = c;
        }
    }
    // A pure rotation, so neighbours stay neighbours and the turning sense is kept: first = 2
    // gives corners 2, 3, 0, 1.
    return {cycle[first], cycle[(first + 1) % 4], cycle[(first + 2) % 4], cycle[(first + 3) % 4]};
}

// Filters the lines from `first` on by likeness of length, by distance and finally by angle. The
// search passes i + 1, so a pair is examined once, with the smaller index as i.
std::vector<int32_t> FindPartnerLines(const DetectorState& detector, int32_t i,
                                      const std::vector<LineSegment>& lines, int32_t first) {
    std::vector<int32_t> partners;
    const int32_t W = detector.edges.width;
    const int32_t H = detector.edges.height;
    // A tenth of the larger image side, cut to whole pixels: 645 gives 64.
    const float minGap =
        static_cast<float>(static_cast<int32_t>(static_cast<float>(std::max(W, H)) * 0.1f));
    const LineSegment& li = lines[i];
    const float si = li.slope;
    const float leni = li.length;
    const Point midI = Midpoint(li);
    const float minRatio = std::min(detector.params.partnerMinLengthRatio, 1.0f);
    const float separation = detector.params.partnerMinSeparation;
    const int32_t count = static_cast<int32_t>(lines.size());
    for (int32_t j = first; j < count; ++j) {
        const LineSegment& lj = lines[j];
        const float sj = lj.slope;
        const float lenj = lj.length;
        const Point midJ = Midpoint(lj);
        // Slope of the connection between the two midpoints. The small term prevents a division by
        // zero when both have the same x: a height difference of 50 then gives about 5,000,000,
        // which counts as steep.
        const float c =
            static_cast<float>(midI.y - midJ.y) / (static_cast<float>(midI.x - midJ.x) + 0.00001f);
        // Pieces of one line rather than opposite sides.
        if ((si > 2.0f && sj > 2.0f && c > 2.0f) || (si < -2.0f && sj < -2.0f && c < -2.0f) ||
            (fabsf(si) < 0.1f && fabsf(sj) < 0.1f && fabsf(c) < 0.1f))
            continue;
        const float shorter = std::min(leni, lenj);
        // The negated comparison also rejects the NaN that two zero lengths produce.
        if (!(shorter / std::max(leni, lenj) > minRatio)) continue;
        const float gap = DistanceToSegment(midI, lj);
        if (gap < minGap || gap / shorter < separation) continue;
        // Measured both ways, because for lines that are not parallel one midpoint can lie close
        // to the other line while the reverse distance is large.
        if (!(DistanceToLine(midJ, li) / shorter >= separation &&
              DistanceToLine(midI, lj) / shorter >= separation))
            continue;
        // Two steep lines leaning the same way skip the angle test, as their slopes can differ
        // widely for a small turn. Otherwise the quotient is the tangent of the angle between the
        // lines: slopes 0.5 and 0.3 give 0.2 / 1.15, about 0.17. Slopes 1000 and -1000 give about
        // 0.002, so near-vertical lines with opposite signs still count as parallel.
        const bool steepAlike = (si > 2.0f && sj > 2.0f) || (si < -2.0f && sj < -2.0f);
        if (steepAlike || fabsf((si - sj) / (1.0f + si * sj)) < detector.params.partnerMaxTurn)
            partners.push_back(j);
    }
    return partners;
}

// Runs a chain of rejections, each returning at once. `lengths` is filled before the first of
// them, so it is valid on a false result too. Border lines, those with index B or above, skip the
// midpoint test, because an outline may use just a part of the image edge.
bool CheckQuadGeometry(const DetectorState& detector, Point pjk, Point pik, Point pjl, Point pil,
                       const LineSegment& lineI, const LineSegment& lineJ, const LineSegment& lineK,
                       const LineSegment& lineL, int32_t i, int32_t j, int32_t k, int32_t l,
                       int32_t B, float lengths[4]) {
    const int32_t W = detector.edges.width;
    const int32_t H = detector.edges.height;
    const float Li = Distance(pil, pik);
    const float Lj = Distance(pjl, pjk);
    const float Lk = Distance(pjk, pik);
    const float Ll = Distance(pjl, pil);
    lengths[0] = Li;
    lengths[1] = Lj;
    lengths[2] = Lk;
    lengths[3] = Ll;
    const float L[4] = {Li, Lj, Lk, Ll};

    const float minSide = 0.1f * static_cast<float>(std::min(W, H));
    // Written as a negation so that a NaN length fails as well. Passing this test also keeps the
    // divisions below away from zero.
    for (float v : L)
        if (!(v >= minSide)) return false;

    // The bounds are reciprocal, so it does not matter which side of a pair is the divisor: a
    // parameter of 0.25 admits ratios from 0.25 to 4.
    const float lo = detector.params.sideMinRatio;
    const float hi = 1.0f / detector.params.sideMinRatio;
    const float ratios[4] = {Lk / Lj, Li / Ll, Ll / Lj, Lj / Ll};
    for (float r : ratios)
        if (!(r >= lo && r <= hi)) return false;

    // Mismatch is one minus shorter over longer: sides of 80 and 100 give 0.2.
    if (1.0f - std::min(Li, Lj) / std::max(Li, Lj) > detector.params.oppositeSideMaxMismatch)
        return false;
    if (1.0f - std::min(Lk, Ll) / std::max(Lk, Ll) > detector.params.oppositeSideMaxMismatch)
        return false;

    // The perimeter must reach a quarter of the image's own: 560 pixels for 640 x 480.
    if (!(Li + Lj + Lk + Ll >= 0.5f * static_cast<float>(W + H))) return false;

    // Integer division first: a smaller image side of 480 gives 80, stricter than the 48 required
    // above.
    const float sixth = static_cast<float>(std::min(W, H) / 6);
    for (float v : L)
        if (!(v >= sixth)) return false;

    // The middle of every detected line lies between its two corners.
    if (i < B && SameSideOfMidpoint(lineI, pil, pik)) return false;
    if (j < B && SameSideOfMidpoint(lineJ, pjk, pjl)) return false;
    if (k < B && SameSideOfMidpoint(lineK, pik, pjk)) return false;
    if (l < B && SameSideOfMidpoint(lineL, pil, pjl)) return false;

    // Corners may lie outside the image by less than the outline's extent.
    const Point c[4] = {pil, pik, pjk, pjl};
    int32_t minX = c[0].x, maxX = c[0].x, minY = c[0].y, maxY = c[0].y;
    for (const Point& p : c) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const int32_t boxW = maxX - minX;
    const int32_t boxH = maxY - minY;
    for (const Point& p : c) {
        // Distance by which a corner overshoots the image, zero inside it. A corner at x = -30
        // passes with an outline 200 wide and fails with one 30 wide.
        const int32_t ox = p.x < 0 ? -p.x : (p.x > W ? p.x - W : 0);
        const int32_t oy = p.y < 0 ? -p.y : (p.y > H ? p.y - H : 0);
        if ((ox > 0 && ox >= boxW) || (oy > 0 && oy >= boxH)) return false;
    }

    // Shoelace area of the cycle; its sign only reflects the turning sense.
    float twiceArea = 0.0f;
    for (int32_t n = 0; n < 4; ++n) {
        const Point& a = c[n];
        const Point& b = c[(n + 1) % 4];
        twiceArea += static_cast<float>(a.x * b.y - b.x * a.y);
    }
    // Share of the image covered: 200 x 100 in 640 x 480 is 20000 / 307200, about 0.065, and
    // passes the 5% limit.
    const float share = fabsf(twiceArea) * 0.5f / (static_cast<float>(W) * static_cast<float>(H));
    return share >= 0.05f;
}

// For a pair (i, j) the `used` flags rule lines out of both remaining roles, k and l, until the
// next j resets them. Accepted outlines are appended, so earlier contents of `out` remain.
void EnumerateQuadHypotheses(const DetectorState& detector, const std::vector<LineSegment>& lines,
                             const std::vector<bool>& isBorder, int32_t margin,
                             std::vector<QuadHypothesis>& out) {
    const int32_t count = static_cast<int32_t>(lines.size());
    if (count < 4 || isBorder.size() != lines.size()) return;
    // Without the planes of the side measurement (a failed allocation in the
    // edge map) nothing can be measured: no hypotheses, hence the fallback.
    if (!MeasurementPlanesReady(detector)) return;
    const int32_t B = count - 4;
    const Widened widened{margin, detector.edges.width, detector.edges.height};
    const float limit =
        static_cast<float>(10 * std::max(detector.colour.width, detector.colour.height));
    const float maxReach = detector.params.crossingMaxReach;
    const float minOffset = detector.params.crossingMinOffset;
    const float midpointSeparation = detector.params.crossingMinSeparation;
    // |t| of a corner along line `index` is acceptable.
    auto reachOk = [&](int32_t index, float t) {
        // The negated test turns away NaN too. Borders are excused from the minimum offset but not
        // from the maximum reach.
        const float a = fabsf(t);
        if (!(a <= maxReach)) return false;
        return index >= B || a >= minOffset;
    };

    // Lives across all pairs, so four lines already accepted with i and j as opposite sides are
    // not taken again with the roles exchanged; the first arrangement found wins.
    LineSetKeys done;
    SideCache sides(detector);
    const CrossingTable crossings(lines);
    std::vector<char> used(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const std::vector<int32_t> partners = FindPartnerLines(detector, i, lines, i + 1);
        for (int32_t j : partners) {
            std::fill(used.begin(), used.end(), 0);
            used[i] = 1;
            used[j] = 1;
            // Lines that could be opposite to i are too parallel to it to serve as its crossing
            // sides.
            for (int32_t p : partners) used[p] = 1;
            for (int32_t k = 0; k < count; ++k) {
                if (used[k]) continue;
                float tiK, tkI, tjK, tkJ;
                const Point pik = crossings.Get(i, k, &tiK, &tkI);
                const Point pjk = crossings.Get(j, k, &tjK, &tkJ);
                if (!widened.Contains(pik) || !widened.Contains(pjk)) continue;
                if (!reachOk(i, tiK) || !reachOk(k, tkI) || !reachOk(j, tjK) || !reachOk(k, tkJ)) {
                    // The offsets on i and j would be the same if this line were tried as l, so it
                    // is ruled out for the rest of the pair.
                    used[k] = 1;
                    continue;
                }
                const float Lk = Distance(pik, pjk);
                const Point midK{static_cast<int32_t>(static_cast<float>(pik.x + pjk.x) * 0.5f),
                                 static_cast<int32_t>(static_cast<float>(pik.y + pjk.y) * 0.5f)};
                if (Lk > limit) continue;
                // Marked before the inner loop, so l cannot equal k, and a later k cannot meet
                // this line again as its l: {k, l} is tried in one order.
                used[k] = 1;
                for (int32_t l = 0; l < count; ++l) {
                    // Five tests that skip l without marking it, so their order
                    // does not matter: the cheap ones first, the set of line sets
                    // already taken last.  The crossings are checked before the
                    // distance so that far-away ones never enter it.
                    if (used[l]) continue;
                    float tiL, tlI, tjL, tlJ;
                    const Point pil = crossings.Get(i, l, &tiL, &tlI);
                    const Point pjl = crossings.Get(j, l, &tjL, &tlJ);
                    if (!widened.Contains(pil) || !widened.Contains(pjl)) continue;
                    const float Ll = Distance(pil, pjl);
                    if (Ll > limit) continue;
                    const float d = DistanceToSegment(midK, MakeSegment(pil, pjl));
                    // Drops outlines whose k and l sides lie too close for their length. A zero
                    // length gives infinity or NaN here, which passes, and is then refused by the
                    // side-length test of CheckQuadGeometry.
                    if (d / std::min(Lk, Ll) < midpointSeparation) continue;
                    if (done.Contains(LineSetKey(i, j, k, l))) continue;
                    if (!reachOk(i, tiL) || !reachOk(l, tlI) || !reachOk(j, tjL) ||
                        !reachOk(l, tlJ)) {
                        used[l] = 1;
                        continue;
                    }
                    float lengths[4];
                    if (!CheckQuadGeometry(detector, pjk, pik, pjl, pil, lines[i], lines[j],
                                           lines[k], lines[l], i, j, k, l, B, lengths))
                        continue;
                    const std::array<Point, 4> c =
                        StartAtOriginCorner(OrderQuadCorners(pil, pik, pjk, pjl));
                    // Recorded only after the geometry test, so a set refused in this arrangement
                    // may still succeed with other lines as the opposite pair.
                    done.Insert(LineSetKey(i, j, k, l));

                    QuadHypothesis h;
                    // The corners were reordered and rotated, so sides[s] need not lie on
                    // sourceLines[s]: sides follow the corner cycle, source lines the order i, k,
                    // l, j, and slopes the order i, j, k, l.
                    h.sides[0] = MakeSegment(c[0], c[1]);
                    h.sides[1] = MakeSegment(c[2], c[3]);
                    h.sides[2] = MakeSegment(c[1], c[2]);
                    h.sides[3] = MakeSegment(c[3], c[0]);
                    h.sourceLines[0] = lines[i];
                    h.sourceLines[1] = lines[k];
                    h.sourceLines[2] = lines[l];
                    h.sourceLines[3] = lines[j];
                    h.sourceSlopes[0] = lines[i].slope;
                    h.sourceSlopes[1] = lines[j].slope;
                    h.sourceSlopes[2] = lines[k].slope;
                    h.sourceSlopes[3] = lines[l].slope;
                    for (int32_t n = 0; n < 4; ++n) h.corners[n] = c[n];
                    const float offsets[8] = {tiK, tiL, tjK, tjL, tkI, tkJ, tlI, tlJ};
                    for (int32_t n = 0; n < 8; ++n) h.crossingOffsets[n] = offsets[n];
                    h.lineIndices = {i, k, l, j};
                    h.borderLineCount = (isBorder[i] ? 1 : 0) + (isBorder[j] ? 1 : 0) +
                                        (isBorder[k] ? 1 : 0) + (isBorder[l] ? 1 : 0);
                    // Measuring comes last because it reads pixels; refused outlines do not pay
                    // for it. The results are copied out of the cache, so the hypothesis does not
                    // depend on its lifetime.
                    for (int32_t s = 0; s < 4; ++s) {
                        const SideMeasurement& m = sides.Measure(h.sides[s]);
                        h.sideColour[2 * s] = m.outside;
                        h.sideColour[2 * s + 1] = m.inside;
                        h.edgeSupportMean[s] = m.mean;
                        h.edgeSupportSpread[s] = m.spread;
                        for (int32_t b = 0; b < kProfileBins; ++b)
                            h.sideProfiles[static_cast<size_t>(s * kProfileBins + b)] = m.profile[b];
                    }
                    out.push_back(std::move(h));
                }
            }
        }
    }
}

}  // namespace ORVA
