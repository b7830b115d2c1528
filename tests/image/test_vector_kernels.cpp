/*
 * Checks the numeric kernels used through the vcva function pointers, each against hand-computed
 * values, a plain reference or its scalar twin. Where a kernel has a Vector and a Scalar form,
 * both get the same inputs and the results must match bit for bit, so the order of float
 * operations is part of the contract. Inputs come from seeded generators, which makes a failure
 * repeatable. The pointers are global state shared by the tests: a test that replaces one must use
 * the fixture that restores them, because another test expects the defaults.
 */
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/vector_kernels.h"
#include "orva/image_correction.h"

namespace ORVA {
namespace {

using namespace kernels;

// Lets floats be compared by representation: plain equality would accept -0 for +0 and would
// reject two identical NaNs.
uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo = -10.0f, float hi = 10.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// Draws twice per byte, once for the value and once to decide whether to force it to zero. Zeros
// therefore come slightly more often than zeroPercent, since 1 in 256 of the remaining values is
// zero as well.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int zeroPercent = 10) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& x : v) {
        x = static_cast<uint8_t>(rng() % 256);
        if (static_cast<int>(rng() % 100) < zeroPercent) x = 0;
    }
    return v;
}

// Restores every exported pointer after a test that replaces one.
class KernelPointers : public ::testing::Test {
protected:
    void SetUp() override {
        dot = vcvaDotProductf32_;
        sgemm = vcvaSgemm4x4f32_;
    }
    // Runs even when an ASSERT ends the test body early, so a replaced pointer cannot leak into
    // later tests.
    void TearDown() override {
        vcvaDotProductf32_ = dot;
        vcvaSgemm4x4f32_ = sgemm;
    }
    vcvaDotProductf32_t dot;
    vcvaSgemm4x4f32_t sgemm;
};

TEST(Kernels, ExportedPointersHoldTheDefaults) {
    EXPECT_EQ(vcvaComputeVectorDistancef32_, &ComputeVectorDistanceVector);
    EXPECT_EQ(vcvaDotProductf32_, &DotProductVector);
    EXPECT_EQ(vcvaIterateKMeansBinarizationu8_, &IterateKMeansBinarizationVector);
    EXPECT_EQ(vcvaMesh6x6u8_, &Mesh6x6Vector);
    EXPECT_EQ(vcvaMultiplyMatrixVectorf32_, &MultiplyMatrixVectorVector);
    EXPECT_EQ(vcvaNormalizeByMaximumu8_, &NormalizeByMaximumVector);
    EXPECT_EQ(vcvaNormalizeGradients16_, &NormalizeGradientsVector);
    EXPECT_EQ(vcvaSgemm4x4f32_, &Sgemm4x4Vector);
    EXPECT_EQ(vcvaSolveLDLf32_, &SolveLDL);
}

// Fixes the summation order: four running sums joined as (s0 + s2) + (s1 + s3), then the remaining
// n % 4 elements added one at a time.
TEST(Kernels, ReductionsUsePartialSumOrder) {
    // Values chosen so that a plain left-to-right sum differs from the
    // partial-sum order: 1e8 + 1 - 1e8 ... loses the ones differently.
    const float a[7] = {1e8f, 1.0f, -1e8f, 1.0f, 3.0f, 0.5f, 0.25f};
    const float ones[7] = {1, 1, 1, 1, 1, 1, 1};
    const float s0 = 1e8f, s1 = 1.0f, s2 = -1e8f, s3 = 1.0f;
    // The large values cancel first, (1e8 - 1e8) + (1 + 1) = 2, and the tail brings it to 5.75.
    // Left to right, 1e8 + 1 rounds back to 1e8, so that 1 is lost and the sum is 4.75.
    float expected = (s0 + s2) + (s1 + s3);
    expected += 3.0f;
    expected += 0.5f;
    expected += 0.25f;
    EXPECT_EQ(DotProductVector(a, ones, 7), expected);  // 5.75
    EXPECT_EQ(DotProductScalar(a, ones, 7), expected);
    float plain = 0.0f;
    for (float v : a) plain += v;
    EXPECT_NE(plain, expected);

    // Against zeros the distance becomes a sum of squares. No root is taken: the kernel returns
    // the squared distance, joined in the same order as the dot product.
    const float zeros[7] = {};
    float dexp = (s0 * s0 + s2 * s2) + (s1 * s1 + s3 * s3);
    dexp += 9.0f;
    dexp += 0.25f;
    dexp += 0.0625f;
    EXPECT_EQ(ComputeVectorDistanceVector(a, zeros, 7), dexp);
}

