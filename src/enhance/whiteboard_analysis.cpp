#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

#include "enhance/whiteboard.h"
#include "image/image_convert.h"
#include "image/image_resize.h"
#include "image/image_rows.h"
#include "platform/properties.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace ORVA {

namespace {

constexpr int32_t kBins = 64;

// Index of a padded column or row: mirrored at the edge, edge pixel included
// (w, w + 1, ... read w - 1, w - 2, ...).  Pads longer than the image keep
// folding back and forth inside it.
inline int32_t MirrorIndex(int32_t m, int32_t n) {
    if (m < n) return m;
    const int32_t period = 2 * n;
    int32_t r = m % period;
    return r < n ? r : period - 1 - r;
}

// The analysis grid of a width x height input: its reduction factor, block
// size and working size.
struct WhiteboardLayout {
    float scale;
    int32_t P, w2, h2;
};

WhiteboardLayout LayoutFor(int32_t width, int32_t height) {
    const int32_t L = width > height ? width : height;
    float f = static_cast<float>(L) * 0.00078125f;
    if (f > 3.0f) f = 2.0f;
    WhiteboardLayout layout{f, 15, width, height};
    if (f <= 1.0f) {
        // The unreduced input: the padded work image below is its copy.
        layout.scale = 1.0f;
        layout.P = 13;
    } else {
        WhiteboardWorkingSize(width, height, f, layout.w2, layout.h2);
    }
    if (L < 640) layout.P = 11;
    return layout;
}

// `work`: a block enlarged to whole blocks of P, holding the input (srcW x
// srcH rows of `source`, reduced to w2 x h2 when that is smaller) in its
// top-left part and zeros in its bottom-right corner (the mirroring fills
// the rest).  A work image of this shape from an earlier call is kept: only
// its corner is cleared, the input overwrites the rest.  False when memory
// runs out.
bool ReduceIntoWorkImage(ImageBuffer& work, ResizeRowSource& source, int32_t srcW, int32_t srcH,
                         const WhiteboardLayout& layout) {
    const int32_t w = layout.w2, h = layout.h2, P = layout.P;
    const int32_t padW = (w % P) != 0 ? P - (w % P) : 0;
    const int32_t padH = (h % P) != 0 ? P - (h % P) : 0;
    if (!work.empty() && work.bytesPerPixel == 3 && work.width == w + padW &&
        work.height == h + padH) {
        for (int32_t y = h; y < h + padH; ++y)
            memset(work.rows[y] + 3 * static_cast<size_t>(w), 0, 3 * static_cast<size_t>(padW));
    } else if (!AllocateBuffer3(work, w + padW, h + padH)) {
        return false;
    }
    if (w == srcW && h == srcH) {
        for (int32_t y = 0; y < h; ++y)
            memcpy(work.rows[y], source.Row(y), static_cast<size_t>(3) * w);
        return true;
    }
    return ResizeBilinearRows(source, srcW, srcH, work.data(), w, h, work.stride) == kPathDone;
}

// Mirrors the last columns and rows of the w x h input in s.workImage out to
// its whole blocks (the mirrored rows cover the first w columns only; the
// bottom-right corner stays zero).
void MirrorWorkImage(WhiteboardState& s, int32_t w, int32_t h) {
    const int32_t padW = s.workImage.width - w, padH = s.workImage.height - h;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = s.workImage.rows[y];
        for (int32_t k = 0; k < padW; ++k) {
            const int32_t sx = MirrorIndex(w + k, w);
            memcpy(row + 3 * (w + k), row + 3 * sx, 3);
        }
    }
    for (int32_t k = 0; k < padH; ++k) {
        const int32_t sy = MirrorIndex(h + k, h);
        memcpy(s.workImage.rows[h + k], s.workImage.rows[sy], static_cast<size_t>(3) * w);
    }
}

