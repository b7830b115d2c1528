/*
 * Turns the grey plane of a DetectorState into quadrilateral candidates through a fixed chain of
 * stages. The stages pass their images and Hough segments on inside the shared state, so each one
 * needs the planes that the one before it has just written. Lines travel apart from the state, in
 * a vector that GroupLines refills and FindQuadrilaterals then extends with the image borders.
 * From those lines hypotheses are built, one of two selectors picks the candidates, and their
 * corners are refined. A trace, when given, collects stage times and copies of intermediate
 * results along the way.
 */
#include "detect/pipeline.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "detect/colour_edges.h"
#include "detect/components.h"
#include "detect/edge_map.h"
#include "detect/line_segments.h"
#include "detect/quad/corner_refine.h"
#include "detect/quad/quad_hypothesis.h"
#include "detect/quad/robust_select.h"
#include "image/fast_math.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

// Stage clock that only runs when a trace is requested.
class StageClock {
public:
    // Without a trace the clock is never read and last_ keeps its default value; Lap returns
    // before it would use it.
    explicit StageClock(DetectionTrace* trace) : trace_(trace) {
        if (trace_) last_ = std::chrono::steady_clock::now();
    }
    // Adds to the field instead of setting it, so one field can gather several laps: groupingMs
    // receives both GroupLines and the border step of FindQuadrilaterals. A trace reused for a
    // second detection therefore keeps summing its times.
    void Lap(double DetectionTrace::*field) {
        if (!trace_) return;
        const auto now = std::chrono::steady_clock::now();
        trace_->*field += std::chrono::duration<double, std::milli>(now - last_).count();
        last_ = now;
    }

private:
    DetectionTrace* trace_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace

// Appends exactly four records; FindQuadrilaterals counts on that number when it sizes isBorder.
// The runs are negative (width 640 gives -639), and squaring before the power of 0.5 turns them
// into positive lengths.
void AppendBorderLines(int32_t W, int32_t H, std::vector<LineSegment>& lines) {
    const float runW = static_cast<float>(1 - W);
    const float runH = static_cast<float>(1 - H);
    const float lenW = fastPow(runW * runW, 0.5f);
    const float lenH = fastPow(runH * runH, 0.5f);
    // A vertical line has no finite slope, so the side borders get a very large one: height 480
    // gives 479 * 100000 = 47900000. A height of 1 gives slope 0.
    float s = static_cast<float>(H - 1) * 100000.0f;
    if (s > 100.0f || s < -100.0f) s = s < 0.0f ? -s : s;
    lines.push_back(LineSegment{0, 0, W - 1, 0, lenW, 0.0f});
    lines.push_back(LineSegment{0, H - 1, W - 1, H - 1, lenW, 0.0f});
    lines.push_back(LineSegment{0, 0, 0, H - 1, lenH, s});
    lines.push_back(LineSegment{W - 1, 0, W - 1, H - 1, lenH, s});
}

// Labels the edge components and clears those that pass every size and density test below. Width
// and height limits come from the grey plane, the area limit from the edge map: with both at 600 x
// 800 a blob must be narrower than 300, lower than 240 and under 4800 in box area. When labelling
// fails the edges stay as they were.
void RemoveSmallBlobs(DetectorState& detector) {
    ImageBuffer& edges = detector.edges;
    if (edges.empty()) return;
    const int32_t We = edges.width;
    const int32_t He = edges.height;
    std::vector<ComponentBox>& boxes = detector.blobBoxes;
    if (LabelComponentBoxes(edges.data(), He, We, edges.stride, 255, detector.blobLabels, boxes) !=
        SUCCESS)
        return;
    const int32_t W = detector.grey.width;
    const int32_t H = detector.grey.height;
    const int32_t maxWidth = static_cast<int32_t>(static_cast<float>(W) * 0.5f);
    const int32_t maxHeight = static_cast<int32_t>(static_cast<float>(H) * 0.3f);
    const int32_t maxArea = static_cast<int32_t>(static_cast<float>(We * He) * 0.01f);
    // erased[n]: component n (numbered from 1) is a small blob.
    std::vector<char>& erased = detector.blobErased;
    erased.assign(boxes.size() + 1, 0);
    bool any = false;
    for (size_t k = 0; k < boxes.size(); ++k) {
        const ComponentBox& c = boxes[k];
        const int32_t bw = c.maxX - c.minX;
        const int32_t bh = c.maxY - c.minY;
        if (!(bw < maxWidth && bh < maxHeight)) continue;
        // Components flatter or narrower than 4 are kept, since a piece of a nearly horizontal or
        // vertical page edge looks just like that.
        if (!(bw >= 4 && bh >= 4)) continue;
        if (!(bw * bh < maxArea)) continue;
        // Density separates compact marks from strokes: 60 pixels in a 40 x 20 box give 0.075 and
        // are erased, 50 give 0.0625 and stay. A one-pixel diagonal in an n x n box has a density
        // of about 1/n, so it survives once n reaches 15.
        if (!(static_cast<float>(c.count) / (static_cast<float>(bw * bh) + 0.00001f) > 0.07f))
            continue;
        if (c.count < 1) continue;
        erased[k + 1] = 1;
        any = true;
    }
    if (!any) return;
    detector.blobLabels.FillComponents(boxes, erased, edges.data(), edges.stride, 0);
}

// When KeepOrAllocate returns false the filter is skipped, and the caller gets no error code.
void BlurGrey(DetectorState& detector) {
    const int32_t W = detector.grey.width;
    const int32_t H = detector.grey.height;
    // The blur writes every pixel.
    if (!KeepOrAllocate(detector.blurred, W, H, 1)) return;
    if (!detector.grey.empty())
        vtxFilterGaussian3x3u8_v2(detector.grey.data(), W, H, detector.grey.stride,
                                  detector.blurred.data(), detector.grey.stride, 1);
}

void BuildEdges(DetectorState& detector) {
    const DetectionParameters& p = detector.params;
    BuildEdgeMap(detector, p.edgeAperture, p.edgeHistogramBins, p.edgeLowFraction);
    if (p.colourEdges) AddColourChannelEdges(detector, p.edgeHistogramBins, p.edgeLowFraction);
}

void FindLineSegments(DetectorState& detector) {
    detector.segments.clear();
    DetectLineSegments(detector, detector.params.houghThreshold,
                       std::max(detector.grey.width, detector.grey.height), detector.segments);
}

void GroupLines(DetectorState& detector, std::vector<LineSegment>& lines) {
    const DetectionParameters& p = detector.params;
    // GroupLineSegments overwrites records while groups grow, so it works on a copy and
    // detector.segments keeps the Hough result.
    std::vector<LineSegment> raw = detector.segments;
    lines.clear();
    if (p.groupingContrastLines <= 0) {
        GroupLineSegments(detector, p.groupingMaxLines, p.groupTurnLimit,
                          p.groupCollinearTurnLimit, raw, lines);
        return;
    }
    // Lines beyond groupingMaxLines get a second chance here: up to groupingContrastLines of them
    // are appended after the longest ones, so the result can hold the sum of both limits.
    std::vector<LineSegment> dropped;
    GroupLineSegments(detector, p.groupingMaxLines, p.groupTurnLimit, p.groupCollinearTurnLimit,
                      raw, lines, &dropped);
    if (dropped.empty()) return;
    // Contrast across each line times its length; the largest first, ties in
    // the order of length.
    std::vector<std::pair<float, int32_t>> order;
    order.reserve(dropped.size());
    for (size_t k = 0; k < dropped.size(); ++k) {
        const LineSegment& l = dropped[k];
        const SideAppearance a =
            MeasureSideAppearance(detector, Point{l.x1, l.y1}, Point{l.x2, l.y2}, 0.0f, 0.0f);
        // Negated so that the ascending sort puts the strongest first: contrast 0.5 at length 200
        // gives -100 and comes before contrast 0.2 at length 300 with -60. The index breaks ties.
        order.emplace_back(-a.contrast * l.length, static_cast<int32_t>(k));
    }
    std::sort(order.begin(), order.end());
    // The early return above leaves only positive values of groupingContrastLines, so the cast to
    // size_t cannot wrap.
    const size_t extra = std::min(order.size(), static_cast<size_t>(p.groupingContrastLines));
    for (size_t k = 0; k < extra; ++k) lines.push_back(dropped[static_cast<size_t>(order[k].second)]);
}

void DetectPageLines(DetectorState& detector, std::vector<LineSegment>& lines,
                     DetectionTrace* trace) {
    StageClock clock(trace);
    BlurGrey(detector);
    clock.Lap(&DetectionTrace::blurMs);
    BuildEdges(detector);
    clock.Lap(&DetectionTrace::edgeMapMs);
    // Has to run between the edge map and the Hough step, because it erases pixels from the same
    // edges plane that the segments are read from.
    RemoveSmallBlobs(detector);
    clock.Lap(&DetectionTrace::blobsMs);
    FindLineSegments(detector);
    clock.Lap(&DetectionTrace::houghMs);
    GroupLines(detector, lines);
    clock.Lap(&DetectionTrace::groupingMs);
}

void FindQuadrilaterals(DetectorState& detector, std::vector<LineSegment>& lines,
                        int32_t maxCandidates, std::vector<QuadCandidate>& candidates,
                        uint8_t& usedWholeImage, DetectionTrace* trace) {
    StageClock clock(trace);
    const DetectionParameters& p = detector.params;
    // Built before the borders are appended, while lines.size() still counts the grouped lines
    // alone: 30 lines give 34 flags, the last four true. The flags must stay parallel to lines.
    std::vector<bool> isBorder(lines.size(), false);
    isBorder.insert(isBorder.end(), 4, true);
    AppendBorderLines(detector.grey.width, detector.grey.height, lines);
    clock.Lap(&DetectionTrace::groupingMs);

    const int32_t We = detector.edges.width;
    const int32_t He = detector.edges.height;
    // Adding 0.5 before truncation rounds to the nearest pixel: a longer side of 830 with a
    // fraction of 0.02 gives 16.6 and a margin of 17.
    const int32_t margin =
        static_cast<int32_t>(static_cast<float>(std::max(We, He)) * p.cornerMarginFraction + 0.5f);
    std::vector<QuadHypothesis> hyps;
    EnumerateQuadHypotheses(detector, lines, isBorder, margin, hyps);
    clock.Lap(&DetectionTrace::enumerationMs);

    // Asking for features also selects the robust path, since only that selector is handed a place
    // to store them.
    const bool robust = p.scorer != CandidateScorer::kLinear || p.gatesBeforeSuppression ||
                        (trace && trace->collectFeatures);
    if (robust) {
        SelectRobustCandidates(detector, hyps, p, maxCandidates, candidates, usedWholeImage,
                               trace && trace->collectFeatures ? &trace->features : nullptr);
    } else {
        std::vector<QuadCandidate> allScored;
        ScoreAndSelectCandidates(detector, hyps, maxCandidates, candidates, allScored,
                                 usedWholeImage);
    }
    clock.Lap(&DetectionTrace::scoringMs);

    // The whole-image fallback is not refined: its corners are the image corners, not an outline
    // found from lines.
    if (usedWholeImage == 0) {
        // RefineCandidates takes the band by non-const reference, so it gets a local copy and the
        // parameters stay untouched.
        int32_t band = p.refineBand;
        RefineCandidates(detector, detector.uniformCursor, band, candidates, p.inwardNudge);
    }
    clock.Lap(&DetectionTrace::refinementMs);

    if (trace) {
        trace->lines = lines;
        trace->hypotheses = hyps.size();
        if (trace->collectFeatures) {
            // Cleared first, so that a reused trace holds the corners of this run alone; the score
            // of 0 is only a filler.
            trace->hypothesisCorners.clear();
            for (const QuadHypothesis& h : hyps)
                trace->hypothesisCorners.push_back(ToCandidate(h, 0.0f));
        }
    }
}

void RunDetectionPipeline(DetectorState& detector, int32_t maxCandidates,
                          std::vector<QuadCandidate>& candidates, uint8_t& usedWholeImage,
                          DetectionTrace* trace) {
    std::vector<LineSegment> lines;
    DetectPageLines(detector, lines, trace);
    FindQuadrilaterals(detector, lines, maxCandidates, candidates, usedWholeImage, trace);
}

}  // namespace ORVA
