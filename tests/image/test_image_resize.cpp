#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/avx512_kernels.h"
#include "image/image_resize.h"
#include "support/test_image.h"

namespace ORVA {
namespace {

// Packed RGB block with a pitch of its own.
struct Rgb {
    int w, h, pitch;
    std::vector<uint8_t> px;
    Rgb(int w_, int h_, int extra = 0, uint8_t fill = 0)
        : w(w_), h(h_), pitch(3 * w_ + extra), px(static_cast<size_t>(pitch) * h_, fill) {}
    uint8_t& at(int x, int y, int c) { return px[static_cast<size_t>(y) * pitch + 3 * x + c]; }
    uint8_t at(int x, int y, int c) const { return px[static_cast<size_t>(y) * pitch + 3 * x + c]; }
};

Rgb RandomImage(int w, int h, uint32_t seed, int extra = 0) {
    Rgb img(w, h, extra);
    orva_test::Lcg rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) img.px[static_cast<size_t>(y) * img.pitch + x] = rng.Byte();
    return img;
}

// The two-tap pass's byte-permute form allowed or not for a scope.
struct PermutesAllowed {
    explicit PermutesAllowed(bool allow) { AllowAvx512Kernels(allow); }
    ~PermutesAllowed() { AllowAvx512Kernels(true); }
};

int32_t Bilinear(const Rgb& s, Rgb& d) {
    return ResizeBilinear(s.px.data(), s.w, s.h, s.pitch, d.px.data(), d.w, d.h, d.pitch);
}
int32_t Area(const Rgb& s, Rgb& d) {
    return ResizeArea(s.px.data(), s.w, s.h, s.pitch, d.px.data(), d.w, d.h, d.pitch);
}

// Reference bilinear in double: pixel centres aligned, taps outside the
// source read 0, result truncated.
uint8_t RefBilinear(const Rgb& s, int dw, int dh, int x, int y, int c) {
    const double px = (x + 0.5) * s.w / dw - 0.5, py = (y + 0.5) * s.h / dh - 0.5;
    const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
    const double fx = px - x0, fy = py - y0;
    auto p = [&](int xx, int yy) -> double {
        return (xx < 0 || yy < 0 || xx >= s.w || yy >= s.h) ? 0.0 : s.at(xx, yy, c);
    };
    const double top = (1 - fx) * p(x0, y0) + fx * p(x0 + 1, y0);
    const double bottom = (1 - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1);
    return static_cast<uint8_t>((1 - fy) * top + fy * bottom);
}

// Reference area average in double: exact coverage of the footprint, rounded
// half up.
uint8_t RefArea(const Rgb& s, int dw, int dh, int x, int y, int c) {
    const double sx = double(s.w) / dw, sy = double(s.h) / dh;
    const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
    double sum = 0;
    for (int yy = static_cast<int>(y0); yy < s.h && yy < y1; ++yy) {
        const double cy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
        if (cy <= 0) continue;
        for (int xx = static_cast<int>(x0); xx < s.w && xx < x1; ++xx) {
            const double cx = std::min<double>(xx + 1, x1) - std::max<double>(xx, x0);
            if (cx <= 0) continue;
            sum += cx * cy * s.at(xx, yy, c);
        }
    }
    return static_cast<uint8_t>(std::floor(sum / (sx * sy) + 0.5));
}

TEST(ResizeBilinear, EnlargingWhiteBlendsTheOuterHalfPixelWithBlack) {
    Rgb src(4, 4, 0, 255), dst(8, 8, 5, 0xEE);
    ASSERT_EQ(Bilinear(src, dst), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool edgeX = x == 0 || x == 7, edgeY = y == 0 || y == 7;
            const int expected = edgeX && edgeY ? 143 : (edgeX || edgeY ? 191 : 255);
            for (int c = 0; c < 3; ++c) ASSERT_EQ(dst.at(x, y, c), expected) << x << "," << y;
        }
    for (int y = 0; y < 8; ++y)
        for (int k = 24; k < 29; ++k) ASSERT_EQ(dst.px[y * dst.pitch + k], 0xEE);  // padding
}

TEST(ResizeBilinear, EqualSizesCopyByteForByte) {
    for (auto size : {std::pair<int, int>{1, 1}, {5, 3}, {37, 19}}) {
        Rgb src = RandomImage(size.first, size.second, 4, 7);
        Rgb dst(size.first, size.second, 1);
        ASSERT_EQ(Bilinear(src, dst), 0);
        for (int y = 0; y < src.h; ++y)
            EXPECT_EQ(memcmp(&src.at(0, y, 0), &dst.at(0, y, 0), 3 * src.w), 0);
    }
}

struct ResizeCase {
    int sw, sh, dw, dh;
};
const ResizeCase kCases[] = {
    {13, 7, 5, 3}, {100, 50, 37, 21}, {64, 48, 16, 12}, {10, 3, 4, 9},
    {3, 10, 9, 4}, {3, 3, 10, 7},     {5, 4, 5, 4},     {1, 1, 4, 3},
    {7, 1, 3, 1},  {211, 97, 64, 48}, {640, 7, 17, 2},  {2, 2, 1, 1},
};

TEST(ResizeBilinear, MatchesReferenceWithinOne) {
    for (const ResizeCase& k : kCases) {
        SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh);
        Rgb src = RandomImage(k.sw, k.sh, k.sw * 7 + k.dh, 2), dst(k.dw, k.dh, 3, 0xEE);
        ASSERT_EQ(Bilinear(src, dst), 0);
        int worst = 0;
        for (int y = 0; y < k.dh; ++y)
            for (int x = 0; x < k.dw; ++x)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(
                        worst, std::abs(dst.at(x, y, c) - RefBilinear(src, k.dw, k.dh, x, y, c)));
        EXPECT_LE(worst, 1);
    }
}

