// The four-lane approximations against the scalar ones, bit for bit, over
// the argument ranges the detection hands them, and the weight choice of the
// greyscale conversion against the one-entry-at-a-time loop.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "detect/contrast_grey.h"
#include "detect/fast_math4.h"
#include "image/fast_math.h"

namespace ORVA {
namespace {

// Arguments spread over many binades plus the edges of each function's range.
std::vector<float> Arguments(float lo, float hi, uint32_t count) {
    std::vector<float> v = {lo,      hi,      0.0f,  -0.0f,  1.0f,    -1.0f,          0.5f,
                            -126.0f, -126.5f, 16.0f, 1e-30f, 3.4e38f, 1.17549435e-38f};
    uint32_t s = 12345;
    for (uint32_t i = 0; i < count; ++i) {
        s = s * 1664525u + 1013904223u;
        const float t = static_cast<float>(s >> 8) / 16777216.0f;
        v.push_back(lo + (hi - lo) * t * t * t);
        v.push_back(BitsToFloat(s & 0x7F7FFFFFu));  // any positive finite float
    }
    std::vector<float> inRange;
    for (float x : v)
        if (x >= lo && x <= hi) inRange.push_back(x);
    while (inRange.size() % 4 != 0) inRange.push_back(lo);
    return inRange;
}

template <typename Vec, typename Scalar>
void ExpectLanesMatch(const std::vector<float>& args, Vec vec, Scalar scalar, const char* name) {
    for (size_t i = 0; i < args.size(); i += 4) {
        const Float4 x{args[i], args[i + 1], args[i + 2], args[i + 3]};
        const Float4 r = vec(x);
        for (int l = 0; l < 4; ++l)
            ASSERT_EQ(FloatBits(r[l]), FloatBits(scalar(args[i + l])))
                << name << "(" << args[i + l] << ")";
    }
}

TEST(FastMath4, LanesEqualTheScalarFunctions) {
    // fastPow2 and fastExp on their whole lane range (what the greyscale
    // energies and the magnitudes pass), fastLog2 / fastLog on positive
    // floats, and the magnitude's fastPow(e, 0.5) on energies below 2^31.
    ExpectLanesMatch(
        Arguments(-1e9f, 16.0f, 20000), [](Float4 x) { return FastPow2x4(x); },
        [](float x) { return fastPow2(x); }, "fastPow2");
    ExpectLanesMatch(
        Arguments(-1e9f, 11.0f, 20000), [](Float4 x) { return FastExpxN<Float4, Int4>(x); },
        [](float x) { return fastExp(x); }, "fastExp");
    ExpectLanesMatch(
        Arguments(1e-38f, 3.4e38f, 20000), [](Float4 x) { return FastLog2x4(x); },
        [](float x) { return fastLog2(x); }, "fastLog2");
    ExpectLanesMatch(
        Arguments(1e-38f, 3.4e38f, 20000), [](Float4 x) { return FastLogxN<Float4, Int4>(x); },
        [](float x) { return fastLog(x); }, "fastLog");
    // Energies are converted from integers: never -0.
    std::vector<float> energies;
    for (float e : Arguments(0.0f, 2147483520.0f, 20000))
        energies.push_back(FloatBits(e) == 0x80000000u ? 0.0f : e);
    for (uint32_t e = 0; e < 4096; ++e) energies.push_back(static_cast<float>(e));
    ExpectLanesMatch(
        energies, [](Float4 x) { return FastPowx4(x, 0.5f); },
        [](float x) { return fastPow(x, 0.5f); }, "fastPow(., 0.5)");
}

// The straightforward sum of one table entry.
float ReferenceSum(const GreyWeights& w, const std::vector<float>& diffs,
                   const std::vector<float>& contrasts) {
    float sum = 0.0f;
    for (size_t p = 0; p < contrasts.size(); ++p) {
        const float* d = &diffs[3 * p];
        const float L = (w.w1 * d[1] + w.w0 * d[0]) + w.w2 * d[2];
        const float m = L - contrasts[p];
        const float q = L + contrasts[p];
        sum += fastLog(fastExp(-400.0f * (m * m)) + fastExp(-400.0f * (q * q)));
    }
    return sum;
}

// The straightforward choice: one table entry at a time.
size_t ReferenceChoice(const std::vector<float>& diffs, const std::vector<float>& contrasts) {
    const std::vector<GreyWeights>& table = GreyWeightTable();
    const size_t N = contrasts.size();
    if (N == 0) return 0;
    size_t best = 0;
    float bestE = -3.4028235e38f;
    for (size_t k = 0; k < table.size(); ++k) {
        const float E = ReferenceSum(table[k], diffs, contrasts) / static_cast<float>(N);
        if (E > bestE) {
            bestE = E;
            best = k;
        }
    }
    return best;
}

TEST(ChooseGreyWeights, SameChoiceAsOneEntryAtATime) {
    uint32_t s = 99;
    auto unit = [&s]() {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f;
    };
    // Random colour pairs of several counts, and pairs that favour one channel
    // (so that different entries win).
    for (int trial = 0; trial < 24; ++trial) {
        std::vector<float> diffs, contrasts;
        const int n = 1 + trial * 97;
        for (int i = 0; i < n; ++i) {
            float a[3] = {unit(), unit(), unit()};
            float b[3] = {unit(), unit(), unit()};
            if (trial % 3 == 1) b[1] = a[1];
            if (trial % 3 == 2) b[0] = a[0], b[2] = a[2];
            AddContrastPair(a, b, diffs, contrasts);
        }
        EXPECT_EQ(ChooseGreyWeights(diffs, contrasts), ReferenceChoice(diffs, contrasts))
            << "trial " << trial << ", " << contrasts.size() << " pairs";
        // Every entry's sum, bit for bit.
        const std::vector<float> sums = GreyWeightSums(diffs, contrasts);
        const std::vector<GreyWeights>& table = GreyWeightTable();
        ASSERT_EQ(sums.size(), contrasts.empty() ? 0u : table.size());
        for (size_t k = 0; k < sums.size(); ++k)
            ASSERT_EQ(FloatBits(sums[k]), FloatBits(ReferenceSum(table[k], diffs, contrasts)))
                << "trial " << trial << ", entry " << k;
    }
    EXPECT_EQ(ChooseGreyWeights({}, {}), 0u);
    // Red against green only: (0, 1, 0) and (1, 0, 0) tie, the earlier wins.
    const float red[3] = {1, 0, 0}, green[3] = {0, 1, 0};
    std::vector<float> diffs, contrasts;
    for (int i = 0; i < 10; ++i)
        AddContrastPair(i % 2 ? red : green, i % 2 ? green : red, diffs, contrasts);
    EXPECT_EQ(ChooseGreyWeights(diffs, contrasts), 10u);
    EXPECT_EQ(ReferenceChoice(diffs, contrasts), 10u);
}

}  // namespace
}  // namespace ORVA
