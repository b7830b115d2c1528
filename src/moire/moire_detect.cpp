#include "image/image_buffer.h"
#include "image/image_convert.h"
#include "image/runtime_logger.h"
#include "moire/moire_analysis.h"
#include "moire/spectrum_workspace.h"
#include "platform/status.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

// Rows of the grey conversion of an RGB888 / RGBA8888 image, a band at a
// time (the same bytes as the whole conversion: each pixel's grey depends on
// that pixel only).
struct GreyBands {
    const Image* image;
    AlignedBlock rows;
    static int32_t Rows(void* context, int32_t y0, int32_t y1, const uint8_t** rows,
                        int32_t* stride) {
        GreyBands& b = *static_cast<GreyBands*>(context);
        const Image& im = *b.image;
        uint8_t* out = b.rows.as<uint8_t>();
        const Status status = ConvertPixels(
            im.sFormat, im.pData + static_cast<ptrdiff_t>(y0) * im.nStrides[0], im.nWidth,
            y1 - y0 + 1, im.nStrides[0], im.nStrides[1], FORMAT_GRAY, out, im.nWidth, 0);
        *rows = out;
        *stride = im.nWidth;
        return status == SUCCESS ? 0 : VTX_ERROR_BAD_ARGUMENT;
    }
};

}  // namespace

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
    // An exhausted heap is reported as such; any other failure of the
    // analysis (a side of one pixel) is a failed detection.
    auto outcome = [](Status s) {
        return s == SUCCESS || s == ERROR_NO_MEMORY ? s : ERROR_PROCESSING_FAILED;
    };
    const uint8_t* luma = image->pData;
    int32_t lumaStride = image->nStrides[0];
    if (image->sFormat != FORMAT_NV21 && image->sFormat != FORMAT_GRAY) {
        // The tiled analysis keeps a copy of the luma: the conversion goes
        // straight there.
        uint8_t* into = nullptr;
        if (height > kMaxSingleSide || width > kMaxSingleSide) {
            const Status created = CreateTiledWorkspace(pSpectrumWorkspace, height, width);
            if (created != SUCCESS) {
                ReleaseWorkspace(&pSpectrumWorkspace);
                return outcome(created);
            }
            into = pSpectrumWorkspace->luma;
        } else {
            // The single analysis converts band by band as the transform
            // reads the rows.
            GreyBands bands{image, AlignedBlock(static_cast<size_t>(width) * 16, 16)};
            if (!bands.rows) return ERROR_NO_MEMORY;
            return outcome(AnalyseSingleRows(&GreyBands::Rows, &bands, width, height, params,
                                             pSpectrumWorkspace, isMoire, region));
        }
        const Status status =
            ConvertPixels(image->sFormat, image->pData, width, height, image->nStrides[0],
                          image->nStrides[1], FORMAT_GRAY, into, width, 0);
        if (status != SUCCESS) return status;
        luma = into;
        lumaStride = width;
    }
    return outcome(
        AnalyseLuma(luma, width, height, lumaStride, params, pSpectrumWorkspace, isMoire, region));
}

}  // namespace ORVA
