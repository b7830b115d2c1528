// Scenes for the fuzz targets: a background, one or two pages
// (quadrilaterals the bytes place anywhere, also partly outside the frame,
// filled with paper and lines of "text") and a few strokes, drawn and stored
// in one of the four formats with a fuzzed pitch.  Such images reach the edge
// map, the line grouping, the quadrilateral search, the corner refinement and
// the enhancement paths, which noise images rarely do.
#ifndef ORVA_FUZZ_SCENE_H
#define ORVA_FUZZ_SCENE_H

#include <math.h>

#include "fuzz_common.h"

namespace orvafuzz {

struct Scene {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;  // packed, pitch 3 * w

    uint8_t* At(int32_t x, int32_t y) { return &rgb[(size_t(y) * w + x) * 3]; }
};

// Even-odd rule: is (x, y) inside the polygon through the four points?
inline bool InsideQuad(const float* px, const float* py, float x, float y) {
    bool inside = false;
    for (int i = 0, j = 3; i < 4; j = i++) {
        if ((py[i] > y) != (py[j] > y)) {
            const float cx = px[j] + (y - py[j]) * (px[i] - px[j]) / (py[i] - py[j]);
            if (x < cx) inside = !inside;
        }
    }
    return inside;
}

inline void DrawPage(Reader& r, Scene& s) {
    float px[4], py[4];
    if (r.U8() % 4 != 0) {
        // A page: a rectangle inset in the frame, its corners moved by the bytes.
        const float mx = float(s.w) * float(r.Range(2, 30)) / 100.0f;
        const float my = float(s.h) * float(r.Range(2, 30)) / 100.0f;
        const float bx[4] = {mx, float(s.w) - mx, float(s.w) - mx, mx};
        const float by[4] = {my, my, float(s.h) - my, float(s.h) - my};
        const float jitter = float(r.Range(0, 25)) / 100.0f;
        for (int k = 0; k < 4; ++k) {
            px[k] = bx[k] + jitter * float(s.w) * (float(r.U8()) / 255.0f - 0.5f);
            py[k] = by[k] + jitter * float(s.h) * (float(r.U8()) / 255.0f - 0.5f);
        }
    } else {
        // Any four points in the frame widened by half its size.
        for (int k = 0; k < 4; ++k) {
            px[k] = float(r.Range(-s.w / 2, s.w + s.w / 2));
            py[k] = float(r.Range(-s.h / 2, s.h + s.h / 2));
        }
    }
    const uint8_t paper[3] = {uint8_t(r.Range(150, 255)), uint8_t(r.Range(150, 255)),
                              uint8_t(r.Range(150, 255))};
    const uint8_t ink = uint8_t(r.Range(0, 120));
    const int32_t linePitch = r.Range(0, 14);  // 0: blank paper
    const int32_t wordGap = r.Range(2, 9);
    const bool border = r.Bool();
    // Only the page's bounding box can be inside it.
    float x0 = px[0], x1 = px[0], y0 = py[0], y1 = py[0];
    for (int k = 1; k < 4; ++k) {
        x0 = fminf(x0, px[k]), x1 = fmaxf(x1, px[k]);
        y0 = fminf(y0, py[k]), y1 = fmaxf(y1, py[k]);
    }
    const int32_t xa = int32_t(fmaxf(0.0f, floorf(x0))), xb = int32_t(fminf(float(s.w), ceilf(x1)));
    const int32_t ya = int32_t(fmaxf(0.0f, floorf(y0))), yb = int32_t(fminf(float(s.h), ceilf(y1)));
    for (int32_t y = ya; y < yb; ++y)
        for (int32_t x = xa; x < xb; ++x) {
            if (!InsideQuad(px, py, float(x) + 0.5f, float(y) + 0.5f)) continue;
            uint8_t* p = s.At(x, y);
            const bool text =
                linePitch >= 3 && (y % linePitch) < linePitch / 3 && ((x / wordGap) % 5) != 0;
            const bool edge = border && (!InsideQuad(px, py, float(x) - 1.5f, float(y) + 0.5f) ||
                                         !InsideQuad(px, py, float(x) + 2.5f, float(y) + 0.5f));
            for (int c = 0; c < 3; ++c) p[c] = (text || edge) ? ink : paper[c];
        }
}

inline void DrawStroke(Reader& r, Scene& s) {
    const float x0 = float(r.Range(0, s.w - 1)), y0 = float(r.Range(0, s.h - 1));
    const float x1 = float(r.Range(0, s.w - 1)), y1 = float(r.Range(0, s.h - 1));
    const uint8_t v = r.U8();
    const int32_t thick = r.Range(1, 3);
    const int32_t steps = int32_t(fabsf(x1 - x0) + fabsf(y1 - y0)) + 1;
    for (int32_t i = 0; i <= steps; ++i) {
        const float t = float(i) / float(steps);
        const int32_t cx = int32_t(x0 + t * (x1 - x0)), cy = int32_t(y0 + t * (y1 - y0));
        for (int32_t dy = 0; dy < thick; ++dy)
            for (int32_t dx = 0; dx < thick; ++dx) {
                const int32_t x = cx + dx, y = cy + dy;
                if (x < s.w && y < s.h) {
                    uint8_t* p = s.At(x, y);
                    p[0] = p[1] = p[2] = v;
                }
            }
    }
}

// Stores the scene in `format` with a padded pitch, in a block exactly as
// large as the record claims.
inline void StoreScene(Reader& r, const Scene& s, int32_t format, FuzzImage& out) {
    ORVA::Image& im = out.image;
    im = ORVA::Image{};
    im.sFormat = format;
    im.nWidth = s.w;
    im.nHeight = s.h;
    im.nStrides[0] = s.w * BytesPerPixel(format) + r.Range(0, 9);
    im.nStrides[1] = format == ORVA::FORMAT_NV21 ? s.w + r.Range(0, 9) : 0;
    im.nStride = im.nStrides[0];
    im.nChannels = 3;
    out.block.assign(size_t(BytesFor(format, s.w, s.h, im.nStrides[0], im.nStrides[1])), 0x5A);
    im.pData = out.block.data();
    uint8_t* chroma = out.block.data() + size_t(im.nStrides[0]) * s.h;
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            const uint8_t* p = &s.rgb[(size_t(y) * s.w + x) * 3];
            uint8_t* row = out.block.data() + size_t(y) * im.nStrides[0];
            const uint8_t luma = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
            switch (format) {
                case ORVA::FORMAT_GRAY: row[x] = luma; break;
                case ORVA::FORMAT_RGB888:
                    row[3 * x] = p[0], row[3 * x + 1] = p[1], row[3 * x + 2] = p[2];
                    break;
                case ORVA::FORMAT_RGBA8888:
                    row[4 * x] = p[0], row[4 * x + 1] = p[1], row[4 * x + 2] = p[2];
                    row[4 * x + 3] = 255;
                    break;
                default:  // NV21: luma, then (Cr, Cb) of each 2 x 2 block's top-left pixel
                    row[x] = luma;
                    if ((y & 1) == 0 && (x & 1) == 0 && y / 2 < s.h / 2) {
                        uint8_t* c = chroma + size_t(y / 2) * im.nStrides[1] + x;
                        const int cr = 128 + ((128 * p[0] - 107 * p[1] - 21 * p[2]) >> 8);
                        const int cb = 128 + ((-43 * p[0] - 85 * p[1] + 128 * p[2]) >> 8);
                        c[0] = uint8_t(cr < 0 ? 0 : cr > 255 ? 255 : cr);
                        if (x + 1 < s.w) c[1] = uint8_t(cb < 0 ? 0 : cb > 255 ? 255 : cb);
                    }
                    break;
            }
        }
}

