// Steps of the whiteboard analysis on the page of a rendered scene (the
// tests' page-on-desk picture filling the frame) at the analysis sizes of a
// 1080p and a 12 MP page: the block statistics in both of their forms (full
// histograms, and comparisons where a block's channels span few bins), and
// the bilinear resizes into and out of the analysis size with and without
// the two-tap pass's byte permutes.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include "enhance/whiteboard.h"
#include "image/image_buffer.h"
#include "image/avx512_kernels.h"
#include "image/image_resize.h"
#include "support/synthetic_scene.h"

namespace {

// An analysed page of w x h pixels (the state keeps its work image).
ORVA::WhiteboardState& Analysed(int32_t w, int32_t h) {
    static ORVA::WhiteboardState* states[2] = {nullptr, nullptr};
    const int k = w > 2000 ? 1 : 0;
    if (states[k] == nullptr) {
        orva_test::SceneSpec spec;
        spec.width = w;
        spec.height = h;
        const double c[8] = {0.02, 0.01, 0.98, 0.02, 0.99, 0.98, 0.01, 0.99};
        for (int i = 0; i < 8; ++i) spec.corners[i] = c[i] * (i % 2 ? h : w);
        spec.seed = 5;
        orva_test::RgbPicture pic = orva_test::RenderScene(spec);
        ORVA::ImageBuffer rgb;
        ORVA::AllocateBuffer3(rgb, w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < 3 * w; ++x) rgb.rows[y][x] = pic.row(y)[x];
        states[k] = new ORVA::WhiteboardState;
        ORVA::AnalyzeWhiteboard(*states[k], rgb);
    }
    return *states[k];
}

void BM_WhiteboardBlocks(benchmark::State& state) {
    ORVA::WhiteboardState& s =
        Analysed(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const bool compare = state.range(2) != 0;
    for (auto _ : state) {
        ORVA::ComputeWhiteboardBlocks(s, compare);
        benchmark::DoNotOptimize(s.blocks.data());
    }
}
BENCHMARK(BM_WhiteboardBlocks)
    ->ArgNames({"w", "h", "compare"})
    ->Args({1416, 1006, 0})
    ->Args({1416, 1006, 1})
    ->Args({2960, 2782, 0})
    ->Args({2960, 2782, 1})
    ->Unit(benchmark::kMillisecond);

// The page reduced to its analysis size (reduce = 1) or the analysis size
// enlarged to the page (reduce = 0).
void BM_WhiteboardResize(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)),
                  h = static_cast<int32_t>(state.range(1));
    ORVA::WhiteboardState& s = Analysed(w, h);
    int32_t w2 = 0, h2 = 0;
    ORVA::WhiteboardWorkingSize(w, h, s.scale, w2, h2);
    const bool reduce = state.range(2) != 0;
    ORVA::AllowAvx512Kernels(state.range(3) != 0);
    // The page is the analysis enlarged; the reduction has a block of its own.
    ORVA::ImageBuffer big, small;
    ORVA::AllocateBuffer3(big, w, h);
    ORVA::AllocateBuffer3(small, w2, h2);
    const ORVA::ImageBuffer& work = s.workImage;
    ORVA::ResizeBilinear(work.data(), w2, h2, work.stride, big.data(), w, h, big.stride);
    for (auto _ : state) {
        if (reduce)
            ORVA::ResizeBilinear(big.data(), w, h, big.stride, small.data(), w2, h2, small.stride);
        else
            ORVA::ResizeBilinear(work.data(), w2, h2, work.stride, big.data(), w, h, big.stride);
        benchmark::DoNotOptimize(big.data());
        benchmark::DoNotOptimize(small.data());
    }
    ORVA::AllowAvx512Kernels(true);
}
BENCHMARK(BM_WhiteboardResize)
    ->ArgNames({"w", "h", "reduce", "permutes"})
    ->ArgsProduct({{1416}, {1006}, {0, 1}, {0, 1}})
    ->ArgsProduct({{2960}, {2782}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