// The two-tap kernel byte for byte as documented, in single precision: taps
// that repeat, skip, read neighbouring pixels and end on the source's last
// pixel (whose row is the last byte of the block, so nothing past it may be
// read), both biases, odd widths.
TEST(InterpolateRows, EveryByteIsTheDocumentedKernel) {
    struct Case {
        int srcW, dstW;
        float bias;
    };
    // Fewer pixels than columns (enlarging: the row is converted once) and
    // more (each column converts its pair), both at length.
    // Each form of the pass: byte permutes (where the processor has them)
    // and the others; column weights w0 = 1 - w1 (the bilinear tables') and
    // weights of their own.
    for (const bool permutes : {true, false})
        for (const bool complementary : {true, false})
            for (const Case& c :
                 {Case{9, 5, 0.0f}, Case{7, 19, 0.5f}, Case{64, 61, 0.0f}, Case{1, 6, 0.5f},
                  Case{33, 2, 0.0f}, Case{301, 130, 0.5f}, Case{130, 301, 0.0f}}) {
                SCOPED_TRACE(::testing::Message()
                             << c.srcW << " -> " << c.dstW << (permutes ? " permutes" : "")
                             << (complementary ? "" : " own weights"));
                const PermutesAllowed allowed(permutes);
                const int h = 3, dstH = 4;
                const Rgb src = RandomImage(c.srcW, h, 99u + c.srcW);
                std::vector<ResizeTap> columns(c.dstW), rows(dstH);
                orva_test::Lcg rng(7u + c.dstW);
                for (int x = 0; x < c.dstW; ++x) {
                    // Non-decreasing taps reaching the last pixel at the end.
                    const int i0 = (x * (c.srcW - 1)) / (c.dstW > 1 ? c.dstW - 1 : 1);
                    const int i1 = i0 + 1 < c.srcW && rng.Byte() > 60 ? i0 + 1 : i0;
                    const float w1 = rng.Byte() / 255.0f;
                    const float w0 = complementary ? 1.0f - w1 : rng.Byte() / 256.0f + 0.125f;
                    columns[x] = ResizeTap{i0, i1, w0, w1};
                }
                for (int y = 0; y < dstH; ++y) {
                    const float u1 = rng.Byte() / 256.0f;
                    rows[y] = ResizeTap{y % h, (y + 1) % h, 1.0f - u1, u1};
                }
                Rgb dst(c.dstW, dstH, 5, 0xEE);
                ASSERT_EQ(InterpolateRows(c.bias, src.px.data(), src.pitch, columns.data(),
                                          rows.data(), dst.px.data(), c.dstW, dstH, dst.pitch),
                          0);
                for (int y = 0; y < dstH; ++y)
                    for (int x = 0; x < c.dstW; ++x)
                        for (int ch = 0; ch < 3; ++ch) {
                            const ResizeTap& t = columns[x];
                            auto H = [&](int row) {
                                return t.w1 * static_cast<float>(src.at(t.i1, row, ch)) +
                                       t.w0 * static_cast<float>(src.at(t.i0, row, ch));
                            };
                            float v =
                                (rows[y].w0 * H(rows[y].i0) + c.bias) + rows[y].w1 * H(rows[y].i1);
                            if (v < 0.0f) v = 0.0f;
                            ASSERT_EQ(dst.at(x, y, ch),
                                      static_cast<uint8_t>(static_cast<int32_t>(v)))
                                << x << "," << y << "," << ch;
                        }
            }
}

