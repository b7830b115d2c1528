// Pins the candidates of one rendered page photo through the whole detection
// (NV21 conversion, resize, HSV, grey, edges, blobs, lines, enumeration,
// scoring, refinement), so that an unintended change in any stage shows.
// After an intended change, the printed values are the new pins.
#include <stdio.h>

#include <vector>

#include <gtest/gtest.h>

#include "api/image_correction_cpu.h"
#include "image/image_convert.h"
#include "support/corrector.h"
#include "support/scene_frame.h"
#include "support/synthetic_scene.h"

using namespace ORVA;

namespace {

struct Pinned {
    int32_t corners[8];
    float cost;
};

// Tilted page with text on wood, 1280 x 960.
orva_test::SceneSpec GoldenScene() {
    orva_test::SceneSpec s;
    s.width = 1280;
    s.height = 960;
    const double c[8] = {262, 151, 1021, 236, 951, 861, 212, 781};
    for (int k = 0; k < 8; ++k) s.corners[k] = c[k];
    s.seed = 7;
    return s;
}

const Pinned kGolden[] = {
    {{262, 152, 1018, 236, 948, 858, 212, 778}, 18406.2676f},
};

}  // namespace

TEST(DetectionGolden, RenderedPageGivesThePinnedCandidates) {
    const orva_test::RgbPicture pic = orva_test::RenderScene(GoldenScene());
    const int32_t w = pic.width, h = pic.height;
    bool converted = false;
    orva_test::TestImage frame = orva_test::Nv21Of(pic, &converted);
    ASSERT_TRUE(converted);
    Image& image = frame.img;

    orva_test::Corrector corrector;
    ASSERT_EQ(corrector.status(), SUCCESS);
    ImageCorrection& ic = *corrector;
    std::vector<RegionCandidate> out(4);
    uint16_t n = 0;
    ASSERT_EQ(ic.GetRegionCandidates(&image, Rect{0, 0, w, h}, 0, 4, &n, out.data()), SUCCESS);
    out.resize(n);

    std::string actual;
    char line[200];
    for (const RegionCandidate& c : out) {
        snprintf(line, sizeof line, "    {{%d, %d, %d, %d, %d, %d, %d, %d}, %.9gf},\n",
                 c.corners[0], c.corners[1], c.corners[2], c.corners[3], c.corners[4], c.corners[5],
                 c.corners[6], c.corners[7], double(c.cost));
        actual += line;
    }
    const size_t pinned = sizeof kGolden / sizeof kGolden[0];
    bool same = out.size() == pinned;
    for (size_t i = 0; same && i < pinned; ++i) {
        for (int k = 0; k < 8; ++k) same = same && out[i].corners[k] == kGolden[i].corners[k];
        same = same && out[i].cost == kGolden[i].cost;
    }
    EXPECT_TRUE(same) << "candidates now:\n" << actual;
}
