#include <memory>

#include "enhance/enhance_image.h"

#include "enhance/auto_enhance_state.h"
#include "enhance/clean_document.h"
#include "enhance/color_document.h"
#include "enhance/demoire.h"
#include "enhance/whiteboard.h"
#include "enhance/whiteboard_state.h"
#include "image/image_buffer.h"
#include "image/image_convert.h"
#include "image/runtime_logger.h"
#include "platform/status.h"

namespace ORVA {

namespace {

enum class EnhancePath { kWhiteboard, kColor, kDemoire, kAuto, kClean };

EnhancePath PathForMode(int32_t mode) {
    switch (mode) {
        case ENHANCE_MODE_WHITEBOARD: return EnhancePath::kWhiteboard;
        case ENHANCE_MODE_COLOR_DOCUMENT: return EnhancePath::kColor;
        case ENHANCE_MODE_DEMOIRE: return EnhancePath::kDemoire;
        case ENHANCE_MODE_CLEAN_COLOR:
        case ENHANCE_MODE_CLEAN_GREY:
        case ENHANCE_MODE_BLACK_WHITE: return EnhancePath::kClean;
        default: return EnhancePath::kAuto;
    }
}

// Document clean-up.  NV21 and RGB888 images are cleaned directly (in place
// when they are the same image); grey and RGBA images through an RGB888 copy.
// As on the other paths, a clean-up that cannot run leaves the caller with the
// unenhanced image.
Status CleanImage(const Image* inImage, int32_t mode, Image* outImage) {
    const CleanStyle style = mode == ENHANCE_MODE_CLEAN_COLOR  ? CleanStyle::kColor
                             : mode == ENHANCE_MODE_CLEAN_GREY ? CleanStyle::kGrey
                                                               : CleanStyle::kBlackWhite;
    const int32_t format = outImage->sFormat;
    if (format == FORMAT_NV21 || format == FORMAT_RGB888) {
        if (CleanDocument(*inImage, style, *outImage) != kPathDone)
            CopyUnenhanced(inImage, outImage);
        return SUCCESS;
    }
    ImagePtr rgb(CreateImage(inImage->nHeight, inImage->nWidth, FORMAT_RGB888));
    if (!rgb) return ERROR_NO_MEMORY;
    ORVA_RETURN_IF_ERROR(ConvertImage(inImage, FORMAT_RGB888, rgb.get()));
    if (CleanDocument(*rgb, style, *rgb) != kPathDone) {
        CopyUnenhanced(inImage, outImage);
        return SUCCESS;
    }
    return ConvertImage(rgb.get(), format, outImage);
}

// The RGB888 record over a buffer's pixels.
Image BufferImage(const ImageBuffer& buf) {
    Image image{};
    image.pData = buf.data();
    image.nWidth = buf.width;
    image.nHeight = buf.height;
    image.nStride = image.nStrides[0] = buf.stride;
    image.sFormat = FORMAT_RGB888;
    image.nChannels = 3;
    return image;
}

// The colour document path written straight into the target; `out` receives
// the result only when the target does not qualify for that.
PathResult ColorDocumentInto(const Image& source, Image* target, const ImageBuffer* rgb,
                             ImageBuffer& out, bool& written) {
    const PathResult direct = EnhanceColorDocumentImage(source, *target);
    written = direct != kPathNotApplicable;
    if (written) return direct;
    ImageBuffer converted;
    if (rgb == nullptr) {
        if (ImageToBuffer(&source, FORMAT_RGB888, converted) != SUCCESS) return kPathFailed;
        rgb = &converted;
    }
    return EnhanceColorDocument(*rgb, out);
}

// The whiteboard enhancement straight into `target` (written = true), or into
// `out` (which may be `rgb` itself) when the target does not qualify.
PathResult WhiteboardInto(WhiteboardState& state, const ImageBuffer& rgb, Image* target,
                          ImageBuffer& out, bool& written) {
    const PathResult direct = EnhanceWhiteboardImage(state, BufferImage(rgb), *target);
    written = direct != kPathNotApplicable;
    return written ? direct : EnhanceWhiteboard(state, rgb, out);
}

// The image that the specified paths read: the input itself, or, for sizes
// they cannot take, a copy padded to a width of a multiple of 8 and an even
// height (converted to RGB888 first for grey and RGBA inputs).
struct PathInput {
    ImagePtr converted, padded;
    int32_t padX = 0, padY = 0;
    const Image* source = nullptr;
};

Status PrepareInput(const Image* inImage, PathInput& in) {
    const int32_t w = inImage->nWidth, h = inImage->nHeight;
    in.padX = (w % 8) != 0 ? 8 - (w % 8) : 0;
    in.padY = h % 2;
    in.source = inImage;
    if (in.padX == 0 && in.padY == 0) return SUCCESS;
    const Image* base = inImage;
    if (inImage->sFormat != FORMAT_NV21 && inImage->sFormat != FORMAT_RGB888) {
        in.converted.reset(CreateImage(h, w, FORMAT_RGB888));
        if (!in.converted) return ERROR_NO_MEMORY;
        ORVA_RETURN_IF_ERROR(ConvertImage(inImage, FORMAT_RGB888, in.converted.get()));
        base = in.converted.get();
    }
    in.padded.reset(CreatePaddedCopy(base, in.padX, in.padY));
    if (!in.padded) return ERROR_NO_MEMORY;
    in.source = in.padded.get();
    return SUCCESS;
}

// The automatic mode: the chosen path run on the image its decision was
// made on.  The colour document result goes straight into `target`
// (written = true) when it can; `out` may be `rgb` itself.
PathResult EnhanceAutomatically(AutoEnhanceState& state, const ImageBuffer& rgb, ImageBuffer& out,
                                Image* target, bool& written) {
    written = false;
    const AutoEnhanceDecision decision = DecideAutoEnhancement(state, rgb);
    if (decision.path == AutoEnhanceDecision::PATH_WHITEBOARD)
        return WhiteboardInto(state.whiteboard, rgb, target, out, written);
    return ColorDocumentInto(BufferImage(rgb), target, &rgb, out, written);
}

}  // namespace

namespace {

// A blurred image gets the colour document enhancement; a sharp one is tested
// for a whiteboard (`analyse`), which leaves its analysis in state.whiteboard
// for the enhancement that follows.  The working images are made already.
template <typename Analyse>
AutoEnhanceDecision DecideOnWorkingImages(AutoEnhanceState& state, Analyse analyse) {
    AutoEnhanceDecision decision;
    decision.blurThreshold = ReadBlurThreshold();
    decision.blurScore = ComputeBlurScore(state);
    decision.path = AutoEnhanceDecision::PATH_COLOR;
    // A score that is not a number (no gradients) counts as sharp.
    if (!(decision.blurScore > decision.blurThreshold)) {
        float fraction = 0.0f;
        decision.whiteboard = analyse(&fraction);
        decision.groupFraction = fraction;
        if (decision.whiteboard == 1) decision.path = AutoEnhanceDecision::PATH_WHITEBOARD;
    }
    state.lastDecision = decision;
    return decision;
}

}  // namespace

AutoEnhanceDecision DecideAutoEnhancement(AutoEnhanceState& state, const ImageBuffer& rgb) {
    PrepareAutoWorkingImages(state, rgb);
    return DecideOnWorkingImages(
        state, [&](float* fraction) { return AnalyzeWhiteboard(state.whiteboard, rgb, fraction); });
}

bool DecideAutoEnhancement(AutoEnhanceState& state, const Image& image,
                           AutoEnhanceDecision& decision, ColourValueStatistics* values) {
    if (image.sFormat != FORMAT_NV21 && image.sFormat != FORMAT_RGB888) return false;
    // The whiteboard test's reduction is made from the rows that the grey
    // working image is made from; it is taken into the state only when the
    // test runs (a sharp image), as if the test had read the rows itself.
    WhiteboardReduction ahead;
    ahead.work = std::move(state.spareWork);
    const bool prepared = PrepareAutoWorkingImages(state, image, &ahead, values);
    if (prepared)
        decision = DecideOnWorkingImages(state, [&](float* fraction) {
            if (!ahead.made) return AnalyzeWhiteboardImage(state.whiteboard, image, fraction);
            ImageBuffer replaced = std::move(state.whiteboard.workImage);
            const int32_t verdict = AnalyzeWhiteboardReduction(state.whiteboard, ahead, fraction);
            ahead.work = std::move(replaced);
            return verdict;
        });
    state.spareWork = std::move(ahead.work);
    return prepared;
}

Status ChooseAutoEnhancement(AutoEnhanceState* state, const Image* inImage,
                             AutoEnhanceDecision* decision) {
    if (inImage == nullptr || decision == nullptr) return ERROR_INVALID_PARAM;
    if (!IsSupportedFormat(inImage->sFormat)) return ERROR_UNSUPPORTED;
    if (!IsValidImage(inImage) || state == nullptr) return ERROR_INVALID_PARAM;
    PathInput in;
    ORVA_RETURN_IF_ERROR(PrepareInput(inImage, in));
    if (DecideAutoEnhancement(*state, *in.source, *decision)) return SUCCESS;
    ImageBuffer rgb;
    ORVA_RETURN_IF_ERROR(ImageToBuffer(in.source, FORMAT_RGB888, rgb));
    *decision = DecideAutoEnhancement(*state, rgb);
    return SUCCESS;
}

void CopyUnenhanced(const Image* inImage, Image* outImage) {
    if (inImage == nullptr || outImage == nullptr || inImage == outImage ||
        inImage->sFormat != outImage->sFormat || !IsSupportedFormat(inImage->sFormat) ||
        !IsValidImage(inImage) || !IsValidImage(outImage) || inImage->nWidth != outImage->nWidth ||
        inImage->nHeight != outImage->nHeight)
        return;
    (void)ConvertImage(inImage, inImage->sFormat, outImage);
}

namespace {

// The automatic mode from the source's own pixels into `target` (both NV21 or
// RGB888, of the same size, possibly the same image): decided and enhanced on
// rows converted on the way, without a full-size RGB888 copy.
// kPathNotApplicable (nothing done) when the images do not qualify or the
// working images cannot be made from the source.
PathResult EnhanceAutomaticallyInPlace(AutoEnhanceState& state, const Image& source,
                                       Image& target) {
    if ((target.sFormat != FORMAT_NV21 && target.sFormat != FORMAT_RGB888) ||
        target.nWidth != source.nWidth || target.nHeight != source.nHeight)
        return kPathNotApplicable;
    AutoEnhanceDecision decision;
    // The colour document's first pass rides on the rows that the decision
    // converts (when it reads every row; otherwise the path makes it).
    ColourValueStatistics values;
    if (!DecideAutoEnhancement(state, source, decision,
                               values.Begin(source.nWidth, source.nHeight) ? &values : nullptr))
        return kPathNotApplicable;
    if (decision.path == AutoEnhanceDecision::PATH_WHITEBOARD) {
        const PathResult board = EnhanceWhiteboardImage(state.whiteboard, source, target);
        return board == kPathNotApplicable ? kPathFailed : board;
    }
    float levels[256];
    const PathResult colour =
        EnhanceColorDocumentImage(source, target, values.Levels(levels) ? levels : nullptr);
    return colour == kPathNotApplicable ? kPathFailed : colour;
}

}  // namespace

Status EnhanceImage(WhiteboardState* pWhiteboardState, AutoEnhanceState* pAutoEnhanceState,
                    SpectrumWorkspace*& pSpectrumWorkspace, RuntimeLogger* pLogger, Image* inImage,
                    int32_t /*reserved0*/, int32_t /*reserved1*/, int32_t mode, Image* outImage) {
    if (inImage == nullptr || outImage == nullptr) return ERROR_INVALID_PARAM;
    if (inImage->sFormat != outImage->sFormat) return ERROR_UNSUPPORTED;
    const int32_t format = outImage->sFormat;
    // Only the layouts that the result can be written in.
    if (!IsSupportedFormat(format)) return ERROR_UNSUPPORTED;
    if (!IsValidImage(inImage) || !IsValidImage(outImage)) return ERROR_INVALID_PARAM;
    if (outImage->nWidth != inImage->nWidth || outImage->nHeight != inImage->nHeight)
        return ERROR_INVALID_PARAM;
    const EnhancePath path = PathForMode(mode);
    if (path == EnhancePath::kWhiteboard && pWhiteboardState == nullptr) return ERROR_INVALID_PARAM;
    if (path == EnhancePath::kAuto && pAutoEnhanceState == nullptr) return ERROR_INVALID_PARAM;

    if (pLogger != nullptr) {
        pLogger->DumpImage(*inImage);
        pLogger->StartLog("EnhanceImage:input");
        pLogger->LogImage("input image", *inImage);
        pLogger->LogInt("mode", mode);
    }
    if (path == EnhancePath::kClean) return CleanImage(inImage, mode, outImage);

    const int32_t w = inImage->nWidth, h = inImage->nHeight;
    const bool directFormat = format == FORMAT_NV21 || format == FORMAT_RGB888;

    // The paths read `source` and write `target`, which is NV21 or RGB888.
    // Grey and RGBA images are padded and written through RGB888 copies.
    PathInput in;
    ORVA_RETURN_IF_ERROR(PrepareInput(inImage, in));
    const bool padded = in.padded != nullptr;
    ImagePtr paddedOutput, scratchOutput;
    const Image* source = in.source;
    Image* target = outImage;
    if (padded) {
        paddedOutput.reset(CreateImage(h + in.padY, w + in.padX, source->sFormat));
        if (!paddedOutput) return ERROR_NO_MEMORY;
        target = paddedOutput.get();
    } else if (!directFormat ||
               (path == EnhancePath::kDemoire && !DemoireWritesInto(source, outImage))) {
        // The de-moiré path writes its output even when its filter fails, so
        // it works on a scratch image that is copied over on success, unless
        // it writes the output itself (then a failed filter leaves the input's
        // own pixels there).
        scratchOutput.reset(CreateImage(h, w, format == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888));
        if (!scratchOutput) return ERROR_NO_MEMORY;
        target = scratchOutput.get();
    }

    bool ok = false;
    if (path == EnhancePath::kDemoire) {
        ok = DemoireImage(source, pSpectrumWorkspace, target) == SUCCESS;
    } else if (path == EnhancePath::kColor) {
        ImageBuffer enhanced;
        bool written = false;
        const PathResult result = ColorDocumentInto(*source, target, nullptr, enhanced, written);
        ok = result == kPathDone &&
             (written ||
              (!enhanced.empty() && BufferToImage(enhanced, target->sFormat, target) == SUCCESS));
    } else if (const PathResult board =
                   path == EnhancePath::kWhiteboard
                       ? EnhanceWhiteboardImage(*pWhiteboardState, *source, *target)
                       : EnhanceAutomaticallyInPlace(*pAutoEnhanceState, *source, *target);
               board != kPathNotApplicable) {
        // Analysed from the source's rows and written into the target: no
        // full-size copy of either.
        ok = board == kPathDone;
    } else {
        // The result replaces the converted input in its buffer: the paths
        // have read what they need of it before they write.
        ImageBuffer rgb;
        const Status converted = ImageToBuffer(source, FORMAT_RGB888, rgb);
        if (converted != SUCCESS) {
            if (path == EnhancePath::kAuto) return converted;
        } else {
            PathResult result = kPathFailed;
            bool written = false;
            if (path == EnhancePath::kWhiteboard)
                result = WhiteboardInto(*pWhiteboardState, rgb, target, rgb, written);
            else
                result = EnhanceAutomatically(*pAutoEnhanceState, rgb, rgb, target, written);
            ok = result == kPathDone &&
                 (written || BufferToImage(rgb, target->sFormat, target) == SUCCESS);
        }
    }

    if (!ok) {
        // A path that could not run leaves the caller with the unenhanced
        // image rather than with whatever the working images held.
        CopyUnenhanced(inImage, outImage);
        return SUCCESS;
    }
    if (target == outImage) return SUCCESS;
    if (target->sFormat == format) {
        if (padded)
            CopyImageRegion(target, outImage);
        else
            (void)ConvertImage(target, format, outImage);
    } else {
        // RGB888 working result of a grey or RGBA image: its top-left w x h.
        (void)ConvertPixels(FORMAT_RGB888, target->pData, w, h, target->nStrides[0],
                            target->nStrides[1], format, outImage->pData, outImage->nStrides[0],
                            outImage->nStrides[1]);
    }
    return SUCCESS;
}

}  // namespace ORVA
