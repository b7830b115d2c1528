#include "detect/edge_map.h"

#include <math.h>

#include <vector>

#include "detect/fast_math.h"
#include "vantix/vantix.h"

namespace ORVA {

int32_t UpperCannyThreshold(const uint32_t* histogram, int32_t bins, uint32_t eMax,
                            int32_t width, int32_t height, float fraction) {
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

int32_t LowerCannyThreshold(int32_t high) {
    return static_cast<int32_t>(static_cast<float>(high) * 0.4f + 0.5f);
}

void BuildEdgeMap(DetectorState& detector, int32_t aperture, int32_t bins, float fraction) {
    const ImageBuffer& src = detector.blurred;
    const int32_t W = src.width;
    const int32_t H = src.height;

    ReleaseFloatPlane(detector.magnitude);
    if (src.empty() || W <= 0 || H <= 0) return;
    if (!AllocateBuffer1(detector.edges, W, H) || !AllocateBuffer4(detector.gradientEnergy, W, H) ||
        !AllocateBuffer2(detector.gx, W, H) || !AllocateBuffer2(detector.gy, W, H) ||
        !AllocateFloatPlane(detector.magnitude, W, H)) {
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
    if (aperture == 3) {
        vtxFilterSobel3x3u8s16(src.data(), W, H, src.stride, gx, gy, gStride, 2, 0);
    } else if (aperture == 5) {
        vtxFilterSobel5x5u8s16(src.data(), W, H, src.stride, gx, gy, gStride, 2, 0);
    } else {
        aperture = 7;
        vtxFilterSobel7x7u8s16(src.data(), W, H, src.stride, gx, gy, gStride, 2, 0);
    }

    // Energy and magnitude per pixel; the largest energy sets the histogram
    // range.  Products of two int16 values fit in int32; their sum may not,
    // so it is formed as unsigned.
    uint32_t eMax = 0;
    for (int32_t y = 0; y < H; ++y) {
        const int16_t* rx = reinterpret_cast<const int16_t*>(detector.gx.rows[y]);
        const int16_t* ry = reinterpret_cast<const int16_t*>(detector.gy.rows[y]);
        uint32_t* re = reinterpret_cast<uint32_t*>(detector.gradientEnergy.rows[y]);
        float* rm = detector.magnitude.rows[y];
        for (int32_t x = 0; x < W; ++x) {
            const int32_t a = rx[x];
            const int32_t b = ry[x];
            const uint32_t e = static_cast<uint32_t>(a * a) + static_cast<uint32_t>(b * b);
            re[x] = e;
            rm[x] = fastPow(static_cast<float>(e), 0.5f);
            if (e > eMax) eMax = e;
        }
    }

    int32_t high = 0;
    if (bins > 0) {
        std::vector<uint32_t> histogram(static_cast<size_t>(bins), 0u);
        const float scale = static_cast<float>(bins - 1) / (static_cast<float>(eMax) + 1.0f);
        for (int32_t y = 0; y < H; ++y) {
            const uint32_t* re = reinterpret_cast<const uint32_t*>(detector.gradientEnergy.rows[y]);
            for (int32_t x = 0; x < W; ++x) {
                int32_t k = static_cast<int32_t>(static_cast<float>(re[x]) * scale);
                // Float rounding of eMax + 1 for energies beyond 2^24 could
                // otherwise reach index `bins`.
                if (k > bins - 1) k = bins - 1;
                ++histogram[static_cast<size_t>(k)];
            }
        }
        high = UpperCannyThreshold(histogram.data(), bins, eMax, W, H, fraction);
    }
    const int32_t low = LowerCannyThreshold(high);

    vtxFilterCannyu8(src.data(), W, H, src.stride, aperture, low, high, 1, detector.edges.data(),
                     detector.edges.stride, gx, gy, gStride);
}

}  // namespace ORVA
