// Set-up, aligned memory and colour conversion of the image-primitives layer.
//
// The 4:2:0 conversions are the camera-preview path and are written with the
// toolkit's portable vector types (SSE on x86, NEON on ARM); every vector loop
// has a scalar tail that computes exactly the same integers.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include <memory>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>
#include <opencv2/imgproc.hpp>

#include "vantix/vantix.h"
#include "vantix/vantix_common.h"

namespace vantix {

namespace {

// The toolkit's matrix allocator, made safe under memory exhaustion: the
// standard one takes the pixel block first and then its bookkeeping record,
// and loses the pixel block when the record cannot be allocated.  This one
// takes the record first and releases it when the pixel block fails, so a
// failed matrix allocation throws with nothing left behind.  Same blocks,
// same alignment, same layout as the standard allocator.
class ExhaustionSafeAllocator : public cv::MatAllocator {
public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                         cv::AccessFlag /*flags*/,
                         cv::UMatUsageFlags /*usageFlags*/) const override {
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; i--) {
      if (step != nullptr) {
        if (data0 != nullptr && step[i] != cv::Mat::AUTO_STEP) {
          CV_Assert(total <= step[i]);
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= static_cast<size_t>(sizes[i]);
    }
    cv::UMatData* u = new cv::UMatData(this);
    if (data0 != nullptr) {
      u->flags |= cv::UMatData::USER_ALLOCATED;
      u->data = u->origdata = static_cast<uchar*>(data0);
    } else {
      try {
        u->data = u->origdata = static_cast<uchar*>(cv::fastMalloc(total));
      } catch (...) {
        delete u;
        throw;
      }
    }
    u->size = total;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag /*flags*/,
                cv::UMatUsageFlags /*usageFlags*/) const override {
    return u != nullptr;
  }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
      cv::fastFree(u->origdata);
      u->origdata = nullptr;
    }
    delete u;
  }
};

// The toolkit's parallel loops, run on the caller's thread.  Without it the
// toolkit asks its thread-pool runtime for the number of threads before
// every parallel loop even when threading is off, and that runtime builds
// process-wide state on first use: an allocation failing there left later
// calls spinning forever.  With this backend the runtime is never reached.
class CallerThreadBackend : public cv::parallel::ParallelForAPI {
public:
  void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
    if (tasks > 0) body(0, tasks, data);
  }
  int getThreadNum() const override { return 0; }
  int getNumThreads() const override { return 1; }
  int setNumThreads(int /*nThreads*/) override { return 1; }
  const char* getName() const override { return "caller-thread"; }
};

}  // namespace

void EnsureSingleThreaded() {
  // One call per process; the static initialisation is thread-safe.  A
  // failure (an exhausted heap while the toolkit sets itself up) throws out
  // of the initialisation, which runs again at the next call.
  static const bool done = [] {
    cv::parallel::setParallelForBackend(std::make_shared<CallerThreadBackend>(), false);
    cv::setNumThreads(0);
    // Never released: matrices of the whole process may refer to it.
    static ExhaustionSafeAllocator* allocator = new ExhaustionSafeAllocator();
    cv::Mat::setDefaultAllocator(allocator);
    return true;
  }();
  (void)done;
}

}  // namespace vantix

using vantix::Guarded;
using vantix::ValidPlane;
using vantix::Wrap;

// --- Set-up and memory ---------------------------------------------------------

int32_t vtxSetOperationMode(int32_t /*mode*/) {
  return Guarded([] { return VTX_SUCCESS; });
}

int32_t vtxMemInit(void) {
  return Guarded([] { return VTX_SUCCESS; });
}

int32_t vtxMemDeInit(void) { return VTX_SUCCESS; }

int32_t vtxCleanUp(void) { return VTX_SUCCESS; }

void* vtxMemAlloc(uint32_t bytes, uint32_t alignment) {
  if (alignment < 16) alignment = 16;
  if ((alignment & (alignment - 1)) != 0) return nullptr;
  void* block = nullptr;
  const size_t size = bytes == 0 ? 1 : static_cast<size_t>(bytes);
  if (posix_memalign(&block, alignment, size) != 0) return nullptr;
  return block;
}

void vtxMemFree(void* ptr) { free(ptr); }

// --- Colour: fixed-point coefficients -----------------------------------------

