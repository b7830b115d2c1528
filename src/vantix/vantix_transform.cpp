// Perspective transform and warp, Fourier transforms and singular value
// decomposition of the image-primitives layer.
#include <limits.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "vantix/vantix.h"
#include "vantix/vantix_common.h"

using vantix::Guarded;
using vantix::ValidPlane;
using vantix::Wrap;

// --- Perspective -----------------------------------------------------------------

int32_t vtxGetPerspectiveTransformf32(const float* dstPoints, const float* srcPoints,
                                      float* coeffs) {
  if (dstPoints == nullptr || srcPoints == nullptr || coeffs == nullptr) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  for (int i = 0; i < 8; ++i) {
    if (!std::isfinite(dstPoints[i]) || !std::isfinite(srcPoints[i])) return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    cv::Point2f d[4], s[4];
    double extent = 1.0;
    for (int i = 0; i < 4; ++i) {
      d[i] = cv::Point2f(dstPoints[2 * i], dstPoints[2 * i + 1]);
      s[i] = cv::Point2f(srcPoints[2 * i], srcPoints[2 * i + 1]);
      extent = std::max({extent, std::fabs(double(s[i].x)), std::fabs(double(s[i].y))});
    }
    // Solved in double precision; maps the destination points to the source.
    const cv::Mat m = cv::getPerspectiveTransform(d, s);
    const double* c = m.ptr<double>();
    // A singular system (three collinear points) leaves a matrix that does not
    // reproduce the points: refuse it rather than hand out garbage.
    for (int i = 0; i < 4; ++i) {
      const double x = d[i].x, y = d[i].y;
      const double w = c[6] * x + c[7] * y + c[8];
      if (!(std::fabs(w) > 1e-12)) return VTX_ERROR_INTERNAL;
      const double u = (c[0] * x + c[1] * y + c[2]) / w;
      const double v = (c[3] * x + c[4] * y + c[5]) / w;
      if (!(std::fabs(u - s[i].x) <= 1e-4 * extent && std::fabs(v - s[i].y) <= 1e-4 * extent)) {
        return VTX_ERROR_INTERNAL;
      }
    }
    for (int i = 0; i < 9; ++i) {
      if (!std::isfinite(c[i])) return VTX_ERROR_INTERNAL;
    }
    for (int i = 0; i < 9; ++i) coeffs[i] = static_cast<float>(c[i]);
    return VTX_SUCCESS;
  });
}

namespace {

// Source positions of row y of a width-pixel destination as the toolkit's
// perspective warp computes them: the row is cut into blocks of blockWidth
// pixels, and each position is the block's start plus the offset inside it
// (in double precision, so the block cut changes the last bits).  xy receives
// the integer parts, alpha the 1/32-pixel fractions (row * 32 + column).
//
// On x86 sixteen positions at a time in double lanes: the toolkit's own SSE2
// steps (two lanes), or the same operations four (AVX2) or eight (AVX-512)
// lanes wide, chosen at load time; every lane rounds exactly as a two-lane
// step does (IEEE division, min/max, conversion in the current rounding mode),
// so every width gives the same positions.  The rest of a block goes one by
// one.  minY / maxY are lowered / raised to the least / greatest integer y
// part written.

#if defined(__SSE2__)
// Integer parts of sixteen fixed-point positions saturated to 16 bits and
// stored as (x, y) pairs, fractions as row * 32 + column; the y parts join
// the running minimum and maximum.
__attribute__((always_inline)) inline void PackPositions16(const int32_t* ix, const int32_t* iy,
                                                           short* p, ushort* a, __m128i& minY,
                                                           __m128i& maxY) {
  const __m128i mask = _mm_set1_epi32(cv::INTER_TAB_SIZE - 1);
  for (int k = 0; k < 16; k += 8) {
    const __m128i xa = _mm_load_si128(reinterpret_cast<const __m128i*>(ix + k));
    const __m128i xb = _mm_load_si128(reinterpret_cast<const __m128i*>(ix + k + 4));
    const __m128i ya = _mm_load_si128(reinterpret_cast<const __m128i*>(iy + k));
    const __m128i yb = _mm_load_si128(reinterpret_cast<const __m128i*>(iy + k + 4));
    const __m128i sx =
        _mm_packs_epi32(_mm_srai_epi32(xa, cv::INTER_BITS), _mm_srai_epi32(xb, cv::INTER_BITS));
    const __m128i sy =
        _mm_packs_epi32(_mm_srai_epi32(ya, cv::INTER_BITS), _mm_srai_epi32(yb, cv::INTER_BITS));
    minY = _mm_min_epi16(minY, sy);
    maxY = _mm_max_epi16(maxY, sy);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * k), _mm_unpacklo_epi16(sx, sy));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * k + 8), _mm_unpackhi_epi16(sx, sy));
    const __m128i fa = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(ya, mask), cv::INTER_BITS),
                                    _mm_and_si128(xa, mask));
    const __m128i fb = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(yb, mask), cv::INTER_BITS),
                                    _mm_and_si128(xb, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + k), _mm_packs_epi32(fa, fb));
  }
}

__attribute__((always_inline)) inline int16_t Lowest16(__m128i v) {
  v = _mm_min_epi16(v, _mm_srli_si128(v, 8));
  v = _mm_min_epi16(v, _mm_srli_si128(v, 4));
  v = _mm_min_epi16(v, _mm_srli_si128(v, 2));
  return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}

__attribute__((always_inline)) inline int16_t Highest16(__m128i v) {
  v = _mm_max_epi16(v, _mm_srli_si128(v, 8));
  v = _mm_max_epi16(v, _mm_srli_si128(v, 4));
  v = _mm_max_epi16(v, _mm_srli_si128(v, 2));
  return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}

// Joins the lanes' least and greatest y parts to minY / maxY when any group
// was done; returns the positions done.
__attribute__((always_inline)) inline int32_t JoinRange(int32_t done, __m128i lowY, __m128i highY,
                                                        int32_t& minY, int32_t& maxY) {
  if (done > 0) {
    minY = std::min<int32_t>(minY, Lowest16(lowY));
    maxY = std::max<int32_t>(maxY, Highest16(highY));
  }
  return done;
}

// The whole groups of sixteen of one block of bw positions starting at
// (X0, Y0, W0); returns how many positions were written.
using BlockPositionsFn = int32_t (*)(const double* M, double X0, double Y0, double W0, int32_t bw,
                                     short* p, ushort* a, int32_t& minY, int32_t& maxY);

