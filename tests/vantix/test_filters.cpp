// Filters, gradients, resampling, Canny and Hough of the image-primitives layer.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vantix/vantix.h"

namespace {

// An 8-bit image with a few spare bytes at the end of each row. Pixel (x, y) lies at y * stride +
// x, so index y * stride + w is the first padding byte, and the tests read it after a call to see
// whether a filter wrote past the row.
struct Plane {
    // These stay declared ahead of px: members are initialised in declaration order, and the size
    // of px is computed from stride.
    int w, h, stride;
    std::vector<uint8_t> px;
    // The fill value also goes into the padding, so a destination made with 0xEE carries its own
    // marker there.
    Plane(int w_, int h_, uint8_t fill = 0, int pad = 3)
        : w(w_), h(h_), stride(w_ + pad), px(static_cast<size_t>(stride) * h_, fill) {}
    // Neither overload checks its range. An x from w to stride - 1 lands in the padding of the
    // same row, and a larger one in the next row.
    uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * stride + x]; }
    uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * stride + x]; }
};

// A pair of 16-bit gradient planes sharing one row step. The step is kept in bytes because the
// filters take it that way, while the accessors halve it to index int16 elements. For w = 23 it is
// 50 bytes, or 25 elements, of which columns 23 and 24 are padding. The vectors start out as
// zeros.
struct Grad {
    int w, h, stride;  // bytes
    std::vector<int16_t> gx, gy;
    Grad(int w_, int h_)
        : w(w_), h(h_), stride(2 * w_ + 4), gx(stride / 2 * h_), gy(stride / 2 * h_) {}
    // The names x and y mean the horizontal and vertical derivative, not a coordinate; the
    // arguments are column first, then row.
    int16_t x(int c, int r) const { return gx[r * (stride / 2) + c]; }
    int16_t y(int c, int r) const { return gy[r * (stride / 2) + c]; }
};

// The noise runs through the padding as well, so a filter that reads past the last column picks up
// a random value instead of a harmless zero. The output of mt19937 is fixed by the standard, which
// makes a seed give the same picture on every platform.
Plane RandomPlane(int w, int h, uint32_t seed) {
    Plane p(w, h);
    std::mt19937 rng(seed);
    for (auto& b : p.px) b = static_cast<uint8_t>(rng());
    return p;
}

TEST(VantixFilters, GaussianAndBoxKernels) {
    // An impulse shows the kernel; a flat image shows the border handling.
    struct Case {
        int which;             // 0 gauss3, 1 gauss5, 2 box
        std::vector<int> row;  // expected centre row of the response to 160 (gauss) / 90 (box)
    };
    const Case cases[] = {
        {0, {0, 20, 40, 20, 0}}, {1, {4, 16, 24, 16, 4}}, {2, {0, 10, 10, 10, 0}}};
    for (const Case& c : cases) {
        // With the impulse at (4, 4) of a 9 x 9 image, even the 5 x 5 kernel's response stays
        // clear of the frame, so the border selector has no influence on these values. The 3 x 3
        // Gaussian gives 160 * 4 / 16 = 40 in the centre and 160 * 2 / 16 = 20 beside it; the box
        // gives 90 / 9 = 10.
        Plane src(9, 9);
        // Gaussian 5x5: [1 4 6 4 1]^2 / 256 of 64 has centre 36 * 64 / 256 = 9.
        src.at(4, 4) = c.which == 0 ? 160 : (c.which == 1 ? 64 : 90);
        // The destination starts as 0xEE so that a pixel the filter skips cannot pass for a
        // computed zero.
        Plane dst(9, 9, 0xEE);
        int32_t rc = 0;
        if (c.which == 0)
            rc = vtxFilterGaussian3x3u8_v2(src.px.data(), 9, 9, src.stride, dst.px.data(),
                                           dst.stride, 1);
        if (c.which == 1)
            rc = vtxFilterGaussian5x5u8_v2(src.px.data(), 9, 9, src.stride, dst.px.data(),
                                           dst.stride, 1);
        if (c.which == 2)
            rc = vtxBoxFilter3x3u8(src.px.data(), 9, 9, src.stride, dst.px.data(), dst.stride);
        ASSERT_EQ(rc, 0);
        if (c.which == 1) {
            // Centre row of 64 * [1 4 6 4 1] * 6 / 256: 1.5, 6, 9, 6, 1.5 -> rounded.
            EXPECT_EQ(dst.at(4, 4), 9);
            // The direct neighbours carry the weight 6 * 4, so 64 * 24 / 256 = 6 on both sides;
            // unequal values would mean a shifted kernel.
            EXPECT_EQ(dst.at(3, 4), 6);
            EXPECT_EQ(dst.at(5, 4), 6);
            // The corner is four pixels away from the impulse in both directions, outside the
            // reach of a 5 x 5 kernel.
            EXPECT_EQ(dst.at(0, 0), 0);
        } else {
            // The five expected values cover columns 2 to 6 of row 4, so for the 3 x 3 kernels the
            // outer two must be zero and prove that the response is no wider than the kernel.
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(dst.at(2 + x, 4), c.row[x]) << c.which << " x " << x;
        }
        for (int y = 0; y < 9; ++y)
            EXPECT_EQ(dst.px[y * dst.stride + 9], 0xEE) << "padding written";
    }
    // Repeated edge (selectors 1 and 2): a flat image stays flat to the last
    // pixel; a constant 0 border (selector 3) darkens it.
    Plane flat(12, 7, 200), out(12, 7), out0(12, 7);
    ASSERT_EQ(
        vtxFilterGaussian5x5u8_v2(flat.px.data(), 12, 7, flat.stride, out.px.data(), out.stride, 1),
        0);
    ASSERT_EQ(vtxFilterGaussian3x3u8_v2(flat.px.data(), 12, 7, flat.stride, out0.px.data(),
                                        out0.stride, 3),
              0);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 12; ++x) EXPECT_EQ(out.at(x, y), 200);
    }
    // At the corner the kernel columns inside the image weigh 2 + 1 of 4, and the rows likewise,
    // which leaves 3 * 3 = 9 of 16. 200 * 9 / 16 is 112.5, so the expected 113 also fixes that a
    // half is rounded up.
    EXPECT_EQ(out0.at(0, 0), 113);  // 200 * 9/16 rounded
    // Here the whole kernel lies inside the image and the zero border must not be felt.
    EXPECT_EQ(out0.at(5, 3), 200);
}