namespace {

// 16-bit fixed point.  The forward chroma rows sum to exactly 0 so that every
// grey maps to neutral chroma 128.
constexpr int kShift = 16;
constexpr int kHalf = 1 << (kShift - 1);
constexpr int kYR = 19595, kYG = 38470, kYB = 7471;  // sum 65536
// Forward chroma in 15-bit fixed point (coefficients fit 16-bit lanes).
constexpr int kCShift = 15;
constexpr int kCbR = -5529, kCbG = -10855, kCbB = 16384;  // sum 0
constexpr int kCrR = 16384, kCrG = -13720, kCrB = -2664;  // sum 0
// Inverse in 14-bit fixed point, so that coefficient and rounding term fit
// 16-bit lanes (one multiply-add instruction per four pairs).
constexpr int kInvShift = 14;
constexpr int kInvHalf = 1 << (kInvShift - 1);
constexpr int kRCr = 22970;                 // 1.402
constexpr int kGCb = -5638, kGCr = -11700;  // -0.344136, -0.714136
constexpr int kBCb = 29032;                 // 1.772

inline uint8_t Sat8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline uint8_t Luma(int r, int g, int b) {
  return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kHalf) >> kShift);
}

// Chroma of a 2 x 2 block from the sums of its four pixels: the mean's value
// rounded to nearest, saturated.
constexpr int kBlockShift = kCShift + 2;  // the sums hold four pixels
constexpr int kBlockBias = (128 << kBlockShift) + (1 << (kBlockShift - 1));

// (Cb, Cr) at out, or (Cr, Cb) when kCrFirst.
template <bool kCrFirst = false>
inline void BlockChroma(int sr, int sg, int sb, uint8_t* out) {
  out[kCrFirst ? 1 : 0] = Sat8((kCbR * sr + kCbG * sg + kCbB * sb + kBlockBias) >> kBlockShift);
  out[kCrFirst ? 0 : 1] = Sat8((kCrR * sr + kCrG * sg + kCrB * sb + kBlockBias) >> kBlockShift);
}

#if CV_SIMD128
// Loads 16 pixels of two rows and returns the per-pixel vertical sums of
// each channel (16-bit lanes, low and high half).
template <int kBpp>
inline void ColumnSums(const uint8_t* s0, const uint8_t* s1, cv::v_int16x8 sums[3][2]) {
  cv::v_uint8x16 a[4], b[4];
  if (kBpp == 3) {
    cv::v_load_deinterleave(s0, a[0], a[1], a[2]);
    cv::v_load_deinterleave(s1, b[0], b[1], b[2]);
  } else {
    cv::v_load_deinterleave(s0, a[0], a[1], a[2], a[3]);
    cv::v_load_deinterleave(s1, b[0], b[1], b[2], b[3]);
  }
  for (int ch = 0; ch < 3; ++ch) {
    cv::v_uint16x8 a0, a1, b0, b1;
    cv::v_expand(a[ch], a0, a1);
    cv::v_expand(b[ch], b0, b1);
    sums[ch][0] = cv::v_reinterpret_as_s16(a0 + b0);
    sums[ch][1] = cv::v_reinterpret_as_s16(a1 + b1);
  }
}

// Chroma of 8 blocks from the column sums of 16 pixels: the multiply-add of
// each channel adds the two columns of a block, so the block sum never has
// to be formed.
inline cv::v_int16x8 ChromaOf8(const cv::v_int16x8 sums[3][2], int cR, int cG, int cB) {
  const cv::v_int32x4 bias = cv::v_setall_s32(kBlockBias);
  const cv::v_int16x8 kr = cv::v_setall_s16(static_cast<short>(cR));
  const cv::v_int16x8 kg = cv::v_setall_s16(static_cast<short>(cG));
  const cv::v_int16x8 kb = cv::v_setall_s16(static_cast<short>(cB));
  cv::v_int32x4 h[2];
  for (int k = 0; k < 2; ++k) {
    h[k] = (cv::v_dotprod(sums[0][k], kr) + cv::v_dotprod(sums[1][k], kg) +
            cv::v_dotprod(sums[2][k], kb) + bias) >>
           kBlockShift;
  }
  return cv::v_pack(h[0], h[1]);
}
#endif

