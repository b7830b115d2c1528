// EnhanceImage in the whiteboard, colour document, automatic and the three
// clean-up modes (16 clean colour, 17 clean grey, 18 black and white) on
// synthesised camera frames (a lit board with marker strokes) of 4000 x 3000
// and 1920 x 1080, as NV21 and as RGB888.  Each benchmark also times an
// NV21 -> RGB888 conversion of the same frame (median of 5) and reports the
// enhancement's cost as a multiple of it ("x_nv21_to_rgb").
//
// Medians: run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/image_correction_cpu.h"
#include "image/image_convert.h"
#include "support/corrector.h"

namespace {

using Clock = std::chrono::steady_clock;

using ORVA::ImagePtr;

// A board: light surface with a gradient of the light, marker strokes, a
// darker frame at the edges.
ImagePtr MakeFrame(int32_t w, int32_t h, int32_t format) {
    ImagePtr rgb(ORVA::CreateImage(h, w, ORVA::FORMAT_RGB888));
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = rgb->pData + static_cast<size_t>(y) * rgb->nStrides[0];
        for (int32_t x = 0; x < w; ++x) {
            const bool frame = x < w / 40 || y < h / 40 || x >= w - w / 40 || y >= h - h / 40;
            const bool stroke = ((y / 9) % 12 == 4 && (x / 13) % 6 != 0) || ((x + 2 * y) % 311 < 4);
            int32_t v = 228 - (x + y) * 30 / (w + h);
            uint8_t p[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v + 2),
                            static_cast<uint8_t>(v + 5)};
            if (stroke) p[0] = 30, p[1] = 40, p[2] = 140;
            if (frame) p[0] = p[1] = p[2] = 90;
            memcpy(row + 3 * x, p, 3);
        }
    }
    if (format == ORVA::FORMAT_RGB888) return rgb;
    ImagePtr nv21(ORVA::CreateImage(h, w, ORVA::FORMAT_NV21));
    if (ORVA::ConvertImage(rgb.get(), ORVA::FORMAT_NV21, nv21.get()) != ORVA::SUCCESS)
        return nullptr;
    return nv21;
}

const ORVA::Image* Frame(int32_t w, int32_t h, int32_t format) {
    static std::map<std::vector<int32_t>, ImagePtr> cache;
    ImagePtr& slot = cache[{w, h, format}];
    if (!slot) slot = MakeFrame(w, h, format);
    return slot.get();
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Median time of an NV21 -> RGB888 conversion of the frame's size.
double ConversionSeconds(int32_t w, int32_t h) {
    const ORVA::Image* nv21 = Frame(w, h, ORVA::FORMAT_NV21);
    ImagePtr rgb(ORVA::CreateImage(h, w, ORVA::FORMAT_RGB888));
    std::vector<double> t;
    for (int i = 0; i < 5; ++i) {
        const auto a = Clock::now();
        if (ORVA::ConvertImage(nv21, ORVA::FORMAT_RGB888, rgb.get()) != ORVA::SUCCESS) return 0.0;
        t.push_back(Seconds(a, Clock::now()));
    }
    std::sort(t.begin(), t.end());
    return t[2];
}

void BM_Enhance(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = static_cast<int32_t>(state.range(1));
    const int32_t format = static_cast<int32_t>(state.range(2));
    const int32_t mode = static_cast<int32_t>(state.range(3));
    orva_test::Corrector corrector;
    if (corrector.status() != ORVA::SUCCESS) {
        state.SkipWithError("Init failed");
        return;
    }
    ORVA::ImageCorrection& object = *corrector;
    ORVA::Image* in = const_cast<ORVA::Image*>(Frame(w, h, format));
    ImagePtr out(ORVA::CreateImage(h, w, format));
    const double conversion = ConversionSeconds(w, h);
    double total = 0.0;
    for (auto _ : state) {
        const auto a = Clock::now();
        const ORVA::Status s = object.EnhanceImage(in, 0, 0, mode, out.get());
        const auto b = Clock::now();
        benchmark::DoNotOptimize(s);
        state.SetIterationTime(Seconds(a, b));
        total += Seconds(a, b);
    }
    state.counters["x_nv21_to_rgb"] =
        benchmark::Counter(total / conversion, benchmark::Counter::kAvgIterations);
    state.counters["nv21_to_rgb_ms"] = conversion * 1e3;
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int32_t mode : {ORVA::ENHANCE_MODE_WHITEBOARD, ORVA::ENHANCE_MODE_COLOR_DOCUMENT,
                         ORVA::ENHANCE_MODE_AUTO, ORVA::ENHANCE_MODE_CLEAN_COLOR,
                         ORVA::ENHANCE_MODE_CLEAN_GREY, ORVA::ENHANCE_MODE_BLACK_WHITE})
        for (int32_t format : {ORVA::FORMAT_NV21, ORVA::FORMAT_RGB888})
            for (auto size : {std::pair<int, int>{1920, 1080}, std::pair<int, int>{4000, 3000}})
                b->Args({size.first, size.second, format, mode});
    b->ArgNames({"w", "h", "format", "mode"});
    b->UseManualTime();
    b->Unit(benchmark::kMillisecond);
    b->Iterations(3);
}

BENCHMARK(BM_Enhance)->Apply(Sizes);

}  // namespace
