// Separable resizers of packed RGB888 pixel blocks: bilinear (truncating,
// black half-pixel border when enlarging) and area (coverage weights,
// rounded).  Columns are filtered first into float rows, then rows.
#include "image/image_resize.h"

#include <stddef.h>
#include <string.h>

#include "image/avx512_kernels.h"
#include "image/nv21_rows.h"
#include "platform/target_clones.h"
#include "platform/status.h"
#include "vantix/vantix.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#if ORVA_HAS_AVX512_KERNELS || (defined(__x86_64__) && defined(__GNUC__))
#include <immintrin.h>
#endif

namespace ORVA {

namespace {

constexpr PathResult kResizeOk = kPathDone;
constexpr PathResult kResizeBadArgs = kPathBadInput;
constexpr PathResult kResizeNoMemory = kPathFailed;

bool ValidPlane(const void* p, int32_t w, int32_t h, int32_t pitch) {
    return p != nullptr && w > 0 && h > 0 && pitch > 0 &&
           static_cast<int64_t>(pitch) >= 3 * static_cast<int64_t>(w);
}

// Scratch block of `bytes` bytes from the primitives' allocator, or null when
// it cannot be had (including sizes beyond 32 bits).
void* ScratchAlloc(uint64_t bytes) {
    if (bytes == 0 || bytes > 0xFFFFFFF0ull) return nullptr;
    return vtxMemAlloc(static_cast<uint32_t>(bytes), 16);
}

// The column and row tables of one resize, in one scratch block of 16 bytes
// an entry; `block` is null when it cannot be had.
struct TapTables {
    ResizeTap* block;
    ResizeTap* columns;
    ResizeTap* rows;
    TapTables(int32_t dstW, int32_t dstH)
        : block(static_cast<ResizeTap*>(
              ScratchAlloc(16 * (static_cast<uint64_t>(dstW) + static_cast<uint64_t>(dstH))))),
          columns(block),
          rows(block != nullptr ? block + dstW : nullptr) {}
    ~TapTables() { vtxMemFree(block); }
    TapTables(const TapTables&) = delete;
    TapTables& operator=(const TapTables&) = delete;
};

// Converts a filtered value to a byte: truncation toward zero, negative values
// give 0, the low 8 bits are kept.
inline uint8_t StoreByte(float v) {
    v = v < 0.0f ? 0.0f : v;
    v = v > 16777216.0f ? 16777216.0f : v;
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// The three channels of the pixel at p (and the byte after them, which must
// be readable) as four floats.
#if defined(__SSE2__)
inline __m128 PixelFloats(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero));
}
#elif defined(__ARM_NEON)
inline float32x4_t PixelFloats(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    const uint8x8_t bytes = vreinterpret_u8_u32(vdup_n_u32(v));
    return vcvtq_f32_u32(vmovl_u16(vget_low_u16(vmovl_u8(bytes))));
}
#endif

// A destination column of the two-tap pass prepared once per resize: its
// weights in four lanes each and the offsets of its two pixels (in bytes of
// the row, or in floats of the converted row of FilterRowFloats).
struct WideColumn {
    float w0[4];
    float w1[4];
    int32_t o0, o1, pad[2];
};

// Horizontal two-tap pass of one source row into 3 * dstW floats: per
// channel w1 * p[i1] + w0 * p[i0].  The vector form takes one destination
// column per step in four lanes, of which the fourth is overwritten by the
// next column; where the column's second pixel follows its first, both come
// from one 8-byte load (`pairs`: every one of the first vecColumns columns
// does).  The vector form takes the first vecColumns columns (those before
// the first that reads the row's last pixel it reads at all, whose following
// bytes may not exist; never the last column), the scalar form, whose
// arithmetic is the same, the rest.
void FilterRowPairs(const uint8_t* row, const ResizeTap* columns, const WideColumn* wide,
                    int32_t dstW, int32_t vecColumns, bool pairs, float* out) {
    int32_t x = 0;
#if defined(__SSE2__) || defined(__ARM_NEON)
    for (; x < vecColumns; ++x) {
        const WideColumn& c = wide[x];
        const uint8_t* p0 = row + c.o0;
#if defined(__SSE2__)
        __m128 a, b;
        if (pairs || c.o1 == c.o0 + 3) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i h =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)), zero);
            a = _mm_cvtepi32_ps(_mm_unpacklo_epi16(h, zero));
            b = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_srli_si128(h, 6), zero));
        } else {
            a = PixelFloats(p0);
            b = PixelFloats(row + c.o1);
        }
        _mm_storeu_ps(out + 3 * x, _mm_add_ps(_mm_mul_ps(_mm_load_ps(c.w1), b),
                                              _mm_mul_ps(_mm_load_ps(c.w0), a)));
#else
        float32x4_t a, b;
        if (pairs || c.o1 == c.o0 + 3) {
            const uint16x8_t h = vmovl_u8(vld1_u8(p0));
            a = vcvtq_f32_u32(vmovl_u16(vget_low_u16(h)));
            b = vcvtq_f32_u32(vmovl_u16(vget_low_u16(vextq_u16(h, h, 3))));
        } else {
            a = PixelFloats(p0);
            b = PixelFloats(row + c.o1);
        }
        vst1q_f32(out + 3 * x,
                  vaddq_f32(vmulq_f32(vld1q_f32(c.w1), b), vmulq_f32(vld1q_f32(c.w0), a)));
#endif
    }
#endif
    for (; x < dstW; ++x) {
        const ResizeTap& t = columns[x];
        const uint8_t* p0 = row + 3 * static_cast<ptrdiff_t>(t.i0);
        const uint8_t* p1 = row + 3 * static_cast<ptrdiff_t>(t.i1);
        float* o = out + 3 * x;
        o[0] = t.w1 * static_cast<float>(p1[0]) + t.w0 * static_cast<float>(p0[0]);
        o[1] = t.w1 * static_cast<float>(p1[1]) + t.w0 * static_cast<float>(p0[1]);
        o[2] = t.w1 * static_cast<float>(p1[2]) + t.w0 * static_cast<float>(p0[2]);
    }
}

// The two-tap pass through the row's pixels converted to floats once: the
// `count` pixels from `lo` go to pixels[0 .. 3 * count), then one zero float
// (the fourth lane of the last pixel), and each column reads its two pixels
// there (offsets relative to lo).  The first `front` and the last `back` of
// those pixels lie outside the row and are 0 (a black border), the rest are
// read.  The same products and sums as FilterRowPairs; cheaper when the
// columns outnumber the pixels (enlarging).
void FilterRowFloats(const uint8_t* row, int32_t lo, int32_t count, int32_t front, int32_t back,
                     const WideColumn* wide, int32_t dstW, float* __restrict pixels,
                     float* __restrict out) {
    const uint8_t* first = row + 3 * (static_cast<ptrdiff_t>(lo) + front);
    const int32_t values = 3 * count;
    int32_t k = 0;
    for (; k < 3 * front; ++k) pixels[k] = 0.0f;
    for (; k < values - 3 * back; ++k) pixels[k] = static_cast<float>(first[k - 3 * front]);
    for (; k < values; ++k) pixels[k] = 0.0f;
    pixels[values] = 0.0f;
    int32_t x = 0;
#if defined(__SSE2__) || defined(__ARM_NEON)
    // The last column's fourth lane would land past the row: scalar.
    for (; x < dstW - 1; ++x) {
        const WideColumn& c = wide[x];
#if defined(__SSE2__)
        _mm_storeu_ps(out + 3 * x,
                      _mm_add_ps(_mm_mul_ps(_mm_load_ps(c.w1), _mm_loadu_ps(pixels + c.o1)),
                                 _mm_mul_ps(_mm_load_ps(c.w0), _mm_loadu_ps(pixels + c.o0))));
#else
        vst1q_f32(out + 3 * x, vaddq_f32(vmulq_f32(vld1q_f32(c.w1), vld1q_f32(pixels + c.o1)),
                                         vmulq_f32(vld1q_f32(c.w0), vld1q_f32(pixels + c.o0))));
#endif
    }
#endif
    for (; x < dstW; ++x) {
        const WideColumn& c = wide[x];
        const float* p0 = pixels + c.o0;
        const float* p1 = pixels + c.o1;
        float* o = out + 3 * x;
        o[0] = c.w1[0] * p1[0] + c.w0[0] * p0[0];
        o[1] = c.w1[0] * p1[1] + c.w0[0] * p0[1];
        o[2] = c.w1[0] * p1[2] + c.w0[0] * p0[2];
    }
}

// The two-tap pass by byte permutes: the 3 * dstW floats of a row in groups
// of 16, each group's source bytes in one window of 64 from `base`, every
// lane's two bytes picked from the window by index straight into the low
// byte of its 32-bit lane (the other three zeroed), converted to floats and
// weighted as in the other forms (w1 * p1 + w0 * p0, lane by lane), with w0
// formed as 1 - w1: only for columns whose w0 is that very float (the
// bilinear tables' are).  The groups [first, end) take this form, the floats
// before and after them the scalar one (which reads taps outside
// [0, rowPixels) as 0 when rowPixels >= 0).
struct PermutedGroups {
    struct Group {
        uint8_t i0[64], i1[64];  // lane k's window index in byte 4k, 0 in the others
        float w1[16];
    };
    static_assert(sizeof(Group) == 192, "the scratch holds 48 floats a group");
    struct Window {
        uint64_t readable;  // bit b: byte b of the window lies in the row
        int32_t base;       // window start in the row
        int32_t pad;
    };
    static_assert(sizeof(Window) == 16, "and 4 floats a window");
    Group* groups = nullptr;
    Window* windows = nullptr;
    int32_t first = 0, end = 0;
};

