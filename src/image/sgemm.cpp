#include "image/sgemm.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "orva/image_correction.h"

namespace ORVA {

namespace {

constexpr int32_t kSliceK = 128;         // depth of one K slice
constexpr int32_t kBlockM = 256;         // rows of one A block
constexpr size_t kSmallPackA = 262144;   // bytes
constexpr size_t kSmallPackB = 1048576;  // bytes

// Packs the K slice [k0, k0 + kc) of B for the full column panels: panel p
// holds kc rows of the four columns 4p .. 4p + 3, contiguous (pitch 4).
void PackB(const float* B, int32_t ldb, int32_t k0, int32_t kc, int32_t panels, float* dst) {
    for (int32_t p = 0; p < panels; ++p) {
        float* out = dst + static_cast<ptrdiff_t>(p) * kc * 4;
        for (int32_t k = 0; k < kc; ++k) {
            const float* row = B + static_cast<ptrdiff_t>(k0 + k) * ldb + 4 * p;
            memcpy(out + 4 * k, row, 4 * sizeof(float));
        }
    }
}

// Packs rows [m0, m0 + 4 * panels) of the K slice of A: panel q holds its four
// rows of kc values each, contiguous (pitch kc).
void PackA(const float* A, int32_t lda, int32_t m0, int32_t panels, int32_t k0, int32_t kc,
           float* dst) {
    for (int32_t q = 0; q < panels; ++q) {
        float* out = dst + static_cast<ptrdiff_t>(q) * 4 * kc;
        for (int32_t r = 0; r < 4; ++r) {
            const float* row = A + static_cast<ptrdiff_t>(m0 + 4 * q + r) * lda + k0;
            memcpy(out + static_cast<ptrdiff_t>(r) * kc, row,
                   static_cast<size_t>(kc) * sizeof(float));
        }
    }
}

// One element outside the full tiles, with the kernel's arithmetic: the
// slice's products summed in k order, then alpha * sum + beta * R.
inline void DirectElement(const float* A, int32_t lda, const float* B, int32_t ldb, int32_t i,
                          int32_t j, int32_t k0, int32_t kc, float alpha, float beta, float* R,
                          int32_t ldr) {
    const float* a = A + static_cast<ptrdiff_t>(i) * lda + k0;
    const float* b = B + static_cast<ptrdiff_t>(k0) * ldb + j;
    float acc = 0.0f;
    for (int32_t k = 0; k < kc; ++k) acc += a[k] * b[static_cast<ptrdiff_t>(k) * ldb];
    float& r = R[static_cast<ptrdiff_t>(i) * ldr + j];
    r = alpha * acc + beta * r;
}

// A malloc'd work buffer released by its destructor.
struct WorkBuffer {
    float* data = nullptr;
    WorkBuffer() = default;
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
    ~WorkBuffer() { free(data); }
    void Allocate(uint64_t bytes) {
        if (bytes <= SIZE_MAX) data = static_cast<float*>(malloc(static_cast<size_t>(bytes)));
        if (data == nullptr) throw std::bad_alloc();
    }
};

}  // namespace

void sgemm_nn(int32_t M, int32_t N, int32_t K, float alpha, const float* A, int32_t lda,
              const float* B, int32_t ldb, float beta, float* R, int32_t ldr) {
    if (K == 0 || fabsf(alpha) < 1e-7f) {
        if (M >= 1 && fabsf(beta) < 1e-7f) {
            for (int32_t i = 0; i < M; ++i) {
                float* row = R + static_cast<ptrdiff_t>(i) * ldr;
                for (int32_t j = 0; j < N; ++j) row[j] *= beta;
            }
        }
        return;
    }
    if (M <= 0 || N <= 0 || K < 0) return;

    if (beta == 0.0f) {
        for (int32_t i = 0; i < M; ++i) {
            memset(R + static_cast<ptrdiff_t>(i) * ldr, 0, static_cast<size_t>(N) * sizeof(float));
        }
    }

    // Work buffers from malloc.  A failed allocation (or a byte count beyond
    // the address space) throws std::bad_alloc after releasing the others:
    // the operation that called the multiply reports ERROR_NO_MEMORY.
    WorkBuffer packedA, packedB;
    const int64_t kn = static_cast<int64_t>(K) * N;
    const int64_t km = static_cast<int64_t>(K) * M;
    if (kn >= 262144 || km >= 65536) {
        packedA.Allocate(static_cast<uint64_t>(4 * km));
        packedB.Allocate(static_cast<uint64_t>(4 * kn));
    }
    WorkBuffer spackedA, spackedB;
    spackedA.Allocate(kSmallPackA);
    spackedB.Allocate(kSmallPackB);
    float* bufA = packedA.data != nullptr ? packedA.data : spackedA.data;
    float* bufB = packedB.data != nullptr ? packedB.data : spackedB.data;

    const int32_t colPanels = N / 4;
    const int32_t fullCols = colPanels * 4;
    for (int32_t k0 = 0; k0 < K; k0 += kSliceK) {
        const int32_t kc = (K - k0) < kSliceK ? (K - k0) : kSliceK;
        // beta applies once: the later slices add onto the partial result.
        const float b = (k0 == 0) ? beta : 1.0f;
        PackB(B, ldb, k0, kc, colPanels, bufB);
        for (int32_t m0 = 0; m0 < M; m0 += kBlockM) {
            const int32_t mc = (M - m0) < kBlockM ? (M - m0) : kBlockM;
            const int32_t rowPanels = mc / 4;
            PackA(A, lda, m0, rowPanels, k0, kc, bufA);
            for (int32_t q = 0; q < rowPanels; ++q) {
                const float* pa = bufA + static_cast<ptrdiff_t>(q) * 4 * kc;
                float* rowR = R + static_cast<ptrdiff_t>(m0 + 4 * q) * ldr;
                for (int32_t p = 0; p < colPanels; ++p) {
                    const float* pb = bufB + static_cast<ptrdiff_t>(p) * kc * 4;
                    // Read the pointer at every call: a replacement installed
                    // by the application is honoured.
                    vcvaSgemm4x4f32_(kc, alpha, pa, kc, pb, 4, b, rowR + 4 * p, ldr);
                }
                for (int32_t i = m0 + 4 * q; i < m0 + 4 * q + 4; ++i) {
                    for (int32_t j = fullCols; j < N; ++j) {
                        DirectElement(A, lda, B, ldb, i, j, k0, kc, alpha, b, R, ldr);
                    }
                }
            }
            for (int32_t i = m0 + 4 * rowPanels; i < m0 + mc; ++i) {
                for (int32_t j = 0; j < N; ++j) {
                    DirectElement(A, lda, B, ldb, i, j, k0, kc, alpha, b, R, ldr);
                }
            }
        }
    }
}

}  // namespace ORVA
