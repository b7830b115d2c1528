// Test images in the caller's formats: owned pixel blocks sized exactly as the
// layout needs (so that memory checkers see any access past the end), painted
// from an RGB pattern with an independent floating-point BT.601 reference.
#ifndef ORVA_TESTS_COMMON_TEST_IMAGES_H
#define ORVA_TESTS_COMMON_TEST_IMAGES_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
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

inline int BytesPerPixel(int32_t format) {
    return format == ORVA::FORMAT_RGB888 ? 3 : format == ORVA::FORMAT_RGBA8888 ? 4 : 1;
}

// An Image record with its own block.  pitch0 / pitch1 of 0 mean "one row
// exactly" (no padding).
struct TestImage {
    ORVA::Image img{};
    std::vector<uint8_t> block;

    TestImage() = default;
    TestImage(int32_t format, int32_t w, int32_t h, int32_t pitch0 = 0, int32_t pitch1 = 0,
              uint8_t fill = 0) {
        img.nWidth = w;
        img.nHeight = h;
        img.sFormat = format;
        img.nChannels = 3;
        const int32_t p0 = pitch0 ? pitch0 : w * BytesPerPixel(format);
        const int32_t p1 = format == ORVA::FORMAT_NV21 ? (pitch1 ? pitch1 : w) : pitch1;
        img.nStride = p0;
        img.nStrides[0] = p0;
        img.nStrides[1] = p1;
        size_t bytes = static_cast<size_t>(p0) * h;
        if (format == ORVA::FORMAT_NV21) bytes += static_cast<size_t>(p1) * (h / 2);
        block.assign(bytes ? bytes : 1, fill);
        img.pData = block.data();
    }
    TestImage(const TestImage& o) : img(o.img), block(o.block) { img.pData = block.data(); }
    TestImage& operator=(const TestImage& o) {
        img = o.img;
        block = o.block;
        img.pData = block.data();
        return *this;
    }

    int32_t w() const { return img.nWidth; }
    int32_t h() const { return img.nHeight; }
    uint8_t* Row(int y) { return block.data() + static_cast<size_t>(y) * img.nStrides[0]; }
    const uint8_t* Row(int y) const {
        return block.data() + static_cast<size_t>(y) * img.nStrides[0];
    }
    uint8_t* ChromaRow(int cy) {
        return block.data() + static_cast<size_t>(img.nStrides[0]) * img.nHeight +
               static_cast<size_t>(cy) * img.nStrides[1];
    }
    const uint8_t* ChromaRow(int cy) const {
        return block.data() + static_cast<size_t>(img.nStrides[0]) * img.nHeight +
               static_cast<size_t>(cy) * img.nStrides[1];
    }
    // Bytes of pixel data of row y of the first plane.
    size_t RowBytes() const { return static_cast<size_t>(img.nWidth) * BytesPerPixel(img.sFormat); }
};

inline uint8_t Clamp8(double v) {
    v = std::floor(v + 0.5);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Full-range BT.601 reference.
inline uint8_t RefLuma(const Rgb& c) { return Clamp8(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]); }
inline uint8_t RefCb(double r, double g, double b) {
    return Clamp8(128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b);
}
inline uint8_t RefCr(double r, double g, double b) {
    return Clamp8(128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b);
}
inline Rgb RefYCbCrToRgb(int y, int cb, int cr) {
    return Rgb{Clamp8(y + 1.402 * (cr - 128)),
               Clamp8(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
               Clamp8(y + 1.772 * (cb - 128))};
}

// Writes the pattern into the image in its own format.  GRAY takes the luma
// of the pattern; NV21 takes per-pixel luma and, per 2 x 2 block, the chroma
// of the block mean stored as (Cr, Cb); RGBA gets alpha 255.
inline void Paint(TestImage& t, const RgbPattern& pattern) {
    const int w = t.w(), h = t.h();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = t.Row(y);
        for (int x = 0; x < w; ++x) {
            const Rgb c = pattern(x, y);
            switch (t.img.sFormat) {
                case ORVA::FORMAT_RGB888: memcpy(row + 3 * x, c.data(), 3); break;
                case ORVA::FORMAT_RGBA8888:
                    memcpy(row + 4 * x, c.data(), 3);
                    row[4 * x + 3] = 255;
                    break;
                default: row[x] = RefLuma(c); break;
            }
        }
    }
    if (t.img.sFormat != ORVA::FORMAT_NV21) return;
    for (int cy = 0; cy < h / 2; ++cy) {
        uint8_t* c = t.ChromaRow(cy);
        for (int i = 0; i < w / 2; ++i) {
            double r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const Rgb p = pattern(2 * i + dx, 2 * cy + dy);
                    r += p[0] / 4.0;
                    g += p[1] / 4.0;
                    b += p[2] / 4.0;
                }
            c[2 * i] = RefCr(r, g, b);
            c[2 * i + 1] = RefCb(r, g, b);
        }
        if (w % 2) c[w - 1] = 128;  // byte beyond the last pair: unused
    }
}