int32_t BlockPositionsSse2(const double* M, double X0, double Y0, double W0, int32_t bw, short* p,
                           ushort* a, int32_t& minY, int32_t& maxY) {
  const __m128d m0 = _mm_set1_pd(M[0]), m3 = _mm_set1_pd(M[3]), m6 = _mm_set1_pd(M[6]);
  const __m128d lo = _mm_set1_pd(double(INT_MIN)), hi = _mm_set1_pd(double(INT_MAX));
  const __m128d tabd = _mm_set1_pd(cv::INTER_TAB_SIZE), zero = _mm_setzero_pd();
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d x0d = _mm_set1_pd(X0), y0d = _mm_set1_pd(Y0), w0d = _mm_set1_pd(W0);
  __m128d xs = _mm_set_pd(1.0, 0.0);
  __m128i lowY = _mm_set1_epi16(SHRT_MAX), highY = _mm_set1_epi16(SHRT_MIN);
  alignas(16) int32_t ix[16], iy[16];
  int32_t x1 = 0;
  for (; x1 <= bw - 16; x1 += 16) {
    for (int k = 0; k < 16; k += 2) {
      __m128d w = _mm_add_pd(_mm_mul_pd(m6, xs), w0d);
      w = _mm_andnot_pd(_mm_cmpeq_pd(w, zero), _mm_div_pd(tabd, w));
      const __m128d fx =
          _mm_max_pd(lo, _mm_min_pd(hi, _mm_mul_pd(_mm_add_pd(x0d, _mm_mul_pd(m0, xs)), w)));
      const __m128d fy =
          _mm_max_pd(lo, _mm_min_pd(hi, _mm_mul_pd(_mm_add_pd(y0d, _mm_mul_pd(m3, xs)), w)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(ix + k), _mm_cvtpd_epi32(fx));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(iy + k), _mm_cvtpd_epi32(fy));
      xs = _mm_add_pd(xs, two);
    }
    PackPositions16(ix, iy, p + 2 * x1, a + x1, lowY, highY);
  }
  return JoinRange(x1, lowY, highY, minY, maxY);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define ORVA_WARP_WIDE_LANES 1
__attribute__((target("avx2"))) int32_t BlockPositionsAvx2(const double* M, double X0, double Y0,
                                                           double W0, int32_t bw, short* p,
                                                           ushort* a, int32_t& minY,
                                                           int32_t& maxY) {
  const __m256d m0 = _mm256_set1_pd(M[0]), m3 = _mm256_set1_pd(M[3]), m6 = _mm256_set1_pd(M[6]);
  const __m256d lo = _mm256_set1_pd(double(INT_MIN)), hi = _mm256_set1_pd(double(INT_MAX));
  const __m256d tabd = _mm256_set1_pd(cv::INTER_TAB_SIZE), zero = _mm256_setzero_pd();
  const __m256d four = _mm256_set1_pd(4.0);
  const __m256d x0d = _mm256_set1_pd(X0), y0d = _mm256_set1_pd(Y0), w0d = _mm256_set1_pd(W0);
  __m256d xs = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  __m128i lowY = _mm_set1_epi16(SHRT_MAX), highY = _mm_set1_epi16(SHRT_MIN);
  alignas(16) int32_t ix[16], iy[16];
  int32_t x1 = 0;
  for (; x1 <= bw - 16; x1 += 16) {
    for (int k = 0; k < 16; k += 4) {
      __m256d w = _mm256_add_pd(_mm256_mul_pd(m6, xs), w0d);
      w = _mm256_andnot_pd(_mm256_cmp_pd(w, zero, _CMP_EQ_OQ), _mm256_div_pd(tabd, w));
      const __m256d fx = _mm256_max_pd(
          lo, _mm256_min_pd(hi, _mm256_mul_pd(_mm256_add_pd(x0d, _mm256_mul_pd(m0, xs)), w)));
      const __m256d fy = _mm256_max_pd(
          lo, _mm256_min_pd(hi, _mm256_mul_pd(_mm256_add_pd(y0d, _mm256_mul_pd(m3, xs)), w)));
      _mm_store_si128(reinterpret_cast<__m128i*>(ix + k), _mm256_cvtpd_epi32(fx));
      _mm_store_si128(reinterpret_cast<__m128i*>(iy + k), _mm256_cvtpd_epi32(fy));
      xs = _mm256_add_pd(xs, four);
    }
    PackPositions16(ix, iy, p + 2 * x1, a + x1, lowY, highY);
  }
  return JoinRange(x1, lowY, highY, minY, maxY);
}

// GCC 12's AVX-512 headers start some results from a self-initialised
// undefined vector, which its own flow analysis then reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
__attribute__((target("avx512f"))) int32_t BlockPositionsAvx512(const double* M, double X0,
                                                                double Y0, double W0, int32_t bw,
                                                                short* p, ushort* a, int32_t& minY,
                                                                int32_t& maxY) {
  const __m512d m0 = _mm512_set1_pd(M[0]), m3 = _mm512_set1_pd(M[3]), m6 = _mm512_set1_pd(M[6]);
  const __m512d lo = _mm512_set1_pd(double(INT_MIN)), hi = _mm512_set1_pd(double(INT_MAX));
  const __m512d tabd = _mm512_set1_pd(cv::INTER_TAB_SIZE), zero = _mm512_setzero_pd();
  const __m512d eight = _mm512_set1_pd(8.0);
  const __m512d x0d = _mm512_set1_pd(X0), y0d = _mm512_set1_pd(Y0), w0d = _mm512_set1_pd(W0);
  __m512d xs = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);
  __m128i lowY = _mm_set1_epi16(SHRT_MAX), highY = _mm_set1_epi16(SHRT_MIN);
  alignas(32) int32_t ix[16], iy[16];
  int32_t x1 = 0;
  for (; x1 <= bw - 16; x1 += 16) {
    for (int k = 0; k < 16; k += 8) {
      const __m512d w0 = _mm512_add_pd(_mm512_mul_pd(m6, xs), w0d);
      // Zero where the denominator is zero, as the two-lane step's mask.
      const __m512d w = _mm512_maskz_div_pd(_mm512_cmp_pd_mask(w0, zero, _CMP_NEQ_UQ), tabd, w0);
      const __m512d fx = _mm512_max_pd(
          lo, _mm512_min_pd(hi, _mm512_mul_pd(_mm512_add_pd(x0d, _mm512_mul_pd(m0, xs)), w)));
      const __m512d fy = _mm512_max_pd(
          lo, _mm512_min_pd(hi, _mm512_mul_pd(_mm512_add_pd(y0d, _mm512_mul_pd(m3, xs)), w)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(ix + k), _mm512_cvtpd_epi32(fx));
      _mm256_store_si256(reinterpret_cast<__m256i*>(iy + k), _mm512_cvtpd_epi32(fy));
      xs = _mm512_add_pd(xs, eight);
    }
    PackPositions16(ix, iy, p + 2 * x1, a + x1, lowY, highY);
  }
  return JoinRange(x1, lowY, highY, minY, maxY);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The position arithmetic of each lane width the processor runs (2, 4, 8;
// null where it has no such lanes).
BlockPositionsFn BlockPositionsOfWidth(int32_t lanes) {
#if defined(ORVA_WARP_WIDE_LANES)
  __builtin_cpu_init();
  if (lanes == 8) return __builtin_cpu_supports("avx512f") ? BlockPositionsAvx512 : nullptr;
  if (lanes == 4) return __builtin_cpu_supports("avx2") ? BlockPositionsAvx2 : nullptr;
#endif
  return lanes == 2 ? BlockPositionsSse2 : nullptr;
}

BlockPositionsFn WidestBlockPositions() {
  for (int32_t lanes : {8, 4})
    if (BlockPositionsFn f = BlockPositionsOfWidth(lanes)) return f;
  return BlockPositionsSse2;
}
#else
using BlockPositionsFn = void*;  // one position at a time
#endif  // __SSE2__

void WarpRowPositionsWith(BlockPositionsFn blockPositions, const double M[9], int32_t y,
                          int32_t width, int32_t blockWidth, short* xy, ushort* alpha,
                          int32_t& minY, int32_t& maxY) {
  const int tab = cv::INTER_TAB_SIZE;
  for (int32_t x = 0; x < width; x += blockWidth) {
    const int32_t bw = std::min(blockWidth, width - x);
    const double X0 = M[0] * x + M[1] * y + M[2];
    const double Y0 = M[3] * x + M[4] * y + M[5];
    const double W0 = M[6] * x + M[7] * y + M[8];
    short* p = xy + 2 * static_cast<ptrdiff_t>(x);
    ushort* a = alpha + x;
    int32_t x1 = 0;
#if defined(__SSE2__)
    if (blockPositions != nullptr) x1 = blockPositions(M, X0, Y0, W0, bw, p, a, minY, maxY);
#else
    (void)blockPositions;
#endif
    for (; x1 < bw; ++x1) {
      double W = W0 + M[6] * x1;
      W = W != 0.0 ? tab / W : 0.0;
      const double fX = std::max(double(INT_MIN), std::min(double(INT_MAX), (X0 + M[0] * x1) * W));
      const double fY = std::max(double(INT_MIN), std::min(double(INT_MAX), (Y0 + M[3] * x1) * W));
      const int X = cv::saturate_cast<int>(fX);
      const int Y = cv::saturate_cast<int>(fY);
      const short sy = cv::saturate_cast<short>(Y >> cv::INTER_BITS);
      p[2 * x1] = cv::saturate_cast<short>(X >> cv::INTER_BITS);
      p[2 * x1 + 1] = sy;
      minY = std::min<int32_t>(minY, sy);
      maxY = std::max<int32_t>(maxY, sy);
      a[x1] = static_cast<ushort>((Y & (tab - 1)) * tab + (X & (tab - 1)));
    }
  }
}

// The width of the toolkit's block cut of the whole destination (32 x 32
// pixels' worth, 16 rows high): only its width changes the positions.
int32_t WarpBlockWidth(int32_t dstWidth, int32_t dstHeight) {
  return std::min(1024 / std::min(16, dstHeight), dstWidth);
}

void WarpRowPositions(const double M[9], int32_t y, int32_t width, int32_t blockWidth, short* xy,
                      ushort* alpha, int32_t& minY, int32_t& maxY) {
#if defined(__SSE2__)
  static const BlockPositionsFn widest = WidestBlockPositions();
#else
  const BlockPositionsFn widest = nullptr;
#endif
  WarpRowPositionsWith(widest, M, y, width, blockWidth, xy, alpha, minY, maxY);
}

// The warp band by band: rows [y, y + rows) of the dstWidth x dstHeight
// result, bandRows at a time, are remapped into target(y, rows) (a matrix of
// rows x dstWidth 8UC3 pixels), then done(y, rows) is called; a nonzero
// return of `done` stops the warp and is returned.  Each band's positions
// are computed and consumed while they are in cache.
//
// `rows`, when given, supplies the source band by band instead of `src`: the
// warp asks for the rows [y0, y1] of the source (rows.height rows) that the
// band's positions read (including the interpolation's next row, clamped to
// the image) and remaps from `part` (those rows only, y0 first) with the
// positions moved up by y0.  Every position reads inside `part` exactly where
// it reads inside the whole source, and outside it exactly where it reads
// outside the whole source (white), so the pixels do not change.
struct WholeSource {};

struct SourceByRows {
  vtxSourceRows fn;
  void* context;
  int32_t width, height;
  int32_t operator()(int32_t y0, int32_t y1, cv::Mat& part) const {
    const uint8_t* data = nullptr;
    int32_t stride = 0;
    const int32_t rc = fn(context, y0, y1, &data, &stride);
    if (rc != 0) return rc;
    if (data == nullptr || stride < 3 * width) return VTX_ERROR_BAD_ARGUMENT;
    part = Wrap(data, width, y1 - y0 + 1, stride, CV_8UC3);
    return 0;
  }
};

// Subtracts d from the y part of n (x, y) pairs.
void LowerYParts(short* xy, size_t n, short d) {
  size_t i = 0;
#if CV_SIMD128
  const cv::v_int16x8 step(0, d, 0, d, 0, d, 0, d);
  for (; i + 4 <= n; i += 4) cv::v_store(xy + 2 * i, cv::v_load(xy + 2 * i) - step);
#endif
  for (; i < n; ++i) xy[2 * i + 1] = static_cast<short>(xy[2 * i + 1] - d);
}

template <class Target, class Done, class Rows = WholeSource>
int32_t WarpInBands(const cv::Mat& src, int32_t dstWidth, int32_t dstHeight, const float* coeffs,
                    int32_t bandRows, Target&& target, Done&& done, Rows&& rows_ = WholeSource()) {
  constexpr bool kByRows = !std::is_same<std::decay_t<Rows>, WholeSource>::value;
  double M[9];
  for (int i = 0; i < 9; ++i) M[i] = coeffs[i];
  const int32_t blockWidth = WarpBlockWidth(dstWidth, dstHeight);
  const int32_t rowsPerBand = std::min(bandRows, dstHeight);
  const size_t w = static_cast<size_t>(dstWidth);
  std::vector<short> xy(2 * w * rowsPerBand);
  std::vector<ushort> alpha(w * rowsPerBand);
  for (int32_t y = 0; y < dstHeight; y += rowsPerBand) {
    const int32_t rows = std::min(rowsPerBand, dstHeight - y);
    int32_t minY = INT32_MAX, maxY = INT32_MIN;
    for (int32_t r = 0; r < rows; ++r) {
      WarpRowPositions(M, y + r, dstWidth, blockWidth, xy.data() + 2 * w * r, alpha.data() + w * r,
                       minY, maxY);
    }
    const cv::Mat map1(rows, dstWidth, CV_16SC2, xy.data());
    const cv::Mat map2(rows, dstWidth, CV_16UC1, alpha.data());
    cv::Mat part = src;
    if constexpr (kByRows) {
      // Rows outside [y0, y1] are outside the image too: a position reads
      // rows y and y + 1 of its integer part y.
      const int32_t last = rows_.height - 1;
      const int32_t y0 = std::min(std::max(minY, 0), last);
      const int32_t y1 = std::max(y0, std::min(std::max(maxY + 1, 0), last));
      const int32_t rc = rows_(y0, y1, part);
      if (rc != 0) return rc;
      // Saturated integer parts stay far outside: only a band whose every
      // y part is at least y0 > 0 moves, and none can pass below 0.
      if (y0 != 0) LowerYParts(xy.data(), w * static_cast<size_t>(rows), static_cast<short>(y0));
    }
    cv::Mat band = target(y, rows);
    cv::Mat out = band;
    // WARP_INVERSE_MAP semantics: the matrix takes destination positions to
    // source positions.  Bilinear in 1/32-pixel steps; source positions
    // outside the image read white (blended at the image edge).
    cv::remap(part, out, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    vantix::KeepInPlace(out, band);
    const int32_t rc = done(y, rows);
    if (rc != 0) return rc;
  }
  return VTX_SUCCESS;
}

// Rows of the destination per band: 16 rows of 16-row blocks, as the toolkit.
constexpr int32_t kWarpBandRows = 16;

}  // namespace

int32_t vtx3ChannelWarpPerspectiveu8_v2(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                        int32_t srcStride, uint8_t* dst, int32_t dstWidth,
                                        int32_t dstHeight, int32_t dstStride, const float* coeffs) {
  if (!ValidPlane(src, srcWidth, srcHeight, srcStride, 3) ||
      !ValidPlane(dst, dstWidth, dstHeight, dstStride, 3) || coeffs == nullptr) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(coeffs[i])) return VTX_ERROR_BAD_ARGUMENT;
  }
  if (vantix::Overlaps(src, vantix::PlaneExtent(srcHeight, srcStride, 3 * int64_t(srcWidth)), dst,
                       vantix::PlaneExtent(dstHeight, dstStride, 3 * int64_t(dstWidth)))) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    const cv::Mat s = Wrap(src, srcWidth, srcHeight, srcStride, CV_8UC3);
    // The toolkit's perspective warp, driven band by band straight into
    // the destination rows.
    return WarpInBands(
        s, dstWidth, dstHeight, coeffs, kWarpBandRows,
        [&](int32_t y, int32_t rows) {
          return Wrap(dst + static_cast<ptrdiff_t>(y) * dstStride, dstWidth, rows, dstStride,
                      CV_8UC3);
        },
        [](int32_t, int32_t) { return 0; });
  });
}

