// Document clean-up modes of EnhanceImage (CLEAN_COLOR, CLEAN_GREY,
// BLACK_WHITE) on a photographed-page fixture: yellowish paper under light
// that falls off across the page and a soft shadow over its lower part, with
// black print, a one-pixel rule, a bold block and a blue figure larger than
// the print.
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "api/image_correction_cpu.h"
#include "enhance_test_util.h"
#include "image/image_convert.h"
#include "support/corrector.h"
#include "support/test_image.h"

namespace ORVA {
namespace {

using orva_test::Paint;
using orva_test::PixelRgb;
using orva_test::Rgb;
using orva_test::TestImage;

constexpr int kW = 320, kH = 400;
constexpr int32_t kCleanModes[] = {ENHANCE_MODE_CLEAN_COLOR, ENHANCE_MODE_CLEAN_GREY,
                                   ENHANCE_MODE_BLACK_WHITE};

enum class Ink { kPaper, kText, kRule, kBold, kFigure };

// What the flat page holds at (x, y).
Ink PageAt(int x, int y) {
    if (y == 150 && x >= 40 && x < 280) return Ink::kRule;
    if (x >= 200 && x < 240 && y >= 345 && y < 385) return Ink::kBold;
    if (x >= 40 && x < 160 && y >= 180 && y < 300) return Ink::kFigure;
    const bool line = (y % 24) >= 6 && (y % 24) < 12 && y < 140 && y > 20;
    if (line && x > 30 && x < 290 && (x % 9) < 3) return Ink::kText;
    return Ink::kPaper;
}

// The light on the page: falls off to the right, a soft shadow below y = 320.
double Light(int x, int y) {
    const double falloff = 1.0 - 0.25 * x / kW;
    const double shadow = 1.0 - 0.45 / (1.0 + std::exp(-(y - 320) / 6.0));
    return falloff * shadow;
}

Rgb Photo(int x, int y) {
    static const double kPaper[3] = {236, 226, 190};  // yellowish paper
    static const double kFigure[3] = {40, 90, 200};
    const Ink ink = PageAt(x, y);
    double rgb[3];
    for (int c = 0; c < 3; ++c) {
        const double reflect = ink == Ink::kPaper    ? 1.0
                               : ink == Ink::kFigure ? kFigure[c] / 255.0
                               : ink == Ink::kRule   ? 0.35
                                                     : 0.08;
        rgb[c] = kPaper[c] * reflect * Light(x, y);
    }
    return Rgb{static_cast<uint8_t>(rgb[0] + 0.5), static_cast<uint8_t>(rgb[1] + 0.5),
               static_cast<uint8_t>(rgb[2] + 0.5)};
}

// Paper pixels at least 4 pixels from any print (the 4:2:0 chroma and the
// rule's neighbours stay out).
bool ClearPaper(int x, int y) {
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            if (PageAt(std::clamp(x + dx, 0, kW - 1), std::clamp(y + dy, 0, kH - 1)) != Ink::kPaper)
                return false;
    return true;
}

int Luma(const Rgb& c) { return (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000; }

struct Enhancer {
    orva_test::Corrector object;
    Status Run(TestImage& in, int32_t mode, TestImage& out) {
        return object->EnhanceImage(&in.img, 0, 0, mode, &out.img);
    }
};

// The output as RGB888 (NV21 and grey converted).
TestImage AsRgb(const TestImage& t) {
    TestImage rgb(FORMAT_RGB888, t.w(), t.h());
    EXPECT_EQ(ConvertImage(&t.img, FORMAT_RGB888, &rgb.img), SUCCESS);
    return rgb;
}

struct ModeCase {
    int32_t mode;
    int32_t format;
};

class CleanModes : public ::testing::TestWithParam<ModeCase> {};

// The paper comes out white and even in the light, the falloff and the
// shadow alike; the print stays dark; each mode keeps what it promises of the
// figure's colour.
TEST_P(CleanModes, PaperWhiteInkDarkFigureAsTheModeSays) {
    const ModeCase c = GetParam();
    TestImage in(c.format, kW, kH), out(c.format, kW, kH);
    Paint(in, Photo);
    Enhancer e;
    ASSERT_EQ(e.Run(in, c.mode, out), SUCCESS);
    const TestImage rgb = AsRgb(out);

    std::vector<int> paper;
    int worstText = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Rgb p = PixelRgb(rgb, x, y);
            if (ClearPaper(x, y)) paper.push_back(Luma(p));
            if (PageAt(x, y) == Ink::kBold) worstText = std::max(worstText, Luma(p));
        }
    std::sort(paper.begin(), paper.end());
    EXPECT_GE(paper[paper.size() / 20], 245) << "5th percentile of the paper";
    EXPECT_GE(paper[paper.size() / 2], 252) << "median of the paper";
    EXPECT_LE(worstText, 40) << "bold print, including its middle";

    // The one-pixel rule is kept (darker than the paper around it by far).
    int darkestRule = 255;
    for (int x = 60; x < 260; x += 10)
        darkestRule = std::min(darkestRule, Luma(PixelRgb(rgb, x, 150)));
    EXPECT_LE(darkestRule, c.mode == ENHANCE_MODE_BLACK_WHITE ? 0 : 170);

    const Rgb figure = PixelRgb(rgb, 100, 240);
    if (c.mode == ENHANCE_MODE_CLEAN_COLOR) {
        // Blue as printed (40, 90, 200), the paper's yellow cast gone.
        EXPECT_NEAR(figure[0], 40, 30);
        EXPECT_NEAR(figure[1], 90, 30);
        EXPECT_NEAR(figure[2], 200, 30);
    } else {
        EXPECT_NEAR(figure[0], figure[1], 2);
        EXPECT_NEAR(figure[1], figure[2], 2);
    }
    if (c.mode == ENHANCE_MODE_BLACK_WHITE) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const Rgb p = PixelRgb(rgb, x, y);
                ASSERT_TRUE(Luma(p) <= 2 || Luma(p) >= 253) << x << "," << y;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CleanModes,
                         ::testing::Values(ModeCase{ENHANCE_MODE_CLEAN_COLOR, FORMAT_NV21},
                                           ModeCase{ENHANCE_MODE_CLEAN_COLOR, FORMAT_RGB888},
                                           ModeCase{ENHANCE_MODE_CLEAN_GREY, FORMAT_NV21},
                                           ModeCase{ENHANCE_MODE_CLEAN_GREY, FORMAT_RGB888},
                                           ModeCase{ENHANCE_MODE_BLACK_WHITE, FORMAT_NV21},
                                           ModeCase{ENHANCE_MODE_BLACK_WHITE, FORMAT_RGB888},
                                           ModeCase{ENHANCE_MODE_CLEAN_GREY, FORMAT_GRAY},
                                           ModeCase{ENHANCE_MODE_CLEAN_COLOR, FORMAT_RGBA8888}));

// A hard shadow across a page of text lines: the light falls to 0.4 over
// two pixels along the line x + y / 2 = 260.
double EdgeDistance(int x, int y) { return (x + 0.5 * y - 260.0) / std::sqrt(1.25); }
bool EdgeText(int x, int y) {
    return (y % 20) >= 6 && (y % 20) < 11 && x > 10 && x < 310 && (x % 9) < 3;
}
Rgb EdgePhoto(int x, int y) {
    static const double kPaper[3] = {232, 224, 200};
    const double d = EdgeDistance(x, y);
    const double light = d < -1.0 ? 1.0 : d > 1.0 ? 0.4 : 0.7 - 0.3 * d;
    Rgb c;
    for (int k = 0; k < 3; ++k)
        c[k] = static_cast<uint8_t>(kPaper[k] * (EdgeText(x, y) ? 0.1 : 1.0) * light + 0.5);
    return c;
}

// The paper on both sides of the shadow's edge comes out white up to the
// edge (the light is followed there, not interpolated across it, which left
// a grey band, and a black line in black and white), and the print next to
// it stays dark.
TEST(CleanDocument, HardShadowEdgeLeavesNoBand) {
    Enhancer e;
    for (int32_t format : {FORMAT_NV21, FORMAT_RGB888})
        for (int32_t mode : kCleanModes) {
            TestImage in(format, kW, kH), out(format, kW, kH);
            Paint(in, EdgePhoto);
            ASSERT_EQ(e.Run(in, mode, out), SUCCESS);
            const TestImage rgb = AsRgb(out);
            int darkestPaper = 255, lightestText = 0, paperPixels = 0;
            for (int y = 4; y < kH - 4; ++y)
                for (int x = 4; x < kW - 4; ++x) {
                    const double d = std::fabs(EdgeDistance(x, y));
                    if (d > 40) continue;
                    bool clear = d > 3;
                    for (int dy = -4; dy <= 4 && clear; ++dy)
                        for (int dx = -4; dx <= 4 && clear; ++dx) clear = !EdgeText(x + dx, y + dy);
                    const int l = Luma(PixelRgb(rgb, x, y));
                    if (clear) darkestPaper = std::min(darkestPaper, l), ++paperPixels;
                    if (EdgeText(x, y) && EdgeText(x - 1, y) && EdgeText(x + 1, y) &&
                        EdgeText(x, y - 1) && EdgeText(x, y + 1) && d > 3)
                        lightestText = std::max(lightestText, l);
                }
            ASSERT_GT(paperPixels, 1000);
            EXPECT_GE(darkestPaper, mode == ENHANCE_MODE_BLACK_WHITE ? 253 : 235)
                << "format " << format << " mode " << mode;
            EXPECT_LE(lightestText, 110) << "format " << format << " mode " << mode;
        }
}

// Any size, odd ones and single pixels included, in place or not, with and
// without a hard shadow's edge: the same bytes either way.
TEST(CleanDocument, AnySizeInPlaceEqualsOutOfPlace) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {3, 5}, {17, 9}, {161, 3}, {333, 211}};
    Enhancer e;
    for (int32_t format : {FORMAT_NV21, FORMAT_RGB888})
        for (int32_t mode : kCleanModes)
            for (const auto& s : sizes)
                for (bool edge : {false, true}) {
                    TestImage in(format, s[0], s[1]), out(format, s[0], s[1]);
                    // The photo, or the hard shadow's edge scaled to the size.
                    const int w = s[0], h = s[1];
                    if (edge)
                        Paint(in,
                              [w, h](int x, int y) { return EdgePhoto(x * kW / w, y * kH / h); });
                    else
                        Paint(in, Photo);
                    TestImage same = in.Clone();
                    same.img.pData = same.block.data();
                    ASSERT_EQ(e.Run(in, mode, out), SUCCESS);
                    ASSERT_EQ(e.object->EnhanceImage(&same.img, 0, 0, mode, &same.img), SUCCESS);
                    EXPECT_EQ(orva_test::MaxPixelDiff(out, same), 0)
                        << "format " << format << " mode " << mode << " " << s[0] << "x" << s[1]
                        << (edge ? " edge" : "");
                }
}

