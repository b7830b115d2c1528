// GetRecitifiedImageDims and GetRectifiedImages with fuzzed images, regions
// and output records.
#include "fuzz_common.h"

// Estimates the upright size of up to three fuzzed regions, then warps them into outputs that
// mostly take those sizes. The warp runs even when the estimate fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvafuzz::Reader r(data, size);
    orvafuzz::FuzzImage img;
    orvafuzz::MakeImage(r, img, 256, true);
    const uint32_t regions = r.U8() % 4;
    // With zero regions one record is still made, so the pointers refer to real storage while the
    // count passed stays 0.
    std::vector<ORVA::RegionCandidate> quads(regions ? regions : 1);
    int32_t w = img.image.nWidth > 0 && img.image.nWidth < 4096 ? img.image.nWidth : 64;
    int32_t h = img.image.nHeight > 0 && img.image.nHeight < 4096 ? img.image.nHeight : 64;
    for (auto& q : quads) orvafuzz::MakeRegion(r, q, w, h);
    ORVA::ImageCorrection* ic = orvafuzz::Library::For(size);

    std::vector<ORVA::Rect> dims(quads.size());
    ORVA::Status s =
        ic->GetRecitifiedImageDims(&img.image, regions, quads.data(), r.I32(), dims.data());
    for (uint32_t i = 0; s == ORVA::SUCCESS && i < regions; ++i)
        if (dims[i].nWidth < 0 || dims[i].nHeight < 0) __builtin_trap();

    // Outputs: the estimated size most of the time, otherwise anything small.
    std::vector<orvafuzz::FuzzImage> outs(quads.size());
    std::vector<ORVA::Image> records(quads.size());
    const int32_t format = r.Bool() ? ORVA::FORMAT_NV21 : ORVA::FORMAT_RGB888;
    for (size_t i = 0; i < quads.size(); ++i) {
        int32_t ow, oh;
        // The byte is drawn only after a successful estimate for a real region; three values in
        // four then keep the estimate, unless a side exceeds 1024.
        if (s == ORVA::SUCCESS && i < regions && r.U8() % 4 != 0 && dims[i].nWidth <= 1024 &&
            dims[i].nHeight <= 1024) {
            ow = dims[i].nWidth;
            oh = dims[i].nHeight;
        } else {
            ow = r.Range(0, 96);
            oh = r.Range(0, 96);
        }
        orvafuzz::MakeOutput(r, outs[i], format, ow, oh);
        // The call needs contiguous records, while outs keeps the pixel blocks alive.
        records[i] = outs[i].image;
    }
    ic->GetRectifiedImages(&img.image, regions, quads.data(), records.data());
    return 0;
}