TEST(Kernels, VectorAndScalarReductionsAgreeBitForBit) {
    // Covers a negative and a zero length, lengths below four, exact multiples of four and lengths
    // with a tail.
    for (int32_t n : {-3, 0, 1, 3, 4, 5, 7, 8, 17, 64, 1001}) {
        // At least one element is allocated so that data() is a real pointer even when n is zero
        // or negative.
        const auto a = RandomFloats(n > 0 ? n : 1, 1 + n);
        const auto b = RandomFloats(n > 0 ? n : 1, 100 + n);
        EXPECT_EQ(Bits(DotProductVector(a.data(), b.data(), n)),
                  Bits(DotProductScalar(a.data(), b.data(), n)))
            << n;
        EXPECT_EQ(Bits(ComputeVectorDistanceVector(a.data(), b.data(), n)),
                  Bits(ComputeVectorDistanceScalar(a.data(), b.data(), n)))
            << n;
        if (n <= 0) {
            EXPECT_EQ(DotProductVector(a.data(), b.data(), n), 0.0f);
            EXPECT_EQ(ComputeVectorDistanceVector(a.data(), b.data(), n), 0.0f);
        } else {
            // Agreement between the two forms would not reveal an error they share, so both
            // results are also held against a double-precision sum. The dot product can cancel to
            // nearly zero and needs an absolute part in its tolerance; the distance adds only
            // non-negative terms, so a relative one is enough.
            double dot = 0.0, dist = 0.0;
            for (int32_t i = 0; i < n; ++i) {
                dot += double(a[i]) * b[i];
                dist += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
            }
            EXPECT_NEAR(DotProductVector(a.data(), b.data(), n), dot, 1e-3 * (1 + fabs(dot)));
            EXPECT_NEAR(ComputeVectorDistanceVector(a.data(), b.data(), n), dist, 1e-4 * dist);
        }
    }
}

TEST(Kernels, MultiplyMatrixVectorClearsAndFillsEveryRow) {
    for (int32_t cols : {1, 4, 5, 13}) {
        const int32_t rows = 6;
        const auto A = RandomFloats(rows * cols, 7 + cols);
        const auto x = RandomFloats(cols, 9 + cols);
        // With NaN in the output beforehand, a row that was skipped, or added to without being
        // cleared first, would stay NaN and fail the comparison.
        std::vector<float> y1(rows + 1, NAN), y2(rows + 1, NAN);
        y1[rows] = y2[rows] = 123.0f;  // beyond the rows: untouched
        MultiplyMatrixVectorVector(A.data(), x.data(), y1.data(), rows, cols);
        MultiplyMatrixVectorScalar(A.data(), x.data(), y2.data(), rows, cols);
        for (int32_t i = 0; i < rows; ++i) {
            EXPECT_EQ(Bits(y1[i]), Bits(y2[i]));
            // Row i starts at i * cols, so the matrix is row-major without padding, and each
            // result equals the dot product of that row with x.
            EXPECT_EQ(y1[i], DotProductScalar(A.data() + i * cols, x.data(), cols));
        }
        EXPECT_EQ(y1[rows], 123.0f);
    }
}

TEST(Kernels, NormalizeByMaximum) {
    const uint8_t src[5] = {0, 51, 255, 102, 1};
    float dst[5];
    NormalizeByMaximumVector(src, 5, dst);
    EXPECT_EQ(dst[0], 0.0f);
    // The kernel multiplies by the reciprocal of the maximum, here 1 / 255, so 51 gives 0.2 only
    // up to rounding; hence the tolerant comparison.
    EXPECT_FLOAT_EQ(dst[1], 0.2f);
    EXPECT_EQ(dst[2], 1.0f);
    EXPECT_FLOAT_EQ(dst[3], 0.4f);
    // All zero: 0 * (1 / 0) is NaN everywhere.
    const uint8_t zeros[20] = {};
    float out[20];
    NormalizeByMaximumVector(zeros, 20, out);
    for (float v : out) EXPECT_TRUE(isnan(v));

    for (int32_t n : {1, 15, 16, 17, 100}) {
        const auto s = RandomBytes(n, 3 + n);
        std::vector<float> v1(n), v2(n);
        NormalizeByMaximumVector(s.data(), n, v1.data());
        NormalizeByMaximumScalar(s.data(), n, v2.data());
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(Bits(v1[i]), Bits(v2[i]));
    }
}

