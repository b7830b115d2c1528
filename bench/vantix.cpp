// Image-primitives layer: the camera-preview colour conversion against a plain
// copy of its output, the edge and line detectors at the detection working
// size, and the Fourier transforms at the moiré tile size.  BM_OwnAgainstToolkit
// runs the layer's own Sobel pairs and the toolkit's calls they reproduce
// alternately in one loop (own_ms, toolkit_ms,
// ratio = own / toolkit), so that a busy machine slows both alike.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_image.h"
#include "vantix/vantix.h"

namespace {

using orva_test::RandomBytes;

constexpr int kCamW = 4000, kCamH = 3000;

// The baseline moves 4000 x 3000 x 3 = 36,000,000 bytes per iteration. Its throughput counts those
// bytes once, the same figure BM_Yuv420ToRgb reports for its output, so the two rates can be
// compared directly.
void BM_MemcpyOfRgbFrame(benchmark::State& state) {
    const std::vector<uint8_t> src = RandomBytes(size_t(3) * kCamW * kCamH, 1);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        // Nothing reads dst afterwards. Letting its pointer escape and then clobbering memory
        // makes the compiler treat the copied bytes as observed, so the copy cannot be dropped
        // from the loop.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_MemcpyOfRgbFrame)->Unit(benchmark::kMillisecond);

// The NV21 read path: chroma pairs swapped into a copy, then 4:2:0 to RGB.
void BM_Yuv420ToRgb(benchmark::State& state) {
    // With argument 0 the chroma goes straight into the conversion, with 1 it is swapped first;
    // the difference between the two timings is the cost of the swap pass.
    const bool swap = state.range(0) != 0;
    const std::vector<uint8_t> y = RandomBytes(size_t(kCamW) * kCamH, 2);
    // One chroma row serves two luma rows, so the plane has 1500 rows of 4000 bytes, each row
    // holding 2000 interleaved pairs.
    const std::vector<uint8_t> c = RandomBytes(size_t(kCamW) * (kCamH / 2), 3);
    std::vector<uint8_t> swapped(c.size());
    std::vector<uint8_t> rgb(size_t(3) * kCamW * kCamH);
    for (auto _ : state) {
        const uint8_t* chroma = c.data();
        if (swap) {
            // The size is given in chroma pairs (2000 x 1500) but both pitches in bytes (4000).
            // The result goes to a buffer of its own, so the source is the same in each iteration.
            vtxColorCbCrSwapu8(c.data(), kCamW / 2, kCamH / 2, kCamW, swapped.data(), kCamW);
            chroma = swapped.data();
        }
        vtxColorYCbCr420PseudoPlanarToRGB888u8(y.data(), chroma, kCamW, kCamH, kCamW, kCamW,
                                               rgb.data(), 3 * kCamW);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb.size()));
}
BENCHMARK(BM_Yuv420ToRgb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The seeds are those of BM_Yuv420ToRgb, so both conversions read identical pixels. The rate
// counts output bytes, here 48,000,000 against 36,000,000, so compare the two by time and not by
// throughput.
void BM_Yuv420ToRgba(benchmark::State& state) {
    const std::vector<uint8_t> y = RandomBytes(size_t(kCamW) * kCamH, 2);
    const std::vector<uint8_t> c = RandomBytes(size_t(kCamW) * (kCamH / 2), 3);
    std::vector<uint8_t> rgba(size_t(4) * kCamW * kCamH);
    for (auto _ : state) {
        vtxColorYCbCr420PseudoPlanarToRGBA8888u8(y.data(), c.data(), kCamW, kCamH, kCamW, kCamW,
                                                 rgba.data(), 4 * kCamW);
        benchmark::DoNotOptimize(rgba.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgba.size()));
}
BENCHMARK(BM_Yuv420ToRgba)->Unit(benchmark::kMillisecond);

// Seed 4 gives the same picture as BM_RgbToGrey, which makes the extra time here the price of
// producing chroma as well as luma. No byte rate is set; only the time is reported.
void BM_RgbToYuv420(benchmark::State& state) {
    const std::vector<uint8_t> rgb = RandomBytes(size_t(3) * kCamW * kCamH, 4);
    std::vector<uint8_t> y(size_t(kCamW) * kCamH), c(size_t(kCamW) * (kCamH / 2));
    for (auto _ : state) {
        vtxColorRGB888ToYCbCr420PseudoPlanaru8(rgb.data(), kCamW, kCamH, 3 * kCamW, y.data(),
                                               c.data(), kCamW, kCamW);
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RgbToYuv420)->Unit(benchmark::kMillisecond);

void BM_RgbToGrey(benchmark::State& state) {
    const std::vector<uint8_t> rgb = RandomBytes(size_t(3) * kCamW * kCamH, 4);
    std::vector<uint8_t> g(size_t(kCamW) * kCamH);
    for (auto _ : state) {
        vtxColorRGB888ToGrayu8(rgb.data(), kCamW, kCamH, 3 * kCamW, g.data(), kCamW);
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RgbToGrey)->Unit(benchmark::kMillisecond);

// A 640 x 480 grey "photo": a bright page with a few dark text strokes on a
// darker background, smoothed like the detection input.
std::vector<uint8_t> SyntheticPage(int w, int h) {
    std::vector<uint8_t> img(size_t(w) * h, 60);
    // The fixed seed makes each call return the same picture, so the Canny, Hough and Sobel cases
    // all work on equal input and runs can be compared with each other.
    std::mt19937 rng(5);
    // The page covers columns 110 to 529 and rows 70 to 409. These bounds do not scale with w and
    // h, so the picture must be at least 530 x 410 or the writes leave the vector.
    for (int y = 70; y < 410; ++y) {
        for (int x = 110; x < 530; ++x) img[y * w + x] = 200;
    }
    for (int i = 0; i < 400; ++i) {
        // Strokes are one pixel high and 3 to 12 long. The furthest pixel is at x = 479 + 11 = 490
        // and the lowest row is 379, so they stay on the page and never touch its border.
        const int x = 140 + rng() % 340, y = 100 + rng() % 280, len = 3 + rng() % 10;
        for (int k = 0; k < len; ++k) img[y * w + x + k] = 40;
    }
    // The noise adds 0 to 8, so the brightest pixel becomes 208 and the limit of 255 only matters
    // if the page level is raised.
    for (auto& p : img) p = static_cast<uint8_t>(std::min(255, p + int(rng() % 9)));
    std::vector<uint8_t> out(img.size());
    vtxFilterGaussian3x3u8_v2(img.data(), w, h, w, out.data(), w, 1);
    return out;
}

void BM_Canny640x480(benchmark::State& state) {
    const int w = 640, h = 480;
    const std::vector<uint8_t> img = SyntheticPage(w, h);
    std::vector<uint8_t> edges(size_t(w) * h);
    std::vector<int16_t> gx(size_t(w) * h), gy(size_t(w) * h);
    for (auto _ : state) {
        // Pitches are in bytes: 640 for the 8-bit picture and edge map, but 1280 for the
        // gradients, whose samples are 16 bits wide.
        vtxFilterCannyu8(img.data(), w, h, w, 5, 800, 2000, 1, edges.data(), w, gx.data(),
                         gy.data(), 2 * w);
        benchmark::DoNotOptimize(edges.data());
    }
}
BENCHMARK(BM_Canny640x480)->Unit(benchmark::kMillisecond);

void BM_Hough640x480(benchmark::State& state) {
    const int w = 640, h = 480;
    const std::vector<uint8_t> img = SyntheticPage(w, h);
    std::vector<uint8_t> edges(size_t(w) * h);
    std::vector<int16_t> gx(size_t(w) * h), gy(size_t(w) * h);
    // The edge map is made once, ahead of the loop, with the arguments BM_Canny640x480 uses, so
    // the timing covers the line search alone. Keep the two calls alike if either changes.
    vtxFilterCannyu8(img.data(), w, h, w, 5, 800, 2000, 1, edges.data(), w, gx.data(), gy.data(),
                     2 * w);
    // There is room for 640 segments of four floats each. The 640 passed to vtxHoughLineu8 has to
    // change together with this size.
    std::vector<float> lines(4 * 640);
    int32_t n = 0;
    for (auto _ : state) {
        vtxHoughLineu8(edges.data(), w, h, w, 0.2f, 640, &n, lines.data());
        benchmark::DoNotOptimize(lines.data());
    }
    // This is the count from the last iteration. A time that moves together with this number
    // reflects a different amount of found lines, not just a different speed.
    state.counters["segments"] = n;
}
BENCHMARK(BM_Hough640x480)->Unit(benchmark::kMillisecond);

// 0: the 5 x 5 Sobel pair, 1: the 3 x 3 pair (repeated edges); the page of
// BM_Canny640x480.
void BM_OwnAgainstToolkit(benchmark::State& state) {
    const int w = 640, h = 480;
    const int which = static_cast<int>(state.range(0));
    std::vector<uint8_t> img = SyntheticPage(w, h);
    // The Mat only wraps img's memory, so both sides read the very same pixels, and img must
    // outlive src. The constructor takes a non-const pointer, which is why img is not const here.
    const cv::Mat src(h, w, CV_8UC1, img.data());
    std::vector<int16_t> ox(size_t(w) * h), oy(size_t(w) * h);
    cv::Mat mx, my;
    // A value other than 0 or 1 would run nothing here while the toolkit side still ran its 5 x 5
    // pair. A new case therefore needs a branch in both lambdas and a wider DenseRange.
    auto own = [&] {
        if (which == 0) vtxFilterSobel5x5u8s16(img.data(), w, h, w, ox.data(), oy.data(), 2 * w, 2, 0);
        if (which == 1) vtxFilterSobel3x3u8s16(img.data(), w, h, w, ox.data(), oy.data(), 2 * w, 2, 0);
    };
    auto toolkit = [&] {
        const int k = which == 1 ? 3 : 5;
        // cv::Sobel yields one derivative per call, so two calls stand against the single call
        // that fills ox and oy. After the first iteration mx and my already have the right size
        // and type and are reused, as the own side's buffers are.
        cv::Sobel(src, mx, CV_16S, 1, 0, k, 1, 0, cv::BORDER_REPLICATE);
        cv::Sobel(src, my, CV_16S, 0, 1, k, 1, 0, cv::BORDER_REPLICATE);
    };
    double ownMs = 0, toolkitMs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        own();
        // This one reading ends the first interval and starts the second, so no time falls between
        // them. The time the framework itself prints is for both sides together; only the counters
        // separate them.
        auto t1 = std::chrono::steady_clock::now();
        toolkit();
        auto t2 = std::chrono::steady_clock::now();
        ownMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        toolkitMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    // The counters are means over the iterations: 50 ms summed over 200 iterations gives 0.25. The
    // ratio needs no such division, since the count would cancel out.
    const double n = static_cast<double>(state.iterations());
    state.counters["own_ms"] = ownMs / n;
    state.counters["toolkit_ms"] = toolkitMs / n;
    state.counters["ratio"] = toolkitMs > 0 ? ownMs / toolkitMs : 0.0;
}
BENCHMARK(BM_OwnAgainstToolkit)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_Fft2048(benchmark::State& state) {
    const int n = 2048;
    const std::vector<uint8_t> img = RandomBytes(size_t(n) * n, 6);
    // Each of the 2048 x 2048 outputs is a pair of floats, so a spectrum row takes 2048 x 2 x 4 =
    // 16,384 bytes, which is the 8 * n passed as pitch.
    std::vector<float> spectrum(size_t(2) * n * n);
    for (auto _ : state) {
        vtxFFTu8(img.data(), n, n, n, spectrum.data(), 8 * n);
        benchmark::DoNotOptimize(spectrum.data());
    }
}
BENCHMARK(BM_Fft2048)->Unit(benchmark::kMillisecond);

void BM_Ifft2048(benchmark::State& state) {
    const int n = 2048;
    const std::vector<uint8_t> img = RandomBytes(size_t(n) * n, 6);
    std::vector<float> spectrum(size_t(2) * n * n);
    // One forward transform before the loop supplies a genuine spectrum, and its cost stays out of
    // the measured time.
    vtxFFTu8(img.data(), n, n, n, spectrum.data(), 8 * n);
    std::vector<uint8_t> out(size_t(n) * n);
    for (auto _ : state) {
        // The width is counted in floats (2 * n = 4096), the spectrum's pitch in bytes (8 * n =
        // 16,384) and the output's pitch in bytes of 8-bit pixels (2048).
        vtxIFFTf32(spectrum.data(), 2 * n, n, 8 * n, out.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Ifft2048)->Unit(benchmark::kMillisecond);

}  // namespace