// The page in integer arithmetic only (so that the input is the same on every
// target): paper falling off to the right, a shadow ramp below y = 300, text
// lines, a rule and a blue figure.
Rgb IntegerPhoto(int x, int y) {
    const int light = 256 - 64 * x / kW - (y < 300 ? 0 : std::min(110, (y - 300) * 11));
    const Ink ink = PageAt(x, y);
    static const int kPaper[3] = {236, 226, 190}, kFigure[3] = {40, 90, 200};
    Rgb c;
    for (int k = 0; k < 3; ++k) {
        const int reflect = ink == Ink::kPaper    ? 255
                            : ink == Ink::kFigure ? kFigure[k]
                            : ink == Ink::kRule   ? 90
                                                  : 20;
        c[k] = static_cast<uint8_t>(kPaper[k] * reflect / 255 * light / 256);
    }
    return c;
}

uint64_t Fnv1a(const TestImage& t) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < t.used; ++i) h = (h ^ t.block[i]) * 1099511628211ull;
    return h;
}

// The clean-up works in integers from tables built once, so every target
// (x86-64 with SSE2, 32-bit ARM with NEON, the scalar paths) gives the same
// bytes, with or without the AVX-512 kernels.  The digests are those of the
// x86-64 build.
TEST(CleanDocument, SameBytesOnEveryTarget) {
    const struct {
        int32_t format, mode;
        uint64_t digest;
    } cases[] = {
        {FORMAT_NV21, ENHANCE_MODE_CLEAN_COLOR, 9327129420343831425ull},
        {FORMAT_NV21, ENHANCE_MODE_CLEAN_GREY, 9617411681563595820ull},
        {FORMAT_NV21, ENHANCE_MODE_BLACK_WHITE, 8461731891779877543ull},
        {FORMAT_RGB888, ENHANCE_MODE_CLEAN_COLOR, 10999520815647526152ull},
        {FORMAT_RGB888, ENHANCE_MODE_CLEAN_GREY, 729668747038179870ull},
        {FORMAT_RGB888, ENHANCE_MODE_BLACK_WHITE, 5836097401017273359ull},
    };
    Enhancer e;
    for (const bool avx512 : {true, false}) {
        const enhance_test::ScopedAvx512Kernels allowed(avx512);
        for (const auto& c : cases) {
            TestImage in(c.format, kW, kH), out(c.format, kW, kH);
            Paint(in, IntegerPhoto);
            ASSERT_EQ(e.Run(in, c.mode, out), SUCCESS);
            EXPECT_EQ(Fnv1a(out), c.digest)
                << "format " << c.format << " mode " << c.mode << (avx512 ? "" : ", no AVX-512");
        }
    }
}

