#include "detect/edge_map.h"

#include <math.h>
#include <string.h>

#include <vector>

// The wide lanes below stay inside this file (every helper is inlined), so
// the note about their argument passing without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "detect/fast_math4.h"
#include "image/fast_math.h"
#include "platform/target_clones.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

constexpr int32_t kWideLanes = 16;
typedef float FloatW __attribute__((vector_size(4 * kWideLanes)));
typedef int32_t IntW __attribute__((vector_size(4 * kWideLanes)));
typedef uint32_t UIntW __attribute__((vector_size(4 * kWideLanes)));

// Energies and magnitudes of the pixels 0, 1, ... of a row in blocks of 16
// lanes, up to the first block with an energy of 2^31 or more (or the last
// whole block); returns where it stopped and raises *eMax to the largest
// energy it wrote.  Each lane does FastPowx4's operations on the energy
// converted in int32 (equal to the unsigned conversion below 2^31).  On
// x86-64 also compiled for AVX2 and AVX-512, the best chosen at load time.
ORVA_TARGET_CLONES("avx512f", "avx2", "default")
int32_t EnergyBlocks(const int16_t* gx, const int16_t* gy, int32_t W, uint32_t* energy,
                     float* magnitude, uint32_t* eMax) {
    const FloatW zero = {};
    IntW vmax = {};
    int32_t x = 0;
    for (; x + kWideLanes <= W; x += kWideLanes) {
        IntW a, b;
        for (int32_t l = 0; l < kWideLanes; ++l) {
            a[l] = gx[x + l];
            b[l] = gy[x + l];
        }
        const IntW e =
            reinterpret_cast<IntW>(reinterpret_cast<UIntW>(a * a) + reinterpret_cast<UIntW>(b * b));
        const IntW negative = e < IntW{};
        int32_t any = 0;
        for (int32_t l = 0; l < kWideLanes; ++l) any |= negative[l];
        if (any != 0) break;
        __builtin_memcpy(energy + x, &e, sizeof e);
        const FloatW m = FastPow2xN<FloatW, IntW>(
            (zero + 0.5f) * FastLog2xN<FloatW, IntW>(__builtin_convertvector(e, FloatW)));
        __builtin_memcpy(magnitude + x, &m, sizeof m);
        vmax = e > vmax ? e : vmax;
    }
    for (int32_t l = 0; l < kWideLanes; ++l)
        if (static_cast<uint32_t>(vmax[l]) > *eMax) *eMax = static_cast<uint32_t>(vmax[l]);
    return x;
}

// Energy gx^2 + gy^2 and magnitude fastPow(energy, 0.5) of one row; returns
// the row's largest energy.  Products of two int16 values fit in int32; their
// sum may not, so it is formed as unsigned.  Blocks of 16 pixels, then four
// pixels per step, while the energies stay below 2^31 (where the lane
// conversions equal the scalar ones: the magnitude's exponent then lies far
// inside their range); a block with a larger energy, and the last pixels,
// take the scalar form.
uint32_t EnergyRow(const int16_t* gx, const int16_t* gy, int32_t W, uint32_t* energy,
                   float* magnitude) {
    uint32_t eMax = 0;
    int32_t x = EnergyBlocks(gx, gy, W, energy, magnitude, &eMax);
    for (; x + 4 <= W; x += 4) {
        Int4 a{}, b{};
        for (int l = 0; l < 4; ++l) {
            a[l] = gx[x + l];
            b[l] = gy[x + l];
        }
        // Each square fits in int32 (at most 2^30); their sum is formed as
        // unsigned and the block leaves the vector path when it reaches 2^31.
        typedef uint32_t UInt4 __attribute__((vector_size(16)));
        const UInt4 eu = reinterpret_cast<UInt4>(a * a) + reinterpret_cast<UInt4>(b * b);
        if (((eu[0] | eu[1] | eu[2] | eu[3]) & 0x80000000u) != 0) break;
        const Int4 e = reinterpret_cast<Int4>(eu);
        __builtin_memcpy(energy + x, &e, sizeof e);
        const Float4 m = FastPowx4(IntToFloat4(e), 0.5f);
        __builtin_memcpy(magnitude + x, &m, sizeof m);
        for (int l = 0; l < 4; ++l)
            if (static_cast<uint32_t>(e[l]) > eMax) eMax = static_cast<uint32_t>(e[l]);
    }
    for (; x < W; ++x) {
        const int32_t a = gx[x];
        const int32_t b = gy[x];
        const uint32_t e = static_cast<uint32_t>(a * a) + static_cast<uint32_t>(b * b);
        energy[x] = e;
        magnitude[x] = fastPow(static_cast<float>(e), 0.5f);
        if (e > eMax) eMax = e;
    }
    return eMax;
}