TEST(VantixFilters, ConvolveMatchesTheDefinition) {
    // Asymmetric kernels catch flipped or transposed kernels and a wrong anchor.
    struct Case {
        // The kernel has M rows and N columns; the sum of products is shifted right by shift. The
        // value matters for border selector 3 and has to be ignored by the others.
        int M, N, shift, border, value;
        // Row by row, M * N entries.
        std::vector<int16_t> k;
    };
    const std::vector<int16_t> ones9(9, 1);
    // The cases reach both ends of the clamp. Nine ones over white pixels sum to 2295, and 2295 >>
    // 3 = 286 must come out as 255, while the kernels with negative entries can drive the sum
    // below zero. The even sizes show on which side of the centre the anchor falls.
    const Case cases[] = {
        {1, 9, 3, 2, 0, ones9},
        {9, 1, 3, 2, 0, ones9},
        {2, 3, 2, 3, 77, {1, 2, 3, -1, 0, 4}},
        {3, 3, 4, 1, 0, {0, -2, 5, 1, 7, 0, 3, -1, 2}},
        {3, 2, 0, 3, 255, {-1, 1, -2, 2, 0, 1}},
    };
    const int w = 23, h = 17;
    const Plane src = RandomPlane(w, h, 21);
    for (const Case& c : cases) {
        Plane dst(w, h, 0xEE);
        ASSERT_EQ(vtxFilterConvolveMxNu8(c.k.data(), c.M, c.N, c.shift, src.px.data(), w, h,
                                         src.stride, dst.px.data(), dst.stride, c.border, c.value),
                  0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The reference is written out straight from the definition, with no separable
                // passes or shortcuts, so that it shares no technique with the filter it judges.
                long sum = 0;
                for (int i = 0; i < c.M; ++i) {
                    for (int j = 0; j < c.N; ++j) {
                        // The kernel is laid over the picture unflipped, with its anchor at (M /
                        // 2, N / 2). For M = 2 the row offsets are -1 and 0, so an even kernel
                        // reaches one pixel further up or left than down or right.
                        int sy = y + i - c.M / 2, sx = x + j - c.N / 2;
                        int v;
                        if (sx >= 0 && sx < w && sy >= 0 && sy < h) {
                            v = src.at(sx, sy);
                        } else if (c.border == 3) {
                            v = c.value;
                        } else {
                            // Clamping both coordinates repeats the nearest edge pixel, and for a
                            // position beyond a corner it yields the corner pixel. Selectors 1 and
                            // 2 both end up here and must therefore agree.
                            v = src.at(std::min(std::max(sx, 0), w - 1),
                                       std::min(std::max(sy, 0), h - 1));
                        }
                        sum += c.k[i * c.N + j] * v;
                    }
                }
                // The shift drops the fraction without rounding: 15 >> 3 is 1. The clamp has to
                // follow the shift, since clamping the raw sum first would cut 2040 down to 255
                // before dividing it.
                const long r = sum >> c.shift;
                // The L suffixes are needed because std::min and std::max deduce one type from
                // both arguments and r is a long.
                ASSERT_EQ(dst.at(x, y), std::min(255L, std::max(0L, r)))
                    << c.M << "x" << c.N << " at " << x << "," << y;
            }
            EXPECT_EQ(dst.px[y * dst.stride + w], 0xEE);
        }
    }
}