TEST(Kernels, NormalizeGradients) {
    {
        // All-zero gradients: returns 0 and leaves the destination alone.
        std::vector<int16_t> g(12, 0);
        std::vector<uint32_t> work(12);
        std::vector<uint8_t> dst(12, 0xAB);
        // The largest magnitude is returned and is also the divisor for the output, so a maximum
        // of 0 has to end the call before anything is written.
        EXPECT_EQ(NormalizeGradientsVector(g.data(), g.data(), 4, 3, work.data(), dst.data()), 0u);
        for (uint8_t v : dst) EXPECT_EQ(v, 0xAB);
        EXPECT_EQ(NormalizeGradientsVector(g.data(), g.data(), 0, 3, work.data(), dst.data()), 0u);
    }
    {
        // Each work entry is (gx * gx + gy * gy) >> 1, giving 12, 1 and 2. The output is entry *
        // 255 / maximum, truncated: 510 / 12 = 42.5 becomes 42.
        const int16_t gx[3] = {3, 1, 0};
        const int16_t gy[3] = {4, 1, 2};
        uint32_t work[3];
        uint8_t dst[3];
        EXPECT_EQ(NormalizeGradientsVector(gx, gy, 3, 1, work, dst), 12u);  // (9 + 16) >> 1
        EXPECT_EQ(work[1], 1u);
        EXPECT_EQ(dst[0], 255);
        EXPECT_EQ(dst[1], 21);  // 255 / 12
        EXPECT_EQ(dst[2], 42);  // 2 * 255 / 12
    }
    {
        // Extreme gradients: the sum of squares is 2^31, halved 2^30, and the
        // product with 255 wraps modulo 2^32: 255 * 2^30 mod 2^32 = 3 * 2^30.
        const int16_t g[2] = {-32768, 0};
        uint32_t work[2];
        uint8_t dst[2];
        EXPECT_EQ(NormalizeGradientsScalar(g, g, 2, 1, work, dst), 1u << 30);
        // The wrapped product 3 * 2^30 divided by the maximum 2^30 leaves 3, not 255. Both forms
        // must keep this 32-bit wraparound.
        EXPECT_EQ(dst[0], 3);
        EXPECT_EQ(NormalizeGradientsVector(g, g, 2, 1, work, dst), 1u << 30);
        EXPECT_EQ(dst[0], 3);
    }
    for (int32_t w : {1, 7, 8, 33}) {
        const int32_t h = 5;
        std::mt19937 rng(w);
        std::vector<int16_t> gx(w * h), gy(w * h);
        for (size_t i = 0; i < gx.size(); ++i) {
            // Values stay within -2000 to 2000, so an entry is at most 4,000,000 and its product
            // with 255 fits in 32 bits; this loop exercises the path without wraparound.
            gx[i] = static_cast<int16_t>(rng() % 4001) - 2000;
            gy[i] = static_cast<int16_t>(rng() % 4001) - 2000;
        }
        std::vector<uint32_t> w1(w * h), w2(w * h);
        std::vector<uint8_t> d1(w * h), d2(w * h);
        EXPECT_EQ(NormalizeGradientsVector(gx.data(), gy.data(), w, h, w1.data(), d1.data()),
                  NormalizeGradientsScalar(gx.data(), gy.data(), w, h, w2.data(), d2.data()));
        EXPECT_EQ(w1, w2);
        EXPECT_EQ(d1, d2);
    }
}

