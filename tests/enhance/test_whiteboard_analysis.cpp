#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <set>

#include <gtest/gtest.h>

#include "enhance/whiteboard.h"
#include "enhance_test_util.h"

namespace ORVA {
namespace {

using enhance_test::Board;
using enhance_test::FillRgb;
using enhance_test::ScopedProperty;
using enhance_test::Uniform;

// Block row `row` of a grid with P-pixel blocks made textured (pixels
// alternating 0 / 255, so no bin holds three quarters of a block).
void TextureBlockRow(ImageBuffer& rgb, int32_t P, int32_t row) {
    for (int32_t y = row * P; y < (row + 1) * P && y < rgb.height; ++y)
        for (int32_t x = 0; x < rgb.width; ++x)
            for (int c = 0; c < 3; ++c) rgb.rows[y][3 * x + c] = (x + y) % 2 ? 255 : 0;
}

TEST(WhiteboardAnalysisTest, WorkingSizeAndBlockSizeFollowTheInputSize) {
    const struct {
        int32_t w, h;
        float scale;
        int32_t block, workW, workH;  // padded work image
    } cases[] = {
        {1280, 720, 1.0f, 13, 1287, 728},    // full size
        {600, 400, 1.0f, 11, 605, 407},      // small: 11-pixel blocks
        {2560, 1440, 2.0f, 15, 1290, 720},   // halved to 1280 x 720
        {4000, 3000, 2.0f, 15, 2010, 1500},  // factor 3.125 becomes 2.0: 2000 x 1500
        {1920, 1080, 1.5f, 15, 1290, 720},   // 1280 x 720
    };
    for (const auto& c : cases) {
        WhiteboardState s;
        ImageBuffer rgb;
        Uniform(rgb, c.w, c.h, 240, 240, 240);
        AnalyzeWhiteboard(s, rgb);
        EXPECT_EQ(s.scale, c.scale) << c.w;
        EXPECT_EQ(s.blockSize, c.block) << c.w;
        EXPECT_EQ(s.workImage.width, c.workW) << c.w;
        EXPECT_EQ(s.workImage.height, c.workH) << c.w;
        EXPECT_EQ(s.blockCols, c.workW / c.block) << c.w;
        EXPECT_EQ(s.blockRows, c.workH / c.block) << c.w;
        EXPECT_EQ(s.analysisFresh, 1);
    }
}

TEST(WhiteboardAnalysisTest, BareWhiteBoardIsOneGroup) {
    WhiteboardState s;
    ImageBuffer rgb;
    Uniform(rgb, 1170, 1170, 255, 255, 255);
    float fraction = 0.0f;
    EXPECT_EQ(AnalyzeWhiteboard(s, rgb, &fraction), 1);
    EXPECT_EQ(fraction, 1.0f);
    EXPECT_EQ(s.groupFraction, 1.0f);
    ASSERT_EQ(s.blockRows, 90);
    ASSERT_EQ(s.blockCols, 90);
    EXPECT_EQ(s.workImage.width, 1170);  // no padding needed
    const WhiteboardBlock& b = s.blocks[90 * 45 + 7];
    EXPECT_EQ(b.colour[0], 251);
    EXPECT_EQ(b.colour[1], 251);
    EXPECT_EQ(b.colour[2], 251);
    EXPECT_EQ(b.notBackground, 0);
    EXPECT_EQ(b.col, 7);
    EXPECT_EQ(b.row, 45);
    EXPECT_EQ(b.width, 13);
}

TEST(WhiteboardAnalysisTest, DarkestBinWrapsTo255) {
    WhiteboardState s;
    ImageBuffer rgb;
    Uniform(rgb, 110, 110, 2, 9, 3);
    AnalyzeWhiteboard(s, rgb);
    ASSERT_FALSE(s.blocks.empty());
    EXPECT_EQ(s.blocks[0].colour[0], 255);
    EXPECT_EQ(s.blocks[0].colour[1], 7);
    EXPECT_EQ(s.blocks[0].colour[2], 255);
}

TEST(WhiteboardAnalysisTest, TexturedBlocksAreNotBackground) {
    WhiteboardState s;
    ImageBuffer rgb;
    Uniform(rgb, 110, 110, 200, 200, 200);
    TextureBlockRow(rgb, 11, 3);
    AnalyzeWhiteboard(s, rgb);
    ASSERT_EQ(s.blockCols, 10);
    EXPECT_EQ(s.blocks[2 * 10 + 4].notBackground, 0);
    EXPECT_EQ(s.blocks[3 * 10 + 4].notBackground, 1);
}

TEST(WhiteboardAnalysisTest, PaddingMirrorsTheEdgeAndLeavesTheCornerBlack) {
    WhiteboardState s;
    ImageBuffer rgb;
    FillRgb(rgb, 20, 15, [](int32_t x, int32_t y, uint8_t* p) {
        p[0] = static_cast<uint8_t>(x + 1);
        p[1] = static_cast<uint8_t>(y + 1);
        p[2] = 100;
    });
    AnalyzeWhiteboard(s, rgb);
    ASSERT_EQ(s.blockSize, 11);
    ASSERT_EQ(s.workImage.width, 22);
    ASSERT_EQ(s.workImage.height, 22);
    EXPECT_EQ(s.workImage.rows[0][3 * 20], 20);      // column 20 repeats column 19
    EXPECT_EQ(s.workImage.rows[0][3 * 21], 19);      // column 21 repeats column 18
    EXPECT_EQ(s.workImage.rows[15][3 * 3 + 1], 15);  // row 15 repeats row 14
    EXPECT_EQ(s.workImage.rows[21][3 * 3 + 1], 9);   // row 21 repeats row 8
    EXPECT_EQ(s.workImage.rows[21][3 * 19 + 2], 100);
    EXPECT_EQ(s.workImage.rows[15][3 * 20 + 2], 0);  // bottom-right corner
    EXPECT_EQ(s.workImage.rows[21][3 * 21 + 2], 0);
}

// A state that analysed and enhanced another image of the same size keeps
// its work image, and analyses as a new state does, whatever the kept image
// held: every byte of the work image (the black corner included) and every
// block.  Unreduced and reduced inputs.
TEST(WhiteboardAnalysisTest, KeptWorkImageAnalysesLikeAFreshOne) {
    for (const int32_t w : {20, 250, 1400}) {
        SCOPED_TRACE(w);
        const int32_t h = w * 3 / 4 + 1;
        ImageBuffer first, second, out;
        FillRgb(first, w, h, [](int32_t x, int32_t y, uint8_t* p) {
            p[0] = static_cast<uint8_t>(200 + (x * 7 + y) % 40);
            p[1] = static_cast<uint8_t>(180 + (x + y) % 60);
            p[2] = 250;
        });
        FillRgb(second, w, h, [](int32_t x, int32_t y, uint8_t* p) {
            p[0] = static_cast<uint8_t>((x * 13) ^ y);
            p[1] = static_cast<uint8_t>(x + 3 * y);
            p[2] = static_cast<uint8_t>(90 + (x / 9) % 20);
        });
        WhiteboardState kept, fresh;
        ASSERT_EQ(EnhanceWhiteboard(kept, first, out), kPathDone);
        // Whatever the kept block holds (the mapping leaves a dark corner
        // dark) is overwritten or cleared.
        for (int32_t y = 0; y < kept.workImage.height; ++y)
            memset(kept.workImage.rows[y], 0x5A, 3 * static_cast<size_t>(kept.workImage.width));
        const uint8_t* block = kept.workImage.data();
        AnalyzeWhiteboard(kept, second);
        AnalyzeWhiteboard(fresh, second);
        EXPECT_EQ(kept.workImage.data(), block);
        ASSERT_EQ(kept.workImage.width, fresh.workImage.width);
        ASSERT_EQ(kept.workImage.height, fresh.workImage.height);
        for (int32_t y = 0; y < fresh.workImage.height; ++y)
            ASSERT_EQ(memcmp(kept.workImage.rows[y], fresh.workImage.rows[y],
                             3 * static_cast<size_t>(fresh.workImage.width)),
                      0)
                << y;
        ASSERT_EQ(kept.blocks.size(), fresh.blocks.size());
        for (size_t i = 0; i < fresh.blocks.size(); ++i) {
            EXPECT_EQ(memcmp(kept.blocks[i].colour, fresh.blocks[i].colour, 3), 0) << i;
            EXPECT_EQ(kept.blocks[i].notBackground, fresh.blocks[i].notBackground) << i;
        }
        EXPECT_EQ(kept.groupSize, fresh.groupSize);
    }
}

TEST(WhiteboardAnalysisTest, ImagesSmallerThanTheirPadStayInsideTheImage) {
    // A 3 x 2 image needs 8 columns and 9 rows of padding: the mirror keeps
    // folding back inside the image.
    WhiteboardState s;
    ImageBuffer rgb;
    FillRgb(rgb, 3, 2, [](int32_t x, int32_t y, uint8_t* p) {
        p[0] = static_cast<uint8_t>(10 * x + 1);
        p[1] = static_cast<uint8_t>(10 * y + 1);
        p[2] = 0;
    });
    const int32_t verdict = AnalyzeWhiteboard(s, rgb);
    EXPECT_EQ(verdict, s.groupFraction >= 0.8f ? 1 : 0);
    ASSERT_EQ(s.workImage.width, 11);
    ASSERT_EQ(s.workImage.height, 11);
    const uint8_t expectedColumns[11] = {1, 11, 21, 21, 11, 1, 1, 11, 21, 21, 11};
    for (int x = 0; x < 11; ++x) EXPECT_EQ(s.workImage.rows[0][3 * x], expectedColumns[x]) << x;
    const uint8_t expectedRows[11] = {1, 11, 11, 1, 1, 11, 11, 1, 1, 11, 11};
    for (int y = 0; y < 11; ++y) EXPECT_EQ(s.workImage.rows[y][1], expectedRows[y]) << y;
    EXPECT_EQ(s.blockRows * s.blockCols, 1);
    // A long thin strip keeps one row in the reduced working image.
    ImageBuffer strip;
    Uniform(strip, 3000, 1, 250, 250, 250);
    AnalyzeWhiteboard(s, strip);
    EXPECT_EQ(s.workImage.height, 15);
    ImageBuffer out;
    EXPECT_EQ(EnhanceWhiteboard(s, strip, out), 0);
    EXPECT_EQ(out.width, 3000);
    EXPECT_EQ(out.height, 1);
}

TEST(WhiteboardAnalysisTest, ColourToleranceProperty) {
    const struct {
        const char* value;
        int32_t level;
    } cases[] = {{nullptr, 7}, {"0", 2}, {"1", 3}, {"2", 4}, {"3", 5},
                 {"4", 6},     {"5", 7}, {"9", 7}, {"", 7},  {"x", 7}};
    for (const auto& c : cases) {
        ScopedProperty prop("PERSIST_ORVA_IMAGECORRECT_WBL", c.value);
        EXPECT_EQ(ReadWhiteboardLevel(), c.level) << (c.value ? c.value : "(unset)");
    }
    // Two halves whose block colours differ by 4 (199 and 203): one group
    // with the default tolerance 7, two with tolerance 2.
    ImageBuffer rgb;
    FillRgb(rgb, 1170, 1170,
            [](int32_t x, int32_t, uint8_t* p) { p[0] = p[1] = p[2] = x < 585 ? 200 : 204; });
    WhiteboardState s;
    {
        ScopedProperty prop("PERSIST_ORVA_IMAGECORRECT_WBL", nullptr);
        EXPECT_EQ(AnalyzeWhiteboard(s, rgb), 1);
        EXPECT_EQ(s.groupFraction, 1.0f);
    }
    {
        ScopedProperty prop("PERSIST_ORVA_IMAGECORRECT_WBL", "0");
        EXPECT_EQ(AnalyzeWhiteboard(s, rgb), 0);
        EXPECT_EQ(s.groupFraction, 0.5f);
    }
}

TEST(WhiteboardAnalysisTest, NeighbourhoodRadiusFollowsTheGridSize) {
    ScopedProperty prop("PERSIST_ORVA_IMAGECORRECT_WBL", nullptr);
    WhiteboardState s;
    ImageBuffer rgb;
    // 5 x 5 blocks: R2 = 1, only left and right neighbours join.
    Uniform(rgb, 55, 55, 255, 255, 255);
    EXPECT_EQ(AnalyzeWhiteboard(s, rgb), 0);
    EXPECT_EQ(s.groupFraction, 0.2f);
    // 20 rows x 30 columns: R2 = 6, r = 2; a textured block row in between
    // separates the rows above from those below, because blocks two rows
    // straight up are no neighbours.
    Uniform(rgb, 330, 220, 255, 255, 255);
    TextureBlockRow(rgb, 11, 10);
    AnalyzeWhiteboard(s, rgb);
    ASSERT_EQ(s.blockRows, 20);
    ASSERT_EQ(s.blockCols, 30);
    EXPECT_EQ(s.groupFraction, 300.0f / 600.0f);
    EXPECT_NE(FindRoot(s.groupParent, 0), FindRoot(s.groupParent, 11 * 30));
    EXPECT_EQ(FindRoot(s.groupParent, 0), FindRoot(s.groupParent, 9 * 30 + 29));
}

TEST(WhiteboardAnalysisTest, WideNeighbourhoodBridgesAThinGap) {
    ScopedProperty prop("PERSIST_ORVA_IMAGECORRECT_WBL", nullptr);
    // 1170 x 1170 white: 90 x 90 blocks, R2 = 18, r = 4.  One textured block
    // row does not split the board.
    WhiteboardState s;
    ImageBuffer rgb;
    Uniform(rgb, 1170, 1170, 255, 255, 255);
    TextureBlockRow(rgb, 13, 40);
    EXPECT_EQ(AnalyzeWhiteboard(s, rgb), 1);
    EXPECT_EQ(s.groupFraction, 89.0f / 90.0f);
}

// Blocks of every kind through both forms of the block statistics: levels
// spread over 1 .. 64 levels around a base (narrow blocks take the
// comparisons, wide ones the histograms of the bins in use), bases at both
// ends of the range, two bins of equal count (the mode is the first), and a
// mode whose window holds just below or just above three quarters.  Blocks
// narrower than the 48 bytes a comparison reads too (more than the last one
// of a row then lies that close to the row's end).
TEST(WhiteboardAnalysisTest, BlockStatisticsByComparisonEqualTheHistograms) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFu;
    };
    for (const int32_t P : {5, 7, 11, 13, 15}) {
        WhiteboardState s;
        s.blockSize = P;
        s.blockCols = 23;
        s.blockRows = 9;
        ASSERT_TRUE(AllocateBuffer3(s.workImage, s.blockCols * P, s.blockRows * P));
        for (int32_t row = 0; row < s.blockRows; ++row)
            for (int32_t col = 0; col < s.blockCols; ++col) {
                const int32_t kind = (row * s.blockCols + col) % 7;
                for (int32_t c = 0; c < 3; ++c) {
                    const int32_t spread = 1 + static_cast<int32_t>(next() % 64);
                    const int32_t base = kind == 0   ? 0
                                         : kind == 1 ? 255 - spread + 1
                                                     : static_cast<int32_t>(next() % 256);
                    for (int32_t y = 0; y < P; ++y)
                        for (int32_t x = 0; x < P; ++x) {
                            const int32_t i = y * P + x;
                            int32_t v = base + static_cast<int32_t>(next() % spread);
                            if (kind == 2)
                                v = i < 2 * P * P / 5 ? 140 : i < 4 * P * P / 5 ? 100 : 120;
                            if (kind == 3) {
                                // Three quarters of the block in bins 20 .. 39
                                // (window of mode 30) give or take a pixel.
                                const int32_t inside =
                                    (3 * P * P) / 4 + (c == 1 ? 1 : -1) + (c == 2);
                                v = i < inside ? 4 * (20 + i % 20) : 4 * (50 + i % 14);
                                if (i < 20) v = 120;
                            }
                            if (v > 255) v = 255;
                            s.workImage.rows[row * P + y][3 * (col * P + x) + c] =
                                static_cast<uint8_t>(v);
                        }
                }
            }
        ComputeWhiteboardBlocks(s, true);
        const std::vector<WhiteboardBlock> compared = s.blocks;
        ComputeWhiteboardBlocks(s, false);
        ASSERT_EQ(compared.size(), s.blocks.size());
        int32_t background = 0;
        for (size_t i = 0; i < compared.size(); ++i) {
            const WhiteboardBlock& a = compared[i];
            const WhiteboardBlock& b = s.blocks[i];
            for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(a.colour[c], b.colour[c]) << P << " " << i;
            EXPECT_EQ(a.notBackground, b.notBackground) << P << " " << i;
            EXPECT_EQ(a.col, b.col);
            EXPECT_EQ(a.row, b.row);
            EXPECT_EQ(a.width, P);
            EXPECT_EQ(a.height, P);
            background += b.notBackground == 0;
        }
        // Both verdicts occur.
        EXPECT_GT(background, 10) << P;
        EXPECT_LT(background, static_cast<int32_t>(compared.size()) - 10) << P;
        // The tie of kind 2: two fifths of the block in level 140 (bin 35),
        // read first, and two fifths in level 100 (bin 25) give bin 25.
        EXPECT_EQ(s.blocks[2].colour[0], 4 * 25 - 1);
    }
}

