// Default implementations behind the nine exported kernel pointers.
//
// Each kernel has a vector path (NEON on ARM, otherwise loops written so
// that the compiler can vectorise them) and a plain scalar path; the two give
// identical results (on 32-bit ARM, NEON flushes subnormal floats to zero, so
// inputs in the subnormal range are the exception).  The exported pointers
// hold the vector paths; the 4x4 kernel falls back to its scalar path for
// pitches below 4, and the tests compare the two.
#ifndef ORVA_VECTOR_KERNELS_H
#define ORVA_VECTOR_KERNELS_H

#include <stdint.h>

#include "orva/image_correction.h"

namespace ORVA {
namespace kernels {

// Sum of (a[i] - b[i])^2 and sum of a[i] * b[i].  Both paths keep four
// partial sums over i = 0, 1, 2, 3 mod 4, combine them as (s0 + s2) + (s1 + s3)
// and add the tail elements one by one.
float ComputeVectorDistanceVector(const float* a, const float* b, int32_t n);
float ComputeVectorDistanceScalar(const float* a, const float* b, int32_t n);
float DotProductVector(const float* a, const float* b, int32_t n);
float DotProductScalar(const float* a, const float* b, int32_t n);

// y = A * x, A row-major rows x cols; each y[i] is DotProduct of row i and x.
void MultiplyMatrixVectorVector(const float* A, const float* x, float* y, int32_t rows,
                                int32_t cols);
void MultiplyMatrixVectorScalar(const float* A, const float* x, float* y, int32_t rows,
                                int32_t cols);

// dst[i] = src[i] * (1 / max(src)); all-zero input gives NaN everywhere.
void NormalizeByMaximumVector(const uint8_t* src, int32_t n, float* dst);
void NormalizeByMaximumScalar(const uint8_t* src, int32_t n, float* dst);

// work = (gx^2 + gy^2) >> 1, dst = work * 255 / max(work); returns the maximum.
uint32_t NormalizeGradientsVector(const int16_t* gx, const int16_t* gy, int32_t width,
                                  int32_t height, uint32_t* work, uint8_t* dst);
uint32_t NormalizeGradientsScalar(const int16_t* gx, const int16_t* gy, int32_t width,
                                  int32_t height, uint32_t* work, uint8_t* dst);

// One assignment step of a two-class clustering against a threshold; returns 1
// when any pixel changed class.
uint32_t IterateKMeansBinarizationVector(const uint8_t* src, int32_t width, int32_t height,
                                         int32_t stride, int32_t invert, int32_t threshold,
                                         uint8_t* dst, uint32_t* sumHigh, uint32_t* countHigh,
                                         uint32_t* sumLow, uint32_t* countLow);
uint32_t IterateKMeansBinarizationScalar(const uint8_t* src, int32_t width, int32_t height,
                                         int32_t stride, int32_t invert, int32_t threshold,
                                         uint8_t* dst, uint32_t* sumHigh, uint32_t* countHigh,
                                         uint32_t* sumLow, uint32_t* countLow);

// Zero bytes per 6x6 cell of a 48x48 patch, 8x8 cells.
void Mesh6x6Vector(const uint8_t* src, uint8_t* counts);
void Mesh6x6Scalar(const uint8_t* src, uint8_t* counts);

// R = alpha * A * B + beta * R for one 4x4 block; A is 4 x K (pitch lda), B is
// K x 4 (pitch ldb).  Every element is the k-ordered sum of its K products.
void Sgemm4x4Vector(int32_t K, float alpha, const float* A, int32_t lda, const float* B,
                    int32_t ldb, float beta, float* R, int32_t ldr);
void Sgemm4x4Scalar(int32_t K, float alpha, const float* A, int32_t lda, const float* B,
                    int32_t ldb, float beta, float* R, int32_t ldr);

// Solves A x = b for symmetric A by LDL^T in place (dot products through
// vcvaDotProductf32_); returns 0 when a pivot is exactly 0, else 1.
int32_t SolveLDL(float* A, const float* b, float* work, int32_t n, float* x);

}  // namespace kernels
}  // namespace ORVA

#endif  // ORVA_VECTOR_KERNELS_H