TEST(Kernels, KMeansBinarizationStep) {
    const int32_t w = 4, h = 2, stride = 6;
    // Two rows of four pixels; the 77s are row padding and must not enter the sums. The pixel
    // equal to the threshold, 100, belongs to the low class, and zero pixels belong to neither.
    const uint8_t src[12] = {0, 10, 200, 100, 77, 77, 50, 150, 0, 255, 77, 77};
    uint8_t dst[12];
    memset(dst, 0, sizeof dst);
    dst[0] = 255;  // a zero pixel: cleared without counting as a change
    dst[4] = 9;    // beyond the width: untouched
    uint32_t sh, ch, sl, cl;
    // The return value tells whether a counted pixel changed its output. Here 200 turns from 0 to
    // 255, so it is 1.
    EXPECT_EQ(IterateKMeansBinarizationVector(src, w, h, stride, 0, 100, dst, &sh, &ch, &sl, &cl),
              1u);
    const uint8_t expect[12] = {0, 0, 255, 0, 9, 0, 0, 255, 0, 255, 0, 0};
    EXPECT_EQ(memcmp(dst, expect, 12), 0);
    EXPECT_EQ(sh, 200u + 150u + 255u);
    EXPECT_EQ(ch, 3u);
    EXPECT_EQ(sl, 10u + 100u + 50u);
    EXPECT_EQ(cl, 3u);
    // Same threshold again: nothing changes class.
    EXPECT_EQ(IterateKMeansBinarizationVector(src, w, h, stride, 0, 100, dst, &sh, &ch, &sl, &cl),
              0u);
    // Inverted: the classes swap and every counted pixel changes.
    EXPECT_EQ(IterateKMeansBinarizationVector(src, w, h, stride, 1, 100, dst, &sh, &ch, &sl, &cl),
              1u);
    // The first sum and count follow the pixels written as 255, not the brighter ones: inverted,
    // they collect 10, 100 and 50.
    EXPECT_EQ(sh, 10u + 100u + 50u);
    EXPECT_EQ(cl, 3u);
    EXPECT_EQ(dst[1], 255);
    EXPECT_EQ(dst[2], 0);
    // Zero size: accumulators cleared, 0 returned.
    EXPECT_EQ(IterateKMeansBinarizationVector(src, 0, h, stride, 0, 100, dst, &sh, &ch, &sl, &cl),
              0u);
    EXPECT_EQ(sh + ch + sl + cl, 0u);

    for (int32_t invert : {0, 1}) {
        const int32_t W = 37, H = 9, S = 40;
        const auto in = RandomBytes(S * H, 11 + invert, 20);
        // Both forms must start from the same destination, because the old contents decide the
        // change flag. Comparing whole buffers afterwards also covers the three padding bytes of
        // each row.
        auto d1 = RandomBytes(S * H, 12, 50);
        auto d2 = d1;
        uint32_t r1[4], r2[4];
        const uint32_t c1 = IterateKMeansBinarizationVector(in.data(), W, H, S, invert, 128,
                                                            d1.data(), r1, r1 + 1, r1 + 2, r1 + 3);
        const uint32_t c2 = IterateKMeansBinarizationScalar(in.data(), W, H, S, invert, 128,
                                                            d2.data(), r2, r2 + 1, r2 + 2, r2 + 3);
        EXPECT_EQ(c1, c2);
        EXPECT_EQ(d1, d2);
        EXPECT_EQ(memcmp(r1, r2, sizeof r1), 0);
    }
}

// The 48 x 48 patch splits into 8 x 8 cells of 6 x 6 pixels, so an all-zero patch gives 36 per
// cell.
TEST(Kernels, Mesh6x6CountsZerosPerCell) {
    std::vector<uint8_t> patch(48 * 48, 0);
    uint8_t counts[64];
    Mesh6x6Vector(patch.data(), counts);
    for (uint8_t c : counts) EXPECT_EQ(c, 36);

    std::fill(patch.begin(), patch.end(), 1);
    // Row 7 / 6 = 1 and column 13 / 6 = 2, which is count index 1 * 8 + 2 = 10.
    patch[7 * 48 + 13] = 0;   // cell (1, 2)
    patch[47 * 48 + 47] = 0;  // cell (7, 7)
    patch[47 * 48 + 42] = 0;  // cell (7, 7)
    Mesh6x6Vector(patch.data(), counts);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(counts[i], i == 10 ? 1 : (i == 63 ? 2 : 0)) << i;
    }
    const auto rnd = RandomBytes(48 * 48, 5, 40);
    uint8_t c1[64], c2[64];
    Mesh6x6Vector(rnd.data(), c1);
    Mesh6x6Scalar(rnd.data(), c2);
    EXPECT_EQ(memcmp(c1, c2, 64), 0);
}

