#include <math.h>
#include <string.h>

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "detect/line_segments.h"
#include "image/fast_math.h"
#include "image/image_buffer.h"

namespace ORVA {
namespace {

LineSegment Seg(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return MakeSegment(Point{x1, y1}, Point{x2, y2});
}

// A record with a chosen length (the grouping takes the stored field).
LineSegment WithLength(LineSegment s, float length) {
    s.length = length;
    return s;
}

// Detector state whose edge map is W x H (the grouping reads its size).
struct Detector {
    DetectorState d;
    Detector(int32_t w, int32_t h) { EXPECT_EQ(AllocateBuffer1(d.edges, w, h), 1); }
};

std::vector<LineSegment> Group(std::vector<LineSegment> raw, int32_t w = 640, int32_t h = 480,
                               int32_t maxLines = 40) {
    Detector det(w, h);
    std::vector<LineSegment> lines;
    GroupLineSegments(det.d, maxLines, 0.25f, 0.05f, raw, lines);
    return lines;
}

void ExpectEnds(const LineSegment& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    EXPECT_EQ(s.x1, x1);
    EXPECT_EQ(s.y1, y1);
    EXPECT_EQ(s.x2, x2);
    EXPECT_EQ(s.y2, y2);
}

TEST(HoughLineToSegment, TruncatesAndOrdersEnds) {
    const LineSegment s = HoughLineToSegment(100.7f, 20.2f, 50.9f, 80.6f);
    ExpectEnds(s, 50, 80, 100, 20);
    EXPECT_EQ(s.length, fastPow(60.0f * 60.0f + 50.0f * 50.0f, 0.5f));
    EXPECT_EQ(s.slope, -60.0f / 50.00001f);

    // Vertical lines keep the detector's order (no swap on equal x) and the
    // slope rule makes both directions large and positive.
    const LineSegment down = HoughLineToSegment(30.0f, 10.0f, 30.0f, 110.0f);
    const LineSegment up = HoughLineToSegment(30.0f, 110.0f, 30.0f, 10.0f);
    ExpectEnds(down, 30, 10, 30, 110);
    ExpectEnds(up, 30, 110, 30, 10);
    EXPECT_EQ(down.slope, 100.0f / 0.00001f);
    EXPECT_EQ(up.slope, 100.0f / 0.00001f);
}

TEST(SlopeTangent, TangentOfTheAngleBetween) {
    const LineSegment a = Seg(0, 0, 100, 100);
    const LineSegment b = Seg(0, 2, 100, 98);
    EXPECT_NEAR(SlopeTangent(a, b), 0.0204f, 0.0001f);
    EXPECT_EQ(SlopeTangent(a, b), SlopeTangent(b, a));
    EXPECT_EQ(SlopeTangent(a, a), 0.0f);
    // Perpendicular slopes 1 and -1: the denominator is 0.00001 (not zero).
    const LineSegment c = Seg(0, 100, 100, 0);
    EXPECT_GT(SlopeTangent(a, c), 1000.0f);
}

TEST(MergeSegmentSpan, SpanKeepsTheYOfEachEnd) {
    DisjointSet set;
    ResetDisjointSet(set, 3);
    std::vector<LineSegment> raw = {Seg(10, 50, 200, 60), Seg(0, 40, 150, 52), Seg(300, 0, 310, 0)};
    MergeSegmentSpan(set, raw, 0, 1);
    EXPECT_EQ(FindRoot(set, 1), 0);
    ExpectEnds(raw[0], 0, 40, 200, 60);
    EXPECT_EQ(raw[0].length, Seg(0, 40, 200, 60).length);
    EXPECT_EQ(raw[0].slope, Seg(0, 40, 200, 60).slope);
    // Already one group: nothing changes.
    const LineSegment before = raw[0];
    MergeSegmentSpan(set, raw, 1, 0);
    ExpectEnds(raw[0], before.x1, before.y1, before.x2, before.y2);
    // The span goes to the root the union keeps: the more negative root 0
    // is attached below the singleton 2.
    MergeSegmentSpan(set, raw, 2, 1);
    EXPECT_EQ(FindRoot(set, 0), 2);
    ExpectEnds(raw[2], 0, 40, 310, 0);
}

TEST(GroupLineSegments, CrossingCollinearPiecesMerge) {
    const std::vector<LineSegment> lines = Group({Seg(0, 0, 100, 100), Seg(0, 2, 100, 98)});
    ASSERT_EQ(lines.size(), 1u);
    ExpectEnds(lines[0], 0, 0, 100, 100);
}

TEST(GroupLineSegments, CrossingPiecesOfDifferentDirectionStay) {
    // Cross with a tangent of about 0.1 (between 0.05 and 0.25).
    const std::vector<LineSegment> lines = Group({Seg(0, 0, 200, 200), Seg(0, 20, 200, 180)});
    EXPECT_EQ(lines.size(), 2u);
}

TEST(GroupLineSegments, SeparatedCases) {
    struct Case {
        const char* name;
        std::vector<LineSegment> raw;
    } cases[] = {
        // y ranges nest but the midpoints are 175 apart in x.
        {"side by side horizontal", {Seg(0, 100, 200, 100), Seg(150, 101, 400, 99)}},
        // A near-vertical piece never pairs with a non-vertical one.
        {"vertical beside steep", {Seg(100, 0, 100, 300), WithLength(Seg(100, 140, 102, 180), 70)}},
        // Both of similar length: no absorption.
        {"similar lengths", {Seg(100, 100, 400, 100), Seg(150, 103, 350, 103)}},
    };
    for (const Case& c : cases) EXPECT_EQ(Group(c.raw).size(), 2u) << c.name;
}

TEST(GroupLineSegments, ShortFragmentBesideALineIsAbsorbed) {
    // 40-pixel fragment 1 pixel beside the middle of a 300-pixel line:
    // ratio = 1600 / (4 * 300 * 1) > 1.  It is listed first, so the longer
    // record is copied over the surviving root.
    const std::vector<LineSegment> lines =
        Group({Seg(230, 101, 270, 101), Seg(100, 100, 400, 100)}, 640, 480);
    ASSERT_EQ(lines.size(), 1u);
    ExpectEnds(lines[0], 100, 100, 400, 100);

    // At 2 pixels the fragment stays; the minimum length (64 on 640 x 480)
    // then drops it from the result.
    const std::vector<LineSegment> apart =
        Group({Seg(230, 102, 270, 102), Seg(100, 100, 400, 100)});
    ASSERT_EQ(apart.size(), 1u);
    ExpectEnds(apart[0], 100, 100, 400, 100);
    const std::vector<LineSegment> small =
        Group({Seg(230, 102, 270, 102), Seg(100, 100, 400, 100)}, 300, 200);
    EXPECT_EQ(small.size(), 2u);
}

TEST(GroupLineSegments, MinimumLengthIsATenthOfTheLongerSide) {
    const std::vector<LineSegment> lines =
        Group({WithLength(Seg(10, 10, 74, 10), 63.9f), WithLength(Seg(10, 400, 10, 470), 64.0f)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].x1, 10);
    EXPECT_EQ(lines[0].y1, 400);
}

TEST(GroupLineSegments, KeepsTheLongestWithStableTies) {
    // 45 separate horizontal lines, 10 rows apart, with lengths 100 ... 144
    // plus two at 100.2 and 100.9 that share the key -100.
    std::vector<LineSegment> raw;
    for (int k = 0; k < 45; ++k) {
        const float len = (k == 3) ? 100.9f : (k == 7) ? 100.2f : 101.0f + static_cast<float>(k);
        raw.push_back(WithLength(Seg(0, 10 * k, 300, 10 * k), len));
    }
    // Keeping 44 of 45 drops one of the tied pair: the later one.
    const std::vector<LineSegment> lines = Group(raw, 640, 480, 44);
    ASSERT_EQ(lines.size(), 44u);
    EXPECT_EQ(lines[0].length, 145.0f);
    EXPECT_EQ(lines[43].length, 100.9f);  // index 3, before index 7
    for (size_t k = 1; k < lines.size(); ++k)
        EXPECT_GE(static_cast<int>(lines[k - 1].length), static_cast<int>(lines[k].length));

    const std::vector<LineSegment> forty = Group(raw);
    ASSERT_EQ(forty.size(), 40u);
    EXPECT_EQ(forty[39].length, 105.0f);  // 104 and 108 are not in the list

    // At most maxLines records stay in index order.
    std::vector<LineSegment> few(raw.begin(), raw.begin() + 5);
    const std::vector<LineSegment> same = Group(few);
    ASSERT_EQ(same.size(), 5u);
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(same[k].y1, 10 * static_cast<int32_t>(k));
}

TEST(GroupLineSegments, EmptyInputGivesNoLines) { EXPECT_TRUE(Group({}).empty()); }

TEST(DetectLineSegments, FindsADrawnLineWithOrderedEnds) {
    Detector det(200, 120);
    // A rising line from (20, 100) to (180, 30), 1 pixel wide, and a
    // vertical one at x = 150.
    for (int x = 20; x <= 180; ++x) {
        const int y = 100 - static_cast<int>((x - 20) * 70.0 / 160.0 + 0.5);
        det.d.edges.rows[y][x] = 255;
    }
    for (int y = 10; y <= 110; ++y) det.d.edges.rows[y][150] = 255;
    std::vector<LineSegment> out(7, Seg(1, 1, 2, 2));
    DetectLineSegments(det.d, 0.2f, 200, out);
    ASSERT_FALSE(out.empty());
    ASSERT_LE(out.size(), 200u);
    bool rising = false, vertical = false;
    for (const LineSegment& s : out) {
        EXPECT_LE(s.x1, s.x2);
        EXPECT_EQ(s.length, MakeSegment(Point{s.x1, s.y1}, Point{s.x2, s.y2}).length);
        EXPECT_EQ(s.slope, MakeSegment(Point{s.x1, s.y1}, Point{s.x2, s.y2}).slope);
        if (s.length > 100.0f && s.slope < -0.3f && s.slope > -0.6f) rising = true;
        if (s.length > 60.0f && s.slope > 100.0f) vertical = true;
    }
    EXPECT_TRUE(rising);
    EXPECT_TRUE(vertical);

    // The count is capped at maxLines; an empty map gives no segments.
    DetectLineSegments(det.d, 0.2f, 1, out);
    EXPECT_EQ(out.size(), 1u);
    memset(det.d.edges.data(), 0, static_cast<size_t>(det.d.edges.stride) * det.d.edges.height);
    DetectLineSegments(det.d, 0.2f, 200, out);
    EXPECT_TRUE(out.empty());
}

// Draws a 1-pixel line from (x0, y0) to (x1, y1) into the edge map.
void DrawEdge(DetectorState& d, int x0, int y0, int x1, int y1) {
    const int n = std::max(abs(x1 - x0), abs(y1 - y0));
    for (int i = 0; i <= n; ++i) {
        const int x = x0 + static_cast<int>(lround(double(x1 - x0) * i / n));
        const int y = y0 + static_cast<int>(lround(double(y1 - y0) * i / n));
        d.edges.rows[y][x] = 255;
    }
}

TEST(DetectLineSegments, PageSidesComeAsWholeSegments) {
    // Slanted borders at angles between the transform's bins, one of them
    // interrupted for 60 pixels (a pen across the page edge), and a text-like
    // row of short strokes: each border must come back as one segment of
    // nearly its full length, so that the grouping can keep it.
    Detector det(640, 480);
    DrawEdge(det.d, 100, 60, 540, 113);   // about 6.9 degrees
    DrawEdge(det.d, 540, 113, 505, 440);  // about 96 degrees
    DrawEdge(det.d, 130, 400, 300, 418);  // bottom border, first part
    DrawEdge(det.d, 360, 424, 505, 440);  // ... after a 60-pixel gap
    for (int x = 150; x < 450; x += 14) DrawEdge(det.d, x, 250, x + 8, 251);
    std::vector<LineSegment> out;
    DetectLineSegments(det.d, 0.2f, 640, out);
    auto longestNear = [&out](int x1, int y1, int x2, int y2) {
        const LineSegment want = Seg(x1, y1, x2, y2);
        float best = 0.0f;
        for (const LineSegment& s : out) {
            const Point a{s.x1, s.y1}, b{s.x2, s.y2};
            if (DistanceToLine(a, want) <= 2.0f && DistanceToLine(b, want) <= 2.0f)
                best = std::max(best, s.length);
        }
        return best / want.length;
    };
    EXPECT_GT(longestNear(100, 60, 540, 113), 0.9f);
    EXPECT_GT(longestNear(540, 113, 505, 440), 0.9f);
    EXPECT_GT(longestNear(130, 400, 505, 440), 0.9f);
    // The strokes of the text row are 14 pixels apart and 8 long: too short
    // for the transform, and never joined into a line.
    for (const LineSegment& s : out) EXPECT_FALSE(s.y1 >= 248 && s.y1 <= 253 && s.length > 30.0f);
}

TEST(DetectLineSegments, ParallelNeighboursStaySeparate) {
    // Two parallel edges 4 pixels apart (both sides of a thin frame) are not
    // joined into one.
    Detector det(640, 480);
    DrawEdge(det.d, 50, 100, 600, 160);
    DrawEdge(det.d, 50, 104, 600, 164);
    std::vector<LineSegment> out;
    DetectLineSegments(det.d, 0.2f, 640, out);
    int longOnes = 0;
    for (const LineSegment& s : out) longOnes += s.length > 400.0f;
    EXPECT_EQ(longOnes, 2);
}

}  // namespace
}  // namespace ORVA
