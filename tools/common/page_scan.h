// The page of a photo for the measuring programs: the best candidate of
// GetRegionCandidates, flattened by GetRectifiedImages at the size
// GetRecitifiedImageDims gives, optionally through EnhanceImage, as RGB.
#ifndef ORVA_PAGE_SCAN_H
#define ORVA_PAGE_SCAN_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

#include "orva/image_correction.h"

namespace orvatool {

struct ScannedPage {
    ORVA::RegionCandidate best{};  // the page's corners in the photo
    cv::Mat rgb;                   // the flat page
};

// Enhancement for ScanPage: none, or an EnhanceImage mode.
constexpr int32_t kNoEnhancement = -1;

// Scans `frame` with `ic`; false with a message naming the failed stage.
bool ScanPage(ORVA::ImageCorrection* ic, const ORVA::Image& frame, int32_t enhanceMode,
              ScannedPage& page, std::string& error);

}  // namespace orvatool

#endif  // ORVA_PAGE_SCAN_H
