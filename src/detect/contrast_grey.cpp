/*
 * Samples colour pairs from an image, scores the candidate weightings on them and writes the grey
 * image with the winner. ToContrastGrey builds a point grid, pairs each point with a shuffled
 * partner and then coarse-grid neighbours with each other. AddContrastPair filters the pairs into
 * two parallel vectors, three differences per contrast, which ChooseGreyWeights ranks through
 * GreyWeightSums and GreyEnergies. Only the shuffle moves the caller's cursor, so the same image
 * and cursor position give the same pairs. Recording order matters too, because float sums depend
 * on it.
 */
#include "detect/contrast_grey.h"

#include <stdint.h>

#include <algorithm>
#include <utility>

// The wide lanes of GreyEnergies stay inside this file (every helper is
// inlined), so the note about their argument passing without AVX does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "detect/detector_state.h"
#include "detect/fast_math4.h"
#include "image/fast_math.h"
#include "platform/target_clones.h"

namespace ORVA {

namespace {

constexpr float kByteToUnit = 0.0039215689f;  // 1/255
constexpr float kInvSqrt2 = 0.70921987f;      // 1/1.41

// Does no bounds check: p must lie inside an image of three bytes per pixel, which Coordinate
// ensures for the grid points.
inline void PixelColour(const ImageBuffer& img, Point p, float out[3]) {
    const uint8_t* px = img.rows[p.y] + 3 * p.x;
    out[0] = static_cast<float>(px[0]) * kByteToUnit;
    out[1] = static_cast<float>(px[1]) * kByteToUnit;
    out[2] = static_cast<float>(px[2]) * kByteToUnit;
}

inline void AddPixelPair(const ImageBuffer& img, Point a, Point b, std::vector<float>& diffs,
                         std::vector<float>& contrasts) {
    float ca[3], cb[3];
    PixelColour(img, a, ca);
    PixelColour(img, b, cb);
    AddContrastPair(ca, cb, diffs, contrasts);
}

// Centre of cell `index`, truncated to a pixel: step 10 and index 2 give 25. The clamp keeps a
// product that rounds up to `limit` inside the image.
inline int32_t Coordinate(float step, int32_t index, int32_t limit) {
    const int32_t v = static_cast<int32_t>(step * (static_cast<float>(index) + 0.5f));
    return v < limit ? v : limit - 1;
}

}  // namespace

const std::vector<GreyWeights>& GreyWeightTable() {
    static const std::vector<GreyWeights> table = [] {
        std::vector<GreyWeights> t;
        // 11 + 10 + ... + 1 = 66 entries, from (0, 0, 1) to (1, 0, 0). ChooseGreyWeights returns a
        // position in this order, and ties go to the earlier entry.
        t.reserve(66);
        for (int i = 0; i <= 10; ++i)
            for (int j = 0; j <= 10 - i; ++j)
                t.push_back(GreyWeights{static_cast<float>(i) * 0.1f, static_cast<float>(j) * 0.1f,
                                        static_cast<float>(10 - i - j) * 0.1f});
        return t;
    }();
    return table;
}

void ShufflePoints(const std::vector<Point>& points, std::vector<Point>& out,
                   UniformCursor& cursor) {
    // Drawing consumes a copy, since the caller still needs `points` in its original order to pair
    // with the result.
    std::vector<Point> copy = points;
    out.reserve(out.size() + copy.size());
    while (!copy.empty()) {
        const int32_t k = RandomOffset(cursor, 0, static_cast<int32_t>(copy.size()) - 1);
        // Moving the drawn point to the back makes its removal cheap: from A B C D, k = 1 leaves A
        // D C and outputs B.
        std::swap(copy[static_cast<size_t>(k)], copy.back());
        out.push_back(copy.back());
        copy.pop_back();
    }
}

void AddContrastPair(const float a[3], const float b[3], std::vector<float>& diffs,
                     std::vector<float>& contrasts) {
    const float d0 = a[0] - b[0];
    const float d1 = a[1] - b[1];
    const float d2 = a[2] - b[2];
    // Black against white gives sqrt(3) / 1.41, about 1.23, so a contrast can exceed 1.
    const float c = fasterPow((d1 * d1 + d0 * d0) + d2 * d2, 0.5f) * kInvSqrt2;
    // Near-equal colours give every weighting almost the same small grey difference and so hardly
    // help to rank them. Leaving before the first push keeps both vectors in step.
    if (c < 0.05f) return;
    diffs.push_back(d0);
    diffs.push_back(d1);
    diffs.push_back(d2);
    contrasts.push_back(c);
}

namespace {

constexpr size_t kGreyLanes = 16;
// vector_size counts bytes: 16 lanes of 4 bytes make 64.
typedef float FloatN __attribute__((vector_size(4 * kGreyLanes)));
typedef int32_t IntN __attribute__((vector_size(4 * kGreyLanes)));

// Energies of the table entries, kGreyLanes entries per step, one per lane;
// each lane sums its pairs in recording order, exactly as one entry at a
// time would.  Lanes past the end of the table carry zero weights and are
// ignored.  On x86-64 also compiled for AVX2 and AVX-512 (the same
// operations per lane on wider registers), the processor's best version
// chosen at load time.
ORVA_TARGET_CLONES("avx512f", "avx2", "default")
void GreyEnergies(const std::vector<GreyWeights>& table, const float* diffs, const float* contrasts,
                  size_t N, float* energy) {
    const size_t entries = table.size();
    // Rounded up: 66 entries take 5 groups, or 80 lanes, and the last group fills only two of its
    // lanes.
    const size_t groups = (entries + kGreyLanes - 1) / kGreyLanes;
    const FloatN zero = {};
    for (size_t g = 0; g < groups; ++g) {
        FloatN w0 = zero, w1 = zero, w2 = zero;
        for (size_t l = 0; l < kGreyLanes && kGreyLanes * g + l < entries; ++l) {
            w0[l] = table[kGreyLanes * g + l].w0;
            w1[l] = table[kGreyLanes * g + l].w1;
            w2[l] = table[kGreyLanes * g + l].w2;
        }
        FloatN sum = zero;
        for (size_t p = 0; p < N; ++p) {
            const float* d = diffs + 3 * p;
            // Adding a scalar to the zero vector copies it into every lane.
            const FloatN c = zero + contrasts[p];
            const FloatN L = (w1 * (zero + d[1]) + w0 * (zero + d[0])) + w2 * (zero + d[2]);
            // m is 0 when the grey difference equals the contrast, q when it equals its negative,
            // so either sign of grey step scores well. With c = 0.5, L = 0.5 gives a log near 0
            // and L = 0.4 one near -4.
            const FloatN m = L - c;
            const FloatN q = L + c;
            // -400 (m^2) <= 0: inside the range of the lane exponential.
            sum += FastLogxN<FloatN, IntN>(FastExpxN<FloatN, IntN>((zero + -400.0f) * (m * m)) +
                                           FastExpxN<FloatN, IntN>((zero + -400.0f) * (q * q)));
        }
        // Stores whole groups, so `energy` needs room for the table size rounded up to a multiple
        // of 16.
        for (size_t l = 0; l < kGreyLanes; ++l) energy[kGreyLanes * g + l] = sum[l];
    }
}

}  // namespace

std::vector<float> GreyWeightSums(const std::vector<float>& diffs,
                                  const std::vector<float>& contrasts) {
    const std::vector<GreyWeights>& table = GreyWeightTable();
    const size_t N = contrasts.size();
    if (N == 0 || diffs.size() < 3 * N) return {};
    // Sized for the 80 lanes GreyEnergies writes; the 14 padding sums are cut off afterwards so
    // that they can't be chosen.
    std::vector<float> sums((table.size() + kGreyLanes - 1) / kGreyLanes * kGreyLanes, 0.0f);
    GreyEnergies(table, diffs.data(), contrasts.data(), N, sums.data());
    sums.resize(table.size());
    return sums;
}

size_t ChooseGreyWeights(const std::vector<float>& diffs, const std::vector<float>& contrasts) {
    const std::vector<float> sums = GreyWeightSums(diffs, contrasts);
    const float N = static_cast<float>(contrasts.size());
    // The first of equal maxima wins.
    size_t best = 0;
    // Lowest finite float, so the first finite mean replaces it; a NaN fails the comparison and is
    // never chosen.
    float bestE = -3.4028235e38f;
    for (size_t k = 0; k < sums.size(); ++k) {
        const float E = sums[k] / N;
        if (E > bestE) {
            bestE = E;
            best = k;
        }
    }
    // Without pairs the loop is skipped, nothing is divided by zero, and 0 selects (0, 0, 1): the
    // grey image then equals the blue channel.
    return best;
}

void ToContrastGrey(const ImageBuffer& colour, ImageBuffer& grey, UniformCursor& cursor) {
    ToContrastGrey(colour, grey, cursor, nullptr);
}

void ToContrastGrey(const ImageBuffer& colour, ImageBuffer& grey, UniformCursor& cursor,
                    GreyWeights* chosen) {
    const int32_t W = colour.width;
    const int32_t H = colour.height;
    // Leaves before any draw, so the cursor stays put and `chosen` is not written.
    if (colour.empty() || W <= 0 || H <= 0) {
        ReleaseBuffer(grey);
        return;
    }
    const std::vector<GreyWeights>& table = GreyWeightTable();

    // Sample grid of about 64 x 64 points.
    const float s = 64.0f / fasterPow(static_cast<float>(W) * static_cast<float>(H), 0.5f);
    // 640 x 480 gives s of about 0.115, hence about 55 rows and 74 columns. Images under 64 x 64
    // pixels get s above 1, and grid points then repeat pixels.
    const int32_t rows = static_cast<int32_t>(s * static_cast<float>(H) + 0.5f);
    const int32_t cols = static_cast<int32_t>(s * static_cast<float>(W) + 0.5f);
    std::vector<Point> points;
    // Sides beyond about 16384:1 round one count to 0; no points are made then, which also avoids
    // dividing by zero.
    if (rows > 0 && cols > 0) {
        const float stepY = static_cast<float>(H) / static_cast<float>(rows);
        const float stepX = static_cast<float>(W) / static_cast<float>(cols);
        points.reserve(static_cast<size_t>(rows) * static_cast<size_t>(cols));
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c)
                points.push_back(Point{Coordinate(stepX, c, W), Coordinate(stepY, r, H)});
    }
    std::vector<Point> shuffled;
    // `shuffled` gets as many entries as `points`, so both can be indexed by k below; a point may
    // meet itself.
    ShufflePoints(points, shuffled, cursor);

