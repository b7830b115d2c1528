// The one implementation of ORVA::ImageCorrection.  Its operations are
// defined next to the pipelines they drive: region search in src/detect/,
// rectification in src/rectify/, enhancement in src/enhance/, moiré detection
// in src/moire/; construction, Init and DeInit in src/api/.
#ifndef ORVA_IMAGE_CORRECTION_CPU_H
#define ORVA_IMAGE_CORRECTION_CPU_H

#include "orva/image_correction.h"

namespace ORVA {

struct DetectorState;
struct SpectrumWorkspace;
class RuntimeLogger;
struct WhiteboardState;
struct AutoEnhanceState;

class ImageCorrectionCpu : public ImageCorrection {
public:
    ImageCorrectionCpu();
    ~ImageCorrectionCpu() override;

    Status Init() override;
    Status DeInit() override;
    Status GetRegionCandidates(Image* image, Rect roi, int32_t mode, int32_t maxCandidates,
                               uint16_t* numCandidates, RegionCandidate* candidates) override;
    Status ReservedOperation() override;
    Status GetRecitifiedImageDims(Image* image, uint32_t numOfRegions,
                                  RegionCandidate* pRegions, int32_t scaleMode,
                                  Rect* dims) override;
    Status GetRectifiedImages(Image* image, uint32_t numOfRegions, RegionCandidate* pRegions,
                              Image* outImages) override;
    Status EnhanceImage(Image* inImage, int32_t reserved0, int32_t reserved1, int32_t mode,
                        Image* outImage) override;
    Status DetectMoirePattern(Image* image, uint8_t* isMoire,
                              RegionCandidate* region) override;

    // Owned working objects, in this order; all null until Init.
    DetectorState* pDetector = nullptr;
    SpectrumWorkspace* pSpectrumWorkspace = nullptr;
    RuntimeLogger* pLogger = nullptr;
    WhiteboardState* pWhiteboardState = nullptr;
    AutoEnhanceState* pAutoEnhanceState = nullptr;

private:
    void ReleaseAll() noexcept;
};

}  // namespace ORVA

#endif  // ORVA_IMAGE_CORRECTION_CPU_H
