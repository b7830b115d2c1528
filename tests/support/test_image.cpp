/*
 * Lays out test images in memory, paints them from colour functions and measures how far two of
 * them differ. The constructors put the planes into one block and point the image record at it, so
 * moving and cloning must keep record and block together. Painting asks a pattern for the colour
 * at each coordinate and converts it through the floating-point reference functions where the
 * format needs luma or chroma. Random content depends only on the seeds passed in, so a run can be
 * repeated exactly.
 */
#include "support/test_image.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

namespace orva_test {

int BytesPerPixel(int32_t format) {
    return format == ORVA::FORMAT_RGB888 ? 3 : format == ORVA::FORMAT_RGBA8888 ? 4 : 1;
}

TestImage::TestImage(int32_t format, int32_t w, int32_t h, int32_t pitch0, int32_t pitch1,
                     uint8_t fill)
    : TestImage(format, w, h, pitch0, pitch1, fill, 0) {}

TestImage::TestImage(int32_t format, int32_t w, int32_t h, int32_t pitch0, int32_t pitch1,
                     uint8_t fill, size_t guard) {
    img.nWidth = w;
    img.nHeight = h;
    img.sFormat = format;
    // RGBA8888 and NV21 are recorded with 3 channels too, so this is not the number of bytes per
    // pixel.
    img.nChannels = format == ORVA::FORMAT_GRAY ? 1 : 3;
    const int32_t p0 = pitch0 ? pitch0 : w * BytesPerPixel(format);
    const int32_t p1 = format == ORVA::FORMAT_NV21 ? (pitch1 ? pitch1 : w) : pitch1;
    img.nStride = p0;
    img.nStrides[0] = p0;
    img.nStrides[1] = p1;
    used = static_cast<size_t>(p0) * h;
    // Halving rounds down, so an odd last luma row has no chroma row: 5 x 5 without padding takes
    // 25 + 2 * 5 = 35 bytes.
    if (format == ORVA::FORMAT_NV21) used += static_cast<size_t>(p1) * (h / 2);
    // An empty image still gets one byte, so that pData points at real storage.
    block.assign(used + guard ? used + guard : 1, fill);
    img.pData = block.data();
}

TestImage TestImage::Padded(int32_t format, int32_t w, int32_t h, int32_t extra, uint8_t fill,
                            size_t guard) {
    // For RGB888 with w = 5, 15 bytes round up to 16 before extra is added.
    const int32_t pitch = ((w * BytesPerPixel(format) + 7) & ~7) + extra;
    return TestImage(format, w, h, pitch, format == ORVA::FORMAT_NV21 ? pitch : 0, fill, guard);
}

TestImage TestImage::Filled(int32_t format, int32_t w, int32_t h, uint8_t luma, uint8_t chroma) {
    TestImage t = Padded(format, w, h, 0, chroma, 0);
    // The whole block starts as chroma; this overwrites the first plane, row padding included.
    std::fill_n(t.block.begin(), static_cast<size_t>(t.stride()) * h, luma);
    return t;
}

// Moving a vector hands over its buffer, so the copied pData stays valid; the source's record is
// cleared because its block is gone.
TestImage::TestImage(TestImage&& o) noexcept : img(o.img), block(std::move(o.block)), used(o.used) {
    o.img = ORVA::Image{};
    o.used = 0;
}

TestImage& TestImage::operator=(TestImage&& o) noexcept {
    // Without this test, self-assignment would clear the image's own record.
    if (this != &o) {
        img = o.img;
        block = std::move(o.block);
        used = o.used;
        o.img = ORVA::Image{};
        o.used = 0;
    }
    return *this;
}

TestImage TestImage::Clone() const {
    TestImage t;
    t.img = img;
    t.block = block;
    t.used = used;
    // The copied pointer still refers to the source's block, so the same offset is applied to the
    // new one.
    if (img.pData != nullptr) t.img.pData = t.block.data() + (img.pData - block.data());
    return t;
}

uint8_t RefLuma(const Rgb& c) { return Clamp8(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]); }
uint8_t RefCb(double r, double g, double b) {
    return Clamp8(128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b);
}
// Pure red gives 128 + 127.5 = 255.5, which rounds to 256 and is clamped to 255.
uint8_t RefCr(double r, double g, double b) {
    return Clamp8(128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b);
}
Rgb RefYCbCrToRgb(int y, int cb, int cr) {
    return Rgb{Clamp8(y + 1.402 * (cr - 128)),
               Clamp8(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
               Clamp8(y + 1.772 * (cb - 128))};
}

// NV21 calls the pattern twice per pixel, once for luma and once for chroma, so a pattern must
// return the same colour whenever it gets the same coordinates.
void Paint(TestImage& t, const RgbPattern& pattern) {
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

RgbPattern Solid(Rgb c) {
    return [c](int, int) { return c; };
}

RgbPattern GreyGradient(int w, int /*h*/) {
    return [w](int x, int y) {
        // The max avoids division by zero at width 1. Each row shifts the ramp by 37 and wraps: w
        // = 256, x = 255, y = 1 gives 292 % 256 = 36.
        const uint8_t g = static_cast<uint8_t>((x * 255 / std::max(w - 1, 1) + y * 37) % 256);
        return Rgb{g, g, g};
    };
}

RgbPattern ColourBlocks(int w, int h, uint32_t seed) {
    // Copies of the returned function share this table, which lives as long as the last of them.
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
        // With w = 5 there are two block columns; x = 4 would select column 2 and is clamped to 1.
        const int bx = std::min(x / 2, bw - 1), by = std::min(y / 2, bh - 1);
        return (*table)[static_cast<size_t>(by) * bw + bx];
    };
}

RgbPattern RandomRgb(uint32_t seed) {
    return [seed](int x, int y) {
        // Seeding afresh from the coordinates makes the colour independent of the order of calls.
        Lcg rng(seed ^ (static_cast<uint32_t>(x) * 73856093u) ^
                (static_cast<uint32_t>(y) * 19349663u));
        rng.Next();
        return Rgb{rng.Byte(), rng.Byte(), rng.Byte()};
    };
}

// Keeps only the pointer, so the pixels must outlive the pattern; coordinates are not checked.
RgbPattern PictureOf(const uint8_t* rgb, int width) {
    return [rgb, width](int x, int y) {
        const uint8_t* p = rgb + (static_cast<size_t>(y) * width + x) * 3;
        return Rgb{p[0], p[1], p[2]};
    };
}

Rgb PixelRgb(const TestImage& t, int x, int y) {
    const uint8_t* row = t.Row(y);
    switch (t.img.sFormat) {
        case ORVA::FORMAT_RGB888: return Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
        case ORVA::FORMAT_RGBA8888: return Rgb{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
        // NV21 also ends here and yields its luma as grey, without its chroma.
        default: return Rgb{row[x], row[x], row[x]};
    }
}

// Loop bounds come from a alone, while each image uses its own pitch, so differently padded images
// compare correctly. RGBA alpha counts as a pixel byte.
int MaxPixelDiff(const TestImage& a, const TestImage& b) {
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

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& x : v) x = static_cast<uint8_t>(rng());
    return v;
}

TestImage EveryNV21Pixel() {
    TestImage image = TestImage::Padded(ORVA::FORMAT_NV21, 512, 512);
    for (int cy = 0; cy < 256; ++cy)
        for (int p = 0; p < 256; ++p) {
            image.ChromaRow(cy)[2 * p] = static_cast<uint8_t>(cy);
            image.ChromaRow(cy)[2 * p + 1] = static_cast<uint8_t>(p);
        }
    return image;
}

// Chroma stays untouched. Over 64 rounds m takes each value 0 to 63 in every block; in round 63,
// pixel (3, 1) has m = (63 + 1) & 63 = 0 and luma 0 + 1 + 2 = 3.
void SetEveryNV21Round(TestImage& image, int round) {
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            image.at(x, y) =
                static_cast<uint8_t>(4 * ((round + x / 2) & 63) + (x & 1) + 2 * (y & 1));
}

}  // namespace orva_test