// The scalar two-tap value of float j (column j / 3, channel j % 3).
inline float TwoTapFloat(const uint8_t* row, const ResizeTap* columns, int32_t j,
                         int32_t rowPixels) {
    const ResizeTap& t = columns[j / 3];
    const int32_t c = j % 3;
    auto p = [&](int32_t i) {
        return rowPixels >= 0 && (i < 0 || i >= rowPixels)
                   ? 0.0f
                   : static_cast<float>(row[3 * static_cast<ptrdiff_t>(i) + c]);
    };
    return t.w1 * p(t.i1) + t.w0 * p(t.i0);
}

// Fills `pg` (room for ceil(3 * dstW / 16) groups) for the columns; rows
// readable over [3 * lo, 3 * (hi + 1)) (rowPixels < 0) or [0, 3 * rowPixels).
void PrepareGroups(const ResizeTap* columns, int32_t dstW, int32_t lo, int32_t hi,
                   int32_t rowPixels, PermutedGroups& pg) {
    const int32_t n = 3 * dstW;
    const int32_t count = n / 16;  // whole groups only
    const int64_t readLo = rowPixels >= 0 ? 0 : 3 * static_cast<int64_t>(lo);
    const int64_t readHi =
        rowPixels >= 0 ? 3 * static_cast<int64_t>(rowPixels) : 3 * (static_cast<int64_t>(hi) + 1);
    auto usable = [&](int32_t g) {
        const ResizeTap& t0 = columns[(16 * g) / 3];
        const int64_t base = 3 * static_cast<int64_t>(t0.i0);
        for (int32_t j = 16 * g; j < 16 * g + 16; ++j) {
            const ResizeTap& t = columns[j / 3];
            const float complement = 1.0f - t.w1;
            if (memcmp(&complement, &t.w0, sizeof complement) != 0) return false;
            const int64_t b0 = 3 * static_cast<int64_t>(t.i0) + j % 3;
            const int64_t b1 = 3 * static_cast<int64_t>(t.i1) + j % 3;
            if (b0 < base || b1 < base || b0 - base > 63 || b1 - base > 63 || b0 < readLo ||
                b1 < readLo || b0 >= readHi || b1 >= readHi)
                return false;
        }
        return true;
    };
    pg.first = 0;
    while (pg.first < count && !usable(pg.first)) ++pg.first;
    pg.end = pg.first;
    while (pg.end < count && usable(pg.end)) ++pg.end;
    for (int32_t g = pg.first; g < pg.end; ++g) {
        PermutedGroups::Group& G = pg.groups[g];
        PermutedGroups::Window& W = pg.windows[g];
        W.base = 3 * columns[(16 * g) / 3].i0;
        W.pad = 0;
        const int64_t readable = readHi - W.base;
        W.readable = readable >= 64 ? ~0ull : (1ull << readable) - 1;
        memset(G.i0, 0, sizeof G.i0);
        memset(G.i1, 0, sizeof G.i1);
        for (int32_t k = 0; k < 16; ++k) {
            const int32_t j = 16 * g + k;
            const ResizeTap& t = columns[j / 3];
            G.i0[4 * k] = static_cast<uint8_t>(3 * t.i0 + j % 3 - W.base);
            G.i1[4 * k] = static_cast<uint8_t>(3 * t.i1 + j % 3 - W.base);
            G.w1[k] = t.w1;
        }
    }
}

#if ORVA_HAS_AVX512_KERNELS
ORVA_AVX512_KERNELS_BEGIN
ORVA_AVX512 void FilterGroupsAvx512(const uint8_t* row, const PermutedGroups& pg, float* out) {
    const __mmask64 lowBytes = 0x1111111111111111ull;  // byte 0 of each 32-bit lane
    const __m512 one = _mm512_set1_ps(1.0f);
    const PermutedGroups::Group* groups = pg.groups;
    const PermutedGroups::Window* windows = pg.windows;
    for (int32_t g = pg.first, end = pg.end; g < end; ++g) {
        const PermutedGroups::Group& G = groups[g];
        const __m512i window = _mm512_maskz_loadu_epi8(windows[g].readable, row + windows[g].base);
        const __m512 a = _mm512_cvtepi32_ps(
            _mm512_maskz_permutexvar_epi8(lowBytes, _mm512_loadu_si512(G.i0), window));
        const __m512 b = _mm512_cvtepi32_ps(
            _mm512_maskz_permutexvar_epi8(lowBytes, _mm512_loadu_si512(G.i1), window));
        const __m512 w1 = _mm512_loadu_ps(G.w1);
        _mm512_storeu_ps(out + 16 * g, _mm512_add_ps(_mm512_mul_ps(w1, b),
                                                     _mm512_mul_ps(_mm512_sub_ps(one, w1), a)));
    }
}
ORVA_AVX512_KERNELS_END
#endif

// The whole row through the permuted groups and the scalar floats around them.
void FilterRowGroups(const uint8_t* row, const ResizeTap* columns, int32_t dstW, int32_t rowPixels,
                     const PermutedGroups& pg, float* out) {
#if ORVA_HAS_AVX512_KERNELS
    FilterGroupsAvx512(row, pg, out);
#endif
    for (int32_t j = 0; j < 16 * pg.first; ++j) out[j] = TwoTapFloat(row, columns, j, rowPixels);
    for (int32_t j = 16 * pg.end; j < 3 * dstW; ++j)
        out[j] = TwoTapFloat(row, columns, j, rowPixels);
}

// Vertical two-tap pass: out = (u0 * a + bias) + u1 * b, stored as bytes;
// sixteen values per step (fixed-length blocks the compiler turns into vector
// code), then a scalar tail with the same arithmetic.
void BlendRowsPlain(const float* __restrict a, const float* __restrict b, float u0, float u1,
                    float bias, int32_t n, uint8_t* __restrict dst) {
    int32_t k = 0;
    for (; k + 16 <= n; k += 16)
        for (int j = 0; j < 16; ++j) dst[k + j] = StoreByte((u0 * a[k + j] + bias) + u1 * b[k + j]);
    for (; k < n; ++k) dst[k] = StoreByte((u0 * a[k] + bias) + u1 * b[k]);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVA_BLEND_ROWS_AVX 1
#define ORVA_AVX2 __attribute__((target("avx2")))
// Eight values of the blend as bytes in 32-bit lanes: the same products and
// sums (separate multiplies and adds), StoreByte as max(v, 0), min(v, 2^24),
// truncation and the low byte (v < 0 and NaN give 0 both ways).
ORVA_AVX2 inline __m256i BlendLanes(const float* a, const float* b, __m256 w0, __m256 w1,
                                    __m256 bias) {
    const __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w0, _mm256_loadu_ps(a)), bias),
                                   _mm256_mul_ps(w1, _mm256_loadu_ps(b)));
    const __m256 held =
        _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(16777216.0f));
    return _mm256_and_si256(_mm256_cvttps_epi32(held), _mm256_set1_epi32(255));
}

// BlendRowsPlain 32 values a step, packed by saturation once every value is
// a byte; the tail by BlendRowsPlain.
ORVA_AVX2 void BlendRowsAvx2(const float* __restrict a, const float* __restrict b, float u0,
                             float u1, float bias, int32_t n, uint8_t* __restrict dst) {
    const __m256 w0 = _mm256_set1_ps(u0), w1 = _mm256_set1_ps(u1), c = _mm256_set1_ps(bias);
    // The packs work within 128-bit halves: the bytes come out as values
    // 0-3, 8-11, 16-19, 24-27, 4-7, 12-15, 20-23, 28-31.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int32_t k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i p01 = _mm256_packus_epi32(BlendLanes(a + k, b + k, w0, w1, c),
                                                BlendLanes(a + k + 8, b + k + 8, w0, w1, c));
        const __m256i p23 = _mm256_packus_epi32(BlendLanes(a + k + 16, b + k + 16, w0, w1, c),
                                                BlendLanes(a + k + 24, b + k + 24, w0, w1, c));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k),
                            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p01, p23), order));
    }
    // The wide registers' upper halves cleared before the plain tail (the
    // compiler leaves it out before a tail call): SSE code after a dirty
    // upper state runs several times slower.
    _mm256_zeroupper();
    BlendRowsPlain(a + k, b + k, u0, u1, bias, n - k, dst + k);
}
#endif

#if ORVA_HAS_AVX512_KERNELS
ORVA_AVX512_KERNELS_BEGIN
// BlendRowsPlain 16 values a step in AVX-512 lanes: the arithmetic of
// BlendLanes, the low byte of each lane by truncating narrowing.
ORVA_AVX512 void BlendRowsAvx512(const float* __restrict a, const float* __restrict b, float u0,
                                 float u1, float bias, int32_t n, uint8_t* __restrict dst) {
    const __m512 w0 = _mm512_set1_ps(u0), w1 = _mm512_set1_ps(u1), c = _mm512_set1_ps(bias);
    const __m512 zero = _mm512_setzero_ps(), top = _mm512_set1_ps(16777216.0f);
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m512 v = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(w0, _mm512_loadu_ps(a + k)), c),
                                       _mm512_mul_ps(w1, _mm512_loadu_ps(b + k)));
        const __m512i t = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(v, zero), top));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm512_cvtepi32_epi8(t));
    }
    // The wide registers' upper halves cleared before the plain tail (the
    // compiler leaves it out before a tail call): SSE code after a dirty
    // upper state runs several times slower.
    _mm256_zeroupper();
    BlendRowsPlain(a + k, b + k, u0, u1, bias, n - k, dst + k);
}
ORVA_AVX512_KERNELS_END
#endif

