// Perspective transform and warp, Fourier transforms, SVD, memory and set-up
// of the image-primitives layer, and the refusal of unusable arguments.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifdef __linux__
#include <dirent.h>
#endif

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_image.h"
#include "vantix/vantix.h"

namespace {

using orva_test::RandomBytes;

// Reference DFT in double precision; sign -1 forward, +1 inverse (unscaled).
std::vector<std::complex<double>> RefDft(const std::vector<std::complex<double>>& x, int w, int h,
                                         int sign) {
    // The sum is evaluated directly, at a cost of (w * h) squared terms, which is why the callers
    // use it on small sizes. Its output is row by row, with the vertical frequency k as the row
    // and the horizontal frequency l as the column.
    std::vector<std::complex<double>> out(static_cast<size_t>(w) * h);
    for (int k = 0; k < h; ++k) {
        for (int l = 0; l < w; ++l) {
            std::complex<double> s = 0;
            for (int m = 0; m < h; ++m) {
                for (int n = 0; n < w; ++n) {
                    // The angle is a whole number of turns when both k * m / h and l * n / w are
                    // whole. For h = 1 the vertical part is a whole number throughout, and the sum
                    // becomes a plain one-dimensional transform.
                    const double a = sign * 2.0 * M_PI * (double(k) * m / h + double(l) * n / w);
                    s += x[m * w + n] * std::complex<double>(cos(a), sin(a));
                }
            }
            // No factor 1 / (w * h) is applied in either direction; a caller comparing with pixels
            // has to divide.
            out[k * w + l] = s;
        }
    }
    return out;
}

TEST(VantixFft, ConstantImageHasOnlyTheDcTerm) {
    const int w = 32, h = 16;
    std::vector<uint8_t> flat(static_cast<size_t>(w + 5) * h);
    for (int y = 0; y < h; ++y) {
        // The five padding columns hold 200 instead of 37, so a transform that ignores the row
        // step of w + 5 gets another sum and energy outside the first entry.
        for (int x = 0; x < w + 5; ++x) flat[y * (w + 5) + x] = x < w ? 37 : 200;
    }
    // In bytes: a row has w complex values of 8 bytes, followed by 24 bytes, or six floats, that
    // must keep the marker -9.
    const int dstStride = 8 * w + 24;
    std::vector<float> spectrum(dstStride / 4 * h, -9.0f);
    ASSERT_EQ(vtxFFTu8(flat.data(), w, h, w + 5, spectrum.data(), dstStride), 0);
    // The first entry is the plain sum of the pixels, 37 * 32 * 16 = 18944, which shows that the
    // forward transform is unscaled.
    EXPECT_FLOAT_EQ(spectrum[0], 37.0f * w * h);
    EXPECT_FLOAT_EQ(spectrum[1], 0.0f);
    for (int k = 0; k < h; ++k) {
        for (int l = 0; l < w; ++l) {
            // The first entry was checked above and is the one place where the value is not near
            // zero.
            if (k == 0 && l == 0) continue;
            ASSERT_NEAR(spectrum[k * dstStride / 4 + 2 * l], 0.0f, 1e-2f);
            ASSERT_NEAR(spectrum[k * dstStride / 4 + 2 * l + 1], 0.0f, 1e-2f);
        }
        // Floats 2 * w and up lie behind the last complex value of the row.
        for (int f = 2 * w; f < dstStride / 4; ++f)
            ASSERT_EQ(spectrum[k * dstStride / 4 + f], -9.0f);
    }
}

TEST(VantixFft, MatchesTheDefinitionWithTheForwardSign) {
    // Odd, even and prime lengths as well as single rows and columns, so lengths that are not
    // powers of two are covered too.
    for (const auto& size :
         std::vector<std::pair<int, int>>{{5, 7}, {8, 4}, {6, 9}, {7, 6}, {1, 6}, {7, 1}, {2, 2}}) {
        const int w = size.first, h = size.second;
        const std::vector<uint8_t> img = RandomBytes(static_cast<size_t>(w) * h, w * 13 + h);
        std::vector<float> spectrum(2 * w * h);
        ASSERT_EQ(vtxFFTu8(img.data(), w, h, w, spectrum.data(), 8 * w), 0);
        // Every byte becomes a complex number with a zero imaginary part.
        std::vector<std::complex<double>> x(img.begin(), img.end());
        const auto ref = RefDft(x, w, h, -1);
        // The row step is exactly 8 * w bytes, so one running index serves both the spectrum and
        // the reference.
        for (int i = 0; i < w * h; ++i) {
            ASSERT_NEAR(spectrum[2 * i], ref[i].real(), 1e-2) << w << "x" << h << " at " << i;
            ASSERT_NEAR(spectrum[2 * i + 1], ref[i].imag(), 1e-2) << w << "x" << h << " at " << i;
        }
    }
    // A single bright pixel one column right of the origin: X(0, 1) =
    // 100 exp(-2 pi i / W), so its imaginary part is negative.
    std::vector<uint8_t> img(16 * 4, 0);
    img[1] = 100;
    std::vector<float> spectrum(2 * 16 * 4);
    ASSERT_EQ(vtxFFTu8(img.data(), 16, 4, 16, spectrum.data(), 8 * 16), 0);
    // Entry (0, 1) is stored at floats 2 and 3. The angle is 22.5 degrees, which gives about 92.39
    // and -38.27; the opposite sign convention would change the second to +38.27.
    EXPECT_NEAR(spectrum[2], 100 * cos(2 * M_PI / 16), 1e-3);
    EXPECT_NEAR(spectrum[3], -100 * sin(2 * M_PI / 16), 1e-3);
}

TEST(VantixFft, InverseOfTheTransformGivesThePixelsBack) {
    // The list mixes powers of two with odd sizes and lines one pixel wide or high, down to a
    // single pixel, whose transform is the pixel itself.
    const std::vector<std::pair<int, int>> sizes = {
        {64, 64}, {37, 23}, {1, 16}, {16, 1}, {256, 128}, {2, 2}, {3, 5}, {1, 1}, {512, 512}};
    for (const auto& size : sizes) {
        const int w = size.first, h = size.second, stride = w + 3;
        const std::vector<uint8_t> img = RandomBytes(static_cast<size_t>(stride) * h, w + 7 * h);
        const int specStride = 8 * w + 8;
        std::vector<float> spectrum(specStride / 4 * h);
        ASSERT_EQ(vtxFFTu8(img.data(), w, h, stride, spectrum.data(), specStride), 0);
        // A copy for the comparison after the inverse, which must not use its input as scratch
        // space.
        const std::vector<float> before = spectrum;
        std::vector<uint8_t> back(static_cast<size_t>(stride) * h, 0xEE);
        // The width is given in floats, hence 2 * w. The inverse divides by w * h, and since
        // pixels are whole numbers, any error below one half is removed by the rounding to bytes.
        ASSERT_EQ(vtxIFFTf32(spectrum.data(), 2 * w, h, specStride, back.data(), stride), 0);
        EXPECT_EQ(spectrum, before) << "the spectrum must stay as it was";
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(back[y * stride + x], img[y * stride + x]) << w << "x" << h;
            // The three bytes after each row keep the marker 0xEE.
            for (int x = w; x < stride; ++x) ASSERT_EQ(back[y * stride + x], 0xEE);
        }
    }
}

TEST(VantixFft, InverseOfAnArbitrarySpectrumIsItsRealPart) {
    // A masked spectrum is not conjugate-symmetric; every parity of the sizes.
    const std::vector<std::pair<int, int>> sizes = {{4, 6}, {5, 7}, {6, 5}, {7, 4},
                                                    {1, 5}, {5, 1}, {8, 8}};
    for (const auto& size : sizes) {
        const int w = size.first, h = size.second;
        std::mt19937 rng(w * 100 + h);
        std::uniform_real_distribution<float> u(-300.0f, 300.0f);
        std::vector<float> spectrum(2 * w * h);
        // Scaled with the size so that each coefficient contributes at most 300 / 8 = 37.5 to a
        // pixel after the division by w * h, whatever the size.
        for (auto& f : spectrum) f = u(rng) * w * h / 8;
        // After the same division this entry alone lifts all pixels to 128, the middle of the byte
        // range. Its imaginary part is zeroed on the next line so that it adds no imaginary
        // constant.
        spectrum[0] = 128.0f * w * h;  // keep the values mostly inside 0..255
        spectrum[1] = 0.0f;
        std::vector<std::complex<double>> x(w * h);
        for (int i = 0; i < w * h; ++i) x[i] = {spectrum[2 * i], spectrum[2 * i + 1]};
        // The reference keeps the complex result; the imaginary part, which is not zero for such a
        // spectrum, is dropped in the comparison.
        const auto ref = RefDft(x, w, h, +1);
        std::vector<uint8_t> out(w * h);
        ASSERT_EQ(vtxIFFTf32(spectrum.data(), 2 * w, h, 8 * w, out.data(), w), 0);
        for (int i = 0; i < w * h; ++i) {
            const double v = ref[i].real() / (w * h);
            // Sums outside the byte range are expected to saturate, not to wrap.
            const double clamped = std::min(255.0, std::max(0.0, v));
            // Half a grey level for the rounding to a byte and a little more for single precision.
            // This does not prescribe which way an exact half goes.
            ASSERT_NEAR(out[i], clamped, 0.5 + 1e-3) << w << "x" << h << " at " << i;
        }
    }
}

