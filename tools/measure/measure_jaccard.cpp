// Detection quality on labelled document photos: the Jaccard index
// (intersection over union) of the best candidate's quadrilateral and the
// true page, per photo and on average.
//
//   measure_jaccard [DIR] [--format nv21|rgb|rgba|gray] [--detector spec|robust]
//                   [--max N] [--worst K] [--overlay-dir OUT] [--json]
//
// DIR (default /work/shared/testdata/synth-dev) holds the photos and a
// labels.json array of records {"file", "kind", "width", "height",
// "corners": [[x, y] x 4]}; records without corners are skipped.  Every photo
// is decoded, converted to the camera format (default NV21, odd sizes cropped
// to even) and searched whole with GetRegionCandidates (mode 0 for --detector
// spec, the robust mode 1 for --detector robust) on an object freshly
// initialised for it, so each figure is independent of the photos before it.
// With --overlay-dir the K worst photos (default 8) are written there as PNGs
// with the true page in red and the candidates over it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/candidates_json.h"
#include "common/photo_labels.h"
#include "common/toolkit.h"
#include "orva/image_correction.h"

namespace {

struct Outcome {
    std::string file;
    int width = 0, height = 0;
    double jaccard = 0;
    float cost = 0;
    int count = 0;
    double detectMs = 0;
    std::vector<ORVA::RegionCandidate> candidates;
    const orvatool::PhotoLabel* label = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, {"json"});
    const std::vector<std::string> known = {"format",      "max",  "worst",
                                            "overlay-dir", "json", "detector"};
    if (!args.ok() || args.Positional().size() > 1 || !args.Unknown(known).empty()) {
        std::fprintf(stderr,
                     "usage: measure_jaccard [DIR] [--format nv21|rgb|rgba|gray] "
                     "[--detector spec|robust] [--max N] "
                     "[--worst K] [--overlay-dir OUT] [--json]\n");
        return 2;
    }
    const std::string dir =
        !args.Positional().empty() ? args.Positional()[0] : "/work/shared/testdata/synth-dev";
    const int32_t format = orvatool::ParseFormat(args.Get("format", "nv21"));
    if (format < 0) {
        std::fprintf(stderr, "measure_jaccard: unknown format '%s'\n", args.Get("format").c_str());
        return 2;
    }
    const int32_t mode = orvatool::ParseDetector(args.Get("detector", orvatool::kMeasureDetector));
    if (mode < 0) {
        std::fprintf(stderr, "measure_jaccard: --detector must be spec or robust\n");
        return 2;
    }
    const int maxCandidates = std::max(1, args.GetInt("max", 4));
    const int worst = std::max(0, args.GetInt("worst", 8));
    const std::string overlayDir = args.Get("overlay-dir");
    const bool json = args.Has("json");

