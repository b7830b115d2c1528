// GetRegionCandidates: argument checks, logging, the
// conversion of the caller's image, the region search on the region of
// interest, and the copy of the results into the caller's records.
#include <string.h>

#include <algorithm>
#include <vector>

#include "detect/region_candidates.h"

#include "detect/detector_state.h"
#include "detect/region_search.h"
#include "image/image_buffer.h"
#include "image/image_convert.h"
#include "image/runtime_logger.h"

namespace ORVA {

namespace {

// Most records a 16-bit count can describe.
constexpr int64_t kMaxRecords = 65535;

// A record the conversion can read: refused before anything else is done.
// Formats the conversion does not know are let through so that the call ends
// with ERROR_UNSUPPORTED after the input has been logged.
bool AcceptableImage(const Image* image) {
    if (image->pData == nullptr || image->nWidth <= 0 || image->nHeight <= 0) return false;
    if (!IsSupportedFormat(image->sFormat)) return true;
    return IsValidImage(image);
}

enum class RoiKind { kWholeImage, kEmpty, kCrop, kInvalid };

// The whole image whenever the roi has the image's size (its origin is then
// ignored); an empty search for a zero width or height; otherwise the roi must
// lie inside the image.
RoiKind ClassifyRoi(const Rect& roi, const Image& image) {
    if (roi.nWidth == image.nWidth && roi.nHeight == image.nHeight) return RoiKind::kWholeImage;
    if (roi.nWidth < 0 || roi.nHeight < 0) return RoiKind::kInvalid;
    if (roi.nWidth == 0 || roi.nHeight == 0) return RoiKind::kEmpty;
    if (roi.nLocX < 0 || roi.nLocY < 0) return RoiKind::kInvalid;
    if (static_cast<int64_t>(roi.nLocX) + roi.nWidth > image.nWidth) return RoiKind::kInvalid;
    if (static_cast<int64_t>(roi.nLocY) + roi.nHeight > image.nHeight) return RoiKind::kInvalid;
    return RoiKind::kCrop;
}

}  // namespace

Status GetRegionCandidates(DetectorState* pDetector, RuntimeLogger* pLogger, Image* image, Rect roi,
                           int32_t mode, int32_t maxCandidates, uint16_t* numCandidates,
                           RegionCandidate* candidates) {
    if (pDetector == nullptr || image == nullptr || numCandidates == nullptr ||
        candidates == nullptr)
        return ERROR_INVALID_PARAM;
    if (!AcceptableImage(image)) return ERROR_INVALID_PARAM;
    const RoiKind roiKind = ClassifyRoi(roi, *image);
    if (roiKind == RoiKind::kInvalid) return ERROR_INVALID_PARAM;

    if (pLogger != nullptr) {
        pLogger->StartLog("GetRegionCandidates:input");
        pLogger->DumpImage(*image);
        pLogger->LogImage("input image", *image);
        pLogger->LogRect("roi", roi);
        pLogger->LogInt("mode", mode);
        pLogger->LogInt("max candidate", maxCandidates);
    }

    if (!IsSupportedFormat(image->sFormat)) return ERROR_UNSUPPORTED;
    // Mode 0 is the fixed linear model; mode 1 the robust detection.
    if (mode != 0 && mode != 1) return ERROR_INVALID_PARAM;
    const DetectionParameters params =
        mode == 1 ? RobustDetectionParameters() : DetectionParameters();

    // Only the searched block is converted, a few rows at a time, straight into
    // the reduction to the working size.
    std::vector<RegionResult> results;
    Point offset{0, 0};
    if (roiKind != RoiKind::kEmpty) {
        const Rect block =
            roiKind == RoiKind::kWholeImage ? Rect{0, 0, image->nWidth, image->nHeight} : roi;
        // A search that runs out of memory (converting the block, or in its
        // working planes) is reported; the outputs stay untouched.
        const Status searched =
            SearchRegions(*pDetector, *image, block, maxCandidates, results, nullptr, params);
        if (searched != SUCCESS) return searched;
        if (roiKind == RoiKind::kCrop) offset = Point{roi.nLocX, roi.nLocY};
    }
    // An empty roi ends with no candidates.

    // The caller has room for max(maxCandidates, 1) records.
    const int64_t room = std::max<int64_t>(maxCandidates, 1);
    const int64_t written = std::min<int64_t>(
        std::min<int64_t>(static_cast<int64_t>(results.size()), room), kMaxRecords);
    *numCandidates = static_cast<uint16_t>(written);
    for (int64_t i = 0; i < written; ++i) {
        RegionCandidate& out = candidates[i];
        for (int k = 0; k < 4; ++k) {
            out.corners[2 * k] = results[i].corners[k].x + offset.x;
            out.corners[2 * k + 1] = results[i].corners[k].y + offset.y;
        }
        out.cost = results[i].cost;
    }

    if (pLogger != nullptr) {
        pLogger->AppendTitle("GetRegionCandidates:result");
        pLogger->LogInt("numCandidates", static_cast<int32_t>(written));
        pLogger->LogRegions("RegionCandidates[%d]", candidates, static_cast<uint32_t>(written));
    }
    return SUCCESS;
}

}  // namespace ORVA
