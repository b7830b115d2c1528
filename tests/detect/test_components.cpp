/*
 * Checks 8-connected component labelling of byte images, first on small shapes with known answers
 * and then against a flood fill on random ones. LabelComponentBoxes puts the boxes in the caller's
 * list and the labels in a ComponentLabels, which FillComponents reads later, so a fill must
 * follow the labelling with the same working memory and the boxes it gave. NumbersByFilling turns
 * such fills into a number for each pixel, and Label joins numbers and boxes into Component
 * records. FloodFill builds the same records independently and in the same order, so the two lists
 * can be compared index by index.
 */
#include <stdint.h>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "detect/components.h"

namespace ORVA {
namespace {

// A byte image with a stride wider than its width, so that stride handling
// is exercised; the slack bytes hold the foreground value on purpose.
struct ByteImage {
    int32_t width, height, stride;
    std::vector<uint8_t> data;
    // The whole buffer is first set to the slack value, then the loops overwrite the w pixels of
    // each row, so the last five bytes of a row keep the slack. A 4 x 4 image has 36 bytes: 16
    // pixels and 20 of slack.
    ByteImage(int32_t w, int32_t h, uint8_t fill = 0, uint8_t slack = 255)
        : width(w), height(h), stride(w + 5), data(static_cast<size_t>(h) * (w + 5), slack) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) at(x, y) = fill;
    }
    // Nothing checks the range: x = width reads the first slack byte, not the next row. It is not
    // const, so code that holds a const image indexes data directly.
    uint8_t& at(int32_t x, int32_t y) { return data[static_cast<size_t>(y) * stride + x]; }
};

// A component's count, bounding box and pixels (column, row) in raster order.
struct Component : ComponentBox {
    // In raster order from both makers: Label collects the pixels row by row, FloodFill sorts
    // them.
    std::vector<Point> pixels;
};

// Component number (1 ... number of boxes, 0 for the others) of every pixel,
// read by filling one component at a time into a copy of the image.
std::vector<int32_t> NumbersByFilling(ComponentLabels& work, const std::vector<ComponentBox>& boxes,
                                      const ByteImage& img, uint8_t value) {
    // Packed row by row without slack, so it is indexed with width where the image uses stride.
    std::vector<int32_t> number(static_cast<size_t>(img.width) * img.height, 0);
    // Flipping the lowest bit gives a value that is sure to differ from the foreground: 255 gives
    // 254, and 0 gives 1. A background pixel may already hold it, so the test below also asks that
    // the original pixel was foreground.
    const uint8_t fill = static_cast<uint8_t>(value ^ 1);
    for (size_t k = 0; k < boxes.size(); ++k) {
        // One entry more than there are boxes, because components count from 1 and entry 0 stands
        // for the background.
        std::vector<char> marked(boxes.size() + 1, 0);
        marked[k + 1] = 1;
        // A fresh copy for each component; in a shared one the pixels filled in earlier rounds
        // would be counted again.
        ByteImage filled = img;
        work.FillComponents(boxes, marked, filled.data.data(), filled.stride, fill);
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x)
                if (filled.at(x, y) == fill && img.data[static_cast<size_t>(y) * img.stride + x] ==
                                                   value) {
                    // A number that is already set means that two components claim the same pixel.
                    EXPECT_EQ(number[static_cast<size_t>(y) * img.width + x], 0) << x << "," << y;
                    number[static_cast<size_t>(y) * img.width + x] = static_cast<int32_t>(k + 1);
                }
    }
    return number;
}