// The padded transform equals the transform of a zero-padded copy, and the
// masked inverse the inverse of a copy with the unmasked entries zeroed: bit
// for bit, at even, odd and one-row sizes.
// An image of w x h pixels transformed zero-padded to pw x ph.
struct PaddedSize {
    // The picture takes the top left w x h part and the rest is zero. It needs w <= pw and h <=
    // ph.
    int32_t w, h, pw, ph;
};
TEST(VantixFft, PaddedAndMaskedFormsEqualTheirCopies) {
    for (const PaddedSize& z :
         {PaddedSize{13, 9, 16, 16}, PaddedSize{16, 8, 16, 8}, PaddedSize{5, 7, 9, 8},
          PaddedSize{6, 1, 8, 1}, PaddedSize{1, 5, 1, 6}}) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " in " << z.pw << "x" << z.ph);
        const int32_t stride = z.w + 3;
        const std::vector<uint8_t> img = RandomBytes(static_cast<size_t>(stride) * z.h, 11);
        // The reference input: a zeroed plane of the padded size with a row step of exactly pw,
        // into which the picture is copied row by row without its padding.
        std::vector<uint8_t> padded(static_cast<size_t>(z.pw) * z.ph, 0);
        for (int32_t y = 0; y < z.h; ++y) memcpy(&padded[y * z.pw], &img[y * stride], z.w);
        const size_t floats = static_cast<size_t>(2) * z.pw * z.ph;
        // The two buffers start with different values, so an entry that neither call writes still
        // makes the comparison fail.
        std::vector<float> direct(floats, -1.0f), copied(floats, -2.0f);
        ASSERT_EQ(vtxFFTPaddedu8(img.data(), z.w, z.h, stride, z.pw, z.ph, direct.data(), 8 * z.pw),
                  0);
        ASSERT_EQ(vtxFFTu8(padded.data(), z.pw, z.ph, z.pw, copied.data(), 8 * z.pw), 0);
        // Comparing bytes is stricter than comparing floats: it separates 0.0 from -0.0. The
        // shortcut for the zero rows has to perform the same arithmetic as the full transform.
        ASSERT_EQ(0, memcmp(direct.data(), copied.data(), floats * sizeof(float)));

        // The mask has one float per complex entry and one spare float per row. Its row step is
        // passed in floats, pw + 1, while the spectrum's is passed in bytes.
        std::vector<float> mask(static_cast<size_t>(z.pw + 1) * z.ph);
        std::mt19937 rng(5);
        // About a third of the entries get 0.5, the value that is named to the masked inverse as
        // the one to keep; 7.0 marks the others.
        for (float& m : mask) m = (rng() % 3 == 0) ? 0.5f : 7.0f;
        std::vector<float> zeroed = direct;
        // Builds by hand what the masked call should see: real and imaginary part cleared wherever
        // the mask differs from 0.5. The test is an exact comparison, which is sound because 0.5
        // has an exact binary form.
        for (int32_t k = 0; k < z.ph; ++k)
            for (int32_t l = 0; l < z.pw; ++l)
                if (mask[k * (z.pw + 1) + l] != 0.5f)
                    zeroed[2 * (k * z.pw + l)] = zeroed[2 * (k * z.pw + l) + 1] = 0.0f;
        // Different prefills again, so that pixels left unwritten by both calls do not compare
        // equal.
        std::vector<uint8_t> a(static_cast<size_t>(z.pw) * z.ph, 1), b(a.size(), 2);
        // The spectrum in direct is handed over unmasked and the selection happens inside the
        // call.
        ASSERT_EQ(vtxIFFTMaskedf32(direct.data(), 2 * z.pw, z.ph, 8 * z.pw, mask.data(), z.pw + 1,
                                   0.5f, a.data(), z.pw),
                  0);
        ASSERT_EQ(vtxIFFTf32(zeroed.data(), 2 * z.pw, z.ph, 8 * z.pw, b.data(), z.pw), 0);
        EXPECT_EQ(a, b);
    }
    // A source larger than the padded size is refused.
    std::vector<float> out(2 * 8 * 8);
    const std::vector<uint8_t> img = RandomBytes(9 * 8, 1);
    // The picture is 9 wide and the padded width is 8; the other arguments fit, so the width is
    // the reason for the refusal.
    EXPECT_NE(vtxFFTPaddedu8(img.data(), 9, 8, 9, 8, 8, out.data(), 64), 0);
}