// The Sobel sums in the processor's clone or in the plain form for a scope.
struct SobelClonesAllowed {
    // The switch is global to the library, so the choice holds for all Sobel calls made while this
    // object lives.
    explicit SobelClonesAllowed(bool allow) { vtxAllowSobelClones(allow ? 1 : 0); }
    // Runs also when a failing ASSERT leaves the test early, so later tests start with clones
    // allowed. It sets the switch to 1 and does not bring back an earlier state, which means an
    // inner scope would also end the effect of an outer one.
    ~SobelClonesAllowed() { vtxAllowSobelClones(1); }
};

TEST(VantixFilters, SobelPairsWithRepeatedEdgesAreTheToolkitsResponses) {
    // The 3 x 3 and 5 x 5 pairs are computed without the toolkit; every
    // response must be the one its filter gives with a replicated border:
    // random pictures, the largest responses (0/255 checkerboards and
    // stripes, lone bright and dark pixels), sizes below the kernel, widths
    // around the vector steps, padded strides, and a source that overlaps the
    // gradient planes; in the form chosen for the processor and in the plain
    // one.
    enum Fill { kRandom, kChecker, kStripesX, kStripesY, kImpulse, kHole, kFlat };
    struct Case {
        int w, h, fill;
    };
    // The sizes matter as much as the patterns: 1 x 1 to 4 x 3 are smaller than the 5 x 5 kernel,
    // so several taps fall on the same repeated pixel, and 15, 16, 17, 31, 33 and 641 leave
    // different remainders after whole vectors.
    const Case cases[] = {{1, 1, kRandom},   {1, 7, kRandom},    {7, 1, kRandom},
                          {2, 2, kChecker},  {3, 4, kRandom},    {4, 3, kImpulse},
                          {5, 5, kHole},     {8, 9, kRandom},    {15, 6, kChecker},
                          {16, 16, kRandom}, {17, 5, kStripesX}, {23, 11, kStripesY},
                          {31, 8, kChecker}, {33, 33, kImpulse}, {77, 40, kRandom},
                          {64, 3, kHole},    {12, 12, kFlat},    {640, 480, kRandom},
                          {641, 37, kChecker}};
    for (const bool clones : {true, false}) {
    SCOPED_TRACE(clones ? "clone for the processor" : "plain form");
    const SobelClonesAllowed allowed(clones);
    // Seeded anew for each form, so both of them see the same random pictures and a failure in
    // just one points at that form.
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        Plane p(c.w, c.h, 0, 5);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                uint8_t v = 0;
                switch (c.fill) {
                    case kRandom: v = static_cast<uint8_t>(rng()); break;
                    case kChecker: v = ((x + y) & 1) ? 255 : 0; break;
                    // The stripes are two pixels wide. With a period of two, the pixels left and
                    // right of any position would be equal and the horizontal differences would
                    // cancel in the interior.
                    case kStripesX: v = ((x / 2) & 1) ? 255 : 0; break;
                    case kStripesY: v = ((y / 2) & 1) ? 0 : 255; break;
                    case kImpulse: v = (x == c.w / 2 && y == c.h / 2) ? 255 : 0; break;
                    // A white picture whose first row and last column are black, which places
                    // strong steps right where the edge pixels are repeated.
                    case kHole: v = (x == c.w - 1 || y == 0) ? 0 : 255; break;
                    default: v = 200; break;
                }
                p.at(x, y) = v;
            }
        }
        // The matrix wraps the plane's memory without copying it, so p must outlive src, and the
        // row step has to be passed because of the padding.
        const cv::Mat src(c.h, c.w, CV_8UC1, p.px.data(), static_cast<size_t>(p.stride));
        for (int size : {3, 5}) {
            // Both selectors have to mean a repeated edge here; the border value 7 passed along
            // would show up in the frame if it were used.
            for (int border : {1, 2}) {
                cv::Mat rx, ry;
                // Scale 1 and offset 0 keep the raw sums. These fit int16 without saturation: at
                // most 4 * 255 = 1020 for size 3 and 48 * 255 = 12240 for size 5, so the
                // comparison is exact.
                cv::Sobel(src, rx, CV_16S, 1, 0, size, 1, 0, cv::BORDER_REPLICATE);
                cv::Sobel(src, ry, CV_16S, 0, 1, size, 1, 0, cv::BORDER_REPLICATE);
                Grad g(c.w, c.h);
                const int32_t rc =
                    size == 3 ? vtxFilterSobel3x3u8s16(p.px.data(), c.w, c.h, p.stride,
                                                       g.gx.data(), g.gy.data(), g.stride, border, 7)
                              : vtxFilterSobel5x5u8s16(p.px.data(), c.w, c.h, p.stride,
                                                       g.gx.data(), g.gy.data(), g.stride, border, 7);
                ASSERT_EQ(rc, 0);
                for (int y = 0; y < c.h; ++y) {
                    for (int x = 0; x < c.w; ++x) {
                        ASSERT_EQ(g.x(x, y), rx.at<int16_t>(y, x))
                            << size << "x" << size << " " << c.w << "x" << c.h << " at " << x
                            << "," << y;
                        ASSERT_EQ(g.y(x, y), ry.at<int16_t>(y, x))
                            << size << "x" << size << " " << c.w << "x" << c.h << " at " << x
                            << "," << y;
                    }
                }
                // The gradient rows' padding is left alone.
                for (int y = 0; y < c.h; ++y) {
                    // Columns w and w + 1 are the two padding elements of a gradient row and still
                    // hold the zeros the vectors were created with.
                    EXPECT_EQ(g.x(c.w, y), 0);
                    EXPECT_EQ(g.y(c.w + 1, y), 0);
                }
            }
            // In place: the source is the start of the gx plane's memory.
            if (c.w >= 2) {
                cv::Mat rx, ry;
                cv::Sobel(src, rx, CV_16S, 1, 0, size, 1, 0, cv::BORDER_REPLICATE);
                cv::Sobel(src, ry, CV_16S, 0, 1, size, 1, 0, cv::BORDER_REPLICATE);
                // Source and gx share one buffer here, so the source's row step is that of the
                // gradients. Writing gx(x) covers the bytes 2x and 2x + 1, which are source pixels
                // further right in the same row, so a filter that reads pixels after writing
                // beside them gives wrong sums.
                Grad g(c.w, c.h);
                uint8_t* shared = reinterpret_cast<uint8_t*>(g.gx.data());
                for (int y = 0; y < c.h; ++y)
                    memcpy(shared + static_cast<size_t>(y) * g.stride, &p.at(0, y), c.w);
                const int32_t rc =
                    size == 3 ? vtxFilterSobel3x3u8s16(shared, c.w, c.h, g.stride, g.gx.data(),
                                                       g.gy.data(), g.stride, 2, 0)
                              : vtxFilterSobel5x5u8s16(shared, c.w, c.h, g.stride, g.gx.data(),
                                                       g.gy.data(), g.stride, 2, 0);
                ASSERT_EQ(rc, 0);
                for (int y = 0; y < c.h; ++y) {
                    for (int x = 0; x < c.w; ++x) {
                        // The expected responses come from the picture in p, which is a separate
                        // buffer and is not changed by the in-place call.
                        ASSERT_EQ(g.x(x, y), rx.at<int16_t>(y, x)) << "in place " << size;
                        ASSERT_EQ(g.y(x, y), ry.at<int16_t>(y, x)) << "in place " << size;
                    }
                }
            }
        }
    }
    }
}

