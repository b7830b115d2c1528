// GetRegionCandidates with fuzzed images, regions of interest, modes and counts.
//
// Inputs whose first byte is 0x80 or more describe a scene (fuzz_scene.h) of
// 24 to 360 pixels a side instead of raw pixels.
#include "fuzz_scene.h"

namespace {

// Raw inputs keep the layout of the first version of this target, so that
// the inputs kept under fuzz/regressions/detect replay unchanged.
void RawTail(orvafuzz::Reader& r, const ORVA::Image& image, ORVA::Rect& roi, int32_t& mode,
             int32_t& maxCandidates) {
    if (r.Bool()) {
        roi = ORVA::Rect{r.I32(), r.I32(), r.I32(), r.I32()};
    } else {
        const int32_t w = image.nWidth > 0 ? image.nWidth : 1;
        const int32_t h = image.nHeight > 0 ? image.nHeight : 1;
        roi.nLocX = r.Range(0, w - 1);
        roi.nLocY = r.Range(0, h - 1);
        roi.nWidth = r.Range(0, w - roi.nLocX);
        roi.nHeight = r.Range(0, h - roi.nLocY);
    }
    mode = r.U8() % 8 == 0 ? r.I32() : 0;
    maxCandidates = r.Bool() ? r.Range(-2, 70000) : r.Range(0, 8);
}

// Scenes mostly search the whole image (a roi of the image's size, whatever
// its origin), sometimes a crop.
void SceneTail(orvafuzz::Reader& r, const ORVA::Image& image, ORVA::Rect& roi, int32_t& mode,
               int32_t& maxCandidates) {
    const int32_t w = image.nWidth, h = image.nHeight;
    if (r.U8() % 4 == 0) {
        roi.nLocX = r.Range(0, w - 1);
        roi.nLocY = r.Range(0, h - 1);
        roi.nWidth = r.Range(0, w - roi.nLocX);
        roi.nHeight = r.Range(0, h - roi.nLocY);
    } else {
        roi = ORVA::Rect{r.Range(-2, 2), r.Range(-2, 2), w, h};
    }
    mode = r.U8() % 32 == 0 ? r.I32() : 0;
    maxCandidates = r.U8() % 8 == 0 ? r.Range(-2, 70000) : r.Range(0, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvafuzz::Reader r(data, size);
    orvafuzz::FuzzImage img;
    ORVA::Rect roi{};
    int32_t mode = 0, maxCandidates = 0;
    if (r.Peek() >= 0x80) {
        r.U8();
        orvafuzz::MakeScene(r, img, 24, 360, 24, 360);
        SceneTail(r, img.image, roi, mode, maxCandidates);
    } else {
        orvafuzz::MakeImage(r, img, 320, true);
        RawTail(r, img.image, roi, mode, maxCandidates);
    }
    const size_t slots = maxCandidates > 0 ? size_t(maxCandidates) : 1;
    std::vector<ORVA::RegionCandidate> out(slots);
    uint16_t n = 0;
    ORVA::ImageCorrection* ic = orvafuzz::Library::For(size);
    ORVA::Status s = ic->GetRegionCandidates(&img.image, roi, mode, maxCandidates, &n, out.data());
    if (s == ORVA::SUCCESS && n > slots) __builtin_trap();
    return 0;
}