int32_t vtx3ChannelWarpPerspectiveBandsu8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                          int32_t srcStride, int32_t dstWidth, int32_t dstHeight,
                                          const float* coeffs, int32_t bandRows,
                                          vtxRowBandSink sink, void* context) {
  if (!ValidPlane(src, srcWidth, srcHeight, srcStride, 3) || dstWidth <= 0 || dstHeight <= 0 ||
      dstWidth > INT32_MAX / 6 || bandRows <= 0 || coeffs == nullptr || sink == nullptr) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(coeffs[i])) return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    const cv::Mat s = Wrap(src, srcWidth, srcHeight, srcStride, CV_8UC3);
    const int32_t rowsPerBand = std::min(bandRows, dstHeight);
    const int32_t bandStride =
        static_cast<int32_t>((3 * static_cast<size_t>(dstWidth) + 15) & ~size_t(15));
    std::vector<uint8_t> band(static_cast<size_t>(bandStride) * rowsPerBand);
    return WarpInBands(
        s, dstWidth, dstHeight, coeffs, rowsPerBand,
        [&](int32_t, int32_t rows) {
          return Wrap(band.data(), dstWidth, rows, bandStride, CV_8UC3);
        },
        [&](int32_t y, int32_t rows) { return sink(context, y, rows, band.data(), bandStride); });
  });
}

