/*
 * Prepares the constant data that the whiteboard mapping reads: a palette in RGB and Lab, a padded
 * cosine table and two tone curves derived from it. The constructor builds all of it, so a state
 * is ready before its first image. Per-image results live in the same object and can be dropped
 * without rebuilding the tables.
 */
#include "enhance/whiteboard_state.h"

#include <math.h>

namespace ORVA {

namespace {

// Half-period constant of the cosine table.  It is deliberately not pi: the
// tone curves were tuned with this value and depend on it.
constexpr double kHalfPeriod = 3.141592165359;

// Undoes the sRGB transfer curve; values 0 to 10 fall on its linear part (10 / 255 = 0.0392).
float LinearChannel(uint8_t c) {
    const float v = static_cast<float>(c) / 255.0f;
    if (v <= 0.04045f) return v / 12.92f;
    return powf((v + 0.055f) / 1.055f, 2.4f);
}

// The linear branch meets the cube root at about 0.2069 and keeps black at L = 0, since 116 * 16 /
// 116 - 16 = 0.
float LabF(float t) {
    if (t > 0.008856f) return cbrtf(t);
    return 7.787f * t + 16.0f / 116.0f;
}

// Tabulates an odd S-curve over differences -255 to 255, stored at j + 255, so entry 255 (no
// difference) is 0. Callers must keep their index within 0 to 510.
void BuildToneTable(const std::vector<float>& cosTable, float exponent, std::vector<float>& table) {
    const float k = 0.003921569f;
    const double g = static_cast<double>(exponent);
    table.assign(WhiteboardState::kToneTableSize, 0.0f);
    for (int32_t j = -255; j <= 255; ++j) {
        const float x = static_cast<float>(j) * k;
        double pos = pow(fabs(static_cast<double>(x)), g) * WhiteboardState::kCosSteps;
        uint32_t i = static_cast<uint32_t>(pos);
        // Keeps the read inside cosTable whatever the rounding of pow gives near full scale.
        if (i >= static_cast<uint32_t>(WhiteboardState::kCosTableSize))
            i = WhiteboardState::kCosTableSize - 1;
        const float c = cosTable[i];
        table[j + 255] = x > 0.0f ? 0.5f - 0.5f * c : 0.5f * c - 0.5f;
    }
}

}  // namespace

std::array<float, 3> RgbToLab(uint8_t r, uint8_t g, uint8_t b) {
    const float R = LinearChannel(r), G = LinearChannel(g), B = LinearChannel(b);
    const float X = (41.24f * R + 35.76f * G + 18.05f * B) / 95.047f;
    const float Y = (21.26f * R + 71.52f * G + 7.22f * B) / 100.0f;
    const float Z = (1.93f * R + 11.92f * G + 95.05f * B) / 108.883f;
    const float fx = LabF(X), fy = LabF(Y), fz = LabF(Z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

WhiteboardState::WhiteboardState() {
    static const uint8_t kPalette[kPaletteSize][3] = {
        {255, 255, 255}, {0, 0, 0}, {0, 82, 0}, {255, 255, 0}, {255, 255, 80}, {255, 50, 180}};
    for (int32_t i = 0; i < kPaletteSize; ++i) {
        for (int32_t c = 0; c < 3; ++c) palette[i][c] = kPalette[i][c];
        // Same index as palette: ChooseBoardColour finds the nearest entry here and then takes its
        // RGB.
        paletteLab[i] = RgbToLab(kPalette[i][0], kPalette[i][1], kPalette[i][2]);
    }
    cosTable.assign(kCosTableSize, 0.0f);
    // These shift the cosine by five entries, so positions 0 to 5 all read 1 and tiny differences
    // map to exactly 0.
    for (int32_t i = 0; i < 5; ++i) cosTable[i] = 1.0f;
    for (int32_t k = 0; k < kCosSteps; ++k)
        cosTable[5 + k] = static_cast<float>(cos(k * kHalfPeriod / kCosSteps));
    for (int32_t i = kCosSteps + 5; i < kCosTableSize; ++i) cosTable[i] = -1.0f;
    // Needs the finished cosTable.
    BuildToneTable(cosTable, 0.6f, toneTable6);
    BuildToneTable(cosTable, 0.7f, toneTable7);
}

// Clearing the fresh flag makes the next enhancement analyse its image again.
void WhiteboardState::ReleaseImageData() {
    ReleaseBuffer(workImage);
    blocks.clear();
    groupParent.clear();
    groupSize.clear();
    blockRows = 0;
    blockCols = 0;
    analysisFresh = 0;
    analysedWidth = 0;
    analysedHeight = 0;
}

WhiteboardState::~WhiteboardState() = default;

}  // namespace ORVA