TEST(Kernels, Sgemm4x4PathsAgree) {
    for (int32_t K : {0, 1, 3, 4, 9, 128}) {
        // Tests A both packed and with three unused floats after each row.
        for (int32_t lda : {K, K + 3}) {
            const int32_t ldb = 6, ldr = 7;
            const auto A = RandomFloats(4 * (lda > 0 ? lda : 1), 20 + K);
            const auto B = RandomFloats((K > 0 ? K : 1) * ldb, 30 + K);
            const auto R0 = RandomFloats(4 * ldr, 40 + K);
            // The old result is an input, scaled by 0.5, so each form needs its own copy of the
            // same starting values.
            auto R1 = R0, R2 = R0;
            Sgemm4x4Vector(K, 0.75f, A.data(), lda, B.data(), ldb, 0.5f, R1.data(), ldr);
            Sgemm4x4Scalar(K, 0.75f, A.data(), lda, B.data(), ldb, 0.5f, R2.data(), ldr);
            for (size_t i = 0; i < R1.size(); ++i) ASSERT_EQ(Bits(R1[i]), Bits(R2[i])) << K;
            for (int32_t i = 0; i < 4; ++i) {
                for (int32_t j = 0; j < 4; ++j) {
                    float acc = 0.0f;
                    for (int32_t k = 0; k < K; ++k) acc += A[i * lda + k] * B[k * ldb + j];
                    // Exact equality requires the products to be summed in ascending k and scaled
                    // by 0.75 once at the end. For K = 0 the sum is 0 and the result is just half
                    // the old value.
                    EXPECT_EQ(R1[i * ldr + j], 0.75f * acc + 0.5f * R0[i * ldr + j]);
                }
                for (int32_t j = 4; j < ldr; ++j) EXPECT_EQ(R1[i * ldr + j], R0[i * ldr + j]);
            }
        }
    }
}

TEST(Kernels, SolveLDL) {
    const int32_t n = 5;
    // Symmetric positive definite: M^T M + n I.
    const auto M = RandomFloats(n * n, 77, -1.0f, 1.0f);
    std::vector<float> A(n * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // M^T M has no negative eigenvalues, so adding n to the diagonal keeps them at 5 or
            // more and the pivots clearly positive.
            float s = i == j ? float(n) : 0.0f;
            for (int k = 0; k < n; ++k) s += M[k * n + i] * M[k * n + j];
            A[i * n + j] = s;
        }
    }
    const std::vector<float> b = {1, -2, 3, 0.5f, 4};
    // The solver overwrites its matrix with the factors, so it works on a copy and A stays intact
    // for the residual check below.
    std::vector<float> F = A, work(n), x(n);
    EXPECT_EQ(SolveLDL(F.data(), b.data(), work.data(), n, x.data()), 1);
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) s += double(A[i * n + j]) * x[j];
        EXPECT_NEAR(s, b[i], 1e-4) << i;
    }
    // Indefinite symmetric matrix with a zero pivot: [[0, 1], [1, 0]].
    float Z[4] = {0, 1, 1, 0};
    float zb[2] = {1, 1}, zw[2], zx[2];
    // This system has the solution (1, 1), yet the solver returns 0: it does not exchange rows to
    // get around a zero pivot.
    EXPECT_EQ(SolveLDL(Z, zb, zw, 2, zx), 0);
    // An empty system counts as solved and none of the null pointers is read.
    EXPECT_EQ(SolveLDL(nullptr, nullptr, nullptr, 0, nullptr), 1);
}

float ZeroDot(const float*, const float*, int32_t) { return 0.0f; }

TEST_F(KernelPointers, ReplacingDotProductChangesSolveLDL) {
    const int32_t n = 3;
    const float A0[9] = {4, 1, 2, 1, 5, 1, 2, 1, 6};
    const float b[3] = {1, 2, 3};
    std::vector<float> A(A0, A0 + 9), work(n), x1(n), x2(n);
    ASSERT_EQ(vcvaSolveLDLf32_(A.data(), b, work.data(), n, x1.data()), 1);
    vcvaDotProductf32_ = ZeroDot;
    // The first solve left its factors in A, so the original matrix must be loaded again.
    A.assign(A0, A0 + 9);
    ASSERT_EQ(vcvaSolveLDLf32_(A.data(), b, work.data(), n, x2.data()), 1);
    EXPECT_NE(x1, x2);
    // With the dot products gone the pivots are the raw diagonal entries.
    EXPECT_EQ(A[4], 5.0f);
    EXPECT_EQ(A[8], 6.0f);
}

}  // namespace
}  // namespace ORVA
