#include "detect/region_search.h"

#include <string.h>

#include <algorithm>
#include <chrono>

#include "detect/contrast_grey.h"
#include "image/image_resize.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

// 180/255 rounded just below: multiples of 17 land one lower than the exact
// ratio would give (17 -> 11, 255 -> 179).
double HueFactor() {
    const uint64_t bits = 0x3FE6969696969696ull;
    double f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

struct HueTable {
    uint8_t value[256];
    HueTable() {
        const double f = HueFactor();
        for (int h = 0; h < 256; ++h) value[h] = static_cast<uint8_t>(static_cast<double>(h) * f);
    }
};

const HueTable& Hues() {
    static const HueTable table;
    return table;
}

double MsSince(std::chrono::steady_clock::time_point& last) {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last).count();
    last = now;
    return ms;
}

}  // namespace

uint8_t RescaleHue(uint8_t hue) { return Hues().value[hue]; }

float WorkingScale(int32_t w, int32_t h) {
    const int32_t m = std::max(w, h);
    return m <= kWorkingSize ? 1.0f : 640.0f / static_cast<float>(m);
}

Point ToSearchedPixels(Point corner, float scale) {
    const float inv = 1.0f / scale;
    return Point{static_cast<int32_t>(static_cast<float>(corner.x) * inv),
                 static_cast<int32_t>(static_cast<float>(corner.y) * inv)};
}

Status SearchRegions(DetectorState& detector, const ImageBuffer& rgb, int32_t maxCandidates,
                     std::vector<RegionResult>& results, DetectionTrace* trace) {
    auto last = std::chrono::steady_clock::now();
    const int32_t w = rgb.width;
    const int32_t h = rgb.height;
    const float scale = WorkingScale(w, h);
    if (rgb.empty() || w <= 0 || h <= 0) {
        ReleaseBuffer(detector.colour);
        return ERROR_NO_MEMORY;
    }
    if (std::max(w, h) <= kWorkingSize) {
        AllocateBuffer3(detector.colour, w, h);
        if (!detector.colour.empty())
            memcpy(detector.colour.data(), rgb.data(),
                   static_cast<size_t>(rgb.stride) * static_cast<size_t>(h));
    } else {
        const int32_t cw = static_cast<int32_t>(scale * static_cast<float>(w));
        const int32_t ch = static_cast<int32_t>(scale * static_cast<float>(h));
        AllocateBuffer3(detector.colour, cw, ch);
        if (!detector.colour.empty())
            ResizeArea(rgb.data(), w, h, rgb.stride, detector.colour.data(), cw, ch,
                       detector.colour.stride);
    }
    if (trace) trace->resizeMs += MsSince(last);
    if (detector.colour.empty()) return ERROR_NO_MEMORY;
    const int32_t cw = detector.colour.width;
    const int32_t ch = detector.colour.height;

    AllocateBuffer3(detector.hsv, cw, ch);
    if (detector.hsv.empty()) return ERROR_NO_MEMORY;
    vtxColorRGB888ToHSV888u8(detector.colour.data(), cw, ch, detector.colour.stride,
                             detector.hsv.data(), detector.hsv.stride);
    const HueTable& hues = Hues();
    for (int32_t y = 0; y < ch; ++y) {
        uint8_t* row = detector.hsv.rows[y];
        for (int32_t x = 0; x < cw; ++x) row[3 * x] = hues.value[row[3 * x]];
    }
    if (trace) trace->hsvMs += MsSince(last);

    ToContrastGrey(detector.colour, detector.grey);
    if (trace) trace->greyMs += MsSince(last);

    std::vector<QuadCandidate> candidates;
    uint8_t usedWholeImage = 0;
    RunDetectionPipeline(detector, maxCandidates, candidates, usedWholeImage, trace);

    if (trace) {
        trace->candidates = candidates;
        trace->usedWholeImage = usedWholeImage;
        trace->scale = scale;
    }
    for (const QuadCandidate& c : candidates) {
        RegionResult r;
        if (usedWholeImage != 0) {
            r.corners = {Point{0, 0}, Point{w - 1, 0}, Point{w - 1, h - 1}, Point{0, h - 1}};
        } else {
            r.corners.resize(4);
            for (int k = 0; k < 4; ++k) r.corners[k] = ToSearchedPixels(c.corners[k], scale);
        }
        r.cost = c.score;
        results.push_back(std::move(r));
    }
    return SUCCESS;
}

}  // namespace ORVA