// Labels with new working memory on each call, so nothing of an earlier image can affect the
// result.
std::vector<Component> Label(ByteImage& img, uint8_t value = 255) {
    ComponentLabels work;
    std::vector<ComponentBox> boxes;
    // The height comes before the width here. EXPECT_EQ is used because the fatal ASSERT macros
    // need a function that returns void.
    EXPECT_EQ(LabelComponentBoxes(img.data.data(), img.height, img.width, img.stride, value, work,
                                  boxes),
              SUCCESS);
    std::vector<Component> comps(boxes.size());
    // The cast assigns only the base part, the count and the box; the pixel list stays empty until
    // the scan below.
    for (size_t k = 0; k < boxes.size(); ++k) static_cast<ComponentBox&>(comps[k]) = boxes[k];
    const std::vector<int32_t> number = NumbersByFilling(work, boxes, img, value);
    // The scan runs in raster order, which puts each component's list in that order without a
    // sort. Number n belongs to record n - 1, and 0 is skipped as background.
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x)
            if (const int32_t n = number[static_cast<size_t>(y) * img.width + x])
                comps[static_cast<size_t>(n - 1)].pixels.push_back(Point{x, y});
    return comps;
}

// The points should be distinct: one given twice sets a single pixel, and the total in SmallShapes
// would then fall short of the length of the list.
ByteImage FromPoints(int32_t w, int32_t h, const std::vector<Point>& pts) {
    ByteImage img(w, h);
    for (const Point& p : pts) img.at(p.x, p.y) = 255;
    return img;
}

TEST(LabelComponents, SmallShapes) {
    // Each case gives the number of components under 8-connectivity. In the odd height case, (1,
    // 3) joins (0, 4) by a corner, while (3, 4) is two columns away and stays alone; row 4 has no
    // partner row in the scan of pairs.
    struct Case {
        const char* name;
        int32_t w, h;
        std::vector<Point> pts;
        size_t components;
    } cases[] = {
        {"empty", 8, 6, {}, 0},
        {"corner touch", 4, 4, {{1, 1}, {2, 2}}, 1},
        {"anti-diagonal touch", 4, 4, {{2, 1}, {1, 2}}, 1},
        {"V meeting at the bottom", 8, 3, {{2, 0}, {3, 1}, {4, 2}, {5, 1}, {6, 0}}, 1},
        // (2, 2) touches the three others diagonally, though it is reached
        // after (1, 3) and its own upper neighbour is background.
        {"late bridge", 5, 5, {{1, 1}, {3, 1}, {2, 2}, {1, 3}}, 1},
        {"knight move apart", 5, 5, {{1, 1}, {2, 3}}, 2},
        {"two apart in a row", 5, 1, {{0, 0}, {2, 0}}, 2},
        {"odd height bottom row", 4, 5, {{0, 4}, {3, 4}, {1, 3}}, 2},
        {"crossing pair boundary", 3, 4, {{0, 1}, {1, 2}}, 1},
    };
    for (Case& c : cases) {
        ByteImage img = FromPoints(c.w, c.h, c.pts);
        const std::vector<Component> comps = Label(img);
        ASSERT_EQ(comps.size(), c.components) << c.name;
        size_t total = 0;
        // The sizes must add up to the number of points, so a pixel that is lost or put in two
        // components shows even when the count of components is right.
        for (const Component& k : comps) total += k.pixels.size();
        EXPECT_EQ(total, c.pts.size()) << c.name;
    }
}

TEST(LabelComponents, SinglePixelImage) {
    // The pixel and its five slack bytes are all 255, so a count above 1 would mean that the slack
    // was read.
    ByteImage img(1, 1, 255);
    const std::vector<Component> comps = Label(img);
    ASSERT_EQ(comps.size(), 1u);
    EXPECT_EQ(comps[0].count, 1);
    EXPECT_EQ(comps[0].minX, 0);
    EXPECT_EQ(comps[0].minY, 0);
    EXPECT_EQ(comps[0].maxX, 0);
    EXPECT_EQ(comps[0].maxY, 0);
    ASSERT_EQ(comps[0].pixels.size(), 1u);
    EXPECT_EQ(comps[0].pixels[0].x, 0);
    EXPECT_EQ(comps[0].pixels[0].y, 0);
}

