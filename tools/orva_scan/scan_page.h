// The scan of one photo (find the page, size it, flatten it, enhance it,
// write it) and the one place that reports it: the JSON object of --json and
// of every summary.jsonl line, and the plain-text lines.
#ifndef ORVA_SCAN_PAGE_H
#define ORVA_SCAN_PAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/enhance_report.h"
#include "orva/image_correction.h"
#include "orva_scan/command.h"

namespace orvascan {

// Every option of the scan command; the single-photo and the batch mode share
// it (fields marked "batch" only matter there).
struct ScanOptions {
    std::string enhance = "auto";  // auto|whiteboard|color|demoire|none
    bool moireAuto = false;        // --moire auto: de-moiré when the moiré test fires
    int32_t format = ORVA::FORMAT_NV21;
    int maxCandidates = 4;
    double insetPercent = 0.0;      // trimmed from every edge of the page
    int jpegQuality = 90;           // for .jpg pages
    long long maxPixels = 150000000;  // photos above it are refused before decoding
    bool json = false;
    std::string overlayPath;       // single photo: the overlay picture
    // batch
    std::string overlayDir;        // one overlay per photo, NAME.png
    std::string pageFormat = "png";  // png|jpg
    int jobs = 1;
    bool skipExisting = false;
};

struct ScanResult {
    std::string path;      // the photo
    std::string pagePath;  // where its page goes
    std::string overlayPath;
    int imageWidth = 0, imageHeight = 0;
    // "SUCCESS", "DECODE_FAILED", "TOO_LARGE", "WRITE_FAILED" or the name of
    // the library status that failed.
    std::string status = "SUCCESS";
    std::string error;  // why it failed
    int exitCode = EXIT_OK;
    std::vector<ORVA::RegionCandidate> candidates;
    int found = -1;  // 1 page outline found, 0 whole-image fallback, -1 not searched
    int pageWidth = 0, pageHeight = 0;
    // The enhancement path taken: "whiteboard", "color", "demoire" or "none";
    // with the automatic choice's figures when it decided.
    std::string enhancePath = "none";
    orvatool::AutoChoice choice;
    int moire = -1;  // -1 not tested, 0 / 1 verdict of the moiré test
    double tDecode = 0, tDetect = 0, tDims = 0, tRectify = 0, tEnhance = 0, tEncode = 0;
};

// Scans one photo with an initialised object; never throws.
ScanResult ScanOne(ORVA::ImageCorrection* ic, const std::string& path,
                   const std::string& pagePath, const std::string& overlayPath,
                   const ScanOptions& opt);

// A result that failed before any work (e.g. "Init failed").
ScanResult FailedResult(const std::string& path, const std::string& status, int exitCode,
                        const std::string& error);

// The result as one JSON object on one line (no newline).
std::string ResultJson(const ScanResult& r, const ScanOptions& opt);
// The plain-text report of a single photo (stdout; the failure on stderr).
void PrintResult(const ScanResult& r);
// "orva-scan: ..." naming the photo and why it failed (no newline).
std::string FailureLine(const ScanResult& r);

}  // namespace orvascan

#endif  // ORVA_SCAN_PAGE_H