TEST(VantixFft, PackedFormHoldsTheExpandedSpectrumAndInvertsAsIt) {
    // Even sizes from the smallest (2 rows) up, padded and not.
    for (const PaddedSize& z :
         {PaddedSize{13, 9, 16, 16}, PaddedSize{16, 8, 16, 8}, PaddedSize{5, 2, 8, 2},
          PaddedSize{30, 31, 32, 64}, PaddedSize{2, 2, 2, 2}, PaddedSize{200, 100, 256, 128}}) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " in " << z.pw << "x" << z.ph);
        const int32_t stride = z.w + 3;
        const std::vector<uint8_t> img = RandomBytes(static_cast<size_t>(stride) * z.h, 23);
        // The packed form uses one float per entry, half of the complex form. That suffices
        // because the spectrum of a real picture is conjugate-symmetric: pw * ph real numbers
        // determine it. Two further floats per row serve as padding.
        const int32_t packedStride = 4 * z.pw + 8;  // a row step wider than the row
        std::vector<float> packed(static_cast<size_t>(packedStride / 4) * z.ph, -3.0f);
        // The complex spectrum of the same picture, the reference for both the lookup and the
        // inverses.
        std::vector<float> full(static_cast<size_t>(2) * z.pw * z.ph, -1.0f);
        ASSERT_EQ(vtxFFTPackedPaddedu8(img.data(), z.w, z.h, stride, z.pw, z.ph, packed.data(),
                                       packedStride),
                  0);
        ASSERT_EQ(vtxFFTPaddedu8(img.data(), z.w, z.h, stride, z.pw, z.ph, full.data(), 8 * z.pw),
                  0);
        for (int32_t k = 0; k < z.ph; ++k) {
            for (int32_t l = 0; l < z.pw; ++l) {
                float re = 0, im = 0;
                // Fetches entry (k, l) of the complex spectrum out of the packed storage, for all
                // columns, also those that exist in it just as the mirrored conjugate of another
                // entry.
                vtxPackedSpectrumValuef32(packed.data(), z.pw, z.ph, packedStride, k, l, &re, &im);
                const size_t i = 2 * (static_cast<size_t>(k) * z.pw + l);
                // Bit equality again, so even the sign of a zero has to be the one the complex
                // transform produces.
                ASSERT_EQ(0, memcmp(&re, &full[i], sizeof re)) << k << "," << l;
                ASSERT_EQ(0, memcmp(&im, &full[i + 1], sizeof im)) << k << "," << l;
            }
            // The first float behind the packed row must still hold its marker.
            ASSERT_EQ(-3.0f, packed[static_cast<size_t>(k) * (packedStride / 4) + z.pw]);
        }
        // Inverse with the marked entries kept, with them removed, and with
        // everything, in the spectrum's memory and in a working plane: the
        // pixels of the expanded spectrum with the others zeroed, inverted
        // by the complex transform.
        const int32_t ms = (z.pw + 7) / 8 + 1;  // one bit per entry
        // The last byte of each row of marks is spare; for pw = 16 a row takes two bytes and the
        // step is three. A wrong row step would therefore select other entries.
        std::vector<uint8_t> marks(static_cast<size_t>(ms) * z.ph);
        std::mt19937 rng(9);
        // Combining two random numbers with AND leaves about a quarter of the bits set, so keeping
        // the marked and keeping the unmarked entries give clearly different pictures.
        for (uint8_t& m : marks) m = static_cast<uint8_t>(rng() & rng());
        // 1 keeps the marked entries, 0 keeps the others, and -1 passes no marks at all, which
        // must keep everything.
        for (int keepMarked : {1, 0, -1}) {
            SCOPED_TRACE(keepMarked);
            std::vector<float> zeroed = full;
            for (int32_t k = 0; k < z.ph; ++k)
                for (int32_t l = 0; l < z.pw; ++l) {
                    // Bits are counted from the lowest one of a byte: entry l = 10 is bit 2 of
                    // byte 1 in its row.
                    const bool marked = ((marks[k * ms + l / 8] >> (l % 8)) & 1) != 0;
                    // Marks are random and need not be symmetric, so the cleared spectrum may no
                    // longer belong to a real picture. That is why the reference goes through the
                    // complex inverse, which takes the real part.
                    if (keepMarked >= 0 && marked != (keepMarked == 1))
                        zeroed[2 * (k * z.pw + l)] = zeroed[2 * (k * z.pw + l) + 1] = 0.0f;
                }
            std::vector<uint8_t> a(static_cast<size_t>(z.pw) * z.ph, 1);
            // The pixels in a are the expected result for the four inverse calls that follow.
            ASSERT_EQ(vtxIFFTf32(zeroed.data(), 2 * z.pw, z.ph, 8 * z.pw, a.data(), z.pw), 0);
            // The spectrum consumed where it lies (here one float off the
            // allocation's alignment).
            std::vector<float> own(packed.size() + 1);
            std::copy(packed.begin(), packed.end(), own.begin() + 1);
            std::vector<uint8_t> c(a.size(), 3);
            // This call destroys the spectrum it is given, which is why it works on a copy and
            // packed stays usable for the next rounds.
            ASSERT_EQ(vtxIFFTPackedMaskedInPlacef32(own.data() + 1, z.pw, z.ph, packedStride,
                                                    keepMarked >= 0 ? marks.data() : nullptr, ms,
                                                    keepMarked == 1, c.data(), z.pw),
                      0);
            EXPECT_EQ(a, c);
            // And when the pixels go over the spectrum's own memory.
            std::copy(packed.begin(), packed.end(), own.begin() + 1);
            // The output starts exactly at the spectrum's first byte. With a pixel step of pw + 3
            // against a spectrum step of 4 * pw + 8, a pixel row begins no later than the spectrum
            // row of the same number, so finished rows fall on memory already used.
            uint8_t* over = reinterpret_cast<uint8_t*>(own.data() + 1);
            ASSERT_EQ(vtxIFFTPackedMaskedInPlacef32(own.data() + 1, z.pw, z.ph, packedStride,
                                                    keepMarked >= 0 ? marks.data() : nullptr, ms,
                                                    keepMarked == 1, over, z.pw + 3),
                      0);
            // Compared row by row because the pixels now lie pw + 3 apart while the reference is
            // tightly packed; the gaps are not looked at.
            for (int32_t k = 0; k < z.ph; ++k)
                ASSERT_EQ(0, memcmp(over + static_cast<size_t>(k) * (z.pw + 3),
                                    a.data() + static_cast<size_t>(k) * z.pw, z.pw))
                    << k;
            // In a working plane of the caller's, the spectrum kept, the
            // pixels apart or over the working plane.
            const std::vector<float> kept = packed;
            // One float more than a row needs, and different from the spectrum's own step, so
            // mixing up the two steps would show.
            const int32_t workStride = 4 * z.pw + 4;
            std::vector<float> work(static_cast<size_t>(workStride / 4) * z.ph, 9.0f);
            std::vector<uint8_t> d(a.size(), 4);
            ASSERT_EQ(vtxIFFTPackedMaskedIntof32(packed.data(), z.pw, z.ph, packedStride,
                                                 keepMarked >= 0 ? marks.data() : nullptr, ms,
                                                 keepMarked == 1, work.data(), workStride,
                                                 d.data(), z.pw),
                      0);
            EXPECT_EQ(a, d);
            // The same working plane is used a second time, now also as the destination. What the
            // first call left in it must have no influence.
            uint8_t* intoWork = reinterpret_cast<uint8_t*>(work.data());
            ASSERT_EQ(vtxIFFTPackedMaskedIntof32(packed.data(), z.pw, z.ph, packedStride,
                                                 keepMarked >= 0 ? marks.data() : nullptr, ms,
                                                 keepMarked == 1, work.data(), workStride,
                                                 intoWork, workStride),
                      0);
            for (int32_t k = 0; k < z.ph; ++k)
                ASSERT_EQ(0, memcmp(intoWork + static_cast<size_t>(k) * workStride,
                                    a.data() + static_cast<size_t>(k) * z.pw, z.pw))
                    << k;
            // Checked after both calls. The bool form avoids printing thousands of floats on
            // failure.
            EXPECT_TRUE(kept == packed);
        }
    }
    // Odd or single-row sizes have no packed form here; a short row step and
    // a source larger than the padded size are refused.
    std::vector<float> out(64);
    std::vector<uint8_t> px(64);
    const std::vector<uint8_t> img = RandomBytes(9 * 8, 1);
    // Width 7 is odd; the row step of 28 bytes is exactly right for it, so the parity is the sole
    // objection. The lines below follow the same pattern and break one rule at a time.
    EXPECT_NE(vtxFFTPackedPaddedu8(img.data(), 7, 8, 9, 7, 8, out.data(), 28), 0);
    // A padded height of 1.
    EXPECT_NE(vtxFFTPackedPaddedu8(img.data(), 8, 1, 9, 8, 1, out.data(), 32), 0);
    // A row of 8 packed floats needs 32 bytes, and 28 are given.
    EXPECT_NE(vtxFFTPackedPaddedu8(img.data(), 8, 8, 9, 8, 8, out.data(), 28), 0);
    // The picture is 9 wide in a padded width of 8.
    EXPECT_NE(vtxFFTPackedPaddedu8(img.data(), 9, 8, 9, 8, 8, out.data(), 32), 0);
    // The inverse refuses an odd width too, here without any marks in play.
    EXPECT_NE(vtxIFFTPackedMaskedInPlacef32(out.data(), 7, 8, 28, nullptr, 0, 1, px.data(), 8), 0);
    // Marks with a row step shorter than a row of bits.
    std::vector<float> work(64);
    // Marks are given with a row step of 0, while 8 entries need one byte. The same step of 0 is
    // accepted when the marks are null.
    EXPECT_NE(vtxIFFTPackedMaskedInPlacef32(out.data(), 8, 8, 32, px.data(), 0, 1, px.data(), 8),
              0);
    // The variant with a working plane applies the same rule to the marks.
    EXPECT_NE(vtxIFFTPackedMaskedIntof32(out.data(), 8, 8, 32, px.data(), 0, 1, work.data(), 32,
                                         px.data(), 8),
              0);
    // The marks or the pixels inside the spectrum it overwrites.
    EXPECT_NE(
        vtxIFFTPackedMaskedInPlacef32(
            out.data(), 4, 4, 16, reinterpret_cast<uint8_t*>(out.data() + 8), 4, 1, px.data(), 4),
        0);
    // The pixels start one float into the spectrum. Lying over it is permitted when both begin at
    // the same address, as above, but not at an offset.
    EXPECT_NE(vtxIFFTPackedMaskedInPlacef32(out.data(), 4, 4, 16, nullptr, 0, 1,
                                            reinterpret_cast<uint8_t*>(out.data() + 1), 4),
              0);
    // Same start, but a pixel step of 20 bytes against a spectrum step of 16: later pixel rows
    // would run ahead of the spectrum rows still to be read.
    EXPECT_NE(vtxIFFTPackedMaskedInPlacef32(out.data(), 4, 4, 16, nullptr, 0, 1,
                                            reinterpret_cast<uint8_t*>(out.data()), 20),
              0);
    // A working plane that is missing, is the spectrum or overlaps it.
    EXPECT_NE(vtxIFFTPackedMaskedIntof32(out.data(), 4, 4, 16, nullptr, 0, 1, nullptr, 16,
                                         px.data(), 4),
              0);
    // The working plane is the spectrum itself, which this variant promises to keep.
    EXPECT_NE(vtxIFFTPackedMaskedIntof32(out.data(), 4, 4, 16, nullptr, 0, 1, out.data(), 16,
                                         px.data(), 4),
              0);
    // The 4 x 4 spectrum occupies 16 floats, so a plane starting at float 8 covers its second
    // half.
    EXPECT_NE(vtxIFFTPackedMaskedIntof32(out.data(), 4, 4, 16, nullptr, 0, 1, out.data() + 8, 16,
                                         px.data(), 4),
              0);
}

// Rows served band by band from a plane, with a record of the bands asked.
struct ServedRows {
    // The served plane belongs to the test and has to outlive this object. Rows are handed out by
    // pointer and not copied.
    const uint8_t* plane;
    int32_t stride;
    int32_t failAt = -1;  // first row of a band refused with 77
    // One entry per request, with the first and the last row, both inclusive.
    std::vector<std::pair<int32_t, int32_t>> asked;
    // Has the plain function signature the transform expects; the object itself travels through
    // the context pointer.
    static int32_t Rows(void* context, int32_t y0, int32_t y1, const uint8_t** rows,
                        int32_t* stride) {
        ServedRows& s = *static_cast<ServedRows*>(context);
        // Recorded before the refusal is decided, so a refused band counts among those asked for.
        s.asked.emplace_back(y0, y1);
        // Returns without setting the rows or the step; a caller must look at the status first.
        if (y0 == s.failAt) return 77;
        *rows = s.plane + static_cast<size_t>(y0) * s.stride;
        *stride = s.stride;
        return 0;
    }
};

