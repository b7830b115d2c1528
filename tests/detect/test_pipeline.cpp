#include <vector>

#include <gtest/gtest.h>

#include "detect/contrast_grey.h"
#include "detect/detector_state.h"
#include "detect/pipeline.h"
#include "detect/quad/quad_fixture.h"
#include "detect/region_search.h"
#include "image/fast_math.h"
#include "support/synthetic_scene.h"

using namespace ORVA;

namespace {

void FillBox(DetectorState& d, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    for (int32_t y = y0; y < y0 + h; ++y)
        for (int32_t x = x0; x < x0 + w; ++x) d.edges.rows[y][x] = 255;
}

void OutlineBox(DetectorState& d, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    for (int32_t x = x0; x < x0 + w; ++x) d.edges.rows[y0][x] = d.edges.rows[y0 + h - 1][x] = 255;
    for (int32_t y = y0; y < y0 + h; ++y) d.edges.rows[y][x0] = d.edges.rows[y][x0 + w - 1] = 255;
}

int CountEdges(const DetectorState& d, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    int n = 0;
    for (int32_t y = y0; y < y0 + h; ++y)
        for (int32_t x = x0; x < x0 + w; ++x) n += d.edges.rows[y][x] != 0;
    return n;
}

}  // namespace

TEST(RemoveSmallBlobs, ErasesOnlyCompactDenseComponents) {
    struct Case {
        const char* what;
        int32_t w, h;
        bool outline;
        bool erased;
    } cases[] = {
        {"filled 20 x 10", 20, 10, false, true},
        {"3 pixels wide", 3, 40, false, false},
        {"400 wide", 400, 20, false, false},
        {"outline 61 x 41 (2400 < 3072)", 61, 41, true, true},
        {"outline 71 x 46 (3150 >= 3072)", 71, 46, true, false},
    };
    for (const Case& c : cases) {
        auto d = orva_test::FlatDetector(640, 480);
        if (c.outline)
            OutlineBox(*d, 100, 100, c.w, c.h);
        else
            FillBox(*d, 100, 100, c.w, c.h);
        const int before = CountEdges(*d, 100, 100, c.w, c.h);
        RemoveSmallBlobs(*d);
        const int after = CountEdges(*d, 100, 100, c.w, c.h);
        EXPECT_EQ(after, c.erased ? 0 : before) << c.what;
    }
}

TEST(AppendBorderLines, BordersOfA640x480Image) {
    std::vector<LineSegment> lines;
    AppendBorderLines(640, 480, lines);
    ASSERT_EQ(lines.size(), 4u);
    const float lenW = fastPow(639.0f * 639.0f, 0.5f);
    const float lenH = fastPow(479.0f * 479.0f, 0.5f);
    const struct {
        int32_t x1, y1, x2, y2;
        float length, slope;
    } want[4] = {{0, 0, 639, 0, lenW, 0.0f},
                 {0, 479, 639, 479, lenW, 0.0f},
                 {0, 0, 0, 479, lenH, 47900000.0f},
                 {639, 0, 639, 479, lenH, 47900000.0f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(lines[k].x1, want[k].x1);
        EXPECT_EQ(lines[k].y1, want[k].y1);
        EXPECT_EQ(lines[k].x2, want[k].x2);
        EXPECT_EQ(lines[k].y2, want[k].y2);
        EXPECT_EQ(lines[k].length, want[k].length);
        EXPECT_EQ(lines[k].slope, want[k].slope);
    }
}

TEST(RunDetectionPipeline, FeaturelessImageFallsBackWithoutRefinement) {
    auto d = orva_test::FlatDetector(640, 480);
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) d->grey.rows[y][x] = 128;
    std::vector<QuadCandidate> cands;
    uint8_t whole = 0;
    DetectionTrace trace;
    RunDetectionPipeline(*d, 5, cands, whole, &trace);
    EXPECT_TRUE(d->segments.empty());
    ASSERT_EQ(trace.lines.size(), 4u);  // the borders alone
    EXPECT_EQ(whole, 1);
    ASSERT_EQ(cands.size(), 1u);
    EXPECT_EQ(cands[0].score, -3.4028235e38f);
    EXPECT_EQ(cands[0].corners[2].x, 639);
    EXPECT_EQ(cands[0].corners[2].y, 479);
}

