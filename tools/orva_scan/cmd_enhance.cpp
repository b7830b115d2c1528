// orva-scan enhance IMAGE --mode auto|whiteboard|color|demoire|clean|grey|bw -o OUT.png
//                   [--format rgb|nv21] [--json]
//
// Runs EnhanceImage on a photo and writes the enhanced picture.  With --json
// exactly one object:
//   {"status":S,"mode":M,"timing_ms":{"decode":D,"enhance":T}}
// and, in the automatic mode, how it chose its path:
//   "blur_score", "blur_threshold", "whiteboard" (true, false, or null when
//   the blur test decided first), "group_fraction" (null likewise) and
//   "path" ("color" or "whiteboard").
#include <cstdio>
#include <string>

#include "common/enhance_report.h"
#include "common/toolkit.h"
#include "orva_scan/command.h"

namespace {

// Works in a fixed order: check the command line, decode the photo, allocate the result, open the
// library session, enhance, save, report. A failure up to the opening of the session returns at
// once with a message on stderr and nothing on stdout. From the EnhanceImage call on, a failure
// only changes the exit code, so the report with its timings is still printed.
int RunEnhance(int argc, char** argv) {
    static const char kUsage[] =
        "usage: orva-scan enhance IMAGE --mode auto|whiteboard|color|demoire|clean|grey|bw "
        "-o OUT.png [--format rgb|nv21] [--json]\n";
    // argv[0] is the subcommand name, so parsing starts one word later. The list names the options
    // that are plain switches, without a value of their own.
    orvatool::Args args(argc - 1, argv + 1, {"json"});
    const std::string fault = args.Check({"json", "format", "mode", "output"});
    // A fault from Check gets its own line before the usage text. A wrong number of images or a
    // missing output has no such message and prints the usage alone.
    if (!fault.empty() || args.Positional().size() != 1 || !args.Has("output")) {
        if (!fault.empty()) std::fprintf(stderr, "orva-scan: %s\n", fault.c_str());
        std::fprintf(stderr, "%s", kUsage);
        return orvascan::EXIT_USAGE;
    }
    const std::string modeName = args.Get("mode", "auto");
    // A negative result means the name is unknown, so a misspelt mode ends here, before any image
    // is read.
    const int32_t mode = orvatool::EnhanceModeByName(modeName);
    if (mode < 0) {
        std::fprintf(stderr,
                     "orva-scan: --mode must be auto, whiteboard, color, demoire, clean, grey or "
                     "bw\n");
        return orvascan::EXIT_USAGE;
    }
    const std::string formatName = args.Get("format", "rgb");
    const int32_t format = orvatool::ParseFormat(formatName);
    // Only these two layouts are accepted, whatever else ParseFormat may return. The same value is
    // used for the input frame and the output image.
    if (format != ORVA::FORMAT_RGB888 && format != ORVA::FORMAT_NV21) {
        std::fprintf(stderr, "orva-scan: --format must be rgb or nv21\n");
        return orvascan::EXIT_USAGE;
    }
    const bool json = args.Has("json");
    const std::string& path = args.Positional()[0];
    const std::string outPath = args.Get("output");

    double t0 = orvatool::NowMs();
    cv::Mat rgb;
    std::string error;
    orvatool::OwnedImage frame, enhanced;
    if (!orvatool::LoadFrame(path, format, rgb, frame, error)) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return orvascan::EXIT_BAD_INPUT;
    }
    const double tDecode = orvatool::NowMs() - t0;
    // The result has the width, height and format of the decoded frame, so the frame must be
    // loaded first. The allocation lies outside both timings.
    if (!enhanced.Allocate(frame.get()->nWidth, frame.get()->nHeight, format)) {
        std::fprintf(stderr, "orva-scan: cannot allocate the output image\n");
        return orvascan::EXIT_FAILED_STAGE;
    }

    orvatool::Session session;
    if (!session.Open()) {
        std::fprintf(stderr, "orva-scan: cannot create the image-correction object\n");
        return orvascan::EXIT_FAILED_STAGE;
    }
    ORVA::ImageCorrection* ic = session.ic;
    t0 = orvatool::NowMs();
    // Only this call is timed as "enhance"; opening the session, converting the result and saving
    // it are not counted.
    const ORVA::Status status = ic->EnhanceImage(frame.get(), 0, 0, mode, enhanced.get());
    const double tEnhance = orvatool::NowMs() - t0;
    // The automatic path records how it decided in the object's state.
    const orvatool::AutoChoice choice = orvatool::LastAutoChoice(ic);

    // The library's status sets the exit code first, and a failed conversion or save then replaces
    // it with EXIT_OUTPUT. The "status" in the JSON stays that of EnhanceImage, so a caller learns
    // of a failed save from the exit code and stderr.
    int exitCode = status == ORVA::SUCCESS ? orvascan::EXIT_OK : orvascan::EXIT_FAILED_STAGE;
    if (status == ORVA::SUCCESS) {
        cv::Mat out;
        // The conversion to RGB must come first because SaveRgb takes its output; if it fails,
        // nothing is saved, and both report through the same error string.
        if (!orvatool::ImageToRgb(*enhanced.get(), out, error) ||
            !orvatool::SaveRgb(outPath, out, error)) {
            std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
            exitCode = orvascan::EXIT_OUTPUT;
        }
    }
    const bool isAuto = mode == ORVA::ENHANCE_MODE_AUTO;
    if (json) {
        std::printf(
            "{\"status\":\"%s\",\"mode\":\"%s\",\"timing_ms\":{\"decode\":%.1f,\"enhance\":%.1f}",
            ORVA::StatusName(status), modeName.c_str(), tDecode, tEnhance);
        // This text lands directly behind the closing brace of timing_ms, so the string from
        // AutoChoiceJson has to bring its own leading comma. The choice is read after every run
        // but printed only for a successful automatic one.
        if (isAuto && status == ORVA::SUCCESS)
            std::printf("%s,\"path\":\"%s\"", orvatool::AutoChoiceJson(choice).c_str(),
                        choice.path.c_str());
        std::printf("}\n");
    } else {
        if (status != ORVA::SUCCESS)
            std::printf("%s: EnhanceImage failed: %s\n", path.c_str(), ORVA::StatusName(status));
        else
            std::printf("%s: %s enhancement (%d x %d, %s) -> %s\n", path.c_str(), modeName.c_str(),
                        frame.get()->nWidth, frame.get()->nHeight, orvatool::FormatName(format),
                        outPath.c_str());
        if (isAuto && status == ORVA::SUCCESS)
            std::printf("%spath: %s\n", orvatool::AutoChoiceText(choice).c_str(),
                        choice.path.c_str());
        std::printf("timing: decode %.1f ms, enhance %.1f ms\n", tDecode, tEnhance);
    }
    return exitCode;
}

}  // namespace

// Defines a static registrar that adds the command to the table during static initialisation,
// before main() looks up the first word. The arguments fill Command in order: name, usage,
// summary, function.
ORVA_SCAN_COMMAND(kEnhance, "enhance",
                  "IMAGE --mode auto|whiteboard|color|demoire|clean|grey|bw -o OUT.png "
                  "[--format rgb|nv21] [--json]",
                  "enhanced copy of a photo (and why the automatic mode chose its path)",
                  RunEnhance);
