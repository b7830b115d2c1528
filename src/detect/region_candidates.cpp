#include "api/image_correction_cpu.h"

namespace ORVA {

Status ImageCorrectionCpu::GetRegionCandidates(Image* image, Rect /*roi*/, int32_t /*mode*/,
                                               int32_t /*maxCandidates*/,
                                               uint16_t* numCandidates,
                                               RegionCandidate* candidates) {
    if (image == nullptr || numCandidates == nullptr || candidates == nullptr ||
        pDetector == nullptr)
        return ERROR_INVALID_PARAM;
    return ERROR_UNSUPPORTED;
}

}  // namespace ORVA
