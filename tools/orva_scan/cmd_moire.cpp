// orva-scan moire IMAGE [--region] [--format rgb|nv21] [--json]
//
// Runs DetectMoirePattern on a photo: prints whether it shows a moiré
// pattern, the rectangle where the pattern is strongest (--region), and the
// time spent decoding and detecting.  With --json exactly one object:
//   {"status":S,"moire":true|false,"region":[[x0,y0],...,[x3,y3]] or null,
//    "timing_ms":{"decode":D,"detect":T}}
#include <cstdio>
#include <string>

#include "common/toolkit.h"
#include "orva_scan/command.h"

namespace {

// Decodes the photo into the chosen camera format, asks the library for a verdict and prints it.
// Finding no pattern is a normal result: the exit code depends on the status of the call, not on
// the verdict.
int RunMoire(int argc, char** argv) {
    // Here "region" is a switch too: it asks for the rectangle to be reported and takes no
    // coordinates.
    orvatool::Args args(argc - 1, argv + 1, {"region", "json"});
    const std::string fault = args.Check({"region", "json", "format"});
    if (!fault.empty() || args.Positional().size() != 1) {
        if (!fault.empty()) std::fprintf(stderr, "orva-scan: %s\n", fault.c_str());
        std::fprintf(stderr,
                     "usage: orva-scan moire IMAGE [--region] [--format rgb|nv21] [--json]\n");
        return orvascan::EXIT_USAGE;
    }
    // The default is nv21, while enhance and rectify default to rgb; a comparison between the
    // commands needs an explicit --format.
    const std::string formatName = args.Get("format", "nv21");
    const int32_t format = orvatool::ParseFormat(formatName);
    if (format != ORVA::FORMAT_RGB888 && format != ORVA::FORMAT_NV21) {
        std::fprintf(stderr, "orva-scan: --format must be rgb or nv21\n");
        return orvascan::EXIT_USAGE;
    }
    const bool wantRegion = args.Has("region");
    const bool json = args.Has("json");
    const std::string& path = args.Positional()[0];

    // t0 is used twice: the first span covers loading the photo and building the frame, the second
    // only the detection. The opening of the session between them belongs to neither.
    double t0 = orvatool::NowMs();
    cv::Mat rgb;
    std::string error;
    orvatool::OwnedImage frame;
    if (!orvatool::LoadFrame(path, format, rgb, frame, error)) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return orvascan::EXIT_BAD_INPUT;
    }
    const double tDecode = orvatool::NowMs() - t0;

    orvatool::Session session;
    if (!session.Open()) {
        std::fprintf(stderr, "orva-scan: cannot create the image-correction object\n");
        return orvascan::EXIT_FAILED_STAGE;
    }
    ORVA::ImageCorrection* ic = session.ic;
    // Flag and region start at zero, so if the call fails without writing them they read as no
    // pattern and no region.
    uint8_t flag = 0;
    ORVA::RegionCandidate region{};
    t0 = orvatool::NowMs();
    // A null region pointer tells the call that no rectangle is wanted; without --region the local
    // variable stays zero and is never printed.
    const ORVA::Status status =
        ic->DetectMoirePattern(frame.get(), &flag, wantRegion ? &region : nullptr);
    const double tDetect = orvatool::NowMs() - t0;

    // The region means something only for a moiré verdict; its corners are
    // zero otherwise.
    const bool showRegion = wantRegion && flag == 1;
    if (json) {
        std::printf("{\"status\":\"%s\",\"moire\":%s,\"region\":", ORVA::StatusName(status),
                    flag == 1 ? "true" : "false");
        if (showRegion) {
            // The corners lie flat as x,y pairs: c[0],c[1] is the first point and c[6],c[7] the
            // fourth. Values 10,20,90,20,90,80,10,80 print as [[10,20],[90,20],[90,80],[10,80]].
            const int32_t* c = region.corners;
            std::printf("[[%d,%d],[%d,%d],[%d,%d],[%d,%d]]", c[0], c[1], c[2], c[3], c[4], c[5],
                        c[6], c[7]);
        } else {
            std::printf("null");
        }
        // The two closing braces end timing_ms and then the whole object that was opened before
        // the region was printed.
        std::printf(",\"timing_ms\":{\"decode\":%.1f,\"detect\":%.1f}}\n", tDecode, tDetect);
    } else {
        if (status != ORVA::SUCCESS)
            std::printf("%s: DetectMoirePattern failed: %s\n", path.c_str(),
                        ORVA::StatusName(status));
        std::printf("%s: %s (%d x %d, %s)\n", path.c_str(),
                    flag == 1 ? "moire pattern" : "no moire pattern", rgb.cols, rgb.rows,
                    orvatool::FormatName(format));
        // Without --region no region line appears at all; with it, a photo without a pattern gets
        // "region: none", so a reader of the text can tell the two cases apart.
        if (showRegion) {
            const int32_t* c = region.corners;
            std::printf("region: (%d,%d) (%d,%d) (%d,%d) (%d,%d)\n", c[0], c[1], c[2], c[3], c[4],
                        c[5], c[6], c[7]);
        } else if (wantRegion) {
            std::printf("region: none\n");
        }
        std::printf("timing: decode %.1f ms, detect %.1f ms\n", tDecode, tDetect);
    }
    return status == ORVA::SUCCESS ? orvascan::EXIT_OK : orvascan::EXIT_FAILED_STAGE;
}

}  // namespace

// The usage string repeats the options read in RunMoire, so a new option has to be added here, in
// the Check list and in the function's own usage text.
ORVA_SCAN_COMMAND(kMoire, "moire", "IMAGE [--region] [--format rgb|nv21] [--json]",
                  "moiré verdict, strongest region and timing", RunMoire);
