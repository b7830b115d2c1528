#include "image/image_buffer.h"
#include "image/image_convert.h"
#include "image/runtime_logger.h"
#include "moire/moire_analysis.h"
#include "moire/spectrum_workspace.h"
#include "platform/status.h"

namespace ORVA {

Status DetectMoirePattern(SpectrumWorkspace*& pSpectrumWorkspace, RuntimeLogger* pLogger,
                          Image* image, uint8_t* isMoire, RegionCandidate* region) {
    // The flag is the operation's only mandatory result: without a place for
    // it the call is refused like a missing image.
    if (image == nullptr || isMoire == nullptr) return ERROR_INVALID_PARAM;
    // An image in a layout the conversion does not know is refused with the
    // conversion's own status; a malformed record of a known layout as an
    // invalid parameter.  Both before anything is logged.
    if (!IsSupportedFormat(image->sFormat)) return ERROR_UNSUPPORTED;
    if (!IsValidImage(image)) return ERROR_INVALID_PARAM;

    if (pLogger != nullptr) {
        pLogger->DumpImage(*image);
        pLogger->StartLog("DetectMoirePattern:input");
        pLogger->LogImage("input image", *image);
    }

    const int32_t width = image->nWidth, height = image->nHeight;
    const MoireParameters params = DetectionParameters(width, height);

    // The analysis reads the luma of the image's NV21 conversion: the first
    // plane of an NV21 or grey image where it lies; for RGB888 and RGBA8888
    // their grey conversion, which is the same luma byte for byte.
    const uint8_t* luma = image->pData;
    int32_t lumaStride = image->nStrides[0];
    AlignedBlock converted;
    if (image->sFormat != FORMAT_NV21 && image->sFormat != FORMAT_GRAY) {
        // The tiled analysis keeps a copy of the luma: the conversion goes
        // straight there.
        uint8_t* into = nullptr;
        if (height > kMaxSingleSide || width > kMaxSingleSide) {
            const Status created = CreateTiledWorkspace(pSpectrumWorkspace, height, width);
            if (created != SUCCESS) {
                ReleaseWorkspace(&pSpectrumWorkspace);
                return created == ERROR_NO_MEMORY ? created : ERROR_PROCESSING_FAILED;
            }
            into = pSpectrumWorkspace->luma;
        } else {
            converted = AlignedBlock(static_cast<size_t>(width) * height, 16);
            if (!converted) return ERROR_NO_MEMORY;
            into = converted.as<uint8_t>();
        }
        const Status status =
            ConvertPixels(image->sFormat, image->pData, width, height, image->nStrides[0],
                          image->nStrides[1], FORMAT_GRAY, into, width, 0);
        if (status != SUCCESS) return status;
        luma = into;
        lumaStride = width;
    }
    const Status status =
        AnalyseLuma(luma, width, height, lumaStride, params, pSpectrumWorkspace, isMoire, region);
    // An exhausted heap is reported as such; any other failure of the
    // analysis (a side of one pixel) is a failed detection.
    if (status == SUCCESS || status == ERROR_NO_MEMORY) return status;
    return ERROR_PROCESSING_FAILED;
}

}  // namespace ORVA
