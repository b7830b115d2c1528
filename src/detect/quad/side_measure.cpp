#include "detect/quad/side_measure.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>

// The wide lanes of FillBlock stay inside this file (every helper is
// inlined), so the note about their argument passing without AVX does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "detect/fast_math4.h"
#include "detect/quad/segment_walk.h"
#include "image/fast_math.h"
#include "platform/target_clones.h"

namespace ORVA {

namespace {

// Table lookup with the index clamped to the table: a magnitude that the fast
// power underestimates can push the ratio slightly past the scale.
inline float LookUpAcos(const DetectorState& detector, float scaled) {
    const int32_t last = static_cast<int32_t>(detector.acosTable.size()) - 1;
    int32_t index = scaled > 0.0f ? static_cast<int32_t>(std::min(scaled, 2.0e9f)) : 0;
    if (index > last) index = last;
    return detector.acosTable[index];
}

// Widest gradient window with precomputed column weights (band 5 gives 5).
constexpr int32_t kMaxWindow = 16;

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline bool Inside(Point p, int32_t W, int32_t H) {
    return p.x >= 0 && p.x < W && p.y >= 0 && p.y < H;
}

// Looked-up direction of the gradient at a pixel: the arc-cosine table at
// (10000 / (m + 0.00001)) * |gx|.
inline float PixelAngle(const DetectorState& detector, float m, int16_t gx) {
    const float c = (10000.0f / (m + 0.00001f)) * static_cast<float>(abs(gx));
    return LookUpAcos(detector, c);
}

// Bins of the colour histograms for each byte: hue (0..179, bin 16 at most;
// the bound keeps a raw 0..255 hue inside the histogram) in bins of 11,
// saturation and value in bins of 1 / 0.045, as the float products give them.
struct ColourBinTable {
    uint8_t hue[256], level[256];
    ColourBinTable() {
        for (int32_t v = 0; v < 256; ++v) {
            hue[v] = static_cast<uint8_t>(std::min(
                static_cast<int32_t>(static_cast<float>(v) * (1.0f / 11.0f)), kHueBins - 1));
            level[v] = static_cast<uint8_t>(static_cast<float>(v) * 0.045f);
        }
    }
};

const ColourBinTable& ColourBins() {
    static const ColourBinTable table;
    return table;
}

// Colour counts of one band offset.
struct BandCounts {
    int32_t hue[kHueBins] = {};
    int32_t saturation[kSaturationBins] = {};
    int32_t value[kValueBins] = {};
};

constexpr int32_t kBlockLanes = 16;
typedef float FloatB __attribute__((vector_size(4 * kBlockLanes)));
typedef int32_t IntB __attribute__((vector_size(4 * kBlockLanes)));

// Directions and weights of 16 pixels in one step: each lane performs
// PixelAngle's float operations and LookUpAcos' clamping (indices stay below
// 2^31), then reads the table; the weight is m / 360 as below.  On x86-64
// also compiled for AVX2 and AVX-512, the best chosen at load time.
ORVA_TARGET_CLONES("avx512f", "avx2", "default")
void FillBlock(const float* mag, const int16_t* gxRow, const float* table, int32_t last, float* a,
               float* w) {
    const FloatB zero = {};
    FloatB m;
    __builtin_memcpy(&m, mag, sizeof m);
    IntB g;
    for (int32_t l = 0; l < kBlockLanes; ++l) g[l] = abs(gxRow[l]);
    const FloatB c = ((zero + 10000.0f) / (m + 0.00001f)) * __builtin_convertvector(g, FloatB);
    const FloatB bound = zero + 2.0e9f;
    const FloatB bounded = bound < c ? bound : c;
    IntB index = __builtin_convertvector(c > zero ? bounded : zero, IntB);
    index = index > last ? IntB{} + last : index;
    for (int32_t l = 0; l < kBlockLanes; ++l) a[l] = table[index[l]];
    const FloatB weight = m * (1.0f / 360.0f);
    __builtin_memcpy(w, &weight, sizeof weight);
}

}  // namespace

GradientAngles::GradientAngles(const DetectorState& detector, std::vector<float>* storage)
    : detector_(detector),
      width_(detector.magnitude.width),
      blocks_(static_cast<size_t>((std::max(detector.magnitude.width, 0) + kBlock - 1) / kBlock)),
      ready_(static_cast<size_t>(std::max(detector.magnitude.height, 0)) * blocks_, 0) {
    const size_t plane = static_cast<size_t>(std::max(detector.magnitude.width, 0)) *
                         static_cast<size_t>(std::max(detector.magnitude.height, 0));
    std::vector<float>& planes = storage ? *storage : own_;
    if (planes.size() < 2 * plane) planes.resize(2 * plane);
    angle_ = planes.data();
    weight_ = angle_ + plane;
}

void GradientAngles::Fill(int32_t y, int32_t block) {
    const float* mag = detector_.magnitude.rows[y];
    const int16_t* gxRow = reinterpret_cast<const int16_t*>(detector_.gx.rows[y]);
    float* a = angle_ + static_cast<size_t>(y) * width_;
    float* w = weight_ + static_cast<size_t>(y) * width_;
    int32_t x = block * kBlock;
    const int32_t end = std::min(x + kBlock, width_);
    // Four pixels per step: the lanes perform PixelAngle's float operations
    // and LookUpAcos' clamping (indices stay below 2^31), then read the table.
    const float* table = detector_.acosTable.data();
    const int32_t last = static_cast<int32_t>(detector_.acosTable.size()) - 1;
    if (last >= 0 && kBlock == kBlockLanes && end - x == kBlockLanes) {
        FillBlock(mag + x, gxRow + x, table, last, a + x, w + x);
        x = end;
    }
    if (last >= 0) {
        const Int4 lastIndex = {last, last, last, last};
        for (; x + 4 <= end; x += 4) {
            Float4 m;
            __builtin_memcpy(&m, mag + x, sizeof m);
            const Int4 g = {abs(gxRow[x]), abs(gxRow[x + 1]), abs(gxRow[x + 2]), abs(gxRow[x + 3])};
            const Float4 c = (Splat4(10000.0f) / (m + Splat4(0.00001f))) * IntToFloat4(g);
            const Float4 bounded = Select4(Splat4(2.0e9f) < c, Splat4(2.0e9f), c);
            Int4 index = FloatToInt4(Select4(c > Splat4(0.0f), bounded, Splat4(0.0f)));
            index = index > lastIndex ? lastIndex : index;
            for (int32_t l = 0; l < 4; ++l) a[x + l] = table[index[l]];
            const Float4 weight = m * Splat4(1.0f / 360.0f);
            __builtin_memcpy(w + x, &weight, sizeof weight);
        }
    }
    for (; x < end; ++x) {
        a[x] = PixelAngle(detector_, mag[x], gxRow[x]);
        w[x] = mag[x] * (1.0f / 360.0f);
    }
    ready_[static_cast<size_t>(y) * blocks_ + static_cast<size_t>(block)] = 1;
}

bool MeasurementPlanesReady(const DetectorState& detector) {
    const int32_t W = detector.magnitude.width;
    const int32_t H = detector.magnitude.height;
    if (W <= 0 || H <= 0 || detector.magnitude.rows == nullptr) return false;
    const ImageBuffer* planes[3] = {&detector.hsv, &detector.gx, &detector.edges};
    for (const ImageBuffer* p : planes)
        if (p->empty() || p->width != W || p->height != H) return false;
    return true;
}

float BandDistance(const BandHistograms& a, const BandHistograms& b) {
    if (a.measured != b.measured) return FLT_MAX;
    if (!a.measured) return 0.0f;
    return HistogramDistance(a.bins, b.bins, BandHistograms::kBins);
}

void MeasureSideBands(const DetectorState& detector, GradientAngles* angles,
                      const LineSegment& side, float fraction, int32_t band,
                      BandHistograms& outsideBand, BandHistograms& insideBand, float* profile,
                      float& mean, float& spread) {
    for (int32_t b = 0; b < kProfileBins; ++b) profile[b] = 0.0f;
    const int32_t dx = side.x2 - side.x1;
    const int32_t dy = side.y2 - side.y1;
    if (dx == 0 && dy == 0) return;
    if (!MeasurementPlanesReady(detector)) return;
    const float len = side.length;
    const float nx = static_cast<float>(-dy) / len;
    const float ny = static_cast<float>(dx) / len;

    const int32_t W = detector.magnitude.width;
    const int32_t H = detector.magnitude.height;
    const float scale = static_cast<float>(detector.acosScale);
    const float cSide = static_cast<float>(abs(dy)) / len;
    const float angleSide = LookUpAcos(detector, scale * cSide);

    // Clip the side to the image through its crossings with the borders.
    Point p1{side.x1, side.y1};
    Point p2{side.x2, side.y2};
    if (!Inside(p1, W, H) || !Inside(p2, W, H)) {
        const LineSegment top = MakeSegment(Point{0, 0}, Point{W - 1, 0});
        const LineSegment bottom = MakeSegment(Point{0, H - 1}, Point{W - 1, H - 1});
        const LineSegment left = MakeSegment(Point{0, 0}, Point{0, H - 1});
        const LineSegment right = MakeSegment(Point{W - 1, 0}, Point{W - 1, H - 1});
        float ta, tb;
        const Point xTop = IntersectSegments(top, side, &ta, &tb);
        const Point xBottom = IntersectSegments(bottom, side, &ta, &tb);
        const Point xLeft = IntersectSegments(left, side, &ta, &tb);
        const Point xRight = IntersectSegments(right, side, &ta, &tb);
        const bool topOk = xTop.x >= 0 && xTop.x < W;
        const bool bottomOk = xBottom.x >= 0 && xBottom.x < W;
        const bool leftOk = xLeft.y >= 0 && xLeft.y < H;
        const bool rightOk = xRight.y >= 0 && xRight.y < H;
        Point a, b;
        if (static_cast<float>(dy) / (static_cast<float>(dx) + 0.00001f) <= 0.0f) {
            a = rightOk ? xRight : (topOk ? xTop : p2);
            b = bottomOk ? xBottom : (leftOk ? xLeft : p1);
        } else {
            a = bottomOk ? xBottom : (rightOk ? xRight : p2);
            b = topOk ? xTop : (leftOk ? xLeft : p1);
        }
        auto substitute = [&](Point p) {
            if (Inside(p, W, H)) return p;
            return abs(p.x - a.x) <= abs(p.x - b.x) ? a : b;
        };
        p1 = substitute(p1);
        p2 = substitute(p2);
    }

    // Walk the clipped side and sample a fraction of its positions.
    std::vector<float>& walked = detector.sideWalk;
    walked.clear();
    walked.reserve(2 * (static_cast<size_t>(std::max(W, H)) + 1));
    WalkSegment(p1.x, p1.y, p2.x, p2.y, W, H, true, [&](float x, float y, bool) {
        walked.push_back(x);
        walked.push_back(y);
        return true;
    });
    const uint32_t P = static_cast<uint32_t>(walked.size() / 2);
    const uint32_t S = TruncToUint32(static_cast<float>(P) * std::min(fraction, 1.0f));
    const uint32_t maxSamples = static_cast<uint32_t>(std::max(W, H));
    const uint32_t samples = std::min(S, maxSamples);
    const float step = S > 0 ? static_cast<float>(P) / static_cast<float>(S) : 0.0f;

    // Accumulated in local arrays (kept out of memory the compiler must
    // assume aliased) and copied out at the end; the order of the additions
    // is unchanged.
    float bins[kProfileBins] = {};
    // Pixel counts of each band offset (whole numbers: their integer sums
    // equal the float sums of 1.0f they stand for, in any order); one set per
    // offset keeps the increments of neighbouring pixels apart.
    const int32_t offsets = 2 * band;
    // The bands the searches use fit the local sets; wider ones take the heap.
    constexpr int32_t kLocalOffsets = 16;
    BandCounts localCounts[kLocalOffsets];
    std::vector<BandCounts> heapCounts;
    if (offsets > kLocalOffsets) heapCounts.resize(static_cast<size_t>(offsets));
    BandCounts* const counts = offsets > kLocalOffsets ? heapCounts.data() : localCounts;
    const ColourBinTable& colourBins = ColourBins();

    const float h = static_cast<float>(band / 2);
    const double weightScale = 2.0 / static_cast<double>(band);
    const float toUnit = 1.0f / 360.0f;
    const int32_t hsvW = detector.hsv.width;
    const int32_t hsvH = detector.hsv.height;

    std::vector<float>& support = detector.sideSupport;
    support.clear();
    support.reserve(samples);
    float position = 0.0f;
    for (uint32_t k = 0; k < samples; ++k, position += step) {
        uint32_t index = TruncToUint32(position);
        if (index > P - 1) index = P - 1;
        const float x0 = walked[2 * index];
        const float y0 = walked[2 * index + 1];

        // Gradient agreement in a small window around the sample.
        const int32_t r0 = std::max(static_cast<int32_t>(y0 - h), 0);
        const int32_t r1 = std::min(static_cast<int32_t>(y0 + h), H - 1);
        const int32_t c0 = std::max(static_cast<int32_t>(x0 - h), 0);
        const int32_t c1 = std::min(static_cast<int32_t>(x0 + h), W - 1);
        // Column weights of the window, the same for every row.
        float wxs[kMaxWindow];
        const int32_t cols = std::min(c1 - c0 + 1, kMaxWindow);
        for (int32_t i = 0; i < cols; ++i) {
            const double px =
                fabs(static_cast<double>(static_cast<float>(c0 + i) - x0)) * weightScale;
            wxs[i] = px > 1.0 ? 0.0f : static_cast<float>(1.0 - px);
        }
        float aligned = 0.0f;
        float edgeFlag = 0.0f;
        for (int32_t y = r0; y <= r1; ++y) {
            const double py = fabs(static_cast<double>(static_cast<float>(y) - y0)) * weightScale;
            const float wy = py > 1.0 ? 0.0f : static_cast<float>(1.0 - py);
            const float* mag = detector.magnitude.rows[y];
            const int16_t* gxRow = reinterpret_cast<const int16_t*>(detector.gx.rows[y]);
            const uint8_t* edgeRow = detector.edges.rows[y];
            const float* angleRow = nullptr;
            const float* weightRow = nullptr;
            if (angles) {
                angles->Prepare(y, c0, c1);
                angleRow = angles->Angles(y);
                weightRow = angles->Weights(y);
            }
            if (wy == 0.0f) {
                // Every weight of the row is +0 (the weights are >= 0 and
                // finite), which leaves the sums as they are: only the
                // aligned edge pixels count.
                for (int32_t x = c0; x <= c1 && edgeFlag == 0.0f; ++x) {
                    if (edgeRow[x] == 0) continue;
                    const float angle =
                        angleRow ? angleRow[x] : PixelAngle(detector, mag[x], gxRow[x]);
                    if (fabsf(angle - angleSide) < 0.08726647f) edgeFlag = 1.0f;
                }
                continue;
            }
            for (int32_t x = c0; x <= c1; ++x) {
                const int32_t i = x - c0;
                float wx;
                if (i < kMaxWindow) {
                    wx = wxs[i];
                } else {
                    const double px =
                        fabs(static_cast<double>(static_cast<float>(x) - x0)) * weightScale;
                    wx = px > 1.0 ? 0.0f : static_cast<float>(1.0 - px);
                }
                const float angle = angleRow ? angleRow[x] : PixelAngle(detector, mag[x], gxRow[x]);
                const float weight = weightRow ? weightRow[x] : mag[x] * toUnit;
                const float d = fabsf(angle - angleSide);
                const int32_t bin =
                    std::min(static_cast<int32_t>(static_cast<double>(d) * 5.729578), 8);
                const float q = weight * wx * wy;
                bins[bin] += q;
                if (d < 0.08726647f) {
                    aligned += q;
                    if (edgeRow[x] != 0) edgeFlag = 1.0f;
                }
            }
        }
        support.push_back(aligned + edgeFlag);

        // Colour bands on both sides of the sample.
        for (int32_t o = -band; o <= band; ++o) {
            if (o == 0) continue;
            const int32_t px =
                Clamp(static_cast<int32_t>(x0 + 0.5f + static_cast<float>(o) * nx), 0, hsvW - 1);
            const int32_t py =
                Clamp(static_cast<int32_t>(y0 + 0.5f + static_cast<float>(o) * ny), 0, hsvH - 1);
            const uint8_t* pixel = detector.hsv.rows[py] + 3 * px;
            BandCounts& set = counts[static_cast<size_t>(o < 0 ? o + band : o + band - 1)];
            ++set.hue[colourBins.hue[pixel[0]]];
            ++set.saturation[colourBins.level[pixel[1]]];
            ++set.value[colourBins.level[pixel[2]]];
        }
    }

    const uint32_t n = static_cast<uint32_t>(support.size());
    float sum = 0.0f;
    for (float v : support) sum += v;
    mean = sum / (static_cast<float>(n) + 0.00001f);
    const float truncatedMean = static_cast<float>(TruncToUint32(mean));
    float squares = 0.0f;
    for (float v : support) squares += (v - truncatedMean) * (v - truncatedMean);
    spread = fastPow(squares / (static_cast<float>(n - 1u) + 0.00001f), 0.5f);

    for (int32_t b = 0; b < kProfileBins; ++b) profile[b] = bins[b];
    // Offsets -band..-1 are the outside band, 1..band the inside band.
    for (int32_t half = 0; half < 2; ++half) {
        BandCounts total{};
        for (int32_t k = half * band; k < (half + 1) * band; ++k) {
            const BandCounts& c = counts[static_cast<size_t>(k)];
            for (int32_t b = 0; b < kHueBins; ++b) total.hue[b] += c.hue[b];
            for (int32_t b = 0; b < kSaturationBins; ++b) total.saturation[b] += c.saturation[b];
            for (int32_t b = 0; b < kValueBins; ++b) total.value[b] += c.value[b];
        }
        BandHistograms& out = half == 0 ? outsideBand : insideBand;
        float* bins = out.bins;
        for (int32_t b = 0; b < kHueBins; ++b) bins[b] = static_cast<float>(total.hue[b]);
        bins += kHueBins;
        for (int32_t b = 0; b < kSaturationBins; ++b)
            bins[b] = static_cast<float>(total.saturation[b]);
        bins += kSaturationBins;
        for (int32_t b = 0; b < kValueBins; ++b) bins[b] = static_cast<float>(total.value[b]);
        out.measured = true;
    }
}

}  // namespace ORVA
