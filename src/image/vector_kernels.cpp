// Default implementations of the exported numeric kernels and the writable
// pointers that hold them.
#include "image/vector_kernels.h"

#include <stddef.h>
#include <string.h>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace ORVA {
namespace kernels {

// ---------------------------------------------------------------------------
// Reductions: four partial sums, combined as (s0 + s2) + (s1 + s3), then the
// tail one element at a time.  The vector and scalar paths perform the same
// float operations in the same order.
// ---------------------------------------------------------------------------

float ComputeVectorDistanceScalar(const float* a, const float* b, int32_t n) {
    // The result is the squared distance, with no square root taken. An empty or negative length
    // yields 0 before either pointer is read.
    if (n <= 0) return 0.0f;
    // Clearing the low two bits rounds n down to a multiple of 4: n = 10 gives n4 = 8, so elements
    // 8 and 9 go through the tail loop.
    const int32_t n4 = n & ~3;
    float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < n4; ++i) {
        const float d = a[i] - b[i];
        // Element i goes to partial sum i & 3, the lane it would occupy in a four-wide register;
        // element 6 lands in s[2].
        s[i & 3] += d * d;
    }
    // Float addition is not associative, so this grouping is part of the result. Regrouping it
    // here alone could make the last bits differ from ComputeVectorDistanceVector.
    float sum = (s[0] + s[2]) + (s[1] + s[3]);
    for (int32_t i = n4; i < n; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

// Same lane scheme as the distance kernel, with products in place of squared differences. For n =
// 5, the products of elements 0 to 3 each start a lane and the product of element 4 is added after
// the lanes are combined.
float DotProductScalar(const float* a, const float* b, int32_t n) {
    if (n <= 0) return 0.0f;
    const int32_t n4 = n & ~3;
    float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < n4; ++i) s[i & 3] += a[i] * b[i];
    float sum = (s[0] + s[2]) + (s[1] + s[3]);
    for (int32_t i = n4; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// Handles four elements per step but keeps the scalar variant's assignment of elements to lanes,
// so the two can be exchanged. Both preprocessor branches leave their lanes in s0 to s3 for the
// shared ending.
float ComputeVectorDistanceVector(const float* a, const float* b, int32_t n) {
    if (n <= 0) return 0.0f;
    const int32_t n4 = n & ~3;
    float s0, s1, s2, s3;
#if defined(__ARM_NEON)
    float32x4_t acc = vdupq_n_f32(0.0f);
    for (int32_t i = 0; i < n4; i += 4) {
        const float32x4_t d = vsubq_f32(vld1q_f32(a + i), vld1q_f32(b + i));
        // Multiply and add are written as two operations rather than a fused one, because a fused
        // step rounds once where the scalar path rounds twice.
        acc = vaddq_f32(acc, vmulq_f32(d, d));
    }
    s0 = vgetq_lane_f32(acc, 0);
    s1 = vgetq_lane_f32(acc, 1);
    s2 = vgetq_lane_f32(acc, 2);
    s3 = vgetq_lane_f32(acc, 3);
#else
    float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < n4; i += 4) {
        for (int32_t l = 0; l < 4; ++l) {
            const float d = a[i + l] - b[i + l];
            s[l] += d * d;
        }
    }
    s0 = s[0];
    s1 = s[1];
    s2 = s[2];
    s3 = s[3];
#endif
    float sum = (s0 + s2) + (s1 + s3);
    for (int32_t i = n4; i < n; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

// Returns 0 for n <= 0. SolveLDL relies on that through vcvaDotProductf32_, since its first column
// asks for a product of length 0.
float DotProductVector(const float* a, const float* b, int32_t n) {
    if (n <= 0) return 0.0f;
    const int32_t n4 = n & ~3;
    float s0, s1, s2, s3;
#if defined(__ARM_NEON)
    float32x4_t acc = vdupq_n_f32(0.0f);
    for (int32_t i = 0; i < n4; i += 4) {
        acc = vaddq_f32(acc, vmulq_f32(vld1q_f32(a + i), vld1q_f32(b + i)));
    }
    s0 = vgetq_lane_f32(acc, 0);
    s1 = vgetq_lane_f32(acc, 1);
    s2 = vgetq_lane_f32(acc, 2);
    s3 = vgetq_lane_f32(acc, 3);
#else
    float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < n4; i += 4) {
        for (int32_t l = 0; l < 4; ++l) s[l] += a[i + l] * b[i + l];
    }
    s0 = s[0];
    s1 = s[1];
    s2 = s[2];
    s3 = s[3];
#endif
    float sum = (s0 + s2) + (s1 + s3);
    for (int32_t i = n4; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// A is row-major with no padding: row i starts at i * cols. Each y[i] is an independent dot
// product, so cols <= 0 leaves y all zero.
void MultiplyMatrixVectorVector(const float* A, const float* x, float* y, int32_t rows,
                                int32_t cols) {
    if (rows <= 0) return;
    // y is cleared before x and A are read, so it must not overlap either of them.
    memset(y, 0, sizeof(float) * static_cast<size_t>(rows));
    for (int32_t i = 0; i < rows; ++i) {
        // Calls the kernel directly and not through vcvaDotProductf32_, so replacing that pointer
        // does not affect this product.
        y[i] = DotProductVector(A + static_cast<ptrdiff_t>(i) * cols, x, cols);
    }
}

void MultiplyMatrixVectorScalar(const float* A, const float* x, float* y, int32_t rows,
                                int32_t cols) {
    if (rows <= 0) return;
    for (int32_t i = 0; i < rows; ++i) y[i] = 0.0f;
    for (int32_t i = 0; i < rows; ++i) {
        y[i] = DotProductScalar(A + static_cast<ptrdiff_t>(i) * cols, x, cols);
    }
}

// ---------------------------------------------------------------------------
// Byte normalisation.
// ---------------------------------------------------------------------------

void NormalizeByMaximumScalar(const uint8_t* src, int32_t n, float* dst) {
    uint8_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (src[i] > m) m = src[i];
    }
    // Scaling multiplies by one shared reciprocal instead of dividing each byte, which can round
    // differently from src[i] / m. The vector variant does the same, so both must change together.
    const float inv = 1.0f / static_cast<float>(m);
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * inv;
}

void NormalizeByMaximumVector(const uint8_t* src, int32_t n, float* dst) {
    if (n <= 0) return;
    int32_t i = 0;
    uint8_t m = 0;
#if defined(__ARM_NEON)
    const int32_t n16 = n & ~15;
    if (n16 > 0) {
        uint8x16_t vm = vdupq_n_u8(0);
        // The index carries on into the scalar loop below, which finishes the maximum over the
        // last n % 16 bytes.
        for (; i < n16; i += 16) vm = vmaxq_u8(vm, vld1q_u8(src + i));
        // Each pairwise maximum halves the number of candidates: 16 to 8 here, then 4, 2 and 1 in
        // the next three steps, leaving the maximum in lane 0.
        uint8x8_t h = vpmax_u8(vget_low_u8(vm), vget_high_u8(vm));
        h = vpmax_u8(h, h);
        h = vpmax_u8(h, h);
        h = vpmax_u8(h, h);
        m = vget_lane_u8(h, 0);
    }
#endif
    for (; i < n; ++i) {
        if (src[i] > m) m = src[i];
    }
    const float inv = 1.0f / static_cast<float>(m);
    // The second pass starts over from the first byte, since the maximum had to be known before
    // any value could be scaled.
    i = 0;
#if defined(__ARM_NEON)
    const float32x4_t vinv = vdupq_n_f32(inv);
    for (; i + 8 <= n; i += 8) {
        // Bytes are widened to 16 and then 32 bits because the conversion to float takes 32-bit
        // lanes. Eight bytes fill two float vectors; for n = 21 two rounds cover 16 bytes and the
        // scalar loop does the other 5.
        const uint16x8_t w = vmovl_u8(vld1_u8(src + i));
        const float32x4_t lo = vcvtq_f32_u32(vmovl_u16(vget_low_u16(w)));
        const float32x4_t hi = vcvtq_f32_u32(vmovl_u16(vget_high_u16(w)));
        vst1q_f32(dst + i, vmulq_f32(lo, vinv));
        vst1q_f32(dst + i + 4, vmulq_f32(hi, vinv));
    }
#endif
    for (; i < n; ++i) dst[i] = static_cast<float>(src[i]) * inv;
}

// ---------------------------------------------------------------------------
// Gradient normalisation.  The squares are signed 32-bit products; their sum
// is taken modulo 2^32 (as the unsigned value it is shifted as), and so is the
// product with 255 in the second pass.
// ---------------------------------------------------------------------------

namespace {

// Half the squared gradient length, rounded down: (3, 4) gives 25 >> 1 = 12. With both inputs at
// -32768 the sum is 2^31, which fits only because it is unsigned, and the result is 2^30.
inline uint32_t HalfEnergy(int16_t gx, int16_t gy) {
    const uint32_t sx = static_cast<uint32_t>(static_cast<int32_t>(gx) * gx);
    const uint32_t sy = static_cast<uint32_t>(static_cast<int32_t>(gy) * gy);
    return (sx + sy) >> 1;
}

}  // namespace

// The first pass stores each pixel's energy in work and finds the maximum; the second rescales
// work into dst. All arrays are contiguous with no row pitch, and work needs width * height
// entries.
uint32_t NormalizeGradientsScalar(const int16_t* gx, const int16_t* gy, int32_t width,
                                  int32_t height, uint32_t* work, uint8_t* dst) {
    if (width <= 0 || height <= 0) return 0;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint32_t maxValue = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t m = HalfEnergy(gx[i], gy[i]);
        work[i] = m;
        if (m > maxValue) maxValue = m;
    }
    // With no energy anywhere the function returns before dividing by zero, and dst is not
    // written. Callers must check for a 0 result before using dst.
    if (maxValue == 0) return 0;
    for (size_t i = 0; i < count; ++i) {
        // The largest energy maps to 255 and the quotient is truncated: with a maximum of 12, an
        // energy of 2 becomes 510 / 12 = 42.
        dst[i] = static_cast<uint8_t>((work[i] * 255u) / maxValue);
    }
    return maxValue;
}

uint32_t NormalizeGradientsVector(const int16_t* gx, const int16_t* gy, int32_t width,
                                  int32_t height, uint32_t* work, uint8_t* dst) {
    if (width <= 0 || height <= 0) return 0;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    size_t i = 0;
    uint32_t maxValue = 0;
#if defined(__ARM_NEON)
    uint32x4_t vmax = vdupq_n_u32(0);
    for (; i + 4 <= count; i += 4) {
        const int32x4_t x = vmovl_s16(vld1_s16(gx + i));
        const int32x4_t y = vmovl_s16(vld1_s16(gy + i));
        // The squares are reinterpreted as unsigned so that the shift below is a logical one; a
        // signed shift would turn a sum of 2^31 negative.
        const uint32x4_t sx = vreinterpretq_u32_s32(vmulq_s32(x, x));
        const uint32x4_t sy = vreinterpretq_u32_s32(vmulq_s32(y, y));
        const uint32x4_t m = vshrq_n_u32(vaddq_u32(sx, sy), 1);
        vst1q_u32(work + i, m);
        vmax = vmaxq_u32(vmax, m);
    }
    // Folds the four lane maxima to two and then to one.
    uint32x2_t h = vpmax_u32(vget_low_u32(vmax), vget_high_u32(vmax));
    h = vpmax_u32(h, h);
    maxValue = vget_lane_u32(h, 0);
#else
    {
        // Independent lanes that the compiler turns into vector code.
        uint32_t lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (; i + 8 <= count; i += 8) {
            for (int l = 0; l < 8; ++l) {
                const uint32_t m = HalfEnergy(gx[i + l], gy[i + l]);
                work[i + l] = m;
                // Each lane tracks its own maximum, so no iteration of the inner loop depends on
                // another; the lanes are merged after the loop.
                lane[l] = m > lane[l] ? m : lane[l];
            }
        }
        for (int l = 0; l < 8; ++l) maxValue = lane[l] > maxValue ? lane[l] : maxValue;
    }
#endif
    // Continues at the index where the block loop stopped, so both work and maxValue cover all
    // pixels before the scaling starts.
    for (; i < count; ++i) {
        const uint32_t m = HalfEnergy(gx[i], gy[i]);
        work[i] = m;
        if (m > maxValue) maxValue = m;
    }
    if (maxValue == 0) return 0;
    // This pass stays scalar because NEON has no integer vector division.
    for (i = 0; i < count; ++i) {
        dst[i] = static_cast<uint8_t>((work[i] * 255u) / maxValue);
    }
    return maxValue;
}

// ---------------------------------------------------------------------------
// Two-class assignment step.
// ---------------------------------------------------------------------------

uint32_t IterateKMeansBinarizationScalar(const uint8_t* src, int32_t width, int32_t height,
                                         int32_t stride, int32_t invert, int32_t threshold,
                                         uint8_t* dst, uint32_t* sumHigh, uint32_t* countHigh,
                                         uint32_t* sumLow, uint32_t* countLow) {
    *sumHigh = 0;
    *countHigh = 0;
    *sumLow = 0;
    *countLow = 0;
    // The four outputs are already zero at this point, so an empty image reports empty classes and
    // no change.
    if (width <= 0 || height <= 0) return 0;
    uint32_t changed = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * stride;
        // src and dst share one stride. dst must hold the labels of the previous pass on entry,
        // because the change test compares against them.
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t p = s[x];
            // Zero pixels belong to neither class: they get label 0, stay out of the sums and
            // counts, and do not set the change flag even if their old label was 255.
            if (p == 0) {
                d[x] = 0;
                continue;
            }
            const bool above = p > threshold;
            // A pixel equal to the threshold is not above it, so it is low normally and high when
            // invert is set.
            const bool high = invert == 0 ? above : !above;
            if (high) {
                *sumHigh += static_cast<uint32_t>(p);
                *countHigh += 1;
                if (d[x] == 0) changed = 1;
                d[x] = 255;
            } else {
                *sumLow += static_cast<uint32_t>(p);
                *countLow += 1;
                if (d[x] != 0) changed = 1;
                d[x] = 0;
            }
        }
    }
    return changed;
}

uint32_t IterateKMeansBinarizationVector(const uint8_t* src, int32_t width, int32_t height,
                                         int32_t stride, int32_t invert, int32_t threshold,
                                         uint8_t* dst, uint32_t* sumHigh, uint32_t* countHigh,
                                         uint32_t* sumLow, uint32_t* countLow) {
    *sumHigh = 0;
    *countHigh = 0;
    *sumLow = 0;
    *countLow = 0;
    if (width <= 0 || height <= 0) return 0;
    // Branch-free per pixel so that each row becomes vector code; sums and
    // counts are integers, so the result equals the scalar path exactly.
    const uint32_t flip = invert != 0 ? 1u : 0u;
    // Totals are kept in locals because dst is a byte pointer that may alias the output counters,
    // which would force a reload after each pixel store. A sum stays exact for up to 16,843,009
    // pixels of value 255.
    uint32_t sh = 0, ch = 0, sl = 0, cl = 0, changed = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = s[x];
            const uint32_t nz = p != 0 ? 1u : 0u;
            // The comparison is signed so that a negative threshold puts every nonzero pixel above
            // it.
            const uint32_t above = static_cast<int32_t>(p) > threshold ? 1u : 0u;
            const uint32_t high = nz & (above ^ flip);
            // The nz mask keeps zero pixels out of the low class, where high == 0 alone would
            // place them.
            const uint32_t low = nz & (high ^ 1u);
            const uint32_t old = d[x] != 0 ? 1u : 0u;
            sh += p * high;
            ch += high;
            sl += p * low;
            cl += low;
            // Set when a high pixel was 0 or a low pixel was nonzero. For p = 200, threshold 128,
            // invert 1 and old label 255: above = 1, high = 0, low = 1, old = 1, so changed
            // becomes 1 and the label 0.
            changed |= (high & (old ^ 1u)) | (low & old);
            d[x] = static_cast<uint8_t>(high * 255u);
        }
    }
    *sumHigh = sh;
    *countHigh = ch;
    *sumLow = sl;
    *countLow = cl;
    return changed;
}

