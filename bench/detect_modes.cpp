// Detection time of the two modes of GetRegionCandidates on the same NV21
// frames: mode 0 (the fixed linear model) and the robust mode 1.  Compare
// BM_DetectionMode/<scene>/0 with .../1 of one run; BM_RobustStages reports the
// mean milliseconds of the stages mode 1 changes most (the colour edges are
// part of edges_ms, the outline features and the learned score of scoring_ms).
//
// Scenes (1280 x 960): 0 the benchmark page on wood with desk clutter, 1 a
// white page on a near-white desk, 2 a small card among clutter, 3 a page with
// a strong printed frame.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <memory>
#include <vector>

#include "api/image_correction_cpu.h"
#include "detect/detection_parameters.h"
#include "detect/pipeline.h"
#include "detect/region_search.h"
#include "support/scene_frame.h"
#include "support/synthetic_scene.h"

namespace {

orva_test::SceneSpec Scene(int index) {
    orva_test::SceneSpec s;
    const double base[4][8] = {{120, 80, 520, 100, 500, 420, 140, 400},
                               {150, 70, 500, 95, 478, 430, 128, 402},
                               {230, 170, 455, 190, 442, 325, 218, 305},
                               {120, 60, 520, 80, 505, 430, 135, 415}};
    switch (index) {
        case 0: s.clutter = true; break;
        case 1:
            s.wood = false;
            s.plain[0] = 212, s.plain[1] = 220, s.plain[2] = 230;
            break;
        case 2:
            s.paper[0] = 196, s.paper[1] = 214, s.paper[2] = 190;
            s.text = false;
            s.clutter = true;
            break;
        default:
            s.frameInset = 0.04;
            s.frameWidth = 0.035;
            s.wood = false;
            s.plain[0] = 150, s.plain[1] = 140, s.plain[2] = 130;
            break;
    }
    s.width = 1280;
    s.height = 960;
    for (int k = 0; k < 8; ++k) s.corners[k] = base[index][k] * 2.0;
    return s;
}

const orva_test::TestImage& Frame(int index) {
    return orva_test::KeptNv21Frame(index, [index] { return Scene(index); });
}

void BM_DetectionMode(benchmark::State& state) {
    const orva_test::TestImage& frame = Frame(static_cast<int>(state.range(0)));
    const int32_t mode = static_cast<int32_t>(state.range(1));
    ORVA::Image image = frame.img;
    ORVA::ImageCorrectionCpu ic;
    ic.Init();
    std::vector<ORVA::RegionCandidate> out(4);
    uint16_t n = 0;
    for (auto _ : state) {
        ic.GetRegionCandidates(&image, ORVA::Rect{0, 0, image.nWidth, image.nHeight}, mode, 4, &n,
                               out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["candidates"] = n;
}

void BM_RobustStages(benchmark::State& state) {
    const orva_test::TestImage& frame = Frame(static_cast<int>(state.range(0)));
    const ORVA::DetectionParameters params =
        state.range(1) ? ORVA::RobustDetectionParameters() : ORVA::DetectionParameters();
    ORVA::DetectorState detector;
    ORVA::DetectionTrace total;
    size_t hypotheses = 0;
    for (auto _ : state) {
        std::vector<ORVA::RegionResult> results;
        if (ORVA::SearchRegions(detector, frame.img,
                                ORVA::Rect{0, 0, frame.img.nWidth, frame.img.nHeight}, 4, results,
                                &total, params) != ORVA::SUCCESS)
            state.SkipWithError("search failed");
        hypotheses = total.hypotheses;
    }
    // The stages mode 1 changes most; bench_detect's BM_DetectionStages has them all.
    const double n = static_cast<double>(state.iterations());
    state.counters["edges_ms"] = total.edgeMapMs / n;
    state.counters["enumeration_ms"] = total.enumerationMs / n;
    state.counters["scoring_ms"] = total.scoringMs / n;
    state.counters["hypotheses"] = static_cast<double>(hypotheses);
}

}  // namespace

BENCHMARK(BM_DetectionMode)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"scene", "mode"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RobustStages)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"scene", "mode"})
    ->Unit(benchmark::kMillisecond);
