// Colour conversions of the image-primitives layer: known values, agreement
// with the full-range BT.601 matrix, odd sizes and buffer bounds.
#include <gtest/gtest.h>

#include <string.h>

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/test_image.h"
#include "vantix/vantix.h"

namespace {

int RoundSat(double v) {
    const double r = floor(v + 0.5);
    return static_cast<int>(std::min(255.0, std::max(0.0, r)));
}

struct Ycc {
    double y, cb, cr;
};

Ycc RefForward(double r, double g, double b) {
    return {0.299 * r + 0.587 * g + 0.114 * b, 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b,
            128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b};
}

void RefInverse(double y, double cb, double cr, int* rgb) {
    rgb[0] = RoundSat(y + 1.402 * (cr - 128.0));
    rgb[1] = RoundSat(y - 0.344136 * (cb - 128.0) - 0.714136 * (cr - 128.0));
    rgb[2] = RoundSat(y + 1.772 * (cb - 128.0));
}

using orva_test::RandomBytes;

// The RGB888 conversions' 256-bit loops allowed or not for a scope: with them
// off, a processor that has both runs the 128-bit loops.
struct ColourAvx2Allowed {
    explicit ColourAvx2Allowed(bool allow) { vtxAllowColourAvx2(allow ? 1 : 0); }
    ~ColourAvx2Allowed() { vtxAllowColourAvx2(1); }
};

TEST(VantixColour, KnownColoursGiveTheFullRangeValues) {
    struct Case {
        uint8_t r, g, b;
        int y, cb, cr;
    };
    // Pure colours at full range (Cb of blue and Cr of red saturate at 255).
    const Case cases[] = {
        {0, 0, 0, 0, 128, 128},     {255, 255, 255, 255, 128, 128}, {128, 128, 128, 128, 128, 128},
        {255, 0, 0, 76, 85, 255},   {0, 255, 0, 150, 44, 21},       {0, 0, 255, 29, 255, 107},
        {255, 255, 0, 226, 1, 149}, {0, 255, 255, 179, 171, 1},
    };
    for (const Case& c : cases) {
        // A 2 x 2 block of the colour, RGB and RGBA sources.
        uint8_t rgb[12], rgba[16];
        for (int i = 0; i < 4; ++i) {
            rgb[3 * i] = rgba[4 * i] = c.r;
            rgb[3 * i + 1] = rgba[4 * i + 1] = c.g;
            rgb[3 * i + 2] = rgba[4 * i + 2] = c.b;
            rgba[4 * i + 3] = 0;
        }
        for (int withAlpha = 0; withAlpha < 2; ++withAlpha) {
            uint8_t y[4] = {}, cc[2] = {};
            const int32_t rc =
                withAlpha ? vtxColorRGBA8888ToYCbCr420PseudoPlanaru8(rgba, 2, 2, 8, y, cc, 2, 2)
                          : vtxColorRGB888ToYCbCr420PseudoPlanaru8(rgb, 2, 2, 6, y, cc, 2, 2);
            ASSERT_EQ(rc, 0);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(y[i], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_EQ(cc[0], c.cb) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_EQ(cc[1], c.cr) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
        uint8_t grey[4] = {};
        ASSERT_EQ(vtxColorRGB888ToGrayu8(rgb, 2, 2, 6, grey, 2), 0);
        EXPECT_EQ(grey[0], c.y);
    }
}

TEST(VantixColour, EveryGreyIsNeutralBothWays) {
    std::vector<uint8_t> rgb(256 * 2 * 3), y(256 * 2), c(256), back(256 * 2 * 3);
    for (int g = 0; g < 256; ++g) {
        for (int row = 0; row < 2; ++row) {
            // Column pairs 2k, 2k+1 hold the same grey so that every block is flat.
            const int x = g;
            uint8_t* p = &rgb[(row * 256 + x) * 3];
            p[0] = p[1] = p[2] = static_cast<uint8_t>(g & ~1);
        }
    }
    ASSERT_EQ(vtxColorRGB888ToYCbCr420PseudoPlanaru8(rgb.data(), 256, 2, 768, y.data(), c.data(),
                                                     256, 256),
              0);
    for (int x = 0; x < 256; ++x) EXPECT_EQ(y[x], x & ~1);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(c[i], 128);
    ASSERT_EQ(vtxColorYCbCr420PseudoPlanarToRGB888u8(y.data(), c.data(), 256, 2, 256, 256,
                                                     back.data(), 768),
              0);
    EXPECT_EQ(back, rgb);
}

TEST(VantixColour, ForwardMatchesTheMatrixOnRandomPixels) {
    const int w = 61, h = 37;  // odd: last column and row carry no chroma of their own
    const int srcStride = 3 * w + 5, yStride = w + 3, cStride = 2 * (w / 2) + 4;
    const std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(srcStride) * h, 7);
    std::vector<uint8_t> y(static_cast<size_t>(yStride) * h, 0xEE);
    std::vector<uint8_t> c(static_cast<size_t>(cStride) * (h / 2) + 16, 0xEE);
    ASSERT_EQ(vtxColorRGB888ToYCbCr420PseudoPlanaru8(src.data(), w, h, srcStride, y.data(),
                                                     c.data(), yStride, cStride),
              0);
    int worst = 0;
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &src[r * srcStride + 3 * x];
            const int ref = RoundSat(RefForward(p[0], p[1], p[2]).y);
            worst = std::max(worst, std::abs(ref - y[r * yStride + x]));
        }
        for (int x = w; x < yStride; ++x)
            EXPECT_EQ(y[r * yStride + x], 0xEE) << "luma padding written";
    }
    for (int cy = 0; cy < h / 2; ++cy) {
        for (int i = 0; i < w / 2; ++i) {
            double sr = 0, sg = 0, sb = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = &src[(2 * cy + dy) * srcStride + 3 * (2 * i + dx)];
                    sr += p[0];
                    sg += p[1];
                    sb += p[2];
                }
            }
            const Ycc ref = RefForward(sr / 4, sg / 4, sb / 4);
            worst = std::max(worst, std::abs(RoundSat(ref.cb) - c[cy * cStride + 2 * i]));
            worst = std::max(worst, std::abs(RoundSat(ref.cr) - c[cy * cStride + 2 * i + 1]));
        }
        for (int x = 2 * (w / 2); x < cStride; ++x) EXPECT_EQ(c[cy * cStride + x], 0xEE);
    }
    for (size_t i = static_cast<size_t>(cStride) * (h / 2); i < c.size(); ++i)
        EXPECT_EQ(c[i], 0xEE);
    // Fixed-point coefficients may only move a value across a rounding tie.
    EXPECT_LE(worst, 1);
}

