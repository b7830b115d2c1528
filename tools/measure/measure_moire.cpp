// measure_moire [DIR] [--out CROPDIR] [--json]
//
// Accuracy of the moiré verdict on labelled photos, and the effect of the
// de-moiré filter.  DIR (default /work/shared/testdata/synth-dev) holds
// moire_*.jpg and a labels.json whose moiré records carry "has_moire" (1/0).
// For every photo, as an NV21 camera frame:
//   - DetectMoirePattern's verdict and region, against has_moire;
//   - the spot count of the luma (the detector's constants) and the required
//     count K;
//   - the de-moiré filter (DemoireImage, as EnhanceImage mode 4 runs it):
//     the spot count and verdict of its output, and whether the output luma
//     equals the input luma;
//   - with --out, a PNG per photo: a 512 x 512 crop before (left) and after
//     (right) the filter, taken at the centre of the found region or of the
//     image.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/photo_labels.h"
#include "common/toolkit.h"
#include "enhance/demoire.h"
#include "moire/moire_analysis.h"
#include "moire/spectrum_workspace.h"

namespace {

int32_t Spots(const ORVA::Image& nv21) {
    ORVA::SpectrumWorkspace* ws = nullptr;
    uint8_t flag = 0;
    int32_t count = -1;
    const ORVA::MoireParameters p = ORVA::DetectionParameters(nv21.nWidth, nv21.nHeight);
    if (ORVA::AnalyseLuma(nv21.pData, nv21.nWidth, nv21.nHeight, nv21.nStrides[0], p, ws, &flag,
                          nullptr, &count) != ORVA::SUCCESS)
        count = -1;
    ORVA::ReleaseWorkspace(&ws);
    return count;
}

bool SameLuma(const ORVA::Image& a, const ORVA::Image& b, int64_t* differing) {
    *differing = 0;
    for (int32_t y = 0; y < a.nHeight; ++y)
        for (int32_t x = 0; x < a.nWidth; ++x)
            if (a.pData[static_cast<size_t>(y) * a.nStrides[0] + x] !=
                b.pData[static_cast<size_t>(y) * b.nStrides[0] + x])
                ++*differing;
    return *differing == 0;
}

}  // namespace

int main(int argc, char** argv) {
    orvatool::Args args(argc, argv, {"json"});
    std::string dir = "/work/shared/testdata/synth-dev";
    if (args.Positional().size() > 1) dir = args.Positional()[1];
    const std::string out = args.Get("out", "");
    std::vector<orvatool::PhotoLabel> labels =
        orvatool::LoadFlaggedLabels(dir, &orvatool::PhotoLabel::hasMoire);
    if (labels.empty()) {
        std::fprintf(stderr, "no has_moire records in %s/labels.json\n", dir.c_str());
        return 1;
    }
    ORVA::Context* context = ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT);
    ORVA::ImageCorrection* ic =
        ORVA::ImageCorrection::newInstance(context, ORVA::IMAGE_MODE_DEFAULT);
    int tp = 0, fp = 0, tn = 0, fn = 0, lowered = 0, positives = 0, negEqual = 0, negatives = 0;
    std::printf("%-15s %5s %4s %7s %6s %-24s %7s %4s %9s %8s %8s\n", "file", "label", "says",
                "spots", "K", "region", "outSpot", "out", "lumaDiff", "det ms", "filt ms");
    for (const orvatool::PhotoLabel& l : labels) {
        cv::Mat rgb;
        std::string error;
        orvatool::OwnedImage frame;
        if (!orvatool::LoadFrame(dir + "/" + l.file, ORVA::FORMAT_NV21, rgb, frame, error)) {
            std::fprintf(stderr, "%s: %s\n", l.file.c_str(), error.c_str());
            continue;
        }
        const ORVA::Image& in = *frame.get();
        const ORVA::MoireParameters p = ORVA::DetectionParameters(in.nWidth, in.nHeight);
        uint8_t flag = 0;
        ORVA::RegionCandidate region{};
        double t0 = orvatool::NowMs();
        const ORVA::Status st = ic->DetectMoirePattern(frame.get(), &flag, &region);
        const double tDetect = orvatool::NowMs() - t0;
        const int32_t spots = Spots(in);

        orvatool::OwnedImage filtered;
        filtered.Allocate(in.nWidth, in.nHeight, ORVA::FORMAT_NV21);
        ORVA::SpectrumWorkspace* ws = nullptr;  // a fresh analysis, as without a detection
        t0 = orvatool::NowMs();
        const ORVA::Status fst = ORVA::DemoireImage(&in, ws, filtered.get());
        const double tFilter = orvatool::NowMs() - t0;
        const int32_t outSpots = Spots(*filtered.get());
        uint8_t outFlag = 0;
        ic->DetectMoirePattern(filtered.get(), &outFlag, nullptr);
        int64_t differing = 0;
        const bool same = SameLuma(in, *filtered.get(), &differing);

        if (l.hasMoire == 1) {
            ++positives;
            (flag == 1 ? tp : fn)++;
            if (outSpots < spots) ++lowered;
        } else {
            ++negatives;
            (flag == 1 ? fp : tn)++;
            if (same) ++negEqual;
        }
        char reg[64] = "-";
        if (flag == 1)
            std::snprintf(reg, sizeof reg, "(%d,%d)-(%d,%d)", region.corners[0], region.corners[1],
                          region.corners[4], region.corners[5]);
        std::printf("%-15s %5d %4d %7d %6d %-24s %7d %4d %9lld %8.0f %8.0f%s%s\n", l.file.c_str(),
                    l.hasMoire, flag, spots, p.required, reg, outSpots, outFlag,
                    static_cast<long long>(differing), tDetect, tFilter,
                    st != ORVA::SUCCESS ? " detect-failed" : "",
                    fst != ORVA::SUCCESS ? " filter-failed" : "");

        if (!out.empty()) {
            cv::Mat after;
            if (!orvatool::ImageToRgb(*filtered.get(), after, error)) continue;
            cv::Mat before;
            orvatool::ImageToRgb(in, before, error);
            int cx = in.nWidth / 2, cy = in.nHeight / 2;
            if (flag == 1) {
                cx = (region.corners[0] + region.corners[4]) / 2;
                cy = (region.corners[1] + region.corners[5]) / 2;
            }
            const int side = std::min(512, std::min(in.nWidth, in.nHeight));
            const int x0 = std::max(0, std::min(cx - side / 2, in.nWidth - side));
            const int y0 = std::max(0, std::min(cy - side / 2, in.nHeight - side));
            const cv::Rect box(x0, y0, side, side);
            cv::Mat pair;
            cv::hconcat(before(box), after(box), pair);
            const std::string name = out + "/" + l.file.substr(0, l.file.size() - 4) + "_crop.png";
            orvatool::SaveRgb(name, pair, error);
        }
    }
    ORVA::ImageCorrection::deleteInstance(ic);
    ORVA::Context::deleteInstance(context);
    const int total = tp + fp + tn + fn;
    std::printf("\naccuracy %d/%d = %.3f  (TP %d, FN %d, TN %d, FP %d)\n", tp + tn, total,
                total ? double(tp + tn) / total : 0.0, tp, fn, tn, fp);
    std::printf("positives whose filtered output has fewer spots: %d/%d\n", lowered, positives);
    std::printf("negatives whose filtered luma equals the input luma: %d/%d\n", negEqual,
                negatives);
    return 0;
}
