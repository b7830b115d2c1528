#include "detect/region_search.h"

#include <string.h>

#include <algorithm>
#include <chrono>

#include "detect/contrast_grey.h"
#include "image/image_convert.h"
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
    return m <= kWorkingSize ? 1.0f : static_cast<float>(kWorkingSize) / static_cast<float>(m);
}

Point ToSearchedPixels(Point corner, float scale) {
    const float inv = 1.0f / scale;
    return Point{static_cast<int32_t>(static_cast<float>(corner.x) * inv),
                 static_cast<int32_t>(static_cast<float>(corner.y) * inv)};
}

namespace {

// Rows of the block `roi` of a caller's image converted to RGB888, made two
// at a time into a small ring as the reduction asks for them.  Only the roi's
// columns (widened to whole chroma pairs) are converted; each pixel equals
// the one the whole-image conversion gives.
class FrameRows final : public ResizeRowSource {
public:
    FrameRows(const Image& image, const Rect& roi, int32_t ringRows)
        : image_(image), x0_(roi.nLocX), y0_(roi.nLocY) {
        RowPairColumns(image, roi.nLocX, roi.nWidth, xa_, xb_);
        pitch_ = (3 * static_cast<size_t>(xb_ - xa_) + 15) & ~static_cast<size_t>(15);
        // Room for the ring (an even number of rows, at least one pair) and
        // two rows for the last row of an odd height.
        ring_ = ringRows < 2 ? 2 : (ringRows + 1) & ~1;
        block_.resize(pitch_ * static_cast<size_t>(ring_ + 2));
        next_ = y0_ & ~1;
        tailRow_ = -1;
    }

    bool ok() const { return ok_; }

    // Row y of the block (0 = the roi's first row).
    const uint8_t* Row(int32_t y) override {
        const int32_t a = y0_ + y;
        const size_t offset = 3 * static_cast<size_t>(x0_ - xa_);
        if (a == image_.nHeight - 1 && (image_.nHeight & 1) != 0) {
            uint8_t* tail = block_.data() + pitch_ * static_cast<size_t>(ring_);
            if (tailRow_ != a) Convert(a, tail);
            tailRow_ = a;
            return tail + offset;
        }
        // Rows older than the ring are never asked for again; rows skipped
        // over are never asked for at all.
        if (next_ + ring_ <= a) next_ = a & ~1;
        while (next_ <= a) {
            Convert(next_, Slot(next_));
            next_ += 2;
        }
        return Slot(a) + offset;
    }

private:
    uint8_t* Slot(int32_t a) { return block_.data() + pitch_ * static_cast<size_t>(a % ring_); }

    void Convert(int32_t a, uint8_t* dst) {
        if (ConvertRowPairToRGB888(image_, a, xa_, xb_, dst, static_cast<int32_t>(pitch_)) !=
            SUCCESS)
            ok_ = false;
    }

    const Image& image_;
    int32_t x0_, y0_;
    int32_t xa_ = 0, xb_ = 0;
    size_t pitch_ = 0;
    int32_t ring_ = 2;
    int32_t next_ = 0;
    int32_t tailRow_ = -1;
    bool ok_ = true;
    std::vector<uint8_t> block_;
};

}  // namespace