TEST(VantixColour, InverseMatchesTheMatrixAndStaysInBounds) {
    // Odd sizes; the chroma plane holds exactly h/2 rows of w/2 pairs, followed
    // by poison bytes that must not be read (they would change the colours).
    for (const int w : {1, 2, 3, 17, 33, 64, 71}) {
        for (const int h : {1, 2, 3, 6, 9}) {
            const int yStride = w + 1, cRow = 2 * (w / 2), cStride = std::max(cRow, 1) + 2;
            const std::vector<uint8_t> ys =
                RandomBytes(static_cast<size_t>(yStride) * h, w * 31 + h);
            std::vector<uint8_t> cs =
                RandomBytes(static_cast<size_t>(cStride) * (h / 2) + 8, w + h);
            for (int r = 0; r < h / 2; ++r) {
                for (int x = cRow; x < cStride; ++x) cs[r * cStride + x] = 0;
            }
            for (size_t i = static_cast<size_t>(cStride) * (h / 2); i < cs.size(); ++i) cs[i] = 0;
            for (int bpp = 3; bpp <= 4; ++bpp) {
                const int dStride = bpp * w + 2;
                std::vector<uint8_t> out(static_cast<size_t>(dStride) * h, 0xEE);
                const int32_t rc =
                    bpp == 3
                        ? vtxColorYCbCr420PseudoPlanarToRGB888u8(
                              ys.data(), cs.data(), w, h, yStride, cStride, out.data(), dStride)
                        : vtxColorYCbCr420PseudoPlanarToRGBA8888u8(
                              ys.data(), cs.data(), w, h, yStride, cStride, out.data(), dStride);
                ASSERT_EQ(rc, 0);
                int worst = 0;
                for (int r = 0; r < h; ++r) {
                    for (int x = 0; x < w; ++x) {
                        double cb = 128, cr = 128;
                        if (w >= 2 && h >= 2) {
                            const int pr = std::min(r / 2, h / 2 - 1),
                                      pi = std::min(x / 2, w / 2 - 1);
                            cb = cs[pr * cStride + 2 * pi];
                            cr = cs[pr * cStride + 2 * pi + 1];
                        }
                        int ref[3];
                        RefInverse(ys[r * yStride + x], cb, cr, ref);
                        const uint8_t* p = &out[r * dStride + bpp * x];
                        for (int k = 0; k < 3; ++k)
                            worst = std::max(worst, std::abs(ref[k] - p[k]));
                        if (bpp == 4) {
                            EXPECT_EQ(p[3], 255);
                        }
                    }
                    for (int x = bpp * w; x < dStride; ++x) EXPECT_EQ(out[r * dStride + x], 0xEE);
                }
                EXPECT_LE(worst, 1) << w << "x" << h << " bpp " << bpp;
            }
        }
    }
}