TEST(VantixFft, PackedFormFromServedRowsEqualsThePlanesOwn) {
    for (const PaddedSize& z : {PaddedSize{13, 37, 16, 64}, PaddedSize{16, 16, 16, 16},
                                PaddedSize{5, 2, 8, 2}, PaddedSize{200, 100, 256, 128}}) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " in " << z.pw << "x" << z.ph);
        const int32_t stride = z.w + 5;
        const std::vector<uint8_t> img = RandomBytes(static_cast<size_t>(stride) * z.h, 31);
        // Different start values, so the byte comparison below also covers entries that would be
        // left unwritten.
        std::vector<float> a(static_cast<size_t>(z.pw) * z.ph, -1.0f), b(a.size(), -2.0f);
        ASSERT_EQ(0, vtxFFTPackedPaddedu8(img.data(), z.w, z.h, stride, z.pw, z.ph, a.data(),
                                          4 * z.pw));
        ServedRows served{img.data(), stride, -1, {}};
        // The picture's row step is not among the arguments here; it comes back from the callback
        // with each band.
        ASSERT_EQ(0, vtxFFTPackedPaddedRowsu8(&ServedRows::Rows, &served, z.w, z.h, z.pw, z.ph,
                                              b.data(), 4 * z.pw));
        // Feeding the picture in bands must not change the order of the arithmetic, since the
        // results are compared bit for bit.
        EXPECT_EQ(0, memcmp(a.data(), b.data(), sizeof(float) * a.size()));
        // Bands of at most 16 rows, top to bottom, each row once.
        int32_t next = 0;
        // The last row of a band is inclusive, so a difference of 15 means 16 rows and the next
        // band has to start at second + 1. For 37 rows, 0..15, 16..31 and 32..36 would pass.
        for (const auto& band : served.asked) {
            EXPECT_EQ(next, band.first);
            EXPECT_LE(band.second - band.first, 15);
            next = band.second + 1;
        }
        // Reaching exactly the picture's height shows that no row was left out at the end and none
        // of the zero rows below was requested.
        EXPECT_EQ(z.h, next);
    }
    // A refused band stops the transform with its status.
    const std::vector<uint8_t> img = RandomBytes(40 * 40, 3);
    std::vector<float> out(64 * 64);
    // Refuses the band that begins at row 16. The test relies on the first band being rows 0 to
    // 15; with another band size no request would start there.
    ServedRows refusing{img.data(), 40, 16, {}};
    EXPECT_EQ(77, vtxFFTPackedPaddedRowsu8(&ServedRows::Rows, &refusing, 40, 40, 64, 64,
                                           out.data(), 256));
    // Band one was served, band two refused, and after that nothing more may be asked.
    EXPECT_EQ(2u, refusing.asked.size());
    EXPECT_NE(0, vtxFFTPackedPaddedRowsu8(nullptr, nullptr, 40, 40, 64, 64, out.data(), 256));
    // 40 columns do not fit a padded width of 32.
    EXPECT_NE(0, vtxFFTPackedPaddedRowsu8(&ServedRows::Rows, &refusing, 40, 40, 32, 64,
                                          out.data(), 256));
    // A source that reports success but serves no rows, or rows shorter than
    // the image, is refused instead of read.
    struct Broken {
        // Sets the step but leaves the row pointer alone, so the refusal depends on the caller
        // having put a null there before the call.
        static int32_t NoRows(void*, int32_t, int32_t, const uint8_t**, int32_t* stride) {
            *stride = 40;
            return 0;
        }
        // The pointer is good, but a step of 39 bytes cannot hold a row of 40 pixels.
        static int32_t ShortRows(void* context, int32_t y0, int32_t, const uint8_t** rows,
                                 int32_t* stride) {
            *rows = static_cast<const uint8_t*>(context) + static_cast<size_t>(y0) * 40;
            *stride = 39;
            return 0;
        }
    };
    // The exact code is compared here, since the callback returned 0 and the error has to come
    // from the transform's own check of what it was given.
    EXPECT_EQ(VTX_ERROR_BAD_ARGUMENT,
              vtxFFTPackedPaddedRowsu8(&Broken::NoRows, nullptr, 40, 40, 64, 64, out.data(), 256));
    // The context is a void pointer without const, hence the cast; the callback turns it back into
    // a const pointer and does not write.
    EXPECT_EQ(VTX_ERROR_BAD_ARGUMENT,
              vtxFFTPackedPaddedRowsu8(&Broken::ShortRows, const_cast<uint8_t*>(img.data()), 40,
                                       40, 64, 64, out.data(), 256));
}

