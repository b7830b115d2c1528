// orva-scan detect: the ranked page outlines of one photo.
//
//   orva-scan detect IMAGE [--format rgb|nv21|rgba|gray] [--roi X,Y,W,H] [--max N]
//                    [--detector robust|spec] [--repeat N] [--overlay OUT.png] [--json]
//                    [--debug-dir DIR]
//
// The photo is decoded, converted to the camera format (NV21 by default; odd
// sizes are cropped to even) and searched with GetRegionCandidates on a
// freshly initialised object, in the robust mode 1 (--detector robust, the
// default) or in mode 0 (--detector spec).  The detect time is that of GetRegionCandidates
// alone; with --repeat N it is the median of N further calls on the same
// object, and the candidates reported are those of the first call.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/candidates_json.h"
#include "common/toolkit.h"
#include "orva/image_correction.h"
#include "orva_scan/command.h"

#if __has_include("orva_scan/detect_debug.h")
#include "detect/detector_state.h"
#include "detect/region_search.h"
#include "image/image_buffer.h"
#include "image/image_convert.h"
#include "orva_scan/detect_debug.h"
// Set only when the debug header is found, so the guards further down can leave out the debug code
// and its calls while the rest of the command still builds.
#define ORVA_SCAN_HAVE_DETECT_DEBUG 1
#endif

