#include "image/image_convert.h"
#include "image/runtime_logger.h"
#include "moire/moire_analysis.h"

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

    Image* work = CreateImage(height, width, FORMAT_NV21);
    if (work == nullptr) return ERROR_NO_MEMORY;
    Status status = ConvertImage(image, FORMAT_NV21, work);
    if (status != SUCCESS) {
        DestroyImage(work);
        return status;
    }
    status = AnalyseLuma(work->pData, width, height, work->nStrides[0], params,
                         pSpectrumWorkspace, isMoire, region);
    DestroyImage(work);
    return status != SUCCESS ? ERROR_PROCESSING_FAILED : SUCCESS;
}

}  // namespace ORVA
