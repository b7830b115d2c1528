/*
 * Runs vector pixel kernels on generated input and requires the same bytes as a scalar version or
 * a formula written out in the test. Each test seeds its own std::mt19937 with a constant, so a
 * failing round repeats on the next run. That generator is passed by reference through tables and
 * pixel blocks, so an added or removed draw changes all data after it. Output buffers start filled
 * with 7 and are longer than the result, which makes a write past the end show up as a changed
 * byte. Two tests also count how often the interesting branches occur, so they cannot pass on
 * input that misses them.
 */
#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "enhance/clean_kernels.h"

namespace ORVA {
namespace {

using namespace kernels;

// Bytes around a threshold: mostly at or above it, some just below.
void NearThresholds(std::mt19937& rng, size_t n, std::vector<uint8_t>& s, std::vector<uint8_t>& t) {
    // Both vectors always end up with n entries, whatever size the caller passes in.
    s.resize(n);
    t.resize(n);
    for (size_t i = 0; i < n; ++i) {
        t[i] = static_cast<uint8_t>(rng());
        const int delta = static_cast<int>(rng() % 8) - 1;  // -1 .. 6
        // Clamping keeps the sum from wrapping: t = 255 with delta 6 stays 255 instead of becoming
        // 5. At t = 0 a delta of -1 gives s = 0, which still meets its threshold.
        s[i] = static_cast<uint8_t>(std::min(255, std::max(0, t[i] + delta)));
    }
}

TEST(CleanKernels, ThresholdTestsEqualScalar) {
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        // n runs from 0 to 69 while the buffers hold 70 bytes, so the fixed 16 and 48 byte reads
        // below stay in bounds even when n is small.
        const int32_t n = static_cast<int32_t>(rng() % 70);
        std::vector<uint8_t> s, t;
        NearThresholds(rng, 70, s, t);
        ASSERT_EQ(AllAtLeastVector(s.data(), t.data(), n), AllAtLeastScalar(s.data(), t.data(), n))
            << n;
        ASSERT_EQ(BlockAtLeast<1>(s.data(), t.data()), AllAtLeastScalar(s.data(), t.data(), 16));
        ASSERT_EQ(BlockAtLeast<3>(s.data(), t.data()), AllAtLeastScalar(s.data(), t.data(), 48));
    }
}

TEST(CleanKernels, ThresholdTestsSeeEveryByte) {
    // One byte below its threshold, at each position in turn; and the extremes.
    for (int32_t at = 0; at < 48; ++at) {
        std::vector<uint8_t> s(48, 200), t(48, 200);
        // 199 against 200 is the smallest possible miss, and every other byte is an exact tie that
        // has to pass.
        s[static_cast<size_t>(at)] = 199;
        EXPECT_FALSE(AllAtLeastVector(s.data(), t.data(), 48)) << at;
        EXPECT_FALSE(BlockAtLeast<3>(s.data(), t.data())) << at;
        // The one-vector form reads bytes 0 to 15 only, so a miss at position 16 or later must not
        // change its answer.
        EXPECT_EQ(BlockAtLeast<1>(s.data(), t.data()), at >= 16) << at;
    }
    const std::vector<uint8_t> zero(48, 0), full(48, 255);
    EXPECT_TRUE(BlockAtLeast<3>(full.data(), full.data()));
    EXPECT_TRUE(BlockAtLeast<3>(zero.data(), zero.data()));
    // Catches a signed comparison, which would read 255 as -1 and accept 0 as being at least that.
    EXPECT_FALSE(BlockAtLeast<3>(zero.data(), full.data()));
    // With n = 0 nothing is compared and the answer is true, although every byte here would fail.
    EXPECT_TRUE(AllAtLeastVector(zero.data(), full.data(), 0));
}

TEST(CleanKernels, LumaEqualsScalarAndTheFormula) {
    std::mt19937 rng(11);
    for (int32_t n : {0, 1, 7, 8, 9, 23, 64, 333}) {
        std::vector<uint8_t> rgb(3 * static_cast<size_t>(n));
        for (uint8_t& v : rgb) v = static_cast<uint8_t>(rng());
        // White gives 255 * (77 + 150 + 29) + 128 = 65408, which fits an unsigned 16-bit lane but
        // not a signed one; shifted right by 8 it is 255.
        if (n > 0) rgb[0] = rgb[1] = rgb[2] = 255;  // the largest sum
        // One byte more than n, so the 7 at index n reveals an overrun; with n = 0 it is the whole
        // buffer.
        std::vector<uint8_t> a(static_cast<size_t>(n) + 1, 7), b = a;
        LumaRowVector(rgb.data(), n, a.data());
        LumaRowScalar(rgb.data(), n, b.data());
        EXPECT_EQ(a, b) << n;
        EXPECT_EQ(a[static_cast<size_t>(n)], 7) << "wrote past n = " << n;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* p = &rgb[3 * static_cast<size_t>(i)];
            ASSERT_EQ(a[static_cast<size_t>(i)], (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        }
    }
}


// Random tone tables (65536 entries and the 3 bytes the vector forms may
// read past them) and a random white level per paper level: every share
// from 0 to kBlendSpan and both sides of the paper test occur.
struct BlockTables {
    std::vector<uint8_t> tone, neutral, white;
    explicit BlockTables(std::mt19937& rng) : tone(65536 + 3), neutral(65536 + 3), white(256) {
        for (uint8_t& v : tone) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : neutral) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : white) v = static_cast<uint8_t>(rng());
    }
};