// Bin of one energy: trunc(float(e) * scale), at most bins - 1 (float
// rounding of eMax + 1 for energies beyond 2^24 could otherwise reach index
// `bins`).
inline int32_t EnergyBin(uint32_t e, float scale, int32_t bins) {
    const int32_t k = static_cast<int32_t>(static_cast<float>(e) * scale);
    return k > bins - 1 ? bins - 1 : k;
}

// EnergyBin of every energy of a row into k: blocks of 16 lanes whose
// energies lie below 2^31 (where the int32 conversion equals the unsigned
// one) in the lanes, the others and the tail one at a time.
ORVA_TARGET_CLONES("avx512f", "avx2", "default")
void EnergyBinsRow(const uint32_t* energy, int32_t W, float scale, int32_t bins, int32_t* k) {
    const FloatW zero = {};
    const IntW last = IntW{} + (bins - 1);
    int32_t x = 0;
    for (; x + kWideLanes <= W; x += kWideLanes) {
        IntW e;
        __builtin_memcpy(&e, energy + x, sizeof e);
        const IntW negative = e < IntW{};
        int32_t any = 0;
        for (int32_t l = 0; l < kWideLanes; ++l) any |= negative[l];
        if (any != 0) {
            for (int32_t l = 0; l < kWideLanes; ++l)
                k[x + l] = EnergyBin(energy[x + l], scale, bins);
            continue;
        }
        const IntW t =
            __builtin_convertvector(__builtin_convertvector(e, FloatW) * (zero + scale), IntW);
        const IntW bin = t > last ? last : t;
        __builtin_memcpy(k + x, &bin, sizeof bin);
    }
    for (; x < W; ++x) k[x] = EnergyBin(energy[x], scale, bins);
}

// Histogram counts of one row of energies into four interleaved sets of
// `bins` counters (pixel x counts in set x mod 4): neighbouring pixels mostly
// share a bin, and separate counters keep their increments from waiting on
// each other.  The caller adds the sets.
void HistogramRow(const uint32_t* energy, int32_t W, float scale, int32_t bins,
                  uint32_t* histograms, int32_t* k) {
    EnergyBinsRow(energy, W, scale, bins, k);
    uint32_t* h0 = histograms;
    uint32_t* h1 = h0 + bins;
    uint32_t* h2 = h1 + bins;
    uint32_t* h3 = h2 + bins;
    int32_t x = 0;
    for (; x + 4 <= W; x += 4) {
        ++h0[k[x]];
        ++h1[k[x + 1]];
        ++h2[k[x + 2]];
        ++h3[k[x + 3]];
    }
    for (; x < W; ++x) ++h0[k[x]];
}

}  // namespace

int32_t UpperCannyThreshold(const uint32_t* histogram, int32_t bins, uint32_t eMax, int32_t width,
                            int32_t height, float fraction) {
    if (histogram == nullptr || bins < 2) return 0;
    const float target = static_cast<float>(width) * fraction * static_cast<float>(height);
    // Bin 0 alone never decides: the running count starts with it and the
    // first test is made after adding bin 1.
    uint32_t count = histogram[0];
    for (int32_t i = 1; i < bins; ++i) {
        count += histogram[i];
        if (static_cast<float>(count) > target) {
            const float bound = (static_cast<float>(eMax) / static_cast<float>(bins - 1)) *
                                static_cast<float>(i + 1);
            return static_cast<int32_t>(sqrt(static_cast<double>(bound)) + 0.5);
        }
    }
    return 0;
}