int32_t vtx3ChannelWarpPerspectiveRowsBandsu8(vtxSourceRows source, void* sourceContext,
                                              int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                              int32_t dstHeight, const float* coeffs,
                                              int32_t bandRows, vtxRowBandSink sink,
                                              void* context) {
  if (source == nullptr || srcWidth <= 0 || srcHeight <= 0 || srcWidth > INT32_MAX / 3 ||
      dstWidth <= 0 || dstHeight <= 0 || dstWidth > INT32_MAX / 6 || bandRows <= 0 ||
      coeffs == nullptr || sink == nullptr) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(coeffs[i])) return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    const int32_t rowsPerBand = std::min(bandRows, dstHeight);
    const int32_t bandStride =
        static_cast<int32_t>((3 * static_cast<size_t>(dstWidth) + 15) & ~size_t(15));
    std::vector<uint8_t> band(static_cast<size_t>(bandStride) * rowsPerBand);
    return WarpInBands(
        cv::Mat(), dstWidth, dstHeight, coeffs, rowsPerBand,
        [&](int32_t, int32_t rows) {
          return Wrap(band.data(), dstWidth, rows, bandStride, CV_8UC3);
        },
        [&](int32_t y, int32_t rows) { return sink(context, y, rows, band.data(), bandStride); },
        SourceByRows{source, sourceContext, srcWidth, srcHeight});
  });
}

