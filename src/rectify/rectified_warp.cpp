#include "api/image_correction_cpu.h"

namespace ORVA {

Status ImageCorrectionCpu::GetRectifiedImages(Image* image, uint32_t /*numOfRegions*/,
                                              RegionCandidate* pRegions, Image* outImages) {
    if (image == nullptr || pRegions == nullptr || outImages == nullptr)
        return ERROR_INVALID_PARAM;
    return ERROR_UNSUPPORTED;
}

}  // namespace ORVA