TEST(VantixFilters, SobelOnARampAndTheBorderValue) {
    // Interior response to a unit horizontal slope: 8, 128, 2048 for 3, 5, 7
    // (the 7x7 response of slope 10 saturates to the int16 range).
    struct Case {
        // The response is the derivative sum times the smoothing sum. For size 3 that is 2 * 4 =
        // 8; for size 5, [-1 -2 0 2 1] on a unit slope gives 8, times 16 is 128; for size 7 it is
        // 32 * 64 = 2048.
        int size, perUnit;
    };
    const Case cases[] = {{3, 8}, {5, 128}, {7, 2048}};
    const int w = 30, h = 20;
    Plane ramp(w, h);
    for (int y = 0; y < h; ++y) {
        // The slope is 2 per column and the brightest column holds 58, so nothing wraps in a byte.
        for (int x = 0; x < w; ++x) ramp.at(x, y) = static_cast<uint8_t>(x * 2);
    }
    for (const Case& c : cases) {
        Grad g(w, h);
        int32_t rc = 0;
        // Picks the filter for the current aperture, so that the checks below are the same for all
        // three sizes. It captures c by reference and is meant for use inside this pass of the
        // loop.
        auto run = [&](const Plane& p, Grad& out, int border, int value) {
            if (c.size == 3)
                return vtxFilterSobel3x3u8s16(p.px.data(), w, h, p.stride, out.gx.data(),
                                              out.gy.data(), out.stride, border, value);
            if (c.size == 5)
                return vtxFilterSobel5x5u8s16(p.px.data(), w, h, p.stride, out.gx.data(),
                                              out.gy.data(), out.stride, border, value);
            return vtxFilterSobel7x7u8s16(p.px.data(), w, h, p.stride, out.gx.data(), out.gy.data(),
                                          out.stride, border, value);
        };
        rc = run(ramp, g, 2, 0);
        ASSERT_EQ(rc, 0);
        // Pixels closer than half the aperture to the frame see repeated columns, where the ramp
        // is flat, and would give a smaller response; they are left out.
        const int r = c.size / 2;
        for (int y = r; y < h - r; ++y) {
            for (int x = r; x < w - r; ++x) {
                // The slope of 2 doubles the unit response: 16, 256 and 4096. The rows are
                // identical, so the vertical derivative must vanish exactly.
                ASSERT_EQ(g.x(x, y), std::min(32767, 2 * c.perUnit)) << c.size;
                ASSERT_EQ(g.y(x, y), 0) << c.size;
            }
        }
        // A flat image with a border of its own value, or with the edge repeated
        // (selector 2, whatever the value), has no gradient anywhere; with a
        // constant border 0 (selector 3) the frame lights up.
        Plane flat(w, h, 90);
        // Three planes for three borders: the constant equal to the image, the constant 0, and the
        // repeated edge with a value of 0 that must not be used.
        Grad same(w, h), zero(w, h), repeated(w, h);
        ASSERT_EQ(run(flat, same, 3, 90), 0);
        ASSERT_EQ(run(flat, zero, 3, 0), 0);
        ASSERT_EQ(run(flat, repeated, 2, 0), 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(repeated.x(x, y), 0);
                ASSERT_EQ(repeated.y(x, y), 0);
            }
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(same.x(x, y), 0);
                ASSERT_EQ(same.y(x, y), 0);
            }
        }
        // Beyond the right edge lie zeros, so the picture falls there and gx is negative; at the
        // left and top it rises. For size 3 the magnitude is 4 * 90 = 360. The larger apertures
        // give other magnitudes, so just the signs are checked.
        EXPECT_LT(zero.x(w - 1, h / 2), 0);
        EXPECT_GT(zero.x(0, h / 2), 0);
        EXPECT_GT(zero.y(w / 2, 0), 0);
        // Selector 1 must repeat the edge as selector 2 does; with a zero border the corner would
        // respond.
        Grad rep(w, h);
        ASSERT_EQ(run(flat, rep, 1, 0), 0);
        EXPECT_EQ(rep.x(0, 0), 0);
    }
}

