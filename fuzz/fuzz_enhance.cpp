// EnhanceImage in every mode (the clean-up extensions too) with fuzzed images and
// output records.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvafuzz::Reader r(data, size);
    orvafuzz::FuzzImage in;
    orvafuzz::MakeImage(r, in, 200, true);
    static const int32_t kModes[] = {ORVA::ENHANCE_MODE_WHITEBOARD, ORVA::ENHANCE_MODE_AUTO,
                                     ORVA::ENHANCE_MODE_COLOR_DOCUMENT, ORVA::ENHANCE_MODE_DEMOIRE,
                                     7};
    static const int32_t kCleanModes[] = {ORVA::ENHANCE_MODE_CLEAN_COLOR,
                                          ORVA::ENHANCE_MODE_CLEAN_GREY,
                                          ORVA::ENHANCE_MODE_BLACK_WHITE};
    // The top eighth of the mode byte picks a clean-up mode.
    const uint8_t modeByte = r.U8();
    const int32_t mode = modeByte >= 224 ? kCleanModes[modeByte % 3] : kModes[modeByte % 5];
    orvafuzz::FuzzImage out;
    if (r.U8() % 4 != 0 && in.image.nWidth > 0 && in.image.nHeight > 0 && in.image.nWidth <= 200 &&
        in.image.nHeight <= 200) {
        // Same size and format as the input, as callers are told to pass.
        int32_t fmt = in.image.sFormat >= 0 && in.image.sFormat <= 5 ? in.image.sFormat : 4;
        if (fmt == 2 || fmt == 3) fmt = 4;
        orvafuzz::MakeOutput(r, out, fmt == ORVA::FORMAT_NV21 ? fmt : ORVA::FORMAT_RGB888,
                             in.image.nWidth, in.image.nHeight);
        if (fmt == ORVA::FORMAT_GRAY || fmt == ORVA::FORMAT_RGBA8888) {
            // Grey and RGBA outputs with their own pitches.
            out.image.sFormat = fmt;
            out.image.nStrides[0] = in.image.nWidth * (fmt == ORVA::FORMAT_GRAY ? 1 : 4);
            out.image.nStride = out.image.nStrides[0];
            out.block.assign(size_t(out.image.nStrides[0]) * in.image.nHeight, 0xCD);
            out.image.pData = out.block.data();
        }
    } else {
        orvafuzz::MakeImage(r, out, 64, true);
    }
    ORVA::ImageCorrection* ic = orvafuzz::Library::For(size);
    ic->EnhanceImage(&in.image, r.I32(), r.I32(), mode, &out.image);
    return 0;
}
