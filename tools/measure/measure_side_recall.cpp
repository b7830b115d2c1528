// Side recall of the line stage on labelled document photos.
//
//   measure_side_recall [DIR] [--dist PX] [--angle DEG] [--overlay-dir OUT] [--verbose]
//
// DIR (default /work/shared/testdata/synth-dev) holds photos and a labels.json
// array of records {"file": ..., "kind": "doc", "width": W, "height": H,
// "corners": [[x, y] x 4]}; records of other kinds or without corners are
// skipped.  Each photo is reduced as the region search reduces it (longer
// side 640, area resize), converted to contrast grey, smoothed, turned into an
// edge map with small blobs erased, and its Hough segments are grouped as the
// detection pipeline groups them.  A true page side counts as found when one
// grouped line lies within --dist pixels (default 3, at working resolution)
// and --angle degrees (default 3) of it over at least half of the side's
// visible length (the part inside the frame; sides shorter than 10 pixels
// there are not counted).  Prints per photo the Hough and grouped line counts
// and one mark per side (Y found, n missed, - not counted), then the overall
// recall.  --overlay-dir writes per photo NAME_colour.png (working image),
// NAME_edges.png (edge map after blob removal), NAME_sides.png (Hough
// segments magenta, grouped lines yellow, true sides green when found and red
// when missed) and NAME_truth.txt (true corners in working pixels).
// --verbose adds per-side coverage and the Canny thresholds used.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/photo_labels.h"
#include "common/toolkit.h"
#include "detect/contrast_grey.h"
#include "detect/detector_state.h"
#include "detect/edge_map.h"
#include "detect/pipeline.h"
#include "detect/region_search.h"

namespace {

// --- The line stage ------------------------------------------------------------
struct StageResult {
    float scale = 1;
    int32_t W = 0, H = 0;
    std::vector<ORVA::LineSegment> raw;      // Hough segments
    std::vector<ORVA::LineSegment> grouped;  // grouped lines
};

// The working image and the line stages of the detection.
bool RunLineStage(const cv::Mat& rgb, ORVA::DetectorState& d, StageResult& r) {
    using namespace ORVA;
    Image image{};
    image.nWidth = rgb.cols;
    image.nHeight = rgb.rows;
    image.nStride = image.nStrides[0] = static_cast<int32_t>(rgb.step[0]);
    image.sFormat = FORMAT_RGB888;
    image.nChannels = 3;
    image.pData = const_cast<uint8_t*>(rgb.ptr(0));
    if (MakeWorkingImage(d, image, Rect{0, 0, rgb.cols, rgb.rows}) != SUCCESS || d.colour.empty())
        return false;
    r.scale = WorkingScale(rgb.cols, rgb.rows);
    r.W = d.colour.width;
    r.H = d.colour.height;
    ToContrastGrey(d.colour, d.grey, d.uniformCursor);
    DetectPageLines(d, r.grouped);
    r.raw = d.segments;
    return true;
}

// --- Side matching ------------------------------------------------------------
struct P2 {
    double x, y;
};

// Distance from p to the segment a-b.
double SegDist(P2 p, P2 a, P2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
    t = std::max(0.0, std::min(1.0, t));
    const double qx = a.x + t * dx - p.x, qy = a.y + t * dy - p.y;
    return sqrt(qx * qx + qy * qy);
}

// Clips the side a-b to [0, W-1] x [0, H-1] (Liang-Barsky); false when outside.
bool ClipToImage(P2& a, P2& b, double W, double H) {
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x, W - 1 - a.x, a.y, H - 1 - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 >= t1) return false;
    const P2 na{a.x + t0 * dx, a.y + t0 * dy}, nb{a.x + t1 * dx, a.y + t1 * dy};
    a = na;
    b = nb;
    return true;
}

