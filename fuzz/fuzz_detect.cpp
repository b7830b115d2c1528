// GetRegionCandidates with fuzzed images, regions of interest, modes and counts.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvafuzz::Reader r(data, size);
    orvafuzz::FuzzImage img;
    orvafuzz::MakeImage(r, img, 320, true);
    ORVA::Rect roi;
    if (r.Bool()) {
        roi = ORVA::Rect{r.I32(), r.I32(), r.I32(), r.I32()};
    } else {
        int32_t w = img.image.nWidth > 0 ? img.image.nWidth : 1;
        int32_t h = img.image.nHeight > 0 ? img.image.nHeight : 1;
        roi.nLocX = r.Range(0, w - 1);
        roi.nLocY = r.Range(0, h - 1);
        roi.nWidth = r.Range(0, w - roi.nLocX);
        roi.nHeight = r.Range(0, h - roi.nLocY);
    }
    int32_t mode = r.U8() % 8 == 0 ? r.I32() : 0;
    int32_t maxCandidates = r.Bool() ? r.Range(-2, 70000) : r.Range(0, 8);
    const size_t slots = maxCandidates > 0 ? size_t(maxCandidates) : 1;
    std::vector<ORVA::RegionCandidate> out(slots);
    uint16_t n = 0;
    ORVA::ImageCorrection* ic = orvafuzz::Library::Get().object;
    ORVA::Status s = ic->GetRegionCandidates(&img.image, roi, mode, maxCandidates, &n, out.data());
    if (s == ORVA::SUCCESS && maxCandidates >= 0 && n > size_t(maxCandidates)) __builtin_trap();
    return 0;
}