int32_t vtxWarpPerspectivePositionsu16(const float* coeffs, int32_t y, int32_t dstWidth,
                                       int32_t dstHeight, int32_t lanes, int16_t* xy,
                                       uint16_t* alpha) {
  if (coeffs == nullptr || xy == nullptr || alpha == nullptr || dstWidth <= 0 || dstHeight <= 0 ||
      y < 0 || y >= dstHeight) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(coeffs[i])) return VTX_ERROR_BAD_ARGUMENT;
  }
  double M[9];
  for (int i = 0; i < 9; ++i) M[i] = coeffs[i];
  const int32_t blockWidth = WarpBlockWidth(dstWidth, dstHeight);
  int32_t minY = INT32_MAX, maxY = INT32_MIN;
  if (lanes == 0) {
    WarpRowPositions(M, y, dstWidth, blockWidth, xy, alpha, minY, maxY);
    return VTX_SUCCESS;
  }
  BlockPositionsFn f{};
#if defined(__SSE2__)
  if (lanes != 1 && (f = BlockPositionsOfWidth(lanes)) == nullptr) return VTX_ERROR_BAD_ARGUMENT;
#else
  if (lanes != 1) return VTX_ERROR_BAD_ARGUMENT;
#endif
  WarpRowPositionsWith(f, M, y, dstWidth, blockWidth, xy, alpha, minY, maxY);
  return VTX_SUCCESS;
}

// --- Fourier transforms --------------------------------------------------------------

namespace {

// Expands the CCS-packed real transform held in the first N floats of each
// row (row step `step` floats, at least 2N) into the full complex spectrum of
// N values per row, in place.  Columns 0 and N/2 are packed down the rows, so
// they are saved first (2 M floats); the other values of columns 1..(N-1)/2
// sit in their own row and move right by one float; the remaining columns
// follow by conjugate symmetry, Y(k, l) = conj(Y(-k, -l)), once every row's
// left half is complete.
void ExpandCcs(float* data, size_t step, int32_t M, int32_t N) {
  const int32_t inner = (N - 1) / 2;
  const bool evenN = (N & 1) == 0;
  std::vector<float> c0(static_cast<size_t>(M)), cl(evenN ? static_cast<size_t>(M) : 0);
  for (int32_t k = 0; k < M; ++k) {
    c0[k] = data[k * step];
    if (evenN) cl[k] = data[k * step + N - 1];
  }
  // The complex value of a packed column at row k: rows 2r-1, 2r hold
  // (Re, Im) of frequency r, the last row of an even M the real Re(M/2);
  // frequencies above M/2 are conjugates.
  auto column = [M](const std::vector<float>& c, int32_t k, float& re, float& im) {
    const int32_t r = k <= M / 2 ? k : M - k;
    if (r == 0) {
      re = c[0];
      im = 0.0f;
    } else if (2 * r == M) {
      re = c[M - 1];
      im = 0.0f;
    } else {
      re = c[2 * r - 1];
      im = c[2 * r];
    }
    if (k > M / 2) im = -im;
  };
  for (int32_t k = 0; k < M; ++k) {
    float* row = data + k * step;
    for (int32_t j = inner; j >= 1; --j) {
      const float re = row[2 * j - 1], im = row[2 * j];
      row[2 * j] = re;
      row[2 * j + 1] = im;
    }
    column(c0, k, row[0], row[1]);
    if (evenN) column(cl, k, row[N], row[N + 1]);
  }
  const int32_t firstRight = evenN ? N / 2 + 1 : inner + 1;
  for (int32_t k = 0; k < M; ++k) {
    float* row = data + k * step;
    const float* mirror = data + ((M - k) % M) * step;
    for (int32_t j = firstRight; j < N; ++j) {
      row[2 * j] = mirror[2 * (N - j)];
      row[2 * j + 1] = -mirror[2 * (N - j) + 1];
    }
  }
}

// The zero-padded width x height image as floats in the first `width`
// floats of each destination row, transformed in place by the toolkit's real
// transform (packed output).
// Destination row d of the padded image: source row s (null beyond the
// source's rows) as floats, zeros after it.
void PaddedRow(const uint8_t* s, int32_t srcWidth, int32_t width, float* d) {
  int32_t x = 0;
  if (s != nullptr)
    for (; x < srcWidth; ++x) d[x] = static_cast<float>(s[x]);
  for (; x < width; ++x) d[x] = 0.0f;
}

void TransformPackedInPlace(float* dst, int32_t width, int32_t height, int32_t dstStride) {
  cv::Mat packed = Wrap(dst, width, height, dstStride, CV_32FC1);
  cv::Mat out = packed;
  cv::dft(packed, out, 0);
  vantix::KeepInPlace(out, packed);
}

void PackedTransform(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                     int32_t width, int32_t height, float* dst, int32_t dstStride) {
  const size_t step = static_cast<size_t>(dstStride) / sizeof(float);
  for (int32_t y = 0; y < height; ++y)
    PaddedRow(y < srcHeight ? src + static_cast<size_t>(y) * srcStride : nullptr, srcWidth, width,
              dst + y * step);
  TransformPackedInPlace(dst, width, height, dstStride);
}

}  // namespace

int32_t vtxFFTPaddedu8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                       int32_t width, int32_t height, float* dst, int32_t dstStride) {
  if (!ValidPlane(src, srcWidth, srcHeight, srcStride, 1) ||
      !ValidPlane(dst, width, height, dstStride, 8) || srcWidth > width || srcHeight > height ||
      (dstStride & 3) != 0 || (reinterpret_cast<uintptr_t>(dst) & 3) != 0) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  if (vantix::Overlaps(src, vantix::PlaneExtent(srcHeight, srcStride, srcWidth), dst,
                       vantix::PlaneExtent(height, dstStride, 8 * int64_t(width)))) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    // Everything happens in the destination: no working plane.
    const size_t step = static_cast<size_t>(dstStride) / sizeof(float);
    // Pixel (x, y) of the padded image.
    auto pixel = [&](int32_t x, int32_t y) {
      return (x < srcWidth && y < srcHeight)
                 ? static_cast<float>(src[static_cast<size_t>(y) * srcStride + x])
                 : 0.0f;
    };
    if (width == 1 || height == 1) {
      // A single row or column: (value, 0) pairs and a complex transform.
      for (int32_t y = 0; y < height; ++y) {
        float* d = dst + y * step;
        for (int32_t x = 0; x < width; ++x) {
          d[2 * x] = pixel(x, y);
          d[2 * x + 1] = 0.0f;
        }
      }
      cv::Mat spectrum = Wrap(dst, width, height, dstStride, CV_32FC2);
      cv::Mat out = spectrum;
      cv::dft(spectrum, out, cv::DFT_COMPLEX_OUTPUT);
      vantix::KeepInPlace(out, spectrum);
      return VTX_SUCCESS;
    }
    // A real transform in place (packed output), then the expansion to W
    // complex values per row: half the work of a complex transform.
    PackedTransform(src, srcWidth, srcHeight, srcStride, width, height, dst, dstStride);
    ExpandCcs(dst, step, height, width);
    return VTX_SUCCESS;
  });
}