int32_t SobelGradients(const ImageBuffer& src, int32_t aperture, int16_t* gx, int16_t* gy,
                       int32_t gStride) {
    const int32_t W = src.width;
    const int32_t H = src.height;
    if (aperture == 3) {
        vtxFilterSobel3x3u8s16(src.data(), W, H, src.stride, gx, gy, gStride, 2, 0);
    } else if (aperture == 5) {
        vtxFilterSobel5x5u8s16(src.data(), W, H, src.stride, gx, gy, gStride, 2, 0);
    } else {
        aperture = 7;
        vtxFilterSobel7x7u8s16(src.data(), W, H, src.stride, gx, gy, gStride, 2, 0);
    }
    return aperture;
}

int32_t UpperCannyThresholdOfEnergies(const ImageBuffer& energy, uint32_t eMax, int32_t bins,
                                      float fraction) {
    if (bins <= 0 || energy.empty()) return 0;
    const int32_t W = energy.width;
    const int32_t H = energy.height;
    const size_t n = static_cast<size_t>(bins);
    std::vector<uint32_t> histograms(4 * n, 0u);
    std::vector<int32_t> rowBins(static_cast<size_t>(W));
    const float scale = static_cast<float>(bins - 1) / (static_cast<float>(eMax) + 1.0f);
    for (int32_t y = 0; y < H; ++y)
        HistogramRow(reinterpret_cast<const uint32_t*>(energy.rows[y]), W, scale, bins,
                     histograms.data(), rowBins.data());
    for (size_t i = 0; i < n; ++i)
        histograms[i] += histograms[n + i] + histograms[2 * n + i] + histograms[3 * n + i];
    return UpperCannyThreshold(histograms.data(), bins, eMax, W, H, fraction);
}

int32_t LowerCannyThreshold(int32_t high) {
    return static_cast<int32_t>(static_cast<float>(high) * 0.4f + 0.5f);
}

void BuildEdgeMap(DetectorState& detector, int32_t aperture, int32_t bins, float fraction) {
    const ImageBuffer& src = detector.blurred;
    const int32_t W = src.width;
    const int32_t H = src.height;

    if (src.empty() || W <= 0 || H <= 0) {
        ReleaseFloatPlane(detector.magnitude);
        return;
    }
    // Every plane below is written whole (the gradients, their energies and
    // magnitudes, the edge pass) before anything reads it.
    if (!KeepOrAllocate(detector.edges, W, H, 1) ||
        !KeepOrAllocate(detector.gradientEnergy, W, H, 4) ||
        !KeepOrAllocate(detector.gx, W, H, 2) || !KeepOrAllocate(detector.gy, W, H, 2) ||
        !KeepOrAllocate(detector.magnitude, W, H)) {
        ReleaseBuffer(detector.edges);
        ReleaseBuffer(detector.gradientEnergy);
        ReleaseBuffer(detector.gx);
        ReleaseBuffer(detector.gy);
        ReleaseFloatPlane(detector.magnitude);
        return;
    }

    int16_t* gx = reinterpret_cast<int16_t*>(detector.gx.data());
    int16_t* gy = reinterpret_cast<int16_t*>(detector.gy.data());
    const int32_t gStride = detector.gx.stride;
    SobelGradients(src, aperture, gx, gy, gStride);

    // Energy and magnitude per pixel; the largest energy sets the histogram
    // range.  Products of two int16 values fit in int32; their sum may not,
    // so it is formed as unsigned.
    uint32_t eMax = 0;
    for (int32_t y = 0; y < H; ++y) {
        const uint32_t rowMax =
            EnergyRow(reinterpret_cast<const int16_t*>(detector.gx.rows[y]),
                      reinterpret_cast<const int16_t*>(detector.gy.rows[y]), W,
                      reinterpret_cast<uint32_t*>(detector.gradientEnergy.rows[y]),
                      detector.magnitude.rows[y]);
        if (rowMax > eMax) eMax = rowMax;
    }

    const int32_t high =
        UpperCannyThresholdOfEnergies(detector.gradientEnergy, eMax, bins, fraction);
    const int32_t low = LowerCannyThreshold(high);

    // The edge pass takes the gradients made above: they are the ones it
    // would compute from src itself (the same filter, aperture and
    // replicated border).
    vtxFilterCannyGradientss16(gx, gy, gStride, W, H, low, high, 1, detector.edges.data(),
                               detector.edges.stride);
}

}  // namespace ORVA
