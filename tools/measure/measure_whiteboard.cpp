// measure_whiteboard [DIR] [--save OUTDIR] [--format rgb|nv21]
//
// Accuracy of the whiteboard verdict on labelled photos.  DIR (default
// /work/shared/testdata/synth-dev) holds wb_*.jpg and a labels.json whose
// whiteboard records carry "is_whiteboard" (1/0).  For every photo:
//   - the whiteboard test (AnalyzeWhiteboard on the photo's RGB buffer, as
//     the automatic mode runs it) with its largest-group fraction;
//   - the automatic mode of EnhanceImage: blur score and the path it took;
// both against is_whiteboard.  With --save, a PNG per photo: the photo, the
// automatic result and the whiteboard-mode result side by side, 480 rows
// high.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/image_correction_cpu.h"
#include "api/object_internals.h"
#include "common/photo_labels.h"
#include "common/toolkit.h"
#include "enhance/auto_enhance_state.h"
#include "enhance/whiteboard.h"
#include "image/image_convert.h"

namespace {

cv::Mat Thumb(const cv::Mat& m, int rows) {
    cv::Mat t;
    cv::resize(m, t, cv::Size(m.cols * rows / m.rows, rows), 0, 0, cv::INTER_AREA);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, {});
    if (!args.ok() || args.Positional().size() > 1) {
        std::fprintf(stderr,
                     "usage: measure_whiteboard [DIR] [--save OUTDIR] [--format rgb|nv21]\n");
        return 2;
    }
    const std::string dir =
        args.Positional().empty() ? "/work/shared/testdata/synth-dev" : args.Positional()[0];
    const std::string saveDir = args.Get("save");
    const int32_t format = orvatool::ParseFormat(args.Get("format", "rgb"));
    const std::vector<orvatool::PhotoLabel> labels =
        orvatool::LoadFlaggedLabels(dir, &orvatool::PhotoLabel::isWhiteboard);
    if (labels.empty()) {
        std::fprintf(stderr, "measure_whiteboard: no whiteboard labels in %s/labels.json\n",
                     dir.c_str());
        return 2;
    }
    ORVA::Context* context = ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT);
    ORVA::ImageCorrectionCpu object;
    object.Init();

    int n = 0, testRight = 0, autoRight = 0;
    int tp = 0, fp = 0, fn = 0, tn = 0;
    std::printf("%-12s %5s %6s %7s %5s %6s %-10s\n", "file", "label", "test", "frac", "ok", "blur",
                "auto path");
    for (const orvatool::PhotoLabel& l : labels) {
        cv::Mat rgb;
        std::string error;
        orvatool::OwnedImage frame, autoOut, wbOut;
        if (!orvatool::LoadFrame(dir + "/" + l.file, format, rgb, frame, error)) {
            std::fprintf(stderr, "%s: %s\n", l.file.c_str(), error.c_str());
            continue;
        }
        const int32_t w = frame.get()->nWidth, h = frame.get()->nHeight;
        // The whiteboard test on its own, whatever the blur score says.
        ORVA::ImageBuffer buffer;
        if (ORVA::ImageToBuffer(frame.get(), ORVA::FORMAT_RGB888, buffer) != ORVA::SUCCESS) {
            std::fprintf(stderr, "%s: conversion failed\n", l.file.c_str());
            continue;
        }
        ORVA::WhiteboardState state;
        float fraction = 0.0f;
        const int32_t verdict = ORVA::AnalyzeWhiteboard(state, buffer, &fraction);
        // The automatic mode end to end.
        autoOut.Allocate(w, h, format);
        object.EnhanceImage(frame.get(), 0, 0, ORVA::ENHANCE_MODE_AUTO, autoOut.get());
        const ORVA::AutoEnhanceDecision d =
            ORVA::ObjectInternals::AutoEnhance(object)->lastDecision;
        const int autoBoard = d.path == ORVA::AutoEnhanceDecision::PATH_WHITEBOARD ? 1 : 0;

        ++n;
        testRight += verdict == l.isWhiteboard;
        autoRight += autoBoard == l.isWhiteboard;
        if (verdict == 1 && l.isWhiteboard == 1) ++tp;
        if (verdict == 1 && l.isWhiteboard == 0) ++fp;
        if (verdict == 0 && l.isWhiteboard == 1) ++fn;
        if (verdict == 0 && l.isWhiteboard == 0) ++tn;
        std::printf("%-12s %5d %6d %7.3f %5s %6.3f %-10s\n", l.file.c_str(), l.isWhiteboard,
                    verdict, fraction, verdict == l.isWhiteboard ? "yes" : "NO", d.blurScore,
                    autoBoard ? "whiteboard" : "color");

        if (!saveDir.empty()) {
            wbOut.Allocate(w, h, format);
            object.EnhanceImage(frame.get(), 0, 0, ORVA::ENHANCE_MODE_WHITEBOARD, wbOut.get());
            cv::Mat a, b, src;
            orvatool::ImageToRgb(*frame.get(), src, error);
            orvatool::ImageToRgb(*autoOut.get(), a, error);
            orvatool::ImageToRgb(*wbOut.get(), b, error);
            cv::Mat row;
            cv::hconcat(std::vector<cv::Mat>{Thumb(src, 480), Thumb(a, 480), Thumb(b, 480)}, row);
            std::string name = l.file.substr(0, l.file.find('.'));
            orvatool::SaveRgb(saveDir + "/" + name + "_enh.png", row, error);
        }
    }
    object.DeInit();
    ORVA::Context::deleteInstance(context);
    if (n == 0) return 1;
    std::printf(
        "\nwhiteboard test: %d / %d right (%.1f %%): %d true positive, %d false positive, "
        "%d false negative, %d true negative\n",
        testRight, n, 100.0 * testRight / n, tp, fp, fn, tn);
    std::printf(
        "automatic path: %d / %d right (%.1f %%) (whiteboard path for boards, colour "
        "path for the rest)\n",
        autoRight, n, 100.0 * autoRight / n);
    return 0;
}
