// Every operation on camera-sized frames: 640 x 480 to 2000 x 1500 pixels
// drawn from a compact scene description (fuzz_scene.h: a few dozen bytes
// give the size, format, background, pages and strokes; sizes lean towards
// the small end so that most inputs run fast), so that the fuzzer
// reaches the full-size paths (the reduction to the working size, the tiled
// and single spectrum layouts, the enhancement of a whole page) that the
// small images of the other targets never take.
#include "fuzz_scene.h"

namespace {

// An output record of the input's format and size, with a block as large as
// the record claims (grey and RGBA outputs included).
void SameLayout(orvafuzz::Reader& r, const ORVA::Image& in, orvafuzz::FuzzImage& out) {
    const int32_t f = in.sFormat;
    orvafuzz::MakeOutput(r, out, f == ORVA::FORMAT_NV21 ? f : ORVA::FORMAT_RGB888, in.nWidth,
                         in.nHeight);
    if (f == ORVA::FORMAT_GRAY || f == ORVA::FORMAT_RGBA8888) {
        out.image.sFormat = f;
        out.image.nStrides[0] = in.nWidth * orvafuzz::BytesPerPixel(f);
        out.image.nStride = out.image.nStrides[0];
        out.block.assign(size_t(out.image.nStrides[0]) * in.nHeight, 0xCD);
        out.image.pData = out.block.data();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvafuzz::Reader r(data, size);
    orvafuzz::FuzzImage img;
    orvafuzz::MakeScene(r, img, 640, 2000, 480, 1500, orvafuzz::SizeChoice::kSkewed);
    ORVA::Image& frame = img.image;
    ORVA::ImageCorrection* ic = orvafuzz::Library::For(size);
    const int32_t w = frame.nWidth, h = frame.nHeight;
    switch (r.U8() % 4) {
        case 0: {
            const int32_t max = r.Range(1, 8);
            std::vector<ORVA::RegionCandidate> found(static_cast<size_t>(max));
            uint16_t n = 0;
            const ORVA::Status s =
                ic->GetRegionCandidates(&frame, ORVA::Rect{0, 0, w, h}, 0, max, &n, found.data());
            if (s == ORVA::SUCCESS && (n < 1 || n > max)) __builtin_trap();
            break;
        }
        case 1: {
            // A page found in the frame, or corners from the bytes.
            ORVA::RegionCandidate page{};
            uint16_t n = 0;
            if (r.Bool()) {
                ic->GetRegionCandidates(&frame, ORVA::Rect{0, 0, w, h}, 0, 1, &n, &page);
            }
            if (n == 0) orvafuzz::MakeRegion(r, page, w, h);
            ORVA::Rect dims{};
            if (ic->GetRecitifiedImageDims(&frame, 1, &page, 0, &dims) != ORVA::SUCCESS) break;
            if (dims.nWidth <= 0 || dims.nHeight <= 0 || dims.nWidth % 8 != 0) __builtin_trap();
            // Sizes beyond a few times the frame only slow the fuzzer down.
            if (int64_t(dims.nWidth) * dims.nHeight > 4 * int64_t(w) * h) break;
            orvafuzz::FuzzImage out;
            orvafuzz::MakeOutput(r, out, r.Bool() ? ORVA::FORMAT_NV21 : ORVA::FORMAT_RGB888,
                                 dims.nWidth, dims.nHeight);
            ic->GetRectifiedImages(&frame, 1, &page, &out.image);
            break;
        }
        case 2: {
            static const int32_t kModes[] = {ORVA::ENHANCE_MODE_WHITEBOARD, ORVA::ENHANCE_MODE_AUTO,
                                             ORVA::ENHANCE_MODE_COLOR_DOCUMENT,
                                             ORVA::ENHANCE_MODE_DEMOIRE};
            const int32_t mode = kModes[r.U8() % 4];
            orvafuzz::FuzzImage out;
            SameLayout(r, frame, out);
            const ORVA::Status s = ic->EnhanceImage(&frame, 0, 0, mode, &out.image);
            if (s != ORVA::SUCCESS && s != ORVA::ERROR_NO_MEMORY &&
                s != ORVA::ERROR_PROCESSING_FAILED)
                __builtin_trap();
            break;
        }
        default: {
            uint8_t moire = 0xEE;
            ORVA::RegionCandidate region{};
            const ORVA::Status s =
                ic->DetectMoirePattern(&frame, &moire, r.Bool() ? &region : nullptr);
            if (s == ORVA::SUCCESS && moire > 1) __builtin_trap();
            break;
        }
    }
    return 0;
}
