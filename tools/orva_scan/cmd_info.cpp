// orva-scan info IMAGE: size and channels of a photo as decoded.
#include <opencv2/imgcodecs.hpp>  // flags only

#include <cstdio>

#include "common/image_files.h"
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
    // The checked decode first: the raw read below then meets no damaged
    // stream (whose decoder messages would reach the user).
    cv::Mat rgb, raw;
    std::string error;
    if (orvatool::LoadPhotoRgb(path, rgb, error)) {
        try {
            orvatool::CodecsRead(path, cv::IMREAD_UNCHANGED | cv::IMREAD_ANYDEPTH, raw, error);
        } catch (const cv::Exception&) {}
        if (raw.empty()) error = "cannot decode " + path;
    }
    if (raw.empty()) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return orvascan::EXIT_BAD_INPUT;
    }
    if (args.Has("json")) {
        std::printf("{\"path\":\"%s\",\"width\":%d,\"height\":%d,\"channels\":%d}\n",
                    orvatool::JsonEscape(path).c_str(), rgb.cols, rgb.rows, raw.channels());
    } else {
        std::printf("%s: %d x %d, %d channel%s (as stored), oriented size %d x %d\n", path.c_str(),
                    raw.cols, raw.rows, raw.channels(), raw.channels() == 1 ? "" : "s", rgb.cols,
                    rgb.rows);
    }
    return orvascan::EXIT_OK;
}

}  // namespace

ORVA_SCAN_COMMAND(kInfo, "info", "IMAGE [--json]", "size and channels of a photo", RunInfo);
