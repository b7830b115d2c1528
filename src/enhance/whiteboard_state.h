// Tables and working planes of the whiteboard analysis and enhancement, built
// by Init and kept by the image-correction object.
#ifndef ORVA_WHITEBOARD_STATE_H
#define ORVA_WHITEBOARD_STATE_H

#include <stdint.h>

#include <array>
#include <vector>

#include "image/disjoint_set.h"
#include "image/image_buffer.h"

namespace ORVA {

// One square block of the analysis grid.
struct WhiteboardBlock {
    uint8_t colour[3] = {0, 0, 0};  // modal colour; background estimate after FillBlockBackgrounds
    int32_t col = 0;
    int32_t row = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t notBackground = 0;  // 0 = uniform board block, 1 = textured / not board
};

struct WhiteboardState {
    static constexpr int32_t kCosSteps = 20000;
    static constexpr int32_t kCosTableSize = kCosSteps + 10;
    static constexpr int32_t kToneTableSize = 511;
    static constexpr int32_t kPaletteSize = 6;

    WhiteboardState();
    ~WhiteboardState();
    WhiteboardState(const WhiteboardState&) = delete;
    WhiteboardState& operator=(const WhiteboardState&) = delete;

    uint8_t analysisFresh = 0;  // 1 right after an analysis, cleared by enhancement
    ImageBuffer workImage;      // analysis copy, mirrored out to whole blocks;
                                // after an enhancement, its tone-mapped pixels
    std::vector<float> cosTable;    // kCosTableSize entries, padded by 5 on each side
    std::vector<float> toneTable6;  // S-curve, exponent 0.6, index j + 255
    std::vector<float> toneTable7;  // S-curve, exponent 0.7, index j + 255
    int32_t cosSteps = kCosSteps;
    float scale = 1.0f;  // analysis downscale factor
    uint8_t boardColour[3] = {0, 0, 0};
    std::vector<WhiteboardBlock> blocks;  // row-major grid of the last analysis
    DisjointSet groupParent;
    std::vector<int32_t> groupSize;  // meaningful at roots
    std::array<std::array<uint8_t, 3>, kPaletteSize> palette{};
    std::array<std::array<float, 3>, kPaletteSize> paletteLab{};
    int32_t blockRows = 0;
    int32_t blockCols = 0;
    int32_t blockSize = 15;

    // Not consulted by the pipeline itself: what the last analysis measured
    // and on which input size, so that an enhancement never reuses the
    // analysis of an image of another size.
    float groupFraction = 0.0f;
    int32_t analysedWidth = 0;
    int32_t analysedHeight = 0;

    // Releases the per-image buffers and arrays (the tables stay).
    void ReleaseImageData();
};

// sRGB bytes to CIE L*a*b* (D65), single precision.
std::array<float, 3> RgbToLab(uint8_t r, uint8_t g, uint8_t b);

}  // namespace ORVA

#endif  // ORVA_WHITEBOARD_STATE_H
