// Moiré detection and de-moiré filtering: time and peak heap memory.
//
// Peak memory is counted by this program's own malloc family (malloc, calloc,
// realloc, free, posix_memalign, aligned_alloc, memalign), which forwards to
// the C library and keeps the live byte count (malloc_usable_size of every
// block) and its high-water mark.  Every allocation of the library, of the
// image primitives and of the toolkit beneath them goes through these.  A
// benchmark records the live bytes before a call, resets the mark, and
// reports:
//   peak_MiB  the high-water mark above the bytes live before the call;
//   held_MiB  what the call left allocated (the cached spectrum workspace);
//   budget_MiB  for the single analysis: the workspace (8 + 4 bytes per padded
//             pixel) plus one padded 8-bit copy (1 byte per padded pixel);
//   fft_ms    one forward transform of the padded size (W2 x H2), timed in
//             the same run, and ratio = call time / fft_ms.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "api/image_correction_cpu.h"
#include "enhance/demoire.h"
#include "moire/moire_analysis.h"
#include "moire/spectrum_workspace.h"
#include "support/libc_allocator.h"
#include "support/moire_planes.h"
#include "support/test_image.h"
#include "vantix/vantix.h"

// --- Counting allocator ---------------------------------------------------------
namespace {
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

inline void Account(void* p) {
    if (p == nullptr) return;
    const int64_t now = gLive.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {}
}
inline void Unaccount(void* p) {
    if (p != nullptr) gLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    Account(p);
    return p;
}
void* calloc(size_t a, size_t b) {
    void* p = __libc_calloc(a, b);
    Account(p);
    return p;
}
void* realloc(void* old, size_t n) {
    Unaccount(old);
    void* p = __libc_realloc(old, n);
    if (p != nullptr)
        Account(p);
    else if (old != nullptr && n != 0)
        Account(old);  // failed: the old block stays
    return p;
}
void free(void* p) {
    Unaccount(p);
    __libc_free(p);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return 12;  // ENOMEM
    Account(p);
    *out = p;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    Account(p);
    return p;
}
void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    Account(p);
    return p;
}
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

int32_t PowerOfTwoAtLeast(int32_t n) {
    int32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Padded analysis size of a w x h image.
void PaddedSize(int32_t w, int32_t h, int32_t* W2, int32_t* H2) {
    if (w > ORVA::kMaxSingleSide || h > ORVA::kMaxSingleSide) {
        *W2 = ORVA::kTileSize * ((w - 1) / ORVA::kTileStep + 1);
        *H2 = ORVA::kTileSize * ((h - 1) / ORVA::kTileStep + 1);
    } else {
        *W2 = PowerOfTwoAtLeast(w);
        *H2 = PowerOfTwoAtLeast(h);
    }
}

// Fastest of three forward transforms of a W2 x H2 image.
double ForwardFftMs(int32_t W2, int32_t H2) {
    std::vector<uint8_t> src(static_cast<size_t>(W2) * H2, 77);
    float* dst = static_cast<float*>(vtxMemAlloc(8u * W2 * H2, 16));
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        vtxFFTu8(src.data(), W2, H2, W2, dst, 8 * W2);
        best = std::min(best, Ms(t0, Clock::now()));
    }
    vtxMemFree(dst);
    return best;
}

// A photographed-raster stand-in: gradient plus dense +-60 dot noise over the
// middle of the image (found as moiré, so the region search runs too).
orva_test::TestImage Frame(int32_t w, int32_t h, bool nv21) {
    orva_test::TestImage f =
        orva_test::TestImage::Filled(nv21 ? ORVA::FORMAT_NV21 : ORVA::FORMAT_GRAY, w, h, 128, 128);
    orva_test::FillGradient(f.luma(), f.stride(), w, h);
    orva_test::AddDotNoise(f.luma(), f.stride(), w / 4 + 1, h / 4 + 1, 3 * w / 4, 3 * h / 4, 60);
    return f;
}

struct Measure {
    int64_t before = 0;
    void Start() {
        before = gLive.load();
        gPeak.store(before);
    }
    double PeakMiB() const { return (gPeak.load() - before) / kMiB; }
    double HeldMiB() const { return (gLive.load() - before) / kMiB; }
};