// Row weights that take the blend outside the bytes: negative sums give 0,
// sums above 255 keep their truncated value's low byte, sums above 2^24 give
// 0 (the value held at 2^24); rows long enough for the wide steps and their
// tail; with the AVX-512 kernels (where the processor has them) and without.
TEST(InterpolateRows, BlendOutsideTheBytesKeepsTheLowByte) {
    for (const bool avx512 : {true, false}) {
        SCOPED_TRACE(avx512);
        const PermutesAllowed allowed(avx512);
        const int srcW = 150, dstW = 131, h = 2;
        const Rgb src = RandomImage(srcW, h, 4242u);
        std::vector<ResizeTap> columns(dstW);
        for (int x = 0; x < dstW; ++x) columns[x] = ResizeTap{x, x + 1, 0.75f, 0.25f};
        const std::vector<ResizeTap> rows = {{0, 1, -2.0f, 1.5f},     {0, 1, 40.0f, 1.25f},
                                             {1, 0, 700000.0f, 3.0f}, {0, 1, 0.5f, 0.5f},
                                             {1, 1, 65793.1f, 1.0f},  {0, 0, -0.0f, 0.0f}};
        const int dstH = static_cast<int>(rows.size());
        Rgb dst(dstW, dstH, 5, 0xEE);
        ASSERT_EQ(InterpolateRows(0.5f, src.px.data(), src.pitch, columns.data(), rows.data(),
                                  dst.px.data(), dstW, dstH, dst.pitch),
                  0);
        int wrapped = 0, held = 0;
        for (int y = 0; y < dstH; ++y)
            for (int x = 0; x < dstW; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    auto H = [&](int row) {
                        return 0.25f * static_cast<float>(src.at(x + 1, row, ch)) +
                               0.75f * static_cast<float>(src.at(x, row, ch));
                    };
                    float v = (rows[y].w0 * H(rows[y].i0) + 0.5f) + rows[y].w1 * H(rows[y].i1);
                    if (v < 0.0f) v = 0.0f;
                    if (v > 16777216.0f) v = 16777216.0f;
                    wrapped += v > 255.0f && v < 16777216.0f;
                    held += v == 16777216.0f;
                    ASSERT_EQ(dst.at(x, y, ch), static_cast<uint8_t>(static_cast<int32_t>(v)))
                        << x << "," << y << "," << ch;
                }
        EXPECT_GT(wrapped, 100);
        EXPECT_GT(held, 100);
    }
}

