// Rectification of a page covering most of a 4000 x 3000 camera frame into
// the size GetRecitifiedImageDims gives it, NV21 in and out and RGB888 in and
// out.  Each case reports, as counters, the median of its own iterations, the
// median of converting the same frame from NV21 to RGB888 measured in the same
// run, and their ratio.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "api/image_correction_cpu.h"
#include "image/image_convert.h"
#include "support/test_image.h"

namespace {

using Clock = std::chrono::steady_clock;
using ORVA::Image;

constexpr int kFrameW = 4000, kFrameH = 3000;
// An A4 page (landscape) seen slightly from the side, covering most of the frame.
const ORVA::RegionCandidate kPage = {0, {350, 300, 3650, 180, 3850, 2820, 150, 2700}, 0.0f};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Pitches rounded up to 8, the NV21 chroma pitch equal to the luma pitch.
orva_test::TestImage PaddedImage(int32_t format, int32_t w, int32_t h) {
    return orva_test::TestImage::Padded(format, w, h, 0, 0, 0);
}

// A camera-like frame: smooth shading with text-like noise, as NV21.
const orva_test::TestImage& Nv21Frame() {
    static const orva_test::TestImage frame = [] {
        orva_test::TestImage f = PaddedImage(ORVA::FORMAT_NV21, kFrameW, kFrameH);
        uint32_t seed = 7;
        for (size_t i = 0; i < f.block.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const size_t y = i / f.img.nStrides[0];
            f.block[i] = static_cast<uint8_t>(y < kFrameH ? 100 + (y / 40) % 60 + (seed >> 28)
                                                          : 120 + (seed >> 29));
        }
        return f;
    }();
    return frame;
}

const orva_test::TestImage& RgbFrame() {
    static const orva_test::TestImage frame = [] {
        orva_test::TestImage f = PaddedImage(ORVA::FORMAT_RGB888, kFrameW, kFrameH);
        if (ORVA::ConvertImage(&Nv21Frame().img, ORVA::FORMAT_RGB888, &f.img) != ORVA::SUCCESS)
            fprintf(stderr, "the frame cannot be converted to RGB\n");
        return f;
    }();
    return frame;
}

// Median time in ms of converting the whole frame from NV21 to RGB888.
double ConvertMedianMs() {
    orva_test::TestImage rgb = PaddedImage(ORVA::FORMAT_RGB888, kFrameW, kFrameH);
    std::vector<double> t;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        const ORVA::Status s = ORVA::ConvertImage(&Nv21Frame().img, ORVA::FORMAT_RGB888, &rgb.img);
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return Median(t);
}

void BM_Rectify(benchmark::State& state, int32_t format) {
    ORVA::ImageCorrectionCpu ic;
    ic.Init();
    const Image& frame = format == ORVA::FORMAT_NV21 ? Nv21Frame().img : RgbFrame().img;
    ORVA::RegionCandidate region = kPage;
    ORVA::Rect dims{};
    if (ic.GetRecitifiedImageDims(const_cast<Image*>(&frame), 1, &region, 0, &dims) !=
        ORVA::SUCCESS) {
        state.SkipWithError("GetRecitifiedImageDims failed");
        return;
    }
    orva_test::TestImage out = PaddedImage(format, dims.nWidth, dims.nHeight);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const ORVA::Status s =
            ic.GetRectifiedImages(const_cast<Image*>(&frame), 1, &region, &out.img);
        benchmark::ClobberMemory();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (s != ORVA::SUCCESS) {
            state.SkipWithError("GetRectifiedImages failed");
            return;
        }
    }
    const double op = Median(times);
    const double conv = ConvertMedianMs();
    state.counters["out_w"] = dims.nWidth;
    state.counters["out_h"] = dims.nHeight;
    state.counters["median_ms"] = op;
    state.counters["nv21_to_rgb_ms"] = conv;
    state.counters["ratio_to_convert"] = conv > 0 ? op / conv : 0.0;
}

BENCHMARK_CAPTURE(BM_Rectify, nv21, ORVA::FORMAT_NV21)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Rectify, rgb888, ORVA::FORMAT_RGB888)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