void BlendRows(const float* __restrict a, const float* __restrict b, float u0, float u1, float bias,
               int32_t n, uint8_t* __restrict dst) {
#if ORVA_HAS_AVX512_KERNELS
    if (UseAvx512Kernels()) return BlendRowsAvx512(a, b, u0, u1, bias, n, dst);
#endif
#if ORVA_BLEND_ROWS_AVX
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (avx2) return BlendRowsAvx2(a, b, u0, u1, bias, n, dst);
#endif
    BlendRowsPlain(a, b, u0, u1, bias, n, dst);
}

// Three-term vertical pass of the area resizer: the two end rows plus the
// ratio-weighted sum of the rows strictly between them.
ORVA_TARGET_CLONES("avx2", "default")
void BlendRowsInterior(const float* __restrict a, const float* __restrict b,
                       const float* __restrict inner, float u0, float u1, float ratio, size_t n,
                       uint8_t* __restrict dst) {
    size_t k = 0;
    for (; k + 16 <= n; k += 16)
        for (int j = 0; j < 16; ++j)
            dst[k + j] = StoreByte(((u0 * a[k + j] + 0.5f) + u1 * b[k + j]) + ratio * inner[k + j]);
    for (; k < n; ++k) dst[k] = StoreByte(((u0 * a[k] + 0.5f) + u1 * b[k]) + ratio * inner[k]);
}

// Column sums of source rows, sixteen values per step.
void LoadRowSums(uint32_t* __restrict sum, const uint8_t* __restrict row, size_t n) {
    size_t k = 0;
    for (; k + 16 <= n; k += 16)
        for (int j = 0; j < 16; ++j) sum[k + j] = row[k + j];
    for (; k < n; ++k) sum[k] = row[k];
}
void AddRowSums(uint32_t* __restrict sum, const uint8_t* __restrict row, size_t n) {
    size_t k = 0;
    for (; k + 16 <= n; k += 16)
        for (int j = 0; j < 16; ++j) sum[k + j] += row[k + j];
    for (; k < n; ++k) sum[k] += row[k];
}

// Bilinear table: source position of entry i is (i + 0.5) * step - 0.5 with
// the sum accumulated in float by repeated addition.
void BuildBilinearTable(ResizeTap* table, int32_t n, int32_t srcN) {
    const float step = static_cast<float>(srcN) / static_cast<float>(n);
    float t = step * 0.5f;
    for (int32_t i = 0; i < n; ++i) {
        const float p = t - 0.5f;
        int32_t i0 = static_cast<int32_t>(p);
        if (p < 0.0f && static_cast<float>(i0) != p) i0 -= 1;
        table[i].i0 = i0;
        table[i].i1 = i0 + 1;
        table[i].w1 = p - static_cast<float>(i0);
        table[i].w0 = 1.0f - table[i].w1;
        t += step;
    }
}

// Keeps every tap index inside [lo, hi] (guards against drift of the
// accumulated positions; never changes a table of ordinary sizes).
void ClampTable(ResizeTap* table, int32_t n, int32_t lo, int32_t hi) {
    for (int32_t i = 0; i < n; ++i) {
        table[i].i0 = table[i].i0 < lo ? lo : (table[i].i0 > hi ? hi : table[i].i0);
        table[i].i1 = table[i].i1 < lo ? lo : (table[i].i1 > hi ? hi : table[i].i1);
    }
}

// Area table: entry i covers [pos, pos + step) of the source, pos
// accumulated in float; the end pixels carry their covered fraction times
// the ratio n / srcN, pixels strictly inside carry the ratio itself.
void BuildAreaTable(ResizeTap* table, int32_t n, int32_t srcN) {
    const float ratio = static_cast<float>(n) / static_cast<float>(srcN);
    const float step = static_cast<float>(srcN) / static_cast<float>(n);
    float pos = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float end = pos + step;
        ResizeTap& t = table[i];
        t.i0 = static_cast<int32_t>(pos);
        t.i1 = static_cast<int32_t>(end);
        if (t.i0 == t.i1) {
            t.w0 = 0.5f;
            t.w1 = 0.5f;
        } else {
            t.w0 = (static_cast<float>(t.i0 + 1) - pos) * ratio;
            t.w1 = (end - static_cast<float>(t.i1)) * ratio;
        }
        pos = end;
    }
    ResizeTap& last = table[n - 1];
    if (last.i1 >= srcN) {
        last.i1 = srcN - 1;
        last.w1 = ratio < 1.0f ? ratio : 1.0f;
        if (last.i1 == last.i0) {
            last.w0 = 0.5f;
            last.w1 = 0.5f;
        }
    }
    ClampTable(table, n, 0, srcN - 1);
}

// Horizontal area pass of one row of values (bytes, or 32-bit column sums)
// into 3 * dstW floats: (w1 * v[i1] + w0 * v[i0]) + ratio * (sum of the
// pixels strictly between i0 and i1).
template <typename T, typename Acc>
void FilterRowArea(const T* row, const ResizeTap* columns, int32_t dstW, float ratio, float* out) {
    for (int32_t x = 0; x < dstW; ++x) {
        const ResizeTap& t = columns[x];
        const T* p0 = row + 3 * static_cast<ptrdiff_t>(t.i0);
        const T* p1 = row + 3 * static_cast<ptrdiff_t>(t.i1);
        float s0 = t.w1 * static_cast<float>(p1[0]) + t.w0 * static_cast<float>(p0[0]);
        float s1 = t.w1 * static_cast<float>(p1[1]) + t.w0 * static_cast<float>(p0[1]);
        float s2 = t.w1 * static_cast<float>(p1[2]) + t.w0 * static_cast<float>(p0[2]);
        if (t.i1 - t.i0 > 1) {
            Acc a0 = 0, a1 = 0, a2 = 0;
            for (const T* p = p0 + 3; p < p1; p += 3) {
                a0 += p[0];
                a1 += p[1];
                a2 += p[2];
            }
            s0 = s0 + ratio * static_cast<float>(a0);
            s1 = s1 + ratio * static_cast<float>(a1);
            s2 = s2 + ratio * static_cast<float>(a2);
        }
        float* o = out + 3 * x;
        o[0] = s0;
        o[1] = s1;
        o[2] = s2;
    }
}

typedef float AreaF4 __attribute__((vector_size(16)));
typedef int32_t AreaI4 __attribute__((vector_size(16)));
typedef uint8_t AreaB4 __attribute__((vector_size(4)));

// Four consecutive values as int32 lanes (only the first three are used).
inline AreaI4 Load4(const uint8_t* p) {
#if defined(__SSE2__)
    // Widened by interleaving with zeros.
    int32_t word;
    memcpy(&word, p, sizeof word);
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    AreaI4 out;
    memcpy(&out, &v, sizeof out);
    return out;
#else
    AreaB4 b;
    memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, AreaI4);
#endif
}
inline AreaI4 Load4(const uint32_t* p) {
    AreaI4 v;
    memcpy(&v, p, sizeof v);
    return v;
}

typedef uint16_t AreaW4 __attribute__((vector_size(8)));
inline AreaI4 Load4(const uint16_t* p) {
    AreaW4 w;
    memcpy(&w, p, sizeof w);
    return __builtin_convertvector(w, AreaI4);
}

// FilterRowArea for the columns [0, count) with the three channels of a pixel
// in the lanes of one vector: each lane performs the scalar arithmetic on its
// channel.  Pixels are kStride values apart (3, or 4 with an unused fourth
// channel) and so are the columns' floats in `out`.  Requires every sum below
// 2^31 (the lanes are signed) and, for kStride 3, every column's i1 below the
// last pixel (the fourth lane reads the next pixel's first value); each store
// then writes one float past the pixel, which the next column (or the row's
// slack) takes.
// With kInner > 0 every column adds kInner pixels after i0, those from i1 on
// masked to 0 (no column has more than kInner between its ends; the row has
// kInner pixels of slack after its last one): a fixed count, no branches.
// Adding the masked +0, and ratio * 0 where nothing lies between, leaves the
// sums of non-negative values as they are.
template <typename T, int kStride = 3, int kInner = 0>
void FilterRowArea4(const T* row, const ResizeTap* columns, int32_t count, float ratio,
                    float* out) {
    const AreaF4 r = {ratio, ratio, ratio, ratio};
    for (int32_t x = 0; x < count; ++x) {
        const ResizeTap t = columns[x];
        const T* p0 = row + kStride * static_cast<ptrdiff_t>(t.i0);
        const T* p1 = row + kStride * static_cast<ptrdiff_t>(t.i1);
        const AreaF4 w0 = {t.w0, t.w0, t.w0, t.w0};
        const AreaF4 w1 = {t.w1, t.w1, t.w1, t.w1};
        AreaF4 s = w1 * __builtin_convertvector(Load4(p1), AreaF4) +
                   w0 * __builtin_convertvector(Load4(p0), AreaF4);
        if (kInner > 0) {
            const int32_t inner = t.i1 - t.i0 - 1;
            const AreaI4 c = {inner, inner, inner, inner};
            AreaI4 a = {0, 0, 0, 0};
            for (int j = 0; j < kInner; ++j) {
                const AreaI4 jj = {j, j, j, j};
                a += Load4(p0 + kStride * (j + 1)) & (jj < c);
            }
            s = s + r * __builtin_convertvector(a, AreaF4);
        } else if (t.i1 - t.i0 > 1) {
            AreaI4 a = {0, 0, 0, 0};
            for (const T* p = p0 + kStride; p < p1; p += kStride) a += Load4(p);
            s = s + r * __builtin_convertvector(a, AreaF4);
        }
        memcpy(out + kStride * static_cast<size_t>(x), &s, sizeof s);
    }
}