TEST(VantixColour, VectorAndScalarPathsAgree) {
    // The same pixels converted at two different column offsets (a whole pair
    // apart) fall on different vector / scalar boundaries; results must match.
    const int w = 150, h = 4, off = 6;
    const std::vector<uint8_t> ys = RandomBytes(w * h, 11), cs = RandomBytes(w * (h / 2), 12);
    std::vector<uint8_t> full(3 * w * h), part(3 * w * h);
    ASSERT_EQ(vtxColorYCbCr420PseudoPlanarToRGB888u8(ys.data(), cs.data(), w, h, w, w, full.data(),
                                                     3 * w),
              0);
    ASSERT_EQ(vtxColorYCbCr420PseudoPlanarToRGB888u8(ys.data() + off, cs.data() + off, w - off, h,
                                                     w, w, part.data(), 3 * w),
              0);
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < 3 * (w - off); ++x) {
            ASSERT_EQ(part[r * 3 * w + x], full[r * 3 * w + 3 * off + x]) << r << "," << x;
        }
    }
    const std::vector<uint8_t> rgb = RandomBytes(3 * w * h, 13);
    for (int bpp = 3; bpp <= 4; ++bpp) {
        const std::vector<uint8_t> px = RandomBytes(bpp * w * h, 14 + bpp);
        std::vector<uint8_t> y1(w * h), c1(w * h / 2), y2(w * h), c2(w * h / 2);
        auto run = [&](const uint8_t* p, int width, uint8_t* y, uint8_t* c) {
            return bpp == 3
                       ? vtxColorRGB888ToYCbCr420PseudoPlanaru8(p, width, h, 3 * w, y, c, w, w)
                       : vtxColorRGBA8888ToYCbCr420PseudoPlanaru8(p, width, h, 4 * w, y, c, w, w);
        };
        ASSERT_EQ(run(px.data(), w, y1.data(), c1.data()), 0);
        ASSERT_EQ(run(px.data() + bpp * off, w - off, y2.data(), c2.data()), 0);
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w - off; ++x) ASSERT_EQ(y2[r * w + x], y1[r * w + off + x]) << bpp;
        }
        for (int r = 0; r < h / 2; ++r) {
            for (int x = 0; x < w - off; ++x) ASSERT_EQ(c2[r * w + x], c1[r * w + off + x]) << bpp;
        }
    }
    std::vector<uint8_t> g1(w * h), g2(w * h);
    ASSERT_EQ(vtxColorRGB888ToGrayu8(rgb.data(), w, h, 3 * w, g1.data(), w), 0);
    ASSERT_EQ(vtxColorRGB888ToGrayu8(rgb.data() + 3 * off, w - off, h, 3 * w, g2.data(), w), 0);
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w - off; ++x) ASSERT_EQ(g2[r * w + x], g1[r * w + off + x]);
    }
}

