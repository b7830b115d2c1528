/*
 * Compares CellMeans, which reduces an interleaved 8-bit image to a grid of rounded cell averages,
 * with a slow reference that adds up every pixel of a cell in 64 bits. Random images of several
 * channel counts and shapes go through both and must agree byte for byte. Small fixed inputs then
 * pin long sums, rounding and the refusal of bad arguments. The kernels that add rows into 16-bit
 * sums are also run directly, vector against scalar.
 */
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "image/cell_means.h"
#include "support/test_image.h"

namespace ORVA {
namespace {

using orva_test::RandomBytes;

// The means straight from the definition: cell i covers the columns from
// floor(i * w / gw) to max(that + 1, floor((i + 1) * w / gw)), rows likewise.
std::vector<uint8_t> ReferenceMeans(const std::vector<uint8_t>& src, int32_t ch, int32_t w,
                                    int32_t h, int32_t stride, int32_t gw, int32_t gh) {
    // The 64-bit arguments keep i * size from overflowing. For 200 rows in 14 cells the starts are
    // 0, 14, 28, 42, 57, so cell heights vary between 14 and 15.
    auto start = [](int64_t i, int64_t n, int64_t size) { return i * size / n; };
    std::vector<uint8_t> out(static_cast<size_t>(gw) * gh * ch);
    for (int32_t j = 0; j < gh; ++j) {
        // With more cells than rows two starts can coincide: for 5 rows in 8 cells, cells 0 and 1
        // both start at row 0. The lower bound of one row gives cell 0 that row instead of
        // nothing, so the area below cannot be zero.
        const int64_t y0 = start(j, gh, h), y1 = std::max(y0 + 1, start(j + 1, gh, h));
        for (int32_t i = 0; i < gw; ++i) {
            const int64_t x0 = start(i, gw, w), x1 = std::max(x0 + 1, start(i + 1, gw, w));
            for (int32_t c = 0; c < ch; ++c) {
                uint64_t sum = 0;
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t x = x0; x < x1; ++x) sum += src[y * stride + x * ch + c];
                const uint64_t area = static_cast<uint64_t>((x1 - x0) * (y1 - y0));
                // Half the area is added before the integer division, which turns truncation into
                // rounding to nearest with halves going up.
                out[(static_cast<size_t>(j) * gw + i) * ch + c] =
                    static_cast<uint8_t>((sum + area / 2) / area);
            }
        }
    }
    return out;
}

TEST(CellMeans, MatchTheDefinitionForEveryChannelCountAndShape) {
    struct Case {
        int32_t channels, w, h, pad, gw, gh;
    } cases[] = {
        {3, 300, 200, 0, 20, 14},      // cells of 15 x 14.3 rows: uneven rows
        {1, 1416, 1006, 8, 177, 126},  // cells of 8, a padded stride
        {2, 97, 61, 3, 13, 9},         // uneven cells both ways
        {4, 40, 30, 0, 40, 30},        // one pixel per cell
        {3, 7, 5, 1, 11, 8},           // grid larger than the image: pixels repeat
        {1, 1, 1, 0, 1, 1},
        {3, 5, 600, 0, 1, 2},  // tall cells: more than 257 rows per cell
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.channels << "ch " << c.w << "x" << c.h << " -> " << c.gw << "x" << c.gh);
        // The padding bytes are filled with random values like the pixels, so a mean that took
        // them in, or a row step that ignored the padding, would differ from the reference.
        const int32_t stride = c.w * c.channels + c.pad;
        const std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(stride) * c.h, seed++);
        std::vector<uint8_t> out(static_cast<size_t>(c.gw) * c.gh * c.channels, 0);
        ASSERT_TRUE(CellMeans(src.data(), c.channels, c.w, c.h, stride, out.data(), c.gw, c.gh,
                              c.gw * c.channels));
        EXPECT_EQ(out, ReferenceMeans(src, c.channels, c.w, c.h, stride, c.gw, c.gh));
    }
}