TEST(VantixFilters, PlanarGradientIsCentralDifference) {
    // Width 1 has no neighbour on either side and width 2 has one, so both take the edge rule in
    // every column.
    for (const int w : {1, 2, 9}) {
        const int h = 5;
        const Plane src = RandomPlane(w, h, 4 + w);
        Grad g(w, h);
        ASSERT_EQ(vtxImageGradientPlanars16_v2(src.px.data(), w, h, src.stride, g.gx.data(),
                                               g.gy.data(), g.stride),
                  0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // At the frame the missing neighbour is replaced by the pixel itself, which leaves
                // a one-sided difference. With w = 1 both indices are 0 and gx is 0.
                const int xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
                const int yu = std::max(y - 1, 0), yd = std::min(y + 1, h - 1);
                // The difference is not halved, so the values range from -255 to 255 and need the
                // signed 16-bit plane.
                EXPECT_EQ(g.x(x, y), src.at(xr, y) - src.at(xl, y));
                EXPECT_EQ(g.y(x, y), src.at(x, yd) - src.at(x, yu));
            }
        }
    }
}

TEST(VantixFilters, ScaleModes) {
    // 4x4 blocks of distinct values down to 2x2: area and bilinear give block
    // means, nearest a member of the block; a flat image stays flat upwards.
    Plane src(8, 8);
    const uint8_t val[4] = {10, 50, 90, 250};
    for (int y = 0; y < 8; ++y) {
        // The block index runs row by row: pixel (5, 2) belongs to block 1 and gets 50, pixel (1,
        // 6) to block 2 and gets 90.
        for (int x = 0; x < 8; ++x) src.at(x, y) = val[(y / 4) * 2 + x / 4];
    }
    for (int mode = 0; mode < 3; ++mode) {
        Plane dst(2, 2, 0xEE);
        ASSERT_EQ(
            vtxScaleu8(src.px.data(), 8, 8, src.stride, dst.px.data(), 2, 2, dst.stride, mode), 0);
        // Each target pixel covers one uniform 4 x 4 block. Averaging and picking must then agree
        // exactly, and a sample taken from a neighbouring block would mix in another value.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(dst.at(i % 2, i / 2), val[i]) << "mode " << mode;
        // Neither 13 / 5 nor 11 / 3 is a whole number, so interpolation weights vary from pixel to
        // pixel; if a pair failed to add up to one, the constant 77 would drift.
        Plane flat(5, 3, 77), big(13, 11, 0);
        ASSERT_EQ(
            vtxScaleu8(flat.px.data(), 5, 3, flat.stride, big.px.data(), 13, 11, big.stride, mode),
            0);
        for (int y = 0; y < 11; ++y) {
            for (int x = 0; x < 13; ++x) ASSERT_EQ(big.at(x, y), 77);
        }
    }
}