TEST(LabelComponents, LargeComponentKeepsRasterOrderAndBox) {
    // A 30 x 20 block (600 pixels, beyond the reserved 500) at (7, 3).
    ByteImage img(50, 30);
    for (int32_t y = 3; y < 23; ++y)
        for (int32_t x = 7; x < 37; ++x) img.at(x, y) = 255;
    const std::vector<Component> comps = Label(img);
    ASSERT_EQ(comps.size(), 1u);
    const Component& c = comps[0];
    EXPECT_EQ(c.count, 600);
    ASSERT_EQ(c.pixels.size(), 600u);
    // The box limits are inclusive: 30 columns from 7 end at 36, and 20 rows from 3 end at 22.
    EXPECT_EQ(c.minX, 7);
    EXPECT_EQ(c.minY, 3);
    EXPECT_EQ(c.maxX, 36);
    EXPECT_EQ(c.maxY, 22);
    for (size_t k = 0; k < c.pixels.size(); ++k) {
        // Pixel k lies k % 30 columns and k / 30 rows into the block: k = 31 is at (8, 4).
        EXPECT_EQ(c.pixels[k].x, 7 + static_cast<int32_t>(k % 30));
        EXPECT_EQ(c.pixels[k].y, 3 + static_cast<int32_t>(k / 30));
    }
}

TEST(LabelComponents, OnlyTheGivenValueCounts) {
    ByteImage img(6, 3);
    // Three neighbours in a row, of which only the middle one is 255. Labelling everything nonzero
    // would give one component that starts at x = 1. The 254 is also the fill value
    // NumbersByFilling uses for 255, so its look at the original pixel is what keeps (1, 1) out.
    img.at(1, 1) = 254;
    img.at(2, 1) = 255;
    img.at(3, 1) = 1;
    const std::vector<Component> comps = Label(img);
    ASSERT_EQ(comps.size(), 1u);
    EXPECT_EQ(comps[0].pixels[0].x, 2);
}

TEST(LabelComponents, PaddingIsNeverForeground) {
    // Labelling value 0: two zero pixels in opposite corners of an image of
    // 255 must stay apart, although the frame around the image is zero.
    ByteImage img(7, 5, 255);
    // The slack is 255 here and so background for once; these two pixels are the only zeros in the
    // buffer.
    img.at(0, 0) = 0;
    img.at(6, 4) = 0;
    const std::vector<Component> comps = Label(img, 0);
    ASSERT_EQ(comps.size(), 2u);
    EXPECT_EQ(comps[0].count, 1);
    EXPECT_EQ(comps[1].count, 1);
}

TEST(LabelComponents, NumberedByFirstPixelOfThePairScan) {
    // In the scan of row pairs, (0, 1) in column 0 comes before (3, 0) in
    // column 3, although row 0 comes first in raster order.
    ByteImage img = FromPoints(6, 2, {{3, 0}, {0, 1}});
    const std::vector<Component> comps = Label(img);
    ASSERT_EQ(comps.size(), 2u);
    EXPECT_EQ(comps[0].pixels[0].x, 0);
    EXPECT_EQ(comps[1].pixels[0].x, 3);
}