// The argument checks are those of the specified modes: each bad call gets
// the status the colour document mode gives it, and the output is not touched.
TEST(CleanDocument, ArgumentChecksAsTheOtherModes) {
    Enhancer e;
    TestImage nv21(FORMAT_NV21, 16, 16), rgb(FORMAT_RGB888, 16, 16), small(FORMAT_NV21, 8, 16);
    TestImage odd(FORMAT_RESERVED_2, 16, 16);
    Paint(nv21, Photo);
    Paint(rgb, Photo);
    struct Bad {
        Image* in;
        Image* out;
    };
    Image noPixels = nv21.img;
    noPixels.pData = nullptr;
    const Bad bad[] = {{nullptr, &nv21.img},    {&nv21.img, nullptr}, {&nv21.img, &rgb.img},
                       {&nv21.img, &small.img}, {&odd.img, &odd.img}, {&noPixels, &nv21.img}};
    for (const Bad& b : bad) {
        const Status expected =
            e.object->EnhanceImage(b.in, 0, 0, ENHANCE_MODE_COLOR_DOCUMENT, b.out);
        ASSERT_NE(expected, SUCCESS);
        for (int32_t mode : kCleanModes) {
            const std::vector<uint8_t> before = small.block;
            EXPECT_EQ(e.object->EnhanceImage(b.in, 0, 0, mode, b.out), expected) << mode;
            EXPECT_EQ(small.block, before);
        }
    }
}

// The values around the new ones still select the automatic choice.
TEST(CleanDocument, NeighbouringValuesStayAutomatic) {
    Enhancer e;
    TestImage in(FORMAT_NV21, 96, 64), automatic(FORMAT_NV21, 96, 64);
    Paint(in, Photo);
    ASSERT_EQ(e.Run(in, ENHANCE_MODE_AUTO, automatic), SUCCESS);
    for (int32_t mode : {3, 15, 19, -16}) {
        TestImage out(FORMAT_NV21, 96, 64);
        ASSERT_EQ(e.Run(in, mode, out), SUCCESS);
        EXPECT_EQ(out.block, automatic.block) << mode;
    }
}

}  // namespace
}  // namespace ORVA
