// The robust detection mode (GetRegionCandidates mode 1) against scenes built
// so that mode 0 picks the wrong outline: a white page on a near-white desk
// (no grey edges along the page), a small card among desk clutter, a page
// with a strong printed inner frame (mode 0 takes the frame), a receipt of
// 6:1 (mode 0 forms no outline that long) and a receipt on corrugated boards
// (their long grooves fill the grouping's room for lines; mode 1 also keeps
// the lines of highest contrast, and finds it).  Mode 1 must
// find each page; mode 0's failure is checked too, so that a scene which
// stops showing the fault is noticed.  On the pinned golden scene mode 1 must
// do as well as mode 0.
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "api/image_correction_cpu.h"
#include "support/corrector.h"
#include "support/scene_frame.h"
#include "support/synthetic_scene.h"

using namespace ORVA;

namespace {

// Jaccard index of two convex quadrilaterals, counted on the pixel grid of a
// w x h picture (pixel centres).
bool InsideConvex(const double* q, double x, double y) {
    int sign = 0;
    for (int k = 0; k < 4; ++k) {
        const double ax = q[2 * k], ay = q[2 * k + 1];
        const double bx = q[(2 * k + 2) % 8], by = q[(2 * k + 3) % 8];
        const double c = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
        const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
        if (s == 0) continue;
        if (sign == 0) sign = s;
        if (s != sign) return false;
    }
    return true;
}

double GridJaccard(const double* a, const double* b, int32_t w, int32_t h) {
    long both = 0, either = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool ia = InsideConvex(a, x, y), ib = InsideConvex(b, x, y);
            both += ia && ib;
            either += ia || ib;
        }
    return either ? double(both) / double(either) : 0.0;
}

// Jaccard index of the best candidate of `mode` on the NV21 frame of the scene.
double BestJaccard(const orva_test::SceneSpec& spec, int32_t mode) {
    orva_test::RgbPicture pic = orva_test::RenderScene(spec);
    const int32_t w = pic.width, h = pic.height;
    bool converted = false;
    orva_test::TestImage frame = orva_test::Nv21Of(pic, &converted);
    EXPECT_TRUE(converted);
    Image& image = frame.img;
    orva_test::Corrector corrector;
    EXPECT_EQ(corrector.status(), SUCCESS);
    ImageCorrection& ic = *corrector;
    RegionCandidate out[4] = {};
    uint16_t n = 0;
    EXPECT_EQ(ic.GetRegionCandidates(&image, Rect{0, 0, w, h}, mode, 4, &n, out), SUCCESS);
    if (n == 0) return 0.0;
    double found[8];
    for (int k = 0; k < 8; ++k) found[k] = out[0].corners[k];
    return GridJaccard(found, spec.corners, w, h);
}

struct Scene {
    const char* what;
    orva_test::SceneSpec spec;
    double robustAtLeast = 0.95;  // mode 1's Jaccard index
};

