// The one implementation of ORVA::ImageCorrection.  Each operation is a
// one-line forward to the function of its subsystem, which gets only the
// state it needs: region search in src/detect/, rectification in
// src/rectify/, enhancement in src/enhance/, moiré detection in src/moire/.
// Construction, Init and DeInit live here.
#ifndef ORVA_IMAGE_CORRECTION_CPU_H
#define ORVA_IMAGE_CORRECTION_CPU_H

#include <memory>

#include "orva/image_correction.h"

namespace ORVA {

struct AutoEnhanceState;
struct DetectorState;
class ObjectInternals;
class RuntimeLogger;
struct SpectrumWorkspace;
struct WhiteboardState;

class ImageCorrectionCpu : public ImageCorrection {
public:
    ImageCorrectionCpu();
    ~ImageCorrectionCpu() override;
    ImageCorrectionCpu(const ImageCorrectionCpu&) = delete;
    ImageCorrectionCpu& operator=(const ImageCorrectionCpu&) = delete;

    Status Init() override;
    Status DeInit() override;
    Status GetRegionCandidates(Image* image, Rect roi, int32_t mode, int32_t maxCandidates,
                               uint16_t* numCandidates, RegionCandidate* candidates) override;
    Status ReservedOperation() override;
    Status GetRecitifiedImageDims(Image* image, uint32_t numOfRegions, RegionCandidate* pRegions,
                                  int32_t scaleMode, Rect* dims) override;
    Status GetRectifiedImages(Image* image, uint32_t numOfRegions, RegionCandidate* pRegions,
                              Image* outImages) override;
    Status EnhanceImage(Image* inImage, int32_t reserved0, int32_t reserved1, int32_t mode,
                        Image* outImage) override;
    Status DetectMoirePattern(Image* image, uint8_t* isMoire, RegionCandidate* region) override;

private:
    friend class ObjectInternals;

    void ReleaseAll() noexcept;

    // Owned working objects, released in this order; all null until Init.
    std::unique_ptr<DetectorState> detector_;
    std::unique_ptr<RuntimeLogger> logger_;
    SpectrumWorkspace* spectrumWorkspace_ = nullptr;  // released by ReleaseWorkspace
    std::unique_ptr<WhiteboardState> whiteboardState_;
    std::unique_ptr<AutoEnhanceState> autoEnhanceState_;
};

}  // namespace ORVA

#endif  // ORVA_IMAGE_CORRECTION_CPU_H