// Area resize when at least one direction shrinks: interior source pixels of
// a footprint are summed in integers and weighted by the ratio.
template <typename SourceRow>
int32_t ResizeAreaShrink(SourceRow sourceRow, int32_t srcW, const ResizeTap* columns,
                         const ResizeTap* rows, float rx, float ry, uint8_t* dst, int32_t dstW,
                         int32_t dstH, int32_t dstPitch) {
    const size_t n = 3 * static_cast<size_t>(dstW);
    const size_t sn = 3 * static_cast<size_t>(srcW);
    // Each float row has four floats of slack for the vector stores.
    const size_t rowFloats = n + 4;
    uint8_t* scratch = static_cast<uint8_t*>(
        ScratchAlloc(3 * rowFloats * sizeof(float) + (sn + 4) * sizeof(uint32_t)));
    if (scratch == nullptr) return kResizeNoMemory;
    float* ha = reinterpret_cast<float*>(scratch);
    float* hb = ha + rowFloats;
    float* hi = hb + rowFloats;
    uint32_t* colSum = reinterpret_cast<uint32_t*>(hi + rowFloats);

    // Columns whose footprint ends before the last pixel take the vector
    // pass, when no interior sum can reach 2^31; the rest the scalar one.
    int32_t vecColumns = 0;
    int32_t maxInterior = 0;
    while (vecColumns < dstW && columns[vecColumns].i1 < srcW - 1) ++vecColumns;
    for (int32_t x = 0; x < dstW; ++x)
        if (columns[x].i1 - columns[x].i0 - 1 > maxInterior)
            maxInterior = columns[x].i1 - columns[x].i0 - 1;
    int32_t maxRows = 0;
    for (int32_t y = 0; y < dstH; ++y)
        if (rows[y].i1 - rows[y].i0 - 1 > maxRows) maxRows = rows[y].i1 - rows[y].i0 - 1;
    if (255ull * static_cast<uint64_t>(maxInterior + 2) * static_cast<uint64_t>(maxRows + 1) >=
        (1ull << 31))
        vecColumns = 0;
    auto filterBytes = [&](const uint8_t* row, float* h) {
        FilterRowArea4<uint8_t>(row, columns, vecColumns, rx, h);
        FilterRowArea<uint8_t, uint32_t>(row, columns + vecColumns, dstW - vecColumns, rx,
                                         h + 3 * static_cast<size_t>(vecColumns));
    };
    auto filterSums = [&](float* h) {
        FilterRowArea4<uint32_t>(colSum, columns, vecColumns, rx, h);
        FilterRowArea<uint32_t, uint64_t>(colSum, columns + vecColumns, dstW - vecColumns, rx,
                                          h + 3 * static_cast<size_t>(vecColumns));
    };

    int32_t prevA = -1, prevB = -1;
    for (int32_t y = 0; y < dstH; ++y) {
        const ResizeTap& r = rows[y];
        uint8_t* out = dst + static_cast<size_t>(y) * dstPitch;
        if (y > 0 && r.i0 == prevA && r.i1 == prevB && r.w0 == rows[y - 1].w0 &&
            r.w1 == rows[y - 1].w1) {
            memcpy(out, out - dstPitch, n);
            continue;
        }
        if (r.i0 == prevA) {
            // ha already holds row a
        } else if (r.i0 == prevB) {
            float* t = ha;
            ha = hb;
            hb = t;
        } else {
            filterBytes(sourceRow(r.i0), ha);
        }
        if (r.i1 != prevB || r.i0 == prevB) {
            if (r.i1 == r.i0)
                memcpy(hb, ha, n * sizeof(float));
            else
                filterBytes(sourceRow(r.i1), hb);
        }
        prevA = r.i0;
        prevB = r.i1;

        if (r.i1 - r.i0 > 1) {
            LoadRowSums(colSum, sourceRow(r.i0 + 1), sn);
            for (int32_t yy = r.i0 + 2; yy < r.i1; ++yy) AddRowSums(colSum, sourceRow(yy), sn);
            filterSums(hi);
            BlendRowsInterior(ha, hb, hi, r.w0, r.w1, ry, n, out);
        } else {
            BlendRows(ha, hb, r.w0, r.w1, 0.5f, static_cast<int32_t>(n), out);
        }
    }
    vtxMemFree(scratch);
    return kResizeOk;
}

// Destination rows at a fixed pitch; every row is final when written.
struct PitchedDestination {
    uint8_t* dst;
    int32_t pitch;
    uint8_t* Row(int32_t y) const { return dst + static_cast<size_t>(y) * pitch; }
    bool Written(int32_t /*y*/) const { return true; }
};

// Destination rows in a two-row buffer handed to a sink once a pair (or a
// lone last row) is complete.  Row y - 1 stays readable while row y is made.
struct RowPairDestination {
    uint8_t* buffer;
    int32_t pitch;
    int32_t height;
    ResizeRowPairSink* sink;
    uint8_t* Row(int32_t y) const { return buffer + static_cast<size_t>(y & 1) * pitch; }
    bool Written(int32_t y) const {
        return ((y & 1) == 0 && y + 1 < height) || sink->RowPair(y & ~1, buffer, pitch);
    }
};

// The source pixels [lo, hi] that the columns read, and whether the two-tap
// pass converts each row to floats once (when they are fewer than the
// columns: enlarging) instead of each column converting its own pixels.
bool ColumnsViaFloats(const ResizeTap* columns, int32_t dstW, int32_t& lo, int32_t& hi) {
    lo = columns[0].i0;
    hi = columns[0].i0;
    for (int32_t x = 0; x < dstW; ++x) {
        const ResizeTap& t = columns[x];
        lo = t.i0 < lo ? t.i0 : lo;
        lo = t.i1 < lo ? t.i1 : lo;
        hi = t.i0 > hi ? t.i0 : hi;
        hi = t.i1 > hi ? t.i1 : hi;
    }
    return static_cast<int64_t>(hi) - lo + 1 < static_cast<int64_t>(dstW);
}

// The two-tap pass of the rows `sourceRow` hands out.  With rowPixels >= 0
// the source rows hold pixels [0, rowPixels) only and the columns' pixels
// outside it read 0; only when the pass goes through floats.
template <typename SourceRow, typename Destination>
int32_t InterpolateRowsFrom(float bias, SourceRow sourceRow, const ResizeTap* columns,
                            const ResizeTap* rows, int32_t dstW, int32_t dstH,
                            const Destination& dest, int32_t rowPixels = -1) {
    const size_t n = 3 * static_cast<size_t>(dstW);
    int32_t lo = 0, hi = 0;
    const bool viaFloats = ColumnsViaFloats(columns, dstW, lo, hi);
    const int64_t span = static_cast<int64_t>(hi) - lo + 1;
    if (rowPixels >= 0 && !viaFloats) return kResizeBadArgs;
    const int32_t front = rowPixels >= 0 && lo < 0 ? -lo : 0;
    const int32_t back = rowPixels >= 0 && hi >= rowPixels ? hi - rowPixels + 1 : 0;
    const size_t pixelFloats = viaFloats ? 3 * static_cast<size_t>(span) + 1 : 0;
    // The permuted groups (192 bytes each, from the first 64-byte boundary:
    // a load of a group's vector that spans two cache lines costs about as
    // much as the widening it saves) and their windows (16 bytes each) first,
    // where the processor has byte permutes; the wide columns after them
    // (48 bytes each: all stay 16-byte aligned).
    const bool permuted = UseAvx512Kernels();
    const size_t groupCount = (n + 15) / 16;
    const size_t groupFloats = permuted ? 52 * groupCount + 12 : 0;
    const size_t wideFloats = 12 * static_cast<size_t>(dstW);
    float* scratch = static_cast<float*>(
        ScratchAlloc((groupFloats + wideFloats + 2 * n + pixelFloats) * sizeof(float)));
    if (scratch == nullptr) return kResizeNoMemory;
    PermutedGroups groups;
    bool byGroups = false;
    if (permuted) {
        float* const aligned =
            scratch + ((64 - (reinterpret_cast<uintptr_t>(scratch) & 63)) & 63) / 4;
        groups.groups = reinterpret_cast<PermutedGroups::Group*>(aligned);
        groups.windows = reinterpret_cast<PermutedGroups::Window*>(aligned + 48 * groupCount);
        PrepareGroups(columns, dstW, lo, hi, rowPixels, groups);
        // A steep reduction spreads a group's taps over more than one window:
        // few groups are usable and the floats around them go one by one,
        // slower than the other forms.  Groups only when they take most of the row.
        byGroups =
            4 * 16 * static_cast<int64_t>(groups.end - groups.first) >= 3 * static_cast<int64_t>(n);
    }
    WideColumn* wide = reinterpret_cast<WideColumn*>(scratch + groupFloats);
    float* ha = scratch + groupFloats + wideFloats;
    float* hb = ha + n;
    float* pixels = hb + n;
    const int32_t origin = viaFloats ? lo : 0;
    for (int32_t x = 0; x < dstW; ++x) {
        WideColumn& c = wide[x];
        for (int k = 0; k < 4; ++k) {
            c.w0[k] = columns[x].w0;
            c.w1[k] = columns[x].w1;
        }
        c.o0 = 3 * (columns[x].i0 - origin);
        c.o1 = 3 * (columns[x].i1 - origin);
        c.pad[0] = c.pad[1] = 0;
    }
    // The columns of the vector form of FilterRowPairs, and whether each of
    // them reads two neighbouring pixels.
    int32_t vecColumns = 0;
    bool pairs = true;
    while (vecColumns < dstW - 1 && columns[vecColumns].i0 < hi && columns[vecColumns].i1 < hi) {
        pairs = pairs && columns[vecColumns].i1 == columns[vecColumns].i0 + 1;
        ++vecColumns;
    }
    auto filter = [&](const uint8_t* row, float* out) {
        if (byGroups)
            FilterRowGroups(row, columns, dstW, rowPixels, groups, out);
        else if (viaFloats)
            FilterRowFloats(row, lo, static_cast<int32_t>(span), front, back, wide, dstW, pixels,
                            out);
        else
            FilterRowPairs(row, columns, wide, dstW, vecColumns, pairs, out);
    };

    bool havePrev = false;
    int32_t prevA = 0, prevB = 0;
    int32_t result = kResizeOk;
    for (int32_t y = 0; y < dstH && result == kResizeOk; ++y) {
        const ResizeTap& r = rows[y];
        uint8_t* out = dest.Row(y);
        const bool samePair = havePrev && r.i0 == prevA && r.i1 == prevB;
        if (samePair && r.i0 == r.i1 && r.w0 == rows[y - 1].w0 && r.w1 == rows[y - 1].w1) {
            memcpy(out, dest.Row(y - 1), n);
        } else {
            if (!samePair) {
                if (havePrev && r.i0 == prevA) {
                    // ha already holds row a
                } else if (havePrev && r.i0 == prevB) {
                    float* t = ha;
                    ha = hb;
                    hb = t;
                } else {
                    filter(sourceRow(r.i0), ha);
                }
                if (r.i1 == r.i0)
                    memcpy(hb, ha, n * sizeof(float));
                else
                    filter(sourceRow(r.i1), hb);
                prevA = r.i0;
                prevB = r.i1;
                havePrev = true;
            }
            BlendRows(ha, hb, r.w0, r.w1, bias, static_cast<int32_t>(n), out);
        }
        if (!dest.Written(y)) result = kResizeBadArgs;
    }
    vtxMemFree(scratch);
    return result;
}

