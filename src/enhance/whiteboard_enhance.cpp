#include <math.h>
#include <string.h>

#include <vector>

#include "enhance/whiteboard.h"
#include "image/avx512_kernels.h"
#include "image/image_convert.h"
#include "image/image_resize.h"
#include "image/image_rows.h"

#if ORVA_HAS_AVX512_KERNELS
#include <immintrin.h>
#endif

namespace ORVA {

namespace {

inline int32_t ToneIndex(float t) {
    if (t < -1.0f) t = -1.0f;
    if (t > 1.0f) t = 1.0f;
    return static_cast<int32_t>(t * 255.0f + 255.0f);
}

// Mapped value of a pixel channel pi in a block whose channel is bi, with
// the board's channel cc.
inline uint8_t MapChannel(int32_t pi, int32_t bi, float cc, const float* tone6,
                          const float* tone7) {
    float result;
    if (pi == bi) {
        result = cc;
    } else {
        const float p = static_cast<float>(pi);
        const float b = static_cast<float>(bi);
        const float e = tone6[static_cast<int32_t>(255.0f - p + b)];
        if (pi < bi) {
            const float t = e * (254.99998f / b);
            result = cc * (1.0f - tone7[ToneIndex(t)]);
        } else {
            const float t = e / (1.0f - b * 0.003921569f);
            result = 255.0f + (1.0f + tone7[ToneIndex(t)]) * (cc - 255.0f);
        }
    }
    return static_cast<uint8_t>(result > 0.0f ? static_cast<int32_t>(result) : 0);
}

// One block's part of `rows` rows of `pixels` pixels through its three
// 256-entry tables (rows `stride` bytes apart in both).
void MapBlock(const uint8_t* in, uint8_t* out, ptrdiff_t inStride, ptrdiff_t outStride,
              int32_t rows, int32_t pixels, const uint8_t* t0, const uint8_t* t1,
              const uint8_t* t2) {
    for (int32_t y = 0; y < rows; ++y, in += inStride, out += outStride)
        for (int32_t x = 0; x < pixels; ++x) {
            const uint8_t r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
            out[3 * x] = t0[r];
            out[3 * x + 1] = t1[g];
            out[3 * x + 2] = t2[b];
        }
}

#if ORVA_HAS_AVX512_KERNELS
ORVA_AVX512_KERNELS_BEGIN
// MapBlock 21 pixels (63 bytes) a step: every byte looked up in all three
// tables (loaded once for the block), each lane keeping its channel's
// result.  Each step reads its bytes before it writes them (in may be out).
ORVA_AVX512 void MapBlockAvx512(const uint8_t* in, uint8_t* out, ptrdiff_t inStride,
                                ptrdiff_t outStride, int32_t rows, int32_t pixels,
                                const uint8_t* t0, const uint8_t* t1, const uint8_t* t2) {
    const ByteTable red = LoadByteTable(t0), green = LoadByteTable(t1), blue = LoadByteTable(t2);
    constexpr __mmask64 kGreen = 0x2492492492492492ull, kBlue = 0x4924924924924924ull;
    for (int32_t y = 0; y < rows; ++y, in += inStride, out += outStride)
        for (int32_t x = 0; x < pixels; x += 21) {
            const int32_t bytes = 3 * (pixels - x < 21 ? pixels - x : 21);
            const __mmask64 lanes = (1ull << bytes) - 1;
            const __m512i v = _mm512_maskz_loadu_epi8(lanes, in + 3 * x);
            __m512i r = LookupBytes(red, v);
            r = _mm512_mask_mov_epi8(r, kGreen, LookupBytes(green, v));
            r = _mm512_mask_mov_epi8(r, kBlue, LookupBytes(blue, v));
            _mm512_mask_storeu_epi8(out + 3 * x, lanes, r);
        }
}
ORVA_AVX512_KERNELS_END
#endif

}  // namespace

void ChooseBoardColour(WhiteboardState& s) {
    const int32_t count = static_cast<int32_t>(s.blocks.size());
    if (count == 0 || static_cast<int32_t>(s.groupParent.size()) != count ||
        static_cast<int32_t>(s.groupSize.size()) != count) {
        s.boardColour[0] = s.boardColour[1] = s.boardColour[2] = 0;
        return;
    }
    int32_t big = 0;
    for (int32_t i = 1; i < count; ++i)
        if (s.groupSize[i] > s.groupSize[big]) big = i;
    uint64_t sum[3] = {0, 0, 0};
    uint32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        WhiteboardBlock& b = s.blocks[i];
        if (FindRoot(s.groupParent, i) == big) {
            for (int32_t c = 0; c < 3; ++c) sum[c] += b.colour[c];
            ++n;
            b.notBackground = 0;
        } else {
            b.notBackground = 1;
        }
    }
    uint8_t m[3];
    for (int32_t c = 0; c < 3; ++c) {
        uint32_t v =
            static_cast<uint32_t>(static_cast<float>(sum[c]) / (static_cast<float>(n) + 0.5f)) +
            20u;
        m[c] = static_cast<uint8_t>(v > 255u ? 255u : v);
    }
    const std::array<float, 3> lab = RgbToLab(m[0], m[1], m[2]);
    int32_t best = 0;
    float bestDistance = 0.0f;
    for (int32_t i = 0; i < WhiteboardState::kPaletteSize; ++i) {
        const float dl = lab[0] - s.paletteLab[i][0];
        const float da = lab[1] - s.paletteLab[i][1];
        const float db = lab[2] - s.paletteLab[i][2];
        const float d = sqrtf(dl * dl + da * da + db * db);
        if (i == 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    for (int32_t c = 0; c < 3; ++c)
        s.boardColour[c] = bestDistance < 20.0f ? s.palette[best][c] : m[c];
}

void FillBlockBackgrounds(WhiteboardState& s, int32_t minSamples) {
    const int32_t rows = s.blockRows, cols = s.blockCols;
    if (rows <= 0 || cols <= 0 || static_cast<int32_t>(s.blocks.size()) != rows * cols) return;
    for (int32_t i = 0; i < rows * cols; ++i) {
        WhiteboardBlock& blk = s.blocks[i];
        if (blk.notBackground != 1) continue;
        const int32_t row = i / cols, col = i % cols;
        uint32_t sum[3] = {0, 0, 0};
        int32_t n = 0;
        auto visit = [&](int32_t r, int32_t c) {
            const WhiteboardBlock& b = s.blocks[static_cast<size_t>(r) * cols + c];
            if (b.notBackground != 0) return;
            sum[0] += b.colour[0];
            sum[1] += b.colour[1];
            sum[2] += b.colour[2];
            ++n;
        };
        for (int32_t d = 1;; ++d) {
            const int32_t r0 = row - d > 0 ? row - d : 0;
            const int32_t r1 = row + d < rows - 1 ? row + d : rows - 1;
            const int32_t c0 = col - d > 0 ? col - d : 0;
            const int32_t c1 = col + d < cols - 1 ? col + d : cols - 1;
            // The border of the clipped square, each block once.  Where the
            // square is clipped its border runs along the grid's edge, whose
            // blocks are therefore counted again at every larger d.
            for (int32_t c = c0; c <= c1; ++c) visit(r0, c);
            if (r1 != r0)
                for (int32_t c = c0; c <= c1; ++c) visit(r1, c);
            for (int32_t r = r0 + 1; r < r1; ++r) {
                visit(r, c0);
                if (c1 != c0) visit(r, c1);
            }
            if (d == 1 && n == minSamples) blk.notBackground = 0;
            if (n >= minSamples) break;
            if (r0 == 0 && c0 == 0 && r1 == rows - 1 && c1 == cols - 1) break;
        }
        for (int32_t c = 0; c < 3; ++c) {
            if (n == 0) {
                blk.colour[c] = 0;
                continue;
            }
            float v = static_cast<float>(sum[c]) / static_cast<float>(n);
            if (v > 255.0f) v = 255.0f;
            blk.colour[c] = static_cast<uint8_t>(v);
        }
    }
}

void MapWhiteboardPixels(const WhiteboardState& s, const ImageBuffer& src, ImageBuffer& dst) {
    const int32_t w = dst.width, h = dst.height, P = s.blockSize;
    if (dst.empty() || dst.bytesPerPixel != 3 || P <= 0) return;
    if (src.empty() || src.bytesPerPixel != 3 || src.width < w || src.height < h) return;
    if (s.blockCols * P < w || s.blockRows * P < h ||
        static_cast<int64_t>(s.blocks.size()) < static_cast<int64_t>(s.blockRows) * s.blockCols)
        return;
    if (s.toneTable6.size() != WhiteboardState::kToneTableSize ||
        s.toneTable7.size() != WhiteboardState::kToneTableSize)
        return;
    const float* tone6 = s.toneTable6.data();
    const float* tone7 = s.toneTable7.data();
    // The result of a channel depends only on its pixel value and its block's
    // value (the board colour is fixed per call): one 256-entry row of
    // results per block value in use, each computed as the pixel loop did.
    const int32_t blockCount = s.blockRows * s.blockCols;
    std::vector<int32_t> slot(3 * 256, -1);
    int32_t used = 0;
    for (int32_t i = 0; i < blockCount; ++i)
        for (int32_t c = 0; c < 3; ++c) {
            int32_t& k = slot[c * 256 + s.blocks[i].colour[c]];
            if (k < 0) k = used++;
        }
    std::vector<uint8_t> table(static_cast<size_t>(used) * 256);
    for (int32_t c = 0; c < 3; ++c) {
        const float cc = static_cast<float>(s.boardColour[c]);
        for (int32_t bi = 0; bi < 256; ++bi) {
            const int32_t k = slot[c * 256 + bi];
            if (k < 0) continue;
            uint8_t* row = table.data() + static_cast<size_t>(k) * 256;
            for (int32_t pi = 0; pi < 256; ++pi) row[pi] = MapChannel(pi, bi, cc, tone6, tone7);
        }
    }
#if ORVA_HAS_AVX512_KERNELS
    const auto map = UseAvx512Kernels() ? MapBlockAvx512 : MapBlock;
#else
    const auto map = MapBlock;
#endif
    // Block by block, each through its three table rows (each pixel is read
    // before it is written: src may be dst).
    for (int32_t y0 = 0; y0 < h; y0 += P) {
        const WhiteboardBlock* blockRow =
            s.blocks.data() + static_cast<size_t>(y0 / P) * s.blockCols;
        const int32_t rows = y0 + P < h ? P : h - y0;
        for (int32_t x0 = 0; x0 < w; x0 += P) {
            const WhiteboardBlock& blk = blockRow[x0 / P];
            const int32_t x1 = x0 + P < w ? x0 + P : w;
            const uint8_t* t0 = table.data() + static_cast<size_t>(slot[blk.colour[0]]) * 256;
            const uint8_t* t1 = table.data() + static_cast<size_t>(slot[256 + blk.colour[1]]) * 256;
            const uint8_t* t2 = table.data() + static_cast<size_t>(slot[512 + blk.colour[2]]) * 256;
            map(src.rows[y0] + 3 * x0, dst.rows[y0] + 3 * x0, src.stride, dst.stride, rows, x1 - x0,
                t0, t1, t2);
        }
    }
}

namespace {

// The enhancement at the working size of a width x height input: its
// analysis (`analyse`, unless a fresh one of an image of this size is there),
// board colour, block backgrounds and the tone mapping into the top-left
// w2 x h2 part of s.workImage.
template <typename Analyse>
PathResult MapAtWorkingSize(WhiteboardState& s, int32_t width, int32_t height, Analyse analyse,
                            int32_t& w2, int32_t& h2) {
    // Reuse a fresh analysis only when it was made on an image of this size.
    if (s.analysisFresh == 0 || s.analysedWidth != width || s.analysedHeight != height) analyse();
    s.analysisFresh = 0;
    if (s.blocks.empty() || s.workImage.empty()) return kPathFailed;
    ChooseBoardColour(s);
    FillBlockBackgrounds(s, 8);
    WhiteboardWorkingSize(width, height, s.scale, w2, h2);
    if (w2 > s.workImage.width || h2 > s.workImage.height) return kPathFailed;
    // The mapping rewrites the analysis copy in place.
    MapWhiteboardPixels(s, s.workImage, s.workImage);
    return kPathDone;
}

// Rows of the result written into a caller-style image.
struct ImageRowPairs : ResizeRowPairSink {
    Image* target;
    explicit ImageRowPairs(Image* t) : target(t) {}
    bool RowPair(int32_t y, const uint8_t* rows, int32_t pitch) override {
        return WriteRowPairFromRGB888(rows, pitch, y, *target) == SUCCESS;
    }
};

}  // namespace

PathResult EnhanceWhiteboard(WhiteboardState& s, const ImageBuffer& rgb, ImageBuffer& out) {
    if (rgb.empty() || rgb.bytesPerPixel != 3) return kPathFailed;
    int32_t w2 = 0, h2 = 0;
    const PathResult mapped = MapAtWorkingSize(
        s, rgb.width, rgb.height, [&] { AnalyzeWhiteboard(s, rgb); }, w2, h2);
    if (mapped != kPathDone) return mapped;
    const ImageBuffer& tmp = s.workImage;
    ImageBuffer result;
    ImageBuffer* target = &out;
    if (out.empty() || out.width != rgb.width || out.height != rgb.height ||
        out.bytesPerPixel != 3) {
        if (!AllocateBuffer3(result, rgb.width, rgb.height)) return kPathFailed;
        target = &result;
    }
    if (w2 == rgb.width && h2 == rgb.height) {
        // Equal sizes: the resize would reproduce the pixels byte for byte.
        for (int32_t y = 0; y < h2; ++y)
            memcpy(target->rows[y], tmp.rows[y], static_cast<size_t>(3) * w2);
    } else if (ResizeBilinear(tmp.data(), w2, h2, tmp.stride, target->data(), rgb.width, rgb.height,
                              target->stride) != kPathDone) {
        return kPathFailed;
    }
    if (target == &result) out = std::move(result);
    return kPathDone;
}

PathResult EnhanceWhiteboardImage(WhiteboardState& s, const Image& source, Image& target) {
    const int32_t w = source.nWidth, h = source.nHeight;
    if (!IsValidImage(&source) || !IsSupportedFormat(source.sFormat) || !IsValidImage(&target) ||
        target.nWidth != w || target.nHeight != h ||
        (target.sFormat != FORMAT_NV21 && target.sFormat != FORMAT_RGB888))
        return kPathNotApplicable;
    int32_t w2 = 0, h2 = 0;
    const PathResult mapped = MapAtWorkingSize(
        s, w, h, [&] { AnalyzeWhiteboardImage(s, source); }, w2, h2);
    if (mapped != kPathDone) return mapped;
    const ImageBuffer& tmp = s.workImage;
    ImageRowPairs sink(&target);
    if (w2 == w && h2 == h) {
        for (int32_t y = 0; y < h2; y += 2)
            if (!sink.RowPair(y, tmp.rows[y], tmp.stride)) return kPathFailed;
        return kPathDone;
    }
    return ResizeBilinearRowPairs(tmp.data(), w2, h2, tmp.stride, w, h, sink) == kPathDone
               ? kPathDone
               : kPathFailed;
}

}  // namespace ORVA