// Enlarging reads pixels outside the source as black: byte for byte the
// two-tap kernel over a copy framed by one black pixel, with the tables of
// positions (i + 0.5) * step - 0.5 (accumulated in float) held to [-1, n].
// Enlarging in both directions, in one only, by less than two columns (the
// pass that converts each column's pair) and from a single pixel.
TEST(ResizeBilinear, EnlargingEqualsTheKernelOverABlackFramedCopy) {
    auto table = [](int n, int srcN) {
        std::vector<ResizeTap> t(n);
        const float step = static_cast<float>(srcN) / static_cast<float>(n);
        float pos = step * 0.5f;
        for (int i = 0; i < n; ++i, pos += step) {
            const float p = pos - 0.5f;
            int i0 = static_cast<int>(std::floor(p));
            const float w1 = p - static_cast<float>(i0);
            i0 = std::min(std::max(i0, -1), srcN);
            t[i] = ResizeTap{i0, std::min(i0 + 1, srcN), 1.0f - w1, w1};
        }
        return t;
    };
    for (const ResizeCase& k :
         {ResizeCase{5, 4, 13, 11}, ResizeCase{128, 91, 142, 101}, ResizeCase{40, 6, 97, 5},
          ResizeCase{9, 20, 5, 33}, ResizeCase{30, 8, 31, 12}, ResizeCase{1, 1, 6, 5}})
        for (const bool permutes : {true, false}) {
            SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh
                                            << (permutes ? " permutes" : ""));
            const PermutesAllowed allowed(permutes);
            const Rgb src = RandomImage(k.sw, k.sh, 31u + k.dw);
            Rgb framed(k.sw + 2, k.sh + 2);
            for (int y = 0; y < k.sh; ++y)
                memcpy(&framed.at(1, y + 1, 0), src.px.data() + y * src.pitch, 3 * k.sw);
            const std::vector<ResizeTap> columns = table(k.dw, k.sw), rows = table(k.dh, k.sh);
            Rgb expected(k.dw, k.dh, 2), got(k.dw, k.dh, 2);
            ASSERT_EQ(InterpolateRows(0.0f, &framed.at(1, 1, 0), framed.pitch, columns.data(),
                                      rows.data(), expected.px.data(), k.dw, k.dh, expected.pitch),
                      0);
            ASSERT_EQ(Bilinear(src, got), 0);
            EXPECT_EQ(got.px, expected.px);
        }
}

