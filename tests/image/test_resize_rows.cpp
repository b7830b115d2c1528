// ResizeAreaRows, the area resize fed one source row at a time, against
// ResizeArea on the whole block: same bytes, and rows asked for only inside
// the current footprint, never moving backwards.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "image/avx512_kernels.h"
#include "image/image_convert.h"
#include "image/image_resize.h"
#include "support/test_image.h"

namespace ORVA {
namespace {

// Hands out rows of a block and records any request that leaves the window
// the resizer promises: rows below an earlier footprint, or more than
// `span` rows apart within one destination row.
class CheckedRows final : public ResizeRowSource {
public:
    CheckedRows(const std::vector<uint8_t>& px, int32_t w, int32_t span)
        : px_(px), w_(w), span_(span) {}
    const uint8_t* Row(int32_t y) override {
        if (y < low_) backwards_ = true;
        if (y > high_) high_ = y;
        if (high_ - span_ + 1 > low_) low_ = high_ - span_ + 1;
        ++requests_;
        return px_.data() + static_cast<size_t>(y) * 3 * w_;
    }
    bool backwards_ = false;
    int32_t requests_ = 0;

private:
    const std::vector<uint8_t>& px_;
    int32_t w_, span_;
    int32_t low_ = 0, high_ = -1;
};

// Area table of one direction, entry by entry as the resize defines it.
struct Tap {
    int32_t i0, i1;
    float w0, w1;
};
std::vector<Tap> AreaTable(int32_t n, int32_t srcN) {
    const float ratio = static_cast<float>(n) / static_cast<float>(srcN);
    const float step = static_cast<float>(srcN) / static_cast<float>(n);
    std::vector<Tap> t(static_cast<size_t>(n));
    float pos = 0.0f;
    for (Tap& e : t) {
        const float end = pos + step;
        e.i0 = static_cast<int32_t>(pos);
        e.i1 = static_cast<int32_t>(end);
        e.w0 = e.i0 == e.i1 ? 0.5f : (static_cast<float>(e.i0 + 1) - pos) * ratio;
        e.w1 = e.i0 == e.i1 ? 0.5f : (end - static_cast<float>(e.i1)) * ratio;
        pos = end;
    }
    Tap& last = t.back();
    if (last.i1 >= srcN) {
        last.i1 = srcN - 1;
        last.w1 = ratio < 1.0f ? ratio : 1.0f;
        if (last.i1 == last.i0) last.w0 = last.w1 = 0.5f;
    }
    return t;
}

// The shrinking area resize pixel by pixel and channel by channel, one
// footprint at a time: horizontal passes of the two end rows and of the
// integer column sums of the rows between them, then the vertical blend.
std::vector<uint8_t> StraightforwardShrink(const std::vector<uint8_t>& px, int32_t sw, int32_t sh,
                                           int32_t dw, int32_t dh, int32_t pitch) {
    const std::vector<Tap> cols = AreaTable(dw, sw), rows = AreaTable(dh, sh);
    const float rx = static_cast<float>(dw) / static_cast<float>(sw);
    const float ry = static_cast<float>(dh) / static_cast<float>(sh);
    auto at = [&](int32_t y, int32_t x, int c) -> uint64_t {
        return px[(static_cast<size_t>(y) * sw + x) * 3 + c];
    };
    // Horizontal pass over the sum of rows [y0, y1] at column footprint t.
    auto horizontal = [&](int32_t y0, int32_t y1, const Tap& t, int c) {
        auto v = [&](int32_t x) {
            uint64_t sum = 0;
            for (int32_t y = y0; y <= y1; ++y) sum += at(y, x, c);
            return sum;
        };
        float s = t.w1 * static_cast<float>(v(t.i1)) + t.w0 * static_cast<float>(v(t.i0));
        if (t.i1 - t.i0 > 1) {
            uint64_t inner = 0;
            for (int32_t x = t.i0 + 1; x < t.i1; ++x) inner += v(x);
            s = s + rx * static_cast<float>(inner);
        }
        return s;
    };
    auto store = [](float v) {
        v = v < 0.0f ? 0.0f : (v > 16777216.0f ? 16777216.0f : v);
        return static_cast<uint8_t>(static_cast<int32_t>(v));
    };
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * dh, 0x5A);
    for (int32_t y = 0; y < dh; ++y) {
        const Tap& r = rows[y];
        for (int32_t x = 0; x < dw; ++x)
            for (int c = 0; c < 3; ++c) {
                const float ha = horizontal(r.i0, r.i0, cols[x], c);
                const float hb = horizontal(r.i1, r.i1, cols[x], c);
                float v = (r.w0 * ha + 0.5f) + r.w1 * hb;
                if (r.i1 - r.i0 > 1) v = v + ry * horizontal(r.i0 + 1, r.i1 - 1, cols[x], c);
                out[static_cast<size_t>(y) * pitch + 3 * x + c] = store(v);
            }
    }
    return out;
}

TEST(ResizeAreaRows, SameBytesAsResizeArea) {
    struct Case {
        int32_t sw, sh, dw, dh;
    } cases[] = {{1920, 1080, 640, 360}, {4000, 3000, 640, 480}, {1283, 721, 640, 359},
                 {1500, 1001, 640, 427}, {999, 301, 640, 192},   {7, 7, 3, 3},
                 {645, 7, 640, 6},       {5, 9, 7, 3},           {2, 2, 4, 4},
                 {3, 5, 9, 11},          {100, 3, 10, 30}};
    uint32_t s = 7;
    for (const Case& c : cases) {
        std::vector<uint8_t> px(static_cast<size_t>(3) * c.sw * c.sh);
        for (uint8_t& v : px) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<uint8_t>(s >> 24);
        }
        const int32_t pitch = 3 * c.dw + 4;
        std::vector<uint8_t> expected(static_cast<size_t>(pitch) * c.dh, 0x5A);
        std::vector<uint8_t> actual(expected.size(), 0x5A);
        ASSERT_EQ(ResizeArea(px.data(), c.sw, c.sh, 3 * c.sw, expected.data(), c.dw, c.dh, pitch),
                  0);
        const int32_t span = AreaResizeRowSpan(c.sh, c.dh);
        ASSERT_GT(span, 0);
        CheckedRows rows(px, c.sw, span);
        ASSERT_EQ(ResizeAreaRows(rows, c.sw, c.sh, actual.data(), c.dw, c.dh, pitch), 0);
        EXPECT_EQ(memcmp(expected.data(), actual.data(), expected.size()), 0)
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
        if (c.dw < c.sw && c.dh <= c.sh && static_cast<int64_t>(c.sw) * c.sh <= 2000000) {
            const std::vector<uint8_t> plain =
                StraightforwardShrink(px, c.sw, c.sh, c.dw, c.dh, pitch);
            EXPECT_EQ(memcmp(plain.data(), actual.data(), plain.size()), 0)
                << "straightforward " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
        }
        EXPECT_FALSE(rows.backwards_) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
        EXPECT_GT(rows.requests_, 0);
    }
}

