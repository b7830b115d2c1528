// The scan of one photo (find the page, size it, flatten it, enhance it,
// write it) and the one place that reports it: the JSON object of --json and
// of every summary.jsonl line, and the plain-text lines.
#ifndef ORVA_SCAN_PAGE_H
#define ORVA_SCAN_PAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/enhance_report.h"
#include "common/page_orientation.h"
#include "common/page_text.h"
#include "common/pdf_document.h"
#include "orva/image_correction.h"
#include "orva_scan/command.h"

namespace orvascan {

// Every option of the scan command; the single-photo and the batch mode share
// it (fields marked "batch" only matter there).
struct ScanOptions {
    // auto-clean|auto|whiteboard|color|demoire|clean|grey|bw|none
    std::string enhance = "auto-clean";
    bool moireAuto = false;  // --moire auto: de-moiré when the moiré test fires
    int32_t format = ORVA::FORMAT_NV21;
    int maxCandidates = 4;
    int32_t detector = ORVA::REGION_MODE_STANDARD;  // GetRegionCandidates' mode (--detector)
    double insetPercent = 0.0;                      // trimmed from every edge of the page
    int jpegQuality = 90;                           // for .jpg pages
    long long maxPixels = 150000000;                // photos above it are refused before decoding
    bool json = false;
    bool orient = true;       // --orient auto: turn the page upright by its text
    std::string ocrLanguage;  // --ocr LANG: read the page's text ("" = no OCR)
    std::string textPath;     // single photo: --text OUT.txt
    double dpi = 0;           // PDF page size: pixels per inch (0: A4's long side)
    bool lossless = false;    // PDF pages embedded losslessly instead of as JPEG
    std::string overlayPath;  // single photo: the overlay picture
    // batch
    std::string overlayDir;          // one overlay per photo, NAME.png
    std::string pageFormat = "png";  // png|jpg
    int jobs = 1;
    bool skipExisting = false;
    bool pdf = false;              // one PDF of every page (output ends in .pdf)
    bool textBesidePages = false;  // with --ocr: NAME.txt beside every page
    // One photo: the OCR engines are loaded when a stage needs them and freed
    // after it, and the object's working memory is given back once no stage
    // reuses it (least peak memory; a batch keeps both for the next photo).
    bool onePhoto = false;
};

// The OCR engines one worker needs for --orient auto and --ocr (an engine
// serves one thread at a time).
struct PageEngines {
    orvatool::OrientationDetector orientation;
    orvatool::TextReader reader;
    // Loads what `opt` asks for; false with a message naming the package.
    // With opt.onePhoto nothing is loaded yet: the stages load what they use.
    bool Open(const ScanOptions& opt, std::string& error);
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
    bool engineMissing = false;  // an OCR engine could not be loaded (`error` says which)
    std::vector<ORVA::RegionCandidate> candidates;
    int found = -1;  // 1 page outline found, 0 whole-image fallback, -1 not searched
    int pageWidth = 0, pageHeight = 0;
    int rotation = 0;          // clockwise degrees the page was turned to be upright
    int32_t corners[8] = {};   // the page's corners in the photo, upright top-left first
    int ocrWords = -1;         // words read (-1: no OCR)
    double ocrConfidence = 0;  // their mean confidence
    // For a PDF of many photos: the page coded for it and its text.
    orvatool::PdfImage pdfImage;
    orvatool::PageText text;
    // The enhancement path taken: "whiteboard", "color", "demoire", "clean",
    // "grey", "bw" or "none";
    // with the automatic choice's figures when it decided.
    std::string enhancePath = "none";
    orvatool::AutoChoice choice;
    int moire = -1;  // -1 not tested, 0 / 1 verdict of the moiré test
    // Milliseconds of each stage, back to back (each includes the allocations
    // before its call); tStartup, when >= 0, the time from the process start
    // to the scan.
    double tDecode = 0, tDetect = 0, tDims = 0, tRectify = 0, tEnhance = 0, tOrient = 0, tOcr = 0,
           tEncode = 0;
    double tStartup = -1;
};

// Scans one photo with an initialised object; never throws.  `engines` (made
// by the caller, opened for `opt`) is needed for --orient auto and --ocr.  The
// page goes to `pagePath` (a picture, or a PDF of one page when it ends in
// .pdf); with an empty `pagePath` it is kept in the result for a PDF of many.
ScanResult ScanOne(ORVA::ImageCorrection* ic, const std::string& path, const std::string& pagePath,
                   const std::string& overlayPath, const ScanOptions& opt,
                   PageEngines* engines = nullptr);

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