// The rows of a buffer.
class BufferRows final : public ResizeRowSource {
public:
    explicit BufferRows(const ImageBuffer& b) : buffer_(b) {}
    const uint8_t* Row(int32_t y) override { return buffer_.rows[y]; }

private:
    const ImageBuffer& buffer_;
};

// Modal colour and background verdict of one block from the counts of its
// channels' bins (count(c, b) for the bins of channel c that can be non-zero,
// [first[c], last[c]]): the modal bin is the first of the largest count; a
// channel whose mode holds fewer than 2 pixels, or whose window of bins
// [mode - 10, mode + 9] holds fewer than T, makes the block not background.
// `tops`, when given, holds each channel's largest count.
template <typename Count>
void FinishBlock(WhiteboardBlock& blk, int32_t T, const int32_t first[3], const int32_t last[3],
                 Count count, const int32_t* tops = nullptr) {
    int32_t notBackground = 0;
    for (int32_t c = 0; c < 3; ++c) {
        int32_t top = 0;
        if (tops != nullptr)
            top = tops[c];
        else
            for (int32_t b = first[c]; b <= last[c]; ++b)
                top = count(c, b) > top ? count(c, b) : top;
        int32_t mode = first[c];
        while (count(c, mode) != top) ++mode;
        blk.colour[c] = static_cast<uint8_t>((4 * mode + 255) % 256);
        if (top < 2) {
            notBackground = 1;
            continue;
        }
        const int32_t lo = mode - 10 < first[c] ? first[c] : mode - 10;
        const int32_t hi = mode + 9 > last[c] ? last[c] : mode + 9;
        int32_t sum = 0;
        for (int32_t b = lo; b <= hi; ++b) sum += count(c, b);
        if (sum < T) notBackground = 1;
    }
    blk.notBackground = notBackground;
}

#if defined(__SSE2__) || defined(__ARM_NEON)
typedef int16_t Counts8 __attribute__((vector_size(16)));
inline Counts8 MaxCounts(Counts8 a, Counts8 b) {
#if defined(__SSE2__)
    return reinterpret_cast<Counts8>(
        _mm_max_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    return vmaxq_s16(a, b);
#endif
}
#endif

// The statistics of the P x P block whose rows start at rows[0 .. P) from
// histograms of its channels' bins, every bin of channel c in [first[c],
// last[c]].
void HistogramBlock(const uint8_t* const* rows, int32_t P, int32_t T, const int32_t first[3],
                    const int32_t last[3], WhiteboardBlock& blk) {
    // Counted in twelve histograms (three channels, columns 4k .. 4k + 3) so
    // that runs of one level do not wait on each other's increments; a
    // block holds fewer than 2^15 pixels.  Cleared and added whole (fixed
    // sizes: a few vector steps); the bins outside those in use stay 0.
    int16_t part[3][4][kBins];
    memset(part, 0, sizeof part);
    for (int32_t y = 0; y < P; ++y) {
        const uint8_t* p = rows[y];
        int32_t x = 0;
        for (; x + 4 <= P; x += 4, p += 12)
            for (int32_t k = 0; k < 4; ++k) {
                ++part[0][k][p[3 * k] >> 2];
                ++part[1][k][p[3 * k + 1] >> 2];
                ++part[2][k][p[3 * k + 2] >> 2];
            }
        for (int32_t k = 0; x < P; ++x, ++k, p += 3) {
            ++part[0][k][p[0] >> 2];
            ++part[1][k][p[1] >> 2];
            ++part[2][k][p[2] >> 2];
        }
    }
    int16_t hist[3][kBins];
    int32_t tops[3];
#if defined(__SSE2__) || defined(__ARM_NEON)
    for (int32_t c = 0; c < 3; ++c) {
        Counts8 top = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int32_t b = 0; b < kBins; b += 8) {
            Counts8 v[4];
            for (int32_t k = 0; k < 4; ++k) memcpy(&v[k], &part[c][k][b], sizeof v[k]);
            const Counts8 sum = (v[0] + v[1]) + (v[2] + v[3]);
            memcpy(&hist[c][b], &sum, sizeof sum);
            top = MaxCounts(top, sum);
        }
        int16_t lanes[8];
        memcpy(lanes, &top, sizeof lanes);
        tops[c] = 0;
        for (const int16_t v : lanes) tops[c] = v > tops[c] ? v : tops[c];
    }
#else
    for (int32_t c = 0; c < 3; ++c) {
        tops[c] = 0;
        for (int32_t b = 0; b < kBins; ++b) {
            hist[c][b] = static_cast<int16_t>((part[c][0][b] + part[c][1][b]) +
                                              (part[c][2][b] + part[c][3][b]));
            tops[c] = hist[c][b] > tops[c] ? hist[c][b] : tops[c];
        }
    }
#endif
    FinishBlock(
        blk, T, first, last, [&](int32_t c, int32_t b) { return int32_t{hist[c][b]}; }, tops);
}