std::vector<Scene> HardScenes() {
    std::vector<Scene> scenes;
    {
        orva_test::SceneSpec s;  // white paper on a desk of almost the same white
        s.wood = false;
        s.plain[0] = 212, s.plain[1] = 220, s.plain[2] = 230;
        const double c[8] = {150, 70, 500, 95, 478, 430, 128, 402};
        for (int k = 0; k < 8; ++k) s.corners[k] = c[k];
        s.seed = 3;
        scenes.push_back({"white page on a near-white desk", s});
    }
    {
        orva_test::SceneSpec s;  // a card on wood, a tenth of the frame
        s.paper[0] = 196, s.paper[1] = 214, s.paper[2] = 190;
        s.text = false;
        s.clutter = true;
        const double c[8] = {230, 170, 455, 190, 442, 325, 218, 305};
        for (int k = 0; k < 8; ++k) s.corners[k] = c[k];
        s.seed = 5;
        scenes.push_back({"small card on a textured desk", s});
    }
    {
        orva_test::SceneSpec s;  // a form with a heavy printed frame
        s.frameInset = 0.04;
        s.frameWidth = 0.035;
        s.wood = false;
        s.plain[0] = 150, s.plain[1] = 140, s.plain[2] = 130;
        const double c[8] = {120, 60, 520, 80, 505, 430, 135, 415};
        for (int k = 0; k < 8; ++k) s.corners[k] = c[k];
        s.seed = 6;
        scenes.push_back({"page with a strong inner frame", s});
    }
    {
        orva_test::SceneSpec s;  // a till receipt of 6:1 across the frame
        const double c[8] = {40, 205, 600, 190, 602, 283, 42, 298};
        for (int k = 0; k < 8; ++k) s.corners[k] = c[k];
        s.seed = 8;
        // Its short end 40 px from the frame's edge: mode 1 may take the frame's
        // edge for it (0.925).
        scenes.push_back({"receipt of 6:1", s, 0.9});
    }
    {
        orva_test::SceneSpec s;  // a receipt on corrugated boards (8 px grooves)
        s.stripePeriod = 8.0;
        s.stripeSlope = -0.3;
        const double c[8] = {400, 40, 540, 62, 480, 450, 340, 428};
        for (int k = 0; k < 8; ++k) s.corners[k] = c[k];
        s.seed = 9;
        scenes.push_back({"receipt among long parallel grooves", s});
    }
    return scenes;
}

}  // namespace

TEST(RobustDetection, FindsThePagesTheStandardModeMisses) {
    for (const Scene& scene : HardScenes()) {
        const double standard = BestJaccard(scene.spec, 0);
        const double robust = BestJaccard(scene.spec, 1);
        EXPECT_LT(standard, 0.9) << scene.what << ": the scene no longer fails mode 0";
        EXPECT_GE(robust, scene.robustAtLeast) << scene.what << " (mode 0: " << standard << ")";
    }
}

TEST(RobustDetection, AsGoodAsTheStandardModeOnTheGoldenScene) {
    orva_test::SceneSpec s;  // the scene of DetectionGolden
    s.width = 1280;
    s.height = 960;
    const double c[8] = {262, 151, 1021, 236, 951, 861, 212, 781};
    for (int k = 0; k < 8; ++k) s.corners[k] = c[k];
    s.seed = 7;
    const double standard = BestJaccard(s, 0);
    EXPECT_GE(standard, 0.98);
    EXPECT_GE(BestJaccard(s, 1), standard - 0.01);
}

// Mode 1's candidates on one scene, pinned: the colour edges, the outline
// features and the trees must give these exact values on every target (the
// armhf suite runs this too).  After an intended change the printed values are
// the new pins.
TEST(RobustDetection, PinnedCandidatesOfTheLowContrastScene) {
    bool converted = false;
    orva_test::TestImage frame =
        orva_test::Nv21Of(orva_test::RenderScene(HardScenes()[0].spec), &converted);
    ASSERT_TRUE(converted);
    orva_test::Corrector corrector;
    ASSERT_EQ(corrector.status(), SUCCESS);
    ImageCorrection& ic = *corrector;
    RegionCandidate out[4] = {};
    uint16_t n = 0;
    ASSERT_EQ(ic.GetRegionCandidates(&frame.img, Rect{0, 0, 640, 480}, 1, 4, &n, out), SUCCESS);
    const int32_t pinned[8] = {149, 69, 499, 95, 479, 429, 128, 401};
    const uint32_t pinnedCost = 0x3ed8ccdeu;
    ASSERT_GE(n, 1);
    uint32_t cost;
    memcpy(&cost, &out[0].cost, sizeof cost);
    bool same = cost == pinnedCost;
    for (int k = 0; k < 8; ++k) same = same && out[0].corners[k] == pinned[k];
    EXPECT_TRUE(same) << "now: " << out[0].corners[0] << ", " << out[0].corners[1] << ", "
                      << out[0].corners[2] << ", " << out[0].corners[3] << ", " << out[0].corners[4]
                      << ", " << out[0].corners[5] << ", " << out[0].corners[6] << ", "
                      << out[0].corners[7] << "; cost 0x" << std::hex << cost;
}
