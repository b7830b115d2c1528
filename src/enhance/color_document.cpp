#include "enhance/color_document.h"

#include <stddef.h>
#include <string.h>

#include <new>

#include "image/image_convert.h"
#include "image/image_rows.h"

namespace ORVA {

namespace {

constexpr float kInv255 = 0.003921569f;

// Value (the largest of R, G, B through the float scale), hue in half degrees
// and saturation of one pixel, as whole numbers.
inline uint8_t PixelToHsv(int32_t R, int32_t G, int32_t B, int32_t& hue, int32_t& sat) {
    const float c = 0.23529412f;
    const float r = R * kInv255, g = G * kInv255, b = B * kInv255;
    float mx = r > g ? r : g;
    mx = mx > b ? mx : b;
    float mn = r < g ? r : g;
    mn = mn < b ? mn : b;
    int32_t imax = R > G ? R : G;
    imax = imax > B ? imax : B;
    int32_t imin = R < G ? R : G;
    imin = imin < B ? imin : B;
    float H = 0.0f, S = 0.0f;
    if (imax != 0 && imax != imin) {
        const float delta = mx - mn;
        S = delta / (mx + 1e-7f);
        if (mx == r)
            H = static_cast<float>(G - B) * c / (delta + 1e-7f);
        else if (mx == g)
            H = static_cast<float>(B - R) * c / (delta + 1e-7f) + 120.0f;
        else
            H = static_cast<float>(R - G) * c / (delta + 1e-7f) + 240.0f;
        if (H < 0.0f) H += 360.0f;
    }
    sat = static_cast<int32_t>(S * 255.0f);
    hue = static_cast<int32_t>(H * 0.5f);
    return static_cast<uint8_t>(static_cast<int32_t>(mx * 255.0f));
}

// Packed R, G, B of hue (half degrees), saturation and value.
inline void HsvToPixel(float hue, float sat, uint8_t value, uint8_t* dst) {
    const float xh = hue * 0.033333335f;
    const int32_t ih = static_cast<int32_t>(xh);
    const float f = xh - static_cast<float>(ih);
    const int32_t sector = ih % 6;
    const float s = sat * kInv255, v = value * kInv255;
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - f * s);
    const float t = v * (1.0f + (f - 1.0f) * s);
    float R, G, B;
    switch (sector) {
        case 0:
            R = v;
            G = t;
            B = p;
            break;
        case 1:
            R = q;
            G = v;
            B = p;
            break;
        case 2:
            R = p;
            G = v;
            B = t;
            break;
        case 3:
            R = p;
            G = q;
            B = v;
            break;
        case 4:
            R = t;
            G = p;
            B = v;
            break;
        default:
            R = v;
            G = p;
            B = q;
            break;
    }
    dst[0] = static_cast<uint8_t>(static_cast<int32_t>(R * 255.0f));
    dst[1] = static_cast<uint8_t>(static_cast<int32_t>(G * 255.0f));
    dst[2] = static_cast<uint8_t>(static_cast<int32_t>(B * 255.0f));
}

// The equalised value of every level: (lut[v] - T) * 255 clamped to 0 .. 255,
// or the level itself when there is no mapping.
void BuildValueMap(const std::vector<float>& lut, float T, uint8_t map[256]) {
    const bool apply = static_cast<int32_t>(T) != -1 && lut.size() >= 256;
    for (int32_t v = 0; v < 256; ++v) {
        if (!apply) {
            map[v] = static_cast<uint8_t>(v);
            continue;
        }
        const float m = (lut[v] - T) * 255.0f;
        map[v] = static_cast<uint8_t>(m >= 255.0f ? 255 : (m > 0.0f ? static_cast<int32_t>(m) : 0));
    }
}

bool EnsureBuffer(ImageBuffer& buf, int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (!buf.empty() && buf.width == width && buf.height == height &&
        buf.bytesPerPixel == bytesPerPixel)
        return true;
    int ok = 0;
    if (bytesPerPixel == 1)
        ok = AllocateBuffer1(buf, width, height);
    else
        ok = AllocateBuffer3(buf, width, height);
    return ok == 1;
}

}  // namespace

bool RgbToHsvPlanes(const ImageBuffer& rgb, ImageBuffer& value, std::vector<FloatPlane>& hueSat) {
    const int32_t w = rgb.width, h = rgb.height;
    if (rgb.empty() || rgb.bytesPerPixel != 3 || w <= 0 || h <= 0) return false;
    if (!EnsureBuffer(value, w, h, 1)) return false;
    FloatPlane hue, sat;
    if (!AllocateFloatPlane(hue, w, h)) return false;
    if (!AllocateFloatPlane(sat, w, h)) return false;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = rgb.rows[y];
        uint8_t* v = value.rows[y];
        float* hr = hue.rows[y];
        float* sr = sat.rows[y];
        for (int32_t x = 0; x < w; ++x) {
            int32_t H, S;
            v[x] = PixelToHsv(src[3 * x], src[3 * x + 1], src[3 * x + 2], H, S);
            sr[x] = static_cast<float>(S);
            hr[x] = static_cast<float>(H);
        }
    }
    hueSat.push_back(std::move(hue));
    hueSat.push_back(std::move(sat));
    return true;
}