void HistogramBlock(const uint8_t* const* rows, int32_t P, int32_t T, WhiteboardBlock& blk) {
    const int32_t first[3] = {0, 0, 0}, last[3] = {kBins - 1, kBins - 1, kBins - 1};
    HistogramBlock(rows, P, T, first, last, blk);
}

#if defined(__SSE2__) || defined(__ARM_NEON)
#define ORVA_WHITEBOARD_COMPARED_BLOCKS 1

// Blocks whose channels each span few bins are counted by comparison: a
// block row (3P <= 48 bytes) in three vectors of 16 bytes with the low two
// bits of every byte cleared (4 * bin), compared per bin offset k with a
// pattern holding 4 * (lowest bin of the lane's channel + k); the equal lanes
// counted over the rows (at most 15 a lane) and summed per channel.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
constexpr int32_t kMaxComparedSpan = 12;  // bins a channel may span

inline Bytes16 LoadBytes(const uint8_t* p) {
    Bytes16 v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline Bytes16 Splat(uint8_t v) { return Bytes16{v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v}; }
#if defined(__SSE2__)
inline Bytes16 Min(Bytes16 a, Bytes16 b) {
    return reinterpret_cast<Bytes16>(
        _mm_min_epu8(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
}
inline Bytes16 Max(Bytes16 a, Bytes16 b) {
    return reinterpret_cast<Bytes16>(
        _mm_max_epu8(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
}
inline uint32_t LaneSum(Bytes16 v) {
    const __m128i s = _mm_sad_epu8(reinterpret_cast<__m128i>(v), _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}
// The fold of the 16 lanes by `op` (Min or Max).
template <typename Op>
inline uint32_t Fold(Bytes16 v, Op op) {
    v = op(v, reinterpret_cast<Bytes16>(_mm_srli_si128(reinterpret_cast<__m128i>(v), 8)));
    v = op(v, reinterpret_cast<Bytes16>(_mm_srli_si128(reinterpret_cast<__m128i>(v), 4)));
    v = op(v, reinterpret_cast<Bytes16>(_mm_srli_si128(reinterpret_cast<__m128i>(v), 2)));
    v = op(v, reinterpret_cast<Bytes16>(_mm_srli_si128(reinterpret_cast<__m128i>(v), 1)));
    return v[0];
}
inline uint32_t LaneMin(Bytes16 v) { return Fold(v, Min); }
inline uint32_t LaneMax(Bytes16 v) { return Fold(v, Max); }
#else
inline Bytes16 Min(Bytes16 a, Bytes16 b) { return vminq_u8(a, b); }
inline Bytes16 Max(Bytes16 a, Bytes16 b) { return vmaxq_u8(a, b); }
inline uint32_t LaneSum(Bytes16 v) {
    const uint64x2_t s = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(v)));
    return static_cast<uint32_t>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
}
// The fold of the 16 lanes by a pairwise `op` (vpmin_u8 or vpmax_u8).
template <typename Op>
inline uint32_t Fold(Bytes16 v, Op op) {
    uint8x8_t m = op(vget_low_u8(v), vget_high_u8(v));
    m = op(m, m);
    m = op(m, m);
    m = op(m, m);
    return vget_lane_u8(m, 0);
}
inline uint32_t LaneMin(Bytes16 v) {
    return Fold(v, [](uint8x8_t a, uint8x8_t b) { return vpmin_u8(a, b); });
}
inline uint32_t LaneMax(Bytes16 v) {
    return Fold(v, [](uint8x8_t a, uint8x8_t b) { return vpmax_u8(a, b); });
}
#endif

// Lanes of the three vectors of a block row: channel[c][q] is all ones where
// byte 16q + lane is channel c of a pixel of the block.
struct BlockLanes {
    Bytes16 channel[3][3];
    explicit BlockLanes(int32_t P) {
        for (int32_t q = 0; q < 3; ++q) {
            for (int32_t l = 0; l < 16; ++l) {
                const int32_t j = 16 * q + l;
                for (int32_t c = 0; c < 3; ++c)
                    channel[c][q][l] = j < 3 * P && j % 3 == c ? 0xFF : 0;
            }
        }
    }
};

// The statistics of a block by comparison, or from histograms of the bins in
// use when a channel spans more than kMaxComparedSpan bins.  `rows` as
// HistogramBlock; each row must have 48 readable bytes.
void CompareBlock(const uint8_t* const* rows, int32_t P, int32_t T, const BlockLanes& lanes,
                  WhiteboardBlock& blk) {
    Bytes16 v[15][3];
    const Bytes16 levels = Splat(0xFC);
    Bytes16 mn[3] = {Splat(0xFF), Splat(0xFF), Splat(0xFF)};
    Bytes16 mx[3] = {Splat(0), Splat(0), Splat(0)};
    for (int32_t y = 0; y < P; ++y)
        for (int32_t q = 0; q < 3; ++q) {
            v[y][q] = LoadBytes(rows[y] + 16 * q) & levels;
            mn[q] = Min(mn[q], v[y][q]);
            mx[q] = Max(mx[q], v[y][q]);
        }
    int32_t first[3], last[3], span = 0;
    Bytes16 base[3] = {Splat(0), Splat(0), Splat(0)};
    for (int32_t c = 0; c < 3; ++c) {
        const Bytes16* m = lanes.channel[c];
        const uint32_t lo = LaneMin(Min(Min(mn[0] | ~m[0], mn[1] | ~m[1]), mn[2] | ~m[2]));
        const uint32_t hi = LaneMax(Max(Max(mx[0] & m[0], mx[1] & m[1]), mx[2] & m[2]));
        first[c] = static_cast<int32_t>(lo >> 2);
        last[c] = static_cast<int32_t>(hi >> 2);
        if (last[c] - first[c] + 1 > span) span = last[c] - first[c] + 1;
        for (int32_t q = 0; q < 3; ++q) base[q] |= m[q] & Splat(static_cast<uint8_t>(lo));
    }
    if (span > kMaxComparedSpan) return HistogramBlock(rows, P, T, first, last, blk);
    // count[c][k]: pixels of channel c in bin first[c] + k.  A pattern lane
    // past its channel's last bin (or wrapped past 255, below its first)
    // matches nothing.
    int32_t count[3][kMaxComparedSpan];
    for (int32_t k = 0; k < span; ++k) {
        Bytes16 acc[3] = {Splat(0), Splat(0), Splat(0)};
        for (int32_t q = 0; q < 3; ++q) {
            const Bytes16 pattern = base[q] + Splat(static_cast<uint8_t>(4 * k));
            for (int32_t y = 0; y < P; ++y) acc[q] -= reinterpret_cast<Bytes16>(v[y][q] == pattern);
        }
        for (int32_t c = 0; c < 3; ++c) {
            const Bytes16* m = lanes.channel[c];
            count[c][k] =
                static_cast<int32_t>(LaneSum((acc[0] & m[0]) + (acc[1] & m[1]) + (acc[2] & m[2])));
        }
    }
    FinishBlock(blk, T, first, last, [&](int32_t c, int32_t b) { return count[c][b - first[c]]; });
}
#endif

}  // namespace

void ComputeWhiteboardBlocks(WhiteboardState& s, bool compare) {
    const int32_t P = s.blockSize;
    s.blocks.assign(static_cast<size_t>(s.blockRows) * s.blockCols, WhiteboardBlock());
    if (P <= 0 || P > 64 || s.workImage.empty() || s.blockRows * P > s.workImage.height ||
        s.blockCols * P > s.workImage.width)
        return;
    const int32_t T = static_cast<int32_t>(0.75f * static_cast<float>(P * P));
#if ORVA_WHITEBOARD_COMPARED_BLOCKS
    const BlockLanes lanes(P);
    compare = compare && P <= 15;
    // A block is read 48 bytes from its start: the blocks closer than that
    // to the end of their row (the last one at least) are read from a copy,
    // as the row may end at the end of the buffer.
    uint8_t tail[15][48];
    memset(tail, 0, sizeof tail);
#else
    compare = false;
#endif
    const uint8_t* rows[64];
    for (int32_t row = 0; row < s.blockRows; ++row) {
        for (int32_t col = 0; col < s.blockCols; ++col) {
            WhiteboardBlock& blk = s.blocks[static_cast<size_t>(row) * s.blockCols + col];
            blk.col = col;
            blk.row = row;
            blk.width = P;
            blk.height = P;
            for (int32_t y = 0; y < P; ++y) rows[y] = s.workImage.rows[row * P + y] + 3 * col * P;
            // The rows of the blocks three ahead, fetched while this one is
            // counted (fifteen rows are more streams than the processor
            // follows by itself).
            if (col + 3 < s.blockCols)
                for (int32_t y = 0; y < P; ++y) __builtin_prefetch(rows[y] + 9 * P + 48);
#if ORVA_WHITEBOARD_COMPARED_BLOCKS
            if (compare) {
                if (col == s.blockCols - 1 || 3 * (s.workImage.width - col * P) < 48) {
                    for (int32_t y = 0; y < P; ++y) {
                        memcpy(tail[y], rows[y], static_cast<size_t>(3) * P);
                        rows[y] = tail[y];
                    }
                }
                CompareBlock(rows, P, T, lanes, blk);
                continue;
            }
#endif
            HistogramBlock(rows, P, T, blk);
        }
    }
}

namespace {

// A block's colour and verdict in one word: red, green, blue in the low
// three bytes, bit 24 set for a block that is not background.
inline uint32_t BlockKey(const WhiteboardBlock& b) {
    return static_cast<uint32_t>(b.colour[0]) | static_cast<uint32_t>(b.colour[1]) << 8 |
           static_cast<uint32_t>(b.colour[2]) << 16 | (b.notBackground != 0 ? 1u << 24 : 0u);
}

// Whether two background keys' channels each differ by at most `level`.
inline bool Near(uint32_t a, uint32_t b, int32_t level) {
    for (int32_t shift = 0; shift < 24; shift += 8) {
        const int32_t d =
            static_cast<int32_t>((a >> shift) & 255u) - static_cast<int32_t>((b >> shift) & 255u);
        if (d > level || d < -level) return false;
    }
    return true;
}

}  // namespace

int32_t WhiteboardGroupRadius(int32_t rows, int32_t cols) {
    const int32_t longer = rows > cols ? rows : cols;
    uint32_t R2 = static_cast<uint32_t>(0.2f * static_cast<float>(longer));
    if (R2 > 36) R2 = 36;
    return static_cast<int32_t>(sqrtf(static_cast<float>(R2)));
}

void GroupWhiteboardBlocks(WhiteboardState& s, int32_t level) {
    const int32_t rows = s.blockRows, cols = s.blockCols;
    const int32_t count = rows * cols;
    const int32_t r = WhiteboardGroupRadius(rows, cols);
    ResetDisjointSet(s.groupParent, static_cast<size_t>(count));
    s.groupSize.assign(static_cast<size_t>(count), 1);
    if (count <= 0 || static_cast<int64_t>(s.blocks.size()) < count) return;
    // The neighbours of a block are the blocks of the disc around it (w(dy),
    // the largest w with w^2 + dy^2 <= r^2, on each side of row offset dy;
    // the centre row reaches r; a row of half-width 0 has none), visited row
    // by row, left to right.  A pair of blocks is tested alike from either
    // end, and the earlier block's test unites them: the neighbours before a
    // block (rows above it, and its own row's left part) always share its
    // root by the time it is visited.  Only the later half of the disc is
    // visited, in the same order, so every union happens as before: the
    // same roots and sizes.
    struct Offset {
        int32_t dy, dx, delta;
    };
    Offset offsets[64];
    int32_t offsetCount = 0;
    for (int32_t dy = 0; dy <= r; ++dy) {
        int32_t hw = 0;
        while ((hw + 1) * (hw + 1) + dy * dy <= r * r) ++hw;
        if (hw == 0) continue;  // a row of half-width 0 holds no neighbour
        for (int32_t dx = dy == 0 ? 1 : -hw; dx <= hw; ++dx)
            offsets[offsetCount++] = {dy, dx, dy * cols + dx};
    }
    std::vector<uint32_t> keys(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) keys[i] = BlockKey(s.blocks[i]);
    int32_t* parent = s.groupParent.data();
    int32_t* size = s.groupSize.data();
    for (int32_t u = 0; u < count; ++u) {
        const uint32_t ku = keys[u];
        if (ku >> 24) continue;
        const int32_t row = u / cols, col = u % cols;
        // Blocks at least r away from the left, right and bottom edges see
        // their whole half-disc.
        const bool inside = col >= r && col + r < cols && row + r < rows;
        // The root of u's group, kept across its neighbours (a union makes
        // the surviving root u's).
        int32_t a = -1;
        for (int32_t k = 0; k < offsetCount; ++k) {
            const Offset& o = offsets[k];
            if (!inside) {
                const int32_t nr = row + o.dy, nc = col + o.dx;
                if (nr >= rows || nc < 0 || nc >= cols) continue;
            }
            const int32_t v = u + o.delta;
            const uint32_t kv = keys[v];
            if ((kv >> 24) || !Near(ku, kv, level)) continue;
            if (a < 0) a = FindRoot(parent, u);
            const int32_t b = FindRoot(parent, v);
            if (a == b) continue;
            const int32_t sizeSum = size[a] + size[b];
            a = UniteRoots(parent, a, b);
            size[a] = sizeSum;
        }
    }
}

void WhiteboardWorkingSize(int32_t width, int32_t height, float scale, int32_t& workWidth,
                           int32_t& workHeight) {
    if (scale <= 1.0f) {
        workWidth = width;
        workHeight = height;
    } else {
        const float inv = 1.0f / scale;
        workWidth = static_cast<int32_t>(static_cast<float>(width) * inv);
        workHeight = static_cast<int32_t>(static_cast<float>(height) * inv);
    }
    // A very thin input keeps at least one pixel of its short side.
    if (workWidth < 1) workWidth = 1;
    if (workHeight < 1) workHeight = 1;
}

namespace {
// Levels 0 .. 4 of the whiteboard property; any other value gives 7.
constexpr int32_t kWhiteboardLevels[] = {2, 3, 4, 5, 6};
constexpr int32_t kDefaultWhiteboardLevel = 7;
}  // namespace

int32_t WhiteboardLevelForValue(const char* value) {
    return LevelValue(value, kWhiteboardLevels, kDefaultWhiteboardLevel);
}

int32_t ReadWhiteboardLevel() {
    return ReadLevelProperty(kWhiteboardLevelProperty, "5", kWhiteboardLevels,
                             kDefaultWhiteboardLevel);
}

int32_t AnalyzeWhiteboard(WhiteboardState& s, const ImageBuffer& rgb, float* fraction) {
    if (rgb.empty() || rgb.bytesPerPixel != 3 || rgb.width <= 0 || rgb.height <= 0)
        return AnalyzeWhiteboardRows(s, nullptr, 0, 0, fraction);
    BufferRows rows(rgb);
    return AnalyzeWhiteboardRows(s, &rows, rgb.width, rgb.height, fraction);
}

int32_t AnalyzeWhiteboardImage(WhiteboardState& s, const Image& image, float* fraction) {
    if (!IsValidImage(&image) || !IsSupportedFormat(image.sFormat))
        return AnalyzeWhiteboardRows(s, nullptr, 0, 0, fraction);
    ImageRgbRows rows(image);
    if (!rows.ready()) return AnalyzeWhiteboardRows(s, nullptr, 0, 0, fraction);
    const int32_t verdict = AnalyzeWhiteboardRows(s, &rows, image.nWidth, image.nHeight, fraction);
    if (!rows.failed()) return verdict;
    return AnalyzeWhiteboardRows(s, nullptr, 0, 0, fraction);
}

namespace {

// The analysis of a width x height input whose work image is in
// s.workImage (made by ReduceIntoWorkImage; `reduced` false when that
// failed).
int32_t AnalyzeReduced(WhiteboardState& s, int32_t width, int32_t height, bool reduced,
                       float* fraction) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    s.groupFraction = nan;
    if (fraction) *fraction = nan;
    const WhiteboardLayout layout = LayoutFor(width, height);
    s.scale = layout.scale;
    s.blockSize = layout.P;
    if (!reduced) {
        s.ReleaseImageData();
        return 0;
    }
    MirrorWorkImage(s, layout.w2, layout.h2);
    const int32_t P = layout.P;
    s.analysedWidth = width;
    s.analysedHeight = height;
    s.analysisFresh = 1;
    s.blockRows = s.workImage.height / P;
    s.blockCols = s.workImage.width / P;
    const int32_t count = s.blockRows * s.blockCols;
    ComputeWhiteboardBlocks(s, true);
    GroupWhiteboardBlocks(s, ReadWhiteboardLevel());
    int32_t largest = 0;
    for (int32_t v : s.groupSize)
        if (v > largest) largest = v;
    const float frac = count > 0 ? static_cast<float>(largest) / static_cast<float>(count) : nan;
    s.groupFraction = frac;
    if (fraction) *fraction = frac;
    return frac >= 0.8f ? 1 : 0;
}

}  // namespace

int32_t AnalyzeWhiteboardRows(WhiteboardState& s, ResizeRowSource* source, int32_t width,
                              int32_t height, float* fraction) {
    if (source == nullptr || width <= 0 || height <= 0) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        s.groupFraction = nan;
        if (fraction) *fraction = nan;
        s.ReleaseImageData();
        return 0;
    }
    const bool reduced =
        ReduceIntoWorkImage(s.workImage, *source, width, height, LayoutFor(width, height));
    return AnalyzeReduced(s, width, height, reduced, fraction);
}

bool ReduceForWhiteboard(WhiteboardReduction& r, ResizeRowSource& source, int32_t width,
                         int32_t height) {
    r.width = width;
    r.height = height;
    r.made = width > 0 && height > 0 &&
             ReduceIntoWorkImage(r.work, source, width, height, LayoutFor(width, height));
    if (!r.made) ReleaseBuffer(r.work);
    return r.made;
}

int32_t AnalyzeWhiteboardReduction(WhiteboardState& s, WhiteboardReduction& r, float* fraction) {
    const bool made = r.made;
    r.made = false;
    s.workImage = std::move(r.work);
    return AnalyzeReduced(s, r.width, r.height, made, fraction);
}

}  // namespace ORVA
