// Test images in the caller's formats: owned pixel blocks sized exactly as the
// layout needs (so that memory checkers see any access past the end), painted
// from an RGB pattern with an independent floating-point BT.601 reference.
#ifndef ORVA_TEST_SUPPORT_TEST_IMAGE_H
#define ORVA_TEST_SUPPORT_TEST_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "orva/image_correction.h"

namespace orva_test {

using Rgb = std::array<uint8_t, 3>;
using RgbPattern = std::function<Rgb(int x, int y)>;

// Deterministic 32-bit generator (no seed from the clock).
struct Lcg {
    uint32_t state;
    explicit Lcg(uint32_t seed = 12345u) : state(seed) {}
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint8_t Byte() { return static_cast<uint8_t>(Next() & 0xFF); }
};

// Bytes of one pixel of the first plane: 3 (RGB888), 4 (RGBA8888), 1 (GRAY,
// NV21 luma and any other value).
int BytesPerPixel(int32_t format);

// An Image record over its own block: the first plane, for NV21 the
// half-height chroma plane after it, then `guard` bytes that no plane
// covers.  Move-only (the record points into the block); Clone() copies.
class TestImage {
public:
    TestImage() = default;
    // Pitches of 0 mean "one row exactly" (no padding); every byte is `fill`.
    TestImage(int32_t format, int32_t w, int32_t h, int32_t pitch0 = 0, int32_t pitch1 = 0,
              uint8_t fill = 0);
    // Pitches of the first row's bytes rounded up to 8, plus `extra`; the
    // NV21 chroma pitch equals the luma pitch.  Every byte, the guard tail
    // included, is `fill`.
    static TestImage Padded(int32_t format, int32_t w, int32_t h, int32_t extra = 0,
                            uint8_t fill = 0, size_t guard = 64);
    // Padded layout without guard: the first plane is `luma`, the NV21
    // chroma plane `chroma`.
    static TestImage Filled(int32_t format, int32_t w, int32_t h, uint8_t luma = 0,
                            uint8_t chroma = 128);

    TestImage(TestImage&& o) noexcept;
    TestImage& operator=(TestImage&& o) noexcept;
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;
    TestImage Clone() const;

    ORVA::Image img{};
    std::vector<uint8_t> block;
    size_t used = 0;  // bytes of the planes, without the guard tail

    ORVA::Image* get() { return &img; }
    const ORVA::Image* get() const { return &img; }
    int32_t w() const { return img.nWidth; }
    int32_t h() const { return img.nHeight; }
    int32_t stride() const { return img.nStrides[0]; }
    uint8_t* Row(int y) { return block.data() + static_cast<size_t>(y) * img.nStrides[0]; }
    const uint8_t* Row(int y) const {
        return block.data() + static_cast<size_t>(y) * img.nStrides[0];
    }
    uint8_t* ChromaRow(int cy) { return block.data() + ChromaOffset(cy); }
    const uint8_t* ChromaRow(int cy) const { return block.data() + ChromaOffset(cy); }
    uint8_t* luma() { return block.data(); }
    uint8_t& at(int32_t x, int32_t y) { return Row(y)[x]; }
    // Bytes of pixel data of row y of the first plane.
    size_t RowBytes() const { return static_cast<size_t>(img.nWidth) * BytesPerPixel(img.sFormat); }

private:
    TestImage(int32_t format, int32_t w, int32_t h, int32_t pitch0, int32_t pitch1, uint8_t fill,
              size_t guard);
    size_t ChromaOffset(int cy) const {
        return static_cast<size_t>(img.nStrides[0]) * img.nHeight +
               static_cast<size_t>(cy) * img.nStrides[1];
    }
};

// v rounded to the nearest integer and clamped to 0 .. 255.
inline uint8_t Clamp8(double v) {
    v = std::floor(v + 0.5);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Full-range BT.601 reference.
uint8_t RefLuma(const Rgb& c);
uint8_t RefCb(double r, double g, double b);
uint8_t RefCr(double r, double g, double b);
Rgb RefYCbCrToRgb(int y, int cb, int cr);

// Writes the pattern into the image in its own format.  GRAY takes the luma
// of the pattern; NV21 takes per-pixel luma and, per 2 x 2 block, the chroma
// of the block mean stored as (Cr, Cb); RGBA gets alpha 255.
void Paint(TestImage& t, const RgbPattern& pattern);

// Patterns.
RgbPattern Solid(Rgb c);
RgbPattern GreyGradient(int w, int h);
// Saturated-but-unclipped colours, constant over 2 x 2 blocks (so that 4:2:0
// round trips are nearly lossless); an odd last column / row repeats its
// neighbour block, as the 4:2:0 layout shares chroma there.
RgbPattern ColourBlocks(int w, int h, uint32_t seed = 7u);
RgbPattern RandomRgb(uint32_t seed = 99u);
// The pixels of a packed RGB picture (tight rows of 3 * width bytes).
RgbPattern PictureOf(const uint8_t* rgb, int width);

// Pixel (x, y) of an RGB888 / RGBA8888 / GRAY image as RGB (grey replicated).
Rgb PixelRgb(const TestImage& t, int x, int y);

// Largest absolute difference over the pixel bytes of two images of the same
// format and size (padding bytes ignored; NV21 chroma bytes of whole pairs).
int MaxPixelDiff(const TestImage& a, const TestImage& b);

// n bytes from a Mersenne twister seeded with seed (the low byte of each draw).
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// A 512 x 512 NV21 image that holds every luma with every chroma pair over
// kEveryNV21Rounds rounds: pair p of chroma row r is (Cr, Cb) = (r, p), and
// round k gives each 2 x 2 block the lumas 4m .. 4m + 3 (m shifted by the
// pair, so neighbours differ).  SetEveryNV21Round rewrites the luma plane.
constexpr int kEveryNV21Rounds = 64;
TestImage EveryNV21Pixel();
void SetEveryNV21Round(TestImage& image, int round);

}  // namespace orva_test

#endif  // ORVA_TEST_SUPPORT_TEST_IMAGE_H