TEST(VantixColour, RedFirstPairsEqualTheConversionOfTheExchangedPairs) {
    // Widths on and off the 32-pixel vector steps, odd ones (the last pixel
    // shares the last pair), one and two pixels; heights with a lone row.
    for (int w : {1, 2, 5, 31, 32, 33, 150}) {
        for (int h : {1, 2, 5}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            const int pairs = w / 2, cw = std::max(2 * pairs, 1);
            const std::vector<uint8_t> rgb = RandomBytes(3 * w * h, 40 + w + h);
            // Forward: (Cr, Cb) written straight equals (Cb, Cr) then exchanged.
            std::vector<uint8_t> y1(w * h, 1), c1(cw * (h / 2 + 1), 7);
            std::vector<uint8_t> y2(y1.size(), 2), c2(c1);
            ASSERT_EQ(vtxColorRGB888ToYCbCr420PseudoPlanaru8(rgb.data(), w, h, 3 * w, y1.data(),
                                                             c1.data(), w, cw),
                      0);
            if (pairs > 0 && h >= 2) {
                ASSERT_EQ(vtxColorCbCrSwapu8(c1.data(), pairs, h / 2, cw, c1.data(), cw), 0);
            }
            ASSERT_EQ(vtxColorRGB888ToYCrCb420PseudoPlanaru8(rgb.data(), w, h, 3 * w, y2.data(),
                                                             c2.data(), w, cw),
                      0);
            EXPECT_TRUE(y1 == y2);
            EXPECT_TRUE(c1 == c2);
            // Inverse, row pairs: from (Cr, Cb) pairs equals the (Cb, Cr)
            // conversion of the exchanged pairs, RGB and RGBA.
            if (h < 2) {
                continue;
            }
            const std::vector<uint8_t> luma = RandomBytes(2 * w, 60 + w);
            const std::vector<uint8_t> crcb = RandomBytes(cw, 61 + w);
            std::vector<uint8_t> cbcr(crcb);
            if (pairs > 0) {
                ASSERT_EQ(vtxColorCbCrSwapu8(crcb.data(), pairs, 1, cw, cbcr.data(), cw), 0);
            }
            for (int bpp : {3, 4}) {
                std::vector<uint8_t> expected(2 * bpp * w), got(2 * bpp * w + 1, 9);
                ASSERT_EQ(bpp == 3 ? vtxColorYCbCr420PseudoPlanarToRGB888u8(
                                         luma.data(), cbcr.data(), w, 2, w, cw, expected.data(),
                                         3 * w)
                                   : vtxColorYCbCr420PseudoPlanarToRGBA8888u8(
                                         luma.data(), cbcr.data(), w, 2, w, cw, expected.data(),
                                         4 * w),
                          0);
                const uint8_t* c = pairs > 0 ? crcb.data() : nullptr;
                for (bool both : {true, false}) {
                    uint8_t* d1 = both ? got.data() + bpp * w : nullptr;
                    const uint8_t* l1 = both ? luma.data() + w : nullptr;
                    ASSERT_EQ(bpp == 3 ? vtxColorYCrCb420RowsToRGB888u8(luma.data(), l1, c, pairs,
                                                                        w, got.data(), d1)
                                       : vtxColorYCrCb420RowsToRGBA8888u8(luma.data(), l1, c,
                                                                          pairs, w, got.data(), d1),
                              0);
                    const size_t n = (both ? 2 : 1) * static_cast<size_t>(bpp) * w;
                    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, expected.begin()))
                        << "bpp " << bpp << (both ? ", two rows" : ", one row");
                    EXPECT_EQ(got.back(), 9);
                }
            }
        }
    }
    uint8_t px[6] = {};
    EXPECT_NE(vtxColorYCrCb420RowsToRGB888u8(px, px, nullptr, 1, 2, px, px), 0);
    EXPECT_NE(vtxColorYCrCb420RowsToRGB888u8(px, px, px, 1, 2, px, nullptr), 0);
}

