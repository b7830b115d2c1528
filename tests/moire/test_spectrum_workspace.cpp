// Spectrum workspace layouts and the spectral helpers: display conversion,
// spot counting, masks and quadrant swap.
#include <gtest/gtest.h>

#include <math.h>

#include <array>
#include <random>
#include <vector>

#include "moire/spectrum_workspace.h"
#include "support/moire_planes.h"
#include "vantix/vantix.h"

namespace ORVA {
namespace {

using orva_test::TestImage;

struct SingleCase {
    int32_t height, width;
    int32_t H2, W2;
};

TEST(SpectrumWorkspace, SingleLayoutRoundsUpToPowersOfTwo) {
    const SingleCase cases[] = {
        {700, 1000, 1024, 1024},                               // both rounded up
        {512, 1024, 512, 1024},                                // already powers of two
        {3000, 4096, 4096, 4096}, {5, 3, 8, 4}, {1, 7, 0, 8},  // a single row has no spectrum
    };
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        SpectrumWorkspace* ws = nullptr;
        ASSERT_EQ(SUCCESS, CreateSingleWorkspace(ws, c.height, c.width));
        ASSERT_NE(nullptr, ws);
        EXPECT_EQ(c.H2, ws->H2);
        EXPECT_EQ(c.W2, ws->W2);
        EXPECT_EQ(0, ws->tileCount);
        EXPECT_EQ(c.height, ws->sourceHeight);
        EXPECT_EQ(c.width, ws->sourceWidth);
        EXPECT_EQ(c.W2, ws->spectrumStrideFloats);  // packed: one float per frequency
        EXPECT_EQ(4 * c.W2, ws->spectrumStrideBytes);
        EXPECT_EQ((c.W2 + 7) & ~7, ws->byteStride);
        EXPECT_EQ((c.W2 + 63) / 64 * 8, ws->marksStride);  // one bit per position
        if (c.H2 > 0 && c.W2 > 0) {
            EXPECT_NE(nullptr, ws->spectrum);
            EXPECT_NE(nullptr, ws->marks);
        }
        ReleaseWorkspace(&ws);
        EXPECT_EQ(nullptr, ws);
    }
}

TEST(SpectrumWorkspace, TiledLayoutOf5000x3000HasSixOverlappingTiles) {
    SpectrumWorkspace* ws = nullptr;
    ASSERT_EQ(SUCCESS, CreateTiledWorkspace(ws, 3000, 5000));
    ASSERT_NE(nullptr, ws);
    EXPECT_EQ(6, ws->tileCount);
    EXPECT_EQ(2 * 2048, ws->H2);
    EXPECT_EQ(3 * 2048, ws->W2);
    EXPECT_EQ(ws->W2, ws->byteStride);
    for (int32_t i = 0; i < 2; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
            const SpectrumTile& t = ws->tiles[i * 3 + j];
            SCOPED_TRACE(testing::Message() << "tile " << i << "," << j);
            EXPECT_EQ(1984 * j, t.x0);
            EXPECT_EQ(1984 * i, t.y0);
            EXPECT_EQ(j > 0 ? 64 : 0, t.overlapLeft);
            EXPECT_EQ(i > 0 ? 64 : 0, t.overlapTop);
            EXPECT_EQ(2048, t.tileWidth);
            EXPECT_EQ(2048, t.tileHeight);
            EXPECT_EQ(256, t.marksStride);
            EXPECT_NE(nullptr, t.marks);
            EXPECT_EQ(i * 3 + j < 2, t.spectrum != nullptr);
        }
    }
    // A working block of one tile's spectrum, and the luma spectra are made
    // from.
    EXPECT_EQ(2048, ws->spectrumStrideFloats);
    EXPECT_EQ(8192, ws->spectrumStrideBytes);
    EXPECT_NE(nullptr, ws->spectrum);
    EXPECT_NE(nullptr, ws->luma);
    EXPECT_EQ(5000, ws->lumaStride);
    EXPECT_EQ(5000u * 3000u, ws->lumaCapacity);
    // The same grid again keeps the blocks; only a luma that does not fit
    // grows its block.
    const uint8_t* marks = ws->tiles[5].marks;
    const float* kept = ws->tiles[0].spectrum;
    ASSERT_EQ(SUCCESS, CreateTiledWorkspace(ws, 2500, 4500));
    EXPECT_EQ(marks, ws->tiles[5].marks);
    EXPECT_EQ(kept, ws->tiles[0].spectrum);
    EXPECT_EQ(5000u * 3000u, ws->lumaCapacity);
    EXPECT_EQ(4500, ws->lumaStride);
    ASSERT_EQ(SUCCESS, CreateTiledWorkspace(ws, 3900, 5900));
    EXPECT_EQ(marks, ws->tiles[5].marks);
    EXPECT_EQ(5900u * 3900u, ws->lumaCapacity);
    EXPECT_EQ(3900, ws->sourceHeight);
    EXPECT_EQ(kept, ws->tiles[0].spectrum);  // the larger luma leaves room for one
    EXPECT_EQ(nullptr, ws->tiles[1].spectrum);
    // Another kept count takes effect when the workspace is made again.
    SetKeptTileSpectra(1);
    ASSERT_EQ(SUCCESS, CreateTiledWorkspace(ws, 3000, 5000));
    SetKeptTileSpectra(kMaxTiles);
    EXPECT_EQ(kept, ws->tiles[0].spectrum);
    for (int32_t i = 1; i < ws->tileCount; ++i) EXPECT_EQ(nullptr, ws->tiles[i].spectrum) << i;
    ReleaseWorkspace(&ws);
    EXPECT_EQ(nullptr, ws);
}

