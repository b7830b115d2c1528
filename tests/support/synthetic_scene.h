// Procedural photo of a page lying on a textured surface, for detection
// tests and benchmarks: a perspective-mapped sheet with lines of "text"
// blocks on a wood-like background, softened and with mild sensor noise.
#ifndef ORVA_TEST_SUPPORT_SYNTHETIC_SCENE_H
#define ORVA_TEST_SUPPORT_SYNTHETIC_SCENE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "orva/image_correction.h"

namespace orva_test {

struct RgbPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // packed R, G, B rows of 3 * width bytes
    uint8_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * 3 * width; }
    const uint8_t* row(int32_t y) const {
        return pixels.data() + static_cast<size_t>(y) * 3 * width;
    }
};

struct SceneSpec {
    int32_t width = 640;
    int32_t height = 480;
    // Page corners (x, y) for the page's top-left, top-right, bottom-right,
    // bottom-left, in pixels of the picture.
    double corners[8] = {120, 80, 520, 100, 500, 420, 140, 400};
    uint32_t seed = 1;
    bool text = true;
    bool wood = true;  // textured background; plain dark grey otherwise
    // Wood of straight parallel grooves (corrugated boards) of this period in
    // pixels, rising at stripeSlope (0: the usual wavy grain).
    double stripePeriod = 0.0;
    double stripeSlope = 0.35;
    // Desk clutter: a second sheet under the page, a sticky note, a phone and
    // a pen lying across the page's lower edge.
    bool clutter = false;
    uint8_t paper[3] = {236, 233, 226};  // page colour (before shading)
    uint8_t plain[3] = {70, 70, 70};     // the surface when not wood
    // A dark printed frame on the page: its inset from the page edge and its
    // width, in page units (0: none).
    double frameInset = 0.0;
    double frameWidth = 0.0;
};

// The rendered scene: spec.width x spec.height pixels, the same bytes on
// every target (integer noise, doubles without contraction).
RgbPicture RenderScene(const SceneSpec& spec);

// Image record over the picture's pixels (RGB888, pitch 3 * width).
inline ORVA::Image RgbImageOf(RgbPicture& pic) {
    ORVA::Image img{};
    img.pData = pic.pixels.data();
    img.nWidth = pic.width;
    img.nHeight = pic.height;
    img.nStride = img.nStrides[0] = 3 * pic.width;
    img.sFormat = ORVA::FORMAT_RGB888;
    img.nChannels = 3;
    return img;
}

}  // namespace orva_test

#endif  // ORVA_TEST_SUPPORT_SYNTHETIC_SCENE_H
