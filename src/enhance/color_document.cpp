#include "enhance/color_document.h"

#include <stddef.h>

namespace ORVA {

namespace {

constexpr float kInv255 = 0.003921569f;

bool EnsureBuffer(ImageBuffer& buf, int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (!buf.empty() && buf.width == width && buf.height == height &&
        buf.bytesPerPixel == bytesPerPixel)
        return true;
    int ok = 0;
    if (bytesPerPixel == 1) ok = AllocateBuffer1(buf, width, height);
    else ok = AllocateBuffer3(buf, width, height);
    return ok == 1;
}

struct FloatPlaneList {
    std::vector<FloatPlane> planes;
    ~FloatPlaneList() { ReleaseFloatPlanes(planes); }
};

}  // namespace

void ReleaseFloatPlanes(std::vector<FloatPlane>& planes) {
    for (FloatPlane& p : planes) ReleaseFloatPlane(p);
    planes.clear();
}

bool RgbToHsvPlanes(const ImageBuffer& rgb, ImageBuffer& value, std::vector<FloatPlane>& hueSat) {
    const int32_t w = rgb.width, h = rgb.height;
    if (rgb.empty() || rgb.bytesPerPixel != 3 || w <= 0 || h <= 0) return false;
    if (!EnsureBuffer(value, w, h, 1)) return false;
    FloatPlane hue, sat;
    if (!AllocateFloatPlane(hue, w, h)) return false;
    if (!AllocateFloatPlane(sat, w, h)) {
        ReleaseFloatPlane(hue);
        return false;
    }
    const float c = 0.23529412f;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = rgb.rows[y];
        uint8_t* v = value.rows[y];
        float* hr = hue.rows[y];
        float* sr = sat.rows[y];
        for (int32_t x = 0; x < w; ++x) {
            const int32_t R = src[3 * x], G = src[3 * x + 1], B = src[3 * x + 2];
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
                if (mx == r) H = static_cast<float>(G - B) * c / (delta + 1e-7f);
                else if (mx == g) H = static_cast<float>(B - R) * c / (delta + 1e-7f) + 120.0f;
                else H = static_cast<float>(R - G) * c / (delta + 1e-7f) + 240.0f;
                if (H < 0.0f) H += 360.0f;
            }
            v[x] = static_cast<uint8_t>(static_cast<int32_t>(mx * 255.0f));
            sr[x] = static_cast<float>(static_cast<int32_t>(S * 255.0f));
            hr[x] = static_cast<float>(static_cast<int32_t>(H * 0.5f));
        }
    }
    hueSat.push_back(hue);
    hueSat.push_back(sat);
    return true;
}

float BuildEdgeEqualizationLut(const ImageBuffer& grey, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, int32_t maxLevel, int32_t edgeThreshold,
                               int32_t lowLevel, int32_t highLevel, std::vector<float>& lut) {
    if (maxLevel < 1) {
        lut.clear();
        return -1.0f;
    }
    lut.resize(static_cast<size_t>(maxLevel) + 1, 0.0f);
    int64_t sumD = 0;
    int64_t count = 0;
    if (!grey.empty() && grey.bytesPerPixel == 1) {
        const int32_t ya = y0 > 0 ? y0 : 0;
        const int32_t yb = y1 < grey.height ? y1 : grey.height;
        const int32_t xa = (x0 > 0 ? x0 : 0) + 2;
        const int32_t xb = x1 < grey.width ? x1 : grey.width;
        for (int32_t y = ya; y < yb; ++y) {
            const uint8_t* p = grey.rows[y];
            for (int32_t x = xa; x < xb; ++x) {
                const int32_t d = p[x - 2] > p[x] ? p[x - 2] - p[x] : p[x] - p[x - 2];
                sumD += d;
                if (d > edgeThreshold) {
                    ++count;
                    if (p[x] <= maxLevel) lut[p[x]] += 1.0f;
                }
            }
        }
    }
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
        if (i <= lowLim) lut[i] = v * 0.16666667f;
        else if (i >= highLim) lut[i] = v * 0.25f;
        else lut[i] = v;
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
        for (int32_t x = 0; x < w; ++x) {
            const float xh = hr[x] * 0.033333335f;
            const int32_t ih = static_cast<int32_t>(xh);
            const float f = xh - static_cast<float>(ih);
            const int32_t sector = ih % 6;
            const float s = sr[x] * kInv255, v = vr[x] * kInv255;
            const float p = v * (1.0f - s);
            const float q = v * (1.0f - f * s);
            const float t = v * (1.0f + (f - 1.0f) * s);
            float R, G, B;
            switch (sector) {
                case 0: R = v; G = t; B = p; break;
                case 1: R = q; G = v; B = p; break;
                case 2: R = p; G = v; B = t; break;
                case 3: R = p; G = q; B = v; break;
                case 4: R = t; G = p; B = v; break;
                default: R = v; G = p; B = q; break;
            }
            dst[3 * x] = static_cast<uint8_t>(static_cast<int32_t>(R * 255.0f));
            dst[3 * x + 1] = static_cast<uint8_t>(static_cast<int32_t>(G * 255.0f));
            dst[3 * x + 2] = static_cast<uint8_t>(static_cast<int32_t>(B * 255.0f));
        }
    }
    return true;
}

int32_t EnhanceColorDocument(const ImageBuffer& rgb, ImageBuffer& out) {
    ScopedBuffer value;
    FloatPlaneList planes;
    if (!RgbToHsvPlanes(rgb, value.buf, planes.planes)) return 5;
    std::vector<float> lut;
    const float T = BuildEdgeEqualizationLut(value.buf, 0, 0, rgb.width, rgb.height, 255, 10, 30,
                                             190, lut);
    if (static_cast<int32_t>(T) != -1 && !lut.empty()) {
        for (int32_t y = 0; y < value.buf.height; ++y) {
            uint8_t* v = value.buf.rows[y];
            for (int32_t x = 0; x < value.buf.width; ++x) {
                const float m = (lut[v[x]] - T) * 255.0f;
                const int32_t q =
                    m >= 255.0f ? 255 : (m > 0.0f ? static_cast<int32_t>(m) : 0);
                v[x] = static_cast<uint8_t>(q);
            }
        }
    }
    // Write into a fresh buffer first, so that a failed allocation leaves out
    // as it was.
    ScopedBuffer result;
    if (!out.empty() && out.width == rgb.width && out.height == rgb.height &&
        out.bytesPerPixel == 3) {
        if (!HsvPlanesToRgb(planes.planes, value.buf, out)) return 5;
        return 0;
    }
    if (!HsvPlanesToRgb(planes.planes, value.buf, result.buf)) return 5;
    ReleaseBuffer(out);
    out = result.buf;
    result.buf = ImageBuffer();
    return 0;
}

}  // namespace ORVA