TEST(SpectrumWorkspace, TiledLayoutKeepsTheSpectraItsBudgetHolds) {
    // 66 MiB less the luma, the marks (512 KiB a tile) and the working block,
    // in spectra of 16 MiB, never more than the tiles or the limit.
    struct Case {
        int32_t w, h, tiles, kept;
    };
    const Case cases[] = {
        {4160, 64, 3, 3}, {5000, 3000, 6, 2}, {5900, 3900, 6, 1}, {8000, 6000, 20, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.kept, KeptTileSpectra(c.tiles, static_cast<uint64_t>(c.w) * c.h))
            << c.w << " x " << c.h;
    SetKeptTileSpectra(1);
    EXPECT_EQ(1, KeptTileSpectra(3, 4160 * 64));
    SetKeptTileSpectra(kMaxTiles);
}

TEST(SpectrumWorkspace, TiledLayoutRefusals) {
    // 20000 x 10000: 11 x 6 tiles, (11 + 1) * (6 + 1) = 84 > 50.
    SpectrumWorkspace* ws = nullptr;
    EXPECT_EQ(ERROR_INVALID_PARAM, CreateTiledWorkspace(ws, 10000, 20000));
    ASSERT_NE(nullptr, ws);  // the refused workspace stays for the release routine
    EXPECT_EQ(0, ws->tileCount);
    ReleaseWorkspace(&ws);
    EXPECT_EQ(nullptr, ws);

    // Below 64 pixels in either direction nothing is touched.
    SpectrumWorkspace* held = nullptr;
    ASSERT_EQ(SUCCESS, CreateSingleWorkspace(held, 16, 16));
    SpectrumWorkspace* before = held;
    EXPECT_EQ(ERROR_UNSUPPORTED, CreateTiledWorkspace(held, 63, 5000));
    EXPECT_EQ(ERROR_UNSUPPORTED, CreateTiledWorkspace(held, 5000, 63));
    EXPECT_EQ(before, held);
    ReleaseWorkspace(&held);
}

TEST(SpectrumWorkspace, ReleaseIsSafeAndIdempotent) {
    ReleaseWorkspace(nullptr);
    SpectrumWorkspace* ws = nullptr;
    ReleaseWorkspace(&ws);
    EXPECT_EQ(nullptr, ws);
    ASSERT_EQ(SUCCESS, CreateSingleWorkspace(ws, 64, 64));
    // Creating again replaces (and frees) the held workspace.
    ASSERT_EQ(SUCCESS, CreateSingleWorkspace(ws, 128, 32));
    EXPECT_EQ(128, ws->H2);
    EXPECT_EQ(32, ws->W2);
    ReleaseWorkspace(&ws);
    ReleaseWorkspace(&ws);
    EXPECT_EQ(nullptr, ws);
}

// Packed spectrum of a width x height plane through the forward transform.
std::vector<float> Spectrum(const orva_test::TestImage& img, int32_t width, int32_t height) {
    std::vector<float> spectrum(static_cast<size_t>(width) * height);
    EXPECT_EQ(0, vtxFFTPackedPaddedu8(img.block.data(), width, height, img.img.nStrides[0], width,
                                      height, spectrum.data(), 4 * width));
    return spectrum;
}

TEST(DisplaySpectrum, CentreIs128AndValuesAreWholeNumbersInRange) {
    // Random content, wide, square and two rows high.
    const int32_t sizes[][2] = {{64, 32}, {16, 16}, {8, 2}};
    for (const auto& s : sizes) {
        const int32_t w = s[0], h = s[1];
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        TestImage img = TestImage::Filled(FORMAT_GRAY, w, h);
        orva_test::FillGradient(img.luma(), img.stride(), w, h);
        orva_test::AddDotNoise(img.luma(), img.stride(), 0, 0, w, h, 50);
        const std::vector<float> spectrum = Spectrum(img, w, h);
        std::vector<float> display(static_cast<size_t>(w) * h, -1.0f);
        ComputeDisplaySpectrum(spectrum.data(), h, w, w, display.data(), w);
        EXPECT_EQ(128.0f, display[static_cast<size_t>(h / 2) * w + w / 2]);
        for (float v : display) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 255.0f);
            ASSERT_EQ(v, floorf(v));
        }
    }
}