// The grouping as it reads: every background block tests every block of its
// disc, in row order, and unites the groups of the near ones.
void GroupAllNeighbours(WhiteboardState& s, int32_t level) {
    const int32_t rows = s.blockRows, cols = s.blockCols, count = rows * cols;
    const int32_t r = WhiteboardGroupRadius(rows, cols);
    ResetDisjointSet(s.groupParent, static_cast<size_t>(count));
    s.groupSize.assign(static_cast<size_t>(count), 1);
    for (int32_t u = 0; u < count; ++u) {
        const WhiteboardBlock& bu = s.blocks[u];
        if (bu.notBackground != 0) continue;
        for (int32_t dy = -r; dy <= r; ++dy) {
            // Half-width of the disc's row dy; a row of half-width 0 (straight
            // above or below at distance r) holds no neighbour.
            int32_t hw = 0;
            while ((hw + 1) * (hw + 1) + dy * dy <= r * r) ++hw;
            for (int32_t dx = -hw; dx <= hw && hw > 0; ++dx) {
                const int32_t nr = u / cols + dy, nc = u % cols + dx;
                if ((dx == 0 && dy == 0) || nr < 0 || nr >= rows || nc < 0 || nc >= cols) continue;
                const int32_t v = nr * cols + nc;
                const WhiteboardBlock& bv = s.blocks[v];
                bool near = bv.notBackground == 0;
                for (int32_t c = 0; c < 3; ++c)
                    near = near && abs(bu.colour[c] - bv.colour[c]) <= level;
                if (!near) continue;
                const int32_t a = FindRoot(s.groupParent, u), b = FindRoot(s.groupParent, v);
                if (a == b) continue;
                const int32_t sum = s.groupSize[a] + s.groupSize[b];
                s.groupSize[UniteRoots(s.groupParent, a, b)] = sum;
            }
        }
    }
}

