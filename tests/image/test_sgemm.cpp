/*
 * Checks sgemm_nn, which forms alpha * A * B + beta * R on row-major float matrices with a stride
 * each, against a scalar reference and hand-worked products. The reference starts from the same R
 * and sums in the same order, so random shapes can be compared bit for bit. Further cases pin the
 * shortcuts for alpha 0 and K 0, the clearing at beta 0, and the routing of full 4x4 tiles through
 * vcvaSgemm4x4f32_. That pointer is global state, so a test that swaps it has to restore it before
 * later products.
 */
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/sgemm.h"
#include "orva/image_correction.h"

namespace ORVA {
namespace {

// Comparing bit patterns is stricter than ==: it tells +0 from -0 and lets a NaN match an
// identical NaN.
uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

std::vector<float> RandomFloats(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// Plain triple loop with the same float arithmetic: each K slice of 128
// summed in k order, alpha * sum + beta * R for the first slice and
// alpha * sum + R for the later ones (for K <= 128 this is the textbook loop).
void Reference(int32_t M, int32_t N, int32_t K, float alpha, const float* A, int32_t lda,
               const float* B, int32_t ldb, float beta, float* R, int32_t ldr) {
    for (int32_t i = 0; i < M; ++i) {
        for (int32_t j = 0; j < N; ++j) {
            float& r = R[i * ldr + j];
            // Clearing first matters because 0 * NaN is NaN; multiplying by beta alone would let
            // an old NaN or infinity through.
            if (beta == 0.0f) r = 0.0f;
            for (int32_t k0 = 0; k0 < K; k0 += 128) {
                float acc = 0.0f;
                for (int32_t k = k0; k < K && k < k0 + 128; ++k)
                    acc += A[i * lda + k] * B[k * ldb + j];
                // Beta applies only once. With K = 130, k 0-127 gives alpha * acc + beta * r, then
                // k 128-129 adds alpha * acc to that; rounding depends on this split.
                r = alpha * acc + (k0 == 0 ? beta : 1.0f) * r;
            }
        }
    }
}

// The pads are extra elements per row: K = 3 with padA = 2 gives lda = 5.
struct Shape {
    int32_t M, N, K, padA, padB, padR;
    float alpha, beta;
};

TEST(Sgemm, MatchesTripleLoopOverShapes) {
    const Shape shapes[] = {
        {1, 3, 3, 0, 0, 0, 1.0f, 1.0f},     {3, 3, 3, 0, 0, 0, 1.0f, 1.0f},
        {4, 4, 4, 0, 0, 0, 1.0f, 0.0f},     {5, 7, 3, 2, 1, 3, 0.5f, 1.0f},
        {8, 8, 8, 0, 0, 5, -1.5f, 0.25f},   {9, 13, 11, 3, 4, 2, 2.0f, 0.0f},
        {17, 5, 130, 1, 0, 1, 1.0f, 1.0f},  {300, 6, 20, 0, 2, 0, 1.0f, 0.5f},
        {6, 520, 520, 0, 0, 0, 1.0f, 1.0f},  // whole-matrix packing
        {270, 9, 260, 1, 1, 1, 0.3f, 0.0f},  // whole-matrix packing, K * M >= 65536
    };
    for (const Shape& s : shapes) {
        const int32_t lda = s.K + s.padA, ldb = s.N + s.padB, ldr = s.N + s.padR;
        const auto A = RandomFloats(s.M * lda, s.M * 7 + s.K);
        const auto B = RandomFloats(s.K * ldb, s.N * 11 + s.K);
        auto R = RandomFloats(s.M * ldr, s.M + s.N);
        auto expect = R;
        sgemm_nn(s.M, s.N, s.K, s.alpha, A.data(), lda, B.data(), ldb, s.beta, R.data(), ldr);
        Reference(s.M, s.N, s.K, s.alpha, A.data(), lda, B.data(), ldb, s.beta, expect.data(), ldr);
        // Runs over the padding too, which the reference leaves alone, so a stray write between
        // rows also fails.
        for (size_t i = 0; i < R.size(); ++i) {
            ASSERT_EQ(Bits(R[i]), Bits(expect[i])) << s.M << "x" << s.N << "x" << s.K << " at " << i
                                                   << ": " << R[i] << " vs " << expect[i];
        }
    }
}

TEST(Sgemm, ExactSmallProducts) {
    const float A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    const float B[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    float R[9] = {};
    sgemm_nn(3, 3, 3, 1.0f, A, 3, B, 3, 1.0f, R, 3);
    // Small integers are exact in float, so == is fair; the first entry is 1*2 + 2*1 + 3*0 = 4.
    const float expect[9] = {4, 9, 13, 13, 21, 28, 22, 34, 47};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(R[i], expect[i]) << i;
    const float v[3] = {1, -1, 2};
    float row[3] = {};
    sgemm_nn(1, 3, 3, 1.0f, v, 3, B, 3, 1.0f, row, 3);
    EXPECT_EQ(row[0], 1.0f);
    EXPECT_EQ(row[1], -1.0f);
    EXPECT_EQ(row[2], 9.0f);
}

TEST(Sgemm, TrivialProducts) {
    const float A[4] = {1, 2, 3, 4};
    // alpha 0: R unchanged for an ordinary beta ...
    float R[4] = {1, 2, 3, 4};
    sgemm_nn(2, 2, 2, 0.0f, A, 2, A, 2, 0.5f, R, 2);
    EXPECT_EQ(R[3], 4.0f);
    // ... scaled when |beta| < 1e-7.
    sgemm_nn(2, 2, 2, 0.0f, A, 2, A, 2, 5e-8f, R, 2);
    // Relies on the call before having left R[3] at 4.
    EXPECT_EQ(R[3], 4.0f * 5e-8f);
    // K = 0 behaves like alpha 0.
    float S[4] = {1, 2, 3, 4};
    sgemm_nn(2, 2, 0, 1.0f, A, 2, A, 2, 0.0f, S, 2);
    EXPECT_EQ(S[0], 0.0f);
    EXPECT_EQ(S[3], 0.0f);
}

TEST(Sgemm, BetaZeroClearsOnlyTheBlock) {
    const int32_t M = 6, N = 5, K = 4, ldr = 8;
    const auto A = RandomFloats(M * K, 1);
    const auto B = RandomFloats(K * N, 2);
    // NaN everywhere shows that beta 0 overwrites the block rather than scaling it; columns 5 to 7
    // then get 99 to expose writes past N.
    std::vector<float> R(M * ldr, NAN);
    for (int32_t i = 0; i < M; ++i) {
        for (int32_t j = N; j < ldr; ++j) R[i * ldr + j] = 99.0f;
    }
    sgemm_nn(M, N, K, 1.0f, A.data(), K, B.data(), N, 0.0f, R.data(), ldr);
    for (int32_t i = 0; i < M; ++i) {
        for (int32_t j = 0; j < N; ++j) EXPECT_FALSE(isnan(R[i * ldr + j]));
        for (int32_t j = N; j < ldr; ++j) EXPECT_EQ(R[i * ldr + j], 99.0f);
    }
}

int g_tileCalls = 0;
// Ignores its inputs and stamps the tile with 42, so the cells it was given can be recognised in R
// afterwards.
void MarkingKernel(int32_t, float, const float*, int32_t, const float*, int32_t, float, float* R,
                   int32_t ldr) {
    ++g_tileCalls;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) R[i * ldr + j] = 42.0f;
    }
}

TEST(Sgemm, FullTilesGoThroughTheKernelPointer) {
    const vcvaSgemm4x4f32_t saved = vcvaSgemm4x4f32_;
    vcvaSgemm4x4f32_ = MarkingKernel;
    const int32_t M = 9, N = 10, K = 200;
    const auto A = RandomFloats(M * K, 3);
    const auto B = RandomFloats(K * N, 4);
    std::vector<float> R(M * N, 0.0f), expect(M * N, 0.0f);
    g_tileCalls = 0;
    sgemm_nn(M, N, K, 1.0f, A.data(), K, B.data(), N, 1.0f, R.data(), N);
    vcvaSgemm4x4f32_ = saved;
    // K = 200 splits into slices of 128 and 72, and each visits the four tiles of the leading 8x8
    // block.
    EXPECT_EQ(g_tileCalls, 2 * 2 * 2);  // 2 row panels x 2 column panels x 2 K slices
    Reference(M, N, K, 1.0f, A.data(), K, B.data(), N, 1.0f, expect.data(), N);
    for (int32_t i = 0; i < M; ++i) {
        for (int32_t j = 0; j < N; ++j) {
            if (i < 8 && j < 8) {
                EXPECT_EQ(R[i * N + j], 42.0f);
            } else {
                // Row 8 and columns 8 and 9 don't fill a 4x4 tile, so they must hold true products
                // even while the marking kernel is installed.
                EXPECT_EQ(R[i * N + j], expect[i * N + j]);
            }
        }
    }
    // With the default kernel back the tiles are ordinary again.
    std::vector<float> R2(M * N, 0.0f);
    sgemm_nn(M, N, K, 1.0f, A.data(), K, B.data(), N, 1.0f, R2.data(), N);
    EXPECT_EQ(R2, expect);
}

}  // namespace
}  // namespace ORVA