TEST(DisplaySpectrum, CosineShowsOneBrightSpotAboveTheCentre) {
    // A cosine of frequency (fy, fx) has real spectrum entries at +-(fy, fx).
    // The upper half of the display shows real parts, the lower half
    // imaginary ones, so only the spot at (H/2 - fy, W/2 - fx) lights up.  A
    // period of 4 pixels in both directions makes the pixels exact.
    const int32_t W = 256, H = 128, fx = W / 4, fy = H / 4;
    const int32_t wave[4] = {228, 128, 28, 128};
    TestImage img = TestImage::Filled(FORMAT_GRAY, W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) img.at(x, y) = static_cast<uint8_t>(wave[(x + y) % 4]);
    const std::vector<float> spectrum = Spectrum(img, W, H);
    std::vector<float> display(static_cast<size_t>(W) * H);
    ComputeDisplaySpectrum(spectrum.data(), H, W, W, display.data(), W);
    auto at = [&](int32_t r, int32_t c) { return display[static_cast<size_t>(r) * W + c]; };
    EXPECT_EQ(255.0f, at(H / 2 - fy, W / 2 - fx));
    EXPECT_EQ(128.0f, at(H / 2 + fy, W / 2 + fx));
    int32_t bright = 0;
    for (float v : display) bright += v > 170.0f;
    EXPECT_EQ(1, bright);
}

// A 64 x 64 display of 128 with the given bright pixels.
std::vector<float> Display(const std::vector<std::array<int32_t, 3>>& bright) {
    std::vector<float> d(64 * 64, 128.0f);
    for (const auto& b : bright)
        d[static_cast<size_t>(b[1]) * 64 + b[0]] = static_cast<float>(b[2]);
    return d;
}