// The stages take their thresholds from the detector's parameters: a changed
// value changes what the line stages and the quadrilateral search produce.
TEST(DetectionStages, ReadTheirThresholdsFromTheParameters) {
    orva_test::SceneSpec spec;
    orva_test::RgbPicture pic = orva_test::RenderScene(spec);
    const Image image = orva_test::RgbImageOf(pic);
    auto linesWith = [&](void (*tune)(DetectionParameters&)) {
        DetectorState d;
        tune(d.params);
        EXPECT_EQ(MakeWorkingImage(d, image, Rect{0, 0, pic.width, pic.height}), SUCCESS);
        ToContrastGrey(d.colour, d.grey, d.uniformCursor);
        std::vector<LineSegment> lines;
        DetectPageLines(d, lines);
        return lines;
    };
    const auto defaults = linesWith([](DetectionParameters&) {});
    ASSERT_GE(defaults.size(), 4u);  // the page's sides at least
    EXPECT_EQ(linesWith([](DetectionParameters& p) { p.groupingMaxLines = 2; }).size(), 2u);
    // Grouping with no room for lines keeps none.
    EXPECT_TRUE(linesWith([](DetectionParameters& p) { p.groupingMaxLines = 0; }).empty());
}

// Beyond the longest groupingMaxLines, groupingContrastLines more are kept:
// those with the largest contrast across them times their length.  Here eight
// long lines lie on flat colour (no contrast), a shorter flat vertical and a
// still shorter one on a dark/bright boundary are beyond the cap.
TEST(DetectionStages, KeepHighContrastLinesBeyondTheCap) {
    DetectorState d;
    ASSERT_EQ(AllocateBuffer3(d.colour, 640, 480), 1);
    ASSERT_EQ(AllocateBuffer1(d.edges, 640, 480), 1);
    for (int32_t y = 0; y < 480; ++y) {
        for (int32_t x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c) d.colour.rows[y][3 * x + c] = x < 320 ? 40 : 220;
    }
    for (int32_t k = 0; k < 8; ++k)
        d.segments.push_back(MakeSegment(Point{70, 30 + 55 * k}, Point{570, 30 + 55 * k}));
    const LineSegment flat = MakeSegment(Point{100, 40}, Point{100, 440});
    const LineSegment boundary = MakeSegment(Point{320, 100}, Point{320, 400});
    d.segments.push_back(flat);
    d.segments.push_back(boundary);
    d.params.groupingMaxLines = 8;

    struct Case {
        int32_t maxLines, contrastLines;
        std::vector<int32_t> extraX;  // x of the lines after the eight long ones
    };
    const Case cases[] = {
        {8, 0, {}},             // the cap alone: the two short ones dropped
        {8, 1, {320}},          // the boundary, though shorter than the flat one
        {8, 5, {320, 100}},     // every dropped line, highest contrast first
        {20, 1, {100, 320}},    // no cap reached: all of them, as grouped
    };
    for (const Case& c : cases) {
        d.params.groupingMaxLines = c.maxLines;
        d.params.groupingContrastLines = c.contrastLines;
        std::vector<LineSegment> lines;
        GroupLines(d, lines);
        ASSERT_EQ(lines.size(), 8u + c.extraX.size()) << c.maxLines << "/" << c.contrastLines;
        for (size_t k = 0; k < 8; ++k) EXPECT_EQ(lines[k].y1, lines[k].y2);
        for (size_t k = 0; k < c.extraX.size(); ++k) EXPECT_EQ(lines[8 + k].x1, c.extraX[k]);
    }
}