void AccumulateEdgeRow(const uint8_t* p, int32_t xa, int32_t xb, int32_t maxLevel,
                       int32_t edgeThreshold, EdgeHistogram& hist) {
    float* lut = hist.lut.data();
    int64_t sumD = 0, count = 0;
    for (int32_t x = xa; x < xb; ++x) {
        const int32_t d = p[x - 2] > p[x] ? p[x - 2] - p[x] : p[x] - p[x - 2];
        sumD += d;
        if (d > edgeThreshold) {
            ++count;
            if (p[x] <= maxLevel) lut[p[x]] += 1.0f;
        }
    }
    hist.sumD += sumD;
    hist.count += count;
}

float BuildEdgeEqualizationLut(const ImageBuffer& grey, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, int32_t maxLevel, int32_t edgeThreshold,
                               int32_t lowLevel, int32_t highLevel, std::vector<float>& lut) {
    if (maxLevel < 1) {
        lut.clear();
        return -1.0f;
    }
    EdgeHistogram hist;
    hist.lut.swap(lut);
    hist.lut.resize(static_cast<size_t>(maxLevel) + 1, 0.0f);
    if (!grey.empty() && grey.bytesPerPixel == 1) {
        const int32_t ya = y0 > 0 ? y0 : 0;
        const int32_t yb = y1 < grey.height ? y1 : grey.height;
        const int32_t xa = (x0 > 0 ? x0 : 0) + 2;
        const int32_t xb = x1 < grey.width ? x1 : grey.width;
        for (int32_t y = ya; y < yb; ++y)
            AccumulateEdgeRow(grey.rows[y], xa, xb, maxLevel, edgeThreshold, hist);
    }
    const float T = FinishEdgeEqualization(hist, x0, y0, x1, y1, maxLevel, lowLevel, highLevel);
    lut.swap(hist.lut);
    return T;
}

float FinishEdgeEqualization(EdgeHistogram& hist, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t maxLevel, int32_t lowLevel, int32_t highLevel) {
    std::vector<float>& lut = hist.lut;
    const int64_t count = hist.count, sumD = hist.sumD;
    const float area = static_cast<float>(static_cast<int64_t>(y1 - y0) * (x1 - x0));
    if (static_cast<float>(count) < area * 0.005f) {
        lut.clear();
        return -1.0f;
    }
    const float th = static_cast<float>(static_cast<int64_t>(area * 0.001f));
    int32_t hi = 0;
    for (int32_t i = maxLevel; i >= 1; --i) {
        if (lut[i] != 0.0f && lut[i] > th) {
            hi = i;
            break;
        }
    }
    int32_t lo = 0;
    for (int32_t i = 0; i <= maxLevel; ++i) {
        if (lut[i] != 0.0f && lut[i] > th) {
            lo = i;
            break;
        }
    }
    float cap = static_cast<float>(count) / static_cast<float>(maxLevel + 1);
    if (area * 0.0001f < cap) cap = area * 0.0001f;
    float r = static_cast<float>(sumD) * 0.1f /
              (static_cast<float>(count) * static_cast<float>(maxLevel));
    if (r > 0.6f) r = 0.6f;
    const int32_t lowLim = lo < lowLevel ? lo : lowLevel;
    const int32_t highLim = hi > highLevel ? hi : highLevel;
    for (int32_t i = 0; i <= maxLevel; ++i) {
        const float v = lut[i] * r + (1.0f - r) * cap;
        if (i <= lowLim)
            lut[i] = v * 0.16666667f;
        else if (i >= highLim)
            lut[i] = v * 0.25f;
        else
            lut[i] = v;
    }
    float total = 0.0f;
    for (int32_t i = 0; i <= maxLevel; ++i) total += lut[i];
    if (total == 0.0f) {
        lut.clear();
        return -1.0f;
    }
    float first = 0.0f;
    for (int32_t i = 0; i <= maxLevel; ++i) {
        if (lut[i] > 0.0f) {
            first = lut[i];
            break;
        }
    }
    for (int32_t i = 1; i <= maxLevel; ++i) lut[i] += lut[i - 1];
    const float inv = 1.0f / (total - first);
    for (int32_t i = 0; i <= maxLevel; ++i) lut[i] *= inv;
    return first / (total - first);
}