// ---------------------------------------------------------------------------
// Zero counts over the 6x6 cells of a 48x48 patch.
// ---------------------------------------------------------------------------

void Mesh6x6Scalar(const uint8_t* src, uint8_t* counts) {
    for (int i = 0; i < 64; ++i) counts[i] = 0;
    for (int r = 0; r < 48; ++r) {
        for (int c = 0; c < 48; ++c) {
            // The cell index is row-major over 8 x 8 cells: pixel (r = 13, c = 47) counts in cell
            // 2 * 8 + 7 = 23. A cell has 36 pixels, so a byte cannot overflow.
            if (src[r * 48 + c] == 0) counts[(r / 6) * 8 + (c / 6)] += 1;
        }
    }
}

void Mesh6x6Vector(const uint8_t* src, uint8_t* counts) {
    memset(counts, 0, 64);
    for (int cellRow = 0; cellRow < 8; ++cellRow) {
        // Zero flags summed down the six rows of the cell row, per column.
        uint8_t column[48];
        // Must be reset for each cell row, or the counts of the rows above would carry over.
        memset(column, 0, sizeof column);
        for (int r = 0; r < 6; ++r) {
            const uint8_t* row = src + (cellRow * 6 + r) * 48;
            for (int c = 0; c < 48; ++c) column[c] += row[c] == 0 ? 1 : 0;
        }
        for (int cell = 0; cell < 8; ++cell) {
            const uint8_t* col = column + cell * 6;
            // Adds six neighbouring column counts, each at most 6, to get the cell's total of at
            // most 36.
            counts[cellRow * 8 + cell] =
                static_cast<uint8_t>(col[0] + col[1] + col[2] + col[3] + col[4] + col[5]);
        }
    }
}

