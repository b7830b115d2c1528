// Blocked single-precision matrix multiply, row-major, no transposes.
#ifndef ORVA_SGEMM_H
#define ORVA_SGEMM_H

#include <stdint.h>

namespace ORVA {

// R = alpha * A * B + beta * R with A M x K (pitch lda), B K x N (pitch ldb),
// R M x N (pitch ldr); pitches in elements.  Every full 4x4 tile of R goes
// through the kernel held by vcvaSgemm4x4f32_ at the time of the call.
// Work memory comes from malloc; a failed allocation throws std::bad_alloc
// (nothing is leaked; R may hold a partial result).
void sgemm_nn(int32_t M, int32_t N, int32_t K, float alpha, const float* A, int32_t lda,
              const float* B, int32_t ldb, float beta, float* R, int32_t ldr);

}  // namespace ORVA

#endif  // ORVA_SGEMM_H