// One chroma row of (Cb, Cr) pairs, or (Cr, Cb) when kCrFirst, from two
// source rows.
template <int kBpp, bool kCrFirst = false>
void ChromaRow(const uint8_t* s0, const uint8_t* s1, int32_t pairs, uint8_t* c) {
  int32_t i = 0;
#if CV_SIMD128
  // 16 pairs (32 pixels) per step.
  for (; i + 16 <= pairs; i += 16) {
    cv::v_int16x8 lo[3][2], hi[3][2];
    ColumnSums<kBpp>(s0 + 2 * kBpp * i, s1 + 2 * kBpp * i, lo);
    ColumnSums<kBpp>(s0 + 2 * kBpp * i + 16 * kBpp, s1 + 2 * kBpp * i + 16 * kBpp, hi);
    const cv::v_uint8x16 cb =
        cv::v_pack_u(ChromaOf8(lo, kCbR, kCbG, kCbB), ChromaOf8(hi, kCbR, kCbG, kCbB));
    const cv::v_uint8x16 cr =
        cv::v_pack_u(ChromaOf8(lo, kCrR, kCrG, kCrB), ChromaOf8(hi, kCrR, kCrG, kCrB));
    if (kCrFirst) {
      cv::v_store_interleave(c + 2 * i, cr, cb);
    } else {
      cv::v_store_interleave(c + 2 * i, cb, cr);
    }
  }
#endif
  for (; i < pairs; ++i) {
    const int o = 2 * kBpp * i;
    const int sr = s0[o] + s0[o + kBpp] + s1[o] + s1[o + kBpp];
    const int sg = s0[o + 1] + s0[o + kBpp + 1] + s1[o + 1] + s1[o + kBpp + 1];
    const int sb = s0[o + 2] + s0[o + kBpp + 2] + s1[o + 2] + s1[o + kBpp + 2];
    BlockChroma<kCrFirst>(sr, sg, sb, c + 2 * i);
  }
}

#if CV_SIMD128
// Luma of 8 pixels from 16-bit channel lanes, same formula as Luma().
inline cv::v_uint16x8 Luma8(const cv::v_uint16x8& r, const cv::v_uint16x8& g,
                            const cv::v_uint16x8& b) {
  cv::v_uint32x4 r0, r1, g0, g1, b0, b1;
  cv::v_mul_expand(r, cv::v_setall_u16(kYR), r0, r1);
  cv::v_mul_expand(g, cv::v_setall_u16(kYG), g0, g1);
  cv::v_mul_expand(b, cv::v_setall_u16(kYB), b0, b1);
  const cv::v_uint32x4 half = cv::v_setall_u32(kHalf);
  return cv::v_pack((r0 + g0 + b0 + half) >> kShift, (r1 + g1 + b1 + half) >> kShift);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Luma of packed RGB, eight pixels per step with AVX2: each 128-bit half
// holds four pixels (16 bytes loaded, 12 used); (R, G) pairs and B are spread
// to 16-bit lanes for two multiply-adds, and G lands pre-shifted by 16 to add
// the part of its weight above 2^15: the same integer sum as Luma().  Reads
// reach 4 bytes past the eight pixels, so it stops 10 pixels before the end;
// returns the pixels done.  Each step writes only bytes of pixels it has read.
__attribute__((target("avx2"))) int32_t LumaRow3Avx2(const uint8_t* s, int32_t width, uint8_t* d) {
  const __m256i takeRG = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
                                          0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m256i takeB =
      _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1, -1,
                       5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m256i takeG16 =
      _mm256_setr_epi8(-1, -1, 1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 1, -1,
                       -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1);
  const __m256i weightsRG = _mm256_set1_epi32((kYG - 65536) * 65536 + kYR);
  const __m256i weightB = _mm256_set1_epi32(kYB);
  const __m256i half = _mm256_set1_epi32(kHalf);
  const __m256i lowBytes =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
  int32_t x = 0;
  for (; x + 10 <= width; x += 8) {
    const uint8_t* p = s + 3 * x;
    const __m256i raw = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(raw, takeRG), weightsRG),
                                   _mm256_madd_epi16(_mm256_shuffle_epi8(raw, takeB), weightB));
    sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_shuffle_epi8(raw, takeG16), half));
    const __m256i bytes = _mm256_permutevar8x32_epi32(
        _mm256_shuffle_epi8(_mm256_srli_epi32(sum, kShift), lowBytes), gather);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm256_castsi256_si128(bytes));
  }
  return x;
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

std::atomic<bool> g_allowColourAvx2{true};

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the RGB888 colour rows take their 256-bit loops: the processor has
// them and they are allowed (vtxAllowColourAvx2).
bool UseColourAvx2() {
  return g_allowColourAvx2.load(std::memory_order_relaxed) && HasAvx2();
}
#endif

