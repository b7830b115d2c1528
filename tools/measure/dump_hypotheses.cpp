// Training data of the learned outline scorer: every quadrilateral hypothesis
// of the robust detection on labelled document photos, with its Jaccard index
// against the true page and its outline features.
//
//   dump_hypotheses DIR OUT.csv [--format nv21|rgb|rgba|gray] [--scorer learned|linear]
//
// DIR holds the photos and labels.json (records with corners; others are
// skipped).  Each photo is converted to the camera format (default NV21) and
// searched whole as GetRegionCandidates' mode 1 does.  One CSV row per
// hypothesis: file, hypothesis index, Jaccard index, then the
// kOutlineFeatureCount features (f0, f1, ...).  It also prints the Jaccard
// index of each photo's best candidate and their mean; with --scorer linear
// the search is mode 1 with the fixed linear model in place of the learned
// one (its other changes kept), for comparing the two.
#include <cstdio>
#include <string>
#include <vector>

#include "common/photo_labels.h"
#include "common/toolkit.h"
#include "detect/detector_state.h"
#include "detect/quad/learned_scorer.h"
#include "detect/region_search.h"
#include "orva/image_correction.h"

int main(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, {});
    const std::string scorer = args.Get("scorer", "learned");
    if (!args.ok() || args.Positional().size() != 2 ||
        !args.Unknown({"format", "scorer"}).empty() ||
        (scorer != "learned" && scorer != "linear")) {
        std::fprintf(stderr,
                     "usage: dump_hypotheses DIR OUT.csv [--format nv21|rgb|rgba|gray] "
                     "[--scorer learned|linear]\n");
        return 2;
    }
    ORVA::DetectionParameters params = ORVA::RobustDetectionParameters();
    if (scorer == "linear") params.scorer = ORVA::CandidateScorer::kLinear;
    const std::string dir = args.Positional()[0];
    const int32_t format = orvatool::ParseFormat(args.Get("format", "nv21"));
    if (format < 0) {
        std::fprintf(stderr, "dump_hypotheses: unknown format '%s'\n", args.Get("format").c_str());
        return 2;
    }
    std::vector<orvatool::PhotoLabel> labels;
    std::string error;
    if (!orvatool::LoadPhotoLabels(dir, labels, error)) {
        std::fprintf(stderr, "dump_hypotheses: %s\n", error.c_str());
        return 3;
    }
    FILE* out = std::fopen(args.Positional()[1].c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "dump_hypotheses: cannot write %s\n", args.Positional()[1].c_str());
        return 3;
    }
    std::fprintf(out, "file,index,jaccard");
    for (int k = 0; k < ORVA::kOutlineFeatureCount; ++k) std::fprintf(out, ",f%d", k);
    std::fprintf(out, "\n");
    size_t photos = 0, rows = 0;
    double sum = 0;
    for (const orvatool::PhotoLabel& label : labels) {
        if (!label.hasCorners) continue;
        cv::Mat rgb;
        orvatool::OwnedImage frame;
        if (!orvatool::LoadFrame(dir + "/" + label.file, format, rgb, frame, error)) {
            std::fprintf(stderr, "dump_hypotheses: %s\n", error.c_str());
            continue;
        }
        const ORVA::Image& image = *frame.get();
        ORVA::DetectorState detector;
        std::vector<ORVA::RegionResult> results;
        ORVA::DetectionTrace trace;
        trace.collectFeatures = true;
        if (ORVA::SearchRegions(detector, image, ORVA::Rect{0, 0, image.nWidth, image.nHeight}, 1,
                                results, &trace, params) != ORVA::SUCCESS ||
            results.empty())
            continue;
        ++photos;
        double best[8];
        for (int k = 0; k < 4; ++k) {
            best[2 * k] = results[0].corners[k].x;
            best[2 * k + 1] = results[0].corners[k].y;
        }
        const double j = orvatool::QuadJaccard(best, label.corners);
        sum += j;
        std::printf("%-16s J %.4f\n", label.file.c_str(), j);
        for (size_t h = 0; h < trace.hypothesisCorners.size(); ++h) {
            double quad[8];
            for (int k = 0; k < 4; ++k) {
                const ORVA::Point p =
                    ORVA::ToSearchedPixels(trace.hypothesisCorners[h].corners[k], trace.scale);
                quad[2 * k] = p.x;
                quad[2 * k + 1] = p.y;
            }
            std::fprintf(out, "%s,%zu,%.6f", label.file.c_str(), h,
                         orvatool::QuadJaccard(quad, label.corners));
            const float* f = trace.features.data() + h * ORVA::kOutlineFeatureCount;
            for (int k = 0; k < ORVA::kOutlineFeatureCount; ++k)
                std::fprintf(out, ",%.9g", static_cast<double>(f[k]));
            std::fprintf(out, "\n");
            ++rows;
        }
    }
    std::fclose(out);
    std::printf("%zu photos, %zu hypotheses, mean Jaccard %.4f\n", photos, rows,
                photos ? sum / static_cast<double>(photos) : 0.0);
    return 0;
}