    std::vector<float> diffs;
    std::vector<float> contrasts;
    // Global contrast: each grid point against a random one.
    for (size_t k = 0; k < points.size(); ++k)
        AddPixelPair(colour, points[k], shuffled[k], diffs, contrasts);

    // Local contrast: neighbours on a half-resolution grid.
    if (rows > 3 && cols > 3) {
        // More than 3 rows and columns make both halves at least 2, so the loops below run at
        // least once.
        const int32_t halfRows = rows / 2;
        const int32_t halfCols = cols / 2;
        const float stepY2 = static_cast<float>(H) / static_cast<float>(halfRows);
        const float stepX2 = static_cast<float>(W) / static_cast<float>(halfCols);
        // Stops at halfRows - 2 because r + 1 is read too; the last row and column serve only as
        // far ends of pairs.
        for (int32_t r = 0; r <= halfRows - 2; ++r) {
            const int32_t yA = Coordinate(stepY2, r, H);
            const int32_t yB = Coordinate(stepY2, r + 1, H);
            for (int32_t c = 0; c <= halfCols - 2; ++c) {
                const int32_t xA = Coordinate(stepX2, c, W);
                const int32_t xB = Coordinate(stepX2, c + 1, W);
                AddPixelPair(colour, Point{xA, yA}, Point{xB, yA}, diffs, contrasts);
                AddPixelPair(colour, Point{xA, yA}, Point{xA, yB}, diffs, contrasts);
            }
        }
    }