// One row of luma from `bpp`-byte pixels (3 or 4).
template <int kBpp>
void LumaRow(const uint8_t* s, int32_t width, uint8_t* d) {
  int32_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (kBpp == 3 && UseColourAvx2()) x = LumaRow3Avx2(s, width, d);
#endif
#if CV_SIMD128
  for (; x + 16 <= width; x += 16) {
    cv::v_uint8x16 r, g, b, a;
    if (kBpp == 3) {
      cv::v_load_deinterleave(s + 3 * x, r, g, b);
    } else {
      cv::v_load_deinterleave(s + 4 * x, r, g, b, a);
    }
    cv::v_uint16x8 r0, r1, g0, g1, b0, b1;
    cv::v_expand(r, r0, r1);
    cv::v_expand(g, g0, g1);
    cv::v_expand(b, b0, b1);
    cv::v_store(d + x, cv::v_pack(Luma8(r0, g0, b0), Luma8(r1, g1, b1)));
  }
#endif
  for (; x < width; ++x) d[x] = Luma(s[kBpp * x], s[kBpp * x + 1], s[kBpp * x + 2]);
}

// RGB(A) to 4:2:0 with `bpp` bytes per source pixel (3 or 4).
int32_t ToYCbCr420(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, int bpp,
                   uint8_t* dstY, uint8_t* dstC, int32_t dstYStride, int32_t dstCStride,
                   bool crFirst = false) {
  if (!ValidPlane(src, width, height, srcStride, bpp) ||
      !ValidPlane(dstY, width, height, dstYStride, 1) || dstC == nullptr ||
      dstCStride < std::max(2 * (width / 2), 1)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
    uint8_t* d = dstY + static_cast<size_t>(y) * dstYStride;
    if (bpp == 3) {
      LumaRow<3>(s, width, d);
    } else {
      LumaRow<4>(s, width, d);
    }
  }
  const int32_t pairs = width / 2;
  for (int32_t cy = 0; cy < height / 2; ++cy) {
    const uint8_t* s0 = src + static_cast<size_t>(2 * cy) * srcStride;
    const uint8_t* s1 = s0 + srcStride;
    uint8_t* c = dstC + static_cast<size_t>(cy) * dstCStride;
    if (bpp == 3 && crFirst) {
      ChromaRow<3, true>(s0, s1, pairs, c);
    } else if (bpp == 3) {
      ChromaRow<3>(s0, s1, pairs, c);
    } else {
      ChromaRow<4>(s0, s1, pairs, c);
    }
  }
  return VTX_SUCCESS;
}

// Per-pair colour offsets dR, dG, dB (rounded) of one chroma pair.
inline void PairOffsets(int cb, int cr, int& dr, int& dg, int& db) {
  cb -= 128;
  cr -= 128;
  dr = (kRCr * cr + kInvHalf) >> kInvShift;
  dg = (kGCb * cb + kGCr * cr + kInvHalf) >> kInvShift;
  db = (kBCb * cb + kInvHalf) >> kInvShift;
}

// Scalar conversion of pixels [x0, width) of one luma row with the chroma row
// `c` (null = neutral) of (Cb, Cr) pairs, or (Cr, Cb) pairs when kCrFirst.
// `pairs` chroma pairs exist on the row.
template <int kBpp, bool kCrFirst = false>
void YuvRowScalar(const uint8_t* yrow, const uint8_t* c, int32_t pairs, int32_t x0, int32_t width,
                  uint8_t* d) {
  for (int32_t x = x0; x < width; ++x) {
    int dr = 0, dg = 0, db = 0;
    if (c != nullptr && pairs > 0) {
      const int32_t p = std::min(x / 2, pairs - 1);
      PairOffsets(c[2 * p + (kCrFirst ? 1 : 0)], c[2 * p + (kCrFirst ? 0 : 1)], dr, dg, db);
    }
    const int yv = yrow[x];
    d[kBpp * x] = Sat8(yv + dr);
    d[kBpp * x + 1] = Sat8(yv + dg);
    d[kBpp * x + 2] = Sat8(yv + db);
    if (kBpp == 4) d[kBpp * x + 3] = 255;
  }
}

#if CV_SIMD128
// Offsets of eight pairs (int16 lanes, chroma minus 128), same integer
// formula as PairOffsets: each product pair is one multiply-add.
inline cv::v_int16x8 DotShift(const cv::v_int16x8& a, const cv::v_int16x8& b,
                              const cv::v_int16x8& coef) {
  cv::v_int16x8 lo, hi;
  cv::v_zip(a, b, lo, hi);
  return cv::v_pack(cv::v_dotprod(lo, coef) >> kInvShift, cv::v_dotprod(hi, coef) >> kInvShift);
}

