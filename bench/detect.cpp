// Region detection speed: GetRegionCandidates on NV21 camera frames of a
// synthetic page scene (a tilted text page on wood with a second sheet, a
// sticky note, a phone and a pen), single-threaded, and the time of each stage.
//
// BM_GetRegionCandidates times the public operation alone.  BM_DetectionStages
// runs the same search with a stage trace and reports the mean milliseconds
// per stage as counters; BM_PlainReduction and BM_FusedReduction compare the
// whole-frame conversion plus resize with the one-pass reduction.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/image_correction_cpu.h"
#include "detect/pipeline.h"
#include "detect/quad/side_measure.h"
#include "detect/region_search.h"
#include "image/image_buffer.h"
#include "image/image_convert.h"
#include "image/image_resize.h"
#include "orva/image_correction.h"
#include "support/scene_frame.h"
#include "support/synthetic_scene.h"

namespace {

// NV21 frame of the page scene at the given size (made once per size).
const orva_test::TestImage& SceneFrame(int32_t w, int32_t h) {
    return orva_test::KeptNv21Frame(static_cast<int64_t>(w) << 32 | h, [w, h] {
        orva_test::SceneSpec spec;
        spec.width = w;
        spec.height = h;
        spec.clutter = true;
        const double base[8] = {120, 80, 520, 100, 500, 420, 140, 400};
        for (int k = 0; k < 4; ++k) {
            spec.corners[2 * k] = base[2 * k] * w / 640.0;
            spec.corners[2 * k + 1] = base[2 * k + 1] * h / 480.0;
        }
        return spec;
    });
}

void BM_GetRegionCandidates(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = static_cast<int32_t>(state.range(1));
    const orva_test::TestImage& frame = SceneFrame(w, h);
    ORVA::Image image = frame.img;
    ORVA::ImageCorrectionCpu ic;
    ic.Init();
    std::vector<ORVA::RegionCandidate> out(4);
    uint16_t n = 0;
    for (auto _ : state) {
        ic.GetRegionCandidates(&image, ORVA::Rect{0, 0, w, h}, 0, 4, &n, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["candidates"] = n;
}

// Stage times of the search as GetRegionCandidates runs it: reduce_ms is the
// conversion of the frame and its reduction to the working size in one pass.
void BM_DetectionStages(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = static_cast<int32_t>(state.range(1));
    const orva_test::TestImage& frame = SceneFrame(w, h);
    ORVA::DetectorState detector;
    ORVA::DetectionTrace total;
    size_t hypotheses = 0;
    for (auto _ : state) {
        std::vector<ORVA::RegionResult> results;
        if (ORVA::SearchRegions(detector, frame.img, ORVA::Rect{0, 0, w, h}, 4, results, &total) !=
            ORVA::SUCCESS)
            state.SkipWithError("search failed");
        hypotheses = total.hypotheses;
    }
    const double n = static_cast<double>(state.iterations());
    auto ms = [&](double v) { return benchmark::Counter(v / n); };
    state.counters["reduce_ms"] = ms(total.resizeMs);
    state.counters["hsv_ms"] = ms(total.hsvMs);
    state.counters["grey_ms"] = ms(total.greyMs);
    state.counters["blur_ms"] = ms(total.blurMs);
    state.counters["edges_ms"] = ms(total.edgeMapMs);
    state.counters["blobs_ms"] = ms(total.blobsMs);
    state.counters["hough_ms"] = ms(total.houghMs);
    state.counters["grouping_ms"] = ms(total.groupingMs);
    state.counters["enumeration_ms"] = ms(total.enumerationMs);
    state.counters["scoring_ms"] = ms(total.scoringMs);
    state.counters["refinement_ms"] = ms(total.refinementMs);
    state.counters["hypotheses"] = static_cast<double>(hypotheses);
}

// The reduction done the plain way, for comparison: the whole frame converted
// into an RGB buffer (conversion_ms), then cropped to nothing and area-resized
// (resize_ms).
void BM_PlainReduction(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = static_cast<int32_t>(state.range(1));
    const orva_test::TestImage& frame = SceneFrame(w, h);
    ORVA::DetectorState detector;
    double conversion = 0, resize = 0;
    for (auto _ : state) {
        ORVA::ImageBuffer rgb;
        auto t0 = std::chrono::steady_clock::now();
        if (ORVA::ImageToBuffer(&frame.img, ORVA::FORMAT_RGB888, rgb) != ORVA::SUCCESS)
            state.SkipWithError("conversion failed");
        auto t1 = std::chrono::steady_clock::now();
        const float scale = ORVA::WorkingScale(w, h);
        const int32_t cw = static_cast<int32_t>(scale * static_cast<float>(w));
        const int32_t ch = static_cast<int32_t>(scale * static_cast<float>(h));
        ORVA::AllocateBuffer3(detector.colour, cw, ch);
        ORVA::ResizeArea(rgb.data(), w, h, rgb.stride, detector.colour.data(), cw, ch,
                         detector.colour.stride);
        auto t2 = std::chrono::steady_clock::now();
        conversion += std::chrono::duration<double, std::milli>(t1 - t0).count();
        resize += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["conversion_ms"] = benchmark::Counter(conversion / n);
    state.counters["resize_ms"] = benchmark::Counter(resize / n);
}

// The reduction as GetRegionCandidates does it.
void BM_FusedReduction(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = static_cast<int32_t>(state.range(1));
    const orva_test::TestImage& frame = SceneFrame(w, h);
    ORVA::DetectorState detector;
    for (auto _ : state) {
        if (ORVA::MakeWorkingImage(detector, frame.img, ORVA::Rect{0, 0, w, h}) != ORVA::SUCCESS)
            state.SkipWithError("no working image");
        benchmark::DoNotOptimize(detector.colour.data());
    }
}

// The search on the working image alone (everything after the reduction):
// the frame is reduced once, then searched again and again.
void BM_WorkingImageSearch(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = static_cast<int32_t>(state.range(1));
    const orva_test::TestImage& frame = SceneFrame(w, h);
    ORVA::DetectorState detector;
    detector.params = state.range(2) ? ORVA::RobustDetectionParameters()
                                     : ORVA::DetectionParameters();
    if (ORVA::MakeWorkingImage(detector, frame.img, ORVA::Rect{0, 0, w, h}) != ORVA::SUCCESS)
        state.SkipWithError("no working image");
    for (auto _ : state) {
        std::vector<ORVA::RegionResult> results;
        if (ORVA::SearchWorkingImage(detector, w, h, 4, results, nullptr) != ORVA::SUCCESS)
            state.SkipWithError("search failed");
        benchmark::DoNotOptimize(results.data());
    }
}

// The side measurement alone: every side between the points of a grid over
// the searched working image (sides on the page's edges, on text and on the
// clutter), with the gradient directions shared as the enumeration shares them.
void BM_SideMeasurement(benchmark::State& state) {
    const orva_test::TestImage& frame = SceneFrame(1920, 1080);
    ORVA::DetectorState detector;
    std::vector<ORVA::RegionResult> results;
    if (ORVA::SearchRegions(detector, frame.img, ORVA::Rect{0, 0, 1920, 1080}, 4, results,
                            nullptr) != ORVA::SUCCESS)
        state.SkipWithError("search failed");
    std::vector<ORVA::LineSegment> sides;
    const int32_t W = detector.magnitude.width, H = detector.magnitude.height;
    std::vector<ORVA::Point> grid;
    for (int32_t y = 10; y < H; y += H / 6)
        for (int32_t x = 15; x < W; x += W / 7) grid.push_back({x, y});
    for (const ORVA::Point& a : grid)
        for (const ORVA::Point& b : grid)
            if (a.x != b.x || a.y != b.y) sides.push_back(ORVA::MakeSegment(a, b));
    for (auto _ : state) {
        // A new set of directions per round, as each hypothesis set takes one.
        ORVA::GradientAngles angles(detector, &detector.sideScratch);
        for (const ORVA::LineSegment& side : sides) {
            ORVA::BandHistograms outside, inside;
            float profile[ORVA::kProfileBins];
            float mean = 0, spread = 0;
            ORVA::MeasureSideBands(detector, &angles, side, 0.3f, 5, outside, inside, profile,
                                   mean, spread);
            benchmark::DoNotOptimize(profile);
        }
    }
    state.counters["sides"] = static_cast<double>(sides.size());
}

}  // namespace

BENCHMARK(BM_GetRegionCandidates)
    ->Args({1920, 1080})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DetectionStages)
    ->Args({1920, 1080})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkingImageSearch)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SideMeasurement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReduction)->Args({1920, 1080})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FusedReduction)->Args({1920, 1080})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