TEST(VantixColour, EveryLumaAndChromaPairConvertsByTheFixedPointFormula) {
    // One row pair of 256 chroma pairs (every Cb) per Cr value; over 64
    // rounds each pair's four pixels take every luma value.  Both chroma
    // orders, through the 256-bit loops where the processor has them and
    // through the 128-bit loops.
    const int w = 512;
    auto sat = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    std::vector<uint8_t> luma(2 * w), cbcr(w), crcb(w), out(3 * 2 * w), rows(3 * 2 * w);
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "256-bit loops allowed" : "128-bit loops");
        const ColourAvx2Allowed lanes(wide);
        for (int cr = 0; cr < 256; ++cr) {
            for (int cb = 0; cb < 256; ++cb) {
                cbcr[2 * cb] = crcb[2 * cb + 1] = static_cast<uint8_t>(cb);
                cbcr[2 * cb + 1] = crcb[2 * cb] = static_cast<uint8_t>(cr);
            }
            for (int round = 0; round < 64; ++round) {
                for (int r = 0; r < 2; ++r) {
                    for (int x = 0; x < w; ++x)
                        luma[r * w + x] =
                            static_cast<uint8_t>(round * 4 + r * 2 + (x & 1) + x / 2);
                }
                ASSERT_EQ(vtxColorYCbCr420PseudoPlanarToRGB888u8(luma.data(), cbcr.data(), w, 2, w,
                                                                 w, out.data(), 3 * w),
                          0);
                ASSERT_EQ(vtxColorYCrCb420RowsToRGB888u8(luma.data(), luma.data() + w,
                                                         crcb.data(), w / 2, w, rows.data(),
                                                         rows.data() + 3 * w),
                          0);
                for (int k = 0; k < 2 * w; ++k) {
                    const int cb = (k % w) / 2, y = luma[k];
                    const int dr = (22970 * (cr - 128) + 8192) >> 14;
                    const int dg = (-5638 * (cb - 128) - 11700 * (cr - 128) + 8192) >> 14;
                    const int db = (29032 * (cb - 128) + 8192) >> 14;
                    const uint8_t want[3] = {static_cast<uint8_t>(sat(y + dr)),
                                             static_cast<uint8_t>(sat(y + dg)),
                                             static_cast<uint8_t>(sat(y + db))};
                    ASSERT_EQ(0, memcmp(out.data() + 3 * k, want, 3))
                        << "luma " << y << " cb " << cb << " cr " << cr;
                    ASSERT_EQ(0, memcmp(rows.data() + 3 * k, want, 3))
                        << "luma " << y << " cb " << cb << " cr " << cr;
                }
            }
        }
    }
}

TEST(VantixColour, GreyEqualsTheLumaPlane) {
    const int w = 45, h = 6;
    const std::vector<uint8_t> rgb = RandomBytes(3 * w * h, 3);
    std::vector<uint8_t> grey(w * h), y(w * h), c(w * h);
    ASSERT_EQ(vtxColorRGB888ToGrayu8(rgb.data(), w, h, 3 * w, grey.data(), w), 0);
    ASSERT_EQ(
        vtxColorRGB888ToYCbCr420PseudoPlanaru8(rgb.data(), w, h, 3 * w, y.data(), c.data(), w, w),
        0);
    EXPECT_EQ(grey, y);
}

// Every RGB triple: the grey byte is the 16-bit fixed-point luma, rounded, in
// a separate plane and over its own RGB row; rows of 1 .. 19 pixels reach the
// vector loops' tails.  Through the 256-bit loop where the processor has it
// and through the 128-bit loop.
TEST(VantixColour, GreyOfEveryColourIsTheFixedPointLuma) {
    const int n = 65536;
    std::vector<uint8_t> rgb(3 * n), grey(n), inPlace(3 * n);
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "256-bit loop allowed" : "128-bit loop");
        const ColourAvx2Allowed lanes(wide);
        for (int r = 0; r < 256; ++r) {
            for (int k = 0; k < n; ++k) {
                rgb[3 * k] = static_cast<uint8_t>(r);
                rgb[3 * k + 1] = static_cast<uint8_t>(k >> 8);
                rgb[3 * k + 2] = static_cast<uint8_t>(k);
            }
            ASSERT_EQ(vtxColorRGB888ToGrayu8(rgb.data(), n, 1, 3 * n, grey.data(), n), 0);
            inPlace = rgb;
            ASSERT_EQ(
                vtxColorRGB888ToGrayu8(inPlace.data(), n, 1, 3 * n, inPlace.data(), 3 * n), 0);
            for (int k = 0; k < n; ++k) {
                const int expected =
                    (19595 * r + 38470 * (k >> 8) + 7471 * (k & 255) + 32768) >> 16;
                ASSERT_EQ(grey[k], expected) << r << "," << (k >> 8) << "," << (k & 255);
                ASSERT_EQ(inPlace[k], expected) << "in place, pixel " << k;
            }
            if (r % 85 != 0) continue;
            for (int w = 1; w <= 19; ++w) {
                std::vector<uint8_t> part(w);
                const int at = 1000 * w + 7;
                ASSERT_EQ(
                    vtxColorRGB888ToGrayu8(rgb.data() + 3 * at, w, 1, 3 * w, part.data(), w), 0);
                ASSERT_EQ(0, memcmp(part.data(), grey.data() + at, w)) << "width " << w;
            }
        }
    }
}