int32_t vtxFFTPackedPaddedu8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, int32_t width, int32_t height, float* dst,
                             int32_t dstStride) {
  if (!ValidPlane(src, srcWidth, srcHeight, srcStride, 1) ||
      !ValidPlane(dst, width, height, dstStride, 4) || srcWidth > width || srcHeight > height ||
      width < 2 || height < 2 || (width & 1) != 0 || (height & 1) != 0 || (dstStride & 3) != 0 ||
      (reinterpret_cast<uintptr_t>(dst) & 3) != 0) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  if (vantix::Overlaps(src, vantix::PlaneExtent(srcHeight, srcStride, srcWidth), dst,
                       vantix::PlaneExtent(height, dstStride, 4 * int64_t(width)))) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    PackedTransform(src, srcWidth, srcHeight, srcStride, width, height, dst, dstStride);
    return VTX_SUCCESS;
  });
}

int32_t vtxFFTPackedPaddedRowsu8(vtxSourceRows source, void* context, int32_t srcWidth,
                                 int32_t srcHeight, int32_t width, int32_t height, float* dst,
                                 int32_t dstStride) {
  if (source == nullptr || srcWidth < 1 || srcHeight < 1 ||
      !ValidPlane(dst, width, height, dstStride, 4) || srcWidth > width || srcHeight > height ||
      width < 2 || height < 2 || (width & 1) != 0 || (height & 1) != 0 || (dstStride & 3) != 0 ||
      (reinterpret_cast<uintptr_t>(dst) & 3) != 0) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    const size_t step = static_cast<size_t>(dstStride) / sizeof(float);
    constexpr int32_t kBand = 16;
    for (int32_t y0 = 0; y0 < srcHeight; y0 += kBand) {
      const int32_t y1 = std::min(y0 + kBand, srcHeight) - 1;
      const uint8_t* rows = nullptr;
      int32_t stride = 0;
      const int32_t rc = source(context, y0, y1, &rows, &stride);
      if (rc != 0) return rc;
      if (rows == nullptr || stride < srcWidth) return VTX_ERROR_BAD_ARGUMENT;
      for (int32_t y = y0; y <= y1; ++y)
        PaddedRow(rows + static_cast<ptrdiff_t>(y - y0) * stride, srcWidth, width, dst + y * step);
    }
    for (int32_t y = srcHeight; y < height; ++y) PaddedRow(nullptr, srcWidth, width, dst + y * step);
    TransformPackedInPlace(dst, width, height, dstStride);
    return VTX_SUCCESS;
  });
}

void vtxPackedSpectrumValuef32(const float* src, int32_t width, int32_t height, int32_t srcStride,
                               int32_t k, int32_t l, float* re, float* im) {
  vantix::PackedValue(src, static_cast<size_t>(srcStride) / sizeof(float), height, width, k, l, *re,
                      *im);
}

int32_t vtxFFTu8(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, float* dst,
                 int32_t dstStride) {
  return vtxFFTPaddedu8(src, width, height, srcStride, width, height, dst, dstStride);
}