// Rows of a pixel block at a fixed pitch (the index may be negative inside a
// bordered copy).
struct PitchedRows {
    const uint8_t* src;
    int32_t pitch;
    const uint8_t* operator()(int32_t y) const { return src + static_cast<ptrdiff_t>(y) * pitch; }
};

// Rows handed out by a caller's source.
struct SourceRows {
    ResizeRowSource* source;
    const uint8_t* operator()(int32_t y) const { return source->Row(y); }
};

// Both area regimes over the tables of an srcW x srcH -> dstW x dstH resize.
template <typename SourceRow>
int32_t ResizeAreaWith(SourceRow sourceRow, int32_t srcW, int32_t srcH, const ResizeTap* columns,
                       const ResizeTap* rows, uint8_t* dst, int32_t dstW, int32_t dstH,
                       int32_t dstPitch) {
    const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
    const float rx = static_cast<float>(dstW) / static_cast<float>(srcW);
    const float ry = static_cast<float>(dstH) / static_cast<float>(srcH);
    if (sx <= 1.0f && sy <= 1.0f)
        return InterpolateRowsFrom(0.5f, sourceRow, columns, rows, dstW, dstH,
                                   PitchedDestination{dst, dstPitch});
    return ResizeAreaShrink(sourceRow, srcW, columns, rows, rx, ry, dst, dstW, dstH, dstPitch);
}

}  // namespace

int32_t InterpolateRows(float bias, const uint8_t* src, int32_t srcPitch, const ResizeTap* columns,
                        const ResizeTap* rows, uint8_t* dst, int32_t dstW, int32_t dstH,
                        int32_t dstPitch) {
    if (src == nullptr || dst == nullptr || columns == nullptr || rows == nullptr || dstW <= 0 ||
        dstH <= 0)
        return kResizeBadArgs;
    return InterpolateRowsFrom(bias, PitchedRows{src, srcPitch}, columns, rows, dstW, dstH,
                               PitchedDestination{dst, dstPitch});
}

namespace {

// ResizeBilinear of the rows `sourceRow` hands out into any destination
// (arguments checked by the caller).
template <typename SourceRow, typename Destination>
int32_t BilinearInto(SourceRow sourceRow, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                     const Destination& dest) {
    TapTables tables(dstW, dstH);
    if (tables.block == nullptr) return kResizeNoMemory;
    ResizeTap* columns = tables.columns;
    ResizeTap* rows = tables.rows;
    BuildBilinearTable(columns, dstW, srcW);
    BuildBilinearTable(rows, dstH, srcH);

    if (columns[0].i0 >= 0 && columns[dstW - 1].i1 < srcW && rows[0].i0 >= 0 &&
        rows[dstH - 1].i1 < srcH)
        return InterpolateRowsFrom(0.0f, sourceRow, columns, rows, dstW, dstH, dest);
    // Indices -1 and srcW / srcH read black.
    ClampTable(columns, dstW, -1, srcW);
    ClampTable(rows, dstH, -1, srcH);
    int32_t lo = 0, hi = 0;
    if (ColumnsViaFloats(columns, dstW, lo, hi)) {
        // Rows through floats: the border columns are zeros of the float
        // row, the border rows one row of zeros.
        uint8_t* zeros = static_cast<uint8_t*>(ScratchAlloc(3 * static_cast<uint64_t>(srcW)));
        if (zeros == nullptr) return kResizeNoMemory;
        memset(zeros, 0, 3 * static_cast<size_t>(srcW));
        auto bordered = [&](int32_t y) -> const uint8_t* {
            return y < 0 || y >= srcH ? zeros : sourceRow(y);
        };
        const int32_t result =
            InterpolateRowsFrom(0.0f, bordered, columns, rows, dstW, dstH, dest, srcW);
        vtxMemFree(zeros);
        return result;
    }
    // Otherwise a copy with a one-pixel zero border.
    const uint64_t pitch = 3 * static_cast<uint64_t>(srcW) + 6;
    uint8_t* bordered =
        static_cast<uint8_t*>(ScratchAlloc(pitch * (static_cast<uint64_t>(srcH) + 2)));
    if (bordered == nullptr) return kResizeNoMemory;
    memset(bordered, 0, pitch);
    for (int32_t y = 0; y < srcH; ++y) {
        uint8_t* row = bordered + (static_cast<size_t>(y) + 1) * pitch;
        row[0] = row[1] = row[2] = 0;
        memcpy(row + 3, sourceRow(y), 3 * static_cast<size_t>(srcW));
        row[pitch - 3] = row[pitch - 2] = row[pitch - 1] = 0;
    }
    memset(bordered + (static_cast<size_t>(srcH) + 1) * pitch, 0, pitch);
    const int32_t result =
        InterpolateRowsFrom(0.0f, PitchedRows{bordered + pitch + 3, static_cast<int32_t>(pitch)},
                            columns, rows, dstW, dstH, dest);
    vtxMemFree(bordered);
    return result;
}

}  // namespace

int32_t ResizeBilinear(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch,
                       uint8_t* dst, int32_t dstW, int32_t dstH, int32_t dstPitch) {
    if (!ValidPlane(src, srcW, srcH, srcPitch) || !ValidPlane(dst, dstW, dstH, dstPitch))
        return kResizeBadArgs;
    return BilinearInto(PitchedRows{src, srcPitch}, srcW, srcH, dstW, dstH,
                        PitchedDestination{dst, dstPitch});
}

int32_t ResizeBilinearRowPairs(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch,
                               int32_t dstW, int32_t dstH, ResizeRowPairSink& sink) {
    if (!ValidPlane(src, srcW, srcH, srcPitch) || dstW <= 0 || dstH <= 0) return kResizeBadArgs;
    const uint64_t pitch = (3 * static_cast<uint64_t>(dstW) + 15) & ~15ull;
    uint8_t* pair = static_cast<uint8_t*>(ScratchAlloc(2 * pitch));
    if (pair == nullptr) return kResizeNoMemory;
    const int32_t result =
        BilinearInto(PitchedRows{src, srcPitch}, srcW, srcH, dstW, dstH,
                     RowPairDestination{pair, static_cast<int32_t>(pitch), dstH, &sink});
    vtxMemFree(pair);
    return result;
}

// Area resize of the rows `source` hands out.
template <typename Rows>
int32_t AreaResizeFrom(Rows source, int32_t srcW, int32_t srcH, uint8_t* dst, int32_t dstW,
                       int32_t dstH, int32_t dstPitch) {
    TapTables tables(dstW, dstH);
    if (tables.block == nullptr) return kResizeNoMemory;
    BuildAreaTable(tables.columns, dstW, srcW);
    BuildAreaTable(tables.rows, dstH, srcH);
    return ResizeAreaWith(source, srcW, srcH, tables.columns, tables.rows, dst, dstW, dstH,
                          dstPitch);
}

int32_t ResizeArea(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch, uint8_t* dst,
                   int32_t dstW, int32_t dstH, int32_t dstPitch) {
    if (!ValidPlane(src, srcW, srcH, srcPitch) || !ValidPlane(dst, dstW, dstH, dstPitch))
        return kResizeBadArgs;
    return AreaResizeFrom(PitchedRows{src, srcPitch}, srcW, srcH, dst, dstW, dstH, dstPitch);
}

int32_t ResizeBilinearRows(ResizeRowSource& source, int32_t srcW, int32_t srcH, uint8_t* dst,
                           int32_t dstW, int32_t dstH, int32_t dstPitch) {
    if (srcW <= 0 || srcH <= 0 || !ValidPlane(dst, dstW, dstH, dstPitch)) return kResizeBadArgs;
    return BilinearInto(SourceRows{&source}, srcW, srcH, dstW, dstH,
                        PitchedDestination{dst, dstPitch});
}