namespace {

// Starts at the arguments because RunDetect prints the program and command name in front of it;
// the same text goes into the command entry at the end.
constexpr const char* kUsage =
    "IMAGE [--format rgb|nv21|rgba|gray] [--roi X,Y,W,H] [--max N] [--detector robust|spec "
    "(default robust)] "
    "[--repeat N] "
    "[--overlay OUT.png] [--json] [--debug-dir DIR]";

#ifdef ORVA_SCAN_HAVE_DETECT_DEBUG
// Repeats the first search on a fresh detector state (its uniform-sequence
// cursor at the first entry, as after Init) and writes the analysis pictures.
bool WriteDebug(const ORVA::Image& image, const ORVA::Rect& roi, int maxCandidates, int32_t mode,
                const std::string& dir, std::string& error) {
    ORVA::DetectorState detector;
    // Tested here so that an empty or negative size gets its own message; after the search only
    // one status is looked at.
    if (roi.nWidth <= 0 || roi.nHeight <= 0) {
        error = "empty roi";
        return false;
    }
    std::vector<ORVA::RegionResult> results;
    ORVA::DetectionTrace trace;
    // The search is run for what it leaves in detector and trace, and the ranked results are not
    // used. ERROR_UNSUPPORTED alone stops the pictures; after any other status they are still
    // written. The parameters follow the same mode as the timed search, so the pictures belong to
    // the detector that was asked for.
    if (ORVA::SearchRegions(detector, image, roi, maxCandidates, results, &trace,
                            mode == ORVA::REGION_MODE_ROBUST
                                ? ORVA::RobustDetectionParameters()
                                : ORVA::DetectionParameters()) == ORVA::ERROR_UNSUPPORTED) {
        error = "conversion failed";
        return false;
    }
    // Leaves out the last four traced lines when there are at least four: 10 lines give 6, 4 give
    // none, and 3 are all kept. The size test keeps the end iterator from moving before begin().
    std::vector<ORVA::LineSegment> grouped(trace.lines.begin(),
                                           trace.lines.end() - (trace.lines.size() >= 4 ? 4 : 0));
    return orvascan::WriteDetectionDebug(detector, grouped, dir, error);
}
#endif

// Works in stages: check the arguments, decode and convert, search, write the optional pictures,
// print the report. Faults before the search return at once with their own exit code, while a
// failed search or picture still reaches the report and shows in the exit code.
int RunDetect(int argc, char** argv) {
    // Skips argv[0], so the image path is the one positional argument expected below.
    orvatool::Args args(argc - 1, argv + 1, {"json"});
    const std::vector<std::string> known = {"format",  "roi",  "max",       "repeat",
                                            "overlay", "json", "debug-dir", "detector"};
    // Holds the first fault found; each later check is skipped or ignored once it is set, so one
    // message is printed.
    std::string fault = args.Check(known);
    long long maxValue = 4, repeatValue = 0;
    if (fault.empty()) fault = args.GetIntIn("max", 4, 1, 1000, maxValue);
    if (fault.empty()) fault = args.GetIntIn("repeat", 0, 0, 100000, repeatValue);
    const int32_t format = orvatool::ParseFormat(args.Get("format", "nv21"));
    if (fault.empty() && format < 0) fault = "--format must be rgb, nv21, rgba or gray";
    const int32_t mode = orvatool::ParseDetector(args.Get("detector", orvatool::kDefaultDetector));
    if (fault.empty() && mode < 0) fault = "--detector must be spec or robust";
    // A missing or extra image path has no fault text of its own and prints just the usage line.
    if (!fault.empty() || args.Positional().size() != 1) {
        if (!fault.empty()) std::fprintf(stderr, "orva-scan detect: %s\n", fault.c_str());
        std::fprintf(stderr, "usage: orva-scan detect %s\n", kUsage);
        return orvascan::EXIT_USAGE;
    }
    const std::string path = args.Positional()[0];
    const int maxCandidates = int(maxValue);
    const int repeat = int(repeatValue);
    std::vector<int> roiValues;
    if (args.Has("roi") &&
        (!orvatool::ParseIntList(args.Get("roi"), roiValues) || roiValues.size() != 4)) {
        std::fprintf(stderr, "orva-scan detect: --roi needs X,Y,W,H\n");
        return orvascan::EXIT_USAGE;
    }

    std::string error;
    cv::Mat rgb;
    // Decoding is timed up to the loaded RGB photo; the conversion to the search format is in
    // neither reported time.
    const double t0 = orvatool::NowMs();
    if (!orvatool::LoadPhotoRgb(path, rgb, error)) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return orvascan::EXIT_BAD_INPUT;
    }
    const double decodeMs = orvatool::NowMs() - t0;
    orvatool::OwnedImage image;
    if (!orvatool::RgbToImage(rgb, format, image, error)) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return orvascan::EXIT_BAD_INPUT;
    }
    ORVA::Image* img = image.get();
    // The default region takes its size from the converted image, not the photo: a 641 x 481 photo
    // cropped for NV21 gives 640 x 480, and the photo's own size would reach past the frame.
    const ORVA::Rect roi = roiValues.empty()
                               ? ORVA::Rect{0, 0, img->nWidth, img->nHeight}
                               : ORVA::Rect{roiValues[0], roiValues[1], roiValues[2], roiValues[3]};

    ORVA::Context* context = ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT);
    ORVA::ImageCorrection* ic =
        ORVA::ImageCorrection::newInstance(context, ORVA::IMAGE_MODE_DEFAULT);
    // The null test has to come first, as Init is called through the pointer.
    if (ic == nullptr || ic->Init() != ORVA::SUCCESS) {
        std::fprintf(stderr, "orva-scan: cannot initialise the library\n");
        ORVA::ImageCorrection::deleteInstance(ic);
        ORVA::Context::deleteInstance(context);
        return orvascan::EXIT_FAILED_STAGE;
    }
    // The library writes at most max(maxCandidates, 1) records.
    std::vector<ORVA::RegionCandidate> records(static_cast<size_t>(std::max(maxCandidates, 1)));
    uint16_t count = 0;
    double start = orvatool::NowMs();
    const ORVA::Status status =
        ic->GetRegionCandidates(img, roi, mode, maxCandidates, &count, records.data());
    double detectMs = orvatool::NowMs() - start;
    std::vector<ORVA::RegionCandidate> candidates;
    // Keeps just the records that were filled in: with room for 4 and a count of 2, two are
    // copied. After a failed search the list stays empty.
    if (status == ORVA::SUCCESS) candidates.assign(records.begin(), records.begin() + count);
    if (repeat > 0) {
        std::vector<double> times;
        // The repeats write to their own buffer and count, leaving the first call's candidates and
        // status as the ones reported.
        std::vector<ORVA::RegionCandidate> scratch(records.size());
        for (int r = 0; r < repeat; ++r) {
            uint16_t n = 0;
            start = orvatool::NowMs();
            ic->GetRegionCandidates(img, roi, mode, maxCandidates, &n, scratch.data());
            times.push_back(orvatool::NowMs() - start);
        }
        // Replaces the first call's time, which is not part of the median: --repeat 5 takes the
        // median of calls two to six.
        detectMs = orvatool::Median(times);
    }
    // The candidates are copies by now, so the instance can go before the pictures and the report.
    // It is deleted ahead of the context it was created with.
    ORVA::ImageCorrection::deleteInstance(ic);
    ORVA::Context::deleteInstance(context);

    // Both picture steps need a successful search, so EXIT_OUTPUT can replace EXIT_OK but never
    // hides EXIT_FAILED_STAGE.
    int exitCode = status == ORVA::SUCCESS ? orvascan::EXIT_OK : orvascan::EXIT_FAILED_STAGE;
    if (args.Has("overlay") && status == ORVA::SUCCESS) {
        // Drawn on a copy, which keeps the decoded photo unmarked.
        cv::Mat overlay = rgb.clone();
        orvatool::DrawCandidatesOverlay(overlay, candidates);
        if (!orvatool::SaveRgb(args.Get("overlay"), overlay, error)) {
            std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
            exitCode = orvascan::EXIT_OUTPUT;
        }
    }
    if (args.Has("debug-dir") && status == ORVA::SUCCESS) {
#ifdef ORVA_SCAN_HAVE_DETECT_DEBUG
        // The pictures are tried only once the directory call has succeeded; both steps report
        // through the same error string.
        if (!orvatool::MakeDirs(args.Get("debug-dir"), error) ||
            !WriteDebug(*img, roi, maxCandidates, mode, args.Get("debug-dir"), error)) {
            std::fprintf(stderr, "orva-scan: debug pictures: %s\n", error.c_str());
            exitCode = orvascan::EXIT_OUTPUT;
        }
#else
        // Only a notice: the exit code stays as it was.
        std::fprintf(stderr, "orva-scan: --debug-dir is not available in this build\n");
#endif
    }

    if (args.Has("json")) {
        // Width and height are those of the decoded photo, which can be one pixel larger than the
        // searched image when an odd size was cropped. A failed search is printed too, with its
        // status name.
        std::printf(
            "{\"image\":{\"path\":\"%s\",\"width\":%d,\"height\":%d,\"format\":\"%s\"},"
            "\"detector\":\"%s\",\"status\":\"%s\",\"candidates\":%s,\"timing_ms\":{\"decode\":%."
            "3f,\"detect\":%.3f}}\n",
            orvatool::JsonEscape(path).c_str(), rgb.cols, rgb.rows, orvatool::FormatName(format),
            orvatool::DetectorName(mode), ORVA::StatusName(status),
            orvatool::CandidatesJson(candidates).c_str(), decodeMs, detectMs);
    } else {
        std::printf("%s: %d x %d searched as %s (%d x %d), roi %d,%d %dx%d: %s\n", path.c_str(),
                    rgb.cols, rgb.rows, orvatool::FormatName(format), img->nWidth, img->nHeight,
                    roi.nLocX, roi.nLocY, roi.nWidth, roi.nHeight, ORVA::StatusName(status));
        // Candidates keep the order the library returned, numbered from 1.
        for (size_t i = 0; i < candidates.size(); ++i) {
            const ORVA::RegionCandidate& c = candidates[i];
            std::printf("  #%zu  (%d,%d) (%d,%d) (%d,%d) (%d,%d)  cost %.6g\n", i + 1, c.corners[0],
                        c.corners[1], c.corners[2], c.corners[3], c.corners[4], c.corners[5],
                        c.corners[6], c.corners[7], double(c.cost));
        }
        std::printf("decode %.1f ms, detect %.2f ms%s\n", decodeMs, detectMs,
                    repeat > 0 ? " (median of the repeats)" : "");
    }
    return exitCode;
}

}  // namespace

ORVA_SCAN_COMMAND(kDetect, "detect", kUsage, "ranked page outlines of a photo", RunDetect);