inline void VecOffsets(const cv::v_int16x8& cb, const cv::v_int16x8& cr, cv::v_int16x8& dr,
                       cv::v_int16x8& dg, cv::v_int16x8& db) {
  const cv::v_int16x8 one = cv::v_setall_s16(1);
  const cv::v_int16x8 cR =
      cv::v_int16x8(kRCr, kInvHalf, kRCr, kInvHalf, kRCr, kInvHalf, kRCr, kInvHalf);
  const cv::v_int16x8 cB =
      cv::v_int16x8(kBCb, kInvHalf, kBCb, kInvHalf, kBCb, kInvHalf, kBCb, kInvHalf);
  const cv::v_int16x8 cG = cv::v_int16x8(kGCb, kGCr, kGCb, kGCr, kGCb, kGCr, kGCb, kGCr);
  dr = DotShift(cr, one, cR);
  db = DotShift(cb, one, cB);
  // The rounding term of G does not fit beside two products: added after.
  cv::v_int16x8 lo, hi;
  cv::v_zip(cb, cr, lo, hi);
  const cv::v_int32x4 half = cv::v_setall_s32(kInvHalf);
  dg = cv::v_pack((cv::v_dotprod(lo, cG) + half) >> kInvShift,
                  (cv::v_dotprod(hi, cG) + half) >> kInvShift);
}

// Adds per-pixel offsets (int16) to 16 luma bytes and saturates.
inline cv::v_uint8x16 AddSat(const cv::v_uint8x16& y, const cv::v_int16x8& lo,
                             const cv::v_int16x8& hi) {
  cv::v_uint16x8 y0, y1;
  cv::v_expand(y, y0, y1);
  return cv::v_pack_u(cv::v_reinterpret_as_s16(y0) + lo, cv::v_reinterpret_as_s16(y1) + hi);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Packed RGB of 32 pixels per step with AVX2, for one or two luma rows over
// one row of chroma pairs ((Cr, Cb) when kCrFirst): each 128-bit half holds
// 16 pixels and does the integer steps of PairOffsets and Sat8 (multiply-adds
// of 16-bit lanes, arithmetic shifts, saturating packs), so every byte is the
// scalar one.  Stops where the 128-bit loop's condition would; returns the
// pixels done.
#define ORVA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Offsets of the pairs (16-bit lanes) spread to the pixels and added to the
// luma with unsigned saturation.
ORVA_AVX2_INLINE __m256i AddPairOffsets(__m256i y, __m256i d) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(y, zero), _mm256_unpacklo_epi16(d, d));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(y, zero), _mm256_unpackhi_epi16(d, d));
  return _mm256_packus_epi16(lo, hi);
}

// (a * coef.lo + b * coef.hi + add) >> kInvShift of each 16-bit lane pair,
// packed back to 16 bits with saturation.
ORVA_AVX2_INLINE __m256i DotShift16(__m256i a, __m256i b, __m256i coef, __m256i add) {
  const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), coef), add);
  const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), coef), add);
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, kInvShift), _mm256_srai_epi32(hi, kInvShift));
}

// One third of 16 packed RGB pixels (per half) gathered from the channels.
ORVA_AVX2_INLINE __m256i RgbPart(__m256i R, __m256i G, __m256i B, __m256i mr, __m256i mg,
                                 __m256i mb) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(R, mr), _mm256_shuffle_epi8(G, mg)),
                         _mm256_shuffle_epi8(B, mb));
}