TEST(ResizeAreaRows, RowSpanOfTheFootprints) {
    EXPECT_EQ(AreaResizeRowSpan(7, 3), 3);  // rows 0-2, 2-4, 4-6
    EXPECT_EQ(AreaResizeRowSpan(8, 4), 3);  // [0, 2) ends on row 2 (weight 0)
    EXPECT_EQ(AreaResizeRowSpan(2, 4), 2);  // [0.5, 1) reads rows 0 and 1
    EXPECT_EQ(AreaResizeRowSpan(0, 4), 0);
    EXPECT_EQ(AreaResizeRowSpan(3000, 480), 8);
}

// The block of an NV21 frame reduced while it is converted equals the area
// resize of the block's conversion.  Random bytes make every kind of
// saturation and the half-way sums of the rounding; the cases take odd
// origins and widths (a lone last column, which reads the pair before it),
// odd heights (a last row that shares the chroma row above), padded pitches
// and the camera sizes, and sizes the one-pass reduction leaves to the usual
// route.
TEST(ReduceYCrCb420Area, SameBytesAsTheAreaResizeOfTheConversion) {
    struct Case {
        int32_t fw, fh, pitchExtra, x0, y0, sw, sh, dw, dh;
        bool applies;
    } cases[] = {
        {1920, 1080, 0, 0, 0, 1920, 1080, 640, 360, true},
        {4000, 3000, 8, 0, 0, 4000, 3000, 640, 480, true},
        {1283, 723, 5, 0, 0, 1283, 723, 640, 360, true},    // odd sizes, whole frame
        {1283, 723, 0, 1, 3, 1282, 720, 640, 359, true},    // odd origin, to the last column
        {1283, 723, 0, 1282, 0, 1, 723, 1, 7, false},       // one column: does not shrink
        {999, 645, 3, 357, 1, 642, 644, 640, 641, true},    // barely shrinking
        {997, 301, 0, 3, 1, 994, 300, 77, 23, true},        // odd row after odd origin
        {300, 601, 0, 0, 0, 300, 601, 3, 2, false},         // more than 257 rows between
        {600, 131, 0, 0, 0, 600, 131, 100, 2, true},        // inner sums past 16 bits
        {700, 430, 0, 0, 0, 700, 430, 100, 10, true},       // sums up to the 16-bit limit
        {2, 2, 0, 0, 0, 2, 2, 1, 1, true},
        {5, 3, 0, 0, 0, 5, 3, 2, 1, true},
        {645, 1, 0, 0, 0, 645, 1, 640, 1, false},           // no chroma row
    };
    uint32_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fw << "x" << c.fh << " block " << c.x0 << "," << c.y0
                                        << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x"
                                        << c.dh);
        orva_test::TestImage frame =
            orva_test::TestImage::Padded(FORMAT_NV21, c.fw, c.fh, c.pitchExtra);
        const std::vector<uint8_t> noise = orva_test::RandomBytes(frame.used, seed++);
        memcpy(frame.block.data(), noise.data(), frame.used);
        const Image& im = frame.img;
        // The whole frame converted, then the block resized.
        const int32_t rgbPitch = 3 * c.fw;
        std::vector<uint8_t> rgb(static_cast<size_t>(rgbPitch) * (c.fh + 1));
        for (int32_t y = 0; y < c.fh; y += 2)
            ASSERT_EQ(ConvertRowPairToRGB888(im, y, 0, c.fw,
                                             rgb.data() + static_cast<size_t>(y) * rgbPitch,
                                             rgbPitch),
                      SUCCESS);
        const int32_t pitch = 3 * c.dw + 5;
        std::vector<uint8_t> expected(static_cast<size_t>(pitch) * c.dh, 0x5A);
        std::vector<uint8_t> actual(expected.size(), 0x5A);
        ASSERT_EQ(ResizeArea(rgb.data() + static_cast<size_t>(c.y0) * rgbPitch + 3 * c.x0, c.sw,
                             c.sh, rgbPitch, expected.data(), c.dw, c.dh, pitch),
                  0);
        const int32_t S0 = im.nStrides[0];
        // Both forms where the processor has the planar one (AVX-512).
        for (const bool planar : {true, false}) {
            SCOPED_TRACE(planar ? "AVX-512 kernels allowed" : "AVX-512 kernels not allowed");
            AllowAvx512Kernels(planar);
            std::fill(actual.begin(), actual.end(), 0x5A);
            const PathResult got = ReduceYCrCb420Area(
                im.pData, S0, im.pData + static_cast<size_t>(S0) * c.fh,
                c.fh >= 2 ? im.nStrides[1] : S0, c.fw, c.fh, c.x0, c.y0, c.sw, c.sh,
                actual.data(), c.dw, c.dh, pitch);
            AllowAvx512Kernels(true);
            if (!c.applies) {
                EXPECT_EQ(got, kPathNotApplicable);
                EXPECT_EQ(actual, std::vector<uint8_t>(expected.size(), 0x5A));
                continue;
            }
            ASSERT_EQ(got, kPathDone);
            EXPECT_EQ(actual, expected);
        }
    }
}

TEST(ReduceYCrCb420Area, RefusesBlocksOutsideTheFrame) {
    std::vector<uint8_t> frame(64 * 48, 128), out(3 * 8 * 6, 0x5A);
    const uint8_t* chroma = frame.data() + 64 * 32;
    EXPECT_EQ(ReduceYCrCb420Area(frame.data(), 64, chroma, 64, 64, 32, 1, 0, 64, 32, out.data(),
                                 8, 6, 24),
              kPathBadInput);
    EXPECT_EQ(ReduceYCrCb420Area(frame.data(), 64, chroma, 64, 64, 32, 0, 0, 64, 32, out.data(),
                                 8, 6, 23),
              kPathBadInput);
    EXPECT_EQ(ReduceYCrCb420Area(frame.data(), 63, chroma, 64, 64, 32, 0, 0, 64, 32, out.data(),
                                 8, 6, 24),
              kPathBadInput);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x5A));
    EXPECT_EQ(ReduceYCrCb420Area(frame.data(), 64, chroma, 64, 64, 32, 0, 0, 64, 32, out.data(),
                                 8, 6, 24),
              kPathDone);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 128));  // grey stays grey
}

}  // namespace
}  // namespace ORVA