namespace {

// Real part of the inverse transform of an arbitrary spectrum X (M x N):
// Re(idft(X)) = idft(Xh) with the Hermitian part
//   Xh(k, l) = (X(k, l) + conj(X(-k, -l))) / 2,
// whose inverse is real.  Xh is packed in the toolkit's CCS layout (one real
// plane of M x N floats) and transformed back in place with a real inverse
// transform, so the only working memory is that plane.
//
// With a mask, every entry whose mask value is not `keep` reads as zero.
//
// The spectrum is either the full complex one (natural order) or, `packed`,
// the real transform's packed form of a spectrum with conjugate symmetry
// (even sizes), whose values are read as exact copies.
// Bit l of a row of marks: bit l & 7 of byte l >> 3.
inline bool MarkBit(const uint8_t* row, int32_t l) { return ((row[l >> 3] >> (l & 7)) & 1) != 0; }

struct Spectrum {
  const float* data;
  size_t step;  // floats per row
  int32_t rows, cols;
  const float* mask = nullptr;  // rows x cols values, maskStep floats per row
  size_t maskStep = 0;
  float keep = 0.0f;
  const uint8_t* marks = nullptr;  // or rows x cols bits (MarkBit), maskStep bytes per row
  bool keepEqual = true;           // kept where marked (else where not marked)
  bool packed = false;
  bool marked(int32_t k, int32_t l) const {
    return marks != nullptr ? MarkBit(marks + k * maskStep, l) : mask[k * maskStep + l] == keep;
  }
  bool kept(int32_t k, int32_t l) const {
    return (mask == nullptr && marks == nullptr) || marked(k, l) == keepEqual;
  }
  float value(int32_t k, int32_t l, int part) const {
    if (!packed) return data[k * step + 2 * l + part];
    float r, i;
    vantix::PackedValue(data, step, rows, cols, k, l, r, i);
    return part == 0 ? r : i;
  }
  float re(int32_t k, int32_t l) const { return kept(k, l) ? value(k, l, 0) : 0.0f; }
  float im(int32_t k, int32_t l) const { return kept(k, l) ? value(k, l, 1) : 0.0f; }
  // Hermitian part at (k, l).
  void herm(int32_t k, int32_t l, float& r, float& i) const {
    const int32_t k2 = (rows - k) % rows, l2 = (cols - l) % cols;
    r = 0.5f * (re(k, l) + re(k2, l2));
    i = 0.5f * (im(k, l) - im(k2, l2));
  }
};

// CCS packing of column l (0, or N/2 for even N) down rows 1..M-1 of plane
// column c: Re(1,l), Im(1,l), Re(2,l), Im(2,l), ..., and Re(M/2, l) last for
// even M.
// `step` floats per plane row.
void PackColumn(const Spectrum& x, int32_t l, float* plane, size_t step, int32_t c) {
  const int32_t M = x.rows;
  for (int32_t r = 1; 2 * r - 1 < M; ++r) {
    float re, im;
    x.herm(r, l, re, im);
    plane[static_cast<size_t>(2 * r - 1) * step + c] = re;
    if (2 * r < M) plane[static_cast<size_t>(2 * r) * step + c] = im;
  }
}

// The CCS plane of the Hermitian part of x, `step` floats per row.  The
// plane may be x's own packed data (x.packed, even sizes, step == x.step):
// each value is made from the value stored in its own place alone (and the
// marks), since the packed form keeps a frequency and its conjugate partner
// in one place, and it is read before it is written.
void PackCcs(const Spectrum& x, float* plane, size_t step) {
  const int32_t M = x.rows, N = x.cols;
  const int32_t inner = (N - 1) / 2;  // complex columns 1..inner in each row
  float re, im;
  // Row 0: Re(0,0), then (Re, Im) of columns 1..inner, then Re(0, N/2) for even N.
  x.herm(0, 0, re, im);
  plane[0] = re;
  for (int32_t j = 1; j <= inner; ++j) {
    x.herm(0, j, re, im);
    plane[2 * j - 1] = re;
    plane[2 * j] = im;
  }
  if ((N & 1) == 0) {
    x.herm(0, N / 2, re, im);
    plane[N - 1] = re;
  }
  PackColumn(x, 0, plane, step, 0);
  if ((N & 1) == 0) PackColumn(x, N / 2, plane, step, N - 1);
  for (int32_t k = 1; k < M; ++k) {
    float* row = plane + static_cast<size_t>(k) * step;
    const int32_t k2 = (M - k) % M;
    if (x.packed) {
      // X(k2, N - j) is the conjugate of X(k, j), which row k holds at
      // 2j - 1 and 2j.
      const float* a = x.data + k * x.step;
      if (x.marks == nullptr) {
        for (int32_t j = 1; j <= inner; ++j) {
          const float re = a[2 * j - 1], im = a[2 * j];
          row[2 * j - 1] = 0.5f * (re + re);
          row[2 * j] = 0.5f * (im - (-im));
        }
        continue;
      }
      const uint8_t* ma = x.marks + k * x.maskStep;
      const uint8_t* mb = x.marks + k2 * x.maskStep;
      for (int32_t j = 1; j <= inner; ++j) {
        const int32_t j2 = N - j;
        const bool ka = MarkBit(ma, j) == x.keepEqual;
        const bool kb = MarkBit(mb, j2) == x.keepEqual;
        const float re = a[2 * j - 1], im = a[2 * j];
        row[2 * j - 1] = 0.5f * ((ka ? re : 0.0f) + (kb ? re : 0.0f));
        row[2 * j] = 0.5f * ((ka ? im : 0.0f) - (kb ? -im : 0.0f));
      }
      continue;
    }
    const float* a = x.data + k * x.step;
    const float* b = x.data + k2 * x.step;
    if (x.mask == nullptr) {
      for (int32_t j = 1; j <= inner; ++j) {
        const int32_t j2 = N - j;
        row[2 * j - 1] = 0.5f * (a[2 * j] + b[2 * j2]);
        row[2 * j] = 0.5f * (a[2 * j + 1] - b[2 * j2 + 1]);
      }
      continue;
    }
    const float* ma = x.mask + k * x.maskStep;
    const float* mb = x.mask + k2 * x.maskStep;
    for (int32_t j = 1; j <= inner; ++j) {
      const int32_t j2 = N - j;
      const bool ka = ma[j] == x.keep, kb = mb[j2] == x.keep;
      row[2 * j - 1] = 0.5f * ((ka ? a[2 * j] : 0.0f) + (kb ? b[2 * j2] : 0.0f));
      row[2 * j] = 0.5f * ((ka ? a[2 * j + 1] : 0.0f) - (kb ? b[2 * j2 + 1] : 0.0f));
    }
  }
}

}  // namespace