template <bool kCrFirst>
__attribute__((target("avx2"))) int32_t YuvRows3Avx2(const uint8_t* y0, const uint8_t* y1,
                                                     const uint8_t* c, int32_t pairs,
                                                     int32_t width, uint8_t* d0, uint8_t* d1) {
  // (Cr, Cb) bytes of eight pairs per half split into eight Cr, eight Cb.
  const __m256i split = _mm256_setr_epi8(
      0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
      0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i cR = _mm256_set1_epi32((kInvHalf << 16) | (kRCr & 0xFFFF));
  const __m256i cB = _mm256_set1_epi32((kInvHalf << 16) | (kBCb & 0xFFFF));
  const __m256i cG = _mm256_set1_epi32((kGCr * 65536) | (kGCb & 0xFFFF));
  const __m256i half = _mm256_set1_epi32(kInvHalf);
  // Bytes of 16 R, G, B pixels (one half) in RGB order: three 16-byte parts,
  // each gathered from the three channels.
  const __m256i r0 = _mm256_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5,
                                      0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
  const __m256i g0 = _mm256_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1,
                                      -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
  const __m256i b0 = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1,
                                      -1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m256i r1 = _mm256_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1,
                                      -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
  const __m256i g1 = _mm256_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10,
                                      5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
  const __m256i b1 = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1,
                                      -1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
  const __m256i r2 = _mm256_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1,
                                      -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15,
                                      -1, -1);
  const __m256i g2 = _mm256_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15,
                                      -1, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1,
                                      15, -1);
  const __m256i b2 = _mm256_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1,
                                      15, 10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1,
                                      -1, 15);
  int32_t x = 0;
  for (; x + 32 <= width && (x + 32) / 2 <= pairs; x += 32) {
    const __m256i cc = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x)), split);
    const __m256i first = _mm256_sub_epi16(_mm256_unpacklo_epi8(cc, zero), bias);
    const __m256i second = _mm256_sub_epi16(_mm256_unpackhi_epi8(cc, zero), bias);
    const __m256i cr = kCrFirst ? first : second;
    const __m256i cb = kCrFirst ? second : first;
    const __m256i dr = DotShift16(cr, one, cR, zero);
    const __m256i db = DotShift16(cb, one, cB, zero);
    const __m256i dg = DotShift16(cb, cr, cG, half);
    const uint8_t* ys[2] = {y0, y1};
    uint8_t* ds[2] = {d0, d1};
    for (int r = 0; r < 2; ++r) {
      if (ys[r] == nullptr) continue;
      const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys[r] + x));
      const __m256i R = AddPairOffsets(yv, dr), G = AddPairOffsets(yv, dg);
      const __m256i B = AddPairOffsets(yv, db);
      const __m256i p0 = RgbPart(R, G, B, r0, g0, b0), p1 = RgbPart(R, G, B, r1, g1, b1);
      const __m256i p2 = RgbPart(R, G, B, r2, g2, b2);
      uint8_t* out = ds[r] + 3 * x;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p0, p1, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                          _mm256_permute2x128_si256(p2, p0, 0x30));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                          _mm256_permute2x128_si256(p1, p2, 0x31));
    }
  }
  return x;
}
#endif

// One chroma row serves `rows` (1 or 2) luma rows.
template <int kBpp, bool kCrFirst = false>
void YuvRows(const uint8_t* y0, const uint8_t* y1, const uint8_t* c, int32_t pairs, int32_t width,
             uint8_t* d0, uint8_t* d1) {
  int32_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (kBpp == 3 && c != nullptr && UseColourAvx2())
    x = YuvRows3Avx2<kCrFirst>(y0, y1, c, pairs, width, d0, d1);
#endif
#if CV_SIMD128
  if (c != nullptr) {
    const cv::v_int16x8 bias = cv::v_setall_s16(128);
    const cv::v_uint8x16 alpha = cv::v_setall_u8(255);
    // 32 pixels (16 pairs) per step; only whole pairs that exist are read.
    for (; x + 32 <= width && (x + 32) / 2 <= pairs; x += 32) {
      cv::v_uint8x16 cb8, cr8;
      if (kCrFirst) {
        cv::v_load_deinterleave(c + x, cr8, cb8);
      } else {
        cv::v_load_deinterleave(c + x, cb8, cr8);
      }
      cv::v_uint16x8 cbl, cbh, crl, crh;
      cv::v_expand(cb8, cbl, cbh);
      cv::v_expand(cr8, crl, crh);
      const cv::v_int16x8 cbs[2] = {cv::v_reinterpret_as_s16(cbl) - bias,
                                    cv::v_reinterpret_as_s16(cbh) - bias};
      const cv::v_int16x8 crs[2] = {cv::v_reinterpret_as_s16(crl) - bias,
                                    cv::v_reinterpret_as_s16(crh) - bias};
      cv::v_int16x8 dr[2], dg[2], db[2];  // per pair, 16 pairs
      for (int k = 0; k < 2; ++k) VecOffsets(cbs[k], crs[k], dr[k], dg[k], db[k]);
      // Per pixel: every pair offset twice.
      cv::v_int16x8 pr[4], pg[4], pb[4];
      cv::v_zip(dr[0], dr[0], pr[0], pr[1]);
      cv::v_zip(dr[1], dr[1], pr[2], pr[3]);
      cv::v_zip(dg[0], dg[0], pg[0], pg[1]);
      cv::v_zip(dg[1], dg[1], pg[2], pg[3]);
      cv::v_zip(db[0], db[0], pb[0], pb[1]);
      cv::v_zip(db[1], db[1], pb[2], pb[3]);
      const uint8_t* ys[2] = {y0, y1};
      uint8_t* ds[2] = {d0, d1};
      for (int r = 0; r < 2; ++r) {
        if (ys[r] == nullptr) continue;
        for (int h = 0; h < 2; ++h) {
          const cv::v_uint8x16 yv = cv::v_load(ys[r] + x + 16 * h);
          const cv::v_uint8x16 R = AddSat(yv, pr[2 * h], pr[2 * h + 1]);
          const cv::v_uint8x16 G = AddSat(yv, pg[2 * h], pg[2 * h + 1]);
          const cv::v_uint8x16 B = AddSat(yv, pb[2 * h], pb[2 * h + 1]);
          uint8_t* out = ds[r] + kBpp * (x + 16 * h);
          if (kBpp == 3) {
            cv::v_store_interleave(out, R, G, B);
          } else {
            cv::v_store_interleave(out, R, G, B, alpha);
          }
        }
      }
    }
  }
#endif
  YuvRowScalar<kBpp, kCrFirst>(y0, c, pairs, x, width, d0);
  if (y1 != nullptr) YuvRowScalar<kBpp, kCrFirst>(y1, c, pairs, x, width, d1);
}