TEST(SpectralPeaks, CountingAndPainting) {
    struct Case {
        const char* name;
        std::vector<std::array<int32_t, 3>> bright;  // x, y, value
        int32_t margin;
        float ratio;
        int32_t expected;
    };
    // Centre (32, 32); ratio 0.25 -> rmin 8, exclusion radius rmin + margin.
    const Case cases[] = {
        {"nothing above threshold", {{{50, 50, 170}}}, 3, 0.25f, 0},
        {"one spot", {{{50, 50, 200}}}, 3, 0.25f, 1},
        {"two pixels closer than the margin count once",
         {{{50, 50, 200}, {52, 51, 220}}},
         3,
         0.25f,
         1},
        {"two separate spots", {{{50, 50, 200}, {10, 12, 220}}}, 3, 0.25f, 2},
        {"inside the central disc", {{{40, 32, 250}}}, 3, 0.25f, 0},
        {"just outside the central disc", {{{43, 32, 250}}}, 3, 0.25f, 1},
        {"in the border strip of width margin", {{{1, 40, 250}}}, 3, 0.25f, 0},
        {"margin clamped to the display: nothing scanned", {{{50, 50, 250}}}, 40, 0.25f, 0},
        {"ratio above 1 limited to 1", {{{60, 60, 250}}}, 3, 5.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> d = Display(c.bright);
        EXPECT_EQ(c.expected, CountSpectralPeaks(d.data(), 64, 64, 64, 170.0f, c.margin, c.ratio,
                                                 kSpectrumMarker));
    }
}

TEST(SpectralPeaks, QuietDisplayIsLeftUnpaintedAndSpotsArePaintedAsDiscs) {
    std::vector<float> quiet(64 * 64, 128.0f);
    quiet[5 * 64 + 50] = 169.0f;
    const std::vector<float> copy = quiet;
    EXPECT_EQ(0, CountSpectralPeaks(quiet.data(), 64, 64, 64, 170.0f, 3, 0.25f, kSpectrumMarker));
    EXPECT_EQ(copy, quiet);

    std::vector<float> d = Display({{{50, 50, 200}}});
    ASSERT_EQ(1, CountSpectralPeaks(d.data(), 64, 64, 64, 170.0f, 3, 0.25f, kSpectrumMarker));
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const int32_t d2 = (x - 50) * (x - 50) + (y - 50) * (y - 50);
            ASSERT_EQ(d2 <= 9, d[static_cast<size_t>(y) * 64 + x] == kSpectrumMarker)
                << x << "," << y;
        }
}

TEST(SpectralPeaks, CountOverTheSpectrumEqualsTheCountOverItsDisplay) {
    // Noisy gratings give many bright spots, close ones and overlapping
    // discs; the count without a display plane must paint exactly the
    // positions the plane count paints.
    const int32_t W = 128, H = 64;
    orva_test::TestImage img = orva_test::TestImage::Filled(FORMAT_GRAY, W, H);
    orva_test::FillGradient(img.luma(), img.stride(), W, H);
    orva_test::AddGrating(img.luma(), img.stride(), 8, 4, 120, 60, 3.1f, 27.0f, 40);
    orva_test::AddDotNoise(img.luma(), img.stride(), 0, 0, W, H, 30);
    const std::vector<float> plain = Spectrum(img, W, H);
    // The same with values no image gives: not numbers (shown as 255),
    // infinities, huge and subnormal ones.
    std::vector<float> odd = plain;
    const float oddValues[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 1e-40f, -0.0f, 3e38f};
    for (size_t i = 0; i < odd.size(); i += 97) odd[i] = oddValues[(i / 97) % 8];
    struct Params {
        float threshold;
        int32_t margin;
        float ratio;
    };
    std::vector<Params> params = {Params{170.0f, 5, 0.25f}, Params{140.0f, 2, 0.1f},
                                  Params{120.0f, 1, 0.0f},  Params{200.0f, 3, 0.5f},
                                  Params{128.0f, 2, 0.1f},  Params{254.5f, 1, 0.1f},
                                  Params{255.0f, 1, 0.1f},  Params{NAN, 1, 0.1f}};
    // Every threshold between two display levels and at a level.
    for (float t = 127.5f; t <= 256.0f; t += 0.5f) params.push_back(Params{t, 1, 0.05f});
    for (const std::vector<float>* values : {&plain, static_cast<const std::vector<float>*>(&odd)})
        for (const Params& p : params) {
            const std::vector<float>& spectrum = *values;
            SCOPED_TRACE(testing::Message() << p.threshold << " " << p.margin << " " << p.ratio
                                            << (values == &odd ? " odd values" : ""));
            std::vector<float> display(static_cast<size_t>(W) * H);
            ComputeDisplaySpectrum(spectrum.data(), H, W, W, display.data(), W);
            const int32_t expected = CountSpectralPeaks(display.data(), H, W, W, p.threshold,
                                                        p.margin, p.ratio, kSpectrumMarker);
            const int32_t stride = W / 8 + 8;
            std::vector<uint8_t> marks(static_cast<size_t>(stride) * H,
                                       0xCD);  // cleared by the count
            EXPECT_EQ(expected, CountSpectrumPeaks(spectrum.data(), H, W, W, marks.data(), stride,
                                                   p.threshold, p.margin, p.ratio));
            int32_t painted = 0;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    const bool plane = display[static_cast<size_t>(y) * W + x] == kSpectrumMarker;
                    ASSERT_EQ(plane, ((marks[static_cast<size_t>(y) * stride + x / 8] >> (x % 8)) &
                                      1) == 1)
                        << x << "," << y;
                    painted += plane;
                }
            if (p.threshold < 170.0f && p.margin > 1) {
                EXPECT_GT(expected, 1);
            }
            EXPECT_EQ(expected > 0, painted > 0);
        }
}