// Patterns.
inline RgbPattern Solid(Rgb c) {
    return [c](int, int) { return c; };
}
inline RgbPattern GreyGradient(int w, int h) {
    return [w, h](int x, int y) {
        const uint8_t g = static_cast<uint8_t>((x * 255 / std::max(w - 1, 1) + y * 37) % 256);
        return Rgb{g, g, g};
    };
}
// Saturated-but-unclipped colours, constant over 2 x 2 blocks (so that 4:2:0
// round trips are nearly lossless); an odd last column / row repeats its
// neighbour block, as the 4:2:0 layout shares chroma there.
inline RgbPattern ColourBlocks(int w, int h, uint32_t seed = 7u) {
    auto table = std::make_shared<std::vector<Rgb>>();
    const int bw = std::max(w / 2, 1), bh = std::max(h / 2, 1);
    Lcg rng(seed);
    for (int i = 0; i < bw * bh; ++i) {
        // Channels in 40..215 keep the YCbCr round trip clear of clipping.
        table->push_back(Rgb{static_cast<uint8_t>(40 + rng.Next() % 176),
                             static_cast<uint8_t>(40 + rng.Next() % 176),
                             static_cast<uint8_t>(40 + rng.Next() % 176)});
    }
    return [table, bw, bh](int x, int y) {
        const int bx = std::min(x / 2, bw - 1), by = std::min(y / 2, bh - 1);
        return (*table)[static_cast<size_t>(by) * bw + bx];
    };
}
inline RgbPattern RandomRgb(uint32_t seed = 99u) {
    return [seed](int x, int y) {
        Lcg rng(seed ^ (static_cast<uint32_t>(x) * 73856093u) ^
                (static_cast<uint32_t>(y) * 19349663u));
        rng.Next();
        return Rgb{rng.Byte(), rng.Byte(), rng.Byte()};
    };
}

// Pixel (x, y) of an RGB888 / RGBA8888 / GRAY image as RGB (grey replicated).
inline Rgb PixelRgb(const TestImage& t, int x, int y) {
    const uint8_t* row = t.Row(y);
    switch (t.img.sFormat) {
        case ORVA::FORMAT_RGB888: return Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
        case ORVA::FORMAT_RGBA8888: return Rgb{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
        default: return Rgb{row[x], row[x], row[x]};
    }
}

// Largest absolute difference over the pixel bytes of two images of the same
// format and size (padding bytes ignored; NV21 chroma bytes of whole pairs).
inline int MaxPixelDiff(const TestImage& a, const TestImage& b) {
    int worst = 0;
    for (int y = 0; y < a.h(); ++y)
        for (size_t k = 0; k < a.RowBytes(); ++k)
            worst = std::max(worst, std::abs(int(a.Row(y)[k]) - int(b.Row(y)[k])));
    if (a.img.sFormat == ORVA::FORMAT_NV21)
        for (int cy = 0; cy < a.h() / 2; ++cy)
            for (int k = 0; k < 2 * (a.w() / 2); ++k)
                worst =
                    std::max(worst, std::abs(int(a.ChromaRow(cy)[k]) - int(b.ChromaRow(cy)[k])));
    return worst;
}

}  // namespace orva_test

#endif  // ORVA_TESTS_COMMON_TEST_IMAGES_H