// ---------------------------------------------------------------------------
// 4x4 micro-kernel of the blocked matrix multiply.  Each element accumulates
// its products in k order, then R = alpha * sum + beta * R.
// ---------------------------------------------------------------------------

void Sgemm4x4Scalar(int32_t K, float alpha, const float* A, int32_t lda, const float* B,
                    int32_t ldb, float beta, float* R, int32_t ldr) {
    for (int32_t i = 0; i < 4; ++i) {
        for (int32_t j = 0; j < 4; ++j) {
            float acc = 0.0f;
            for (int32_t k = 0; k < K; ++k) {
                acc +=
                    A[static_cast<ptrdiff_t>(i) * lda + k] * B[static_cast<ptrdiff_t>(k) * ldb + j];
            }
            float& r = R[static_cast<ptrdiff_t>(i) * ldr + j];
            // R is read even when beta is 0, and 0 times NaN is NaN, so sgemm_nn clears R
            // beforehand in that case.
            r = alpha * acc + beta * r;
        }
    }
}

void Sgemm4x4Vector(int32_t K, float alpha, const float* A, int32_t lda, const float* B,
                    int32_t ldb, float beta, float* R, int32_t ldr) {
    // Narrow pitches take the scalar path. sgemm_nn passes its slice depth as lda, so K = 130
    // gives slices of 128 and 2, and the second one comes through here.
    if (lda < 4 || ldb < 4) {
        Sgemm4x4Scalar(K, alpha, A, lda, B, ldb, beta, R, ldr);
        return;
    }
#if defined(__ARM_NEON)
    float32x4_t acc0 = vdupq_n_f32(0.0f), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    const float* a0 = A;
    const float* a1 = A + lda;
    const float* a2 = A + 2 * lda;
    const float* a3 = A + 3 * lda;
    for (int32_t k = 0; k < K; ++k) {
        const float32x4_t b = vld1q_f32(B + static_cast<ptrdiff_t>(k) * ldb);
        // Row k of B is scaled by one element from each row of A, so a single load of B feeds all
        // four result rows while each element still sums in k order.
        acc0 = vaddq_f32(acc0, vmulq_n_f32(b, a0[k]));
        acc1 = vaddq_f32(acc1, vmulq_n_f32(b, a1[k]));
        acc2 = vaddq_f32(acc2, vmulq_n_f32(b, a2[k]));
        acc3 = vaddq_f32(acc3, vmulq_n_f32(b, a3[k]));
    }
    const float32x4_t va = vdupq_n_f32(alpha);
    const float32x4_t vb = vdupq_n_f32(beta);
    float32x4_t acc[4] = {acc0, acc1, acc2, acc3};
    for (int32_t i = 0; i < 4; ++i) {
        float* r = R + static_cast<ptrdiff_t>(i) * ldr;
        vst1q_f32(r, vaddq_f32(vmulq_f32(va, acc[i]), vmulq_f32(vb, vld1q_f32(r))));
    }
#else
    // The k loop is outermost here, unlike in the scalar variant, but each acc[i][j] receives the
    // same products in the same order.
    float acc[4][4] = {};
    for (int32_t k = 0; k < K; ++k) {
        const float* b = B + static_cast<ptrdiff_t>(k) * ldb;
        for (int32_t i = 0; i < 4; ++i) {
            const float a = A[static_cast<ptrdiff_t>(i) * lda + k];
            for (int32_t j = 0; j < 4; ++j) acc[i][j] += a * b[j];
        }
    }
    for (int32_t i = 0; i < 4; ++i) {
        float* r = R + static_cast<ptrdiff_t>(i) * ldr;
        for (int32_t j = 0; j < 4; ++j) r[j] = alpha * acc[i][j] + beta * r[j];
    }
#endif
}