int32_t ResizeAreaRows(ResizeRowSource& source, int32_t srcW, int32_t srcH, uint8_t* dst,
                       int32_t dstW, int32_t dstH, int32_t dstPitch) {
    if (srcW <= 0 || srcH <= 0 || !ValidPlane(dst, dstW, dstH, dstPitch)) return kResizeBadArgs;
    return AreaResizeFrom(SourceRows{&source}, srcW, srcH, dst, dstW, dstH, dstPitch);
}

int32_t AreaResizeRowSpan(int32_t srcH, int32_t dstH) {
    if (srcH <= 0 || dstH <= 0) return 0;
    ResizeTap* rows = static_cast<ResizeTap*>(ScratchAlloc(16 * static_cast<uint64_t>(dstH)));
    if (rows == nullptr) return 0;
    BuildAreaTable(rows, dstH, srcH);
    int32_t span = 0;
    for (int32_t y = 0; y < dstH; ++y)
        if (rows[y].i1 - rows[y].i0 + 1 > span) span = rows[y].i1 - rows[y].i0 + 1;
    vtxMemFree(rows);
    return span;
}

}  // namespace ORVA

namespace ORVA {

namespace {

typedef uint16_t AreaW8 __attribute__((vector_size(16)));
typedef int16_t AreaS8 __attribute__((vector_size(16)));
typedef uint64_t AreaQ2 __attribute__((vector_size(16)));
typedef int32_t AreaI8 __attribute__((vector_size(32)));
typedef float AreaF8 __attribute__((vector_size(32)));

// The four 16-bit values at a and the four at b in one vector.
inline AreaW8 LoadPair(const uint16_t* a, const uint16_t* b) {
    uint64_t qa, qb;
    memcpy(&qa, a, sizeof qa);
    memcpy(&qb, b, sizeof qb);
    const AreaQ2 q = {qa, qb};
    AreaW8 v;
    memcpy(&v, &q, sizeof v);
    return v;
}

// Two destination columns prepared once per resize for FilterPairsArea16:
// their weights and inner counts in the lanes of each, the offsets of their
// end pixels in 16-bit values of the row.
struct AreaColumnPair {
    float w0[8], w1[8];
    int16_t inner[8];
    int32_t a0, a1, b0, b1;
};

void PrepareColumnPairs(const ResizeTap* columns, int32_t pairs, AreaColumnPair* out) {
    for (int32_t p = 0; p < pairs; ++p) {
        AreaColumnPair& q = out[p];
        for (int l = 0; l < 8; ++l) {
            const ResizeTap& t = columns[2 * p + l / 4];
            q.w0[l] = t.w0;
            q.w1[l] = t.w1;
            q.inner[l] = static_cast<int16_t>(t.i1 - t.i0 - 1);
        }
        q.a0 = 4 * columns[2 * p].i0;
        q.a1 = 4 * columns[2 * p + 1].i0;
        q.b0 = 4 * columns[2 * p].i1;
        q.b1 = 4 * columns[2 * p + 1].i1;
    }
}

// FilterRowArea4<uint16_t, 4, kInner> two columns at a time: the inner
// pixels of both added in 16-bit lanes (every inner sum is below 2^16), the
// rest in eight float lanes, each lane with the arithmetic of the four-lane
// form.
template <int kInner>
ORVA_TARGET_CLONES("avx2", "default")
void FilterPairsArea16(const uint16_t* row, const AreaColumnPair* pairs, int32_t count, float ratio,
                       float* out) {
    const AreaF8 r = {ratio, ratio, ratio, ratio, ratio, ratio, ratio, ratio};
    for (int32_t p = 0; p < count; ++p) {
        const AreaColumnPair& q = pairs[p];
        const uint16_t* a = row + q.a0;
        const uint16_t* b = row + q.a1;
        AreaS8 c;
        AreaF8 w0, w1;
        memcpy(&c, q.inner, sizeof c);
        memcpy(&w0, q.w0, sizeof w0);
        memcpy(&w1, q.w1, sizeof w1);
        AreaW8 acc = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int j = 0; j < kInner; ++j) {
            const int16_t jj = static_cast<int16_t>(j);
            const AreaS8 jv = {jj, jj, jj, jj, jj, jj, jj, jj};
            acc += LoadPair(a + 4 * (j + 1), b + 4 * (j + 1)) & reinterpret_cast<AreaW8>(jv < c);
        }
        const AreaF8 v0 =
            __builtin_convertvector(__builtin_convertvector(LoadPair(a, b), AreaI8), AreaF8);
        const AreaF8 v1 = __builtin_convertvector(
            __builtin_convertvector(LoadPair(row + q.b0, row + q.b1), AreaI8), AreaF8);
        AreaF8 s = w1 * v1 + w0 * v0;
        s = s + r * __builtin_convertvector(__builtin_convertvector(acc, AreaI8), AreaF8);
        memcpy(out + 8 * static_cast<size_t>(p), &s, sizeof s);
    }
}

template <int kInner>
void FilterColumnPairs16(const uint16_t* v, const ResizeTap* columns, const AreaColumnPair* pairs,
                         int32_t dstW, float ratio, float* out) {
    FilterPairsArea16<kInner>(v, pairs, dstW / 2, ratio, out);
    if (dstW % 2 != 0)
        FilterRowArea4<uint16_t, 4, kInner>(v, columns + (dstW - 1), 1, ratio,
                                            out + 4 * static_cast<size_t>(dstW - 1));
}

// FilterRowArea4 over RGBA 16-bit values two columns at a time (`pairs`
// prepared from the columns), with the fixed inner count for the widest
// column (1 to 8), when every inner sum is below 2^16 (`narrow`); false when
// it does not apply.
bool FilterQuadsArea16(bool narrow, int32_t inner, const uint16_t* v, const ResizeTap* columns,
                       const AreaColumnPair* pairs, int32_t dstW, float ratio, float* out) {
    if (!narrow) return false;
    switch (inner) {
        case 1: FilterColumnPairs16<1>(v, columns, pairs, dstW, ratio, out); return true;
        case 2: FilterColumnPairs16<2>(v, columns, pairs, dstW, ratio, out); return true;
        case 3: FilterColumnPairs16<3>(v, columns, pairs, dstW, ratio, out); return true;
        case 4: FilterColumnPairs16<4>(v, columns, pairs, dstW, ratio, out); return true;
        case 5: FilterColumnPairs16<5>(v, columns, pairs, dstW, ratio, out); return true;
        case 6: FilterColumnPairs16<6>(v, columns, pairs, dstW, ratio, out); return true;
        case 7: FilterColumnPairs16<7>(v, columns, pairs, dstW, ratio, out); return true;
        case 8: FilterColumnPairs16<8>(v, columns, pairs, dstW, ratio, out); return true;
        default: return false;
    }
}

// FilterRowArea4 over RGBA values (bytes, or 16-bit column sums) with the
// fixed inner count for the widest column (up to 8).
template <typename T>
void FilterQuadsArea(int32_t inner, const T* v, const ResizeTap* columns, int32_t dstW, float ratio,
                     float* out) {
    switch (inner) {
        case 1: return FilterRowArea4<T, 4, 1>(v, columns, dstW, ratio, out);
        case 2: return FilterRowArea4<T, 4, 2>(v, columns, dstW, ratio, out);
        case 3: return FilterRowArea4<T, 4, 3>(v, columns, dstW, ratio, out);
        case 4: return FilterRowArea4<T, 4, 4>(v, columns, dstW, ratio, out);
        case 5: return FilterRowArea4<T, 4, 5>(v, columns, dstW, ratio, out);
        case 6: return FilterRowArea4<T, 4, 6>(v, columns, dstW, ratio, out);
        case 7: return FilterRowArea4<T, 4, 7>(v, columns, dstW, ratio, out);
        case 8: return FilterRowArea4<T, 4, 8>(v, columns, dstW, ratio, out);
        default: return FilterRowArea4<T, 4, 0>(v, columns, dstW, ratio, out);
    }
}

// The destination rows of an area reduction whose source rows are made on
// the way.  Per destination row: the horizontal passes of its two end rows
// (each end row made and passed once: the passes of the two latest are kept
// in `slots`, so the next destination row reuses its first), and, when rows
// lie strictly between them, the pass of their sums.  make(r0, r1, lastRow,
// withLast) makes the sums of the block rows [r0, r1) and, with withLast,
// row lastRow alone; passEnd(out) and passInner() filter them;
// blend(y, row, a, b, interior) forms destination row y.
template <typename Make, typename PassEnd, typename PassInner, typename Blend>
void ReduceRowsWith(const ResizeTap* rows, int32_t dstH, float* const slots[2], Make make,
                    PassEnd passEnd, PassInner passInner, Blend blend) {
    int32_t slotRow[2] = {-1, -1};
    auto cached = [&](int32_t i) -> const float* {
        for (int k = 0; k < 2; ++k)
            if (slotRow[k] == i) return slots[k];
        return nullptr;
    };
    auto filterEnd = [&](int32_t i, int32_t keep) -> const float* {
        const int k = slotRow[0] == keep ? 1 : 0;
        passEnd(slots[k]);
        slotRow[k] = i;
        return slots[k];
    };
    for (int32_t y = 0; y < dstH; ++y) {
        const ResizeTap& r = rows[y];
        const float* ha = cached(r.i0);
        if (ha == nullptr) {
            make(0, 0, r.i0, true);
            ha = filterEnd(r.i0, -1);
        }
        const bool interior = r.i1 - r.i0 > 1;
        const float* hb = cached(r.i1);
        // The rows inside and the end row in one pass over the frame.
        if (interior || hb == nullptr)
            make(r.i0 + 1, interior ? r.i1 : r.i0 + 1, r.i1, hb == nullptr);
        if (interior) passInner();
        if (hb == nullptr) hb = filterEnd(r.i1, r.i0);
        blend(y, r, ha, hb, interior);
    }
}

#if ORVA_HAS_AVX512_KERNELS
// The planar form of ReduceYCrCb420Area: the frame's rows converted into
// three ordered planes of 16-bit values (NV21RowSumsPlanar16), the
// horizontal pass eight columns at a time by word permutes from a window of
// 64 values of a plane, the vertical blend over the three float planes, and
// the planes interleaved into the destination row.  Every float is formed
// by the operations of FilterRowArea4 and the blends, in the same order.

// Eight destination columns: a window of 64 values from `base` holds every
// pixel they read; lane 8 s + c of a pick holds slot s of column c: with
// two picks, idx[0] the first pixel and inner pixels 1-3, idx[1] the last
// pixel and inner pixels 4-6; with one, idx[0] the first pixel, inner pixels
// 1 and 2 and the last pixel.  The masks zero the slots past a column's
// inner count (and every slot of the columns past the last).
struct PlanarGroup {
    uint16_t idx[2][32];
    uint32_t mask[2];
    int32_t base, pad;
};

// Fills `groups` (groupCount, an even count covering dstW) and the weights
// w0, w1 (8 * groupCount each, 0 past the last column); returns the picks per
// group (1 or 2), or 0 when a group's pixels do not fit its window or a
// column has more than 6 inner pixels.
int32_t PreparePlanarGroups(const ResizeTap* columns, int32_t dstW, int32_t groupCount,
                            PlanarGroup* groups, float* w0, float* w1) {
    int32_t maxInner = 0;
    for (int32_t x = 0; x < dstW; ++x)
        if (columns[x].i1 - columns[x].i0 - 1 > maxInner)
            maxInner = columns[x].i1 - columns[x].i0 - 1;
    if (maxInner > 6) return 0;
    const int32_t picks = maxInner <= 2 ? 1 : 2;
    for (int32_t g = 0; g < groupCount; ++g) {
        PlanarGroup& G = groups[g];
        memset(&G, 0, sizeof G);
        G.base = 8 * g < dstW ? columns[8 * g].i0 : 0;
        for (int32_t c = 0; c < 8; ++c) {
            const int32_t x = 8 * g + c;
            w0[x] = x < dstW ? columns[x].w0 : 0.0f;
            w1[x] = x < dstW ? columns[x].w1 : 0.0f;
            if (x >= dstW) continue;
            const ResizeTap& t = columns[x];
            if (t.i1 - G.base > 63) return 0;
            const int32_t inner = t.i1 - t.i0 - 1;
            auto set = [&](int32_t pick, int32_t slot, int32_t pixel) {
                G.idx[pick][8 * slot + c] = static_cast<uint16_t>(pixel - G.base);
                G.mask[pick] |= 1u << (8 * slot + c);
            };
            set(0, 0, t.i0);
            if (picks == 1) {
                for (int32_t j = 1; j <= 2; ++j)
                    if (inner >= j) set(0, j, t.i0 + j);
                set(0, 3, t.i1);
            } else {
                for (int32_t j = 1; j <= 3; ++j)
                    if (inner >= j) set(0, j, t.i0 + j);
                set(1, 0, t.i1);
                for (int32_t j = 4; j <= 6; ++j)
                    if (inner >= j) set(1, j - 3, t.i0 + j);
            }
        }
    }
    return picks;
}

ORVA_AVX512_KERNELS_BEGIN

ORVA_AVX512 inline __m512 WordFloats(__m128i a, __m128i b) {
    return _mm512_cvtepi32_ps(
        _mm512_cvtepu16_epi32(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1)));
}

