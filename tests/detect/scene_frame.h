// A rendered scene as the NV21 camera frame GetRegionCandidates receives.
#ifndef ORVA_TEST_SCENE_FRAME_H
#define ORVA_TEST_SCENE_FRAME_H

#include <stdint.h>

#include <vector>

#include "image/image_convert.h"
#include "orva/image_correction.h"
#include "synthetic_scene.h"

namespace orvatest {

struct Nv21Frame {
    std::vector<uint8_t> pixels;
    ORVA::Image image{};
    bool ok = false;  // the conversion succeeded
};

// The picture converted to NV21 (even sizes), pitch = width.
inline void ToNv21(const RgbPicture& pic, Nv21Frame& f) {
    const int32_t w = pic.width, h = pic.height;
    f.pixels.assign(static_cast<size_t>(w) * h * 3 / 2, 0);
    f.ok = ORVA::ConvertPixels(ORVA::FORMAT_RGB888, pic.pixels.data(), w, h, 3 * w, 0,
                               ORVA::FORMAT_NV21, f.pixels.data(), w, w) == ORVA::SUCCESS;
    f.image = ORVA::Image{};
    f.image.pData = f.pixels.data();
    f.image.nWidth = w;
    f.image.nHeight = h;
    f.image.nStride = f.image.nStrides[0] = f.image.nStrides[1] = w;
    f.image.sFormat = ORVA::FORMAT_NV21;
    f.image.nChannels = 3;
}

}  // namespace orvatest

#endif  // ORVA_TEST_SCENE_FRAME_H
