// Where the region detection spends its time on photos: each photo is
// converted to the camera format (default NV21) and searched whole as
// GetRegionCandidates does (mode 0 by default), `rounds` times on one
// detector state; the median of each stage's milliseconds is printed per
// photo with the number of hypotheses, then the medians over all photos.
//
//   measure_detect_stages PHOTO_OR_DIR... [--format nv21|rgb|rgba|gray]
//                         [--mode 0|1] [--rounds N]
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/toolkit.h"
#include "detect/detector_state.h"
#include "detect/region_search.h"
#include "orva/image_correction.h"

namespace {

constexpr int kStages = 12;
// The names are column headings and must stay in the order of the values in Fill, since the two
// lists are matched by index alone. A name missing at the end would leave a null pointer for the
// header's printf.
const char* const kNames[kStages] = {"reduce", "hsv",   "grey", "blur",    "edges",  "blobs",
                                     "hough",  "group", "enum", "scoring", "refine", "total"};

// The array v must have room for kStages values. The total is the caller's own clock reading, not
// the sum of the stages, so time spent between stages shows up only there.
void Fill(const ORVA::DetectionTrace& t, double total, double* v) {
    const double s[kStages] = {t.resizeMs,      t.hsvMs,     t.greyMs,       t.blurMs,
                               t.edgeMapMs,     t.blobsMs,   t.houghMs,      t.groupingMs,
                               t.enumerationMs, t.scoringMs, t.refinementMs, total};
    for (int k = 0; k < kStages; ++k) v[k] = s[k];
}

std::vector<std::string> ListPhotos(const std::vector<std::string>& paths) {
    std::vector<std::string> photos;
    for (const std::string& p : paths) {
        struct stat st;
        // A path that cannot be examined is kept as if it were a photo, so that loading it later
        // reports the error instead of dropping it silently.
        if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            photos.push_back(p);
            continue;
        }
        std::vector<cv::String> found;
        // The false keeps the search out of subdirectories; a directory with no match adds nothing
        // to the list.
        cv::glob(p + "/*.jpg", found, false);
        for (const cv::String& f : found) photos.push_back(f);
    }
    return photos;
}

}  // namespace

int main(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, {});
    long long rounds = 5, mode = 0;
    // GetIntIn hands back an empty string on success and fills rounds or mode as it goes, so this
    // condition also reads the options.
    if (!args.ok() || args.Positional().empty() ||
        !args.Check({"format", "mode", "rounds"}).empty() ||
        !args.GetIntIn("rounds", 5, 1, 1000, rounds).empty() ||
        !args.GetIntIn("mode", 0, 0, 1, mode).empty()) {
        std::fprintf(stderr,
                     "usage: measure_detect_stages PHOTO_OR_DIR... [--format nv21|rgb|rgba|gray] "
                     "[--mode 0|1] [--rounds N]\n");
        return 2;
    }
    const int32_t format = orvatool::ParseFormat(args.Get("format", "nv21"));
    if (format < 0) {
        std::fprintf(stderr, "measure_detect_stages: unknown format '%s'\n",
                     args.Get("format").c_str());
        return 2;
    }
    const ORVA::DetectionParameters params =
        mode == 1 ? ORVA::RobustDetectionParameters() : ORVA::DetectionParameters();
    std::printf("%-28s %5s", "photo", "hyps");
    for (const char* n : kNames) std::printf(" %7s", n);
    std::printf("\n");
    // Holds one median per measured photo for each stage, so the last row is a median of medians
    // in which every photo weighs the same.
    std::vector<std::vector<double>> all(kStages);
    // Declared outside the photo loop, so whatever it keeps carries over from one photo to the
    // next as well as between rounds.
    ORVA::DetectorState detector;
    for (const std::string& path : ListPhotos(args.Positional())) {
        cv::Mat rgb;
        orvatool::OwnedImage frame;
        std::string error;
        if (!orvatool::LoadFrame(path, format, rgb, frame, error)) {
            std::fprintf(stderr, "measure_detect_stages: %s\n", error.c_str());
            continue;
        }
        const ORVA::Image& image = *frame.get();
        std::vector<std::vector<double>> per(kStages);
        size_t hyps = 0;
        for (long long r = 0; r < rounds; ++r) {
            std::vector<ORVA::RegionResult> results;
            // A fresh trace each round keeps one round's times out of the next.
            ORVA::DetectionTrace trace;
            const double t0 = orvatool::NowMs();
            if (ORVA::SearchRegions(detector, image, ORVA::Rect{0, 0, image.nWidth, image.nHeight},
                                    4, results, &trace, params) != ORVA::SUCCESS) {
                std::fprintf(stderr, "measure_detect_stages: %s: search failed\n", path.c_str());
                // Rounds finished before the failure still count, so the photo can be reported
                // from fewer rounds than asked for.
                break;
            }
            const double total = orvatool::NowMs() - t0;
            double v[kStages];
            Fill(trace, total, v);
            for (int k = 0; k < kStages; ++k) per[k].push_back(v[k]);
            hyps = trace.hypotheses;
        }
        // Empty only when the first round failed; the photo then gets no row and no share in the
        // final medians.
        if (per[0].empty()) continue;
        const size_t slash = path.find_last_of('/');
        // For "a/b.jpg" the slash is at 1 and the name starts at 2, giving "b.jpg"; without a
        // slash the whole path is printed.
        std::printf("%-28s %5zu", path.substr(slash == std::string::npos ? 0 : slash + 1).c_str(),
                    hyps);
        for (int k = 0; k < kStages; ++k) {
            // Each stage takes its median separately, perhaps from different rounds, so the
            // columns need not add up to the total. Totals of 9, 12 and 30 give 12, so one slow
            // round has little effect.
            const double m = orvatool::Median(per[k]);
            all[k].push_back(m);
            std::printf(" %7.2f", m);
        }
        std::printf("\n");
    }
    // Status 3 means that no photo was measured; one success is enough for 0, even if others
    // failed.
    if (all[0].empty()) return 3;
    std::printf("%-28s %5s", "median", "");
    for (int k = 0; k < kStages; ++k) std::printf(" %7.2f", orvatool::Median(all[k]));
    std::printf("\n");
    return 0;
}
