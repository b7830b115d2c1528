/*
 * Tests the conversion of colour to grey by a weighted sum of the channels, with the weights
 * picked from a fixed table to suit the contrasts of the picture. The table, the shuffle and the
 * recording of contrasts are tested alone first, then the whole conversion through ToContrastGrey.
 * The random draws come from a repeating sequence whose position lives in the caller's
 * UniformCursor. Each call moves that cursor on, so the same result is sure only from the same
 * position.
 */
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "detect/contrast_grey.h"
#include "detect/geometry.h"
#include "image/fast_math.h"
#include "image/image_buffer.h"

namespace ORVA {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

// RGB buffer filled by a function of (x, y).
template <typename F>
void Fill(ImageBuffer& img, int32_t w, int32_t h, F colourAt) {
    // A failure here leaves only Fill, not the test that called it.
    ASSERT_EQ(AllocateBuffer3(img, w, h), 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Called once per pixel in raster order; a colour function that keeps a generator
            // state relies on this.
            const Rgb c = colourAt(x, y);
            uint8_t* p = img.rows[y] + 3 * x;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
}

TEST(GreyWeightTable, EntriesInOrder) {
    const std::vector<GreyWeights>& t = GreyWeightTable();
    // Ten tenths shared among three channels: 11 + 10 + ... + 1 = 66 ways. The first weight
    // changes slowest, so entries 0 to 10 have w0 = 0 and entry 11 is the first with one tenth of
    // it.
    ASSERT_EQ(t.size(), 66u);
    struct Case {
        size_t index;
        float w0, w1, w2;
    } cases[] = {{0, 0, 0, 1}, {10, 0, 1, 0}, {11, 1 * 0.1f, 0, 9 * 0.1f}, {65, 10 * 0.1f, 0, 0}};
    // Products of the counts with 0.1f, not the nearest floats of 0.9 etc.
    for (const Case& c : cases) {
        EXPECT_EQ(t[c.index].w0, c.w0) << c.index;
        EXPECT_EQ(t[c.index].w1, c.w1) << c.index;
        EXPECT_EQ(t[c.index].w2, c.w2) << c.index;
    }
    // The rounded products need not add up to exactly 1, hence the tolerance.
    for (const GreyWeights& w : t) EXPECT_NEAR(w.w0 + w.w1 + w.w2, 1.0f, 1e-6f);
    EXPECT_EQ(&GreyWeightTable(), &t);  // built once
}

TEST(ShufflePoints, PermutationFromTheCursor) {
    const std::vector<Point> pts = {{1, 0}, {2, 0}, {3, 0}};
    // The point already in the list must survive, since the shuffle appends.
    std::vector<Point> out = {{9, 9}};
    UniformCursor cursor;
    ShufflePoints(pts, out, cursor);
    // Draws 0.028536 * 2 -> 0, 0.992476 * 1 -> 0, then 0: p0, p2, p1.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].x, 9);
    EXPECT_EQ(out[1].x, 1);
    // The order fits a draw that moves the last remaining point into the gap: taking p0 leaves p2,
    // p1, so offset 0 gives p2 next.
    EXPECT_EQ(out[2].x, 3);
    EXPECT_EQ(out[3].x, 2);
    // One draw per point, even for the last one, where there is no choice left.
    EXPECT_EQ(cursor.position, 3);

    std::vector<Point> many;
    for (int32_t i = 0; i < 300; ++i) many.push_back(Point{i, -i});
    std::vector<Point> shuffled;
    // The cursor goes on from 3, so 300 draws run past the end of the 250 entries and start over.
    ShufflePoints(many, shuffled, cursor);
    ASSERT_EQ(shuffled.size(), many.size());
    std::vector<int32_t> xs;
    for (const Point& p : shuffled) xs.push_back(p.x);
    // Once sorted, the values must be 0 to 299, which shows that no point was lost or repeated.
    std::sort(xs.begin(), xs.end());
    for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(xs[static_cast<size_t>(i)], i);
}

TEST(AddContrastPair, RecordsOnlyVisibleContrasts) {
    std::vector<float> diffs, contrasts;
    const float red[3] = {1, 0, 0}, green[3] = {0, 1, 0};
    const float grey1[3] = {0.5f, 0.5f, 0.5f}, grey2[3] = {0.52f, 0.52f, 0.52f};
    AddContrastPair(grey1, grey2, diffs, contrasts);  // contrast about 0.025
    EXPECT_TRUE(contrasts.empty());
    AddContrastPair(red, green, diffs, contrasts);
    ASSERT_EQ(contrasts.size(), 1u);
    // A recorded pair adds three differences but one contrast, so the differences of pair i start
    // at 3 * i. They are signed, first colour minus second: red minus green is (1, -1, 0).
    ASSERT_EQ(diffs.size(), 3u);
    EXPECT_EQ(diffs[0], 1.0f);
    EXPECT_EQ(diffs[1], -1.0f);
    EXPECT_EQ(diffs[2], 0.0f);
    EXPECT_NEAR(contrasts[0], 1.04f, 0.02f);
}

TEST(ToContrastGrey, UniformImageUsesTheBlueChannel) {
    ImageBuffer colour, grey;
    Fill(colour, 640, 480, [](int32_t, int32_t) { return Rgb{200, 100, 37}; });
    // Starts at 0; the 4332 draws go round the 250 entries 17 times and end at position 82.
    UniformCursor cursor;
    // No weight is negative, so these values would show that the output was never written.
    GreyWeights chosen{-1, -1, -1};
    ToContrastGrey(colour, grey, cursor, &chosen);
    // A single colour gives no contrast to prefer one set of weights, and the result is entry 0 of
    // the table, blue alone.
    EXPECT_EQ(chosen.w0, 0.0f);
    EXPECT_EQ(chosen.w1, 0.0f);
    EXPECT_EQ(chosen.w2, 1.0f);
    ASSERT_EQ(grey.width, 640);
    ASSERT_EQ(grey.height, 480);
    ASSERT_EQ(grey.bytesPerPixel, 1);
    EXPECT_EQ(grey.rows[0][0], 37);
    EXPECT_EQ(grey.rows[479][639], 37);
    // A 57 x 76 grid: one draw per sample point, 4332 in all.
    EXPECT_EQ(cursor.position, 4332 % 250);
}

TEST(ToContrastGrey, EveryPixelIsTheWeightedSumOfItsChannels) {
    // Random colours (so that mixed weights win and sums fall just below
    // whole numbers) at widths with and without a tail after whole groups
    // of four pixels.
    for (int32_t w : {37, 64, 5, 3}) {
        // The widths give nine groups and one pixel, sixteen groups without a tail, one group and
        // one pixel, and a tail of three alone.
        ImageBuffer colour, grey;
        uint32_t s = 17u + static_cast<uint32_t>(w);
        Fill(colour, w, 23, [&s](int32_t x, int32_t) {
            s = s * 1664525u + 1013904223u;
            const uint8_t v = static_cast<uint8_t>(s >> 24);
            // Green stays within a byte: at most 127 + 7 * 9 = 190.
            return Rgb{v, static_cast<uint8_t>(v / 2 + (x & 7) * 9), static_cast<uint8_t>(255 - v)};
        });
        UniformCursor cursor;
        GreyWeights k{};
        ToContrastGrey(colour, grey, cursor, &k);
        ASSERT_EQ(grey.width, w);
        for (int32_t y = 0; y < 23; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = colour.rows[y] + 3 * x;
                // The order of the additions matters: float sums depend on it, and a result just
                // under a whole number is truncated to the one below. Green and red are added
                // first, then blue.
                const float v = (k.w1 * static_cast<float>(p[1]) + k.w0 * static_cast<float>(p[0])) +
                                k.w2 * static_cast<float>(p[2]);
                const uint32_t g = TruncToUint32(v);
                ASSERT_EQ(grey.rows[y][x], g > 255u ? 255u : g) << w << " wide, " << x << "," << y;
            }
    }
}

TEST(ToContrastGrey, RedGreenTieGoesToTheEarlierEntry) {
    // Red and green halves: only red-green pairs are recorded, (0, 1, 0) and
    // (1, 0, 0) score alike and (0, 1, 0) comes first.
    ImageBuffer colour, grey;
    Fill(colour, 320, 240, [](int32_t x, int32_t) {
        return x < 160 ? Rgb{255, 0, 0} : Rgb{0, 255, 0};
    });
    UniformCursor cursor;
    GreyWeights chosen{};
    ToContrastGrey(colour, grey, cursor, &chosen);
    // (0, 1, 0) is entry 10 and (1, 0, 0) is entry 65, so a later entry must score strictly higher
    // to win.
    EXPECT_EQ(chosen.w0, 0.0f);
    EXPECT_EQ(chosen.w1, 1.0f);
    EXPECT_EQ(chosen.w2, 0.0f);
    // With red chosen the two halves would swap their values at the same contrast, so these pixels
    // also tell which entry won.
    EXPECT_EQ(grey.rows[10][10], 0);
    EXPECT_EQ(grey.rows[10][300], 255);
}

TEST(ToContrastGrey, KeepsAnIsoluminantColourEdge) {
    // Blue against an orange of similar luma: a fixed luma formula would
    // flatten the edge; the chosen weights must leave a clear step.
    ImageBuffer colour, grey;
    // The channels differ by 140, 10 and -200, while the common 0.299, 0.587, 0.114 luma gives
    // about 134 and 109, a step of only 25.
    Fill(colour, 200, 150, [](int32_t x, int32_t y) {
        return (x > 50 && x < 150 && y > 40 && y < 110) ? Rgb{200, 120, 30} : Rgb{60, 110, 230};
    });
    UniformCursor cursor;
    ToContrastGrey(colour, grey, cursor);
    const int inside = grey.rows[75][100];
    const int outside = grey.rows[5][5];
    // Either side may come out lighter, so only the size of the step counts; blue alone would give
    // 30 against 230.
    EXPECT_GE(abs(inside - outside), 80) << inside << " vs " << outside;
}

TEST(ToContrastGrey, RepeatableAfterReset) {
    ImageBuffer colour, a, b;
    Fill(colour, 97, 61, [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x * 2), static_cast<uint8_t>((x * y) & 255),
                   static_cast<uint8_t>(y * 4)};
    });
    UniformCursor cursor;
    GreyWeights wa{}, wb{};
    ToContrastGrey(colour, a, cursor, &wa);
    // Without the reset the second run would start where the first one stopped and could sample
    // other pixels.
    ResetRandomSequence(cursor);
    ToContrastGrey(colour, b, cursor, &wb);
    EXPECT_EQ(wa.w0, wb.w0);
    EXPECT_EQ(wa.w1, wb.w1);
    for (int32_t y = 0; y < 61; ++y)
        for (int32_t x = 0; x < 97; ++x) ASSERT_EQ(a.rows[y][x], b.rows[y][x]);
}

TEST(ToContrastGrey, TinyAndEmptyImages) {
    ImageBuffer colour, grey;
    Fill(colour, 1, 1, [](int32_t, int32_t) { return Rgb{9, 8, 7}; });
    UniformCursor cursor;
    ToContrastGrey(colour, grey, cursor);
    ASSERT_EQ(grey.width, 1);
    // One pixel has nothing to contrast with, so the blue value is kept, as for a uniform image.
    EXPECT_EQ(grey.rows[0][0], 7);

    ImageBuffer none;
    // The grey buffer still holds the 1 x 1 result; an empty source must clear it.
    ToContrastGrey(none, grey, cursor);
    EXPECT_TRUE(grey.empty());
}

}  // namespace
}  // namespace ORVA