// The horizontal pass of three planes (values at planes + k * stride) into
// three float planes (at out + k * outStride): per column and channel
// (w1 * v[i1] + w0 * v[i0]) + ratio * (sum of the inner pixels), sixteen
// columns a step.  Inner sums in 16 bits: every one must stay below 2^16.
template <int kPicks>
ORVA_AVX512 void FilterPlanarArea(const uint16_t* planes, int32_t stride, const PlanarGroup* groups,
                                  int32_t groupCount, const float* w0, const float* w1,
                                  float ratio, float* out, int32_t outStride) {
    const __m512 r = _mm512_set1_ps(ratio);
    for (int32_t g = 0; g < groupCount; g += 2) {
        const __m512 a0 = _mm512_loadu_ps(w0 + 8 * g), a1 = _mm512_loadu_ps(w1 + 8 * g);
        __m512i idx[2][2];
        __mmask32 mask[2][2];
        int32_t base[2];
        for (int h = 0; h < 2; ++h) {
            const PlanarGroup& G = groups[g + h];
            base[h] = G.base;
            for (int q = 0; q < kPicks; ++q) {
                idx[h][q] = _mm512_loadu_si512(G.idx[q]);
                mask[h][q] = G.mask[q];
            }
        }
        for (int k = 0; k < 3; ++k) {
            const uint16_t* p = planes + static_cast<size_t>(k) * stride;
            __m128i v0[2], v1[2], in[2];
            for (int h = 0; h < 2; ++h) {
                const __m512i lo = _mm512_loadu_si512(p + base[h]);
                const __m512i hi = _mm512_loadu_si512(p + base[h] + 32);
                const __m512i A = _mm512_maskz_permutex2var_epi16(mask[h][0], lo, idx[h][0], hi);
                v0[h] = _mm512_castsi512_si128(A);
                if (kPicks == 1) {
                    v1[h] = _mm512_extracti32x4_epi32(A, 3);
                    in[h] = _mm_add_epi16(_mm512_extracti32x4_epi32(A, 1),
                                          _mm512_extracti32x4_epi32(A, 2));
                } else {
                    const __m512i B =
                        _mm512_maskz_permutex2var_epi16(mask[h][1], lo, idx[h][1], hi);
                    const __m512i T = _mm512_add_epi16(A, B);
                    v1[h] = _mm512_castsi512_si128(B);
                    in[h] = _mm_add_epi16(_mm_add_epi16(_mm512_extracti32x4_epi32(T, 1),
                                                        _mm512_extracti32x4_epi32(T, 2)),
                                          _mm512_extracti32x4_epi32(T, 3));
                }
            }
            __m512 s = _mm512_add_ps(_mm512_mul_ps(a1, WordFloats(v1[0], v1[1])),
                                     _mm512_mul_ps(a0, WordFloats(v0[0], v0[1])));
            s = _mm512_add_ps(s, _mm512_mul_ps(r, WordFloats(in[0], in[1])));
            _mm512_storeu_ps(out + static_cast<size_t>(k) * outStride + 8 * g, s);
        }
    }
}

// The vertical pass of BlendRows (inner null, bias 0.5) or BlendRowsInterior
// over three float planes (at k * stride), each value stored as StoreByte
// does (clamped to [0, 2^24], truncated, the low byte kept), and the three
// channels interleaved into w RGB888 pixels, sixteen a step by one byte
// permute.
ORVA_AVX512 void BlendPlanesToRGB(const float* a, const float* b, const float* inner, float u0,
                                  float u1, float ratio, int32_t stride, int32_t w, uint8_t* out) {
    alignas(64) uint8_t order[64] = {};
    for (int i = 0; i < 48; ++i) order[i] = static_cast<uint8_t>(16 * (i % 3) + i / 3);
    const __m512i idx = _mm512_load_si512(order);
    const __m512 U0 = _mm512_set1_ps(u0), U1 = _mm512_set1_ps(u1), R = _mm512_set1_ps(ratio);
    const __m512 half = _mm512_set1_ps(0.5f), zero = _mm512_setzero_ps();
    const __m512 top = _mm512_set1_ps(16777216.0f);
    for (int32_t x = 0; x < w; x += 16) {
        __m128i bytes[3];
        for (int k = 0; k < 3; ++k) {
            const size_t at = static_cast<size_t>(k) * stride + x;
            __m512 s = _mm512_add_ps(
                _mm512_add_ps(_mm512_mul_ps(U0, _mm512_loadu_ps(a + at)), half),
                _mm512_mul_ps(U1, _mm512_loadu_ps(b + at)));
            if (inner != nullptr)
                s = _mm512_add_ps(s, _mm512_mul_ps(R, _mm512_loadu_ps(inner + at)));
            s = _mm512_min_ps(_mm512_max_ps(s, zero), top);
            bytes[k] = _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(s));
        }
        const __m512i v = _mm512_inserti32x4(
            _mm512_inserti32x4(_mm512_castsi128_si512(bytes[0]), bytes[1], 1), bytes[2], 2);
        const int32_t count = w - x < 16 ? w - x : 16;
        _mm512_mask_storeu_epi8(out + 3 * static_cast<size_t>(x), (1ull << (3 * count)) - 1,
                                _mm512_permutexvar_epi8(idx, v));
    }
}

ORVA_AVX512_KERNELS_END

