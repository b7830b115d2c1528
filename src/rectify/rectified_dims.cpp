#include "api/image_correction_cpu.h"

namespace ORVA {

Status ImageCorrectionCpu::GetRecitifiedImageDims(Image* image, uint32_t /*numOfRegions*/,
                                                  RegionCandidate* pRegions,
                                                  int32_t /*scaleMode*/, Rect* dims) {
    if (image == nullptr || pRegions == nullptr || dims == nullptr || pDetector == nullptr)
        return ERROR_INVALID_PARAM;
    return ERROR_UNSUPPORTED;
}

}  // namespace ORVA