bool HsvPlanesToRgb(const std::vector<FloatPlane>& hueSat, const ImageBuffer& value,
                    ImageBuffer& out) {
    if (hueSat.size() != 2 || value.empty()) return true;
    const int32_t w = value.width, h = value.height;
    const FloatPlane& hue = hueSat[0];
    const FloatPlane& sat = hueSat[1];
    if (hue.width != w || hue.height != h || sat.width != w || sat.height != h || !hue.rows ||
        !sat.rows)
        return true;
    if (!EnsureBuffer(out, w, h, 3)) return false;
    for (int32_t y = 0; y < h; ++y) {
        const float* hr = hue.rows[y];
        const float* sr = sat.rows[y];
        const uint8_t* vr = value.rows[y];
        uint8_t* dst = out.rows[y];
        for (int32_t x = 0; x < w; ++x) HsvToPixel(hr[x], sr[x], vr[x], dst + 3 * x);
    }
    return true;
}

PathResult EnhanceColorDocument(const ImageBuffer& rgb, ImageBuffer& out) {
    ImageBuffer value;
    std::vector<FloatPlane> planes;
    if (!RgbToHsvPlanes(rgb, value, planes)) return kPathFailed;
    std::vector<float> lut;
    const float T =
        BuildEdgeEqualizationLut(value, 0, 0, rgb.width, rgb.height, 255, 10, 30, 190, lut);
    if (static_cast<int32_t>(T) != -1 && !lut.empty()) {
        uint8_t map[256];
        BuildValueMap(lut, T, map);
        for (int32_t y = 0; y < value.height; ++y) {
            uint8_t* v = value.rows[y];
            for (int32_t x = 0; x < value.width; ++x) v[x] = map[v[x]];
        }
    }
    // Write into a fresh buffer first, so that a failed allocation leaves out
    // as it was.
    ImageBuffer result;
    if (!out.empty() && out.width == rgb.width && out.height == rgb.height &&
        out.bytesPerPixel == 3) {
        if (!HsvPlanesToRgb(planes, value, out)) return kPathFailed;
        return kPathDone;
    }
    if (!HsvPlanesToRgb(planes, value, result)) return kPathFailed;
    out = std::move(result);
    return kPathDone;
}

namespace {

// Per-level values of PixelToHsv and HsvToPixel, each the same float
// expression evaluated once per level instead of once per pixel.
struct ColourTables {
    float level[256];        // i * kInv255: a channel, saturation or value in 0 .. 1
    uint8_t value[256];      // the value byte of a pixel whose largest channel is i
    uint8_t sat[256 * 256];  // saturation byte of (largest << 8 | smallest)
    float frac[256];         // hue h: fractional part of h / 30
    uint8_t sector[256];     // hue h: sector 0 .. 5
    ColourTables() {
        for (int32_t i = 0; i < 256; ++i) {
            level[i] = i * kInv255;
            value[i] = static_cast<uint8_t>(static_cast<int32_t>(level[i] * 255.0f));
            const float xh = static_cast<float>(i) * 0.033333335f;
            const int32_t ih = static_cast<int32_t>(xh);
            frac[i] = xh - static_cast<float>(ih);
            sector[i] = static_cast<uint8_t>(ih % 6);
        }
        for (int32_t mx = 0; mx < 256; ++mx)
            for (int32_t mn = 0; mn <= mx; ++mn) {
                int32_t hue = 0, s = 0;
                PixelToHsv(mx, mn, mn, hue, s);
                sat[mx << 8 | mn] = static_cast<uint8_t>(s);
            }
    }
};

const ColourTables& Tables() {
    static const ColourTables tables;
    return tables;
}

// One row of the colour document enhancement: PixelToHsv, the value through
// `map`, HsvToPixel, without branches on the pixel.  The hue is always formed
// as quotient + offset: the offset 0 of the red case and of a grey pixel
// (whose quotient is 0) adds exactly nothing, and so does the 0 added to a
// hue that is not negative.
void EnhanceRow(const ColourTables& t, const uint8_t* src, int32_t w, const uint8_t* map,
                uint8_t* dst) {
    static const uint8_t kOrder[6][3] = {{0, 2, 3}, {1, 0, 3}, {3, 0, 2},
                                         {3, 1, 0}, {2, 3, 0}, {0, 3, 1}};
    const float c = 0.23529412f;
    for (int32_t x = 0; x < w; ++x) {
        const int32_t R = src[3 * x], G = src[3 * x + 1], B = src[3 * x + 2];
        int32_t imax = R > G ? R : G;
        imax = imax > B ? imax : B;
        int32_t imin = R < G ? R : G;
        imin = imin < B ? imin : B;
        const float delta = t.level[imax] - t.level[imin];
        const int32_t n = R == imax ? G - B : (G == imax ? B - R : R - G);
        const float offset = R == imax ? 0.0f : (G == imax ? 120.0f : 240.0f);
        float H = static_cast<float>(n) * c / (delta + 1e-7f) + offset;
        H += H < 0.0f ? 360.0f : 0.0f;
        const int32_t hue = static_cast<int32_t>(H * 0.5f);
        const int32_t sat = t.sat[imax << 8 | imin];
        const float f = t.frac[hue];
        const float s = t.level[sat], v = t.level[map[t.value[imax]]];
        // v, q, t, p of the sector formulas.
        const float vals[4] = {v, v * (1.0f - f * s), v * (1.0f + (f - 1.0f) * s), v * (1.0f - s)};
        const uint8_t* order = kOrder[t.sector[hue]];
        dst[3 * x] = static_cast<uint8_t>(static_cast<int32_t>(vals[order[0]] * 255.0f));
        dst[3 * x + 1] = static_cast<uint8_t>(static_cast<int32_t>(vals[order[1]] * 255.0f));
        dst[3 * x + 2] = static_cast<uint8_t>(static_cast<int32_t>(vals[order[2]] * 255.0f));
    }
}

// Rows y and y + 1 of `source` as packed RGB888: in place for an RGB888 image,
// else converted into `scratch` (two rows of 3 * width bytes).  Null when the
// conversion fails.
const uint8_t* SourceRowPair(const Image& source, int32_t y, uint8_t* scratch, int32_t& pitch) {
    if (source.sFormat == FORMAT_RGB888) {
        pitch = source.nStrides[0];
        return source.pData + static_cast<size_t>(y) * pitch;
    }
    pitch = 3 * source.nWidth;
    return ConvertRowPairToRGB888(source, y, 0, source.nWidth, scratch, pitch) == SUCCESS ? scratch
                                                                                          : nullptr;
}

}  // namespace