Status SearchWorkingImage(DetectorState& detector, int32_t w, int32_t h, int32_t maxCandidates,
                          std::vector<RegionResult>& results, DetectionTrace* trace) {
    auto last = std::chrono::steady_clock::now();
    const float scale = WorkingScale(w, h);
    if (detector.colour.empty()) return ERROR_NO_MEMORY;
    const int32_t cw = detector.colour.width;
    const int32_t ch = detector.colour.height;

    // The conversion writes every pixel.
    if (!KeepOrAllocate(detector.hsv, cw, ch, 3)) return ERROR_NO_MEMORY;
    vtxColorRGB888ToHSV888u8(detector.colour.data(), cw, ch, detector.colour.stride,
                             detector.hsv.data(), detector.hsv.stride);
    const HueTable& hues = Hues();
    for (int32_t y = 0; y < ch; ++y) {
        uint8_t* row = detector.hsv.rows[y];
        for (int32_t x = 0; x < cw; ++x) row[3 * x] = hues.value[row[3 * x]];
    }
    if (trace) trace->hsvMs += MsSince(last);

    ToContrastGrey(detector.colour, detector.grey, detector.uniformCursor);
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

Status MakeWorkingImage(DetectorState& detector, const Image& image, const Rect& roi) {
    if (!IsSupportedFormat(image.sFormat)) return ERROR_UNSUPPORTED;
    if (!IsValidImage(&image) || roi.nWidth <= 0 || roi.nHeight <= 0 || roi.nLocX < 0 ||
        roi.nLocY < 0 || static_cast<int64_t>(roi.nLocX) + roi.nWidth > image.nWidth ||
        static_cast<int64_t>(roi.nLocY) + roi.nHeight > image.nHeight)
        return ERROR_UNSUPPORTED;
    const int32_t w = roi.nWidth;
    const int32_t h = roi.nHeight;
    if (std::max(w, h) <= kWorkingSize) {
        FrameRows rows(image, roi, 2);
        AllocateBuffer3(detector.colour, w, h);
        for (int32_t y = 0; y < h && !detector.colour.empty(); ++y)
            memcpy(detector.colour.rows[y], rows.Row(y), 3 * static_cast<size_t>(w));
        // The record was checked above: a conversion that fails ran out of
        // memory.
        if (!rows.ok()) {
            ReleaseBuffer(detector.colour);
            return ERROR_NO_MEMORY;
        }
        return SUCCESS;
    }
    const float scale = WorkingScale(w, h);
    const int32_t cw = static_cast<int32_t>(scale * static_cast<float>(w));
    const int32_t ch = static_cast<int32_t>(scale * static_cast<float>(h));
    // Every path below writes the reduced image whole.
    KeepOrAllocate(detector.colour, cw, ch, 3);
    if (image.sFormat == FORMAT_NV21 && cw > 0 && ch > 0) {
        // Converted and reduced in one pass, when the sizes suit it.
        if (detector.colour.empty()) return ERROR_NO_MEMORY;
        const int32_t S0 = image.nStrides[0];
        const PathResult reduced = ReduceYCrCb420Area(
            image.pData, S0, image.pData + static_cast<size_t>(S0) * image.nHeight,
            image.nStrides[1], image.nWidth, image.nHeight, roi.nLocX, roi.nLocY, w, h,
            detector.colour.data(), cw, ch, detector.colour.stride);
        if (reduced == kPathDone) return SUCCESS;
        if (reduced == kPathFailed) {
            ReleaseBuffer(detector.colour);
            return ERROR_NO_MEMORY;
        }
    }
    // The ring holds one destination row's footprint plus a pair.
    FrameRows rows(image, roi, AreaResizeRowSpan(h, ch) + 2);
    if (!detector.colour.empty())
        ResizeAreaRows(rows, w, h, detector.colour.data(), cw, ch, detector.colour.stride);
    if (!rows.ok()) {
        ReleaseBuffer(detector.colour);
        return ERROR_NO_MEMORY;
    }
    return SUCCESS;
}

Status SearchRegions(DetectorState& detector, const Image& image, const Rect& roi,
                     int32_t maxCandidates, std::vector<RegionResult>& results,
                     DetectionTrace* trace, const DetectionParameters& params) {
    detector.params = params;
    auto last = std::chrono::steady_clock::now();
    const Status made = MakeWorkingImage(detector, image, roi);
    if (made != SUCCESS) return made;
    if (trace) trace->resizeMs += MsSince(last);
    return SearchWorkingImage(detector, roi.nWidth, roi.nHeight, maxCandidates, results, trace);
}

}  // namespace ORVA