    std::vector<orvatool::PhotoLabel> labels;
    std::string error;
    if (!orvatool::LoadPhotoLabels(dir, labels, error)) {
        std::fprintf(stderr, "measure_jaccard: %s\n", error.c_str());
        return 3;
    }
    ORVA::Context* context = ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT);
    ORVA::ImageCorrection* ic =
        ORVA::ImageCorrection::newInstance(context, ORVA::IMAGE_MODE_DEFAULT);
    if (!ic) {
        std::fprintf(stderr, "measure_jaccard: cannot create the library objects\n");
        return 1;
    }

    std::vector<Outcome> outcomes;
    for (const orvatool::PhotoLabel& label : labels) {
        if (!label.hasCorners) continue;
        const std::string path = dir + "/" + label.file;
        cv::Mat rgb;
        if (!orvatool::LoadPhotoRgb(path, rgb, error)) {
            std::fprintf(stderr, "measure_jaccard: %s\n", error.c_str());
            continue;
        }
        orvatool::OwnedImage image;
        if (!orvatool::RgbToImage(rgb, format, image, error)) {
            std::fprintf(stderr, "measure_jaccard: %s: %s\n", label.file.c_str(), error.c_str());
            continue;
        }
        ic->Init();
        Outcome o;
        o.file = label.file;
        o.label = &label;
        o.width = image.get()->nWidth;
        o.height = image.get()->nHeight;
        o.candidates.resize(maxCandidates);
        uint16_t n = 0;
        const double t0 = orvatool::NowMs();
        const ORVA::Status st =
            ic->GetRegionCandidates(image.get(), ORVA::Rect{0, 0, o.width, o.height}, mode,
                                    maxCandidates, &n, o.candidates.data());
        o.detectMs = orvatool::NowMs() - t0;
        o.candidates.resize(st == ORVA::SUCCESS ? n : 0);
        o.count = static_cast<int>(o.candidates.size());
        if (!o.candidates.empty()) {
            double quad[8];
            for (int k = 0; k < 8; ++k) quad[k] = o.candidates[0].corners[k];
            o.jaccard = orvatool::QuadJaccard(quad, label.corners);
            o.cost = o.candidates[0].cost;
        }
        if (!json)
            std::printf("%-16s %5d x %-5d J %.4f  cost %-12.5g n %d  %.1f ms\n", o.file.c_str(),
                        o.width, o.height, o.jaccard, double(o.cost), o.count, o.detectMs);
        outcomes.push_back(std::move(o));
    }
    double sum = 0;
    for (const Outcome& o : outcomes) sum += o.jaccard;
    const double mean = outcomes.empty() ? 0 : sum / outcomes.size();

    std::vector<const Outcome*> order;
    for (const Outcome& o : outcomes) order.push_back(&o);
    std::stable_sort(order.begin(), order.end(),
                     [](const Outcome* a, const Outcome* b) { return a->jaccard < b->jaccard; });
    const size_t shown = std::min(order.size(), static_cast<size_t>(worst));

    if (json) {
        std::printf(
            "{\"dir\":\"%s\",\"format\":\"%s\",\"count\":%zu,\"mean_jaccard\":%.6f,"
            "\"photos\":[",
            orvatool::JsonEscape(dir).c_str(), orvatool::FormatName(format), outcomes.size(), mean);
        for (size_t i = 0; i < outcomes.size(); ++i) {
            const Outcome& o = outcomes[i];
            std::printf("%s{\"file\":\"%s\",\"jaccard\":%.6f,\"detect_ms\":%.3f,\"candidates\":%s}",
                        i ? "," : "", orvatool::JsonEscape(o.file).c_str(), o.jaccard, o.detectMs,
                        orvatool::CandidatesJson(o.candidates).c_str());
        }
        std::printf("]}\n");
    } else {
        std::printf("\n%zu photos, mean Jaccard %.4f\nworst:\n", outcomes.size(), mean);
        for (size_t i = 0; i < shown; ++i)
            std::printf("  %-16s J %.4f cost %.5g\n", order[i]->file.c_str(), order[i]->jaccard,
                        double(order[i]->cost));
    }

    if (!overlayDir.empty()) {
        for (size_t i = 0; i < shown; ++i) {
            const Outcome& o = *order[i];
            cv::Mat rgb;
            if (!orvatool::LoadPhotoRgb(dir + "/" + o.file, rgb, error)) continue;
            int32_t truth[8];
            for (int k = 0; k < 8; ++k) truth[k] = static_cast<int32_t>(o.label->corners[k] + 0.5);
            orvatool::DrawQuad(rgb, truth, cv::Scalar(230, 30, 30),
                               std::max(2, std::min(rgb.cols, rgb.rows) / 250));
            orvatool::DrawCandidatesOverlay(rgb, o.candidates);
            const std::string out = overlayDir + "/" + o.file.substr(0, o.file.rfind('.')) + ".png";
            if (!orvatool::SaveRgb(out, rgb, error))
                std::fprintf(stderr, "measure_jaccard: %s\n", error.c_str());
        }
    }
    ORVA::ImageCorrection::deleteInstance(ic);
    ORVA::Context::deleteInstance(context);
    return 0;
}
