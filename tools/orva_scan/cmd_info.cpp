// orva-scan info IMAGE: size and channels of a photo as decoded.
#include <cstdio>

#include "common/toolkit.h"
#include "orva_scan/command.h"

namespace {

int RunInfo(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, {"json"});
    const std::string fault = args.Check({"json"});
    if (!fault.empty() || args.Positional().size() != 1) {
        if (!fault.empty()) std::fprintf(stderr, "orva-scan: %s\n", fault.c_str());
        std::fprintf(stderr, "usage: orva-scan info IMAGE [--json]\n");
        return orvascan::EXIT_USAGE;
    }
    const std::string& path = args.Positional()[0];
    // The checked decode first: the stored layout's read then meets no
    // damaged stream (whose decoder messages would reach the user).
    cv::Mat rgb;
    std::string error;
    int width = 0, height = 0, channels = 0;
    if (!orvatool::LoadPhotoRgb(path, rgb, error) ||
        !orvatool::StoredLayout(path, width, height, channels, error)) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return orvascan::EXIT_BAD_INPUT;
    }
    if (args.Has("json")) {
        std::printf("{\"path\":\"%s\",\"width\":%d,\"height\":%d,\"channels\":%d}\n",
                    orvatool::JsonEscape(path).c_str(), rgb.cols, rgb.rows, channels);
    } else {
        std::printf("%s: %d x %d, %d channel%s (as stored), oriented size %d x %d\n", path.c_str(),
                    width, height, channels, channels == 1 ? "" : "s", rgb.cols, rgb.rows);
    }
    return orvascan::EXIT_OK;
}

}  // namespace

ORVA_SCAN_COMMAND(kInfo, "info", "IMAGE [--json]", "size and channels of a photo", RunInfo);
