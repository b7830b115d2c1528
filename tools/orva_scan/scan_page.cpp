#include "orva_scan/scan_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/candidates_json.h"
#include "common/toolkit.h"

namespace orvascan {

namespace {

using orvatool::NowMs;

ScanResult Fail(ScanResult r, const std::string& status, int code, const std::string& message) {
    r.status = status;
    r.exitCode = code;
    r.error = message;
    return r;
}

ScanResult EngineMissing(ScanResult r, const std::string& message) {
    r.engineMissing = true;
    return Fail(r, "ERROR_INIT_FAILED", EXIT_FAILED_STAGE, message);
}

ScanResult FailStage(ScanResult r, const char* stage, ORVA::Status s) {
    return Fail(r, ORVA::StatusName(s), EXIT_FAILED_STAGE,
                std::string(stage) + ": " + ORVA::StatusName(s));
}

// The whole-image fallback of the region search: the only candidate, with
// the lowest float as its cost.
bool IsWholeImageFallback(const std::vector<ORVA::RegionCandidate>& candidates) {
    return candidates.size() == 1 && candidates[0].cost == std::numeric_limits<float>::lowest();
}

// The page without `percent` of its width (height) at the left and right (top
// and bottom) edges.
cv::Mat Inset(const cv::Mat& page, double percent) {
    if (percent <= 0) return page;
    const int dx = int(std::floor(page.cols * percent / 100.0));
    const int dy = int(std::floor(page.rows * percent / 100.0));
    if (page.cols - 2 * dx < 1 || page.rows - 2 * dy < 1) return page;
    return page(cv::Rect(dx, dy, page.cols - 2 * dx, page.rows - 2 * dy));
}

// The message of an orientation engine that cannot be loaded.
std::string OrientationHint(const std::string& error) {
    return error + "; --orient off scans without it";
}

// For one photo, gives back what the object keeps between calls (DeInit,
// then Init again); a batch keeps it.  False when Init fails.
bool ReleaseWorkingMemory(ORVA::ImageCorrection* ic, const ScanOptions& opt) {
    if (!opt.onePhoto) return true;
    const bool ok = ic->DeInit() == ORVA::SUCCESS && ic->Init() == ORVA::SUCCESS;
    orvatool::ReturnFreedMemory();
    return ok;
}

ScanResult InitFailed(ScanResult r) {
    return Fail(r, "ERROR_INIT_FAILED", EXIT_FAILED_STAGE, "Init failed");
}

}  // namespace

bool PageEngines::Open(const ScanOptions& opt, std::string& error) {
    // The page's direction is read in the language of the text, English when
    // no OCR language is given.
    const std::string language = opt.ocrLanguage.empty() ? "eng" : opt.ocrLanguage;
    if (opt.onePhoto) {
        if (opt.orient) orientation.OpenWhenUsed(language);
        return true;
    }
    if (opt.orient && !orientation.Open(language, error)) {
        error = OrientationHint(error);
        return false;
    }
    return opt.ocrLanguage.empty() || reader.Open(opt.ocrLanguage, error);
}

ScanResult FailedResult(const std::string& path, const std::string& status, int exitCode,
                        const std::string& error) {
    ScanResult r;
    r.path = path;
    return Fail(r, status, exitCode, error);
}

ScanResult ScanOne(ORVA::ImageCorrection* ic, const std::string& path, const std::string& pagePath,
                   const std::string& overlayPath, const ScanOptions& opt, PageEngines* engines) {
    ScanResult r;
    r.path = path;
    r.pagePath = pagePath;
    r.overlayPath = overlayPath;
    // One running clock: each stage ends where the next begins, so the stages
    // (with their allocations) add up to the time the scan took.
    double t0 = NowMs();
    auto lap = [&t0]() {
        const double now = NowMs();
        const double ms = now - t0;
        t0 = now;
        return ms;
    };
    cv::Mat rgb;
    std::string error;
    orvatool::OwnedImage frame;
    orvatool::LoadFailure why = orvatool::LoadFailure::NONE;
    // The frame holds everything the scan reads; the overlay decodes the
    // photo again at the end rather than holding it through the scan.
    if (!orvatool::LoadFrame(path, opt.format, frame, error, opt.maxPixels, &why))
        return Fail(r, why == orvatool::LoadFailure::TOO_LARGE ? "TOO_LARGE" : "DECODE_FAILED",
                    EXIT_BAD_INPUT, error);
    ORVA::Image* image = frame.get();
    r.imageWidth = image->nWidth;
    r.imageHeight = image->nHeight;
    r.tDecode = lap();

    // 1. Find the page.
    ORVA::Rect roi{0, 0, image->nWidth, image->nHeight};
    r.candidates.assign(size_t(std::max(1, opt.maxCandidates)), ORVA::RegionCandidate{});
    uint16_t n = 0;
    ORVA::Status s = ic->GetRegionCandidates(image, roi, opt.detector, opt.maxCandidates, &n,
                                             r.candidates.data());
    r.tDetect = lap();
    r.candidates.resize(s == ORVA::SUCCESS ? n : 0);
    if (s != ORVA::SUCCESS) return FailStage(r, "GetRegionCandidates", s);
    if (n == 0) return Fail(r, "NO_CANDIDATE", EXIT_FAILED_STAGE, "no page candidate found");
    r.found = IsWholeImageFallback(r.candidates) ? 0 : 1;

    // 2. Its upright size.
    ORVA::Rect dims{};
    s = ic->GetRecitifiedImageDims(image, 1, &r.candidates[0], 0, &dims);
    r.tDims = lap();
    if (s != ORVA::SUCCESS) return FailStage(r, "GetRecitifiedImageDims", s);

    // 3. The flat page, in the frame's format (RGB for anything but NV21).
    const int32_t pageFormat =
        opt.format == ORVA::FORMAT_NV21 ? ORVA::FORMAT_NV21 : ORVA::FORMAT_RGB888;
    orvatool::DeviceImage flat;
    if (!flat.Allocate(dims.nWidth, dims.nHeight, pageFormat))
        return Fail(r, "ERROR_NO_MEMORY", EXIT_FAILED_STAGE, "cannot allocate the page image");
    s = ic->GetRectifiedImages(image, 1, &r.candidates[0], &flat.image);
    r.tRectify = lap();
    if (s != ORVA::SUCCESS) return FailStage(r, "GetRectifiedImages", s);
    // Nothing reads the frame after the page is out: its memory (and, for
    // one photo, the detector's working planes) goes back before the page
    // stages need theirs.
    frame = orvatool::OwnedImage();
    image = nullptr;
    if (!ReleaseWorkingMemory(ic, opt)) return InitFailed(r);

    // 4. Which way up: from the text of the flat page, while little else is
    // held (the engines of one photo live only during this stage).
    if (opt.orient && engines != nullptr) {
        cv::Mat grey;
        if (!orvatool::ImageToGrey(flat.image, grey, error))
            return Fail(r, "ERROR_PROCESSING_FAILED", EXIT_FAILED_STAGE, error);
        orvatool::PageOrientation o;
        if (!engines->orientation.DetectGrey(std::move(grey), o, error))
            return EngineMissing(r, OrientationHint(error));
        r.rotation = o.rotation;
    }
    r.tOrient = lap();

    // 5. Enhancement: the asked mode, or de-moiré when --moire auto finds a
    // pattern on the page.
    std::string mode = opt.enhance;
    if (opt.moireAuto) {
        uint8_t isMoire = 0;
        s = ic->DetectMoirePattern(&flat.image, &isMoire, nullptr);
        if (s != ORVA::SUCCESS) return FailStage(r, "DetectMoirePattern", s);
        r.moire = isMoire != 0;
        if (r.moire) mode = "demoire";
        // The test keeps its analysis for a de-moiré; when none follows, one
        // photo gives that memory back before the enhancement needs its own.
        if (!r.moire && !ReleaseWorkingMemory(ic, opt)) return InitFailed(r);
    }
    const ORVA::Image* page = &flat.image;
    orvatool::DeviceImage enhanced;
    if (mode != "none") {
        if (!enhanced.Allocate(flat.image.nWidth, flat.image.nHeight, pageFormat))
            return Fail(r, "ERROR_NO_MEMORY", EXIT_FAILED_STAGE,
                        "cannot allocate the enhanced image");
        // auto-clean: the automatic choice, with the clean-up in place of the
        // colour document enhancement (which does not run).
        s = orvatool::EnhanceByName(ic, mode, &flat.image, &enhanced.image, r.enhancePath,
                                    r.choice);
        if (s != ORVA::SUCCESS) return FailStage(r, "EnhanceImage", s);
        page = &enhanced.image;
    }
    r.tEnhance = lap();

    // 6. Upright: the page turned as its text asks, trimmed.  From here on
    // only the RGB page is read: the flat page (when enhanced) and, for one
    // photo, the object's working memory go back before it is made, the
    // library's page after.
    if (page != &flat.image) flat.Release();
    if (!ReleaseWorkingMemory(ic, opt)) return InitFailed(r);
    cv::Mat pageRgb;
    if (!orvatool::ImageToRgbTurned(*page, r.rotation, pageRgb, error))
        return Fail(r, "ERROR_PROCESSING_FAILED", EXIT_FAILED_STAGE, error);
    page = nullptr;
    enhanced.Release();
    flat.Release();
    orvatool::RotateCorners(r.candidates[0].corners, r.rotation, r.corners);
    cv::Mat trimmed = Inset(pageRgb, opt.insetPercent);
    pageRgb.release();
    r.pageWidth = trimmed.cols;
    r.pageHeight = trimmed.rows;
    r.tOrient += lap();

    // 7. Its text.  One photo reads it from the page's grey after the page
    // is coded and freed (the same words: the reader reads the grey of an
    // RGB page); a batch reads the RGB page first.
    const bool ocr = !opt.ocrLanguage.empty() && engines != nullptr;
    const bool readLate = ocr && opt.onePhoto;
    cv::Mat grey;
    auto readText = [&](const cv::Mat& pixels) {
        const double t = NowMs();
        r.text = engines->reader.Read(pixels);
        if (opt.onePhoto) {
            engines->reader.Close();
            orvatool::ReturnFreedMemory();
        }
        r.ocrWords = int(r.text.words.size());
        r.ocrConfidence = r.text.meanConfidence;
        r.tOcr = NowMs() - t;
    };
    if (ocr) {
        if (opt.onePhoto && !engines->reader.Open(opt.ocrLanguage, error))
            return EngineMissing(r, error);
        if (readLate) {
            cv::cvtColor(trimmed, grey, cv::COLOR_RGB2GRAY);
        } else {
            readText(trimmed);
            lap();
        }
    }
    auto readLateText = [&]() {
        if (!readLate) return;
        trimmed.release();
        readText(grey);
        grey.release();
    };

    // 8. Encode.
    const orvatool::PdfPageOptions pdfOptions{opt.dpi, opt.lossless ? 0 : opt.jpegQuality};
    if (pagePath.empty()) {
        if (!orvatool::EncodePdfImage(trimmed, pdfOptions, r.pdfImage, error))
            return Fail(r, "ERROR_PROCESSING_FAILED", EXIT_FAILED_STAGE, error);
        readLateText();
    } else if (orvatool::IsPdfPath(pagePath)) {
        orvatool::PdfDocument pdf;
        orvatool::PdfImage coded;
        if (!orvatool::EncodePdfImage(trimmed, pdfOptions, coded, error))
            return Fail(r, "WRITE_FAILED", EXIT_OUTPUT, error);
        // The coded page holds everything the document needs.
        trimmed.release();
        readLateText();
        if (!pdf.AddPage(coded, opt.dpi, ocr ? &r.text : nullptr, error))
            return Fail(r, "WRITE_FAILED", EXIT_OUTPUT, error);
        coded = orvatool::PdfImage();  // the document holds its own copy
        if (!pdf.Save(pagePath, error)) return Fail(r, "WRITE_FAILED", EXIT_OUTPUT, error);
    } else if (!orvatool::SaveRgbInPlace(pagePath, trimmed, error, opt.jpegQuality)) {
        return Fail(r, "WRITE_FAILED", EXIT_OUTPUT, error);
    } else {
        readLateText();
    }
    // The text: to --text, or beside each page of a batch.
    std::string textPath = opt.textPath;
    if (ocr && textPath.empty() && opt.textBesidePages && !pagePath.empty())
        textPath = pagePath.substr(0, pagePath.find_last_of('.')) + ".txt";
    if (ocr && !textPath.empty() &&
        !orvatool::WriteFileAtomically(textPath, r.text.text.data(), r.text.text.size(), error))
        return Fail(r, "WRITE_FAILED", EXIT_OUTPUT, error);
    if (!overlayPath.empty()) {
        trimmed.release();
        if (!orvatool::LoadPhotoRgb(path, rgb, error, opt.maxPixels))
            return Fail(r, "WRITE_FAILED", EXIT_OUTPUT, error);
        orvatool::DrawCandidatesOverlay(rgb, r.candidates);
        if (!orvatool::SaveRgbInPlace(overlayPath, rgb, error))
            return Fail(r, "WRITE_FAILED", EXIT_OUTPUT, error);
    }
    // The text read late is its own stage: the stages still add up.
    r.tEncode = lap() - (readLate ? r.tOcr : 0.0);
    return r;
}

std::string ResultJson(const ScanResult& r, const ScanOptions& opt) {
    const bool ok = r.exitCode == EXIT_OK;
    std::ostringstream os;
    os << "{\"image\":{\"path\":\"" << orvatool::JsonEscape(r.path)
       << "\",\"width\":" << r.imageWidth << ",\"height\":" << r.imageHeight << ",\"format\":\""
       << orvatool::FormatName(opt.format) << "\"},\"detector\":\""
       << orvatool::DetectorName(opt.detector) << "\",\"status\":\"" << r.status << "\"";
    if (!r.error.empty()) os << ",\"error\":\"" << orvatool::JsonEscape(r.error) << "\"";
    os << ",\"found\":" << (r.found < 0 ? "null" : r.found ? "true" : "false");
    os << ",\"candidates\":" << orvatool::CandidatesJson(r.candidates);
    if (ok) {
        os << ",\"page\":{\"path\":\"" << orvatool::JsonEscape(r.pagePath)
           << "\",\"width\":" << r.pageWidth << ",\"height\":" << r.pageHeight
           << ",\"rotation\":" << r.rotation << ",\"corners\":[";
        for (int i = 0; i < 4; ++i)
            os << (i ? ",[" : "[") << r.corners[2 * i] << "," << r.corners[2 * i + 1] << "]";
        os << "]}";
    } else {
        os << ",\"page\":null";
    }
    if (ok && r.ocrWords >= 0) {
        char ocr[160];
        std::snprintf(ocr, sizeof ocr,
                      ",\"ocr\":{\"language\":\"%s\",\"words\":%d,\"mean_confidence\":%.1f}",
                      orvatool::JsonEscape(opt.ocrLanguage).c_str(), r.ocrWords, r.ocrConfidence);
        os << ocr;
    }
    if (ok && !r.overlayPath.empty())
        os << ",\"overlay\":\"" << orvatool::JsonEscape(r.overlayPath) << "\"";
    os << ",\"enhance\":\"" << opt.enhance
       << "\",\"path\":" << (ok ? "\"" + r.enhancePath + "\"" : "null");
    if (ok && r.choice.known) os << orvatool::AutoChoiceJson(r.choice);
    os << ",\"moire\":" << (r.moire < 0 ? "null" : r.moire ? "true" : "false");
    // "startup" (process start to the scan: loading, the library's Init) is
    // known for a single scan only; "total" is the sum of the stages given.
    const double total = r.tDecode + r.tDetect + r.tDims + r.tRectify + r.tEnhance + r.tOrient +
                         r.tOcr + r.tEncode + (r.tStartup >= 0 ? r.tStartup : 0.0);
    char timing[320];
    char startup[48] = "";
    if (r.tStartup >= 0) std::snprintf(startup, sizeof startup, "\"startup\":%.2f,", r.tStartup);
    std::snprintf(timing, sizeof timing,
                  ",\"timing_ms\":{%s\"decode\":%.2f,\"detect\":%.2f,\"dims\":%.2f,"
                  "\"rectify\":%.2f,\"enhance\":%.2f,\"orient\":%.2f,\"ocr\":%.2f,"
                  "\"encode\":%.2f,\"total\":%.2f}}",
                  startup, r.tDecode, r.tDetect, r.tDims, r.tRectify, r.tEnhance, r.tOrient, r.tOcr,
                  r.tEncode, total);
    os << timing;
    return os.str();
}

std::string FailureLine(const ScanResult& r) {
    // Decoding messages name the photo already.
    if (r.error.find(r.path) != std::string::npos) return "orva-scan: " + r.error;
    return "orva-scan: " + r.path + ": " + r.error;
}

void PrintResult(const ScanResult& r) {
    if (r.exitCode != EXIT_OK) {
        std::fprintf(stderr, "%s\n", FailureLine(r).c_str());
        return;
    }
    if (r.found == 0)
        std::printf("%s: %d x %d, warning: no page outline found; the whole photo was used\n",
                    r.path.c_str(), r.imageWidth, r.imageHeight);
    else
        std::printf("%s: %d x %d, %zu candidate%s, best cost %.3f\n", r.path.c_str(), r.imageWidth,
                    r.imageHeight, r.candidates.size(), r.candidates.size() == 1 ? "" : "s",
                    double(r.candidates[0].cost));
    std::printf("page: %s (%d x %d), rotation %d, path %s%s\n", r.pagePath.c_str(), r.pageWidth,
                r.pageHeight, r.rotation, r.enhancePath.c_str(),
                r.moire == 1   ? " (moire found)"
                : r.moire == 0 ? " (no moire)"
                               : "");
    if (r.ocrWords >= 0)
        std::printf("text: %d words, mean confidence %.1f\n", r.ocrWords, r.ocrConfidence);
    if (r.choice.known) std::printf("%s", orvatool::AutoChoiceText(r.choice).c_str());
    std::printf(
        "timing ms: decode %.1f, detect %.1f, dims %.2f, rectify %.1f, enhance %.1f, "
        "orient %.1f, ocr %.1f, encode %.1f\n",
        r.tDecode, r.tDetect, r.tDims, r.tRectify, r.tEnhance, r.tOrient, r.tOcr, r.tEncode);
}

}  // namespace orvascan
