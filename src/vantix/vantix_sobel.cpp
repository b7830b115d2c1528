// The 3 x 3 and 5 x 5 Sobel pairs with repeated edge pixels, computed here
// in integers: the same separable kernels (derivative [-1 0 1] or
// [-1 -2 0 2 1] along the axis, smoothing [1 2 1] or [1 4 6 4 1] across it)
// and the same border as the toolkit's filter, so every response is the one
// it gives.  Each output row takes the vertical sums of its 3 or 5 source
// rows (rows beyond the image repeat the first or last one), widened by
// repeating the first and last sums, then the horizontal sums.  The sums are
// formed in unsigned 16-bit lanes, whose wrap-around arithmetic is exact
// modulo 2^16; every response lies within +-24480 (5 x 5) or +-1020 (3 x 3),
// so the int16 read of the final lane is the exact response.
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <vector>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "platform/target_clones.h"
#include "vantix/vantix_sobel.h"

namespace vantix {

namespace {

std::atomic<bool> g_allowClones{true};

#if !defined(__ARM_NEON)
// The wide lanes stay inside this file (every helper is inlined), so the
// note about their argument passing without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr int32_t kLanes = 16;
typedef uint16_t U16 __attribute__((vector_size(2 * kLanes)));
typedef uint8_t U8 __attribute__((vector_size(kLanes)));

inline U16 Widen(const uint8_t* p) {
  U8 v;
  memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, U16);
}

inline U16 Load(const uint16_t* p) {
  U16 v;
  memcpy(&v, p, sizeof v);
  return v;
}
#endif

// Vertical sums of the source rows r[0..kSize) over columns [0, W) into
// s (smoothing) and d (derivative) at offset kSize / 2.  Inlined into the
// processor-chosen clones below and, as the plain form, into SobelPair.
template <int kSize>
__attribute__((always_inline)) inline void VerticalSumsOf(const uint8_t* const* r, int32_t W,
                                                           uint16_t* s, uint16_t* d) {
  constexpr int32_t R = kSize / 2;
  int32_t x = 0;
#if defined(__ARM_NEON)
  for (; x + 8 <= W; x += 8) {
    if (kSize == 3) {
      const uint16x8_t a = vmovl_u8(vld1_u8(r[0] + x));
      const uint16x8_t b = vmovl_u8(vld1_u8(r[1] + x));
      const uint16x8_t c = vmovl_u8(vld1_u8(r[2] + x));
      vst1q_u16(s + x + R, vaddq_u16(vaddq_u16(a, c), vshlq_n_u16(b, 1)));
      vst1q_u16(d + x + R, vsubq_u16(c, a));
    } else {
      const uint16x8_t a = vmovl_u8(vld1_u8(r[0] + x));
      const uint16x8_t b = vmovl_u8(vld1_u8(r[1] + x));
      const uint16x8_t c = vmovl_u8(vld1_u8(r[2] + x));
      const uint16x8_t e = vmovl_u8(vld1_u8(r[3] + x));
      const uint16x8_t f = vmovl_u8(vld1_u8(r[4] + x));
      const uint16x8_t sm = vmlaq_n_u16(vmlaq_n_u16(vaddq_u16(a, f), vaddq_u16(b, e), 4), c, 6);
      const uint16x8_t dv = vaddq_u16(vsubq_u16(f, a), vshlq_n_u16(vsubq_u16(e, b), 1));
      vst1q_u16(s + x + R, sm);
      vst1q_u16(d + x + R, dv);
    }
  }
#else
  // Generic 16-lane blocks (SSE2 or AVX2 registers on x86-64).
  for (; x + kLanes <= W; x += kLanes) {
    const U16 a = Widen(r[0] + x), b = Widen(r[1] + x), c = Widen(r[2] + x);
    U16 sm, dv;
    if (kSize == 3) {
      sm = a + c + (b << 1);
      dv = c - a;
    } else {
      const U16 e = Widen(r[3] + x), f = Widen(r[4] + x);
      sm = a + f + ((b + e) << 2) + c * 6;
      dv = f - a + ((e - b) << 1);
    }
    memcpy(s + x + R, &sm, sizeof sm);
    memcpy(d + x + R, &dv, sizeof dv);
  }
#endif
  for (; x < W; ++x) {
    if (kSize == 3) {
      s[x + R] = static_cast<uint16_t>(r[0][x] + 2 * r[1][x] + r[2][x]);
      d[x + R] = static_cast<uint16_t>(r[2][x] - r[0][x]);
    } else {
      s[x + R] = static_cast<uint16_t>(r[0][x] + r[4][x] + 4 * (r[1][x] + r[3][x]) + 6 * r[2][x]);
      d[x + R] = static_cast<uint16_t>(r[4][x] - r[0][x] + 2 * (r[3][x] - r[1][x]));
    }
  }
  for (int32_t k = 0; k < R; ++k) {
    s[k] = s[R];
    d[k] = d[R];
    s[W + R + k] = s[W + R - 1];
    d[W + R + k] = d[W + R - 1];
  }
}

// Horizontal sums of one row of widened vertical sums: gx from the smoothing
// sums (derivative across columns), gy from the derivative sums (smoothing
// across columns).
template <int kSize>
__attribute__((always_inline)) inline void HorizontalSumsOf(const uint16_t* s, const uint16_t* d,
                                                             int32_t W, int16_t* gx, int16_t* gy) {
  int32_t x = 0;
#if defined(__ARM_NEON)
  for (; x + 8 <= W; x += 8) {
    uint16x8_t ox, oy;
    if (kSize == 3) {
      ox = vsubq_u16(vld1q_u16(s + x + 2), vld1q_u16(s + x));
      oy = vaddq_u16(vaddq_u16(vld1q_u16(d + x), vld1q_u16(d + x + 2)),
                     vshlq_n_u16(vld1q_u16(d + x + 1), 1));
    } else {
      ox = vaddq_u16(vsubq_u16(vld1q_u16(s + x + 4), vld1q_u16(s + x)),
                     vshlq_n_u16(vsubq_u16(vld1q_u16(s + x + 3), vld1q_u16(s + x + 1)), 1));
      oy = vmlaq_n_u16(vmlaq_n_u16(vaddq_u16(vld1q_u16(d + x), vld1q_u16(d + x + 4)),
                                   vaddq_u16(vld1q_u16(d + x + 1), vld1q_u16(d + x + 3)), 4),
                       vld1q_u16(d + x + 2), 6);
    }
    vst1q_s16(gx + x, vreinterpretq_s16_u16(ox));
    vst1q_s16(gy + x, vreinterpretq_s16_u16(oy));
  }
#else
  for (; x + kLanes <= W; x += kLanes) {
    U16 ox, oy;
    if (kSize == 3) {
      ox = Load(s + x + 2) - Load(s + x);
      oy = Load(d + x) + Load(d + x + 2) + (Load(d + x + 1) << 1);
    } else {
      ox = Load(s + x + 4) - Load(s + x) + ((Load(s + x + 3) - Load(s + x + 1)) << 1);
      oy = Load(d + x) + Load(d + x + 4) + ((Load(d + x + 1) + Load(d + x + 3)) << 2) +
           Load(d + x + 2) * 6;
    }
    memcpy(gx + x, &ox, sizeof ox);
    memcpy(gy + x, &oy, sizeof oy);
  }
#endif
  for (; x < W; ++x) {
    uint16_t ox, oy;
    if (kSize == 3) {
      ox = static_cast<uint16_t>(s[x + 2] - s[x]);
      oy = static_cast<uint16_t>(d[x] + d[x + 2] + 2 * d[x + 1]);
    } else {
      ox = static_cast<uint16_t>(s[x + 4] - s[x] + 2 * (s[x + 3] - s[x + 1]));
      oy = static_cast<uint16_t>(d[x] + d[x + 4] + 4 * (d[x + 1] + d[x + 3]) + 6 * d[x + 2]);
    }
    gx[x] = static_cast<int16_t>(ox);
    gy[x] = static_cast<int16_t>(oy);
  }
}

template <int kSize>
ORVA_TARGET_CLONES("avx2", "default")
void VerticalSums(const uint8_t* const* r, int32_t W, uint16_t* s, uint16_t* d) {
  VerticalSumsOf<kSize>(r, W, s, d);
}

template <int kSize>
ORVA_TARGET_CLONES("avx2", "default")
void HorizontalSums(const uint16_t* s, const uint16_t* d, int32_t W, int16_t* gx, int16_t* gy) {
  HorizontalSumsOf<kSize>(s, d, W, gx, gy);
}

template <int kSize>
void SobelPair(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, int16_t* gx,
               int16_t* gy, int32_t gStride) {
  constexpr int32_t R = kSize / 2;
  std::vector<uint16_t> sums(2 * (static_cast<size_t>(width) + 2 * R));
  uint16_t* s = sums.data();
  uint16_t* d = s + width + 2 * R;
  const size_t gStep = static_cast<size_t>(gStride) / 2;
  const bool clones = g_allowClones.load(std::memory_order_relaxed);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* r[kSize];
    for (int32_t k = 0; k < kSize; ++k) {
      const int32_t row = std::min(std::max(y + k - R, 0), height - 1);
      r[k] = src + static_cast<size_t>(row) * static_cast<size_t>(srcStride);
    }
    if (clones) {
      VerticalSums<kSize>(r, width, s, d);
      HorizontalSums<kSize>(s, d, width, gx + y * gStep, gy + y * gStep);
    } else {
      VerticalSumsOf<kSize>(r, width, s, d);
      HorizontalSumsOf<kSize>(s, d, width, gx + y * gStep, gy + y * gStep);
    }
  }
}

}  // namespace

void AllowSobelClones(bool allow) { g_allowClones.store(allow, std::memory_order_relaxed); }

void SobelPairReplicated(int32_t kSize, const uint8_t* src, int32_t width, int32_t height,
                         int32_t srcStride, int16_t* gx, int16_t* gy, int32_t gStride) {
  if (kSize == 3) {
    SobelPair<3>(src, width, height, srcStride, gx, gy, gStride);
  } else {
    SobelPair<5>(src, width, height, srcStride, gx, gy, gStride);
  }
}

}  // namespace vantix
