/*
 * Checks fast approximations of powers, logarithms and exponentials in two ways. Chosen inputs
 * must give exact bit patterns, which reveals even a change in the last bit, and sweeps over wide
 * ranges must stay within fixed bounds of the standard math functions.
 */
#include <math.h>

#include <gtest/gtest.h>

#include "image/fast_math.h"

namespace ORVA {
namespace {

// The value is computed while the table is built; the name only labels a failure.
struct BitCase {
    const char* name;
    float value;
    uint32_t bits;
};

TEST(FastMath, FastPowMatchesReferenceBits) {
    struct Case {
        float x, p;
        uint32_t bits;
        float approx;
    };
    // The expected bits are those of the approximation, not of the true root: the root of 4 comes
    // out 128 steps of the last place above 2. A base of 0 gives a tiny positive number, not 0.
    const Case cases[] = {
        {4.0f, 0.5f, 0x40000080u, 2.0000305f},  {1.0f, 0.5f, 0x3F800080u, 1.0000153f},
        {2.0f, 0.5f, 0x3FB50540u, 1.4142227f},  {9.0f, 0.5f, 0x403FFD80u, 2.9998474f},
        {100.0f, 0.5f, 0x411FFF00u, 9.999756f}, {10000.0f, 0.5f, 0x42C7FE00u, 99.99609f},
        {3.0f, 1.0f, 0x40400000u, 3.0f},        {0.0f, 0.5f, 0x1FB50540u, 7.666517e-20f},
    };
    for (const Case& c : cases) {
        const float r = fastPow(c.x, c.p);
        EXPECT_EQ(FloatBits(r), c.bits) << "fastPow(" << c.x << ", " << c.p << ") = " << r;
        EXPECT_FLOAT_EQ(r, c.approx);
        EXPECT_EQ(FloatBits(fastSqrt(c.x)), FloatBits(fastPow(c.x, 0.5f)));
    }
}

TEST(FastMath, FastPow2EdgeValues) {
    const BitCase cases[] = {
        {"0", fastPow2(0.0f), 0x3F800000u},
        {"1", fastPow2(1.0f), 0x40000000u},
        {"-1", fastPow2(-1.0f), 0x3F0000C0u},      // 0.50001144
        {"-200", fastPow2(-200.0f), 0x008000A8u},  // clamped: smallest normals
    };
    for (const BitCase& c : cases) EXPECT_EQ(FloatBits(c.value), c.bits) << c.name;
    EXPECT_FLOAT_EQ(fastPow2(-1.0f), 0.50001144f);
    EXPECT_FLOAT_EQ(fastPow2(-200.0f), 1.1755179e-38f);
    EXPECT_TRUE(isnormal(fastPow2(-200.0f)));
    // Far beyond the float range the assembled bits saturate instead of
    // wrapping into small numbers.
    EXPECT_EQ(FloatBits(fastPow2(1000.0f)), 0xFFFFFFFFu);
    // Read as a float this pattern is a NaN, which equals nothing, so the bits are compared
    // instead of the values.
    EXPECT_EQ(FloatBits(fastPow2(3.0e9f)), 0xFFFFFFFFu);
    EXPECT_EQ(FloatBits(fastPow2(1.0e30f)), 0xFFFFFFFFu);
    // A NaN does not pass through: the result is plain zero.
    EXPECT_EQ(FloatBits(fastPow2(NAN)), 0u);
}

TEST(FastMath, LogExpAndFasterPowMatchReferenceBits) {
    // Even simple arguments are inexact: fastLog(1) is about -1.7e-6 rather than 0.
    const BitCase cases[] = {
        {"fastLog(1)", fastLog(1.0f), 0xB5DDCE9Eu},
        {"fastLog(e)", fastLog(2.718281828f), 0x3F7FFFFEu},
        {"fastLog(10)", fastLog(10.0f), 0x40135CD5u},
        {"fastExp(0)", fastExp(0.0f), 0x3F800000u},
        {"fastExp(1)", fastExp(1.0f), 0x402DF880u},
        {"fastExp(-2.5)", fastExp(-2.5f), 0x3DA81C00u},
        {"fasterPow(2, 0.5)", fasterPow(2.0f, 0.5f), 0x3FBC5500u},
        {"fasterPow(100, 0.5)", fasterPow(100.0f, 0.5f), 0x41205500u},
        {"fasterPow(0.25, 2.2)", fasterPow(0.25f, 2.2f), 0x3D559A00u},
    };
    for (const BitCase& c : cases) EXPECT_EQ(FloatBits(c.value), c.bits) << c.name;
}

// Over a wide range the approximations stay close to the exact functions;
// a wrong constant or operation order would show up far beyond these bounds.
TEST(FastMath, ApproximationsStayCloseToExactFunctions) {
    // Multiplying by 1.37 spreads the samples evenly over the magnitudes, and because it is no
    // power of two the mantissa varies as well.
    for (float x = 0.001f; x < 1.0e6f; x *= 1.37f) {
        // The logarithm is compared by difference because it crosses zero at x = 1, where a ratio
        // means nothing; the roots are compared by ratio because their size varies widely.
        EXPECT_NEAR(fastLog2(x), log2f(x), 2e-4f) << x;
        EXPECT_NEAR(fastSqrt(x) / sqrtf(x), 1.0f, 1.5e-4f) << x;
        // This variant is much coarser: for 2 it gives about 1.471 instead of 1.414, 4% too high,
        // hence the bound of 5%.
        EXPECT_NEAR(fasterPow(x, 0.5f) / sqrtf(x), 1.0f, 0.05f) << x;
    }
    for (float p = -20.0f; p < 20.0f; p += 0.37f) {
        EXPECT_NEAR(fastExp(p) / expf(p), 1.0f, 1e-4f) << p;
    }
}

}  // namespace
}  // namespace ORVA