PathResult ReducePlanar(const NV21Planes& frame, int32_t xa, int32_t n, int32_t off, int32_t y0,
                        const ResizeTap* columns, const ResizeTap* rows, int32_t dstW,
                        int32_t dstH, uint8_t* dst, int32_t dstPitch, float rx, float ry) {
    const int32_t dstWp = (dstW + 15) & ~15;
    const int32_t groupCount = dstWp / 8;
    const size_t steps = (static_cast<size_t>(n) + 63) & ~size_t{63};
    // Planes hold whole steps and the reach of a window past them.
    const size_t stride = steps + 64;
    const size_t floats = 3 * static_cast<size_t>(dstWp);
    const uint64_t bytes = groupCount * sizeof(PlanarGroup) + 2 * static_cast<size_t>(dstWp) * 4 +
                           3 * floats * sizeof(float) + 2 * 3 * stride * sizeof(uint16_t);
    if (stride > 0x7FFFFFFF) return kPathNotApplicable;
    uint8_t* scratch = static_cast<uint8_t*>(ScratchAlloc(bytes));
    if (scratch == nullptr) return kResizeNoMemory;
    PlanarGroup* groups = reinterpret_cast<PlanarGroup*>(scratch);
    float* w0 = reinterpret_cast<float*>(groups + groupCount);
    float* w1 = w0 + dstWp;
    const int32_t picks = PreparePlanarGroups(columns, dstW, groupCount, groups, w0, w1);
    if (picks == 0) {
        vtxMemFree(scratch);
        return kPathNotApplicable;
    }
    float* hslot[2] = {w1 + dstWp, w1 + dstWp + floats};
    float* hi = hslot[1] + floats;
    uint16_t* sums = reinterpret_cast<uint16_t*>(hi + floats);
    uint16_t* endValues = sums + 3 * stride;
    // The reach past the steps is read (under zero masks) but never written.
    for (int k = 0; k < 3; ++k) {
        memset(sums + k * stride + steps, 0, 64 * sizeof(uint16_t));
        memset(endValues + k * stride + steps, 0, 64 * sizeof(uint16_t));
    }
    const int32_t s32 = static_cast<int32_t>(stride), f32 = dstWp;
    auto filter = [&](const uint16_t* planes, float* out) {
        if (picks == 1)
            FilterPlanarArea<1>(planes + off, s32, groups, groupCount, w0, w1, rx, out, f32);
        else
            FilterPlanarArea<2>(planes + off, s32, groups, groupCount, w0, w1, rx, out, f32);
    };
    // The caller comes here only where the processor has the kernels, with
    // at most 257 rows inside a destination row, so every make succeeds; a
    // failed one is reported, not blended.
    bool made = true;
    ReduceRowsWith(
        rows, dstH, hslot,
        [&](int32_t r0, int32_t r1, int32_t lastRow, bool withLast) {
            made = made && NV21RowSumsPlanar16(frame, xa, n, y0 + r0, y0 + r1, sums,
                                               y0 + lastRow, withLast ? endValues : nullptr, s32);
        },
        [&](float* out) { filter(endValues, out); }, [&] { filter(sums, hi); },
        [&](int32_t y, const ResizeTap& r, const float* ha, const float* hb, bool interior) {
            if (made)
                BlendPlanesToRGB(ha, hb, interior ? hi : nullptr, r.w0, r.w1, ry, dstWp, dstW,
                                 dst + static_cast<size_t>(y) * dstPitch);
        });
    vtxMemFree(scratch);
    return made ? kResizeOk : kPathFailed;
}
#endif

}  // namespace

PathResult ReduceYCrCb420Area(const uint8_t* luma, int32_t lumaPitch, const uint8_t* chroma,
                              int32_t chromaPitch, int32_t frameW, int32_t frameH, int32_t x0,
                              int32_t y0, int32_t srcW, int32_t srcH, uint8_t* dst, int32_t dstW,
                              int32_t dstH, int32_t dstPitch) {
    if (luma == nullptr || chroma == nullptr || x0 < 0 || y0 < 0 || srcW <= 0 || srcH <= 0 ||
        static_cast<int64_t>(x0) + srcW > frameW || static_cast<int64_t>(y0) + srcH > frameH ||
        lumaPitch < frameW || chromaPitch < 2 * (frameW / 2) ||
        !ValidPlane(dst, dstW, dstH, dstPitch))
        return kResizeBadArgs;
    if (frameW < 2 || frameH < 2 || dstW >= srcW || dstH >= srcH) return kPathNotApplicable;

    TapTables tables(dstW, dstH);
    if (tables.block == nullptr) return kResizeNoMemory;
    const ResizeTap* columns = tables.columns;
    const ResizeTap* rows = tables.rows;
    BuildAreaTable(tables.columns, dstW, srcW);
    BuildAreaTable(tables.rows, dstH, srcH);
    // Column sums of the rows strictly inside a destination row are kept in
    // 16 bits, their sums across a destination column in signed 32 bits.
    int32_t maxRows = 0, maxColumns = 0;
    for (int32_t y = 0; y < dstH; ++y)
        if (rows[y].i1 - rows[y].i0 - 1 > maxRows) maxRows = rows[y].i1 - rows[y].i0 - 1;
    for (int32_t x = 0; x < dstW; ++x)
        if (columns[x].i1 - columns[x].i0 - 1 > maxColumns)
            maxColumns = columns[x].i1 - columns[x].i0 - 1;
    if (255 * maxRows > 65535 ||
        255ull * static_cast<uint64_t>(maxRows) * static_cast<uint64_t>(maxColumns) >= (1ull << 31))
        return kPathNotApplicable;

    // A shrinking block has two columns or more, so it starts before the
    // frame's last column and xa below the last whole pair's end.
    const int32_t xa = x0 & ~1;
    const int32_t n = x0 + srcW - xa;
    const size_t quads = 4 * static_cast<size_t>(n);
    const size_t outs = 4 * static_cast<size_t>(dstW);
    // Rows carry maxColumns pixels of slack (read under a mask of zeros when
    // the inner count is fixed), zeroed once.
    const int32_t inner = maxColumns <= 8 ? maxColumns : 0;
    // Whether the inner sums of the rows' sums stay below 2^16 (those of
    // single rows do: at most 8 x 255).
    const bool narrow =
        255ull * static_cast<uint64_t>(maxRows) * static_cast<uint64_t>(maxColumns) < 65536;
    const float rx = static_cast<float>(dstW) / static_cast<float>(srcW);
    const float ry = static_cast<float>(dstH) / static_cast<float>(srcH);
    const NV21Planes frame{luma, lumaPitch, chroma, chromaPitch, frameW / 2, frameH / 2};
#if ORVA_HAS_AVX512_KERNELS
    if (narrow && UseAvx512Kernels()) {
        const PathResult planar = ReducePlanar(frame, xa, n, x0 - xa, y0, columns, rows, dstW,
                                               dstH, dst, dstPitch, rx, ry);
        if (planar != kPathNotApplicable) return planar;
    }
#endif
    const size_t rowQuads = quads + 4 * static_cast<size_t>(inner);
    // Two rows of 16-bit values (the sums of the rows inside a destination
    // row, and one end row), three float rows, a byte row and the
    // conversion's three planes of sums.
    const uint64_t bytes = 2 * rowQuads * sizeof(uint16_t) + 3 * outs * sizeof(float) + outs +
                           3 * static_cast<uint64_t>(n) * sizeof(uint16_t) +
                           (static_cast<uint64_t>(dstW) / 2) * sizeof(AreaColumnPair) + 64;
    uint8_t* scratch = static_cast<uint8_t*>(ScratchAlloc(bytes));
    if (scratch == nullptr) return kResizeNoMemory;
    uint16_t* colSum = reinterpret_cast<uint16_t*>(scratch);
    uint16_t* endValues = colSum + rowQuads;
    memset(colSum + quads, 0, (rowQuads - quads) * sizeof(uint16_t));
    memset(endValues + quads, 0, (rowQuads - quads) * sizeof(uint16_t));
    float* hslot[2] = {reinterpret_cast<float*>(endValues + rowQuads), nullptr};
    hslot[1] = hslot[0] + outs;
    float* hi = hslot[1] + outs;
    uint16_t* work = reinterpret_cast<uint16_t*>(hi + outs);
    AreaColumnPair* pairs = reinterpret_cast<AreaColumnPair*>(
        reinterpret_cast<uintptr_t>(work + 3 * static_cast<size_t>(n) + 15) & ~uintptr_t{15});
    PrepareColumnPairs(columns, dstW / 2, pairs);
    uint8_t* bytesRow = reinterpret_cast<uint8_t*>(pairs + dstW / 2);
    const size_t off = 4 * static_cast<size_t>(x0 - xa);

    ReduceRowsWith(
        rows, dstH, hslot,
        [&](int32_t r0, int32_t r1, int32_t lastRow, bool withLast) {
            NV21RowSumsRGBX16(frame, xa, n, y0 + r0, y0 + r1, colSum, y0 + lastRow,
                              withLast ? endValues : nullptr, work);
        },
        [&](float* out) {
            if (!FilterQuadsArea16(true, inner, endValues + off, columns, pairs, dstW, rx, out))
                FilterQuadsArea(inner, endValues + off, columns, dstW, rx, out);
        },
        [&] {
            if (!FilterQuadsArea16(narrow, inner, colSum + off, columns, pairs, dstW, rx, hi))
                FilterQuadsArea(inner, colSum + off, columns, dstW, rx, hi);
        },
        [&](int32_t y, const ResizeTap& r, const float* ha, const float* hb, bool interior) {
            if (interior)
                BlendRowsInterior(ha, hb, hi, r.w0, r.w1, ry, outs, bytesRow);
            else
                BlendRows(ha, hb, r.w0, r.w1, 0.5f, static_cast<int32_t>(outs), bytesRow);
            uint8_t* out = dst + static_cast<size_t>(y) * dstPitch;
            for (int32_t x = 0; x < dstW; ++x) {
                out[3 * x] = bytesRow[4 * x];
                out[3 * x + 1] = bytesRow[4 * x + 1];
                out[3 * x + 2] = bytesRow[4 * x + 2];
            }
        });
    vtxMemFree(scratch);
    return kResizeOk;
}

}  // namespace ORVA