template <int kBpp>
int32_t FromYCbCr420(const uint8_t* srcY, const uint8_t* srcC, int32_t width, int32_t height,
                     int32_t srcYStride, int32_t srcCStride, uint8_t* dst, int32_t dstStride) {
  if (!ValidPlane(srcY, width, height, srcYStride, 1) || srcC == nullptr ||
      srcCStride < std::max(2 * (width / 2), 1) ||
      !ValidPlane(dst, width, height, dstStride, kBpp)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  const int32_t pairs = width / 2;
  const int32_t chromaRows = height / 2;
  for (int32_t y = 0; y < height; y += 2) {
    // Row y and y + 1 share chroma row y / 2; the last row of an odd height
    // uses the last chroma row that exists.
    const int32_t cy = std::min(y / 2, chromaRows - 1);
    const uint8_t* c =
        (chromaRows > 0 && pairs > 0) ? srcC + static_cast<size_t>(cy) * srcCStride : nullptr;
    const uint8_t* y0 = srcY + static_cast<size_t>(y) * srcYStride;
    const uint8_t* y1 = (y + 1 < height) ? y0 + srcYStride : nullptr;
    uint8_t* d0 = dst + static_cast<size_t>(y) * dstStride;
    uint8_t* d1 = (y + 1 < height) ? d0 + dstStride : nullptr;
    YuvRows<kBpp>(y0, y1, c, pairs, width, d0, d1);
  }
  return VTX_SUCCESS;
}

// cvtColor over caller planes for the conversions whose toolkit code is
// exactly the matrix above (grey) or involves no arithmetic (channel moves).
int32_t CvtPlanes(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, int srcBpp,
                  uint8_t* dst, int32_t dstStride, int dstBpp, int code) {
  if (!ValidPlane(src, width, height, srcStride, srcBpp) ||
      !ValidPlane(dst, width, height, dstStride, dstBpp)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    cv::Mat s = Wrap(src, width, height, srcStride, CV_8UC(srcBpp));
    cv::Mat target = Wrap(dst, width, height, dstStride, CV_8UC(dstBpp));
    if (vantix::Overlaps(src, vantix::PlaneExtent(height, srcStride, int64_t(width) * srcBpp), dst,
                         vantix::PlaneExtent(height, dstStride, int64_t(width) * dstBpp))) {
      s = s.clone();
    }
    cv::Mat out = target;
    cv::cvtColor(s, out, code);
    vantix::KeepInPlace(out, target);
    return VTX_SUCCESS;
  });
}

}  // namespace

// --- Colour: entry points -----------------------------------------------------