TEST(VantixColour, RoundTripOfFlatBlocksIsClose) {
    // Blocks of one colour survive the chroma subsampling; only rounding is lost.
    const int w = 40, h = 20;
    std::vector<uint8_t> rgb(3 * w * h);
    std::mt19937 rng(5);
    for (int by = 0; by < h / 2; ++by) {
        for (int bx = 0; bx < w / 2; ++bx) {
            const uint8_t col[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    for (int k = 0; k < 3; ++k)
                        rgb[((2 * by + dy) * w + 2 * bx + dx) * 3 + k] = col[k];
                }
            }
        }
    }
    std::vector<uint8_t> y(w * h), c(w * h / 2), back(3 * w * h), rgba(4 * w * h), back2(3 * w * h);
    ASSERT_EQ(
        vtxColorRGB888ToYCbCr420PseudoPlanaru8(rgb.data(), w, h, 3 * w, y.data(), c.data(), w, w),
        0);
    ASSERT_EQ(
        vtxColorYCbCr420PseudoPlanarToRGB888u8(y.data(), c.data(), w, h, w, w, back.data(), 3 * w),
        0);
    int worst = 0;
    for (size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(rgb[i] - back[i]));
    EXPECT_LE(worst, 3);
    // RGBA moves: alpha 255 on the way in, dropped on the way out.
    ASSERT_EQ(vtxColorRGB888ToRGBA8888u8(rgb.data(), w, h, 3 * w, rgba.data(), 4 * w), 0);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(rgba[4 * i + 3], 255);
    ASSERT_EQ(vtxColorRGBA8888ToRGB888u8(rgba.data(), w, h, 4 * w, back2.data(), 3 * w), 0);
    EXPECT_EQ(back2, rgb);
}

TEST(VantixColour, HsvUsesTheWholeByteForHue) {
    struct Case {
        uint8_t r, g, b, h, s, v;
    };
    const Case cases[] = {{255, 0, 0, 0, 255, 255},   {0, 255, 0, 85, 255, 255},
                          {0, 0, 255, 171, 255, 255}, {255, 255, 0, 43, 255, 255},
                          {100, 100, 100, 0, 0, 100}, {0, 0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        const uint8_t rgb[3] = {c.r, c.g, c.b};
        uint8_t hsv[3] = {};
        ASSERT_EQ(vtxColorRGB888ToHSV888u8(rgb, 1, 1, 3, hsv, 3), 0);
        EXPECT_EQ(hsv[0], c.h) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(hsv[1], c.s);
        EXPECT_EQ(hsv[2], c.v);
    }
}

TEST(VantixColour, ChromaSwapInPlaceAndCopy) {
    const int pairs = 7, rows = 3, stride = 2 * pairs + 3;
    std::vector<uint8_t> src = RandomBytes(stride * rows, 9), dst(stride * rows, 0xEE);
    ASSERT_EQ(vtxColorCbCrSwapu8(src.data(), pairs, rows, stride, dst.data(), stride), 0);
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < pairs; ++i) {
            EXPECT_EQ(dst[r * stride + 2 * i], src[r * stride + 2 * i + 1]);
            EXPECT_EQ(dst[r * stride + 2 * i + 1], src[r * stride + 2 * i]);
        }
        for (int x = 2 * pairs; x < stride; ++x) EXPECT_EQ(dst[r * stride + x], 0xEE);
    }
    std::vector<uint8_t> again = dst;
    ASSERT_EQ(vtxColorCbCrSwapu8(again.data(), pairs, rows, stride, again.data(), stride), 0);
    for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < 2 * pairs; ++x) EXPECT_EQ(again[r * stride + x], src[r * stride + x]);
    }
}

}  // namespace