// Random grids of every neighbourhood radius (0 to 6), with chains of
// colours that join only through intermediate blocks and a fifth of the
// blocks textured: the same root for every block, the same root entries
// (their union ranks) and the same group sizes as testing every neighbour.
TEST(WhiteboardAnalysisTest, GroupingEqualsTestingEveryNeighbour) {
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFu;
    };
    const struct {
        int32_t rows, cols;
    } grids[] = {{1, 4},   {5, 5},    {3, 17},    {20, 30},  {40, 50},
                 {61, 86}, {93, 124}, {140, 150}, {200, 190}};
    std::set<int32_t> radii;
    for (const auto& g : grids)
        for (const int32_t level : {2, 7}) {
            radii.insert(WhiteboardGroupRadius(g.rows, g.cols));
            WhiteboardState s;
            s.blockRows = g.rows;
            s.blockCols = g.cols;
            s.blocks.resize(static_cast<size_t>(g.rows) * g.cols);
            for (WhiteboardBlock& b : s.blocks) {
                // Red in four steps of 5 (level 7 joins neighbouring steps
                // only), green and blue in two.
                for (int32_t c = 0; c < 3; ++c)
                    b.colour[c] = static_cast<uint8_t>(200 + 5 * (next() % (c == 0 ? 4 : 2)));
                b.notBackground = next() % 5 == 0;
            }
            GroupAllNeighbours(s, level);
            const DisjointSet parent = s.groupParent;
            const std::vector<int32_t> size = s.groupSize;
            GroupWhiteboardBlocks(s, level);
            DisjointSet reference = parent;
            ASSERT_EQ(s.groupSize, size) << g.rows << "x" << g.cols;
            int32_t joined = 0;
            for (int32_t i = 0; i < g.rows * g.cols; ++i) {
                const int32_t root = FindRoot(reference, i);
                ASSERT_EQ(FindRoot(s.groupParent, i), root) << g.rows << "x" << g.cols << " " << i;
                EXPECT_EQ(s.groupParent[root], reference[root]);
                joined += root != i;
            }
            if (g.rows * g.cols > 100) {
                EXPECT_GT(joined, 0) << g.rows << "x" << g.cols;
            }
        }
    EXPECT_EQ(radii, (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace ORVA
