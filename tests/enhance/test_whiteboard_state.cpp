#include <math.h>

#include <gtest/gtest.h>

#include "enhance/whiteboard_state.h"

namespace ORVA {
namespace {

TEST(WhiteboardStateTest, CosineTableIsPaddedWithOnesAndMinusOnes) {
    WhiteboardState s;
    ASSERT_EQ(s.cosTable.size(), 20010u);
    EXPECT_EQ(s.cosSteps, 20000);
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(s.cosTable[i], 1.0f) << i;
    for (int i = 20005; i <= 20009; ++i) EXPECT_EQ(s.cosTable[i], -1.0f) << i;
    // Entry 5 + k is the cosine of k steps of the (slightly short) half period.
    EXPECT_EQ(s.cosTable[5 + 10000], static_cast<float>(cos(10000 * 3.141592165359 / 20000)));
}

TEST(WhiteboardStateTest, ToneTablesAreOddSCurvesThatStopShortOfOne) {
    WhiteboardState s;
    ASSERT_EQ(s.toneTable6.size(), 511u);
    ASSERT_EQ(s.toneTable7.size(), 511u);
    EXPECT_EQ(s.toneTable6[255], 0.0f);
    EXPECT_EQ(s.toneTable7[255], 0.0f);
    // The ends read cosTable[20000], five steps before the end of the period.
    EXPECT_EQ(s.toneTable6[510], s.cosTable[20000] * -0.5f + 0.5f);
    EXPECT_NEAR(s.toneTable6[510], 0.99999988f, 1e-7f);
    EXPECT_NEAR(s.toneTable6[0], -0.99999988f, 1e-7f);
    EXPECT_LT(s.toneTable6[510], 1.0f);
    EXPECT_NEAR(s.toneTable6[383], 0.74232f, 2e-5f);
    EXPECT_NEAR(s.toneTable7[383], 0.67967f, 2e-5f);
    for (int j = 1; j <= 255; ++j) {
        EXPECT_EQ(s.toneTable6[255 + j], -s.toneTable6[255 - j]) << j;
        EXPECT_GE(s.toneTable6[255 + j], s.toneTable6[254 + j]) << j;
        EXPECT_GE(s.toneTable7[255 + j], s.toneTable7[254 + j]) << j;
    }
}

TEST(WhiteboardStateTest, PaletteAndItsLabValues) {
    WhiteboardState s;
    const uint8_t expected[6][3] = {{255, 255, 255}, {0, 0, 0},      {0, 82, 0},
                                    {255, 255, 0},   {255, 255, 80}, {255, 50, 180}};
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(s.palette[i][c], expected[i][c]);
    EXPECT_NEAR(s.paletteLab[0][0], 100.0f, 0.01f);
    EXPECT_NEAR(s.paletteLab[0][1], 0.0f, 0.02f);
    EXPECT_NEAR(s.paletteLab[0][2], 0.0f, 0.02f);
    EXPECT_EQ(s.paletteLab[1][0], 0.0f);
    EXPECT_EQ(s.paletteLab[1][1], 0.0f);
    EXPECT_EQ(s.paletteLab[1][2], 0.0f);
    // Yellow, a textbook value of the sRGB / D65 conversion.
    EXPECT_NEAR(s.paletteLab[3][0], 97.14f, 0.05f);
    EXPECT_NEAR(s.paletteLab[3][1], -21.55f, 0.05f);
    EXPECT_NEAR(s.paletteLab[3][2], 94.48f, 0.05f);
    // A mid grey is about L* 70 (the grey board of the enhancement).
    EXPECT_NEAR(RgbToLab(170, 170, 170)[0], 69.6f, 0.2f);
}

TEST(WhiteboardStateTest, ConstructionLeavesNoAnalysis) {
    WhiteboardState s;
    EXPECT_EQ(s.analysisFresh, 0);
    EXPECT_EQ(s.scale, 1.0f);
    EXPECT_EQ(s.blockCols, 0);
    EXPECT_EQ(s.blockSize, 15);
    EXPECT_TRUE(s.workImage.empty());
    EXPECT_TRUE(s.blocks.empty());
    EXPECT_EQ(s.boardColour[0] | s.boardColour[1] | s.boardColour[2], 0);
}

}  // namespace
}  // namespace ORVA
