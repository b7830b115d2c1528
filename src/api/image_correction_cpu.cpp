/*
 * Owns the working state behind the image operations and hands each operation the pieces it needs.
 * Init builds that state and DeInit drops it; outside that span the operations are handed null
 * pointers. Image work runs inside AtOperationBoundary, which turns exceptions into status codes.
 * ObjectInternals reaches the same members from outside the class, so what it changes there
 * affects later operations.
 */
#include "api/image_correction_cpu.h"

#include "api/object_internals.h"
#include "api/operation_boundary.h"
#include "detect/detector_state.h"
#include "detect/region_candidates.h"
#include "enhance/auto_enhance_state.h"
#include "enhance/enhance_image.h"
#include "enhance/whiteboard_state.h"
#include "image/runtime_logger.h"
#include "moire/moire_analysis.h"
#include "moire/spectrum_workspace.h"
#include "platform/properties.h"
#include "rectify/rectify.h"

namespace ORVA {

ImageCorrection::ImageCorrection() = default;
ImageCorrection::~ImageCorrection() = default;

// The context must be non-null but is not kept, and the mode has no effect. The new object holds
// no working state until Init is called on it.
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

// Also runs when nothing is built, since Init calls it through DeInit before the first allocation
// and the destructor calls it after any earlier DeInit.
void ImageCorrectionCpu::ReleaseAll() noexcept {
    detector_.reset();
    logger_.reset();
    ReleaseWorkspace(&spectrumWorkspace_);
    whiteboardState_.reset();
    autoEnhanceState_.reset();
}

// Releasing first lets a repeated Init start from fresh state instead of mixing old and new. An
// allocation failure leaves as an exception; members built before it stay owned and go with the
// next DeInit or the destructor.
Status ImageCorrectionCpu::Init() {
    DeInit();
    detector_ = std::make_unique<DetectorState>();
    whiteboardState_ = std::make_unique<WhiteboardState>();
    autoEnhanceState_ = std::make_unique<AutoEnhanceState>();
    logger_ = std::make_unique<RuntimeLogger>(kLogImagePath, kLogTextPath);
    logger_->ReadEnableProperty(kLogProperty);
    spectrumWorkspace_ = nullptr;
    return SUCCESS;
}

Status ImageCorrectionCpu::DeInit() {
    ReleaseAll();
    return SUCCESS;
}

Status ImageCorrectionCpu::ReservedOperation() { return ERROR_INVALID_PARAM; }

Status ImageCorrectionCpu::GetRegionCandidates(Image* image, Rect roi, int32_t mode,
                                               int32_t maxCandidates, uint16_t* numCandidates,
                                               RegionCandidate* candidates) {
    return AtOperationBoundary([&] {
        // The ORVA:: prefix is needed: without it the name would resolve to this member function,
        // not the subsystem's.
        return ORVA::GetRegionCandidates(detector_.get(), logger_.get(), image, roi, mode,
                                         maxCandidates, numCandidates, candidates);
    });
}

Status ImageCorrectionCpu::GetRecitifiedImageDims(Image* image, uint32_t numOfRegions,
                                                  RegionCandidate* pRegions, int32_t scaleMode,
                                                  Rect* dims) {
    return AtOperationBoundary([&] {
        // Passes only whether the detector exists, not the detector itself, so this operation
        // cannot alter the search state.
        return ORVA::GetRecitifiedImageDims(detector_ != nullptr, logger_.get(), image,
                                            numOfRegions, pRegions, scaleMode, dims);
    });
}

Status ImageCorrectionCpu::GetRectifiedImages(Image* image, uint32_t numOfRegions,
                                              RegionCandidate* pRegions, Image* outImages) {
    return AtOperationBoundary([&] {
        return ORVA::GetRectifiedImages(logger_.get(), image, numOfRegions, pRegions, outImages);
    });
}

Status ImageCorrectionCpu::EnhanceImage(Image* inImage, int32_t reserved0, int32_t reserved1,
                                        int32_t mode, Image* outImage) {
    // The second function runs only when the first throws. An error status that ORVA::EnhanceImage
    // returns normally passes through without this copy.
    return AtOperationBoundary(
        [&] {
            return ORVA::EnhanceImage(whiteboardState_.get(), autoEnhanceState_.get(),
                                      spectrumWorkspace_, logger_.get(), inImage, reserved0,
                                      reserved1, mode, outImage);
        },
        [&] { CopyUnenhanced(inImage, outImage); });
}

Status ImageCorrectionCpu::DetectMoirePattern(Image* image, uint8_t* isMoire,
                                              RegionCandidate* region) {
    return AtOperationBoundary([&] {
        return ORVA::DetectMoirePattern(spectrumWorkspace_, logger_.get(), image, isMoire, region);
    });
}

// The library makes no other implementation of ImageCorrection.
namespace {
// The cast is unchecked, so an object of any other derived class would be undefined behaviour.
ImageCorrectionCpu& Cpu(ImageCorrection& object) {
    return static_cast<ImageCorrectionCpu&>(object);
}
}  // namespace

DetectorState* ObjectInternals::Detector(ImageCorrection& object) {
    return Cpu(object).detector_.get();
}
RuntimeLogger* ObjectInternals::Logger(ImageCorrection& object) {
    return Cpu(object).logger_.get();
}
// Returns a reference to the member itself, so a caller can replace the pointer; the object later
// releases whatever it then holds.
SpectrumWorkspace*& ObjectInternals::Workspace(ImageCorrection& object) {
    return Cpu(object).spectrumWorkspace_;
}
WhiteboardState* ObjectInternals::Whiteboard(ImageCorrection& object) {
    return Cpu(object).whiteboardState_.get();
}
AutoEnhanceState* ObjectInternals::AutoEnhance(ImageCorrection& object) {
    return Cpu(object).autoEnhanceState_.get();
}
Status ObjectInternals::ChooseAutoEnhancement(ImageCorrection& object, const Image* image) {
    return AtOperationBoundary([&] {
        // The local copy is dropped on return; callers read the choice from the state, which must
        // therefore exist.
        AutoEnhanceDecision decision;
        return ORVA::ChooseAutoEnhancement(Cpu(object).autoEnhanceState_.get(), image, &decision);
    });
}
Status ObjectInternals::EnhanceChosenWhiteboard(ImageCorrection& object, Image* inImage,
                                                Image* outImage) {
    ImageCorrectionCpu& cpu = Cpu(object);
    AutoEnhanceState* state = cpu.autoEnhanceState_.get();
    return AtOperationBoundary([&] {
        // Uses the whiteboard state inside the automatic state, not whiteboardState_, because the
        // earlier analysis is kept there. The null test avoids forming a member address from a
        // null pointer before Init.
        return ORVA::EnhanceImage(state != nullptr ? &state->whiteboard : nullptr, state,
                                  cpu.spectrumWorkspace_, cpu.logger_.get(), inImage, 0, 0,
                                  ENHANCE_MODE_WHITEBOARD, outImage);
    });
}
// Takes ownership and destroys the previous logger, so a pointer obtained earlier from Logger is
// no longer valid.
void ObjectInternals::ReplaceLogger(ImageCorrection& object,
                                    std::unique_ptr<RuntimeLogger> logger) {
    Cpu(object).logger_ = std::move(logger);
}

}  // namespace ORVA
