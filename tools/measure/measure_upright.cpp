// Upright pages on labelled document photos: for every photo whose page is
// found (Jaccard index of the best candidate >= 0.9), whether the written
// page's top-left corner is the page's true top-left (the labels' corner 0),
// as the detector orders the corners and after turning the page by the
// rotation its text asks for.  A decision is right when the turned page is
// upright, wrong when it is not; undecided pages keep their rotation.
//
//   measure_upright [DIR] [--enhance none|auto|color|whiteboard] [--turns] [--dump-dir OUT]
//                   [--json]
//
// DIR (default /work/shared/testdata/synth-dev) holds the photos and
// labels.json.  --turns measures every page found in each of the four turns
// (the page and its corners turned clockwise by 0, 90, 180 and 270 degrees
// before the decision).  With --dump-dir the pages that are still not upright
// are written there, turned as decided.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/page_orientation.h"
#include "common/page_scan.h"
#include "common/photo_labels.h"
#include "common/toolkit.h"
#include "orva/image_correction.h"

namespace {

// Index of the true corner nearest to the point.
int NearestCorner(const double* truth, double x, double y) {
    int best = 0;
    double bestD = 1e300;
    for (int i = 0; i < 4; ++i) {
        double d = std::hypot(truth[2 * i] - x, truth[2 * i + 1] - y);
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

int32_t ModeOf(const std::string& name) {
    if (name == "none") return orvatool::kNoEnhancement;
    if (name == "auto") return ORVA::ENHANCE_MODE_AUTO;
    if (name == "color") return ORVA::ENHANCE_MODE_COLOR_DOCUMENT;
    if (name == "whiteboard") return ORVA::ENHANCE_MODE_WHITEBOARD;
    return -2;
}

}  // namespace

int main(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, {"json", "turns"});
    const std::vector<std::string> known = {"enhance", "turns", "dump-dir", "json"};
    const int32_t mode = ModeOf(args.Get("enhance", "none"));
    if (!args.ok() || args.Positional().size() > 1 || !args.Unknown(known).empty() || mode == -2) {
        std::fprintf(stderr,
                     "usage: measure_upright [DIR] [--enhance none|auto|color|whiteboard] "
                     "[--turns] [--dump-dir OUT] [--json]\n");
        return 2;
    }
    const std::string dir =
        !args.Positional().empty() ? args.Positional()[0] : "/work/shared/testdata/synth-dev";
    const std::string dumpDir = args.Get("dump-dir");
    const bool json = args.Has("json");
    const int turns = args.Has("turns") ? 4 : 1;
    std::vector<orvatool::PhotoLabel> labels;
    std::string error;
    if (!orvatool::LoadPhotoLabels(dir, labels, error)) {
        std::fprintf(stderr, "measure_upright: %s\n", error.c_str());
        return 3;
    }
    orvatool::Session session;
    orvatool::OrientationDetector detector;
    if (!session.Open() || !detector.Open("eng", error)) {
        std::fprintf(stderr, "measure_upright: %s\n",
                     error.empty() ? "Init failed" : error.c_str());
        return 1;
    }
    int found = 0, measured = 0, before = 0, after = 0, decided = 0, photos = 0;
    int right = 0, wrong = 0, undecidedUpright = 0;
    double ms = 0;
    std::string rows;
    for (const orvatool::PhotoLabel& label : labels) {
        if (!label.hasCorners || label.kind != "doc") continue;
        ++photos;
        cv::Mat rgb;
        orvatool::OwnedImage frame;
        if (!orvatool::LoadFrame(dir + "/" + label.file, ORVA::FORMAT_NV21, rgb, frame, error)) {
            std::fprintf(stderr, "measure_upright: %s\n", error.c_str());
            continue;
        }
        session.ic->Init();
        orvatool::ScannedPage page;
        if (!orvatool::ScanPage(session.ic, *frame.get(), mode, page, error)) continue;
        double quad[8];
        for (int k = 0; k < 8; ++k) quad[k] = page.best.corners[k];
        const double jaccard = orvatool::QuadJaccard(quad, label.corners);
        if (jaccard < 0.9) continue;
        ++found;
        for (int k = 0; k < turns; ++k) {
            const int turn = 90 * k;
            const cv::Mat shown = orvatool::RotatePage(page.rgb, turn);
            int32_t corners[8];
            orvatool::RotateCorners(page.best.corners, turn, corners);
            ++measured;
            const double t0 = orvatool::NowMs();
            const orvatool::PageOrientation o = detector.Detect(shown);
            const double pageMs = orvatool::NowMs() - t0;
            ms += pageMs;
            int32_t upright[8];
            orvatool::RotateCorners(corners, o.rotation, upright);
            const bool was = NearestCorner(label.corners, corners[0], corners[1]) == 0;
            const bool is = NearestCorner(label.corners, upright[0], upright[1]) == 0;
            before += was;
            after += is;
            decided += o.decided;
            right += o.decided && is;
            wrong += o.decided && !is;
            undecidedUpright += !o.decided && is;
            char row[288];
            std::snprintf(row, sizeof row,
                          "%s{\"file\":\"%s\",\"turn\":%d,\"jaccard\":%.4f,\"rotation\":%d,"
                          "\"confidence\":%.2f,\"method\":\"%s\",\"upright_before\":%s,"
                          "\"upright\":%s}",
                          rows.empty() ? "" : ",", orvatool::JsonEscape(label.file).c_str(), turn,
                          jaccard, o.rotation, o.confidence, o.method, was ? "true" : "false",
                          is ? "true" : "false");
            rows += row;
            if (!json)
                std::printf(
                    "%-16s turn %3d J %.3f  rotation %3d  confidence %6.2f %-9s %6.0f ms  "
                    "upright %s -> %s%s\n",
                    label.file.c_str(), turn, jaccard, o.rotation, o.confidence, o.method, pageMs,
                    was ? "yes" : "no", is ? "yes" : "NO", o.decided ? "" : " (undecided)");
            if (!is && !dumpDir.empty()) {
                const std::string out = dumpDir + "/" +
                                        label.file.substr(0, label.file.rfind('.')) + "_" +
                                        std::to_string(turn) + ".png";
                if (!orvatool::SaveRgb(out, orvatool::RotatePage(shown, o.rotation), error))
                    std::fprintf(stderr, "measure_upright: %s\n", error.c_str());
            }
        }
    }
    const double pb = measured ? 100.0 * before / measured : 0;
    const double pa = measured ? 100.0 * after / measured : 0;
    const double perPage = measured ? ms / measured : 0.0;
    if (json)
        std::printf(
            "{\"dir\":\"%s\",\"documents\":%d,\"found\":%d,\"measured\":%d,"
            "\"upright_before\":%d,\"upright\":%d,\"decided\":%d,\"right\":%d,\"wrong\":%d,"
            "\"undecided\":%d,\"undecided_upright\":%d,\"orientation_ms\":%.1f,\"pages\":[%s]}\n",
            orvatool::JsonEscape(dir).c_str(), photos, found, measured, before, after, decided,
            right, wrong, measured - decided, undecidedUpright, perPage, rows.c_str());
    else
        std::printf(
            "\n%d documents, %d found (J >= 0.9), %d pages measured; upright as detected %d "
            "(%.1f %%), after turning %d (%.1f %%); decided by text %d: right %d, wrong %d; "
            "undecided %d (upright as they come %d); %.1f ms per page\n",
            photos, found, measured, before, pb, after, pa, decided, right, wrong,
            measured - decided, undecidedUpright, perPage);
    return 0;
}