TEST(VantixCanny, SquareGivesEdgesOnItsOutlineOnly) {
    // Contrast and thresholds per aperture: the 7 x 7 response of a strong step
    // would saturate the int16 gradients over several pixels.
    struct Case {
        int aperture, contrast, low, high;
    };
    // A vertical step of contrast 200 gives 4 * 200 = 800 at aperture 3 and 48 * 200 = 9600 at
    // aperture 5, both above the high threshold. At aperture 7 the factor is 640: contrast 20
    // gives 12800, while 200 would give 128000 and exceed int16.
    const Case cases[] = {{3, 200, 100, 250}, {5, 200, 1600, 4000}, {7, 20, 1600, 4000}};
    const int w = 100, h = 80;
    for (const Case& c : cases) {
        const int aperture = c.aperture;
        Plane src(w, h, 20);
        for (int y = 20; y < 60; ++y) {
            for (int x = 30; x < 70; ++x) src.at(x, y) = static_cast<uint8_t>(20 + c.contrast);
        }
        // The marker 0x77 is neither 0 nor 255, so a pixel the detector leaves unwritten fails the
        // value check below.
        Plane edges(w, h, 0x77);
        Grad g(w, h), sob(w, h);
        ASSERT_EQ(
            vtxFilterCannyu8(src.px.data(), w, h, src.stride, aperture, c.low, c.high, 1,
                             edges.px.data(), edges.stride, g.gx.data(), g.gy.data(), g.stride),
            0);
        int count = 0;
        bool sides[4] = {};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t e = edges.at(x, y);
                ASSERT_TRUE(e == 0 || e == 255) << "value " << int(e);
                if (e == 0) continue;
                ++count;
                // The square fills columns 30 to 69 and rows 20 to 59. The two pixels on either
                // side of a step have the same response, so an edge may sit on the last dark or
                // the first bright one, hence the tolerance of one.
                const int dLeft = std::abs(x - 30), dRight = std::abs(x - 69);
                const int dTop = std::abs(y - 20), dBottom = std::abs(y - 59);
                // The span of a side reaches two pixels beyond the square, which admits edge
                // pixels that round a corner.
                const bool inX = x >= 28 && x <= 71, inY = y >= 18 && y <= 61;
                const bool onOutline =
                    (inY && (dLeft <= 1 || dRight <= 1)) || (inX && (dTop <= 1 || dBottom <= 1));
                EXPECT_TRUE(onOutline) << "edge at " << x << "," << y << " aperture " << aperture;
                if (inY && dLeft <= 1) sides[0] = true;
                if (inY && dRight <= 1) sides[1] = true;
                if (inX && dTop <= 1) sides[2] = true;
                if (inX && dBottom <= 1) sides[3] = true;
            }
            EXPECT_EQ(edges.px[y * edges.stride + w], 0x77);
        }
        for (int s = 0; s < 4; ++s)
            EXPECT_TRUE(sides[s]) << "side " << s << " aperture " << aperture;
        // The lower bound leaves each 40-pixel side two pixels short for its corners; the upper
        // bound allows a line two pixels thick. A detector without thinning would exceed it.
        EXPECT_GE(count, 4 * 38);
        EXPECT_LE(count, 4 * 40 * 2);
        // The gradients left behind are the replicate-border Sobel of the aperture.
        if (aperture == 3) {
            ASSERT_EQ(vtxFilterSobel3x3u8s16(src.px.data(), w, h, src.stride, sob.gx.data(),
                                             sob.gy.data(), sob.stride, 1, 0),
                      0);
        } else if (aperture == 5) {
            ASSERT_EQ(vtxFilterSobel5x5u8s16(src.px.data(), w, h, src.stride, sob.gx.data(),
                                             sob.gy.data(), sob.stride, 1, 0),
                      0);
        } else {
            ASSERT_EQ(vtxFilterSobel7x7u8s16(src.px.data(), w, h, src.stride, sob.gx.data(),
                                             sob.gy.data(), sob.stride, 1, 0),
                      0);
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(g.x(x, y), sob.x(x, y));
                ASSERT_EQ(g.y(x, y), sob.y(x, y));
            }
        }
    }
}

