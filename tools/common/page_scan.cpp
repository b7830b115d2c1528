/*
 * Runs a photo through stages that feed each other: the corners found give the page's size, the
 * size gives the buffers, and the last buffer filled is converted to RGB. The first failure ends
 * the scan with a message, so `page.best` may already be written when false comes back.
 */
#include "common/page_scan.h"

#include "common/toolkit.h"

namespace orvatool {

bool ScanPage(ORVA::ImageCorrection* ic, const ORVA::Image& frame, int32_t enhanceMode,
              ScannedPage& page, std::string& error) {
    ORVA::Image* in = const_cast<ORVA::Image*>(&frame);
    uint16_t n = 0;
    ORVA::Status st = ic->GetRegionCandidates(in, ORVA::Rect{0, 0, frame.nWidth, frame.nHeight}, 0,
                                              1, &n, &page.best);
    // No candidate (n == 0) fails the scan even when the call itself succeeds.
    if (st != ORVA::SUCCESS || n == 0) {
        error = std::string("GetRegionCandidates: ") + ORVA::StatusName(st);
        return false;
    }
    ORVA::Rect dims{};
    st = ic->GetRecitifiedImageDims(in, 1, &page.best, 0, &dims);
    if (st != ORVA::SUCCESS) {
        error = std::string("GetRecitifiedImageDims: ") + ORVA::StatusName(st);
        return false;
    }
    // An NV21 frame stays NV21 until the final conversion; a frame of any other format gets RGB888
    // pages.
    const int32_t format =
        frame.sFormat == ORVA::FORMAT_NV21 ? ORVA::FORMAT_NV21 : ORVA::FORMAT_RGB888;
    DeviceImage flat, enhanced;
    if (!flat.Allocate(dims.nWidth, dims.nHeight, format)) {
        error = "cannot allocate the page";
        return false;
    }
    st = ic->GetRectifiedImages(in, 1, &page.best, &flat.image);
    if (st != ORVA::SUCCESS) {
        error = std::string("GetRectifiedImages: ") + ORVA::StatusName(st);
        return false;
    }
    // Points at `flat` unless enhancement runs, then at `enhanced`; both are locals that must
    // outlive its use.
    const ORVA::Image* out = &flat.image;
    if (enhanceMode != kNoEnhancement) {
        if (!enhanced.Allocate(flat.image.nWidth, flat.image.nHeight, format)) {
            error = "cannot allocate the enhanced page";
            return false;
        }
        st = ic->EnhanceImage(&flat.image, 0, 0, enhanceMode, &enhanced.image);
        if (st != ORVA::SUCCESS) {
            error = std::string("EnhanceImage: ") + ORVA::StatusName(st);
            return false;
        }
        out = &enhanced.image;
    }
    return ImageToRgb(*out, page.rgb, error);
}

}  // namespace orvatool
