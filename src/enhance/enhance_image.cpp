#include "api/image_correction_cpu.h"

namespace ORVA {

Status ImageCorrectionCpu::EnhanceImage(Image* inImage, int32_t /*reserved0*/,
                                        int32_t /*reserved1*/, int32_t /*mode*/,
                                        Image* outImage) {
    if (inImage == nullptr || outImage == nullptr) return ERROR_INVALID_PARAM;
    return ERROR_UNSUPPORTED;
}

}  // namespace ORVA