// The first quadrilateral is the destination and the second the source: the matrix leads from
// output pixels to source positions, the direction a warp needs when it looks up a colour for each
// output pixel.
TEST(VantixGeometry, PerspectiveTransformMapsTheCorners) {
    const float dst[8] = {0, 0, 199, 0, 199, 99, 0, 99};
    const float src[8] = {12.5f, 7, 230, 20, 210, 160, 3, 120};
    float c[9];
    ASSERT_EQ(vtxGetPerspectiveTransformf32(dst, src, c), 0);
    // A perspective matrix is determined up to a factor; this fixes the factor by making the last
    // entry 1.
    EXPECT_FLOAT_EQ(c[8], 1.0f);
    for (int i = 0; i < 4; ++i) {
        const double x = dst[2 * i], y = dst[2 * i + 1];
        // The denominator belongs to the point, so both coordinates are divided by the same w.
        // Leaving out the division would be right just for matrices with c[6] = c[7] = 0.
        const double w = c[6] * x + c[7] * y + c[8];
        EXPECT_NEAR((c[0] * x + c[1] * y + c[2]) / w, src[2 * i], 1e-3);
        EXPECT_NEAR((c[3] * x + c[4] * y + c[5]) / w, src[2 * i + 1], 1e-3);
    }
    // Three collinear destination points: no transform exists.
    const float line[8] = {0, 0, 10, 0, 20, 0, 0, 10};
    // Seven in all nine places, to show that a failed call leaves the result as it was.
    float untouched[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_NE(vtxGetPerspectiveTransformf32(line, src, untouched), 0);
    for (float v : untouched) EXPECT_EQ(v, 7.0f);
}

// Collects the bands of the banded warp into one image (and checks that they
// arrive in order, without gaps).
struct BandCollector {
    // The image is owned by the caller and must already have room for 3 * width bytes for each row
    // that will arrive.
    std::vector<uint8_t>* out = nullptr;
    // next is the row the following band has to start with, calls counts the bands, and stopAfter
    // is the number of the band at which the sink answers with an error. At -1 it does not stop,
    // since calls starts counting at 1.
    int32_t width = 0, next = 0, calls = 0, stopAfter = -1;
    // The signature is that of the warp's sink. The band pointer is used during the call and not
    // kept.
    static int32_t Take(void* ctx, int32_t y, int32_t rows, const uint8_t* band, int32_t stride) {
        auto* c = static_cast<BandCollector*>(ctx);
        // An EXPECT and not an ASSERT, because the function has to return a status; a gap is
        // reported and the band is copied all the same.
        EXPECT_EQ(y, c->next);
        for (int32_t r = 0; r < rows; ++r) {
            // The band may have a row step of its own, while the collected image is tightly
            // packed, so rows are copied one at a time.
            memcpy(c->out->data() + static_cast<size_t>(y + r) * 3 * c->width,
                   band + static_cast<size_t>(r) * stride, 3 * static_cast<size_t>(c->width));
        }
        c->next = y + rows;
        // The counter is raised before the comparison: with stopAfter = 2 the second band is still
        // stored and then answered with 77.
        return ++c->calls == c->stopAfter ? 77 : 0;
    }
};

// Hands the warp the source rows it asks for, each time in a fresh block with
// rows of other values around them, so that a read outside the given rows
// changes the result.
struct RowServer {
    // Keeps the address of the picture, so the vector passed in has to outlive the server.
    RowServer(const std::vector<uint8_t>& s, int32_t w, int32_t h, int32_t pitch)
        : src(&s), width(w), height(h), stride(pitch) {}
    const std::vector<uint8_t>* src;
    int32_t width, height, stride, calls = 0;
    // Holds the rows of the latest request. The next request refills it, so a pointer handed out
    // earlier is good until then and no longer.
    std::vector<uint8_t> block;
    static int32_t Serve(void* ctx, int32_t y0, int32_t y1, const uint8_t** rows, int32_t* stride) {
        auto* s = static_cast<RowServer*>(ctx);
        // The requested range is inclusive at both ends and must lie within the picture, also for
        // output that looks at places outside it.
        EXPECT_TRUE(0 <= y0 && y0 <= y1 && y1 < s->height) << y0 << ".." << y1;
        // The expectation above records the failure but lets the code run on, so this return is
        // needed to keep the copy below within the source.
        if (!(0 <= y0 && y0 <= y1 && y1 < s->height)) return 99;
        const int32_t n = y1 - y0 + 1;
        // Two rows in front and two behind are filled with a value that changes from call to call.
        // The warp must not read them; if it did, the result would differ from that of the whole
        // picture.
        s->block.assign(static_cast<size_t>(n + 4) * s->stride, uint8_t(0x5A + s->calls));
        // Whole rows are copied, including the bytes after the last pixel, which keeps the row
        // step of the served block equal to the source's.
        memcpy(s->block.data() + 2 * static_cast<size_t>(s->stride),
               s->src->data() + static_cast<size_t>(y0) * s->stride,
               static_cast<size_t>(n) * s->stride);
        *rows = s->block.data() + 2 * static_cast<size_t>(s->stride);
        *stride = s->stride;
        ++s->calls;
        return 0;
    }
};

TEST(VantixGeometry, WarpsEqualTheToolkitsPerspectiveWarp) {
    // Tilted and turned pages, reads past every edge, destinations narrower
    // than the warp's 64-pixel block and shorter than its 16 rows, bands that
    // do not divide the height.
    struct Case {
        // sw and sh are the source size, dw and dh the destination size. bandRows is the height of
        // a band; the last band may be shorter.
        int sw, sh, dw, dh, bandRows;
        // Row by row, leading from destination to source.
        float m[9];
    };
    const Case cases[] = {
        {640, 480, 600, 450, 16, {0.93f, 0.21f, 21.5f, -0.17f, 1.02f, 30.25f, 1.1e-4f, -7e-5f, 1}},
        {640, 480, 777, 555, 10, {0.7f, -0.3f, 180.f, 0.35f, 0.66f, -20.f, -2e-4f, 3e-4f, 1}},
        {301, 203, 411, 307, 7, {0.81f, 0.05f, -3.7f, 0.02f, 0.77f, -2.1f, 6e-5f, 9e-5f, 1.01f}},
        {120, 90, 40, 11, 16, {2.9f, 0.4f, 3.f, -0.2f, 7.5f, 1.f, 1e-3f, 2e-3f, 1}},
        {120, 90, 1000, 3, 2, {0.11f, 0.f, 0.5f, 0.f, 29.f, 0.25f, 0.f, 0.f, 1}},
        {64, 64, 64, 64, 64, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {50, 40, 73, 1, 1, {-0.6f, 0.1f, 49.f, 0.02f, 1.f, 20.f, 0.f, 0.f, 1}},
        // Upside down (the bands read upwards), and wholly above or below the
        // source (every position white).
        {200, 150, 180, 140, 16, {-1.05f, 0.02f, 195.f, 0.01f, -1.f, 149.f, 0.f, 1e-5f, 1}},
        {90, 60, 70, 50, 16, {1, 0, 3, 0, 1, -120.f, 0, 0, 1}},
        {90, 60, 70, 50, 16, {1, 0, 3, 0, 1, 75.f, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dw) + "x" + std::to_string(c.dh));
        // Five spare bytes per row, filled with random values like the rest, so a read past the
        // last pixel does not go unnoticed.
        const int stride = 3 * c.sw + 5;
        const std::vector<uint8_t> src =
            RandomBytes(static_cast<size_t>(stride) * c.sh, c.sw * 7 + c.dh);
        // The toolkit's warp of the whole destination in one call.
        cv::Mat m(3, 3, CV_64F);
        // Widening a float to a double is exact, so the toolkit works with the very same
        // coefficients.
        for (int i = 0; i < 9; ++i) m.at<double>(i / 3, i % 3) = c.m[i];
        cv::Mat reference;
        // The inverse-map flag tells the toolkit that the matrix already leads from destination to
        // source; without it the matrix would be inverted first. Positions outside the source
        // blend towards white.
        cv::warpPerspective(cv::Mat(c.sh, c.sw, CV_8UC3, const_cast<uint8_t*>(src.data()), stride),
                            reference, m, cv::Size(c.dw, c.dh),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                            cv::Scalar::all(255));
        // The toolkit allocates the result itself, without gaps between the rows, so it can be
        // copied as one run of bytes.
        const std::vector<uint8_t> expected(reference.data, reference.data + reference.total() * 3);
        std::vector<uint8_t> whole(expected.size(), 1);
        std::vector<uint8_t> banded(whole.size(), 2);
        ASSERT_EQ(vtx3ChannelWarpPerspectiveu8_v2(src.data(), c.sw, c.sh, stride, whole.data(),
                                                  c.dw, c.dh, 3 * c.dw, c.m),
                  0);
        // Exact equality, not a tolerance: the warp has to reproduce the toolkit's rounding of
        // positions and weights.
        EXPECT_TRUE(whole == expected);
        BandCollector col;
        col.out = &banded;
        col.width = c.dw;
        ASSERT_EQ(vtx3ChannelWarpPerspectiveBandsu8(src.data(), c.sw, c.sh, stride, c.dw, c.dh, c.m,
                                                    c.bandRows, BandCollector::Take, &col),
                  0);
        EXPECT_EQ(col.next, c.dh);
        // The height divided by the band height, rounded up: 555 rows in bands of 10 give 56, and
        // 11 rows in bands of 16 give one.
        EXPECT_EQ(col.calls, (c.dh + c.bandRows - 1) / c.bandRows);
        EXPECT_TRUE(banded == expected);
        // The source handed over by rows.
        std::vector<uint8_t> byRows(whole.size(), 3);
        BandCollector rowsCol;
        rowsCol.out = &byRows;
        rowsCol.width = c.dw;
        // The same picture, but now the warp sees just the rows it asks for.
        RowServer server(src, c.sw, c.sh, stride);
        ASSERT_EQ(
            vtx3ChannelWarpPerspectiveRowsBandsu8(RowServer::Serve, &server, c.sw, c.sh, c.dw, c.dh,
                                                  c.m, c.bandRows, BandCollector::Take, &rowsCol),
            0);
        // One request per band, no more and no less. This holds as well for the cases that lie
        // wholly above or below the source, where a band still makes its request.
        EXPECT_EQ(server.calls, rowsCol.calls);
        // A request that is too small would bring in the filler rows and show up here.
        EXPECT_TRUE(byRows == expected);
    }
}

TEST(VantixGeometry, EveryLaneWidthGivesTheSamePositions) {
    // Ordinary pages, a row through the horizon (a zero denominator at x =
    // 40), positions far beyond 16 bits and beyond the integer range, and
    // widths around the 16-position groups and the 64-pixel blocks.
    struct Case {
        int dw, dh;
        // Used directly to compute positions, with no picture involved, so the coefficients may be
        // far more extreme than a page would give.
        float m[9];
    };
    const Case cases[] = {
        {2960, 300, {0.93f, 0.21f, 21.5f, -0.17f, 1.02f, 30.25f, 1.1e-4f, -7e-5f, 1}},
        {777, 5, {0.7f, -0.3f, 180.f, 0.35f, 0.66f, -20.f, -2e-4f, 3e-4f, 1}},
        {130, 16, {1, 0.5f, 3, 0.2f, 1, 2, 1, 0, -40}},
        {65, 1, {9e5f, 0.f, -3e7f, 1e6f, 2.f, 5.f, 0.f, 0.f, 1}},
        {96, 20, {1e9f, 1, 0, -1e9f, 1, 0, 0, 0, 1e-3f}},
        {17, 3, {-1.05f, 0.02f, 195.f, 0.01f, -1.f, 149.f, 0.f, 1e-5f, 1}},
        {16, 40, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {3, 2, {0.5f, 0, 0.25f, 0, 0.5f, 0.75f, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dw) + "x" + std::to_string(c.dh));
        const size_t n = static_cast<size_t>(c.dw);
        // Takes about eight rows from tall destinations and all rows from low ones. A height of
        // 300 gives a step of 42, so rows 0 to 294; for heights below 14 the step is 1.
        for (int32_t y = 0; y < c.dh; y += std::max(1, c.dh / 7)) {
            // For each output pixel there are two 16-bit whole coordinates and one 16-bit number
            // in a second array. The results for one lane are the reference for the others.
            std::vector<int16_t> xy1(2 * n);
            std::vector<uint16_t> a1(n);
            ASSERT_EQ(vtxWarpPerspectivePositionsu16(c.m, y, c.dw, c.dh, 1, xy1.data(), a1.data()),
                      0);
            int widths = 0;
            // A width the processor or the build does not offer returns an error and is skipped,
            // so the set that gets compared depends on the machine.
            for (int32_t lanes : {0, 2, 4, 8}) {
                // Prefilled with 7, so positions left over at the end of a row, after the last
                // whole group, have to be written too.
                std::vector<int16_t> xy(2 * n, 7);
                std::vector<uint16_t> a(n, 7);
                if (vtxWarpPerspectivePositionsu16(c.m, y, c.dw, c.dh, lanes, xy.data(),
                                                   a.data()) != 0)
                    continue;
                ++widths;
                EXPECT_TRUE(xy == xy1 && a == a1) << "lanes " << lanes << ", row " << y;
            }
            // Guards against a run in which all widths were skipped and nothing was compared.
            EXPECT_GE(widths, 1);
        }
    }
    int16_t xy[2];
    uint16_t a[1];
    const float one[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Three lanes is not a width that exists, and the other arguments are fine.
    EXPECT_NE(vtxWarpPerspectivePositionsu16(one, 0, 1, 1, 3, xy, a), 0);
    // Row 1 of a destination one row high is out of range.
    EXPECT_NE(vtxWarpPerspectivePositionsu16(one, 1, 1, 1, 1, xy, a), 0);
}

TEST(VantixGeometry, BandedWarpsStopWhenTheSinkOrTheSourceSaysSo) {
    const std::vector<uint8_t> src = RandomBytes(3 * 40 * 30, 5);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<uint8_t> out(3 * 40 * 30);
    BandCollector col;
    col.out = &out;
    col.width = 40;
    // The 30 rows come in bands of 4, so stopping at the second leaves six bands that must not be
    // delivered.
    col.stopAfter = 2;
    // The sink's own code has to come back unchanged, so that a caller can tell its refusal from
    // an error of the warp.
    EXPECT_EQ(vtx3ChannelWarpPerspectiveBandsu8(src.data(), 40, 30, 120, 40, 30, identity, 4,
                                                BandCollector::Take, &col),
              77);
    EXPECT_EQ(col.calls, 2);
    const float nan[9] = {1, 0, 0, 0, NAN, 0, 0, 0, 1};
    // A missing matrix and one with a NaN are treated alike. The casts give both list elements the
    // same type, which the loop's initialiser list needs.
    for (const float* m : {static_cast<const float*>(nullptr), static_cast<const float*>(nan)}) {
        EXPECT_EQ(vtx3ChannelWarpPerspectiveBandsu8(src.data(), 40, 30, 120, 40, 30, m, 4,
                                                    BandCollector::Take, &col),
                  VTX_ERROR_BAD_ARGUMENT);
    }
    // A band height of zero would make no progress through the image.
    EXPECT_EQ(vtx3ChannelWarpPerspectiveBandsu8(src.data(), 40, 30, 120, 40, 30, identity, 0,
                                                BandCollector::Take, &col),
              VTX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(vtx3ChannelWarpPerspectiveBandsu8(src.data(), 40, 30, 120, 40, 30, identity, 4,
                                                nullptr, &col),
              VTX_ERROR_BAD_ARGUMENT);
    // Still 2: the refused calls were turned down before anything reached the sink.
    EXPECT_EQ(col.calls, 2);
    // The source handed over by rows: a source that refuses stops the warp
    // with its code; no rows, no source or no sink are refused.
    col.calls = 0;
    // The sink checks that bands arrive without gaps, so after an aborted run its expected row has
    // to go back to the start.
    col.next = 0;
    col.stopAfter = -1;
    // A lambda without captures converts to the plain function pointer that is expected. Its
    // return type is spelled out because the literal 55 alone would make it int.
    const auto refuse = [](void*, int32_t, int32_t, const uint8_t**, int32_t*) -> int32_t {
        return 55;
    };
    EXPECT_EQ(vtx3ChannelWarpPerspectiveRowsBandsu8(refuse, nullptr, 40, 30, 40, 30, identity, 4,
                                                    BandCollector::Take, &col),
              55);
    // Claims success and gives a plausible step but no rows, so the null has to be noticed by the
    // warp.
    const auto none = [](void*, int32_t, int32_t, const uint8_t** rows, int32_t* stride) {
        *rows = nullptr;
        *stride = 120;
        return int32_t(0);
    };
    EXPECT_EQ(vtx3ChannelWarpPerspectiveRowsBandsu8(none, nullptr, 40, 30, 40, 30, identity, 4,
                                                    BandCollector::Take, &col),
              VTX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(vtx3ChannelWarpPerspectiveRowsBandsu8(nullptr, nullptr, 40, 30, 40, 30, identity, 4,
                                                    BandCollector::Take, &col),
              VTX_ERROR_BAD_ARGUMENT);
    RowServer server(src, 40, 30, 120);
    EXPECT_EQ(vtx3ChannelWarpPerspectiveRowsBandsu8(RowServer::Serve, &server, 40, 30, 40, 30,
                                                    identity, 4, nullptr, &col),
              VTX_ERROR_BAD_ARGUMENT);
    // In all four calls no band was delivered: the source failed first, or there was no source or
    // sink to work with.
    EXPECT_EQ(col.calls, 0);
}

TEST(VantixGeometry, WarpReproducesTheSourceAndReadsWhiteOutside) {
    // Six spare bytes per row, the same in source and destination.
    const int w = 50, h = 30, stride = 3 * w + 6;
    const std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(stride) * h, 17);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<uint8_t> out(static_cast<size_t>(stride) * h, 0xEE);
    ASSERT_EQ(vtx3ChannelWarpPerspectiveu8_v2(src.data(), w, h, stride, out.data(), w, h, stride,
                                              identity),
              0);
    for (int y = 0; y < h; ++y) {
        // With the identity the positions are whole numbers and interpolation must return the
        // source bytes exactly, in all three channels.
        for (int x = 0; x < 3 * w; ++x) ASSERT_EQ(out[y * stride + x], src[y * stride + x]);
        // The destination's spare bytes stay at the marker.
        for (int x = 3 * w; x < stride; ++x) ASSERT_EQ(out[y * stride + x], 0xEE);
    }
    // A shift by 10 columns: dst(x, y) = src(x + 10, y), white past the edge.
    const float shift[9] = {1, 0, 10, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(
        vtx3ChannelWarpPerspectiveu8_v2(src.data(), w, h, stride, out.data(), w, h, stride, shift),
        0);
    for (int y = 0; y < h; ++y) {
        // Columns 0 to 39 read the source columns 10 to 49, all within the picture.
        for (int x = 0; x < w - 10; ++x) {
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(out[y * stride + 3 * x + k], src[y * stride + 3 * (x + 10) + k]);
        }
        // From column 41 on, the position is 51 or more, and all neighbours used for interpolation
        // are outside, so the result is pure white without a blend.
        for (int x = w - 9; x < w; ++x) {
            for (int k = 0; k < 3; ++k) ASSERT_EQ(out[y * stride + 3 * x + k], 255);
        }
    }
}

TEST(VantixSvd, KnownMatricesAndTheLayoutTheLineFitReads) {
    // A = R diag(3, 1) R^T with R a rotation by 30 degrees: the vector of the
    // smaller singular value is the second column of R, (-sin, cos).
    const double t = M_PI / 6;
    // The cosine and sine of 30 degrees give the matrix 2.5, 0.866, 0.866, 1.5. Its trace is 4 = 3
    // + 1 and its determinant 3 = 3 * 1, which fits the two singular values.
    const double cs = cos(t), sn = sin(t);
    const float A[4] = {float(3 * cs * cs + sn * sn), float((3 - 1) * cs * sn),
                        float((3 - 1) * cs * sn), float(3 * sn * sn + cs * cs)};
    float w[2], U[4], Vt[4], work1[4], work2[4];
    ASSERT_EQ(vtxSVDf32(A, 2, 2, w, U, Vt, work1, work2), 0);
    // The larger value comes first; the line fit depends on that, as it takes the second vector as
    // the normal.
    EXPECT_NEAR(w[0], 3.0f, 1e-5);
    EXPECT_NEAR(w[1], 1.0f, 1e-5);
    // A singular vector is determined up to its sign, so the product with the expected unit vector
    // may be 1 or -1. Its magnitude is 1 just when both are parallel.
    EXPECT_NEAR(std::fabs(U[2] * -sn + U[3] * cs), 1.0, 1e-5)
        << "U[2], U[3] is not the minor vector";
    // The vectors lie in U row by row: the first two floats are the vector of the larger value. In
    // the usual column layout U[1] and U[2] would be exchanged.
    EXPECT_NEAR(std::fabs(U[0] * cs + U[1] * sn), 1.0, 1e-5);
    // The scatter matrix of two points: (U[2], U[3]) is the line's unit normal.
    const float x0 = 3, y0 = 4, x1 = 13, y1 = 9;
    // The mean is (8, 6.5), and the matrix below becomes 25, 12.5, 12.5, 6.25. Its determinant is
    // 0, because two points lie exactly on a line and have no spread across it.
    const float mx = (x0 + x1) * 0.5f, my = (y0 + y1) * 0.5f;
    const float S[4] = {(x0 * x0 + x1 * x1) * 0.5f - mx * mx, (x0 * y0 + x1 * y1) * 0.5f - mx * my,
                        (x0 * y0 + x1 * y1) * 0.5f - mx * my, (y0 * y0 + y1 * y1) * 0.5f - my * my};
    ASSERT_EQ(vtxSVDf32(S, 2, 2, w, U, Vt, work1, work2), 0);
    EXPECT_NEAR(U[2] * U[2] + U[3] * U[3], 1.0f, 1e-5);
    // The line runs along (10, 5); its normal must be perpendicular to that, for instance (-0.447,
    // 0.894) or the opposite.
    EXPECT_NEAR(U[2] * (x1 - x0) + U[3] * (y1 - y0), 0.0f, 1e-3);
    // The point and the mean have the same distance from the origin along the normal, so the line
    // through the mean passes through the point.
    EXPECT_NEAR(U[2] * x0 + U[3] * y0 - (U[2] * mx + U[3] * my), 0.0f, 1e-3);
    // A 3 x 2 matrix reassembles from transpose(U) * diag(w) * Vt as stored.
    const float B[6] = {1, 2, 3, 4, 5, 7};
    // Two singular values, three left vectors of length 3 and two right vectors of length 2.
    float wb[2], Ub[9], Vb[4];
    // The working arrays may be null.
    ASSERT_EQ(vtxSVDf32(B, 3, 2, wb, Ub, Vb, nullptr, nullptr), 0);
    EXPECT_GE(wb[0], wb[1]);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) {
            double s = 0;
            // Vector k is row k in both arrays, so the sum runs over Ub[k * 3 + i] and Vb[k * 2 +
            // j]. Two terms suffice because there are two singular values; the third left vector
            // takes no part.
            for (int k = 0; k < 2; ++k) s += Ub[k * 3 + i] * wb[k] * Vb[k * 2 + j];
            EXPECT_NEAR(s, B[i * 2 + j], 1e-4);
        }
    }
    // The zero matrix (two coinciding points) still gives a unit vector.
    const float Z[4] = {0, 0, 0, 0};
    ASSERT_EQ(vtxSVDf32(Z, 2, 2, w, U, Vt, work1, work2), 0);
    // Any direction is a valid answer for a zero matrix, so just the length is checked.
    // Normalising a zero vector by division would give NaN and fail here.
    EXPECT_NEAR(U[2] * U[2] + U[3] * U[3], 1.0f, 1e-6);
}

TEST(VantixMemory, AlignmentAndRepeatedSetUp) {
    // 0 stands for no particular wish. The values below 16 must still give at least 16, as the
    // check with std::max demands.
    for (const uint32_t align : {0u, 1u, 8u, 16u, 32u, 64u, 128u, 4096u}) {
        void* p = vtxMemAlloc(100, align);
        ASSERT_NE(p, nullptr) << align;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % std::max(16u, align), 0u) << align;
        // Touches all 100 bytes, so the block has to be usable in full after its start was moved
        // to the boundary.
        memset(p, 1, 100);
        // Memory from vtxMemAlloc goes back through vtxMemFree, not through free: an aligned
        // address need not be the one the system allocator handed out.
        vtxMemFree(p);
    }
    // 24 is a multiple of 8 but not a power of two.
    EXPECT_EQ(vtxMemAlloc(64, 24), nullptr);
    // A size of zero yields a real pointer, so null can be read as failure without looking at the
    // size. The pointer has to be freed like any other.
    void* z = vtxMemAlloc(0, 16);
    EXPECT_NE(z, nullptr);
    vtxMemFree(z);
    // Freeing null is allowed and does nothing, as with free.
    vtxMemFree(nullptr);
    // Set-up is done three times in a row before the first tear-down, as happens when several
    // users of the library initialise it independently.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(vtxSetOperationMode(3), 0);
        EXPECT_EQ(vtxMemInit(), 0);
    }
    for (int i = 0; i < 3; ++i) {
        // Tear-down reports success every time, and so does the clean-up after it.
        EXPECT_EQ(vtxMemDeInit(), 0);
        EXPECT_EQ(vtxCleanUp(), 0);
    }
}

#ifdef __linux__
// Linux lists one directory per thread of the process under this path. Entries that begin with a
// dot are the directory itself and its parent and are not counted. If the directory cannot be
// opened the result is 0.
int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST(VantixThreads, PrimitivesRunOnTheCallersThread) {
    // Measured before the first primitive runs, so threads that were already there, such as those
    // of other libraries, do not count against it.
    const int before = ThreadCount();
    const int w = 1024, h = 768;
    const std::vector<uint8_t> grey = RandomBytes(static_cast<size_t>(w) * h, 1);
    // The output has room for three channels, so it serves the grey results and the warp alike;
    // rgb is declared after it because it takes its size.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3), rgb = RandomBytes(out.size(), 2);
    std::vector<int16_t> gx(w * h), gy(w * h);
    EXPECT_EQ(vtxFilterGaussian5x5u8_v2(grey.data(), w, h, w, out.data(), w, 1), 0);
    EXPECT_EQ(vtxFilterCannyu8(grey.data(), w, h, w, 3, 50, 100, 1, out.data(), w, gx.data(),
                               gy.data(), 2 * w),
              0);
    EXPECT_EQ(vtxScaleu8(grey.data(), w, h, w, out.data(), 300, 200, 300, 2), 0);
    const float m[9] = {0.9f, 0.1f, 3, -0.05f, 1.1f, 2, 0.0001f, 0.0002f, 1};
    EXPECT_EQ(vtx3ChannelWarpPerspectiveu8_v2(rgb.data(), w, h, 3 * w, out.data(), w, h, 3 * w, m),
              0);
    std::vector<float> spectrum(2 * 512 * 512);
    // Transforms the top left 512 x 512 part of the grey picture: the row step stays that of the
    // full width.
    EXPECT_EQ(vtxFFTu8(grey.data(), 512, 512, w, spectrum.data(), 8 * 512), 0);
    EXPECT_EQ(vtxIFFTf32(spectrum.data(), 1024, 512, 8 * 512, out.data(), 512), 0);
    // A worker pool started by one of the calls and still waiting for work would raise the count.
    EXPECT_EQ(ThreadCount(), before);
}
#endif

TEST(VantixSizes, TinyImagesWorkEverywhere) {
    // Kernels larger than the image, single rows and columns: every primitive
    // must accept them and stay inside the buffers.
    for (const auto& size :
         std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {3, 2}, {2, 5}}) {
        const int w = size.first, h = size.second;
        const std::vector<uint8_t> g = RandomBytes(static_cast<size_t>(w) * h, 3);
        // Four bytes per pixel cover both the RGB and the RGBA reading of the same bytes.
        const std::vector<uint8_t> rgb = RandomBytes(static_cast<size_t>(w) * h * 4, 4);
        // At width 1 there is no complete chroma pair and 2 * (w / 2) is 0; the calls below raise
        // the row step to 1 in that case, and the two extra bytes leave room for it.
        std::vector<uint8_t> o(static_cast<size_t>(w) * h * 4), c(static_cast<size_t>(w) * h + 2);
        std::vector<int16_t> gx(w * h), gy(w * h);
        std::vector<float> spectrum(2 * w * h), lines(4 * 8);
        // All 25 weights differ and add up to 325, so with a shift of 4 bright pixels saturate.
        // Here the kernel is larger than the image in at least one direction for each of the sizes
        // except none wider than 3 or higher than 5.
        const int16_t k[25] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                               14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
        const std::string at = std::to_string(w) + "x" + std::to_string(h);
        EXPECT_EQ(vtxColorRGB888ToGrayu8(rgb.data(), w, h, 3 * w, o.data(), w), 0) << at;
        EXPECT_EQ(vtxColorRGB888ToHSV888u8(rgb.data(), w, h, 3 * w, o.data(), 3 * w), 0) << at;
        // The luma goes to o and the chroma to c. The chroma is the input of the conversion back,
        // so this call has to come first.
        EXPECT_EQ(vtxColorRGBA8888ToYCbCr420PseudoPlanaru8(rgb.data(), w, h, 4 * w, o.data(),
                                                           c.data(), w, std::max(1, 2 * (w / 2))),
                  0)
            << at;
        EXPECT_EQ(vtxColorYCbCr420PseudoPlanarToRGB888u8(g.data(), c.data(), w, h, w,
                                                         std::max(1, 2 * (w / 2)), o.data(), 3 * w),
                  0)
            << at;
        EXPECT_EQ(vtxFilterGaussian5x5u8_v2(g.data(), w, h, w, o.data(), w, 1), 0) << at;
        EXPECT_EQ(vtxBoxFilter3x3u8(g.data(), w, h, w, o.data(), w), 0) << at;
        EXPECT_EQ(vtxFilterConvolveMxNu8(k, 5, 5, 4, g.data(), w, h, w, o.data(), w, 1, 0), 0)
            << at;
        EXPECT_EQ(vtxFilterSobel7x7u8s16(g.data(), w, h, w, gx.data(), gy.data(), 2 * w, 2, 9), 0)
            << at;
        EXPECT_EQ(vtxImageGradientPlanars16_v2(g.data(), w, h, w, gx.data(), gy.data(), 2 * w), 0)
            << at;
        EXPECT_EQ(vtxFilterCannyu8(g.data(), w, h, w, 3, 10, 20, 1, o.data(), w, gx.data(),
                                   gy.data(), 2 * w),
                  0)
            << at;
        // Reads what the edge detector left in o, so it must stay directly behind that call; the
        // next one overwrites the buffer.
        for (int i = 0; i < w * h; ++i) EXPECT_TRUE(o[i] == 0 || o[i] == 255) << at;
        EXPECT_EQ(vtxScaleu8(g.data(), w, h, w, o.data(), 3, 3, 3, 2), 0) << at;
        // Starts at -1 so that the 0 expected below has to be written by the call.
        int32_t n = -1;
        EXPECT_EQ(vtxHoughLineu8(g.data(), w, h, w, 0.2f, 8, &n, lines.data()), 0) << at;
        EXPECT_EQ(n, 0) << at;
        // Half a pixel to the right and down, so even a 1 x 1 picture is interpolated between its
        // pixel and the white outside.
        const float m[9] = {1, 0, 0.5f, 0, 1, 0.5f, 0, 0, 1};
        EXPECT_EQ(
            vtx3ChannelWarpPerspectiveu8_v2(rgb.data(), w, h, 3 * w, o.data(), w, h, 3 * w, m), 0)
            << at;
        EXPECT_EQ(vtxFFTu8(g.data(), w, h, w, spectrum.data(), 8 * w), 0) << at;
        // The pair of transforms is run on the grey bytes, and the round trip has to give them
        // back exactly even for one pixel.
        EXPECT_EQ(vtxIFFTf32(spectrum.data(), 2 * w, h, 8 * w, o.data(), w), 0) << at;
        for (int i = 0; i < w * h; ++i) EXPECT_EQ(o[i], g[i]) << at;
    }
}

TEST(VantixArguments, UnusableArgumentsAreRefusedWithoutWriting) {
    // Every call gets a valid set of arguments except one; the output buffers
    // are filled with a marker that must survive.
    uint8_t src[64 * 4] = {};
    // The output arrays are larger than a 4 x 4 result needs, so a call that wrongly goes ahead
    // writes into them and is detected by the marker.
    uint8_t dst[64 * 4];
    int16_t gx[32 * 4], gy[32 * 4];
    float fdst[128 * 4];
    // -5 is no possible number of lines, which makes it a marker for the count.
    int32_t count = -5;
    const int16_t k9[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float pts[8] = {0, 0, 9, 0, 9, 9, 0, 9};
    // One NaN among otherwise good corners; the transform has to look at the values and not just
    // at the pointers.
    const float nanPts[8] = {0, NAN, 9, 0, 9, 9, 0, 9};
    float coeffs[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The NaN sits in the middle of the identity, where no test for a zero determinant would find
    // it, since comparisons with NaN are false.
    const float nanCoeffs[9] = {1, 0, 0, 0, NAN, 0, 0, 0, 1};
    float A[4] = {1, 2, 3, 4}, w[2], U[4], Vt[4];
    struct Case {
        const char* name;
        // The lambdas capture the buffers by reference and run in the loop below, after the
        // markers have been set, not when the table is built.
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"grey null src", [&] { return vtxColorRGB888ToGrayu8(nullptr, 4, 4, 12, dst, 4); }},
        {"grey zero width", [&] { return vtxColorRGB888ToGrayu8(src, 0, 4, 12, dst, 4); }},
        {"grey negative height", [&] { return vtxColorRGB888ToGrayu8(src, 4, -1, 12, dst, 4); }},
        {"grey short src stride", [&] { return vtxColorRGB888ToGrayu8(src, 4, 4, 11, dst, 4); }},
        {"grey short dst stride", [&] { return vtxColorRGB888ToGrayu8(src, 4, 4, 12, dst, 3); }},
        {"rgba short stride", [&] { return vtxColorRGB888ToRGBA8888u8(src, 4, 4, 12, dst, 15); }},
        {"hsv null dst", [&] { return vtxColorRGB888ToHSV888u8(src, 4, 4, 12, nullptr, 12); }},
        {"to 420 null chroma",
         [&] { return vtxColorRGB888ToYCbCr420PseudoPlanaru8(src, 4, 4, 12, dst, nullptr, 4, 4); }},
        {"to 420 short chroma stride",
         [&] {
             // Four pixels across make two chroma pairs, or four bytes, and the step given is 3.
             // The rest of the call is in order.
             return vtxColorRGBA8888ToYCbCr420PseudoPlanaru8(src, 4, 4, 16, dst, dst + 16, 4, 3);
         }},
        {"from 420 short luma stride",
         [&] { return vtxColorYCbCr420PseudoPlanarToRGB888u8(src, src, 4, 4, 3, 4, dst, 12); }},
        {"from 420 null chroma",
         [&] {
             // The luma plane is given and the chroma plane missing, so both inputs have to be
             // checked separately.
             return vtxColorYCbCr420PseudoPlanarToRGBA8888u8(src, nullptr, 4, 4, 4, 4, dst, 16);
         }},
        {"swap short stride", [&] { return vtxColorCbCrSwapu8(src, 4, 2, 7, dst, 8); }},
        {"gauss bad border", [&] { return vtxFilterGaussian3x3u8_v2(src, 4, 4, 4, dst, 4, 4); }},
        {"gauss5 border 0", [&] { return vtxFilterGaussian5x5u8_v2(src, 4, 4, 4, dst, 4, 0); }},
        {"box short stride", [&] { return vtxBoxFilter3x3u8(src, 4, 4, 4, dst, 2); }},
        {"convolve null kernel",
         [&] { return vtxFilterConvolveMxNu8(nullptr, 3, 3, 3, src, 4, 4, 4, dst, 4, 2, 0); }},
        {"convolve zero rows",
         [&] { return vtxFilterConvolveMxNu8(k9, 0, 9, 3, src, 4, 4, 4, dst, 4, 2, 0); }},
        {"convolve negative shift",
         [&] { return vtxFilterConvolveMxNu8(k9, 1, 9, -1, src, 4, 4, 4, dst, 4, 2, 0); }},
        {"convolve shift 32",
         [&] { return vtxFilterConvolveMxNu8(k9, 1, 9, 32, src, 4, 4, 4, dst, 4, 2, 0); }},
        {"convolve bad border",
         [&] { return vtxFilterConvolveMxNu8(k9, 1, 9, 3, src, 4, 4, 4, dst, 4, 5, 0); }},
        {"sobel odd gradient stride",
         [&] { return vtxFilterSobel3x3u8s16(src, 4, 4, 4, gx, gy, 9, 2, 0); }},
        {"sobel short gradient stride",
         [&] { return vtxFilterSobel5x5u8s16(src, 4, 4, 4, gx, gy, 6, 2, 0); }},
        {"sobel same planes",
         [&] { return vtxFilterSobel7x7u8s16(src, 4, 4, 4, gx, gx, 8, 2, 0); }},
        {"gradient null gy",
         [&] { return vtxImageGradientPlanars16_v2(src, 4, 4, 4, gx, nullptr, 8); }},
        {"canny aperture 4",
         [&] { return vtxFilterCannyu8(src, 4, 4, 4, 4, 1, 2, 1, dst, 4, gx, gy, 8); }},
        {"canny norm 0",
         [&] { return vtxFilterCannyu8(src, 4, 4, 4, 3, 1, 2, 0, dst, 4, gx, gy, 8); }},
        {"canny null edges",
         [&] { return vtxFilterCannyu8(src, 4, 4, 4, 3, 1, 2, 1, nullptr, 4, gx, gy, 8); }},
        {"canny from gradients norm 3",
         [&] { return vtxFilterCannyGradientss16(gx, gy, 8, 4, 4, 1, 2, 3, dst, 4); }},
        {"canny from gradients odd stride",
         [&] { return vtxFilterCannyGradientss16(gx, gy, 7, 3, 4, 1, 2, 1, dst, 4); }},
        {"canny from gradients null gy",
         [&] { return vtxFilterCannyGradientss16(gx, nullptr, 8, 4, 4, 1, 2, 1, dst, 4); }},
        {"canny from gradients zero width",
         [&] { return vtxFilterCannyGradientss16(gx, gy, 8, 0, 4, 1, 2, 1, dst, 4); }},
        {"scale bad mode", [&] { return vtxScaleu8(src, 4, 4, 4, dst, 2, 2, 2, 3); }},
        {"scale zero dst width", [&] { return vtxScaleu8(src, 4, 4, 4, dst, 0, 2, 2, 1); }},
        {"hough null count", [&] { return vtxHoughLineu8(src, 4, 4, 4, 0.2f, 4, nullptr, fdst); }},
        {"hough null lines",
         [&] { return vtxHoughLineu8(src, 4, 4, 4, 0.2f, 4, &count, nullptr); }},
        {"hough zero threshold",
         [&] { return vtxHoughLineu8(src, 4, 4, 4, 0.0f, 4, &count, fdst); }},
        {"hough nan threshold", [&] { return vtxHoughLineu8(src, 4, 4, 4, NAN, 4, &count, fdst); }},
        {"hough negative max",
         [&] { return vtxHoughLineu8(src, 4, 4, 4, 0.2f, -1, &count, fdst); }},
        {"perspective null", [&] { return vtxGetPerspectiveTransformf32(pts, nullptr, fdst); }},
        {"perspective nan", [&] { return vtxGetPerspectiveTransformf32(nanPts, pts, fdst); }},
        {"warp null coeffs",
         [&] { return vtx3ChannelWarpPerspectiveu8_v2(src, 4, 4, 12, dst, 4, 4, 12, nullptr); }},
        {"warp nan coeffs",
         [&] { return vtx3ChannelWarpPerspectiveu8_v2(src, 4, 4, 12, dst, 4, 4, 12, nanCoeffs); }},
        {"warp in place",
         [&] { return vtx3ChannelWarpPerspectiveu8_v2(dst, 4, 4, 12, dst, 4, 4, 12, coeffs); }},
        {"fft short stride", [&] { return vtxFFTu8(src, 4, 4, 4, fdst, 31); }},
        {"fft unaligned stride", [&] { return vtxFFTu8(src, 4, 4, 4, fdst, 34); }},
        {"ifft odd width", [&] { return vtxIFFTf32(fdst, 7, 4, 32, dst, 4); }},
        {"ifft short dst stride", [&] { return vtxIFFTf32(fdst, 8, 4, 32, dst, 3); }},
        {"svd null U", [&] { return vtxSVDf32(A, 2, 2, w, nullptr, Vt, nullptr, nullptr); }},
        {"svd zero rows", [&] { return vtxSVDf32(A, 0, 2, w, U, Vt, nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        // Renewed for each case, so a call that does write is reported once and does not spoil the
        // cases after it.
        memset(dst, 0xA5, sizeof dst);
        memset(gx, 0xA5, sizeof gx);
        memset(gy, 0xA5, sizeof gy);
        memset(fdst, 0xA5, sizeof fdst);
        count = -5;
        // Any nonzero code will do; the table fixes that a call is refused and not with which
        // code.
        EXPECT_NE(c.call(), 0) << c.name;
        // Collected in one flag and reported after all buffers have been read, which gives one
        // message with the case's name instead of hundreds for single bytes.
        bool untouched = count == -5;
        for (uint8_t b : dst) untouched = untouched && b == 0xA5;
        // The typed arrays are read byte by byte. For the floats this also avoids comparing
        // values, since a byte pattern is what was stored.
        for (size_t i = 0; i < sizeof gx; ++i)
            untouched = untouched && reinterpret_cast<uint8_t*>(gx)[i] == 0xA5;
        for (size_t i = 0; i < sizeof gy; ++i)
            untouched = untouched && reinterpret_cast<uint8_t*>(gy)[i] == 0xA5;
        for (size_t i = 0; i < sizeof fdst; ++i)
            untouched = untouched && reinterpret_cast<uint8_t*>(fdst)[i] == 0xA5;
        EXPECT_TRUE(untouched) << c.name << " wrote output";
    }
}

}  // namespace
