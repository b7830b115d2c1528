#include "api/image_correction_cpu.h"

namespace ORVA {

Status ImageCorrectionCpu::DetectMoirePattern(Image* image, uint8_t* isMoire,
                                              RegionCandidate* /*region*/) {
    if (image == nullptr || isMoire == nullptr) return ERROR_INVALID_PARAM;
    return ERROR_UNSUPPORTED;
}

}  // namespace ORVA
