/*
 * Averages the pixels of each grid cell in two stages: rows are added column by column into 16-bit
 * sums, then AddCells folds those into 64-bit totals per cell and channel. CellMeans works out the
 * column bounds once, then takes each grid row in bands of source rows and divides the totals by
 * the cell's pixel count. The row kernels do not check for overflow, so the column sums must be
 * cleared before each band and carried after it.
 */
#include "image/cell_means.h"

#include <stddef.h>

#include <algorithm>
#include <new>
#include <vector>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace ORVA {

namespace kernels {

void AddRowScalar(const uint8_t* row, int32_t n, uint16_t* acc) {
    for (int32_t i = 0; i < n; ++i) acc[i] = static_cast<uint16_t>(acc[i] + row[i]);
}

void AddRowVector(const uint8_t* row, int32_t n, uint16_t* acc) {
    int32_t i = 0;
#if defined(__ARM_NEON)
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t v = vld1q_u8(row + i);
        vst1q_u16(acc + i, vaddw_u8(vld1q_u16(acc + i), vget_low_u8(v)));
        vst1q_u16(acc + i + 8, vaddw_u8(vld1q_u16(acc + i + 8), vget_high_u8(v)));
    }
#endif
    // Finishes the last n % 16 values after the NEON loop, or the whole row on other targets.
    for (; i < n; ++i) acc[i] = static_cast<uint16_t>(acc[i] + row[i]);
}

void AddRowPairScalar(const uint8_t* row0, const uint8_t* row1, int32_t n, uint16_t* acc) {
    for (int32_t i = 0; i < n; ++i) acc[i] = static_cast<uint16_t>(acc[i] + row0[i] + row1[i]);
}

void AddRowPairVector(const uint8_t* row0, const uint8_t* row1, int32_t n, uint16_t* acc) {
    int32_t i = 0;
#if defined(__ARM_NEON)
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t a = vld1q_u8(row0 + i), b = vld1q_u8(row1 + i);
        vst1q_u16(acc + i, vaddq_u16(vld1q_u16(acc + i), vaddl_u8(vget_low_u8(a), vget_low_u8(b))));
        vst1q_u16(acc + i + 8,
                  vaddq_u16(vld1q_u16(acc + i + 8), vaddl_u8(vget_high_u8(a), vget_high_u8(b))));
    }
#endif
    for (; i < n; ++i) acc[i] = static_cast<uint16_t>(acc[i] + row0[i] + row1[i]);
}

}  // namespace kernels

namespace {

// First pixel of cell i of n along a side of `size` pixels, and its end.
int32_t CellStart(int32_t i, int32_t n, int32_t size) {
    // The product is taken in 64 bits because i * size can pass the int32 range. For size 10 and n
    // 4 the starts are 0, 2, 5 and 7.
    return static_cast<int32_t>(static_cast<int64_t>(i) * size / n);
}
int32_t CellEnd(int32_t i, int32_t n, int32_t size) {
    // With more cells than pixels, neighbouring starts coincide; the + 1 keeps every cell at least
    // one pixel wide, so its area is never 0. Size 2 and n 4 give the cells 0-1, 0-1, 1-2 and 1-2,
    // ends excluded.
    return std::max(CellStart(i, n, size) + 1, CellStart(i + 1, n, size));
}

// Adds the column sums `acc` of each cell (columns of `bounds`) to `sums`.
template <int C>
void AddCells(const uint16_t* acc, const int32_t* bounds, int32_t gw, uint64_t* sums) {
    for (int32_t i = 0; i < gw; ++i, sums += C) {
        // 32 bits are enough for one band, since CellMeans limits its height by the widest cell.
        uint32_t s[C] = {};
        for (const uint16_t *a = acc + C * bounds[2 * i], *e = acc + C * bounds[2 * i + 1]; a < e;
             a += C)
            for (int32_t c = 0; c < C; ++c) s[c] += a[c];
        for (int32_t c = 0; c < C; ++c) sums[c] += s[c];
    }
}

}  // namespace

