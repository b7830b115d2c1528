#include "api/image_correction_cpu.h"

#include "api/runtime_logger.h"
#include "detect/detector_state.h"
#include "enhance/auto_enhance_state.h"
#include "enhance/whiteboard_state.h"
#include "moire/spectrum_workspace.h"

namespace ORVA {

ImageCorrection::ImageCorrection() = default;
ImageCorrection::~ImageCorrection() = default;

ImageCorrection* ImageCorrection::newInstance(Context* context, eImageMode /*mode*/) {
    if (context == nullptr) return nullptr;
    return new ImageCorrectionCpu();
}

Status ImageCorrection::deleteInstance(ImageCorrection* instance) {
    delete instance;
    return SUCCESS;
}

ImageCorrectionCpu::ImageCorrectionCpu() = default;

ImageCorrectionCpu::~ImageCorrectionCpu() { ReleaseAll(); }

void ImageCorrectionCpu::ReleaseAll() noexcept {
    delete pDetector;
    pDetector = nullptr;
    delete pLogger;
    pLogger = nullptr;
    ReleaseWorkspace(&pSpectrumWorkspace);
    delete pWhiteboardState;
    pWhiteboardState = nullptr;
    delete pAutoEnhanceState;
    pAutoEnhanceState = nullptr;
}

Status ImageCorrectionCpu::Init() {
    DeInit();
    pDetector = new DetectorState();
    pWhiteboardState = new WhiteboardState();
    pAutoEnhanceState = new AutoEnhanceState();
    pLogger = new RuntimeLogger(kLogImagePath, kLogTextPath);
    if (pLogger == nullptr) return ERROR_INIT_FAILED;
    pLogger->ReadEnableProperty(kLogProperty);
    pSpectrumWorkspace = nullptr;
    return SUCCESS;
}

Status ImageCorrectionCpu::DeInit() {
    ReleaseAll();
    return SUCCESS;
}

Status ImageCorrectionCpu::ReservedOperation() { return ERROR_INVALID_PARAM; }

}  // namespace ORVA