// Reference labelling by flood fill, ordered like the pair scan.
std::vector<Component> FloodFill(ByteImage& img) {
    const int32_t w = img.width, h = img.height;
    // -1 marks a pixel no group has reached yet; otherwise the entry is the index of its group.
    std::vector<int32_t> id(static_cast<size_t>(w) * h, -1);
    std::vector<std::vector<Point>> groups;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (img.at(x, y) != 255 || id[static_cast<size_t>(y) * w + x] >= 0) continue;
            const int32_t g = static_cast<int32_t>(groups.size());
            groups.emplace_back();
            std::vector<Point> stack{{x, y}};
            // Pixels are marked when they are pushed, not when they are popped, so none can enter
            // the stack twice.
            id[static_cast<size_t>(y) * w + x] = g;
            while (!stack.empty()) {
                const Point p = stack.back();
                stack.pop_back();
                groups[static_cast<size_t>(g)].push_back(p);
                // The nine offsets include the pixel itself, which already has its group and is
                // passed over below.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int32_t qx = p.x + dx, qy = p.y + dy;
                        // This must come before the reads: column w would find slack, which is 255
                        // like the foreground, and in id it would be the first pixel of the next
                        // row.
                        if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
                        int32_t& q = id[static_cast<size_t>(qy) * w + qx];
                        if (q >= 0 || img.at(qx, qy) != 255) continue;
                        q = g;
                        stack.push_back({qx, qy});
                    }
            }
        }
    // The sort key of the pair scan: row pair, then column, then row within the pair. (0, 1) has
    // the key (0, 0, 1) and comes before (3, 0) with (0, 3, 0).
    auto pairKey = [](const Point& p) { return std::make_tuple(p.y / 2, p.x, p.y % 2); };
    auto rasterLess = [](const Point& a, const Point& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    };
    std::vector<std::pair<std::tuple<int, int, int>, size_t>> order;
    for (size_t g = 0; g < groups.size(); ++g) {
        // A group's first pixel is its first in raster order, which need not have the smallest
        // key. For (1, 0) joined to (0, 1) the fill starts at (1, 0), but the key that counts is
        // that of (0, 1).
        auto first = pairKey(groups[g][0]);
        for (const Point& p : groups[g]) first = std::min(first, pairKey(p));
        order.emplace_back(first, g);
    }
    std::sort(order.begin(), order.end());
    std::vector<Component> out;
    for (const auto& o : order) {
        std::vector<Point> pts = groups[o.second];
        std::sort(pts.begin(), pts.end(), rasterLess);
        // The loop adds to the default values of the record, so it needs a count of 0 and limits
        // that the first pixel replaces.
        Component c;
        for (const Point& p : pts) {
            c.pixels.push_back(p);
            ++c.count;
            c.minX = std::min(c.minX, p.x);
            c.minY = std::min(c.minY, p.y);
            c.maxX = std::max(c.maxX, p.x);
            c.maxY = std::max(c.maxY, p.y);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// An image whose pixels are 255 with the given percent chance (a fixed LCG).
ByteImage RandomImage(int32_t w, int32_t h, uint32_t density, uint32_t& state) {
    ByteImage img(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The state is the caller's, so successive images differ while a whole run repeats
            // exactly. The product wraps modulo 2^32, as unsigned arithmetic does.
            state = state * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after short periods, hence the shift. A
            // density of 10 accepts the remainders 0 to 9.
            img.at(x, y) = ((state >> 8) % 100u < density) ? 255 : 0;
        }
    return img;
}

// The pixel count and bounding box of a component record.
template <class Got>
void ExpectSameBox(const Got& got, const Component& want) {
    // The record may be a Component or a plain ComponentBox, since only the count and the box are
    // read.
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.minX, want.minX);
    EXPECT_EQ(got.minY, want.minY);
    EXPECT_EQ(got.maxX, want.maxX);
    EXPECT_EQ(got.maxY, want.maxY);
}

TEST(LabelComponents, MatchesFloodFillOnRandomImages) {
    uint32_t state = 12345u;
    // Single rows and columns, and odd heights that leave a last row without a partner.
    const int32_t sizes[][2] = {{1, 7}, {7, 1}, {2, 2}, {13, 9}, {16, 16}, {31, 17}, {64, 47}};
    const uint32_t densities[] = {10, 35, 55, 80};  // percent of foreground
    for (const auto& sz : sizes)
        for (uint32_t density : densities) {
            ByteImage img = RandomImage(sz[0], sz[1], density, state);
            const std::vector<Component> got = Label(img);
            const std::vector<Component> want = FloodFill(img);
            // Fatal, because the loop below indexes both lists with the same k.
            ASSERT_EQ(got.size(), want.size()) << sz[0] << "x" << sz[1] << " " << density;
            for (size_t k = 0; k < got.size(); ++k) {
                ExpectSameBox(got[k], want[k]);
                ASSERT_EQ(got[k].pixels.size(), want[k].pixels.size());
                for (size_t i = 0; i < got[k].pixels.size(); ++i) {
                    EXPECT_EQ(got[k].pixels[i].x, want[k].pixels[i].x);
                    EXPECT_EQ(got[k].pixels[i].y, want[k].pixels[i].y);
                }
            }
        }
}

// One working memory for images that grow and shrink (stale labels of a
// larger image lie beyond a smaller one's rows): the boxes and every pixel's
// number are those of a flood fill.
TEST(LabelComponentBoxes, KeptWorkingMemoryGivesTheFloodFillNumbers) {
    uint32_t state = 777u;
    const int32_t sizes[][2] = {{64, 47}, {13, 9}, {31, 17}, {1, 7}, {64, 48}, {7, 1}, {40, 40}};
    ComponentLabels work;
    for (const auto& sz : sizes) {
        ByteImage img = RandomImage(sz[0], sz[1], 45, state);
        // Starts with two records to show that labelling replaces the list and does not append to
        // it.
        std::vector<ComponentBox> boxes(2);
        ASSERT_EQ(LabelComponentBoxes(img.data.data(), img.height, img.width, img.stride, 255, work,
                                      boxes),
                  SUCCESS);
        const std::vector<Component> want = FloodFill(img);
        ASSERT_EQ(boxes.size(), want.size()) << sz[0] << "x" << sz[1];
        std::vector<int32_t> number(static_cast<size_t>(img.width) * img.height, 0);
        // The expected numbers come from the flood fill alone: the list index plus one, as in
        // NumbersByFilling.
        for (size_t k = 0; k < want.size(); ++k) {
            ExpectSameBox(boxes[k], want[k]);
            for (const Point& p : want[k].pixels)
                number[static_cast<size_t>(p.y) * img.width + p.x] = static_cast<int32_t>(k + 1);
        }
        const std::vector<int32_t> filledNumber = NumbersByFilling(work, boxes, img, 255);
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x)
                ASSERT_EQ(filledNumber[static_cast<size_t>(y) * img.width + x],
                          number[static_cast<size_t>(y) * img.width + x])
                    << sz[0] << "x" << sz[1] << " at " << x << "," << y;
        // Filling every third component changes exactly its pixels.
        std::vector<char> marked(boxes.size() + 1, 0);
        // Boxes 0, 3, 6 and so on, which are the components numbered 1, 4, 7.
        for (size_t k = 0; k < boxes.size(); k += 3) marked[k + 1] = 1;
        ByteImage filled = img;
        // The image holds only 0 and 255, so a 7 shows wherever the fill wrote, on background as
        // well.
        work.FillComponents(boxes, marked, filled.data.data(), filled.stride, 7);
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x) {
                const int32_t n = number[static_cast<size_t>(y) * img.width + x];
                ASSERT_EQ(filled.at(x, y), n != 0 && marked[static_cast<size_t>(n)] ? 7 : img.at(x, y))
                    << sz[0] << "x" << sz[1] << " at " << x << "," << y;
            }
        EXPECT_EQ(filled.data.back(), img.data.back());  // the slack stays
    }
}

TEST(LabelComponents, EmptyImageClearsTheList) {
    ComponentLabels work;
    std::vector<ComponentBox> boxes(3);
    // A foreground pixel behind a height of 0: a box in the result would mean that it was read.
    // The empty image still counts as a success, and the three old boxes must go.
    uint8_t pixel = 255;
    EXPECT_EQ(LabelComponentBoxes(&pixel, 0, 1, 1, 255, work, boxes), SUCCESS);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace ORVA