// ---------------------------------------------------------------------------
// LDL^T solver.
// ---------------------------------------------------------------------------

int32_t SolveLDL(float* A, const float* b, float* work, int32_t n, float* x) {
    // An empty system counts as solved. Otherwise 1 means x was written and 0 means a pivot was
    // exactly zero.
    if (n <= 0) return 1;
    const ptrdiff_t N = n;
    // Factors A in place, column by column: D replaces the diagonal and L the part below it. The
    // upper triangle is not read, and the caller's lower triangle is lost even when the solve
    // fails.
    for (ptrdiff_t j = 0; j < N; ++j) {
        float* rowJ = A + j * N;
        // work[k] = D[k] * L[j][k] is computed once for column j and reused by each row below, so
        // it must stay unchanged until the inner loop over i ends.
        for (ptrdiff_t k = 0; k < j; ++k) work[k] = A[k * N + k] * rowJ[k];
        // For A = [4 2; 2 3], the first column gives D = 4 and L = 0.5; then work[0] = 4 * 0.5 = 2
        // and the second pivot is 3 - 0.5 * 2 = 2.
        const float d = rowJ[j] - vcvaDotProductf32_(rowJ, work, static_cast<int32_t>(j));
        rowJ[j] = d;
        // There is no pivoting, so a zero pivot ends the solve before the division below; x has
        // not been touched yet.
        if (d == 0.0f) return 0;
        for (ptrdiff_t i = j + 1; i < N; ++i) {
            float* rowI = A + i * N;
            rowI[j] = (rowI[j] - vcvaDotProductf32_(rowI, work, static_cast<int32_t>(j))) / d;
        }
    }
    // L z = b (unit lower factor), then z / D, then L^T x = z / D.
    for (ptrdiff_t i = 0; i < N; ++i) {
        const float* rowI = A + i * N;
        float v = b[i];
        // The factors are complete, so work is reused for z. Going downwards, the entries below i
        // already hold final values. With b = (8, 8) the example gives z = (8, 8 - 0.5 * 8) = (8,
        // 4).
        for (ptrdiff_t k = 0; k < i; ++k) v -= rowI[k] * work[k];
        work[i] = v;
    }
    // Each divisor passed the zero test during factoring. The example becomes (8 / 4, 4 / 2) = (2,
    // 2).
    for (ptrdiff_t i = 0; i < N; ++i) work[i] = work[i] / A[i * N + i];
    for (ptrdiff_t i = N - 1; i >= 0; --i) {
        float v = work[i];
        // Row i of L^T is column i of L, read with a step of N, so the contiguous dot-product
        // kernel does not fit here. The example ends with x[1] = 2 and x[0] = 2 - 0.5 * 2 = 1.
        for (ptrdiff_t k = i + 1; k < N; ++k) v -= A[k * N + i] * x[k];
        x[i] = v;
    }
    return 1;
}

}  // namespace kernels
}  // namespace ORVA