// A 16-bit sum holds at most 257 rows of 255, as 257 * 255 = 65535. The 600 rows here add up to
// 153000; wrapped, that would leave 21928 and a mean of 37 instead of 255.
TEST(CellMeans, WhitePixelsOverManyRowsDoNotOverflow) {
    // 600 rows of 255 in one cell: the 16-bit column sums are carried over.
    const std::vector<uint8_t> src(static_cast<size_t>(3) * 600, 255);
    uint8_t out[3] = {0, 0, 0};
    ASSERT_TRUE(CellMeans(src.data(), 3, 1, 600, 3, out, 1, 1, 3));
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2], 255);
}

TEST(CellMeans, HalvesRoundUp) {
    const uint8_t src[2] = {10, 11};  // mean 10.5
    uint8_t out = 0;
    // Both pixels fall into one cell: (21 + 1) / 2 = 11, where truncation would give 10.
    ASSERT_TRUE(CellMeans(src, 1, 2, 1, 2, &out, 1, 1, 1));
    EXPECT_EQ(out, 11);
}

TEST(CellMeans, RefusesUnusableArgumentsWithoutWriting) {
    const std::vector<uint8_t> src(64, 7);
    std::vector<uint8_t> out(16, 99);
    EXPECT_FALSE(CellMeans(nullptr, 1, 8, 8, 8, out.data(), 2, 2, 2));
    EXPECT_FALSE(CellMeans(src.data(), 1, 8, 8, 8, nullptr, 2, 2, 2));
    EXPECT_FALSE(CellMeans(src.data(), 0, 8, 8, 8, out.data(), 2, 2, 2));
    // The strides grow with the channel count so that the count of 5 alone is at fault. The source
    // has just 64 of the 320 bytes such an image needs, so the refusal has to come before any
    // read.
    EXPECT_FALSE(CellMeans(src.data(), 5, 8, 8, 40, out.data(), 2, 2, 10));
    EXPECT_FALSE(CellMeans(src.data(), 1, 0, 8, 8, out.data(), 2, 2, 2));
    EXPECT_FALSE(CellMeans(src.data(), 1, 8, 8, 8, out.data(), 0, 2, 2));
    EXPECT_FALSE(CellMeans(src.data(), 1, 8, 8, 7, out.data(), 2, 2, 2));  // stride < row
    EXPECT_FALSE(CellMeans(src.data(), 1, 8, 8, 8, out.data(), 2, 2, 1));  // short output
    for (uint8_t v : out) EXPECT_EQ(v, 99);
}

TEST(CellMeans, VectorRowSumsEqualScalar) {
    for (int32_t n : {0, 1, 15, 16, 17, 31, 64, 1000}) {
        const std::vector<uint8_t> row = RandomBytes(static_cast<size_t>(n) + 1, 40 + n);
        // Starting at 60000 instead of 0 exposes a vector pass that overwrites the sums rather
        // than adding to them, or that treats them as signed and saturates at 32767.
        std::vector<uint16_t> a(static_cast<size_t>(n) + 1, 60000), b = a;
        kernels::AddRowVector(row.data(), n, a.data());
        kernels::AddRowScalar(row.data(), n, b.data());
        EXPECT_EQ(a, b) << n;
        EXPECT_EQ(a[static_cast<size_t>(n)], 60000) << "wrote past n = " << n;
        // Two rows at once: the sums of the two single-row passes (wrapping
        // alike at 16 bits).
        const std::vector<uint8_t> other = RandomBytes(static_cast<size_t>(n) + 1, 90 + n);
        // All three start from the sums the first pass left behind; twice is the scalar reference
        // for both pair kernels.
        std::vector<uint16_t> pair = a, pairScalar = a, twice = a;
        kernels::AddRowPairVector(row.data(), other.data(), n, pair.data());
        kernels::AddRowPairScalar(row.data(), other.data(), n, pairScalar.data());
        kernels::AddRowScalar(row.data(), n, twice.data());
        kernels::AddRowScalar(other.data(), n, twice.data());
        EXPECT_EQ(pair, twice) << n;
        EXPECT_EQ(pairScalar, twice) << n;
    }
}

}  // namespace
}  // namespace ORVA