// Pixels of one block: every level of each channel in turn under a few paper
// levels, then random blocks of every width 1..16 with their own papers.
template <typename Run>
void ForBlocks(std::mt19937& rng, int32_t channels, Run run) {
    // Sixteen pixels of up to three channels, with one paper entry and one share for every two
    // pixels.
    std::vector<uint8_t> s(3 * 16), paper(3 * 8), share(8);
    for (int32_t q : {0, 1, 97, 200, 254, 255})
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t v = 0; v < 256; v += 16) {
                for (size_t i = 0; i < paper.size(); ++i)
                    paper[i] = static_cast<uint8_t>(i % 3 == static_cast<size_t>(c) ? q : rng());
                // With three channels, pixel i / 3 gets level v + i / 3 in channel c. For v = 240
                // that is 240 to 255, so the sum never exceeds a byte.
                for (size_t i = 0; i < s.size(); ++i)
                    s[i] = static_cast<uint8_t>(i % 3 == static_cast<size_t>(c)
                                                    ? v + static_cast<int32_t>(i / 3)
                                                    : rng());
                for (uint8_t& m : share) m = static_cast<uint8_t>(rng() % (kBlendSpan + 1));
                run(s, paper, share, 16);
            }
    for (int round = 0; round < 3000; ++round) {
        for (uint8_t& v : s) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : paper) v = static_cast<uint8_t>(rng());
        // About a third of the shares are forced to 0, so unmixed pixels occur often beside mixed
        // ones.
        for (uint8_t& m : share) m = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % (kBlendSpan + 1));
        // An odd width leaves the last paper entry and share serving a single pixel.
        run(s, paper, share, 1 + static_cast<int32_t>(rng() % 16));
    }
}

TEST(CleanKernels, LumaBlocksEqualScalarAndTheFormula) {
    std::mt19937 rng(23);
    const BlockTables t(rng);
    for (CleanLumaBlockFunction block : CleanLumaBlockImplementations()) {
        // An ASSERT inside this lambda returns from the lambda only, so later blocks still run
        // after a failure.
        ForBlocks(rng, 1, [&](const std::vector<uint8_t>& s, const std::vector<uint8_t>& paper,
                             const std::vector<uint8_t>& share, int32_t n) {
            // A null share pointer has to act like a share of 0 for every pixel. The cast gives
            // both list entries one type, which the braced list needs.
            for (const uint8_t* mix : {share.data(), static_cast<const uint8_t*>(nullptr)}) {
                std::vector<uint8_t> d(17, 7);
                block(s.data(), paper.data(), t.neutral.data(), t.tone.data(), mix, n, d.data());
                for (int32_t i = 0; i < n; ++i) {
                    // Paper level in the high byte, pixel level in the low byte: paper 200 and
                    // pixel 97 give entry 51297.
                    const int32_t at = (paper[static_cast<size_t>(i / 2)] << 8) | s[static_cast<size_t>(i)];
                    const int32_t m = mix == nullptr ? 0 : mix[i / 2];
                    ASSERT_EQ(d[static_cast<size_t>(i)], Mix(t.neutral[static_cast<size_t>(at)], t.tone[static_cast<size_t>(at)], m))
                        << "pixel " << i << " of " << n;
                }
                ASSERT_EQ(d[static_cast<size_t>(n)], 7) << "wrote past n = " << n;
            }
        });
    }
}