// The analysis alone (what DetectMoirePattern runs on the luma plane).
void BM_Analysis(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)),
                  h = static_cast<int32_t>(state.range(1));
    const bool region = state.range(2) != 0;
    orva_test::TestImage frame = Frame(w, h, false);
    const ORVA::MoireParameters p = ORVA::DetectionParameters(w, h);
    int32_t W2, H2;
    PaddedSize(w, h, &W2, &H2);
    double peak = 0, held = 0, total = 0;
    int64_t runs = 0;
    uint8_t flag = 0;
    for (auto _ : state) {
        ORVA::SpectrumWorkspace* ws = nullptr;
        ORVA::RegionCandidate r{};
        Measure m;
        m.Start();
        const auto t0 = Clock::now();
        const ORVA::Status s = ORVA::AnalyseLuma(frame.img.pData, w, h, frame.img.nStrides[0], p,
                                                 ws, &flag, region ? &r : nullptr);
        benchmark::DoNotOptimize(s);
        total += Ms(t0, Clock::now());
        ++runs;
        peak = std::max(peak, m.PeakMiB());
        held = m.HeldMiB();
        ORVA::ReleaseWorkspace(&ws);
    }
    const double fft = ForwardFftMs(W2, H2);
    state.counters["moire"] = flag;
    state.counters["peak_MiB"] = peak;
    state.counters["held_MiB"] = held;
    if (w <= ORVA::kMaxSingleSide && h <= ORVA::kMaxSingleSide)
        state.counters["budget_MiB"] = 13.0 * W2 * H2 / kMiB;
    state.counters["fft_ms"] = fft;
    state.counters["ratio"] = total / runs / fft;
}

// The public operation on an NV21 frame (adds the NV21 working copy).
void BM_DetectMoirePattern(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)),
                  h = static_cast<int32_t>(state.range(1));
    orva_test::TestImage frame = Frame(w, h, true);
    int32_t W2, H2;
    PaddedSize(w, h, &W2, &H2);
    double peak = 0, held = 0, total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        ORVA::ImageCorrectionCpu ic;
        uint8_t flag = 0;
        ORVA::RegionCandidate r{};
        Measure m;
        m.Start();
        const auto t0 = Clock::now();
        ic.DetectMoirePattern(&frame.img, &flag, &r);
        total += Ms(t0, Clock::now());
        ++runs;
        peak = std::max(peak, m.PeakMiB());
        held = m.HeldMiB();
    }
    const double fft = ForwardFftMs(W2, H2);
    state.counters["peak_MiB"] = peak;
    state.counters["held_MiB"] = held;
    state.counters["fft_ms"] = fft;
    state.counters["ratio"] = total / runs / fft;
}

// The de-moiré filter from scratch (no cached workspace), NV21 in and out.
void BM_Demoire(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)),
                  h = static_cast<int32_t>(state.range(1));
    orva_test::TestImage frame = Frame(w, h, true), out = Frame(w, h, true);
    int32_t W2, H2;
    PaddedSize(w, h, &W2, &H2);
    double peak = 0, total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        ORVA::SpectrumWorkspace* ws = nullptr;
        Measure m;
        m.Start();
        const auto t0 = Clock::now();
        const ORVA::Status s = ORVA::DemoireImage(&frame.img, ws, &out.img);
        benchmark::DoNotOptimize(s);
        total += Ms(t0, Clock::now());
        ++runs;
        peak = std::max(peak, m.PeakMiB());
    }
    const double fft = ForwardFftMs(W2, H2);
    state.counters["peak_MiB"] = peak;
    state.counters["fft_ms"] = fft;
    state.counters["ratio"] = total / runs / fft;
}

// The transforms alone, with their own working memory.
void BM_Transforms(benchmark::State& state) {
    const int32_t W2 = static_cast<int32_t>(state.range(0)),
                  H2 = static_cast<int32_t>(state.range(1));
    std::vector<uint8_t> src(static_cast<size_t>(W2) * H2, 77), back(src.size());
    float* spectrum = static_cast<float*>(vtxMemAlloc(8u * W2 * H2, 16));
    double fftPeak = 0, ifftPeak = 0;
    for (auto _ : state) {
        Measure m;
        m.Start();
        vtxFFTu8(src.data(), W2, H2, W2, spectrum, 8 * W2);
        fftPeak = std::max(fftPeak, m.PeakMiB());
        m.Start();
        vtxIFFTf32(spectrum, 2 * W2, H2, 8 * W2, back.data(), W2);
        ifftPeak = std::max(ifftPeak, m.PeakMiB());
    }
    vtxMemFree(spectrum);
    state.counters["fft_extra_MiB"] = fftPeak;
    state.counters["ifft_extra_MiB"] = ifftPeak;
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Analysis)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({4096, 3000, 0})
    ->Args({4096, 3000, 1})
    ->Args({4096, 4096, 0})
    ->Args({5000, 3000, 0})
    ->Args({5000, 3000, 1})
    ->Apply(Sizes);
BENCHMARK(BM_DetectMoirePattern)
    ->Args({1920, 1080})
    ->Args({4096, 3000})
    ->Args({5000, 3000})
    ->Apply(Sizes);
BENCHMARK(BM_Demoire)->Args({1920, 1080})->Args({4096, 3000})->Args({5000, 3000})->Apply(Sizes);
BENCHMARK(BM_Transforms)->Args({2048, 2048})->Args({4096, 4096})->Apply(Sizes);
