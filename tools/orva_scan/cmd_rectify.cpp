// orva-scan rectify: the flat page of a photo for corners given by hand.
//
//   orva-scan rectify IMAGE --corners X0,Y0,X1,Y1,X2,Y2,X3,Y3 -o OUT.png
//                     [--format rgb|nv21] [--json]
//
// The corners are top-left, top-right, bottom-right, bottom-left in the
// photo's pixels (after EXIF orientation).  The photo is converted to the
// chosen camera format, GetRecitifiedImageDims gives the page size, and
// GetRectifiedImages fills an output image of that size in the same format.
#include <cstdio>
#include <string>
#include <vector>

#include "common/toolkit.h"
#include "orva/image_correction.h"
#include "orva_scan/command.h"

namespace {

// Returns the exit code as well as printing, so that a caller can end with "return Usage();" after
// giving its own reason.
int Usage() {
    std::fprintf(stderr,
                 "usage: orva-scan rectify IMAGE --corners X0,Y0,X1,Y1,X2,Y2,X3,Y3 -o OUT.png "
                 "[--format rgb|nv21] [--json]\n");
    return orvascan::EXIT_USAGE;
}

// Reports a library call that returned an error status; stage is the name of the call as the user
// will see it.
int Failed(const char* stage, ORVA::Status status) {
    std::fprintf(stderr, "orva-scan: %s: %s\n", stage, ORVA::StatusName(status));
    return orvascan::EXIT_FAILED_STAGE;
}

// Makes two library calls that depend on each other: the first turns the corners into a page size,
// the second fills an image allocated to that size. Each step returns on failure, so the report on
// stdout appears only once the page has been saved.
int RunRectify(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, {"json"});
    const std::string fault = args.Check({"corners", "output", "format", "json"});
    if (!fault.empty()) {
        std::fprintf(stderr, "orva-scan: %s\n", fault.c_str());
        return Usage();
    }
    if (args.Positional().size() != 1 || !args.Has("corners") || !args.Has("output")) {
        return Usage();
    }
    std::vector<int> corners;
    // Exactly eight numbers are required because the loop below copies eight without a further
    // check. "0,0,100,0,100,50,0,50" passes, while a list of six or nine is refused.
    if (!orvatool::ParseIntList(args.Get("corners"), corners) || corners.size() != 8) {
        std::fprintf(stderr, "orva-scan: --corners needs eight integers X0,Y0,...,X3,Y3\n");
        return Usage();
    }
    const int32_t format = orvatool::ParseFormat(args.Get("format", "rgb"));
    if (format != ORVA::FORMAT_RGB888 && format != ORVA::FORMAT_NV21) {
        std::fprintf(stderr, "orva-scan: --format must be rgb or nv21\n");
        return Usage();
    }
    const std::string& path = args.Positional()[0];
    const std::string output = args.Get("output");

    cv::Mat rgb;
    std::string error;
    orvatool::OwnedImage frame;
    if (!orvatool::LoadFrame(path, format, rgb, frame, error)) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return orvascan::EXIT_BAD_INPUT;
    }

    orvatool::Session session;
    if (!session.Open()) {
        std::fprintf(stderr, "orva-scan: cannot initialise the library\n");
        return orvascan::EXIT_FAILED_STAGE;
    }
    ORVA::RegionCandidate region{};
    // The order of the command line is kept: corners[0],corners[1] is the top-left point and
    // corners[6],corners[7] the bottom-left one. Nothing here sorts the points or compares them
    // with the photo's size.
    for (int i = 0; i < 8; ++i) region.corners[i] = corners[i];

    ORVA::Rect dims{};
    // Must run before the allocation, since dims is the only source of the page size. The frame
    // and region passed here are the same ones that GetRectifiedImages gets, so the size fits the
    // page it fills.
    ORVA::Status status = session.ic->GetRecitifiedImageDims(frame.get(), 1, &region, 0, &dims);
    if (status != ORVA::SUCCESS) return Failed("GetRecitifiedImageDims", status);

    orvatool::DeviceImage page;
    // The page takes the input's format, and the conversion to RGB for the file happens only after
    // rectifying.
    if (!page.Allocate(dims.nWidth, dims.nHeight, format)) {
        std::fprintf(stderr, "orva-scan: cannot allocate a %d x %d page\n", dims.nWidth,
                     dims.nHeight);
        return orvascan::EXIT_FAILED_STAGE;
    }
    // Times the filling of the page alone; decoding, the size query, the allocation and the saving
    // are left out of rectify_ms.
    const double t0 = orvatool::NowMs();
    status = session.ic->GetRectifiedImages(frame.get(), 1, &region, &page.image);
    const double ms = orvatool::NowMs() - t0;
    if (status != ORVA::SUCCESS) return Failed("GetRectifiedImages", status);

    cv::Mat flat;
    // The || stops at the first failure, so a page that could not be converted is never passed to
    // SaveRgb, and error holds the message of the step that failed.
    if (!orvatool::ImageToRgb(page.image, flat, error) || !orvatool::SaveRgb(output, flat, error)) {
        std::fprintf(stderr, "orva-scan: %s\n", error.c_str());
        return orvascan::EXIT_OUTPUT;
    }
    // The path is escaped for JSON because it comes from the user and may hold quotes or
    // backslashes.
    if (args.Has("json")) {
        std::printf(
            "{\"output\":\"%s\",\"width\":%d,\"height\":%d,\"format\":\"%s\","
            "\"rectify_ms\":%.2f}\n",
            orvatool::JsonEscape(output).c_str(), dims.nWidth, dims.nHeight,
            orvatool::FormatName(format), ms);
    } else {
        std::printf("%s: %d x %d (%s, %.1f ms)\n", output.c_str(), dims.nWidth, dims.nHeight,
                    orvatool::FormatName(format), ms);
    }
    return orvascan::EXIT_OK;
}

}  // namespace

// Registers the command under the word "rectify"; the usage shown here leaves out the program and
// command names, which Usage() spells out itself.
ORVA_SCAN_COMMAND(kRectify, "rectify",
                  "IMAGE --corners X0,Y0,X1,Y1,X2,Y2,X3,Y3 -o OUT.png [--format rgb|nv21] [--json]",
                  "flat page of a photo for the given corners", RunRectify);
