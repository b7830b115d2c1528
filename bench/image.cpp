// Image conversion and resize throughput.  Each timed operation also reports,
// as counters, the median of its own iterations, the median of a memcpy of
// the same number of output bytes measured in the same run, and their ratio.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "image/image_convert.h"
#include "image/image_resize.h"

namespace {

using Clock = std::chrono::steady_clock;

// At 12,000,000 pixels, an RGB888 frame takes 36,000,000 bytes and an NV21 frame 18,000,000. Both
// sides must stay even, because NV21 keeps one chroma pair per 2 x 2 pixels and the buffers below
// are sized as w * h * 3 / 2.
constexpr int kFrameW = 4000, kFrameH = 3000;

// Fills n bytes from a linear congruential sequence modulo 2^32, relying on the defined wrap of
// unsigned arithmetic. The same seed gives the same bytes in each run, so timings are compared on
// equal input.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a sequence repeat after very short
        // periods; the lowest bit merely alternates.
        v[i] = static_cast<uint8_t>(seed >> 24);
    }
    return v;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Median time in ms of copying `bytes` bytes between two touched blocks.
double MemcpyMedianMs(size_t bytes) {
    // Filling both blocks writes their pages before the clock starts, so first-touch page faults
    // stay out of the samples.
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    std::vector<double> t;
    for (int i = 0; i < 9; ++i) {
        const auto t0 = Clock::now();
        memcpy(b.data(), a.data(), bytes);
        // Nothing reads b afterwards, so without this pair of barriers the compiler could drop the
        // copy or move it past the second clock reading.
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return Median(t);
}

// Median time in ms of reading `bytes` bytes once (their 64-bit words
// summed): the least any pass over a frame of that size costs.
double ReadMedianMs(const std::vector<uint8_t>& block) {
    std::vector<double> t;
    for (int i = 0; i < 9; ++i) {
        const auto t0 = Clock::now();
        uint64_t sum = 0;
        // Whole words only: a tail of up to 7 bytes is left unread. The 18,000,000 bytes of an
        // NV21 frame divide evenly into 2,250,000 words.
        for (size_t k = 0; k + 8 <= block.size(); k += 8) {
            uint64_t w;
            // Loading through memcpy avoids the alignment and aliasing rules that a cast to
            // uint64_t* would break; it normally becomes a single load.
            memcpy(&w, block.data() + k, sizeof w);
            sum += w;
        }
        // Keeps the sum alive; if it were unused, the whole read loop could be removed. Its value
        // is irrelevant, so overflow does no harm.
        benchmark::DoNotOptimize(sum);
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return Median(t);
}

// To be called after the benchmark loop: the iteration count is then final, and the reference
// copies run outside the measured time. An operation of 6 ms against a copy of 3 ms reports a
// ratio of 2.
void ReportAgainstMemcpy(benchmark::State& state, const std::vector<double>& times,
                         size_t outputBytes) {
    const double op = Median(times);
    const double copy = MemcpyMedianMs(outputBytes);
    state.counters["median_ms"] = op;
    state.counters["memcpy_ms"] = copy;
    state.counters["ratio_to_memcpy"] = copy > 0 ? op / copy : 0.0;
    // Throughput counts output bytes and uses the library's own total time, so it follows the
    // mean, while the counters above follow the median.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(outputBytes));
}

void BM_NV21ToRGB888_4000x3000(benchmark::State& state) {
    const int w = kFrameW, h = kFrameH;
    const std::vector<uint8_t> nv21 = Noise(static_cast<size_t>(w) * h * 3 / 2, 7);
    const size_t outBytes = static_cast<size_t>(w) * 3 * h;
    // Allocated and zeroed once before the loop, so no iteration pays for the allocation or for
    // first touching the output.
    std::vector<uint8_t> rgb(outBytes, 0);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Each pixel buffer is followed by a pair of strides: w, w for NV21, whose interleaved
        // chroma rows are as long as the luma rows, and 3 * w, 0 for packed RGB888.
        const ORVA::Status st = ORVA::ConvertPixels(ORVA::FORMAT_NV21, nv21.data(), w, h, w, w,
                                                    ORVA::FORMAT_RGB888, rgb.data(), 3 * w, 0);
        benchmark::DoNotOptimize(st);
        benchmark::ClobberMemory();
        // The elapsed time is computed before push_back runs, so growth of the vector is not part
        // of the sample, though it does count in the library's own timing.
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (st != ORVA::SUCCESS) state.SkipWithError("conversion failed");
    }
    ReportAgainstMemcpy(state, times, outBytes);
}
// Real time makes the library's figures wall-clock, like the steady_clock samples, so both would
// also cover work done on other threads.
BENCHMARK(BM_NV21ToRGB888_4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RGB888ToNV21_4000x3000(benchmark::State& state) {
    const int w = kFrameW, h = kFrameH;
    const std::vector<uint8_t> rgb = Noise(static_cast<size_t>(w) * 3 * h, 9);
    // The output is half the input here, so the reference copy is 18,000,000 bytes, against
    // 36,000,000 in the opposite direction; the two ratios have different bases.
    const size_t outBytes = static_cast<size_t>(w) * h * 3 / 2;
    std::vector<uint8_t> nv21(outBytes, 0);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const ORVA::Status st = ORVA::ConvertPixels(ORVA::FORMAT_RGB888, rgb.data(), w, h, 3 * w, 0,
                                                    ORVA::FORMAT_NV21, nv21.data(), w, w);
        benchmark::DoNotOptimize(st);
        benchmark::ClobberMemory();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (st != ORVA::SUCCESS) state.SkipWithError("conversion failed");
    }
    ReportAgainstMemcpy(state, times, outBytes);
}
BENCHMARK(BM_RGB888ToNV21_4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrayToRGB888_4000x3000(benchmark::State& state) {
    const int w = kFrameW, h = kFrameH;
    const std::vector<uint8_t> grey = Noise(static_cast<size_t>(w) * h, 3);
    // One grey byte becomes three, so the reference copy is three times the size of the source.
    const size_t outBytes = static_cast<size_t>(w) * 3 * h;
    std::vector<uint8_t> rgb(outBytes, 0);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const ORVA::Status st = ORVA::ConvertPixels(ORVA::FORMAT_GRAY, grey.data(), w, h, w, 0,
                                                    ORVA::FORMAT_RGB888, rgb.data(), 3 * w, 0);
        benchmark::DoNotOptimize(st);
        benchmark::ClobberMemory();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    ReportAgainstMemcpy(state, times, outBytes);
}
BENCHMARK(BM_GrayToRGB888_4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeArea_4000x3000_to_640x480(benchmark::State& state) {
    // The reduction is 6.25 in both directions, so an output pixel covers about 39 source pixels
    // and cell borders fall inside source pixels. An integer factor would not exercise those
    // fractional weights.
    const int sw = kFrameW, sh = kFrameH, dw = 640, dh = 480;
    const std::vector<uint8_t> src = Noise(static_cast<size_t>(sw) * 3 * sh, 11);
    const size_t outBytes = static_cast<size_t>(dw) * 3 * dh;
    std::vector<uint8_t> dst(outBytes, 0);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int32_t rc = ORVA::ResizeArea(src.data(), sw, sh, 3 * sw, dst.data(), dw, dh, 3 * dw);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (rc != 0) state.SkipWithError("resize failed");
    }
    ReportAgainstMemcpy(state, times, outBytes);
    // The source has to be read once whatever the method: the ratio to a
    // memcpy of the source bytes is the fairer bound.
    state.counters["ratio_to_memcpy_of_source"] =
        Median(times) / MemcpyMedianMs(static_cast<size_t>(sw) * 3 * sh);
}
BENCHMARK(BM_ResizeArea_4000x3000_to_640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

// The detector's reduction of a camera frame: NV21 converted and area-reduced
// to the working size in one pass (the reference is the same conversion into
// a full RGB888 frame followed by the area resize, as the counters above),
// also against one plain read of the frame, the least a pass over it costs.
void BM_ReduceNV21Area_4000x3000_to_640x480(benchmark::State& state) {
    const int sw = kFrameW, sh = kFrameH, dw = 640, dh = 480;
    const std::vector<uint8_t> nv21 = Noise(static_cast<size_t>(sw) * sh * 3 / 2, 17);
    const size_t outBytes = static_cast<size_t>(dw) * 3 * dh;
    std::vector<uint8_t> dst(outBytes, 0);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The chroma plane starts right after the luma, at byte 12,000,000, and shares its stride.
        // The window 0, 0, sw, sh selects the whole frame.
        const ORVA::PathResult rc =
            ORVA::ReduceYCrCb420Area(nv21.data(), sw, nv21.data() + static_cast<size_t>(sw) * sh,
                                     sw, sw, sh, 0, 0, sw, sh, dst.data(), dw, dh, 3 * dw);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Any result other than kPathDone marks the run as failed, so its times are not taken for
        // those of a completed reduction.
        if (rc != ORVA::kPathDone) state.SkipWithError("reduction failed");
    }
    ReportAgainstMemcpy(state, times, outBytes);
    // The source is 18,000,000 bytes here, half that of the RGB888 area resize, so this ratio and
    // the one there are not on the same scale.
    state.counters["ratio_to_memcpy_of_source"] =
        Median(times) / MemcpyMedianMs(static_cast<size_t>(sw) * sh * 3 / 2);
    const double read = ReadMedianMs(nv21);
    state.counters["read_source_ms"] = read;
    state.counters["ratio_to_read_of_source"] = read > 0 ? Median(times) / read : 0.0;
}
BENCHMARK(BM_ReduceNV21Area_4000x3000_to_640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeBilinear_4000x3000_to_640x480(benchmark::State& state) {
    // Same sizes as the area resize, so median_ms of the two can be compared directly.
    const int sw = kFrameW, sh = kFrameH, dw = 640, dh = 480;
    const std::vector<uint8_t> src = Noise(static_cast<size_t>(sw) * 3 * sh, 13);
    const size_t outBytes = static_cast<size_t>(dw) * 3 * dh;
    std::vector<uint8_t> dst(outBytes, 0);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int32_t rc =
            ORVA::ResizeBilinear(src.data(), sw, sh, 3 * sw, dst.data(), dw, dh, 3 * dw);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    ReportAgainstMemcpy(state, times, outBytes);
}
BENCHMARK(BM_ResizeBilinear_4000x3000_to_640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

// Plain copies of the outputs above, for reference in the same run.
void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    // Each copied byte is counted once, not as a read plus a write, matching how the conversions
    // count their output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
// The two sizes, 36,000,000 and 921,600 bytes, can run at quite different rates because the
// smaller may fit in a cache; compare an operation with the copy of its own output size.
BENCHMARK(BM_Memcpy)
    ->Arg(static_cast<int64_t>(kFrameW) * 3 * kFrameH)  // RGB888 frame
    ->Arg(640 * 3 * 480)                                // working-size RGB888
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