namespace {

int32_t InverseTransform(const float* src, int32_t srcWidthFloats, int32_t height,
                         int32_t srcStride, const float* mask, int32_t maskStrideFloats, float keep,
                         uint8_t* dst, int32_t dstStride) {
  if (srcWidthFloats <= 0 || (srcWidthFloats & 1) != 0 ||
      !ValidPlane(src, srcWidthFloats, height, srcStride, 4) || (srcStride & 3) != 0 ||
      (reinterpret_cast<uintptr_t>(src) & 3) != 0) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  const int32_t width = srcWidthFloats / 2;
  if (!ValidPlane(dst, width, height, dstStride, 1) ||
      vantix::Overlaps(src, vantix::PlaneExtent(height, srcStride, 4 * int64_t(srcWidthFloats)),
                       dst, vantix::PlaneExtent(height, dstStride, width))) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  if (mask != nullptr && maskStrideFloats < width) return VTX_ERROR_BAD_ARGUMENT;
  return Guarded([&] {
    cv::Mat target = Wrap(dst, width, height, dstStride, CV_8UC1);
    const cv::Mat spectrum = Wrap(src, width, height, srcStride, CV_32FC2);
    Spectrum x{src, static_cast<size_t>(srcStride) / sizeof(float), height, width};
    x.mask = mask;
    x.maskStep = static_cast<size_t>(maskStrideFloats);
    x.keep = keep;
    if (width == 1 || height == 1) {
      // A single row or column: a complex copy of it is as small as the
      // packed plane would be.
      cv::Mat work = spectrum.clone();
      if (mask != nullptr) {
        for (int32_t k = 0; k < height; ++k)
          for (int32_t l = 0; l < width; ++l)
            if (!x.kept(k, l)) work.at<cv::Vec2f>(k, l) = cv::Vec2f(0.0f, 0.0f);
      }
      cv::dft(work, work, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_COMPLEX_OUTPUT);
      cv::Mat parts[2];
      cv::split(work, parts);
      cv::Mat out = target;
      parts[0].convertTo(out, CV_8U);  // rounds to nearest, saturates
      vantix::KeepInPlace(out, target);
      return VTX_SUCCESS;
    }
    cv::Mat plane(height, width, CV_32FC1);
    PackCcs(x, plane.ptr<float>(), static_cast<size_t>(width));
    cv::dft(plane, plane, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    cv::Mat out = target;
    plane.convertTo(out, CV_8U);  // rounds to nearest, saturates
    vantix::KeepInPlace(out, target);
    return VTX_SUCCESS;
  });
}

}  // namespace

int32_t vtxIFFTf32(const float* src, int32_t srcWidthFloats, int32_t height, int32_t srcStride,
                   uint8_t* dst, int32_t dstStride) {
  return InverseTransform(src, srcWidthFloats, height, srcStride, nullptr, 0, 0.0f, dst, dstStride);
}

int32_t vtxIFFTMaskedf32(const float* src, int32_t srcWidthFloats, int32_t height,
                         int32_t srcStride, const float* mask, int32_t maskStrideFloats, float keep,
                         uint8_t* dst, int32_t dstStride) {
  if (mask == nullptr) return VTX_ERROR_BAD_ARGUMENT;
  return InverseTransform(src, srcWidthFloats, height, srcStride, mask, maskStrideFloats, keep, dst,
                          dstStride);
}

namespace {

// The masked inverse of a packed spectrum in a working plane: `own`
// (ownStride bytes per row), which may be src itself (in place).
int32_t PackedMaskedInverse(const float* src, int32_t srcStride, float* own, int32_t ownStride,
                            int32_t width, int32_t height, const uint8_t* marks,
                            int32_t marksStride, int32_t keepMarked, uint8_t* dst,
                            int32_t dstStride) {
  const size_t extent = vantix::PlaneExtent(height, srcStride, 4 * int64_t(width));
  const int32_t markBytes = (width + 7) / 8;
  const size_t marksExtent = vantix::PlaneExtent(height, marksStride, markBytes);
  const size_t dstExtent = vantix::PlaneExtent(height, dstStride, width);
  const bool apart = own != src;
  const size_t ownExtent = apart ? vantix::PlaneExtent(height, ownStride, 4 * int64_t(width)) : 0;
  // The pixels may go over the working plane itself: row r of them ends
  // before row r + 1 of the transformed plane begins.
  const bool intoOwn = dst == reinterpret_cast<uint8_t*>(own) &&
                       dstStride >= width && dstStride <= ownStride;
  if (!ValidPlane(src, width, height, srcStride, 4) || width < 2 || height < 2 ||
      (width & 1) != 0 || (height & 1) != 0 || (srcStride & 3) != 0 ||
      (reinterpret_cast<uintptr_t>(src) & 3) != 0 ||
      !ValidPlane(dst, width, height, dstStride, 1) ||
      (marks != nullptr && marksStride < markBytes) ||
      (apart && (!ValidPlane(own, width, height, ownStride, 4) || (ownStride & 3) != 0 ||
                 (reinterpret_cast<uintptr_t>(own) & 3) != 0 ||
                 vantix::Overlaps(src, extent, own, ownExtent) ||
                 (marks != nullptr && vantix::Overlaps(own, ownExtent, marks, marksExtent)) ||
                 (!intoOwn && vantix::Overlaps(own, ownExtent, dst, dstExtent)))) ||
      ((!intoOwn || apart) && vantix::Overlaps(src, extent, dst, dstExtent)) ||
      (own == src && marks != nullptr && vantix::Overlaps(src, extent, marks, marksExtent))) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    Spectrum x{src, static_cast<size_t>(srcStride) / sizeof(float), height, width};
    x.packed = true;
    x.marks = marks;
    x.maskStep = static_cast<size_t>(marksStride);
    x.keepEqual = keepMarked != 0;
    // The Hermitian plane is made in the given plane (in place: over the
    // spectrum itself) and transformed back where it lies.
    PackCcs(x, own, static_cast<size_t>(ownStride) / sizeof(float));
    cv::Mat plane = Wrap(own, width, height, ownStride, CV_32FC1);
    cv::dft(plane, plane, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    if (intoOwn) {
      // Row by row through a row of pixels: each row is read before its
      // pixels are written.
      cv::Mat line(1, width, CV_8UC1);
      for (int32_t r = 0; r < height; ++r) {
        plane.row(r).convertTo(line, CV_8U);  // rounds to nearest, saturates
        memcpy(dst + static_cast<size_t>(r) * dstStride, line.data, static_cast<size_t>(width));
      }
      return VTX_SUCCESS;
    }
    cv::Mat target = Wrap(dst, width, height, dstStride, CV_8UC1);
    cv::Mat out = target;
    plane.convertTo(out, CV_8U);  // rounds to nearest, saturates
    vantix::KeepInPlace(out, target);
    return VTX_SUCCESS;
  });
}

}  // namespace

int32_t vtxIFFTPackedMaskedInPlacef32(float* spectrum, int32_t width, int32_t height,
                                      int32_t stride, const uint8_t* marks, int32_t marksStride,
                                      int32_t keepMarked, uint8_t* dst, int32_t dstStride) {
  return PackedMaskedInverse(spectrum, stride, spectrum, stride, width, height, marks,
                             marksStride, keepMarked, dst, dstStride);
}

int32_t vtxIFFTPackedMaskedIntof32(const float* src, int32_t width, int32_t height,
                                   int32_t srcStride, const uint8_t* marks, int32_t marksStride,
                                   int32_t keepMarked, float* work, int32_t workStride,
                                   uint8_t* dst, int32_t dstStride) {
  if (work == nullptr || work == src) return VTX_ERROR_BAD_ARGUMENT;
  return PackedMaskedInverse(src, srcStride, work, workStride, width, height, marks, marksStride,
                             keepMarked, dst, dstStride);
}

// --- Singular value decomposition --------------------------------------------------

int32_t vtxSVDf32(const float* A, int32_t rows, int32_t cols, float* w, float* U, float* Vt,
                  float* work1, float* work2) {
  (void)work1;
  (void)work2;
  if (A == nullptr || w == nullptr || U == nullptr || Vt == nullptr || rows <= 0 || cols <= 0 ||
      rows > 4096 || cols > 4096) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  const int64_t n = static_cast<int64_t>(rows) * cols;
  for (int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(A[i])) return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    const cv::Mat a(rows, cols, CV_32FC1, const_cast<float*>(A));
    cv::Mat sw, su, svt;
    cv::SVD::compute(a, sw, su, svt, cv::SVD::FULL_UV);
    const int32_t k = std::min(rows, cols);
    if (sw.rows < k || su.rows != rows || su.cols != rows || svt.rows != cols || svt.cols != cols) {
      return VTX_ERROR_INTERNAL;
    }
    for (int32_t i = 0; i < k; ++i) w[i] = sw.at<float>(i);
    // Left singular vectors one per row (column-major U).
    for (int32_t v = 0; v < rows; ++v) {
      for (int32_t i = 0; i < rows; ++i) U[v * rows + i] = su.at<float>(i, v);
    }
    for (int32_t r = 0; r < cols; ++r) {
      for (int32_t c = 0; c < cols; ++c) Vt[r * cols + c] = svt.at<float>(r, c);
    }
    return VTX_SUCCESS;
  });
}