// Row pairs handed to a sink are the rows ResizeBilinear writes: enlarging
// (black border path, repeated rows), reducing, odd and single-row heights; a
// sink that refuses stops the resize.
TEST(ResizeBilinearRowPairs, SameRowsAsTheBlockAndStopsWhenTheSinkRefuses) {
    struct Collect : ResizeRowPairSink {
        Rgb* out;
        int calls = 0, stopAfter = -1;
        bool RowPair(int32_t y, const uint8_t* rows, int32_t pitch) override {
            if (calls++ == stopAfter) return false;
            for (int r = 0; r < 2 && y + r < out->h; ++r)
                memcpy(&out->at(0, y + r, 0), rows + r * pitch, 3 * out->w);
            return true;
        }
    };
    struct Case {
        int sw, sh, dw, dh;
    };
    for (const Case& c : {Case{5, 4, 13, 11}, Case{40, 30, 17, 9}, Case{9, 1, 20, 7},
                          Case{7, 7, 7, 7}, Case{30, 20, 31, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const Rgb src = RandomImage(c.sw, c.sh, 5u + c.dw);
        Rgb expected(c.dw, c.dh), got(c.dw, c.dh);
        ASSERT_EQ(Bilinear(src, expected), 0);
        Collect sink;
        sink.out = &got;
        ASSERT_EQ(ResizeBilinearRowPairs(src.px.data(), c.sw, c.sh, src.pitch, c.dw, c.dh, sink),
                  0);
        EXPECT_EQ(sink.calls, (c.dh + 1) / 2);
        EXPECT_EQ(got.px, expected.px);
    }
    const Rgb src = RandomImage(6, 6, 3);
    Rgb got(12, 12);
    Collect sink;
    sink.out = &got;
    sink.stopAfter = 2;
    EXPECT_EQ(ResizeBilinearRowPairs(src.px.data(), 6, 6, src.pitch, 12, 12, sink), 1);
    EXPECT_EQ(sink.calls, 3);
}

TEST(ResizeArea, IntegerShrinkAveragesBlocksExactly) {
    Rgb src = RandomImage(8, 8, 21), dst(4, 4);
    ASSERT_EQ(Area(src, dst), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) {
                const int sum = src.at(2 * x, 2 * y, c) + src.at(2 * x + 1, 2 * y, c) +
                                src.at(2 * x, 2 * y + 1, c) + src.at(2 * x + 1, 2 * y + 1, c);
                ASSERT_EQ(dst.at(x, y, c), (sum + 2) / 4) << x << "," << y << "," << c;
            }
    // Exact halves round up.
    Rgb halves(2, 2);
    halves.at(0, 0, 0) = halves.at(1, 0, 0) = 1;
    halves.at(0, 1, 0) = halves.at(1, 1, 0) = 2;
    Rgb one(1, 1);
    ASSERT_EQ(Area(halves, one), 0);
    EXPECT_EQ(one.at(0, 0, 0), 2);
}

TEST(ResizeArea, IntegerEnlargeReplicatesPixels) {
    Rgb src = RandomImage(2, 2, 5), dst(4, 4, 2);
    ASSERT_EQ(Area(src, dst), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(dst.at(x, y, c), src.at(x / 2, y / 2, c));
}

TEST(ResizeArea, SevenToThreeColumnsWeighsThirds) {
    Rgb src(7, 1), dst(3, 1);
    const uint8_t row[7] = {70, 140, 210, 7, 14, 21, 28};
    for (int x = 0; x < 7; ++x) src.at(x, 0, 0) = src.at(x, 0, 1) = src.at(x, 0, 2) = row[x];
    ASSERT_EQ(Area(src, dst), 0);
    // Columns 0, 1 fully (3/7 each) and a third of column 2 (1/7).
    EXPECT_EQ(dst.at(0, 0, 0), 120);
    // Middle column: two thirds of column 2, columns 3 fully, two thirds of 4.
    EXPECT_EQ(dst.at(1, 0, 1),
              static_cast<int>(std::floor((2 * 210 + 3 * 7 + 2 * 14) / 7.0 + 0.5)));
    // Last column: a third of column 4 and columns 5, 6 fully.
    EXPECT_EQ(dst.at(2, 0, 1), (14 + 3 * 21 + 3 * 28) / 7);
}

TEST(ResizeArea, MatchesReferenceWithinOne) {
    for (const ResizeCase& k : kCases) {
        SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh);
        Rgb src = RandomImage(k.sw, k.sh, k.sh * 13 + k.dw, 1), dst(k.dw, k.dh, 4, 0xEE);
        ASSERT_EQ(Area(src, dst), 0);
        int worst = 0;
        for (int y = 0; y < k.dh; ++y)
            for (int x = 0; x < k.dw; ++x)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst,
                                     std::abs(dst.at(x, y, c) - RefArea(src, k.dw, k.dh, x, y, c)));
        EXPECT_LE(worst, 1);
        for (int y = 0; y < k.dh; ++y)
            for (int e = 0; e < 4; ++e) ASSERT_EQ(dst.px[y * dst.pitch + 3 * k.dw + e], 0xEE);
    }
}

TEST(Resize, UnusableArgumentsWriteNothing) {
    Rgb src = RandomImage(4, 4, 1);
    struct Case {
        const char* what;
        bool nullSrc, nullDst;
        int sw, sh, sp, dw, dh, dp;
        int32_t expected;
    } cases[] = {
        {"null source", true, false, 4, 4, 12, 2, 2, 6, 1},
        {"null destination", false, true, 4, 4, 12, 2, 2, 6, 1},
        {"zero width", false, false, 0, 4, 12, 2, 2, 6, 1},
        {"zero destination height", false, false, 4, 4, 12, 2, 0, 6, 1},
        {"source pitch < 3w", false, false, 4, 4, 11, 2, 2, 6, 1},
        {"destination pitch < 3w", false, false, 4, 4, 12, 2, 2, 5, 1},
        // Tables for 300 million columns cannot be had: scratch failure.
        {"scratch beyond 32 bits", false, false, 4, 4, 12, 300000000, 1, 900000000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> dst(64, 0xEE);
        for (auto fn : {ResizeBilinear, ResizeArea}) {
            EXPECT_EQ(fn(c.nullSrc ? nullptr : src.px.data(), c.sw, c.sh, c.sp,
                         c.nullDst ? nullptr : dst.data(), c.dw, c.dh, c.dp),
                      c.expected);
            for (uint8_t b : dst) ASSERT_EQ(b, 0xEE);
        }
    }
}

}  // namespace
}  // namespace ORVA
