// The robust mode's outline scoring: the compiled model reproduces the
// training script's scores exactly, and the side appearance measures what
// the learned ranking relies on.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/quad/learned_scorer.h"
#include "detect/quad/robust_select.h"
#include "image/image_buffer.h"

using namespace ORVA;

// Scores computed by the training script in float arithmetic in the
// library's order: any other evaluation order, a fused multiply-add or a
// threshold rounded the wrong way changes some of them.  The armhf suite runs
// this too, so both targets give the script's scores bit for bit.
// The batch form (all check vectors in one call) must give the same bits.
TEST(LearnedScorer, ReproducesTheTrainingScriptsScoresExactly) {
    ASSERT_GT(kLearnedCheckCount, 0);
    std::vector<float> packed;
    for (int i = 0; i < kLearnedCheckCount; ++i)
        packed.insert(packed.end(), kLearnedChecks[i].features,
                      kLearnedChecks[i].features + kOutlineFeatureCount);
    std::vector<float> batch(kLearnedCheckCount);
    LearnedScores(packed.data(), kLearnedCheckCount, batch.data());
    for (int i = 0; i < kLearnedCheckCount; ++i) {
        const float s = LearnedScore(kLearnedChecks[i].features);
        uint32_t got, gotBatch, want;
        memcpy(&got, &s, sizeof got);
        memcpy(&gotBatch, &batch[i], sizeof gotBatch);
        memcpy(&want, &kLearnedChecks[i].score, sizeof want);
        EXPECT_EQ(got, want) << "check " << i << ": " << s << " vs " << kLearnedChecks[i].score;
        EXPECT_EQ(gotBatch, want) << "check " << i << " in the batch";
    }
}

namespace {

// A bright 40 x 30 rectangle (200, 190, 180) at (20, 15) on a dark (40, 40,
// 40) 80 x 60 image, with an edge map that marks the rectangle's top side only.
struct BrightRectangle {
    DetectorState d;
    BrightRectangle() {
        AllocateBuffer3(d.colour, 80, 60);
        AllocateBuffer1(d.edges, 80, 60);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) {
                const bool in = x >= 20 && x < 60 && y >= 15 && y < 45;
                uint8_t* p = d.colour.rows[y] + 3 * x;
                p[0] = in ? 200 : 40;
                p[1] = in ? 190 : 40;
                p[2] = in ? 180 : 40;
                d.edges.rows[y][x] = (y == 15 && x >= 20 && x < 60) ? 255 : 0;
            }
    }
};

}  // namespace

TEST(SideAppearance, ContrastBrightnessAndSupportAcrossASide) {
    BrightRectangle r;
    struct Case {
        const char* what;
        Point a, b;
        float insideX, insideY;
        float contrast, brightness, support;
        int32_t samples, total;
    } cases[] = {
        // The top side, inside below: every sample straddles the boundary.
        {"top side",
         {22, 15},
         {58, 15},
         40,
         30,
         (160 + 150 + 140) / 765.0f,
         (160 + 150 + 140) / 765.0f,
         1.0f,
         18,
         18},
        // The same side with the inside point above: the sign flips.
        {"top side seen from above",
         {22, 15},
         {58, 15},
         40,
         0,
         (160 + 150 + 140) / 765.0f,
         -(160 + 150 + 140) / 765.0f,
         1.0f,
         18,
         18},
        // Flat background: nothing to see.
        {"line in the background", {5, 52}, {75, 52}, 40, 30, 0, 0, 0, 35, 35},
        // Left side, unsupported by edges.
        {"left side",
         {20, 17},
         {20, 43},
         40,
         30,
         (160 + 150 + 140) / 765.0f,
         (160 + 150 + 140) / 765.0f,
         0.0f,
         13,
         13},
        // Half of it beyond the image: only the samples inside count.
        {"side leaving the image", {40, 52}, {120, 52}, 40, 30, 0, 0, 0, 20, 40},
    };
    for (const Case& c : cases) {
        const SideAppearance s = MeasureSideAppearance(r.d, c.a, c.b, c.insideX, c.insideY);
        EXPECT_FLOAT_EQ(s.contrast, c.contrast) << c.what;
        EXPECT_FLOAT_EQ(s.brightness, c.brightness) << c.what;
        EXPECT_FLOAT_EQ(s.support, c.support) << c.what;
        EXPECT_EQ(s.samples, c.samples) << c.what;
        EXPECT_EQ(s.total, c.total) << c.what;
    }
    // A side of zero length measures nothing.
    const SideAppearance z = MeasureSideAppearance(r.d, {30, 30}, {30, 30}, 40, 30);
    EXPECT_EQ(z.total, 0);
    EXPECT_EQ(z.samples, 0);
}