bool CellMeans(const uint8_t* src, int32_t channels, int32_t w, int32_t h, int32_t stride,
               uint8_t* dst, int32_t gw, int32_t gh, int32_t dstStride) {
    if (src == nullptr || dst == nullptr || channels < 1 || channels > 4 || w <= 0 || h <= 0 ||
        gw <= 0 || gh <= 0 || stride < w * channels || dstStride < gw * channels)
        return false;
    const int32_t n = w * channels;
    std::vector<uint16_t> acc;
    std::vector<uint64_t> sums;
    std::vector<int32_t> bounds;
    // All scratch memory is obtained before the first write to dst, so a failure here leaves it
    // untouched.
    try {
        acc.resize(static_cast<size_t>(n));
        sums.resize(static_cast<size_t>(gw) * channels);
        bounds.resize(2 * static_cast<size_t>(gw));
    } catch (const std::bad_alloc&) {
        return false;
    }
    int32_t widest = 1;
    for (int32_t i = 0; i < gw; ++i) {
        bounds[2 * i] = CellStart(i, gw, w);
        bounds[2 * i + 1] = CellEnd(i, gw, w);
        // The widest cell sets the band height for the whole grid: 100000 columns allow 168 rows,
        // while up to 65537 keep the full 257.
        widest = std::max(widest, bounds[2 * i + 1] - bounds[2 * i]);
    }
    // Rows added into the 16-bit column sums before they are carried into
    // the 32-bit sums of a cell: at most 257 (257 * 255 < 65536), fewer for
    // cells so wide that their 32-bit sum could overflow.
    const int32_t carry = static_cast<int32_t>(
        std::max<int64_t>(1, std::min<int64_t>(257, 0xFFFFFFFFu / (255 * int64_t{widest}))));
    // Chosen once per image, so the inner loops run with a channel count fixed at compile time.
    void (*add)(const uint16_t*, const int32_t*, int32_t, uint64_t*) = channels == 1   ? AddCells<1>
                                                                       : channels == 2 ? AddCells<2>
                                                                       : channels == 3
                                                                           ? AddCells<3>
                                                                           : AddCells<4>;
    for (int32_t j = 0; j < gh; ++j) {
        const int32_t y0 = CellStart(j, gh, h), y1 = CellEnd(j, gh, h);
        std::fill(sums.begin(), sums.end(), uint64_t{0});
        // A cell 600 rows high is taken in bands of 257, 257 and 86 rows when carry is 257.
        for (int32_t y = y0; y < y1; y += carry) {
            std::fill(acc.begin(), acc.end(), uint16_t{0});
            const int32_t end = std::min(y1, y + carry);
            int32_t r = y;
            for (; r + 1 < end; r += 2)
                kernels::AddRowPairVector(src + static_cast<size_t>(r) * stride,
                                          src + static_cast<size_t>(r + 1) * stride, n, acc.data());
            // An odd band, such as the full 257 rows, leaves one row after the pairs.
            if (r < end)
                kernels::AddRowVector(src + static_cast<size_t>(r) * stride, n, acc.data());
            add(acc.data(), bounds.data(), gw, sums.data());
        }
        uint8_t* d = dst + static_cast<size_t>(j) * dstStride;
        for (int32_t i = 0; i < gw; ++i) {
            // Counts pixels, not bytes, as each channel has its own total. Adding half of it
            // rounds halves up: a sum of 3 over 2 pixels gives (3 + 1) / 2 = 2.
            const uint64_t area = static_cast<uint64_t>(bounds[2 * i + 1] - bounds[2 * i]) *
                                  static_cast<uint64_t>(y1 - y0);
            for (int32_t c = 0; c < channels; ++c)
                d[i * channels + c] = static_cast<uint8_t>(
                    (sums[static_cast<size_t>(i) * channels + c] + area / 2) / area);
        }
    }
    return true;
}

}  // namespace ORVA