TEST(VantixCanny, EdgesReachTheImageBorderAndFlatImagesHaveNone) {
    // A step that runs across the whole image: its edge covers every row,
    // the first and the last included.
    const int w = 40, h = 30;
    Plane src(w, h, 10);
    for (int y = 0; y < h; ++y) {
        for (int x = 20; x < w; ++x) src.at(x, y) = 200;
    }
    Plane edges(w, h, 0x77);
    Grad g(w, h);
    ASSERT_EQ(vtxFilterCannyu8(src.px.data(), w, h, src.stride, 3, 50, 100, 1, edges.px.data(),
                               edges.stride, g.gx.data(), g.gy.data(), g.stride),
              0);
    // Rows 0 and h - 1 are part of the loop: skipping the frame would leave them without an edge
    // pixel. Two per row are allowed because columns 19 and 20 respond equally to the step.
    for (int y = 0; y < h; ++y) {
        int n = 0;
        for (int x = 0; x < w; ++x) n += edges.at(x, y) == 255;
        EXPECT_GE(n, 1) << "row " << y;
        EXPECT_LE(n, 2) << "row " << y;
    }
    // A blank image with thresholds 0 / 0 (what the adaptive threshold gives it).
    Plane flat(w, h, 128), none(w, h, 0x77);
    ASSERT_EQ(vtxFilterCannyu8(flat.px.data(), w, h, flat.stride, 5, 0, 0, 1, none.px.data(),
                               none.stride, g.gx.data(), g.gy.data(), g.stride),
              0);
    for (int y = 0; y < h; ++y) {
        // With both thresholds at 0 a zero gradient must still not count as an edge, or the entire
        // blank image would turn white.
        for (int x = 0; x < w; ++x) ASSERT_EQ(none.at(x, y), 0);
    }
}

TEST(VantixCanny, FromGradientsEqualsTheImageDetectorOnItsOwnGradients) {
    // A textured picture: the edges from the planes the image detector leaves
    // behind must be its edges, for both norms, and the planes stay as given.
    const int w = 61, h = 47;
    Plane src(w, h, 0);
    uint32_t state = 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A small generator with unsigned wrap-around, so the texture is the same on every
            // run. The pixel takes its noise from the top byte, as the low bits of such a
            // generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            const int base = (x > 20 && x < 45 && y > 10 && y < 35) ? 170 : 60;
            // The background spans 60 to 99 and the rectangle 170 to 209, so the noise cannot
            // bridge the step between them.
            src.at(x, y) = static_cast<uint8_t>(base + static_cast<int>((state >> 24) % 40));
        }
    }
    for (int norm = 1; norm <= 2; ++norm) {
        Plane expected(w, h, 0), got(w, h, 0x77);
        Grad g(w, h);
        ASSERT_EQ(
            vtxFilterCannyu8(src.px.data(), w, h, src.stride, 3, 120, 300, norm, expected.px.data(),
                             expected.stride, g.gx.data(), g.gy.data(), g.stride),
            0);
        // A copy taken before the second call; it is what shows that the gradient planes are
        // treated as input and not used as scratch memory.
        const Grad kept = g;
        ASSERT_EQ(vtxFilterCannyGradientss16(g.gx.data(), g.gy.data(), g.stride, w, h, 120, 300,
                                             norm, got.px.data(), got.stride),
                  0);
        int edgesFound = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(got.at(x, y), expected.at(x, y)) << x << "," << y << " norm " << norm;
                ASSERT_EQ(g.x(x, y), kept.x(x, y));
                ASSERT_EQ(g.y(x, y), kept.y(x, y));
                edgesFound += got.at(x, y) == 255;
            }
        }
        // Two empty maps would also be equal. The rectangle is 24 pixels wide and high, so its
        // outline alone should bring more than 80 edge pixels.
        EXPECT_GT(edgesFound, 4 * 20) << "norm " << norm;
    }
}

// Draws a 3-pixel-wide outline of the rectangle (x0, y0)-(x1, y1).
void DrawRect(Plane& p, int x0, int y0, int x1, int y1) {
    // Nothing is clipped, so both corners must lie at least one pixel inside the plane. The
    // strokes end at x0, x1, y0 and y1, which leaves the outermost corner pixels unset.
    for (int t = -1; t <= 1; ++t) {
        for (int x = x0; x <= x1; ++x) {
            p.at(x, y0 + t) = 255;
            p.at(x, y1 + t) = 255;
        }
        for (int y = y0; y <= y1; ++y) {
            p.at(x0 + t, y) = 255;
            p.at(x1 + t, y) = 255;
        }
    }
}