// A size in [lo, hi] from one byte t, lo + (hi - lo) * (t / 255)^2: most
// sizes near lo (fast inputs), the largest still reachable.
inline int32_t SkewedSize(Reader& r, int32_t lo, int32_t hi) {
    const int64_t t = r.U8();
    return lo + int32_t(int64_t(hi - lo) * t * t / (255 * 255));
}

enum class SizeChoice { kUniform, kSkewed };

// A scene of minW..maxW x minH..maxH pixels.  The bytes choose, in order:
// the format, the size, the background, the pages, the strokes and the pitch.
inline void MakeScene(Reader& r, FuzzImage& img, int32_t minW, int32_t maxW, int32_t minH,
                      int32_t maxH, SizeChoice sizes = SizeChoice::kUniform) {
    static const int32_t kFormats[] = {ORVA::FORMAT_NV21, ORVA::FORMAT_RGB888, ORVA::FORMAT_GRAY,
                                       ORVA::FORMAT_RGBA8888};
    const int32_t format = kFormats[r.U8() % 4];
    Scene s;
    if (sizes == SizeChoice::kSkewed) {
        s.w = SkewedSize(r, minW, maxW);
        s.h = SkewedSize(r, minH, maxH);
    } else {
        s.w = r.Range(minW, maxW);
        s.h = r.Range(minH, maxH);
    }
    s.rgb.resize(size_t(s.w) * s.h * 3);
    // Background: a colour, a gradient and some noise.
    const uint8_t base[3] = {r.U8(), r.U8(), r.U8()};
    const int32_t gx = r.Range(-40, 40), gy = r.Range(-40, 40);
    const int32_t noise = r.Range(0, 40);
    uint32_t seed = r.U32() | 1u;
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            const int32_t n = noise ? int32_t(seed % uint32_t(2 * noise + 1)) - noise : 0;
            for (int c = 0; c < 3; ++c) {
                const int32_t v = base[c] + gx * x / s.w + gy * y / s.h + n;
                s.At(x, y)[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    const int32_t pages = 1 + (r.U8() % 3 == 0);
    for (int32_t i = 0; i < pages; ++i) DrawPage(r, s);
    const int32_t strokes = r.U8() % 4;
    for (int32_t i = 0; i < strokes; ++i) DrawStroke(r, s);
    StoreScene(r, s, format, img);
}

}  // namespace orvafuzz

#endif  // ORVA_FUZZ_SCENE_H