    const GreyWeights best = table[ChooseGreyWeights(diffs, contrasts)];
    // Reported before the grey buffer is obtained, so it is set even if that allocation fails.
    if (chosen) *chosen = best;

    // Every pixel is written below.
    if (!KeepOrAllocate(grey, W, H, 1)) return;
    const Float4 w0 = Splat4(best.w0), w1 = Splat4(best.w1), w2 = Splat4(best.w2);
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* in = colour.rows[y];
        uint8_t* out = grey.rows[y];
        int32_t x = 0;
        // Four pixels per step, each lane the scalar expression below; the
        // weighted sum lies in [0, 256), where truncation in int32 lanes
        // equals TruncToUint32.
        for (; x + 4 <= W; x += 4) {
            const uint8_t* p = in + 3 * x;
            // Picks every third byte of the interleaved pixels; the 12 bytes read stay in the row
            // because x + 4 <= W.
            const Int4 r = {p[0], p[3], p[6], p[9]};
            const Int4 g = {p[1], p[4], p[7], p[10]};
            const Int4 b = {p[2], p[5], p[8], p[11]};
            const Float4 v =
                (w1 * IntToFloat4(g) + w0 * IntToFloat4(r)) + w2 * IntToFloat4(b);
            const Int4 t = FloatToInt4(v);
            for (int l = 0; l < 4; ++l) out[x + l] = static_cast<uint8_t>(t[l] > 255 ? 255 : t[l]);
        }
        // Takes the last W mod 4 pixels, adding in the same order as the lanes so that a value
        // doesn't depend on the column. Fractions are dropped: weights (0.3, 0.6, 0.1) on (103,
        // 150, 200) give 140.9, stored as 140.
        for (; x < W; ++x) {
            const float v = (best.w1 * static_cast<float>(in[3 * x + 1]) +
                             best.w0 * static_cast<float>(in[3 * x])) +
                            best.w2 * static_cast<float>(in[3 * x + 2]);
            const uint32_t g = TruncToUint32(v);
            out[x] = static_cast<uint8_t>(g > 255u ? 255u : g);
        }
    }
}

}  // namespace ORVA