// Share of the side a-b (sampled per pixel) within maxDist of the line.
double Coverage(P2 a, P2 b, const ORVA::LineSegment& l, double maxDist, double maxAngleDeg) {
    const double sa = atan2(b.y - a.y, b.x - a.x);
    const double la = atan2(double(l.y2 - l.y1), double(l.x2 - l.x1));
    double diff = fabs(sa - la);
    while (diff > M_PI) diff -= M_PI;  // undirected
    diff = std::min(diff, M_PI - diff);
    if (diff * 180.0 / M_PI > maxAngleDeg) return 0;
    const double len = hypot(b.x - a.x, b.y - a.y);
    const int n = std::max(2, static_cast<int>(len));
    int in = 0;
    for (int i = 0; i <= n; ++i) {
        const double t = double(i) / n;
        const P2 p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        if (SegDist(p, P2{double(l.x1), double(l.y1)}, P2{double(l.x2), double(l.y2)}) <= maxDist)
            ++in;
    }
    return double(in) / (n + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // The parser treats every word as positional, the program name included.
    orvatool::Args args(argc, argv, {"verbose"});
    if (!args.ok()) {
        fprintf(stderr, "%s\n", args.error().c_str());
        return 2;
    }
    const std::vector<std::string> unknown =
        args.Unknown({"dist", "angle", "overlay-dir", "verbose"});
    if (!unknown.empty()) {
        fprintf(stderr, "unknown option %s\n", unknown[0].c_str());
        return 2;
    }
    const std::string dir =
        args.Positional().size() < 2 ? "/work/shared/testdata/synth-dev" : args.Positional()[1];
    const double maxDist = atof(args.Get("dist", "3").c_str());
    const double maxAngle = atof(args.Get("angle", "3").c_str());
    const std::string overlayDir = args.Get("overlay-dir");
    const bool verbose = args.Has("verbose");
    if (!overlayDir.empty()) mkdir(overlayDir.c_str(), 0755);  // may exist already

    std::vector<orvatool::PhotoLabel> labels;
    std::string labelError;
    if (!orvatool::LoadPhotoLabels(dir, labels, labelError)) {
        fprintf(stderr, "%s\n", labelError.c_str());
        return 3;
    }

    int sides = 0, found = 0, photos = 0;
    size_t lineTotal = 0, rawTotal = 0, maxLines = 0;
    std::vector<double> times;
    for (const orvatool::PhotoLabel& rec : labels) {
        if (!rec.hasCorners) continue;
        const std::string& file = rec.file;
        cv::Mat rgb;
        std::string error;
        if (!orvatool::LoadPhotoRgb(dir + "/" + file, rgb, error)) {
            fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
            continue;
        }
        ORVA::DetectorState d;
        StageResult r;
        const double t0 = orvatool::NowMs();
        if (!RunLineStage(rgb, d, r)) {
            fprintf(stderr, "%s: stage failed\n", file.c_str());
            continue;
        }
        times.push_back(orvatool::NowMs() - t0);
        ++photos;
        lineTotal += r.grouped.size();
        rawTotal += r.raw.size();
        maxLines = std::max(maxLines, r.grouped.size());

        // Corners in working pixels: pixel centres map as (x + 0.5) * s - 0.5.
        P2 c[4];
        for (int k = 0; k < 4; ++k) {
            c[k] = P2{(rec.corners[2 * k] + 0.5) * r.scale - 0.5,
                      (rec.corners[2 * k + 1] + 0.5) * r.scale - 0.5};
        }
        std::string sideMarks;
        cv::Mat overlay;
        if (!overlayDir.empty()) {
            cv::Mat grey(d.grey.height, d.grey.width, CV_8UC1, d.grey.data(),
                         size_t(d.grey.stride));
            cv::cvtColor(grey, overlay, cv::COLOR_GRAY2RGB);
            overlay *= 0.6;
            // Hough segments in magenta, grouped lines in yellow.
            for (const ORVA::LineSegment& l : r.raw)
                cv::line(overlay, {l.x1, l.y1}, {l.x2, l.y2}, cv::Scalar(255, 0, 255), 1);
            for (const ORVA::LineSegment& l : r.grouped)
                cv::line(overlay, {l.x1, l.y1}, {l.x2, l.y2}, cv::Scalar(255, 200, 0), 1,
                         cv::LINE_AA);
        }
        int photoFound = 0, photoSides = 0;
        for (int k = 0; k < 4; ++k) {
            P2 a = c[k], b = c[(k + 1) % 4];
            if (!ClipToImage(a, b, r.W, r.H) || hypot(b.x - a.x, b.y - a.y) < 10) {
                sideMarks += '-';
                continue;
            }
            ++photoSides;
            double best = 0;
            for (const ORVA::LineSegment& l : r.grouped)
                best = std::max(best, Coverage(a, b, l, maxDist, maxAngle));
            const bool ok = best >= 0.5;
            photoFound += ok;
            sideMarks += ok ? 'Y' : 'n';
            if (!overlay.empty())
                cv::line(overlay, cv::Point(int(lround(a.x)), int(lround(a.y))),
                         cv::Point(int(lround(b.x)), int(lround(b.y))),
                         ok ? cv::Scalar(0, 255, 0) : cv::Scalar(255, 0, 0), 1, cv::LINE_AA);
            if (verbose) printf("  %s side %d coverage %.2f\n", file.c_str(), k, best);
        }
        if (verbose) {
            // The Canny thresholds the edge map used, recomputed from its energy plane.
            uint32_t eMax = 0;
            for (int y = 0; y < r.H; ++y)
                for (int x = 0; x < r.W; ++x)
                    eMax = std::max(eMax,
                                    reinterpret_cast<const uint32_t*>(d.gradientEnergy.rows[y])[x]);
            std::vector<uint32_t> hist(128, 0);
            const float sc = 127.0f / (float(eMax) + 1.0f);
            for (int y = 0; y < r.H; ++y)
                for (int x = 0; x < r.W; ++x)
                    ++hist[std::min<size_t>(127, size_t(float(reinterpret_cast<const uint32_t*>(
                                                            d.gradientEnergy.rows[y])[x]) *
                                                        sc))];
            const int high = ORVA::UpperCannyThreshold(hist.data(), 128, eMax, r.W, r.H, 0.8f);
            int edgeCount = 0;
            for (int y = 0; y < r.H; ++y)
                for (int x = 0; x < r.W; ++x) edgeCount += d.edges.rows[y][x] != 0;
            printf("  %s max magnitude %.0f high %d low %d edge pixels %d\n", file.c_str(),
                   sqrt(double(eMax)), high, ORVA::LowerCannyThreshold(high), edgeCount);
        }
        sides += photoSides;
        found += photoFound;
        printf("%-14s %4dx%-4d raw %3zu lines %2zu sides %s %.1f ms\n", file.c_str(), r.W, r.H,
               r.raw.size(), r.grouped.size(), sideMarks.c_str(), times.back());
        if (!overlay.empty()) {
            std::string err;
            const std::string name = file.substr(0, file.find_last_of('.'));
            cv::Mat colour(d.colour.height, d.colour.width, CV_8UC3, d.colour.data(),
                           size_t(d.colour.stride));
            orvatool::SaveRgb(overlayDir + "/" + name + "_colour.png", colour, err);
            if (!orvatool::SaveRgb(overlayDir + "/" + name + "_sides.png", overlay, err))
                fprintf(stderr, "%s\n", err.c_str());
            cv::Mat edges(d.edges.height, d.edges.width, CV_8UC1, d.edges.data(),
                          size_t(d.edges.stride));
            cv::Mat edgesRgb;
            cv::cvtColor(edges, edgesRgb, cv::COLOR_GRAY2RGB);
            orvatool::SaveRgb(overlayDir + "/" + name + "_edges.png", edgesRgb, err);
            // The true corners at working resolution, for other programs.
            if (FILE* t = fopen((overlayDir + "/" + name + "_truth.txt").c_str(), "w")) {
                for (int k = 0; k < 4; ++k) fprintf(t, "%.3f %.3f\n", c[k].x, c[k].y);
                fclose(t);
            }
        }
    }
    if (photos == 0) {
        fprintf(stderr, "no labelled document photos in %s\n", dir.c_str());
        return 3;
    }
    printf("photos %d  sides %d  found %d  side recall %.4f\n", photos, sides, found,
           sides ? double(found) / sides : 0.0);
    printf(
        "mean Hough segments %.1f  mean grouped lines %.1f  max grouped lines %zu  median stage "
        "%.1f ms\n",
        double(rawTotal) / photos, double(lineTotal) / photos, maxLines, orvatool::Median(times));
    return 0;
}