TEST(VantixHough, FindsTheFourSidesOfARectangle) {
    const int w = 640, h = 480;
    Plane img(w, h, 0);
    DrawRect(img, 100, 80, 540, 400);
    // Some clutter: short strokes like text, which must not hide the sides.
    std::mt19937 rng(8);
    for (int i = 0; i < 300; ++i) {
        // A stroke starts at column 479 at the latest and is at most 10 long, so it ends by column
        // 488; the rows run from 120 to 359. All clutter therefore stays inside the rectangle and
        // does not touch its sides.
        const int x = 150 + rng() % 330, y = 120 + rng() % 240, len = 3 + rng() % 8;
        for (int k = 0; k < len; ++k) img.at(x + k, y) = 255;
    }
    // Through the real edge detector, as on the detection path.
    Plane blurred(w, h), edges(w, h);
    Grad g(w, h);
    ASSERT_EQ(vtxFilterGaussian3x3u8_v2(img.px.data(), w, h, img.stride, blurred.px.data(),
                                        blurred.stride, 1),
              0);
    ASSERT_EQ(vtxFilterCannyu8(blurred.px.data(), w, h, blurred.stride, 5, 400, 1000, 1,
                               edges.px.data(), edges.stride, g.gx.data(), g.gy.data(), g.stride),
              0);
    const int maxLines = std::max(w, h);
    // Four floats per segment, plus four more behind the permitted maximum that must keep the
    // value -7.
    std::vector<float> lines(4 * maxLines + 4, -7.0f);
    int32_t n = -1;
    ASSERT_EQ(vtxHoughLineu8(edges.px.data(), w, h, edges.stride, 0.2f, maxLines, &n, lines.data()),
              0);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, maxLines);
    EXPECT_EQ(lines[4 * maxLines], -7.0f);
    // Each side: some segment within 4 pixels of it covering 80 % of its length.
    struct Side {
        // For a horizontal side, at is its row and from and to are columns; for a vertical one the
        // roles are swapped.
        bool horizontal;
        float at, from, to;
    };
    const Side sides[4] = {
        {true, 80, 100, 540}, {true, 400, 100, 540}, {false, 100, 80, 400}, {false, 540, 80, 400}};
    for (const Side& s : sides) {
        bool found = false;
        for (int i = 0; i < n && !found; ++i) {
            // A segment is stored as x0, y0, x1, y1. Below, a is the coordinate across the side
            // and b the one along it.
            const float* l = &lines[4 * i];
            const float a0 = s.horizontal ? l[1] : l[0], a1 = s.horizontal ? l[3] : l[2];
            const float b0 = s.horizontal ? l[0] : l[1], b1 = s.horizontal ? l[2] : l[3];
            // Both ends have to be near the side, so a diagonal that merely starts there does not
            // count.
            if (std::fabs(a0 - s.at) > 4 || std::fabs(a1 - s.at) > 4) continue;
            // The ends may come in either order, hence the min and max. Clipping to the side keeps
            // an overlong segment from earning credit for what lies beyond the corners; without
            // any overlap hi - lo is negative and the test fails.
            const float lo = std::max(std::min(b0, b1), s.from),
                        hi = std::min(std::max(b0, b1), s.to);
            // One segment has to do it alone: 352 of 440 pixels for a horizontal side, 256 of 320
            // for a vertical one. Several short pieces are not added up.
            found = hi - lo >= 0.8f * (s.to - s.from);
        }
        EXPECT_TRUE(found) << (s.horizontal ? "horizontal" : "vertical") << " side at " << s.at;
    }
    // Longest first, and a cap keeps the longest.
    for (int i = 1; i < n; ++i) {
        const float* a = &lines[4 * (i - 1)];
        const float* b = &lines[4 * i];
        EXPECT_GE(std::hypot(a[2] - a[0], a[3] - a[1]), std::hypot(b[2] - b[0], b[3] - b[1]));
    }
    // Room for two segments and a guard of four floats, with the cap passed as 2.
    std::vector<float> two(8 + 4, -7.0f);
    int32_t m = -1;
    ASSERT_EQ(vtxHoughLineu8(edges.px.data(), w, h, edges.stride, 0.2f, 2, &m, two.data()), 0);
    ASSERT_EQ(m, 2);
    EXPECT_EQ(two[8], -7.0f);
    // The same map must give bit-equal first two segments, so the cap may cut the sorted list but
    // not alter the search.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(two[k], lines[k]);
    // An empty map gives no segment.
    Plane empty(w, h, 0);
    ASSERT_EQ(vtxHoughLineu8(empty.px.data(), w, h, empty.stride, 0.2f, maxLines, &m, lines.data()),
              0);
    // The count still holds 2 from the capped call, so reading 0 proves that it is written even
    // when nothing is found.
    EXPECT_EQ(m, 0);
}

}  // namespace
