#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "enhance/clean_kernels.h"

namespace ORVA {
namespace {

using namespace kernels;

// Bytes around a threshold: mostly at or above it, some just below.
void NearThresholds(std::mt19937& rng, size_t n, std::vector<uint8_t>& s, std::vector<uint8_t>& t) {
    s.resize(n);
    t.resize(n);
    for (size_t i = 0; i < n; ++i) {
        t[i] = static_cast<uint8_t>(rng());
        const int delta = static_cast<int>(rng() % 8) - 1;  // -1 .. 6
        s[i] = static_cast<uint8_t>(std::min(255, std::max(0, t[i] + delta)));
    }
}

TEST(CleanKernels, ThresholdTestsEqualScalar) {
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        const int32_t n = static_cast<int32_t>(rng() % 70);
        std::vector<uint8_t> s, t;
        NearThresholds(rng, 70, s, t);
        ASSERT_EQ(AllAtLeastVector(s.data(), t.data(), n), AllAtLeastScalar(s.data(), t.data(), n))
            << n;
        ASSERT_EQ(BlockAtLeast<1>(s.data(), t.data()), AllAtLeastScalar(s.data(), t.data(), 16));
        ASSERT_EQ(BlockAtLeast<3>(s.data(), t.data()), AllAtLeastScalar(s.data(), t.data(), 48));
    }
}

TEST(CleanKernels, ThresholdTestsSeeEveryByte) {
    // One byte below its threshold, at each position in turn; and the extremes.
    for (int32_t at = 0; at < 48; ++at) {
        std::vector<uint8_t> s(48, 200), t(48, 200);
        s[static_cast<size_t>(at)] = 199;
        EXPECT_FALSE(AllAtLeastVector(s.data(), t.data(), 48)) << at;
        EXPECT_FALSE(BlockAtLeast<3>(s.data(), t.data())) << at;
        EXPECT_EQ(BlockAtLeast<1>(s.data(), t.data()), at >= 16) << at;
    }
    const std::vector<uint8_t> zero(48, 0), full(48, 255);
    EXPECT_TRUE(BlockAtLeast<3>(full.data(), full.data()));
    EXPECT_TRUE(BlockAtLeast<3>(zero.data(), zero.data()));
    EXPECT_FALSE(BlockAtLeast<3>(zero.data(), full.data()));
    EXPECT_TRUE(AllAtLeastVector(zero.data(), full.data(), 0));
}

TEST(CleanKernels, LumaEqualsScalarAndTheFormula) {
    std::mt19937 rng(11);
    for (int32_t n : {0, 1, 7, 8, 9, 23, 64, 333}) {
        std::vector<uint8_t> rgb(3 * static_cast<size_t>(n));
        for (uint8_t& v : rgb) v = static_cast<uint8_t>(rng());
        if (n > 0) rgb[0] = rgb[1] = rgb[2] = 255;  // the largest sum
        std::vector<uint8_t> a(static_cast<size_t>(n) + 1, 7), b = a;
        LumaRowVector(rgb.data(), n, a.data());
        LumaRowScalar(rgb.data(), n, b.data());
        EXPECT_EQ(a, b) << n;
        EXPECT_EQ(a[static_cast<size_t>(n)], 7) << "wrote past n = " << n;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* p = &rgb[3 * static_cast<size_t>(i)];
            ASSERT_EQ(a[static_cast<size_t>(i)], (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        }
    }
}

}  // namespace
}  // namespace ORVA
