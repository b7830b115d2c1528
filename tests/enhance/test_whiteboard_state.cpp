// The whiteboard state's tables as the enhancement uses them: the tone curves
// through the pixel mapping, the colour conversion of the palette choice, and
// a state released after use enhancing like a new one.
#include <gtest/gtest.h>

#include <string.h>

#include <array>
#include <vector>

#include "enhance/whiteboard.h"
#include "enhance/whiteboard_state.h"
#include "image/avx512_kernels.h"
#include "enhance_test_util.h"

namespace ORVA {
namespace {

// Every channel value 0 .. 255 mapped in a block of value `block` on a board
// of colour `board` (one block covering a 256 x 1 row).
std::vector<uint8_t> MappedRow(const WhiteboardState& tables, uint8_t block, uint8_t board) {
    WhiteboardState s;
    s.toneTable6 = tables.toneTable6;
    s.toneTable7 = tables.toneTable7;
    s.blockSize = 256;
    s.blockRows = s.blockCols = 1;
    s.blocks.resize(1);
    for (int c = 0; c < 3; ++c) {
        s.blocks[0].colour[c] = block;
        s.boardColour[c] = board;
    }
    ImageBuffer in, out;
    EXPECT_EQ(AllocateBuffer3(in, 256, 1), 1);
    EXPECT_EQ(AllocateBuffer3(out, 256, 1), 1);
    for (int x = 0; x < 256; ++x)
        in.rows[0][3 * x] = in.rows[0][3 * x + 1] = in.rows[0][3 * x + 2] = uint8_t(x);
    MapWhiteboardPixels(s, in, out);
    std::vector<uint8_t> row(256);
    for (int x = 0; x < 256; ++x) {
        row[x] = out.rows[0][3 * x];
        EXPECT_EQ(out.rows[0][3 * x + 1], row[x]);
        EXPECT_EQ(out.rows[0][3 * x + 2], row[x]);
    }
    return row;
}

TEST(WhiteboardTones, PixelsKeepTheirOrderAroundTheBoardColour) {
    const WhiteboardState tables;
    for (uint8_t block : {40, 128, 200, 251})
        for (uint8_t board : {255, 230, 170}) {
            SCOPED_TRACE(testing::Message() << "block " << int(block) << " board " << int(board));
            const std::vector<uint8_t> row = MappedRow(tables, block, board);
            // The block's own value becomes the board colour; darker pixels
            // stay at or below it, lighter ones between it and white.
            EXPECT_EQ(row[block], board);
            for (int v = 0; v < 256; ++v) {
                if (v < block) {
                    EXPECT_LE(row[v], board) << v;
                } else if (v > block) {
                    EXPECT_GE(row[v], board) << v;
                }
                if (v > 0) {
                    EXPECT_GE(row[v], row[v - 1]) << v;
                }
            }
            // Ink far below the block value comes out dark.
            if (block >= 128) {
                EXPECT_LT(row[0], board / 8) << int(row[0]);
            }
        }
}

TEST(WhiteboardTones, WhiteBoardStaysWhiteAndDarkInkDark) {
    const WhiteboardState tables;
    const std::vector<uint8_t> row = MappedRow(tables, 251, 255);
    for (int v = 251; v < 256; ++v) EXPECT_EQ(row[v], 255) << v;
    EXPECT_EQ(row[0], 0);
    // The curves flatten towards their ends: a step just below the block
    // value costs less than a step in the middle of the range.
    EXPECT_LT(255 - row[245], row[130] - row[120]);
}

// The pixel mapping through byte permutes (where the processor has them)
// and through plain lookups gives the same bytes: random pixels under blocks
// of many colours, a width and height that cut the last blocks short, runs
// longer than one permute step, into another buffer and in place.
TEST(WhiteboardTones, PermutedMappingEqualsThePlainLookups) {
    for (const int32_t P : {15, 40}) {
        WhiteboardState s;
        s.blockSize = P;
        const int32_t w = 7 * P - 4, h = 3 * P - 2;
        s.blockCols = 7;
        s.blockRows = 3;
        s.blocks.resize(21);
        uint32_t seed = 99u + P;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<uint8_t>(seed >> 24);
        };
        for (WhiteboardBlock& b : s.blocks)
            for (int c = 0; c < 3; ++c) b.colour[c] = next();
        for (int c = 0; c < 3; ++c) s.boardColour[c] = next();
        ImageBuffer in, plain, permuted;
        ASSERT_EQ(AllocateBuffer3(in, w, h), 1);
        ASSERT_EQ(AllocateBuffer3(plain, w, h), 1);
        ASSERT_EQ(AllocateBuffer3(permuted, w, h), 1);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < 3 * w; ++x) in.rows[y][x] = next();
        AllowAvx512Kernels(false);
        MapWhiteboardPixels(s, in, plain);
        AllowAvx512Kernels(true);
        MapWhiteboardPixels(s, in, permuted);
        for (int32_t y = 0; y < h; ++y)
            ASSERT_EQ(memcmp(plain.rows[y], permuted.rows[y], 3 * static_cast<size_t>(w)), 0)
                << P << " row " << y;
        MapWhiteboardPixels(s, in, in);
        for (int32_t y = 0; y < h; ++y)
            ASSERT_EQ(memcmp(plain.rows[y], in.rows[y], 3 * static_cast<size_t>(w)), 0)
                << P << " in place, row " << y;
    }
}

TEST(RgbToLab, KnownColours) {
    const struct {
        uint8_t r, g, b;
        float lab[3], tolerance;
    } cases[] = {
        {255, 255, 255, {100.0f, 0.0f, 0.0f}, 0.02f},
        {0, 0, 0, {0.0f, 0.0f, 0.0f}, 0.0f},
        {255, 255, 0, {97.14f, -21.55f, 94.48f}, 0.05f},  // textbook sRGB / D65 yellow
        {170, 170, 170, {69.6f, 0.0f, 0.0f}, 0.2f},       // the grey board of the enhancement
    };
    for (const auto& c : cases) {
        const std::array<float, 3> lab = RgbToLab(c.r, c.g, c.b);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(lab[k], c.lab[k], c.tolerance) << int(c.r) << " " << k;
    }
}

TEST(WhiteboardState, ReleasedStateEnhancesLikeANewOne) {
    enhance_test::ScopedProperty level("PERSIST_ORVA_IMAGECORRECT_WBL", nullptr);
    ImageBuffer board, other, fresh, again;
    enhance_test::Board(board, 300, 200);
    enhance_test::Uniform(other, 160, 120, 200, 200, 60);
    WhiteboardState used;
    ASSERT_EQ(EnhanceWhiteboard(used, other, again), kPathDone);
    used.ReleaseImageData();
    EXPECT_TRUE(used.blocks.empty());
    EXPECT_TRUE(used.workImage.empty());

    WhiteboardState newState;
    ASSERT_EQ(EnhanceWhiteboard(newState, board, fresh), kPathDone);
    ASSERT_EQ(EnhanceWhiteboard(used, board, again), kPathDone);
    ASSERT_EQ(fresh.width, again.width);
    ASSERT_EQ(fresh.height, again.height);
    for (int32_t y = 0; y < fresh.height; ++y)
        ASSERT_EQ(0, memcmp(fresh.rows[y], again.rows[y], 3 * static_cast<size_t>(fresh.width)))
            << y;
}

}  // namespace
}  // namespace ORVA