// The exported, writable kernel pointers.
ORVA_API vcvaComputeVectorDistancef32_t vcvaComputeVectorDistancef32_ =
    ORVA::kernels::ComputeVectorDistanceVector;
// SolveLDL calls through this pointer, so a replacement also changes the solver and must return 0
// for length 0.
ORVA_API vcvaDotProductf32_t vcvaDotProductf32_ = ORVA::kernels::DotProductVector;
ORVA_API vcvaIterateKMeansBinarizationu8_t vcvaIterateKMeansBinarizationu8_ =
    ORVA::kernels::IterateKMeansBinarizationVector;
ORVA_API vcvaMesh6x6u8_t vcvaMesh6x6u8_ = ORVA::kernels::Mesh6x6Vector;
ORVA_API vcvaMultiplyMatrixVectorf32_t vcvaMultiplyMatrixVectorf32_ =
    ORVA::kernels::MultiplyMatrixVectorVector;
ORVA_API vcvaNormalizeByMaximumu8_t vcvaNormalizeByMaximumu8_ =
    ORVA::kernels::NormalizeByMaximumVector;
ORVA_API vcvaNormalizeGradients16_t vcvaNormalizeGradients16_ =
    ORVA::kernels::NormalizeGradientsVector;
// sgemm_nn reads this for each full tile. A replacement must add beta * R itself and accept an A
// pitch equal to the slice depth, which can be below 4.
ORVA_API vcvaSgemm4x4f32_t vcvaSgemm4x4f32_ = ORVA::kernels::Sgemm4x4Vector;
ORVA_API vcvaSolveLDLf32_t vcvaSolveLDLf32_ = ORVA::kernels::SolveLDL;
