// A rendered scene as the NV21 camera frame GetRegionCandidates receives,
// converted by the library itself (so that the detection tests see the bytes
// a caller's conversion through the library would give).
#ifndef ORVA_TEST_SUPPORT_SCENE_FRAME_H
#define ORVA_TEST_SUPPORT_SCENE_FRAME_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <map>
#include <memory>

#include "image/image_convert.h"
#include "orva/image_correction.h"
#include "support/synthetic_scene.h"
#include "support/test_image.h"

namespace orva_test {

// The picture converted to NV21 (even sizes), pitches = width; *converted
// says whether the conversion succeeded.
inline TestImage Nv21Of(const RgbPicture& pic, bool* converted) {
    const int32_t w = pic.width, h = pic.height;
    TestImage frame(ORVA::FORMAT_NV21, w, h);
    *converted = ORVA::ConvertPixels(ORVA::FORMAT_RGB888, pic.pixels.data(), w, h, 3 * w, 0,
                                     ORVA::FORMAT_NV21, frame.block.data(), w, w) == ORVA::SUCCESS;
    return frame;
}

// The NV21 frame of the scene `spec()` under `key`, rendered and converted on
// the first call with that key and kept for the life of the program (the
// benchmarks time many calls on one frame); a failed conversion is reported
// on stderr.
inline const TestImage& KeptNv21Frame(int64_t key, const std::function<SceneSpec()>& spec) {
    static std::map<int64_t, std::unique_ptr<TestImage>> kept;
    std::unique_ptr<TestImage>& frame = kept[key];
    if (!frame) {
        bool converted = false;
        frame = std::make_unique<TestImage>(Nv21Of(RenderScene(spec()), &converted));
        if (!converted) fprintf(stderr, "the scene cannot be converted to NV21\n");
    }
    return *frame;
}

}  // namespace orva_test

#endif  // ORVA_TEST_SUPPORT_SCENE_FRAME_H