TEST(CleanKernels, RgbBlocksEqualScalar) {
    std::mt19937 rng(29);
    const BlockTables t(rng);
    const std::vector<CleanRgbBlockFunction> all = CleanRgbBlockImplementations();
    int32_t paperPixels = 0, mixed = 0;
    ForBlocks(rng, 3, [&](const std::vector<uint8_t>& s, const std::vector<uint8_t>& paper,
                         const std::vector<uint8_t>&, int32_t n) {
        std::vector<uint8_t> want(3 * 16 + 1, 7);
        CleanRgbBlockScalar(s.data(), paper.data(), t.white.data(), t.tone.data(),
                            t.neutral.data(), n, want.data());
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* q = &paper[3 * static_cast<size_t>(i / 2)];
            const uint8_t* p = &s[3 * static_cast<size_t>(i)];
            // A pixel counts as paper only when all three channels reach the white level looked up
            // for their own paper channel.
            const bool white = p[0] >= t.white[q[0]] && p[1] >= t.white[q[1]] && p[2] >= t.white[q[2]];
            paperPixels += white;
            if (!white) {
                const int32_t m = ColourShare(t.tone[(q[0] << 8) | p[0]], t.tone[(q[1] << 8) | p[1]],
                                              t.tone[(q[2] << 8) | p[2]]);
                // Counts strictly partial shares only, since 0 and kBlendSpan would not exercise
                // the blend.
                mixed += m > 0 && m < kBlendSpan;
            }
        }
        for (CleanRgbBlockFunction block : all) {
            std::vector<uint8_t> d(3 * 16 + 1, 7);
            block(s.data(), paper.data(), t.white.data(), t.tone.data(), t.neutral.data(), n,
                  d.data());
            // Keeps the n pixels and the one byte after them; what a block form leaves beyond that
            // is not compared.
            d.resize(3 * static_cast<size_t>(n) + 1);
            ASSERT_EQ(d, std::vector<uint8_t>(want.begin(), want.begin() + 3 * n + 1)) << n;
        }
    });
    // The cases the fixtures are meant to reach.
    EXPECT_GT(paperPixels, 1000);
    EXPECT_GT(mixed, 1000);
}


TEST(CleanKernels, ChromaBlocksEqualScalar) {
    // Rows of up to 40 blocks (more than one vector, and tails of every
    // length) with random levels, near-white rows (the paper test) and the
    // extremes of the conversion; written beside the source and in place.
    std::mt19937 rng(31);
    const BlockTables t(rng);
    const std::vector<CleanChromaBlocksFunction> all = CleanChromaBlocksImplementations();
    int32_t paperBlocks = 0, colourBlocks = 0;
    for (int round = 0; round < 3000; ++round) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 40);
        // Kind 0 is fully random, kind 1 has luma 230 to 255 with chroma 120 to 135, and kind 2
        // sets each chroma byte to 0 or 255.
        const int kind = round % 3;
        std::vector<uint8_t> y0(2 * 40), y1(2 * 40), chroma(2 * 40), paper(3 * 40);
        for (size_t i = 0; i < y0.size(); ++i) {
            y0[i] = static_cast<uint8_t>(kind == 1 ? 230 + rng() % 26 : rng());
            y1[i] = static_cast<uint8_t>(kind == 1 ? 230 + rng() % 26 : rng());
            chroma[i] = static_cast<uint8_t>(kind == 1 ? 120 + rng() % 16
                                             : kind == 2 ? (rng() % 2 ? 255 : 0)
                                                         : rng());
        }
        for (uint8_t& v : paper) v = static_cast<uint8_t>(rng());
        // Sized for 40 blocks plus one byte whatever n is, so comparing whole vectors later also
        // covers everything after the n blocks.
        std::vector<uint8_t> want(2 * 40 + 1, 7), wantShare(41, 7);
        CleanChromaBlocksScalar(y0.data(), y1.data(), chroma.data(), paper.data(), t.white.data(),
                                t.tone.data(), n, want.data(), wantShare.data());
        for (int32_t x = 0; x < n; ++x) {
            // Recognises a paper block by its result: first chroma byte 128 and share 0.
            paperBlocks += want[2 * static_cast<size_t>(x)] == 128 && wantShare[static_cast<size_t>(x)] == 0;
            colourBlocks += wantShare[static_cast<size_t>(x)] > 0;
        }
        for (CleanChromaBlocksFunction blocks : all) {
            std::vector<uint8_t> d(2 * 40 + 1, 7), share(41, 7);
            blocks(y0.data(), y1.data(), chroma.data(), paper.data(), t.white.data(), t.tone.data(),
                   n, d.data(), share.data());
            ASSERT_EQ(d, want) << n;
            ASSERT_EQ(share, wantShare) << n;
            std::vector<uint8_t> inPlace = chroma;
            inPlace.push_back(7);
            // Source and destination are the same chroma row here, so a kernel must not overwrite
            // pairs it has yet to read.
            blocks(y0.data(), y1.data(), inPlace.data(), paper.data(), t.white.data(),
                   t.tone.data(), n, inPlace.data(), share.data());
            // Beyond 2 * n the row still holds source chroma rather than the 7s in want, so only
            // the written part is compared.
            for (int32_t i = 0; i < 2 * n; ++i)
                ASSERT_EQ(inPlace[static_cast<size_t>(i)], want[static_cast<size_t>(i)]) << n;
        }
    }
    EXPECT_GT(paperBlocks, 1000);
    EXPECT_GT(colourBlocks, 1000);
}

}  // namespace
}  // namespace ORVA