TEST(SpectralMasks, UnshiftMatchesFrequencies) {
    const int32_t H = 8, W = 16, stride = 20;  // display stride wider than the row
    // After the swap, position (r, c) holds what the centred display showed
    // for frequency (r, c), i.e. position ((r + H/2) mod H, (c + W/2) mod W).
    std::vector<float> centred(static_cast<size_t>(H) * stride, -1.0f);
    for (int32_t r = 0; r < H; ++r)
        for (int32_t c = 0; c < W; ++c)
            centred[static_cast<size_t>(r) * stride + c] = r * 100.0f + c;
    std::vector<float> unshifted = centred;
    UnshiftDisplay(unshifted.data(), H, W, stride);
    for (int32_t r = 0; r < H; ++r)
        for (int32_t c = 0; c < W; ++c)
            EXPECT_EQ(((r + H / 2) % H) * 100.0f + (c + W / 2) % W,
                      unshifted[static_cast<size_t>(r) * stride + c]);
    EXPECT_EQ(-1.0f, unshifted[static_cast<size_t>(3) * stride + 17]);  // padding untouched
}

TEST(SpectralMasks, MarkBitsMoveAsTheDisplayDoes) {
    // Bytewise halves (16, 64 columns) and narrow planes moved bit by bit
    // (2, 4, 8 columns); rows with padding bytes after them.
    const struct {
        int32_t rows, cols;
    } sizes[] = {{8, 16}, {4, 64}, {6, 2}, {4, 4}, {2, 8}};
    std::mt19937 rng(5);
    for (const auto& z : sizes) {
        SCOPED_TRACE(testing::Message() << z.cols << " x " << z.rows);
        const int32_t stride = (z.cols + 7) / 8 + 3;
        std::vector<uint8_t> marks(static_cast<size_t>(stride) * z.rows);
        for (uint8_t& b : marks) b = static_cast<uint8_t>(rng());
        std::vector<float> display(static_cast<size_t>(z.cols) * z.rows);
        auto bit = [&](const std::vector<uint8_t>& m, int32_t r, int32_t c) {
            return (m[static_cast<size_t>(r) * stride + c / 8] >> (c % 8)) & 1;
        };
        for (int32_t r = 0; r < z.rows; ++r)
            for (int32_t c = 0; c < z.cols; ++c)
                display[static_cast<size_t>(r) * z.cols + c] = static_cast<float>(bit(marks, r, c));
        std::vector<uint8_t> moved = marks;
        UnshiftMarks(moved.data(), z.rows, z.cols, stride);
        UnshiftDisplay(display.data(), z.rows, z.cols, z.cols);
        for (int32_t r = 0; r < z.rows; ++r) {
            for (int32_t c = 0; c < z.cols; ++c)
                ASSERT_EQ(display[static_cast<size_t>(r) * z.cols + c], bit(moved, r, c))
                    << r << "," << c;
            // Bits past the row and the padding bytes stay as they were.
            for (int32_t c = z.cols; c < 8 * stride; ++c)
                ASSERT_EQ(bit(marks, r, c), bit(moved, r, c)) << r << "," << c;
        }
    }
}

}  // namespace
}  // namespace ORVA
