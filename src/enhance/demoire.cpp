#include "enhance/demoire.h"

#include <string.h>

#include <algorithm>

#include "image/image_buffer.h"
#include "image/image_convert.h"
#include "moire/spectrum_workspace.h"
#include "platform/status.h"
#include "vantix/vantix.h"

namespace ORVA {

DemoireParameters SingleDemoireParameters(int32_t width, int32_t height) {
    DemoireParameters p;
    p.analysis.threshold = 160.0f;
    p.analysis.marker = kSpectrumMarker;
    if (std::max(width, height) <= 2048) {
        p.analysis.ratio = 0.3f;
        p.analysis.margin = 3;
        p.analysis.required = RequiredSpotCount(width, height, 0.0002f);
        p.gaussian = 3;
    } else {
        p.analysis.ratio = 0.25f;
        p.analysis.margin = 5;
        p.analysis.required = RequiredSpotCount(width, height, 0.00015f);
        p.gaussian = 5;
    }
    return p;
}

DemoireParameters TiledDemoireParameters(int32_t width, int32_t height) {
    DemoireParameters p;
    p.analysis.threshold = 165.0f;
    p.analysis.marker = kSpectrumMarker;
    p.analysis.ratio = 0.25f;
    p.analysis.margin = 5;
    p.analysis.required = RequiredSpotCount(width, height, 0.0001f);
    p.gaussian = 5;
    return p;
}

namespace {

bool SamePlanes(const Image* a, const Image* b) {
    return a->pData == b->pData && a->nStrides[0] == b->nStrides[0] &&
           a->nStrides[1] == b->nStrides[1];
}

// Copies the luma plane of src into the luma plane of dst unchanged (nothing
// to do when they are one plane).
void CopyLuma(const Image* src, Image* dst) {
    if (SamePlanes(src, dst)) return;
    const int32_t h = src->nHeight, w = src->nWidth;
    if (src->nStrides[0] == dst->nStrides[0]) {
        memcpy(dst->pData, src->pData, static_cast<size_t>(src->nStrides[0]) * h);
        return;
    }
    for (int32_t y = 0; y < h; ++y)
        memcpy(dst->pData + static_cast<ptrdiff_t>(y) * dst->nStrides[0],
               src->pData + static_cast<ptrdiff_t>(y) * src->nStrides[0], static_cast<size_t>(w));
}

// Copies the chroma rows of the NV21 image src into those of dst (w bytes of
// each of the h / 2 rows, as a conversion copies them).
void CopyChroma(const Image* src, Image* dst) {
    if (SamePlanes(src, dst)) return;
    const int32_t h = src->nHeight, w = src->nWidth;
    const uint8_t* s = src->pData + static_cast<size_t>(src->nStrides[0]) * h;
    uint8_t* d = dst->pData + static_cast<size_t>(dst->nStrides[0]) * h;
    for (int32_t y = 0; y < h / 2; ++y)
        memcpy(d + static_cast<ptrdiff_t>(y) * dst->nStrides[1],
               s + static_cast<ptrdiff_t>(y) * src->nStrides[1], static_cast<size_t>(w));
}

// True when the handle holds a complete analysis of a width x height image in
// the wanted layout, which the filter may use as it is.
bool Reusable(const SpectrumWorkspace* ws, int32_t width, int32_t height, bool tiled) {
    if (ws == nullptr || ws->analysed == 0 || ws->sourceWidth != width ||
        ws->sourceHeight != height)
        return false;
    if (!tiled) return ws->tileCount == 0 && ws->spectrum != nullptr && ws->marks != nullptr;
    if (ws->tileCount <= 0 || ws->spectrum == nullptr || ws->luma == nullptr) return false;
    for (int32_t i = 0; i < ws->tileCount; ++i)
        if (ws->tiles[i].marks == nullptr) return false;
    return true;
}

int32_t Smooth(int32_t size, const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
               uint8_t* dst, int32_t dstStride) {
    if (size == 3)
        return vtxFilterGaussian3x3u8_v2(src, width, height, srcStride, dst, dstStride, 1);
    return vtxFilterGaussian5x5u8_v2(src, width, height, srcStride, dst, dstStride, 1);
}

// Runs the analysis unless the handle already holds one of this image.
// Returns SUCCESS with *filter true when the marked frequencies are to be
// removed; with *filter false the luma has been copied.
Status PrepareWorkspace(const Image* src, const DemoireParameters& p, bool tiled,
                        SpectrumWorkspace*& ws, Image* dst, bool* filter) {
    const int32_t w = src->nWidth, h = src->nHeight;
    *filter = true;
    if (Reusable(ws, w, h, tiled)) return SUCCESS;
    // A workspace of the same layout is analysed into again (its blocks are
    // taken over); any other is replaced.
    uint8_t found = 0;
    const Status status =
        tiled ? AnalyseTiled(src->pData, w, h, src->nStrides[0], p.analysis, ws, &found, nullptr)
              : AnalyseSingle(src->pData, w, h, src->nStrides[0], p.analysis, ws, &found, nullptr);
    if (status != SUCCESS) {
        ReleaseWorkspace(&ws);
        return status;
    }
    if (found == 0) {
        CopyLuma(src, dst);
        ws->analysed = 0;
        *filter = false;
    }
    return SUCCESS;
}

}  // namespace

Status DemoireLumaSingle(const Image* src, SpectrumWorkspace*& ws, Image* dst) {
    const int32_t w = src->nWidth, h = src->nHeight;
    const DemoireParameters p = SingleDemoireParameters(w, h);
    bool filter = false;
    Status status = PrepareWorkspace(src, p, false, ws, dst, &filter);
    if (status != SUCCESS || !filter) return status;
    if (ws->H2 > kMaxSingleSide || ws->W2 > kMaxSingleSide) {
        CopyLuma(src, dst);
        ReleaseWorkspace(&ws);
        return ERROR_UNSUPPORTED;
    }
    ws->analysed = 0;  // consumed below
    UnshiftMarks(ws->marks, ws->H2, ws->W2, ws->marksStride);
    // The spectrum without the marked frequencies, transformed back where it
    // lies; the pixels go over the spectrum's own memory, each row after it
    // has been read.
    uint8_t* filtered = reinterpret_cast<uint8_t*>(ws->spectrum);
    const int32_t filteredStride = ws->byteStride;
    if (vtxIFFTPackedMaskedInPlacef32(ws->spectrum, ws->W2, ws->H2, ws->spectrumStrideBytes,
                                      ws->marks, ws->marksStride, 0, filtered,
                                      filteredStride) != 0) {
        status = ERROR_INVALID_PARAM;
    } else if (Smooth(p.gaussian, filtered, w, h, filteredStride, dst->pData, dst->nStrides[0]) !=
               0) {
        status = ERROR_INVALID_PARAM;
    }
    return status;
}

Status DemoireLumaTiled(const Image* src, SpectrumWorkspace*& ws, Image* dst) {
    const int32_t w = src->nWidth, h = src->nHeight;
    const DemoireParameters p = TiledDemoireParameters(w, h);
    bool filter = false;
    Status status = PrepareWorkspace(src, p, true, ws, dst, &filter);
    if (status != SUCCESS || !filter) return status;
    ws->analysed = 0;  // consumed below
    // The filtered luma is assembled at its own size (the tiles' parts
    // beyond the image are not kept).
    ImageBuffer result;
    if (!AllocateBuffer1(result, w, h)) {
        ReleaseWorkspace(&ws);
        return ERROR_NO_MEMORY;
    }
    for (int32_t i = 0; i < ws->tileCount; ++i) {
        SpectrumTile& t = ws->tiles[i];
        // The tile's spectrum (kept by the analysis, or made again from the
        // analysed luma) without the marked frequencies, transformed back
        // where it lies (the pixels over its own memory).
        float* spectrum = TileSpectrumBlock(*ws, i);
        uint8_t* pixels = reinterpret_cast<uint8_t*>(spectrum);
        UnshiftMarks(t.marks, kTileSize, kTileSize, t.marksStride);
        // (A transform failed otherwise leaves the tile's spectrum zero.)
        const bool noMemory = t.spectrum == nullptr && TileSpectrum(*ws, i) == VTX_ERROR_NO_MEMORY;
        if (noMemory ||
            vtxIFFTPackedMaskedInPlacef32(spectrum, kTileSize, kTileSize, ws->spectrumStrideBytes,
                                          t.marks, t.marksStride, 0, pixels, kTileSize) != 0) {
            ReleaseWorkspace(&ws);
            return noMemory ? ERROR_NO_MEMORY : ERROR_INVALID_PARAM;
        }
        // Neighbouring tiles meet in the middle of their overlap; a last tile
        // column or row narrower than half the overlap adds nothing.
        const int32_t fromRow = t.overlapTop / 2, fromCol = t.overlapLeft / 2;
        const int32_t toRow = std::min(kTileSize, h - t.y0), toCol = std::min(kTileSize, w - t.x0);
        if (toCol <= fromCol) continue;
        for (int32_t r = fromRow; r < toRow; ++r)
            memcpy(result.rows[t.y0 + r] + t.x0 + fromCol,
                   pixels + static_cast<ptrdiff_t>(r) * kTileSize + fromCol,
                   static_cast<size_t>(toCol - fromCol));
    }
    if (Smooth(p.gaussian, result.data(), w, h, result.stride, dst->pData, dst->nStrides[0]) != 0)
        status = ERROR_INVALID_PARAM;
    return status;
}

bool DemoireWritesInto(const Image* input, const Image* output) {
    if (output == nullptr || input == nullptr || output->sFormat != FORMAT_NV21 ||
        output->nWidth != input->nWidth || output->nHeight != input->nHeight)
        return false;
    // A converted input is read once, before anything is written.
    if (input->sFormat != FORMAT_NV21) return true;
    if (SamePlanes(input, output)) return true;
    const uint8_t* a = input->pData;
    const uint8_t* b = output->pData;
    const uint64_t aBytes = ImageByteSize(input), bBytes = ImageByteSize(output);
    return a + aBytes <= b || b + bBytes <= a;
}

Status DemoireImage(const Image* input, SpectrumWorkspace*& workspace, Image* output) {
    if (input == nullptr || output == nullptr || !IsValidImage(input) || !IsValidImage(output) ||
        output->nWidth < input->nWidth || output->nHeight < input->nHeight) {
        ReleaseWorkspace(&workspace);
        return ERROR_INVALID_PARAM;
    }
    const int32_t h = input->nHeight, w = input->nWidth;
    // An NV21 input is read where it lies; others are converted.
    ImagePtr srcImage, dstImage;
    const Image* src = input;
    if (input->sFormat != FORMAT_NV21) {
        srcImage.reset(CreateImage(h, w, FORMAT_NV21));
        Status status =
            srcImage ? ConvertImage(input, FORMAT_NV21, srcImage.get()) : ERROR_NO_MEMORY;
        if (status != SUCCESS) {
            ReleaseWorkspace(&workspace);
            return status;
        }
        src = srcImage.get();
    }
    // The filtered luma goes straight into an NV21 output of the input's size
    // (or into the converted input, which is read before it is written);
    // otherwise into an NV21 image that is converted into the output.
    Image* dst = nullptr;
    if (DemoireWritesInto(input, output)) {
        dst = output;
    } else if (srcImage) {
        dst = srcImage.get();
    } else {
        dstImage.reset(CreateImage(h, w, FORMAT_NV21));
        if (!dstImage) {
            ReleaseWorkspace(&workspace);
            return ERROR_NO_MEMORY;
        }
        dst = dstImage.get();
    }

    const bool tiled = h > kMaxSingleSide || w > kMaxSingleSide;
    const Status filtered =
        tiled ? DemoireLumaTiled(src, workspace, dst) : DemoireLumaSingle(src, workspace, dst);
    // A failed filter leaves the image as it came: the luma it never wrote is
    // the unfiltered one.
    if (filtered != SUCCESS) CopyLuma(src, dst);
    CopyChroma(src, dst);
    if (dst != output) {
        // NV21 stays NV21; a grey output receives the luma (packed RGB would
        // not fit its rows); everything else is written as packed RGB.
        int32_t format = FORMAT_RGB888;
        if (output->sFormat == FORMAT_NV21)
            format = FORMAT_NV21;
        else if (output->sFormat == FORMAT_GRAY)
            format = FORMAT_GRAY;
        ORVA_RETURN_IF_ERROR(ConvertImage(dst, format, output));
    }
    return filtered != SUCCESS ? ERROR_PROCESSING_FAILED : SUCCESS;
}

}  // namespace ORVA
