/*
 * Runs the image layer's create, validate, convert, buffer and copy calls on small synthetic
 * images and checks both pixels and status codes. A typical test paints a source from a pattern,
 * converts it through the Convert helper, then compares the result with the pattern, with an
 * independent reference or with a direct call to the vtx primitive. Destinations are often given
 * padded pitches and a known fill byte, so that a write outside the image or after a refused call
 * shows up. TestImage owns the pixel block and its img record describes that block, which lets a
 * test spoil one field of the record and pass it on. Each test builds its own images, and nothing
 * is carried from one test to the next.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "image/image_convert.h"
#include "image/image_rows.h"
#include "support/test_image.h"
#include "vantix/vantix.h"

namespace ORVA {
namespace {

using orva_test::ColourBlocks;
using orva_test::GreyGradient;
using orva_test::MaxPixelDiff;
using orva_test::Paint;
using orva_test::PixelRgb;
using orva_test::RandomRgb;
using orva_test::Rgb;
using orva_test::Solid;
using orva_test::TestImage;

// Drives the round trips and the buffer tests, so a format added here also needs a case in Name
// and a correct answer from RoundTripTolerance.
const int32_t kFormats[] = {FORMAT_GRAY, FORMAT_NV21, FORMAT_RGB888, FORMAT_RGBA8888};

// Used for trace messages; an unlisted value gives "?" rather than failing, so a trace can be
// built for any number.
const char* Name(int32_t f) {
    switch (f) {
        case FORMAT_GRAY: return "GRAY";
        case FORMAT_NV21: return "NV21";
        case FORMAT_RGB888: return "RGB888";
        case FORMAT_RGBA8888: return "RGBA8888";
        default: return "?";
    }
}

// The width and height passed on are the source's, and the destination's own size is not looked
// at. The caller must therefore give a destination that is large enough, and for NV21 one of the
// same height, because ConvertPixels gets no separate pointer to the chroma plane.
Status Convert(const TestImage& src, TestImage& dst) {
    return ConvertPixels(src.img.sFormat, src.img.pData, src.w(), src.h(), src.img.nStrides[0],
                         src.img.nStrides[1], dst.img.sFormat, dst.img.pData, dst.img.nStrides[0],
                         dst.img.nStrides[1]);
}

// Padded pitches (rows longer than the pixels) for one format.
int32_t PaddedPitch(int32_t format, int32_t w) { return w * orva_test::BytesPerPixel(format) + 5; }

// --- CreateImage / DestroyImage -------------------------------------------------

TEST(CreateImage, PitchesAndBlockSizes) {
    // CreateImage takes the height first, unlike the TestImage constructor, which takes the width
    // first. Here the image is 10 wide and 5 high.
    Image* nv = CreateImage(5, 10, FORMAT_NV21);
    ASSERT_NE(nv, nullptr);
    EXPECT_EQ(nv->nWidth, 10);
    EXPECT_EQ(nv->nHeight, 5);
    // The pitch is the row length rounded up to 16 bytes: 10 luma bytes give 16.
    EXPECT_EQ(nv->nStride, 16);
    EXPECT_EQ(nv->nStrides[0], 16);
    EXPECT_EQ(nv->nStrides[1], 16);
    EXPECT_EQ(nv->nStrides[2], 0);
    EXPECT_EQ(nv->nChannels, 3);
    EXPECT_EQ(nv->sFormat, FORMAT_NV21);
    // Five luma rows and 5 / 2 = 2 chroma rows, each 16 bytes apart: 80 + 32 = 112. The odd last
    // row has no chroma row of its own.
    EXPECT_EQ(ImageByteSize(nv), 112u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(nv->pData) % 16, 0u);
    memset(nv->pData, 1, 112);  // the whole block is writable
    DestroyImage(nv);

    Image* rgb = CreateImage(5, 10, FORMAT_RGB888);
    ASSERT_NE(rgb, nullptr);
    // A row is 3 x 10 = 30 bytes, rounded up to 32; five such rows give the 160 bytes expected
    // below. The packed format has one plane, so the other two pitches stay 0.
    EXPECT_EQ(rgb->nStride, 32);
    EXPECT_EQ(rgb->nStrides[0], 32);
    EXPECT_EQ(rgb->nStrides[1], 0);
    EXPECT_EQ(rgb->nStrides[2], 0);
    EXPECT_EQ(rgb->nChannels, 3);
    EXPECT_EQ(ImageByteSize(rgb), 160u);
    memset(rgb->pData, 1, 160);
    DestroyImage(rgb);
    // Destroying null must be accepted, so callers can clean up without testing the pointer first.
    DestroyImage(nullptr);
}

TEST(CreateImage, RefusesOtherFormatsAndUnusableSizes) {
    // GRAY and RGBA8888 are valid formats for conversion, yet CreateImage does not make them;
    // CreatePaddedCopy inherits that limit. The last case asks for 2^40 pixels, whose byte count
    // does not fit in 32 bits, so the size has to be checked before it is narrowed.
    struct Case {
        int32_t h, w, format;
    } cases[] = {{5, 10, FORMAT_GRAY},
                 {5, 10, FORMAT_RGBA8888},
                 {5, 10, 2},
                 {5, 10, 6},
                 {0, 10, FORMAT_RGB888},
                 {5, 0, FORMAT_NV21},
                 {-3, 10, FORMAT_NV21},
                 {1 << 20, 1 << 20, FORMAT_RGB888}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "x" << c.w << " f" << c.format);
        EXPECT_EQ(CreateImage(c.h, c.w, c.format), nullptr);
    }
}

// --- Validation ------------------------------------------------------------------

TEST(IsValidImage, AcceptsAndRefusesLayouts) {
    // p0 and p1 are the pitches of the first and the chroma plane. An invalid layout must also
    // report a byte size of 0. For the valid NV21 case of 4 x 3 the size is 8 * 3 luma bytes plus
    // 6 * 1 chroma bytes, which is 30. The last two rows bracket the limit: 65536 * 32768 is 2^31
    // and is refused, while one row fewer is accepted.
    struct Case {
        int32_t format, w, h, p0, p1;
        bool valid;
        uint64_t bytes;
    } cases[] = {
        {FORMAT_GRAY, 4, 3, 4, 0, true, 12},
        {FORMAT_GRAY, 4, 3, 3, 0, false, 0},
        {FORMAT_RGB888, 4, 3, 12, 0, true, 36},
        {FORMAT_RGB888, 4, 3, 11, 0, false, 0},
        {FORMAT_RGBA8888, 4, 3, 16, 0, true, 48},
        {FORMAT_RGBA8888, 4, 3, 15, 0, false, 0},
        {FORMAT_NV21, 4, 3, 8, 6, true, 30},
        {FORMAT_NV21, 4, 4, 4, 3, false, 0},  // chroma pitch shorter than a row
        {FORMAT_NV21, 5, 1, 5, 0, true, 5},   // no chroma row: its pitch is not used
        {FORMAT_NV21, 0, 4, 4, 4, false, 0},
        {FORMAT_GRAY, 4, 0, 4, 0, false, 0},
        {FORMAT_GRAY, -1, 2, 4, 0, false, 0},
        {FORMAT_RGB888, 4, 2, -12, 0, false, 0},
        {2, 4, 4, 4, 4, false, 0},
        {3, 4, 4, 4, 4, false, 0},
        {6, 4, 4, 4, 4, false, 0},
        {-1, 4, 4, 4, 4, false, 0},
        {FORMAT_GRAY, 1 << 16, 1 << 15, 1 << 16, 0, false, 0},  // 2^31 bytes
        {FORMAT_GRAY, 1 << 16, (1 << 15) - 1, 1 << 16, 0, true, (1ull << 31) - (1u << 16)},
    };
    // Four bytes stand in for images of up to nearly 2^31 bytes. That works only as long as
    // validation reads the record and never the pixels.
    uint8_t dummy[4];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "f" << c.format << " " << c.w << "x" << c.h << " p" << c.p0 << "/" << c.p1);
        Image img{};
        img.pData = dummy;
        img.sFormat = c.format;
        img.nWidth = c.w;
        img.nHeight = c.h;
        img.nStrides[0] = c.p0;
        img.nStrides[1] = c.p1;
        EXPECT_EQ(IsValidImage(&img), c.valid);
        EXPECT_EQ(ImageByteSize(&img), c.bytes);
    }
    EXPECT_FALSE(IsValidImage(nullptr));
    // The size and pitch are filled in and the zeroed format is one of the supported values, so
    // the null pixel pointer is what gets this record refused.
    Image noPixels{};
    noPixels.nWidth = noPixels.nHeight = 2;
    noPixels.nStrides[0] = 2;
    EXPECT_FALSE(IsValidImage(&noPixels));
    for (int32_t f : {0, 1, 4, 5}) EXPECT_TRUE(IsSupportedFormat(f));
    for (int32_t f : {-1, 2, 3, 6, 7, 100}) EXPECT_FALSE(IsSupportedFormat(f));
}

// --- ConvertPixels: values ----------------------------------------------------------

// Every grey g becomes (g, g, g) / (g, g, g, 255), vector blocks and tails alike,
// with tight and padded pitches.
TEST(ConvertPixels, GreyExpansions) {
    // The widths sit around multiples of 16: 15 is a tail alone, 16 and 64 are whole blocks, 17
    // leaves one pixel over and 35 is two blocks and three pixels.
    for (int32_t w : {1, 15, 16, 17, 35, 64}) {
        for (bool padded : {false, true}) {
            // A pitch argument of 0 asks TestImage for its default, tight pitch.
            TestImage grey(FORMAT_GRAY, w, 3, padded ? w + 3 : 0);
            Paint(grey, RandomRgb(w));
            for (int32_t f : {FORMAT_RGB888, FORMAT_RGBA8888}) {
                SCOPED_TRACE(testing::Message() << Name(f) << " w=" << w << " padded=" << padded);
                TestImage out(f, w, 3, padded ? PaddedPitch(f, w) : 0, 0, 0xEE);
                ASSERT_EQ(Convert(grey, out), SUCCESS);
                const int bpp = orva_test::BytesPerPixel(f);
                for (int y = 0; y < 3; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const uint8_t g = grey.Row(y)[x];
                        EXPECT_EQ(out.Row(y)[bpp * x], g);
                        EXPECT_EQ(out.Row(y)[bpp * x + 1], g);
                        EXPECT_EQ(out.Row(y)[bpp * x + 2], g);
                        if (bpp == 4) {
                            EXPECT_EQ(out.Row(y)[4 * x + 3], 255);
                        }
                    }
                    if (padded) {
                        // The byte at bpp * w is the first one past the row's pixels, so a vector
                        // store that runs over the end of the row would replace the 0xEE fill.
                        EXPECT_EQ(out.Row(y)[bpp * w], 0xEE);  // padding untouched
                    }
                }
            }
        }
    }
}

// NV21 pairs are (Cr, Cb): pure colours show which byte is which.
TEST(ConvertPixels, NV21ChromaOrderOnReadAndWrite) {
    // Red gives the pair (255, 85). With the bytes exchanged it would read (85, 255), which is 170
    // off and far beyond the tolerance of 1. Even green, with 21 and 44, is far enough apart to
    // tell the two orders from each other.
    struct Case {
        Rgb colour;
        uint8_t cr, cb;
    } cases[] = {{{255, 0, 0}, 255, 85}, {{0, 0, 255}, 107, 255}, {{0, 255, 0}, 21, 44}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.colour[0]) << "," << int(c.colour[1]) << "," << int(c.colour[2]));
        for (int32_t f : {FORMAT_RGB888, FORMAT_RGBA8888}) {
            TestImage rgb(f, 4, 4);
            Paint(rgb, Solid(c.colour));
            TestImage nv(FORMAT_NV21, 4, 4);
            ASSERT_EQ(Convert(rgb, nv), SUCCESS);
            // A 4 x 4 image has two chroma rows of two pairs each, and a solid colour must give
            // the same pair in all four places.
            for (int cy = 0; cy < 2; ++cy)
                for (int i = 0; i < 2; ++i) {
                    EXPECT_NEAR(nv.ChromaRow(cy)[2 * i], c.cr, 1) << Name(f);
                    EXPECT_NEAR(nv.ChromaRow(cy)[2 * i + 1], c.cb, 1) << Name(f);
                }
            // Reading: the same pairs give back the colour.
            TestImage back(f, 4, 4);
            ASSERT_EQ(Convert(nv, back), SUCCESS);
            // Pixel (3, 3) lies in the last chroma pair of the last chroma row. The tolerance is 3
            // because rounding happens in both directions of the conversion.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(PixelRgb(back, 3, 3)[k], c.colour[k], 3);
        }
    }
}

// NV21 painted by the independent reference reads back as the pattern.
TEST(ConvertPixels, NV21ToPackedMatchesReferenceColours) {
    for (int32_t f : {FORMAT_RGB888, FORMAT_RGBA8888}) {
        const int w = 38, h = 10;
        auto pattern = ColourBlocks(w, h);
        // The two planes get different pitches, 40 and 44, so code that uses the luma pitch for
        // the chroma rows reads the wrong bytes from the second chroma row on.
        TestImage nv(FORMAT_NV21, w, h, w + 2, w + 6);
        Paint(nv, pattern);
        TestImage out(f, w, h, PaddedPitch(f, w));
        ASSERT_EQ(Convert(nv, out), SUCCESS);
        // The largest error is gathered over the whole image and checked once, so a bad conversion
        // reports one number instead of hundreds of failed pixels.
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb p = PixelRgb(out, x, y), e = pattern(x, y);
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p[k] - e[k]));
                if (f == FORMAT_RGBA8888) {
                    EXPECT_EQ(out.Row(y)[4 * x + 3], 255);
                }
            }
        EXPECT_LE(worst, 3) << Name(f);
    }
}

TEST(ConvertPixels, NV21ToNV21WithDifferentPitchesReadsTheChromaPlane) {
    const int w = 6, h = 4;
    TestImage src(FORMAT_NV21, w, h, 8, 10);
    // Luma runs from 10 to 45 and chroma from 200 to 215. As the ranges do not meet, a byte copied
    // from the wrong plane cannot pass for a right one.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.Row(y)[x] = static_cast<uint8_t>(10 + 10 * y + x);
    for (int cy = 0; cy < h / 2; ++cy)
        for (int x = 0; x < w; ++x) src.ChromaRow(cy)[x] = static_cast<uint8_t>(200 + 10 * cy + x);
    // The destination pitches cover tight planes, the source's own pitches, and both a luma pitch
    // above and one below the chroma pitch. A single block copy would fit only the case where both
    // pitches match the source.
    struct Case {
        int p0, p1;
    } cases[] = {{6, 6}, {8, 10}, {16, 7}, {7, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p0 << "/" << c.p1);
        TestImage dst(FORMAT_NV21, w, h, c.p0, c.p1, 0xEE);
        ASSERT_EQ(Convert(src, dst), SUCCESS);
        EXPECT_EQ(MaxPixelDiff(src, dst), 0);
        for (int cy = 0; cy < h / 2; ++cy)
            EXPECT_EQ(dst.ChromaRow(cy)[0], 200 + 10 * cy);  // not a luma byte
    }
}

// Two-plane output in strips must equal one pass of the primitive over the
// whole expanded image (rows past any strip boundary included).
TEST(ConvertPixels, GreyToNV21EqualsPrimitiveOnExpandedImage) {
    // Height 1 has no chroma row, 2 has exactly one, and 3 ends in a row without chroma. At 301
    // rows the expanded RGB image takes 6003 * 301 bytes, about 1.8 million.
    for (int h : {1, 2, 3, 301}) {
        const int w = 2001;  // wide rows: the 301-row image spans several strips
        SCOPED_TRACE(h);
        TestImage grey(FORMAT_GRAY, w, h);
        Paint(grey, RandomRgb(h));
        TestImage rgb(FORMAT_RGB888, w, h);
        ASSERT_EQ(Convert(grey, rgb), SUCCESS);
        TestImage expected(FORMAT_NV21, w, h);
        // The primitive gets the tight pitches that TestImage uses by default: 3 * w for the
        // packed rows and w for both planes.
        ASSERT_EQ(vtxColorRGB888ToYCbCr420PseudoPlanaru8(
                      rgb.img.pData, w, h, 3 * w, expected.img.pData, expected.ChromaRow(0), w, w),
                  0);
        TestImage nv(FORMAT_NV21, w, h);
        ASSERT_EQ(Convert(grey, nv), SUCCESS);
        EXPECT_EQ(MaxPixelDiff(expected, nv), 0);  // grey chroma is neutral: order moot
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(memcmp(nv.Row(y), grey.Row(y), w), 0);  // luma of a grey is the grey
    }
}

// Reading NV21 a row pair at a time must equal one pass of the primitive over the
// whole image with its pairs exchanged (odd last rows included).
TEST(ConvertPixels, NV21ToPackedEqualsPrimitiveOnWholeImage) {
    // Most sizes are odd in width, height or both. At 1 x 6 there are chroma rows but no whole
    // pair, and at 5 x 7 each chroma row has two pairs and one byte over.
    struct Size {
        int w, h;
    } sizes[] = {{211, 621}, {211, 311}, {211, 620}, {4097, 29}, {4097, 31}, {5, 7}, {1, 6}};
    for (const Size& sz : sizes) {
        const int w = sz.w, h = sz.h;
        TestImage nv(FORMAT_NV21, w, h, w + 1, w + 3);
        orva_test::Lcg rng(w * 1000 + h);
        // The padding is filled with random bytes as well, so reading past a row's end gives a
        // visible difference instead of a harmless zero.
        for (uint8_t& b : nv.block) b = rng.Byte();
        // The primitive expects the other byte order within a pair, so the pairs are exchanged
        // into a tight copy. For an odd width the last byte of each row belongs to no pair and
        // stays 0.
        std::vector<uint8_t> swapped(static_cast<size_t>(w) * (h / 2));
        for (int cy = 0; cy < h / 2; ++cy)
            for (int i = 0; i < w / 2; ++i) {
                swapped[cy * w + 2 * i] = nv.ChromaRow(cy)[2 * i + 1];
                swapped[cy * w + 2 * i + 1] = nv.ChromaRow(cy)[2 * i];
            }
        for (int32_t f : {FORMAT_RGB888, FORMAT_RGBA8888}) {
            SCOPED_TRACE(testing::Message() << Name(f) << " " << w << "x" << h);
            TestImage expected(f, w, h), out(f, w, h);
            const int32_t rc =
                f == FORMAT_RGB888
                    ? vtxColorYCbCr420PseudoPlanarToRGB888u8(nv.img.pData, swapped.data(), w, h,
                                                             w + 1, w, expected.img.pData, 3 * w)
                    : vtxColorYCbCr420PseudoPlanarToRGBA8888u8(nv.img.pData, swapped.data(), w, h,
                                                               w + 1, w, expected.img.pData, 4 * w);
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(Convert(nv, out), SUCCESS);
            // Both paths go through the same arithmetic, so no rounding tolerance is allowed here.
            EXPECT_EQ(MaxPixelDiff(expected, out), 0);
        }
    }
}

// A row pair of any column range (widened by RowPairColumns) equals the same
// pixels of the whole image's conversion: odd widths and heights, the lone
// last row, a single row (no chroma) and a single column (no pair).
TEST(ConvertRowPairToRGB888, EqualsTheWholeImagesPixels) {
    // Each case asks for cols columns from x0. Starting at 37 splits a chroma pair, so the range
    // has to be widened to the left; 210 is the last column of an odd width and has no pair.
    struct Case {
        int32_t w, h, x0, cols;
    } cases[] = {{211, 31, 0, 211}, {211, 31, 37, 100}, {211, 31, 209, 2}, {211, 31, 210, 1},
                 {64, 1, 3, 40},    {1, 5, 0, 1},       {3, 3, 2, 1},      {4097, 4, 0, 4097}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " from " << c.x0 << " " << c.cols);
        TestImage nv(FORMAT_NV21, c.w, c.h, c.w + 3, c.w + 5);
        orva_test::Lcg rng(c.w * 7 + c.h);
        for (uint8_t& b : nv.block) b = rng.Byte();
        TestImage whole(FORMAT_RGB888, c.w, c.h);
        ASSERT_EQ(Convert(nv, whole), SUCCESS);
        int32_t xa = 0, xb = 0;
        // RowPairColumns may widen the range but not shrink it. The conversion then writes columns
        // xa to xb, so the buffer and the comparison use those bounds and not x0 and cols.
        RowPairColumns(nv.img, c.x0, c.cols, xa, xb);
        ASSERT_LE(xa, c.x0);
        ASSERT_GE(xb, c.x0 + c.cols);
        // The 7 extra bytes move the second row away from the end of the first, so a conversion
        // that ignores the pitch puts it in the wrong place.
        const int32_t pitch = 3 * (xb - xa) + 7;
        for (int32_t y = 0; y < c.h; y += 2) {
            std::vector<uint8_t> pair(2 * static_cast<size_t>(pitch), 0x5A);
            ASSERT_EQ(ConvertRowPairToRGB888(nv.img, y, xa, xb, pair.data(), pitch), SUCCESS);
            // With an odd height the last pair has only one row inside the image. For h = 31 the
            // loop reaches y = 30 and compares r = 0 alone.
            for (int32_t r = 0; r < 2 && y + r < c.h; ++r)
                EXPECT_EQ(memcmp(pair.data() + r * pitch, whole.Row(y + r) + 3 * xa,
                                 3 * static_cast<size_t>(xb - xa)),
                          0)
                    << "row " << y + r;
        }
    }
    // Odd rows, odd starts and short destinations are refused.
    TestImage nv(FORMAT_NV21, 8, 4);
    std::vector<uint8_t> pair(48);
    EXPECT_EQ(ConvertRowPairToRGB888(nv.img, 1, 0, 8, pair.data(), 24), ERROR_INVALID_PARAM);
    EXPECT_EQ(ConvertRowPairToRGB888(nv.img, 0, 1, 8, pair.data(), 24), ERROR_INVALID_PARAM);
    EXPECT_EQ(ConvertRowPairToRGB888(nv.img, 0, 0, 8, pair.data(), 23), ERROR_INVALID_PARAM);
}

// Bands of rows written into an NV21 or RGB888 image equal the whole
// image's conversion, whatever the band height (odd last bands included).
TEST(WriteRowsFromRGB888, BandsEqualTheWholeImagesConversion) {
    // Cutting 33 rows into bands of 16 gives 16, 16 and 1, and 32 rows into bands of 6 end in a
    // band of 2. Bands start on even rows because an NV21 chroma row is made from two image rows.
    struct Case {
        int32_t w, h, band;
    } cases[] = {{37, 33, 16}, {37, 33, 2}, {38, 32, 6}, {5, 1, 4}, {1, 7, 4}};
    for (int32_t f : {FORMAT_NV21, FORMAT_RGB888})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << Name(f) << " " << c.w << "x" << c.h << " bands of "
                                            << c.band);
            TestImage rgb(FORMAT_RGB888, c.w, c.h, 3 * c.w + 4);
            orva_test::Lcg rng(c.w + 31 * c.h);
            for (uint8_t& b : rgb.block) b = rng.Byte();
            TestImage expected(f, c.w, c.h, PaddedPitch(f, c.w), c.w + 2);
            TestImage out(f, c.w, c.h, PaddedPitch(f, c.w), c.w + 2);
            // Both blocks start from the same fill and are later compared whole, so padding that
            // the banded path alone writes to also counts as a difference.
            memset(expected.block.data(), 0x5A, expected.block.size());
            memset(out.block.data(), 0x5A, out.block.size());
            ASSERT_EQ(Convert(rgb, expected), SUCCESS);
            for (int32_t y = 0; y < c.h; y += c.band) {
                // The last band is cut to the rows that are left. It is the one band that may have
                // an odd number of rows.
                const int32_t rows = y + c.band < c.h ? c.band : c.h - y;
                ASSERT_EQ(WriteRowsFromRGB888(rgb.Row(y), rgb.img.nStrides[0], y, rows, out.img),
                          SUCCESS);
            }
            EXPECT_EQ(out.block, expected.block);
        }
    // Odd starts, odd bands before the end, rows past the end and other
    // formats are refused, the image untouched.
    TestImage rgb(FORMAT_RGB888, 8, 6), nv(FORMAT_NV21, 8, 6);
    const std::vector<uint8_t> before = nv.block;
    // Against an 8 x 6 image the calls try an odd start, three rows that do not reach the end,
    // rows 4 to 8 of 6, no rows, and a pitch one byte below 3 * 8.
    EXPECT_EQ(WriteRowsFromRGB888(rgb.Row(0), 24, 1, 2, nv.img), ERROR_INVALID_PARAM);
    EXPECT_EQ(WriteRowsFromRGB888(rgb.Row(0), 24, 0, 3, nv.img), ERROR_INVALID_PARAM);
    EXPECT_EQ(WriteRowsFromRGB888(rgb.Row(0), 24, 4, 4, nv.img), ERROR_INVALID_PARAM);
    EXPECT_EQ(WriteRowsFromRGB888(rgb.Row(0), 24, 0, 0, nv.img), ERROR_INVALID_PARAM);
    EXPECT_EQ(WriteRowsFromRGB888(rgb.Row(0), 23, 0, 2, nv.img), ERROR_INVALID_PARAM);
    EXPECT_EQ(nv.block, before);
    TestImage grey(FORMAT_GRAY, 8, 6);
    // The grey image is valid in itself, so the refusal is about the format and has its own
    // status.
    EXPECT_EQ(WriteRowsFromRGB888(rgb.Row(0), 24, 0, 2, grey.img), ERROR_UNSUPPORTED);
}

TEST(ConvertPixels, RGBAToGreyDropsAlphaAndMatchesRGBPath) {
    const int w = 1501, h = 301;  // several strips of the packed temporary
    TestImage rgb(FORMAT_RGB888, w, h);
    Paint(rgb, RandomRgb(5));
    TestImage rgba(FORMAT_RGBA8888, w, h, 4 * w + 4);
    Paint(rgba, RandomRgb(5));
    // Both images are painted from the same seed and so hold the same colours. Alpha is then
    // overwritten with a value that changes from pixel to pixel; if it leaked into the luma, the
    // exact comparison of g1 and g2 would fail.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rgba.Row(y)[4 * x + 3] = static_cast<uint8_t>(x * 7 + y);
    TestImage g1(FORMAT_GRAY, w, h), g2(FORMAT_GRAY, w, h, w + 1);
    ASSERT_EQ(Convert(rgb, g1), SUCCESS);
    ASSERT_EQ(Convert(rgba, g2), SUCCESS);
    EXPECT_EQ(MaxPixelDiff(g1, g2), 0);
    // The equality above shows only that the two paths agree. The sample against the reference
    // luma, seven rows including the last one, shows that they are also right.
    for (int y = 0; y < h; y += 50)
        for (int x = 0; x < w; x += 7)
            EXPECT_NEAR(g1.Row(y)[x], orva_test::RefLuma(PixelRgb(rgb, x, y)), 1);
}

// --- ConvertPixels: round trips over every pair of formats --------------------------

// Expected largest byte difference of F -> G -> F on content representable
// in G (grey content when either side is GRAY, 2 x 2 colour blocks else).
int RoundTripTolerance(int32_t f, int32_t g) {
    // The order of the checks matters: NV21 to NV21 is a plain copy and must be exact, so it is
    // answered before the NV21 rule. GRAY through NV21 is exact too, while RGB888 through NV21
    // gets 3 and RGB888 through RGBA8888 gets 0.
    if (f == g) return 0;
    if (f == FORMAT_GRAY) return 0;  // grey survives every format exactly
    const bool nv = f == FORMAT_NV21 || g == FORMAT_NV21;
    return nv ? 3 : 0;
}

struct RoundTripSize {
    int w, h;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it, failing parameters are printed as raw bytes.
void PrintTo(const RoundTripSize& s, std::ostream* os) { *os << s.w << "x" << s.h; }

class RoundTrip : public testing::TestWithParam<RoundTripSize> {};

TEST_P(RoundTrip, EveryFormatPairKeepsColours) {
    const int w = GetParam().w, h = GetParam().h;
    for (int32_t f : kFormats) {
        for (int32_t g : kFormats) {
            SCOPED_TRACE(testing::Message() << Name(f) << " -> " << Name(g) << " -> " << Name(f)
                                            << " at " << w << "x" << h);
            // 4:2:0 holds colour only where whole 2 x 2 blocks exist.
            const bool greyOnly = f == FORMAT_GRAY || g == FORMAT_GRAY ||
                                  ((f == FORMAT_NV21 || g == FORMAT_NV21) && (w < 2 || h < 2));
            // The source is padded and the middle image is tight, so each conversion also has to
            // change the pitch.
            TestImage src(f, w, h, PaddedPitch(f, w), f == FORMAT_NV21 ? w + 3 : 0);
            Paint(src, greyOnly ? GreyGradient(w, h) : ColourBlocks(w, h, w * 31 + h));
            TestImage mid(g, w, h);
            // The fill of 0x55 makes bytes that the second conversion leaves unwritten stand out
            // against the source.
            TestImage back(f, w, h, f == FORMAT_NV21 ? w : 0, 0, 0x55);
            ASSERT_EQ(Convert(src, mid), SUCCESS);
            ASSERT_EQ(Convert(mid, back), SUCCESS);
            if (greyOnly && f == FORMAT_NV21 && g != FORMAT_NV21) {
                // Chroma of grey is neutral; the bytes painted past the last
                // pair are not part of the image.
                EXPECT_LE(MaxPixelDiff(src, back), 1);
            } else {
                EXPECT_LE(MaxPixelDiff(src, back), RoundTripTolerance(f, g));
            }
            // MaxPixelDiff sums up the image as a whole; this compares the stored pairs directly,
            // so exchanged Cr and Cb bytes are reported at the pair where they occur. The odd last
            // column is left out because it has no pair.
            if (f == FORMAT_NV21 && g != FORMAT_NV21 && !greyOnly) {
                // Chroma stays (Cr, Cb): compare pair by pair with the source.
                for (int cy = 0; cy < h / 2; ++cy)
                    for (int i = 0; i < w / 2; ++i) {
                        ASSERT_NEAR(back.ChromaRow(cy)[2 * i], src.ChromaRow(cy)[2 * i], 3);
                        ASSERT_NEAR(back.ChromaRow(cy)[2 * i + 1], src.ChromaRow(cy)[2 * i + 1], 3);
                    }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         testing::Values(RoundTripSize{16, 8}, RoundTripSize{7, 5},
                                         RoundTripSize{1, 1}, RoundTripSize{2, 1},
                                         RoundTripSize{1, 2}, RoundTripSize{3, 3},
                                         RoundTripSize{67, 33}),
                         [](const testing::TestParamInfo<RoundTripSize>& i) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, which is why the separator is an x, as in 16x8.
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

// A colour image through NV21 and back stays close to itself (4:2:0 blocks).
TEST(ConvertPixels, RGBThroughNV21KeepsColoursAtOddSizes) {
    for (RoundTripSize s : {RoundTripSize{7, 5}, RoundTripSize{33, 9}, RoundTripSize{2, 2}}) {
        for (int32_t f : {FORMAT_RGB888, FORMAT_RGBA8888}) {
            SCOPED_TRACE(testing::Message() << Name(f) << " " << s.w << "x" << s.h);
            auto pattern = ColourBlocks(s.w, s.h, 3);
            TestImage src(f, s.w, s.h);
            Paint(src, pattern);
            // Here the middle NV21 image is the padded one, with different pitches for its two
            // planes, whereas the round trips over the format pairs keep it tight.
            TestImage nv(FORMAT_NV21, s.w, s.h, s.w + 1, s.w + 2);
            TestImage back(f, s.w, s.h);
            ASSERT_EQ(Convert(src, nv), SUCCESS);
            ASSERT_EQ(Convert(nv, back), SUCCESS);
            EXPECT_LE(MaxPixelDiff(src, back), 3);
        }
    }
}

// --- ConvertPixels: errors ------------------------------------------------------------

TEST(ConvertPixels, ErrorsLeaveTheDestinationUntouched) {
    uint8_t src[4096];
    memset(src, 9, sizeof(src));
    // The fields follow the parameter order of ConvertPixels: source format, size and pitches,
    // then destination format and pitches. Unless a case is about size or format, the image is 4 x
    // 4 with one value wrong. "format before pointers" passes two nulls and still expects
    // ERROR_UNSUPPORTED, which fixes the order of the checks. In the last case 4 * 2^30 is 2^32,
    // which wraps to 0 in 32 bits, so the pitch test needs wider arithmetic.
    struct Case {
        const char* what;
        int32_t sf, w, h, s0, s1, df, d0, d1;
        bool nullSrc, nullDst;
        Status expected;
    } cases[] = {
        {"source format 2", 2, 4, 4, 16, 16, FORMAT_RGB888, 12, 0, false, false, ERROR_UNSUPPORTED},
        {"source format 3", 3, 4, 4, 16, 16, FORMAT_RGB888, 12, 0, false, false, ERROR_UNSUPPORTED},
        {"source format 6", 6, 4, 4, 16, 16, FORMAT_RGB888, 12, 0, false, false, ERROR_UNSUPPORTED},
        {"destination format 7", FORMAT_GRAY, 4, 4, 4, 0, 7, 12, 0, false, false,
         ERROR_UNSUPPORTED},
        {"destination format -1", FORMAT_GRAY, 4, 4, 4, 0, -1, 12, 0, false, false,
         ERROR_UNSUPPORTED},
        {"format before pointers", 6, 4, 4, 16, 16, FORMAT_GRAY, 4, 0, true, true,
         ERROR_UNSUPPORTED},
        {"null source", FORMAT_GRAY, 4, 4, 4, 0, FORMAT_GRAY, 4, 0, true, false,
         ERROR_INVALID_PARAM},
        {"null destination", FORMAT_GRAY, 4, 4, 4, 0, FORMAT_GRAY, 4, 0, false, true,
         ERROR_INVALID_PARAM},
        {"zero width", FORMAT_GRAY, 0, 4, 4, 0, FORMAT_GRAY, 4, 0, false, false,
         ERROR_INVALID_PARAM},
        {"negative height", FORMAT_GRAY, 4, -2, 4, 0, FORMAT_GRAY, 4, 0, false, false,
         ERROR_INVALID_PARAM},
        {"grey pitch < w", FORMAT_GRAY, 4, 4, 3, 0, FORMAT_RGB888, 12, 0, false, false,
         ERROR_INVALID_PARAM},
        {"RGB pitch < 3w", FORMAT_RGB888, 4, 4, 11, 0, FORMAT_GRAY, 4, 0, false, false,
         ERROR_INVALID_PARAM},
        {"RGBA pitch < 4w", FORMAT_GRAY, 4, 4, 4, 0, FORMAT_RGBA8888, 15, 0, false, false,
         ERROR_INVALID_PARAM},
        {"NV21 chroma pitch < w", FORMAT_NV21, 4, 4, 4, 3, FORMAT_RGB888, 12, 0, false, false,
         ERROR_INVALID_PARAM},
        {"NV21 destination chroma pitch < w", FORMAT_RGB888, 4, 4, 12, 0, FORMAT_NV21, 4, 2, false,
         false, ERROR_INVALID_PARAM},
        {"byte count beyond 31 bits", FORMAT_GRAY, 1 << 16, 1 << 15, 1 << 16, 0, FORMAT_GRAY,
         1 << 16, 0, false, false, ERROR_INVALID_PARAM},
        {"RGBA row of 4w overflows", FORMAT_RGBA8888, 1 << 30, 1, INT32_MAX, 0, FORMAT_GRAY,
         1 << 30, 0, false, false, ERROR_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The oversized cases also get these 256 bytes and the 4096-byte source, so they must be
        // refused before a pixel is read or written.
        std::vector<uint8_t> dst(256, 0xEE);
        const Status st = ConvertPixels(c.sf, c.nullSrc ? nullptr : src, c.w, c.h, c.s0, c.s1, c.df,
                                        c.nullDst ? nullptr : dst.data(), c.d0, c.d1);
        EXPECT_EQ(st, c.expected);
        for (uint8_t b : dst) ASSERT_EQ(b, 0xEE);
    }
}

TEST(ConvertPixels, SingleRowNV21NeedsNoChromaPitch) {
    TestImage rgb(FORMAT_RGB888, 5, 1);
    Paint(rgb, RandomRgb(1));
    TestImage nv(FORMAT_NV21, 5, 1, 5, 0);
    // The constructor replaces a pitch of 0 with a default one, so the zero is put into the record
    // by hand.
    nv.img.nStrides[1] = 0;
    ASSERT_EQ(Convert(rgb, nv), SUCCESS);
    TestImage back(FORMAT_RGB888, 5, 1);
    ASSERT_EQ(Convert(nv, back), SUCCESS);
    // Neutral chroma: every pixel comes back grey at its luma.
    for (int x = 0; x < 5; ++x) {
        const Rgb p = PixelRgb(back, x, 0);
        EXPECT_EQ(p[0], nv.Row(0)[x]);
        EXPECT_EQ(p[1], nv.Row(0)[x]);
        EXPECT_EQ(p[2], nv.Row(0)[x]);
    }
}

// --- ConvertImage ----------------------------------------------------------------------

TEST(ConvertImage, UsesRecordsAndChecksTheDestination) {
    TestImage src(FORMAT_NV21, 8, 6, 10, 12);
    Paint(src, ColourBlocks(8, 6));
    TestImage dst(FORMAT_RGB888, 8, 6, 30);
    ASSERT_EQ(ConvertImage(&src.img, FORMAT_RGB888, &dst.img), SUCCESS);
    TestImage direct(FORMAT_RGB888, 8, 6, 30);
    ASSERT_EQ(Convert(src, direct), SUCCESS);
    EXPECT_EQ(MaxPixelDiff(dst, direct), 0);

    // A case keeps its own destination, so its block can be compared before and after the refused
    // call. NV21 needs the exact height because the chroma plane starts at pitch * height: for 8
    // rows it lies elsewhere than for 6. The grey record has a pitch of 8, too short for the 24
    // bytes of an RGB row.
    struct Case {
        const char* what;
        TestImage dst;
        int32_t format;
        Status expected;
    } cases[] = {
        {"destination narrower", TestImage(FORMAT_RGB888, 7, 6), FORMAT_RGB888,
         ERROR_INVALID_PARAM},
        {"destination lower", TestImage(FORMAT_RGB888, 8, 5), FORMAT_RGB888, ERROR_INVALID_PARAM},
        {"NV21 destination of other height", TestImage(FORMAT_NV21, 8, 8), FORMAT_NV21,
         ERROR_INVALID_PARAM},
        {"grey record written as RGB", TestImage(FORMAT_GRAY, 8, 6), FORMAT_RGB888,
         ERROR_INVALID_PARAM},
        {"unsupported target", TestImage(FORMAT_RGB888, 8, 6), 3, ERROR_UNSUPPORTED},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = c.dst.block;
        EXPECT_EQ(ConvertImage(&src.img, c.format, &c.dst.img), c.expected);
        EXPECT_EQ(c.dst.block, before);
    }
    // A larger packed destination takes the top-left region.
    TestImage larger(FORMAT_RGB888, 9, 7);
    EXPECT_EQ(ConvertImage(&src.img, FORMAT_RGB888, &larger.img), SUCCESS);
    EXPECT_EQ(ConvertImage(nullptr, FORMAT_RGB888, &dst.img), ERROR_INVALID_PARAM);
    EXPECT_EQ(ConvertImage(&src.img, FORMAT_RGB888, nullptr), ERROR_INVALID_PARAM);
    // Each broken source is a fresh clone, so the two errors are tested one at a time and src
    // stays usable. A chroma pitch of 4 is shorter than the 8 bytes of a row.
    TestImage bad = src.Clone();
    bad.img.sFormat = 7;
    EXPECT_EQ(ConvertImage(&bad.img, FORMAT_RGB888, &dst.img), ERROR_UNSUPPORTED);
    bad = src.Clone();
    bad.img.nStrides[1] = 4;
    EXPECT_EQ(ConvertImage(&bad.img, FORMAT_RGB888, &dst.img), ERROR_INVALID_PARAM);
}

// --- ImageToBuffer / BufferToImage ---------------------------------------------------------

TEST(ImageToBuffer, WrongTargetFormatLeavesBufferUntouched) {
    TestImage src(FORMAT_RGB888, 4, 4);
    ImageBuffer sb;
    // The buffer is 2 x 2 while the source is 4 x 4. If the buffer were resized before the target
    // format is checked, its width or block would change and the loop would notice.
    ASSERT_EQ(AllocateBuffer3(sb, 2, 2), 1);
    sb.rows[0][0] = 77;
    uint8_t* const block = sb.rows[0];
    // 0, 1 and 5 are supported image formats but still no valid target for a buffer, so they get
    // the same status as the unsupported 2 and 6.
    for (int32_t f : {0, 1, 5, 2, 6}) {
        EXPECT_EQ(ImageToBuffer(&src.img, f, sb), 0xF0000004u);
        EXPECT_EQ(sb.rows[0], block);
        EXPECT_EQ(sb.width, 2);
        EXPECT_EQ(sb.rows[0][0], 77);
    }
    TestImage bad(FORMAT_RGB888, 4, 4);
    bad.img.nStrides[0] = 11;
    EXPECT_EQ(ImageToBuffer(&bad.img, FORMAT_RGB888, sb), ERROR_INVALID_PARAM);
    // The pitch is still 11 at this point, so the record has two errors, and the format is the one
    // that must be reported.
    bad.img.sFormat = 2;
    EXPECT_EQ(ImageToBuffer(&bad.img, FORMAT_RGB888, sb), ERROR_UNSUPPORTED);
    EXPECT_EQ(ImageToBuffer(nullptr, FORMAT_RGB888, sb), ERROR_INVALID_PARAM);
    EXPECT_EQ(sb.rows[0], block);
}

TEST(ImageToBuffer, AllocatesOrReusesAndConverts) {
    for (int32_t f : kFormats) {
        SCOPED_TRACE(Name(f));
        auto pattern = f == FORMAT_GRAY ? GreyGradient(9, 6) : ColourBlocks(9, 6);
        TestImage src(f, 9, 6);
        Paint(src, pattern);
        ImageBuffer sb;
        ASSERT_EQ(AllocateBuffer3(sb, 9, 6), 1);
        uint8_t* const block = sb.rows[0];
        ASSERT_EQ(ImageToBuffer(&src.img, FORMAT_RGB888, sb), SUCCESS);
        // Callers may hold on to row pointers between images of equal size, which works only while
        // the block is not replaced.
        EXPECT_EQ(sb.rows[0], block);  // same size: reused
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 9; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(sb.rows[y][3 * x + k], pattern(x, y)[k],
                                f == FORMAT_NV21 ? 3 : (f == FORMAT_GRAY ? 1 : 0));
        // A different size forces the buffer to take on the new shape: 3 pixels are 9 bytes, and
        // the row pitch is rounded up to 16.
        TestImage other(f, 3, 2);
        ASSERT_EQ(ImageToBuffer(&other.img, FORMAT_RGB888, sb), SUCCESS);
        EXPECT_EQ(sb.width, 3);
        EXPECT_EQ(sb.height, 2);
        EXPECT_EQ(sb.stride, 16);
        EXPECT_EQ(sb.bytesPerPixel, 3);
    }
    // A grey buffer of the same size is not taken for an RGB one.
    ImageBuffer grey;
    // Width and height match, so the bytes per pixel must be part of the reuse test. The pitch
    // shows that the buffer was laid out anew: 27 bytes round up to 32.
    ASSERT_EQ(AllocateBuffer1(grey, 9, 6), 1);
    TestImage src(FORMAT_RGB888, 9, 6);
    ASSERT_EQ(ImageToBuffer(&src.img, FORMAT_RGB888, grey), SUCCESS);
    EXPECT_EQ(grey.bytesPerPixel, 3);
    EXPECT_EQ(grey.stride, 32);
}

TEST(BufferToImage, WritesEveryFormatAndRefusesOthers) {
    const int w = 7, h = 5;
    auto pattern = ColourBlocks(w, h, 11);
    ImageBuffer sb;
    ASSERT_EQ(AllocateBuffer3(sb, w, h), 1);
    // The pattern is copied row by row through the row pointers because the buffer's pitch can be
    // longer than 3 * w.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) memcpy(sb.rows[y] + 3 * x, pattern(x, y).data(), 3);
    TestImage rgb(FORMAT_RGB888, w, h);
    Paint(rgb, pattern);
    for (int32_t f : kFormats) {
        SCOPED_TRACE(Name(f));
        TestImage out(f, w, h, PaddedPitch(f, w), w + 1);
        ASSERT_EQ(BufferToImage(sb, f, &out.img), SUCCESS);
        // The same pixels go through ConvertPixels from an RGB888 image, and the two results must
        // be identical in every format.
        TestImage viaImage(f, w, h, PaddedPitch(f, w), w + 1);
        ASSERT_EQ(Convert(rgb, viaImage), SUCCESS);
        EXPECT_EQ(MaxPixelDiff(out, viaImage), 0);
    }
    TestImage nv(FORMAT_NV21, w, h);
    ASSERT_EQ(BufferToImage(sb, FORMAT_NV21, &nv.img), SUCCESS);
    // The comparison above would not notice if both paths exchanged Cr and Cb. Checking the first
    // chroma byte against the reference Cr settles the order.
    EXPECT_NEAR(nv.ChromaRow(0)[0],
                orva_test::RefCr(pattern(0, 0)[0], pattern(0, 0)[1], pattern(0, 0)[2]), 1);

    for (int32_t f : {2, 3, 6, 7, 100, -1}) {
        TestImage out(FORMAT_RGB888, w, h, 0, 0, 0xEE);
        EXPECT_EQ(BufferToImage(sb, f, &out.img), ERROR_UNSUPPORTED);
        for (uint8_t b : out.block) ASSERT_EQ(b, 0xEE);
    }
    TestImage small(FORMAT_RGB888, w - 1, h);
    EXPECT_EQ(BufferToImage(sb, FORMAT_RGB888, &small.img), ERROR_INVALID_PARAM);
    TestImage out(FORMAT_RGB888, w, h);
    EXPECT_EQ(BufferToImage(sb, FORMAT_RGB888, nullptr), ERROR_INVALID_PARAM);
    // A buffer that was never allocated has no rows to read and must be refused as a source.
    ImageBuffer empty;
    EXPECT_EQ(BufferToImage(empty, FORMAT_RGB888, &out.img), ERROR_INVALID_PARAM);
}

// --- CreatePaddedCopy / CopyImageRegion ---------------------------------------------------

TEST(CreatePaddedCopy, CopiesIntoTopLeftAndZeroesThePadding) {
    TestImage src(FORMAT_RGB888, 7, 5, 24);
    Paint(src, RandomRgb(3));
    // Setting the lowest bit of each pixel's first byte keeps source pixels from being wholly
    // zero, so they cannot be mistaken for padding.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) src.Row(y)[3 * x] |= 1;  // no zero pixels in the source
    // The two numbers are added to the width and the height, in that order: 7 x 5 becomes 8 x 6.
    // The caller owns the result and releases it with DestroyImage.
    Image* padded = CreatePaddedCopy(&src.img, 1, 1);
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(padded->nWidth, 8);
    EXPECT_EQ(padded->nHeight, 6);
    EXPECT_EQ(padded->sFormat, FORMAT_RGB888);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            for (int k = 0; k < 3; ++k) {
                const uint8_t v = padded->pData[y * padded->nStrides[0] + 3 * x + k];
                if (x == 7 || y == 5)
                    ASSERT_EQ(v, 0) << x << "," << y;
                else
                    ASSERT_EQ(v, src.Row(y)[3 * x + k]) << x << "," << y;
            }

    // Cutting the padding off again gives the source back.
    TestImage cut(FORMAT_RGB888, 7, 5, 21, 0, 0xEE);
    // The destination's size decides how much is copied, from the top-left corner; the pitches of
    // 32 and 21 differ, so rows have to be copied one by one.
    CopyImageRegion(padded, &cut.img);
    EXPECT_EQ(MaxPixelDiff(src, cut), 0);
    DestroyImage(padded);
}

TEST(CreatePaddedCopy, NV21PlanesWithTheirOwnPitches) {
    TestImage src(FORMAT_NV21, 7, 5, 9, 11);
    Paint(src, ColourBlocks(7, 5));
    Image* padded = CreatePaddedCopy(&src.img, 3, 2);
    ASSERT_NE(padded, nullptr);
    ASSERT_EQ(padded->nWidth, 10);
    ASSERT_EQ(padded->nHeight, 7);
    const uint8_t* luma = padded->pData;
    // The chroma plane starts after the padded height of 7 rows, not after the source's 5.
    const uint8_t* chroma = padded->pData + padded->nStrides[0] * 7;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(luma[y * padded->nStrides[0] + x], (x < 7 && y < 5) ? src.Row(y)[x] : 0);
    // The source has 5 / 2 = 2 chroma rows and the copy 7 / 2 = 3, so the third is padding. Seven
    // bytes of a chroma row are kept, including the one that belongs to no whole pair. Padding is
    // 0 in this plane too, not the neutral 128.
    for (int cy = 0; cy < 3; ++cy)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(chroma[cy * padded->nStrides[1] + x],
                      (x < 7 && cy < 2) ? src.ChromaRow(cy)[x] : 0);

    TestImage cut(FORMAT_NV21, 7, 5, 8, 12);
    CopyImageRegion(padded, &cut.img);
    EXPECT_EQ(MaxPixelDiff(src, cut), 0);
    DestroyImage(padded);
}

TEST(CreatePaddedCopy, RefusesWhatCannotBeCreated) {
    TestImage grey(FORMAT_GRAY, 4, 4);
    EXPECT_EQ(CreatePaddedCopy(&grey.img, 1, 1), nullptr);
    TestImage rgba(FORMAT_RGBA8888, 4, 4);
    EXPECT_EQ(CreatePaddedCopy(&rgba.img, 1, 1), nullptr);
    EXPECT_EQ(CreatePaddedCopy(nullptr, 1, 1), nullptr);
    TestImage rgb(FORMAT_RGB888, 4, 4);
    // The amounts may be negative as such, but 4 - 4 leaves a width of 0. Adding INT32_MAX to 4
    // goes beyond 32 bits and must be caught before the sum is used as a size.
    EXPECT_EQ(CreatePaddedCopy(&rgb.img, -4, 0), nullptr);
    EXPECT_EQ(CreatePaddedCopy(&rgb.img, INT32_MAX, 0), nullptr);
    // A pitch of 5 is shorter than the 12 bytes of a row, so the source record itself is invalid.
    rgb.img.nStrides[0] = 5;
    EXPECT_EQ(CreatePaddedCopy(&rgb.img, 1, 1), nullptr);
}

TEST(CopyImageRegion, CopiesNothingWhenTheDestinationIsLargerOrUnfit) {
    TestImage src(FORMAT_RGB888, 6, 4);
    Paint(src, RandomRgb(8));
    struct Case {
        const char* what;
        TestImage dst;
    } cases[] = {
        {"wider", TestImage(FORMAT_RGB888, 7, 4, 0, 0, 0xEE)},
        {"higher", TestImage(FORMAT_RGB888, 6, 5, 0, 0, 0xEE)},
        {"pitch too short for RGB", TestImage(FORMAT_GRAY, 4, 4, 0, 0, 0xEE)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CopyImageRegion(&src.img, &c.dst.img);
        for (uint8_t b : c.dst.block) ASSERT_EQ(b, 0xEE);
    }
    TestImage grey(FORMAT_GRAY, 6, 4);
    TestImage greyDst(FORMAT_GRAY, 3, 3, 0, 0, 0xEE);
    CopyImageRegion(&grey.img, &greyDst.img);  // other formats copy nothing
    for (uint8_t b : greyDst.block) ASSERT_EQ(b, 0xEE);
    // The null calls have no result to check; the test passes if they return without touching
    // memory.
    CopyImageRegion(nullptr, &greyDst.img);
    CopyImageRegion(&src.img, nullptr);

    TestImage part(FORMAT_RGB888, 4, 3);
    CopyImageRegion(&src.img, &part.img);
    // Four RGB pixels are 12 bytes. The rows are compared through each image's own pitch, 12 for
    // the part and 18 for the source.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(memcmp(part.Row(y), src.Row(y), 12), 0);
}

}  // namespace
}  // namespace ORVA