PathResult EnhanceColorDocumentImage(const Image& source, Image& target) {
    const int32_t w = source.nWidth, h = source.nHeight;
    if (!IsValidImage(&source) || !IsValidImage(&target) || target.nWidth != w ||
        target.nHeight != h || (target.sFormat != FORMAT_NV21 && target.sFormat != FORMAT_RGB888))
        return kPathNotApplicable;
    // An odd height converts its last NV21 row with the chroma row above it;
    // the whole-image path handles that.
    if ((h & 1) != 0 && source.sFormat == FORMAT_NV21) return kPathNotApplicable;
    std::vector<uint8_t> scratch;
    try {
        scratch.resize(static_cast<size_t>(3) * w * 4 + static_cast<size_t>(w) * 2);
    } catch (const std::bad_alloc&) {
        return kPathFailed;
    }
    uint8_t* in = scratch.data();                       // two converted source rows
    uint8_t* out = in + static_cast<size_t>(6) * w;     // two result rows
    uint8_t* value = out + static_cast<size_t>(6) * w;  // two value rows

    const ColourTables& tables = Tables();

    // Pass 1: the value histogram at horizontal edges, row by row.
    EdgeHistogram hist;
    hist.lut.assign(256, 0.0f);
    for (int32_t y = 0; y < h; y += 2) {
        int32_t pitch = 0;
        const uint8_t* rgb = SourceRowPair(source, y, in, pitch);
        if (rgb == nullptr) return kPathFailed;
        for (int32_t r = 0; r < 2 && y + r < h; ++r) {
            const uint8_t* src = rgb + static_cast<size_t>(r) * pitch;
            uint8_t* v = value + static_cast<size_t>(r) * w;
            for (int32_t x = 0; x < w; ++x) {
                int32_t mx = src[3 * x] > src[3 * x + 1] ? src[3 * x] : src[3 * x + 1];
                mx = mx > src[3 * x + 2] ? mx : src[3 * x + 2];
                v[x] = tables.value[mx];
            }
            AccumulateEdgeRow(v, 2, w, 255, 10, hist);
        }
    }
    const float T = FinishEdgeEqualization(hist, 0, 0, w, h, 255, 30, 190);
    uint8_t map[256];
    BuildValueMap(hist.lut, T, map);

    // Pass 2: each pixel through HSV with its value remapped, written into
    // the target two rows at a time.
    for (int32_t y = 0; y < h; y += 2) {
        int32_t pitch = 0;
        const uint8_t* rgb = SourceRowPair(source, y, in, pitch);
        if (rgb == nullptr) return kPathFailed;
        for (int32_t r = 0; r < 2 && y + r < h; ++r)
            EnhanceRow(tables, rgb + static_cast<size_t>(r) * pitch, w, map,
                       out + static_cast<size_t>(r) * 3 * w);
        if (WriteRowPairFromRGB888(out, 3 * w, y, target) != SUCCESS) return kPathFailed;
    }
    return kPathDone;
}

}  // namespace ORVA