int32_t vtxColorRGB888ToGrayu8(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                               uint8_t* dst, int32_t dstStride) {
  // Same luma as the 4:2:0 conversions, byte for byte.
  if (!ValidPlane(src, width, height, srcStride, 3) ||
      !ValidPlane(dst, width, height, dstStride, 1)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  for (int32_t y = 0; y < height; ++y) {
    // Row by row, read before written: a grey plane over its own RGB rows
    // (dst == src with dstStride == srcStride) converts correctly.
    LumaRow<3>(src + static_cast<size_t>(y) * srcStride, width,
               dst + static_cast<size_t>(y) * dstStride);
  }
  return VTX_SUCCESS;
}

int32_t vtxColorRGB888ToRGBA8888u8(const uint8_t* src, int32_t width, int32_t height,
                                   int32_t srcStride, uint8_t* dst, int32_t dstStride) {
  return CvtPlanes(src, width, height, srcStride, 3, dst, dstStride, 4, cv::COLOR_RGB2RGBA);
}

int32_t vtxColorRGBA8888ToRGB888u8(const uint8_t* src, int32_t width, int32_t height,
                                   int32_t srcStride, uint8_t* dst, int32_t dstStride) {
  return CvtPlanes(src, width, height, srcStride, 4, dst, dstStride, 3, cv::COLOR_RGBA2RGB);
}

int32_t vtxColorRGB888ToHSV888u8(const uint8_t* src, int32_t width, int32_t height,
                                 int32_t srcStride, uint8_t* dst, int32_t dstStride) {
  // _FULL: hue spread over 0..255 for a full turn.
  return CvtPlanes(src, width, height, srcStride, 3, dst, dstStride, 3, cv::COLOR_RGB2HSV_FULL);
}

int32_t vtxColorRGB888ToYCbCr420PseudoPlanaru8(const uint8_t* src, int32_t width, int32_t height,
                                               int32_t srcStride, uint8_t* dstY, uint8_t* dstC,
                                               int32_t dstYStride, int32_t dstCStride) {
  return ToYCbCr420(src, width, height, srcStride, 3, dstY, dstC, dstYStride, dstCStride);
}

int32_t vtxColorRGB888ToYCrCb420PseudoPlanaru8(const uint8_t* src, int32_t width, int32_t height,
                                               int32_t srcStride, uint8_t* dstY, uint8_t* dstC,
                                               int32_t dstYStride, int32_t dstCStride) {
  return ToYCbCr420(src, width, height, srcStride, 3, dstY, dstC, dstYStride, dstCStride, true);
}

int32_t vtxColorRGBA8888ToYCbCr420PseudoPlanaru8(const uint8_t* src, int32_t width, int32_t height,
                                                 int32_t srcStride, uint8_t* dstY, uint8_t* dstC,
                                                 int32_t dstYStride, int32_t dstCStride) {
  return ToYCbCr420(src, width, height, srcStride, 4, dstY, dstC, dstYStride, dstCStride);
}

int32_t vtxColorYCbCr420PseudoPlanarToRGB888u8(const uint8_t* srcY, const uint8_t* srcC,
                                               int32_t width, int32_t height, int32_t srcYStride,
                                               int32_t srcCStride, uint8_t* dst,
                                               int32_t dstStride) {
  return FromYCbCr420<3>(srcY, srcC, width, height, srcYStride, srcCStride, dst, dstStride);
}

int32_t vtxColorYCbCr420PseudoPlanarToRGBA8888u8(const uint8_t* srcY, const uint8_t* srcC,
                                                 int32_t width, int32_t height, int32_t srcYStride,
                                                 int32_t srcCStride, uint8_t* dst,
                                                 int32_t dstStride) {
  return FromYCbCr420<4>(srcY, srcC, width, height, srcYStride, srcCStride, dst, dstStride);
}

int32_t vtxColorYCrCb420RowsToRGBA8888u8(const uint8_t* y0, const uint8_t* y1,
                                         const uint8_t* crcb, int32_t pairs, int32_t width,
                                         uint8_t* dst0, uint8_t* dst1) {
  if (y0 == nullptr || dst0 == nullptr || width <= 0 || pairs < 0 ||
      (y1 != nullptr && dst1 == nullptr) || (crcb == nullptr && pairs > 0)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  YuvRows<4, true>(y0, y1, pairs > 0 ? crcb : nullptr, pairs, width, dst0, dst1);
  return VTX_SUCCESS;
}

int32_t vtxColorYCrCb420RowsToRGB888u8(const uint8_t* y0, const uint8_t* y1, const uint8_t* crcb,
                                       int32_t pairs, int32_t width, uint8_t* dst0,
                                       uint8_t* dst1) {
  if (y0 == nullptr || dst0 == nullptr || width <= 0 || pairs < 0 ||
      (y1 != nullptr && dst1 == nullptr) || (crcb == nullptr && pairs > 0)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  YuvRows<3, true>(y0, y1, pairs > 0 ? crcb : nullptr, pairs, width, dst0, dst1);
  return VTX_SUCCESS;
}

void vtxAllowColourAvx2(int32_t allow) {
  g_allowColourAvx2.store(allow != 0, std::memory_order_relaxed);
}

int32_t vtxColorCbCrSwapu8(const uint8_t* src, int32_t pairs, int32_t rows, int32_t srcStride,
                           uint8_t* dst, int32_t dstStride) {
  if (!ValidPlane(src, pairs, rows, srcStride, 2) || !ValidPlane(dst, pairs, rows, dstStride, 2)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
    uint8_t* d = dst + static_cast<size_t>(y) * dstStride;
    // Byte-wise through locals: correct for src == dst, and vectorised.
    for (int32_t i = 0; i < pairs; ++i) {
      const uint8_t a = s[2 * i];
      const uint8_t b = s[2 * i + 1];
      d[2 * i] = b;
      d[2 * i + 1] = a;
    }
  }
  return VTX_SUCCESS;
}
