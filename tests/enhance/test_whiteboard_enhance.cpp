#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "enhance/whiteboard.h"
#include "enhance_test_util.h"
#include "image/image_convert.h"
#include "support/test_image.h"

namespace ORVA {
namespace {

using enhance_test::Board;
using enhance_test::FillRgb;
using enhance_test::ScopedProperty;
using enhance_test::Uniform;
using orva_test::TestImage;

TEST(WhiteboardEnhanceTest, BareWhiteBoardBecomesPureWhite) {
    ScopedProperty prop("PERSIST_ORVA_IMAGECORRECT_WBL", nullptr);
    WhiteboardState s;
    ImageBuffer rgb, out;
    // Pixels at 255 (above the block colour 251) and a few at 245 (below it).
    FillRgb(rgb, 1170, 1170, [](int32_t x, int32_t y, uint8_t* p) {
        p[0] = p[1] = p[2] = (x % 50 == 0 && y % 50 == 0) ? 245 : 255;
    });
    EXPECT_EQ(EnhanceWhiteboard(s, rgb, out), 0);
    EXPECT_EQ(s.analysisFresh, 0);
    EXPECT_EQ(s.boardColour[0], 255);
    EXPECT_EQ(s.boardColour[1], 255);
    EXPECT_EQ(s.boardColour[2], 255);
    EXPECT_EQ(s.blocks[0].colour[0], 251);
    ASSERT_EQ(out.width, 1170);
    ASSERT_EQ(out.height, 1170);
    EXPECT_EQ(out.rows[1][3], 255);
    EXPECT_EQ(out.rows[1169][3 * 1169 + 2], 255);
    const uint8_t dim = out.rows[50][3 * 50];
    EXPECT_LT(dim, 255);
    EXPECT_GT(dim, 230);
}

TEST(WhiteboardEnhanceTest, BoardColourSnapsToThePaletteOnlyWhenClose) {
    const struct {
        uint8_t r, g, b;      // board pixels
        uint8_t expected[3];  // board colour
    } cases[] = {
        // Group mean 150 -> 170: L* about 70, far from every palette entry.
        {152, 152, 152, {170, 170, 170}},
        // Mean (226, 226, 50) -> (246, 246, 70): the light yellow entry.
        {228, 228, 52, {255, 255, 80}},
    };
    for (const auto& c : cases) {
        WhiteboardState s;
        ImageBuffer rgb, out;
        Uniform(rgb, 260, 260, c.r, c.g, c.b);
        AnalyzeWhiteboard(s, rgb);
        ChooseBoardColour(s);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(s.boardColour[k], c.expected[k]) << int(c.r);
    }
}

TEST(WhiteboardEnhanceTest, EnhancementTwiceAnalysesAgain) {
    WhiteboardState s;
    ImageBuffer white, grey, out;
    Uniform(white, 260, 260, 255, 255, 255);
    Uniform(grey, 260, 260, 152, 152, 152);
    // A fresh analysis of the white board is reused for the grey image ...
    AnalyzeWhiteboard(s, white);
    ASSERT_EQ(EnhanceWhiteboard(s, grey, out), kPathDone);
    EXPECT_EQ(s.boardColour[0], 255);
    // ... but the next enhancement analyses its own input.
    ASSERT_EQ(EnhanceWhiteboard(s, grey, out), kPathDone);
    EXPECT_EQ(s.boardColour[0], 170);
    EXPECT_EQ(out.rows[100][300], 170);
    // A fresh analysis of an image of another size is not reused.
    ImageBuffer small;
    Uniform(small, 200, 130, 152, 152, 152);
    AnalyzeWhiteboard(s, white);
    ASSERT_EQ(EnhanceWhiteboard(s, small, out), kPathDone);
    // 19 x 12 blocks join only along rows: a group of 19 blocks of colour
    // 151 has the mean 151 * 19 / 19.5 = 147.1, plus 20.
    EXPECT_EQ(s.boardColour[0], 167);
    EXPECT_EQ(out.width, 200);
    EXPECT_EQ(out.height, 130);
}

// The result written over its own input equals the one written elsewhere:
// a board reduced for the analysis (1400 px) and one analysed at full size.
TEST(WhiteboardEnhanceTest, ResultMayReplaceItsInput) {
    for (int32_t w : {1400, 300}) {
        SCOPED_TRACE(w);
        ImageBuffer rgb, copy, expected;
        Board(rgb, w, w * 3 / 4);
        Board(copy, w, w * 3 / 4);
        WhiteboardState a, b;
        ASSERT_EQ(EnhanceWhiteboard(a, copy, expected), kPathDone);
        ASSERT_EQ(EnhanceWhiteboard(b, rgb, rgb), kPathDone);
        ASSERT_EQ(rgb.stride, expected.stride);
        for (int32_t y = 0; y < rgb.height; ++y)
            ASSERT_EQ(0, memcmp(rgb.rows[y], expected.rows[y], 3 * static_cast<size_t>(w))) << y;
    }
}

// From a caller-style image straight into another, the result equals the
// buffer result of the source's RGB888 conversion, converted: reduced and
// unreduced analyses, NV21, RGB888 and grey sources, odd heights, in place.
// Images that do not qualify are left alone.
TEST(WhiteboardEnhanceTest, ImageToImageGetsTheConvertedResult) {
    struct Case {
        int32_t w, h, srcFormat, dstFormat;
        bool inPlace;
    };
    for (const Case& c : {Case{1400, 1050, FORMAT_NV21, FORMAT_NV21, false},
                          Case{1400, 1051, FORMAT_RGB888, FORMAT_RGB888, false},
                          Case{1400, 1051, FORMAT_NV21, FORMAT_NV21, true},
                          Case{300, 225, FORMAT_NV21, FORMAT_RGB888, false},
                          Case{301, 227, FORMAT_GRAY, FORMAT_NV21, false},
                          Case{300, 226, FORMAT_RGB888, FORMAT_RGB888, true}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.srcFormat << " -> "
                                          << c.dstFormat << (c.inPlace ? " in place" : ""));
        ImageBuffer rgb, sourceRgb, expected;
        Board(rgb, c.w, c.h);
        TestImage source = TestImage::Padded(c.srcFormat, c.w, c.h, 0, 0xEE);
        ASSERT_EQ(BufferToImage(rgb, c.srcFormat, &source.img), SUCCESS);
        ASSERT_EQ(ImageToBuffer(&source.img, FORMAT_RGB888, sourceRgb), SUCCESS);
        WhiteboardState a, b;
        ASSERT_EQ(EnhanceWhiteboard(a, sourceRgb, expected), kPathDone);
        TestImage want = TestImage::Padded(c.dstFormat, c.w, c.h, 0, 0xEE);
        ASSERT_EQ(BufferToImage(expected, c.dstFormat, &want.img), SUCCESS);
        TestImage other = TestImage::Padded(c.dstFormat, c.w, c.h, 0, 0xEE);
        TestImage& got = c.inPlace ? source : other;
        ASSERT_EQ(EnhanceWhiteboardImage(b, source.img, got.img), kPathDone);
        // Pixel bytes of every row (converting a buffer also copies the
        // padding of equal-pitch rows).
        const int32_t rows = c.dstFormat == FORMAT_NV21 ? c.h + c.h / 2 : c.h;
        for (int32_t y = 0; y < rows; ++y)
            ASSERT_EQ(0, memcmp(got.Row(y), want.Row(y), got.RowBytes())) << "row " << y;
        EXPECT_EQ(b.groupFraction, a.groupFraction);
    }
    TestImage source = TestImage::Padded(FORMAT_NV21, 64, 48, 0, 0x80);
    WhiteboardState s;
    TestImage grey = TestImage::Padded(FORMAT_GRAY, 64, 48, 0, 0xEE);
    TestImage small = TestImage::Padded(FORMAT_NV21, 60, 48, 0, 0xEE);
    const std::vector<uint8_t> greyBefore = grey.block, smallBefore = small.block;
    EXPECT_EQ(EnhanceWhiteboardImage(s, source.img, grey.img), kPathNotApplicable);
    EXPECT_EQ(EnhanceWhiteboardImage(s, source.img, small.img), kPathNotApplicable);
    EXPECT_EQ(grey.block, greyBefore);
    EXPECT_EQ(small.block, smallBefore);
}

TEST(WhiteboardEnhanceTest, BackgroundOfTexturedBlocksComesFromNeighbours) {
    WhiteboardState s;
    s.blockRows = 3;
    s.blockCols = 3;
    s.blocks.assign(9, WhiteboardBlock());
    for (int i = 0; i < 9; ++i) {
        s.blocks[i].colour[0] = static_cast<uint8_t>(100 + 10 * i);
        s.blocks[i].colour[1] = 50;
        s.blocks[i].colour[2] = static_cast<uint8_t>(i);
    }
    s.blocks[4].notBackground = 1;
    FillBlockBackgrounds(s, 8);
    // All eight neighbours are background: the block joins the background
    // with their mean colour.
    EXPECT_EQ(s.blocks[4].notBackground, 0);
    EXPECT_EQ(s.blocks[4].colour[0], 140);  // (100 + ... + 180 - 140) / 8
    EXPECT_EQ(s.blocks[4].colour[1], 50);
    EXPECT_EQ(s.blocks[4].colour[2], 4);

    // One block row of three: the square is clipped, its edge row is counted
    // again when it grows, and the search stops once it covers the grid.
    s.blockRows = 1;
    s.blockCols = 3;
    s.blocks.assign(3, WhiteboardBlock());
    s.blocks[0].notBackground = 1;
    s.blocks[1].colour[0] = 30;
    s.blocks[2].colour[0] = 90;
    FillBlockBackgrounds(s, 8);
    EXPECT_EQ(s.blocks[0].notBackground, 1);
    EXPECT_EQ(s.blocks[0].colour[0], 50);  // (30 + 30 + 90) / 3

    // No background block at all: black.
    s.blocks[0].notBackground = s.blocks[1].notBackground = s.blocks[2].notBackground = 1;
    s.blocks[2].colour[0] = 90;
    FillBlockBackgrounds(s, 8);
    EXPECT_EQ(s.blocks[2].colour[0], 0);
}

TEST(WhiteboardEnhanceTest, StrokesStayDarkOnAnEvenBoard) {
    WhiteboardState s;
    ImageBuffer rgb, out;
    Board(rgb, 1920, 1080);
    AllocateBuffer3(out, 10, 10);  // wrong size: reallocated
    EXPECT_EQ(EnhanceWhiteboard(s, rgb, out), 0);
    ASSERT_EQ(out.width, 1920);
    ASSERT_EQ(out.height, 1080);
    EXPECT_EQ(s.scale, 1.5f);
    // The lit left side and the darker right side both become the board
    // colour; the strokes stay dark.
    const uint8_t board = s.boardColour[0];
    EXPECT_GE(board, 240);
    auto at = [&](int x, int y, int c) { return out.rows[y][3 * x + c]; };
    EXPECT_NEAR(at(100, 10, 0), board, 3);
    EXPECT_NEAR(at(1800, 10, 0), board, 3);
    EXPECT_LT(at(111, 24, 0), 120);  // inside a stroke of row band 3
    EXPECT_LT(at(1811, 24, 0), 120);
}

}  // namespace
}  // namespace ORVA
