#include "enhance/color_document.h"

#include <stddef.h>
#include <string.h>

#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "image/avx512_kernels.h"
#include "image/image_convert.h"
#include "image/image_rows.h"
#include "image/nv21_rows.h"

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

void EdgeHistogram::Reset(int32_t maxLevel) {
    levels = maxLevel + 1;
    counts.assign(static_cast<size_t>(4) * levels, 0u);
    lut.clear();
    sumD = 0;
    count = 0;
}

void AccumulateEdgeRow(const uint8_t* p, int32_t xa, int32_t xb, int32_t maxLevel,
                       int32_t edgeThreshold, EdgeHistogram& hist) {
    // Four histograms by column, so that runs of one level do not wait on
    // each other's increments; an edge pixel adds 1, any other 0.
    uint32_t* sub[4];
    for (int32_t k = 0; k < 4; ++k)
        sub[k] = hist.counts.data() + static_cast<size_t>(k) * hist.levels;
    const bool allLevels = maxLevel >= 255;
    int64_t sumD = 0, count = 0;
    int32_t x = xa;
#if defined(__SSE2__)
    // Sixteen columns at a time: the absolute differences summed by SAD, the
    // edges found by a mask whose set bits are then counted one by one.
    if (allLevels && edgeThreshold >= 0 && edgeThreshold < 255) {
        const __m128i thr = _mm_set1_epi8(static_cast<char>(edgeThreshold));
        const __m128i none = _mm_setzero_si128();
        __m128i sums = none;
        for (; x + 16 <= xb; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x - 2));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(a, b));
            const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
            uint32_t mask = static_cast<uint32_t>(
                                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(d, thr), none))) ^
                            0xFFFFu;
            while (mask != 0) {
                const int32_t k = __builtin_ctz(mask);
                mask &= mask - 1;
                ++sub[k & 3][p[x + k]];
                ++count;
            }
        }
        sumD += static_cast<int64_t>(_mm_cvtsi128_si64(sums)) +
                static_cast<int64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; x + 4 <= xb; x += 4) {
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t a = p[x + k - 2], b = p[x + k];
            const int32_t d = a > b ? a - b : b - a;
            const uint32_t edge = d > edgeThreshold ? 1u : 0u;
            sumD += d;
            count += edge;
            if (allLevels || b <= maxLevel) sub[k][b] += edge;
        }
    }
    for (; x < xb; ++x) {
        const int32_t a = p[x - 2], b = p[x];
        const int32_t d = a > b ? a - b : b - a;
        const uint32_t edge = d > edgeThreshold ? 1u : 0u;
        sumD += d;
        count += edge;
        if (allLevels || b <= maxLevel) sub[0][b] += edge;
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
    hist.Reset(maxLevel);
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
    // Each level's count as the float sum of ones it replaces: exact up to
    // 2^24, where adding one more no longer changes the sum.
    lut.assign(static_cast<size_t>(maxLevel) + 1, 0.0f);
    for (int32_t i = 0; i <= maxLevel && i < hist.levels; ++i) {
        uint64_t n = 0;
        for (int32_t k = 0; k < 4; ++k) n += hist.counts[static_cast<size_t>(k) * hist.levels + i];
        lut[i] = static_cast<float>(n < (1u << 24) ? n : (1u << 24));
    }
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
    float level[256];          // i * kInv255: a channel, saturation or value in 0 .. 1
    uint8_t value[256];        // the value byte of a pixel whose largest channel is i
    uint8_t sat[256 * 256];    // saturation byte of (largest << 8 | smallest)
    float frac[256];           // hue h: fractional part of h / 30
    uint8_t sector[256];       // hue h: sector 0 .. 5
    bool valueIsLevel = true;  // value[i] == i for every i
    ColourTables() {
        for (int32_t i = 0; i < 256; ++i) {
            level[i] = i * kInv255;
            value[i] = static_cast<uint8_t>(static_cast<int32_t>(level[i] * 255.0f));
            if (value[i] != i) valueIsLevel = false;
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

}  // namespace

void ColourValueLevels(const uint8_t* map, float* levels) {
    const ColourTables& t = Tables();
    for (int32_t i = 0; i < 256; ++i) levels[i] = t.level[map[t.value[i]]];
}

// The row without branches on the pixel.  The hue is always formed as
// quotient + offset: the offset 0 of the red case and of a grey pixel (whose
// quotient is 0) adds exactly nothing, and so does the 0 added to a hue that
// is not negative.
void EnhanceColourRowScalar(const uint8_t* src, int32_t w, const float* levels, uint8_t* dst) {
    static const uint8_t kOrder[6][3] = {{0, 2, 3}, {1, 0, 3}, {3, 0, 2},
                                         {3, 1, 0}, {2, 3, 0}, {0, 3, 1}};
    const ColourTables& t = Tables();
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
        const float s = t.level[sat], v = levels[imax];
        // v, q, t, p of the sector formulas.
        const float vals[4] = {v, v * (1.0f - f * s), v * (1.0f + (f - 1.0f) * s), v * (1.0f - s)};
        const uint8_t* order = kOrder[t.sector[hue]];
        dst[3 * x] = static_cast<uint8_t>(static_cast<int32_t>(vals[order[0]] * 255.0f));
        dst[3 * x + 1] = static_cast<uint8_t>(static_cast<int32_t>(vals[order[1]] * 255.0f));
        dst[3 * x + 2] = static_cast<uint8_t>(static_cast<int32_t>(vals[order[2]] * 255.0f));
    }
}

// Four pixels at a time, the scalar row's float operations lane by lane.
// Channels and their extremes are whole numbers held exactly as floats; a
// level is the channel times kInv255 as in the table; the saturation is the
// table's quotient delta / (max + 1e-7) (0 for a grey pixel, as there); the
// hue's fraction and sector are the table's expressions.  The hue of a real
// pixel is below 180, so its sector (hue / 30) needs at most one wrap.  Every
// result lies in 0 .. 255, where the saturating packs equal the casts.
#if defined(__SSE2__)
namespace {

void EnhanceColourRowSse2(const uint8_t* src, int32_t w, const float* levels, uint8_t* dst) {
    const __m128 inv255 = _mm_set1_ps(kInv255), c = _mm_set1_ps(0.23529412f);
    const __m128 eps = _mm_set1_ps(1e-7f), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 k120 = _mm_set1_ps(120.0f), k240 = _mm_set1_ps(240.0f);
    const __m128 k360 = _mm_set1_ps(360.0f), half = _mm_set1_ps(0.5f);
    const __m128 k255 = _mm_set1_ps(255.0f), third30 = _mm_set1_ps(0.033333335f);
    const __m128i six = _mm_set1_epi32(6), five = _mm_set1_epi32(5);
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const uint8_t* p = src + 3 * x;
        const __m128 R = _mm_cvtepi32_ps(_mm_setr_epi32(p[0], p[3], p[6], p[9]));
        const __m128 G = _mm_cvtepi32_ps(_mm_setr_epi32(p[1], p[4], p[7], p[10]));
        const __m128 B = _mm_cvtepi32_ps(_mm_setr_epi32(p[2], p[5], p[8], p[11]));
        const __m128 fmax = _mm_max_ps(_mm_max_ps(R, G), B);
        const __m128 fmin = _mm_min_ps(_mm_min_ps(R, G), B);
        const __m128 mx = _mm_mul_ps(fmax, inv255);
        const __m128 delta = _mm_sub_ps(mx, _mm_mul_ps(fmin, inv255));
        const __m128 rMax = _mm_cmpeq_ps(R, fmax);
        const __m128 gMax = _mm_andnot_ps(rMax, _mm_cmpeq_ps(G, fmax));
        const __m128 bMax =
            _mm_andnot_ps(_mm_or_ps(rMax, gMax), _mm_castsi128_ps(_mm_set1_epi32(-1)));
        const __m128 n = _mm_or_ps(
            _mm_or_ps(_mm_and_ps(rMax, _mm_sub_ps(G, B)), _mm_and_ps(gMax, _mm_sub_ps(B, R))),
            _mm_and_ps(bMax, _mm_sub_ps(R, G)));
        const __m128 offset = _mm_or_ps(_mm_and_ps(gMax, k120), _mm_and_ps(bMax, k240));
        __m128 H = _mm_add_ps(_mm_div_ps(_mm_mul_ps(n, c), _mm_add_ps(delta, eps)), offset);
        H = _mm_add_ps(H, _mm_and_ps(_mm_cmplt_ps(H, zero), k360));
        const __m128i hue = _mm_cvttps_epi32(_mm_mul_ps(H, half));
        const __m128i sat =
            _mm_cvttps_epi32(_mm_mul_ps(_mm_div_ps(delta, _mm_add_ps(mx, eps)), k255));
        const __m128 xh = _mm_mul_ps(_mm_cvtepi32_ps(hue), third30);
        __m128i sector = _mm_cvttps_epi32(xh);
        const __m128 f = _mm_sub_ps(xh, _mm_cvtepi32_ps(sector));
        sector = _mm_sub_epi32(sector, _mm_and_si128(_mm_cmpgt_epi32(sector, five), six));
        const __m128 s = _mm_mul_ps(_mm_cvtepi32_ps(sat), inv255);
        alignas(16) int32_t top[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(top), _mm_cvttps_epi32(fmax));
        const __m128 v =
            _mm_setr_ps(levels[top[0]], levels[top[1]], levels[top[2]], levels[top[3]]);
        const __m128 q = _mm_mul_ps(v, _mm_sub_ps(one, _mm_mul_ps(f, s)));
        const __m128 t = _mm_mul_ps(v, _mm_add_ps(one, _mm_mul_ps(_mm_sub_ps(f, one), s)));
        const __m128 pp = _mm_mul_ps(v, _mm_sub_ps(one, s));
        __m128 is[6];
        for (int32_t k = 0; k < 6; ++k)
            is[k] = _mm_castsi128_ps(_mm_cmpeq_epi32(sector, _mm_set1_epi32(k)));
        auto pick = [](__m128 m, __m128 a, __m128 b) {  // m ? a : b
            return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
        };
        const __m128 outR = pick(_mm_or_ps(is[0], is[5]), v, pick(is[1], q, pick(is[4], t, pp)));
        const __m128 outG = pick(_mm_or_ps(is[1], is[2]), v, pick(is[0], t, pick(is[3], q, pp)));
        const __m128 outB = pick(_mm_or_ps(is[3], is[4]), v, pick(is[2], t, pick(is[5], q, pp)));
        const __m128i r16 = _mm_packs_epi32(_mm_cvttps_epi32(_mm_mul_ps(outR, k255)),
                                            _mm_cvttps_epi32(_mm_mul_ps(outG, k255)));
        const __m128i b16 =
            _mm_packs_epi32(_mm_cvttps_epi32(_mm_mul_ps(outB, k255)), _mm_setzero_si128());
        alignas(16) uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(r16, b16));
        uint8_t* d = dst + 3 * x;
        for (int32_t k = 0; k < 4; ++k) {
            d[3 * k] = bytes[k];
            d[3 * k + 1] = bytes[4 + k];
            d[3 * k + 2] = bytes[8 + k];
        }
    }
    if (x < w) EnhanceColourRowScalar(src + 3 * x, w - x, levels, dst + 3 * x);
}

// Per output channel, the factor a of v * (1 - a * s) by hue sector as
// alpha + beta * f: v, q, t and p of the sector formulas (kOrder of the
// scalar row) are a = 0, f, 1 - f and 1.  The row's t = v * (1 + (f - 1) * s)
// is the same number, negation being exact.  Entry 6 repeats sector 0 (the
// wrap of a hue of 180, which no pixel reaches).
template <typename Vec>
void SectorFactors(Vec alpha[3], Vec beta[3]) {
    static const uint8_t kOrder[7][3] = {{0, 2, 3}, {1, 0, 3}, {3, 0, 2}, {3, 1, 0},
                                         {2, 3, 0}, {0, 3, 1}, {0, 2, 3}};
    static const float kAlpha[4] = {0.0f, 0.0f, 1.0f, 1.0f}, kBeta[4] = {0.0f, 1.0f, -1.0f, 0.0f};
    constexpr size_t kLanes = sizeof(Vec) / sizeof(float);
    for (int32_t ch = 0; ch < 3; ++ch) {
        float a[kLanes] = {}, b[kLanes] = {};
        for (size_t k = 0; k < 7 && k < kLanes; ++k) {
            a[k] = kAlpha[kOrder[k][ch]];
            b[k] = kBeta[kOrder[k][ch]];
        }
        memcpy(&alpha[ch], a, sizeof a);
        memcpy(&beta[ch], b, sizeof b);
    }
}

// Eight pixels at a time: each 128-bit half holds four pixels loaded as 16
// bytes (12 used) and spread to 32-bit lanes by byte shuffles; the results are
// packed and shuffled back the same way.  Loads and stores reach 4 bytes past
// the eight pixels, so the loop stops 10 pixels before the row's end.
__attribute__((target("avx2"))) void EnhanceColourRowAvx2(const uint8_t* src, int32_t w,
                                                          const float* levels, uint8_t* dst) {
    const __m256 inv255 = _mm256_set1_ps(kInv255), c = _mm256_set1_ps(0.23529412f);
    const __m256 eps = _mm256_set1_ps(1e-7f), zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 k120 = _mm256_set1_ps(120.0f), k240 = _mm256_set1_ps(240.0f);
    const __m256 k360 = _mm256_set1_ps(360.0f), half = _mm256_set1_ps(0.5f);
    const __m256 k255 = _mm256_set1_ps(255.0f), third30 = _mm256_set1_ps(0.033333335f);
    __m256 alpha[3], beta[3];
    SectorFactors(alpha, beta);
    const __m256i takeR =
        _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1,
                         3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i takeG = _mm256_add_epi32(takeR, _mm256_set1_epi32(1));
    const __m256i takeB = _mm256_add_epi32(takeR, _mm256_set1_epi32(2));
    const __m256i interleave =
        _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2,
                         6, 10, 3, 7, 11, -1, -1, -1, -1);
    int32_t x = 0;
    for (; x + 10 <= w; x += 8) {
        const uint8_t* p = src + 3 * x;
        const __m256i raw = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        const __m256 R = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(raw, takeR));
        const __m256 G = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(raw, takeG));
        const __m256 B = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(raw, takeB));
        const __m256 fmax = _mm256_max_ps(_mm256_max_ps(R, G), B);
        const __m256 fmin = _mm256_min_ps(_mm256_min_ps(R, G), B);
        const __m256 mx = _mm256_mul_ps(fmax, inv255);
        const __m256 delta = _mm256_sub_ps(mx, _mm256_mul_ps(fmin, inv255));
        const __m256 rMax = _mm256_cmp_ps(R, fmax, _CMP_EQ_OQ);
        const __m256 gMax = _mm256_andnot_ps(rMax, _mm256_cmp_ps(G, fmax, _CMP_EQ_OQ));
        const __m256 n =
            _mm256_blendv_ps(_mm256_blendv_ps(_mm256_sub_ps(R, G), _mm256_sub_ps(B, R), gMax),
                             _mm256_sub_ps(G, B), rMax);
        const __m256 offset = _mm256_blendv_ps(_mm256_blendv_ps(k240, k120, gMax), zero, rMax);
        __m256 H =
            _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(n, c), _mm256_add_ps(delta, eps)), offset);
        H = _mm256_add_ps(H, _mm256_and_ps(_mm256_cmp_ps(H, zero, _CMP_LT_OQ), k360));
        // Hue and saturation rounded toward zero in place, as in the AVX-512
        // row; the sector (0 .. 5, see there) picks each channel's factor.
        constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
        const __m256 hue = _mm256_round_ps(_mm256_mul_ps(H, half), kTrunc);
        const __m256 sat = _mm256_round_ps(
            _mm256_mul_ps(_mm256_div_ps(delta, _mm256_add_ps(mx, eps)), k255), kTrunc);
        const __m256 xh = _mm256_mul_ps(hue, third30);
        const __m256i sector = _mm256_cvttps_epi32(xh);
        const __m256 f = _mm256_sub_ps(xh, _mm256_round_ps(xh, kTrunc));
        const __m256 s = _mm256_mul_ps(sat, inv255);
        const __m256 v = _mm256_i32gather_ps(levels, _mm256_cvttps_epi32(fmax), 4);
        __m256i out[3];
        for (int32_t ch = 0; ch < 3; ++ch) {
            // a = alpha + beta * f (beta * f exact), as in the AVX-512 row.
            const __m256 a =
                _mm256_add_ps(_mm256_permutevar8x32_ps(alpha[ch], sector),
                              _mm256_mul_ps(_mm256_permutevar8x32_ps(beta[ch], sector), f));
            out[ch] = _mm256_cvttps_epi32(
                _mm256_mul_ps(_mm256_mul_ps(v, _mm256_sub_ps(one, _mm256_mul_ps(a, s))), k255));
        }
        const __m256i rg = _mm256_packs_epi32(out[0], out[1]);
        const __m256i b0 = _mm256_packs_epi32(out[2], _mm256_setzero_si256());
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(rg, b0), interleave);
        uint8_t* d = dst + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm256_extracti128_si256(bytes, 1));
    }
    if (x < w) EnhanceColourRowSse2(src + 3 * x, w - x, levels, dst + 3 * x);
}

// Sixteen pixels at a time with AVX-512: the 48 bytes are loaded and stored
// under a byte mask (nothing past the pixels is touched, so the row's last
// pixels take the same step with fewer lanes) and spread to and gathered from
// 32-bit lanes by byte permutes; compares give lane masks for the hue's
// case, and each output channel takes its sector's factor from a table by a
// lane permute instead of selecting among the four sector values.
ORVA_AVX512_KERNELS_BEGIN

// Byte 4i of a lane index takes byte `step` * (i / `group`) + `first`.
ORVA_AVX512 __m512i LaneBytes(int32_t step, int32_t group, int32_t first) {
    alignas(64) uint8_t index[64];
    for (int32_t j = 0; j < 64; ++j)
        index[j] = static_cast<uint8_t>(step * (j / 4 / group) + first);
    return _mm512_load_si512(index);
}

constexpr __mmask64 kLowBytes = 0x1111111111111111ull;  // byte 0 of every lane

// R, G and B of n <= 16 packed pixels from x on.
struct PackedLanes {
    const uint8_t* src;
    __m512i take[3];
    ORVA_AVX512 explicit PackedLanes(const uint8_t* s) : src(s) {
        for (int32_t ch = 0; ch < 3; ++ch) take[ch] = LaneBytes(3, 1, ch);
    }
    ORVA_AVX512 void operator()(int32_t x, int32_t n, __m512 rgb[3]) const {
        const __m512i raw = _mm512_maskz_loadu_epi8((1ull << (3 * n)) - 1, src + 3 * x);
        for (int32_t ch = 0; ch < 3; ++ch)
            rgb[ch] = _mm512_cvtepi32_ps(_mm512_maskz_permutexvar_epi8(kLowBytes, take[ch], raw));
    }
};

ORVA_AVX512 inline __m512i times(__m512i a, int32_t k) {
    return _mm512_mullo_epi32(a, _mm512_set1_epi32(k));
}

// The pixels of an NV21 row pair in lanes: the offsets that the (Cr, Cb)
// pairs of n <= 16 pixels from x on (x and n even) add to each luma, per
// channel (the same for both luma rows), and R, G and B of those pixels of a
// luma row as the conversion makes them: luma plus offset, saturated.
struct NV21Lanes {
    __m512i takeY, takeCr, takeCb;
    ORVA_AVX512 NV21Lanes()
        : takeY(LaneBytes(1, 1, 0)), takeCr(LaneBytes(2, 2, 0)), takeCb(LaneBytes(2, 2, 1)) {}
    ORVA_AVX512 void Offsets(const uint8_t* chroma, int32_t x, int32_t n, __m512i d[3]) const {
        const __m512i c = _mm512_maskz_loadu_epi8((1ull << n) - 1, chroma + x);
        const __m512i bias = _mm512_set1_epi32(128), half = _mm512_set1_epi32(kNV21Half);
        const __m512i cr =
            _mm512_sub_epi32(_mm512_maskz_permutexvar_epi8(kLowBytes, takeCr, c), bias);
        const __m512i cb =
            _mm512_sub_epi32(_mm512_maskz_permutexvar_epi8(kLowBytes, takeCb, c), bias);
        d[0] = _mm512_srai_epi32(_mm512_add_epi32(times(cr, kNV21RCr), half), kNV21Shift);
        d[1] = _mm512_srai_epi32(
            _mm512_add_epi32(_mm512_add_epi32(times(cb, kNV21GCb), times(cr, kNV21GCr)), half),
            kNV21Shift);
        d[2] = _mm512_srai_epi32(_mm512_add_epi32(times(cb, kNV21BCb), half), kNV21Shift);
    }
    ORVA_AVX512 void Pixels(const uint8_t* luma, int32_t x, int32_t n, const __m512i d[3],
                            __m512 rgb[3]) const {
        const __m512i y = _mm512_maskz_permutexvar_epi8(
            kLowBytes, takeY, _mm512_maskz_loadu_epi8((1ull << n) - 1, luma + x));
        const __m512i lo = _mm512_setzero_si512(), hi = _mm512_set1_epi32(255);
        for (int32_t ch = 0; ch < 3; ++ch)
            rgb[ch] = _mm512_cvtepi32_ps(
                _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(y, d[ch]), lo), hi));
    }
};

// The constants of the colour step.
struct ColourConstants {
    __m512i interleave;
    __m512 alpha[3], beta[3];  // SectorFactors
    ORVA_AVX512 ColourConstants() {
        alignas(64) uint8_t pack[64];
        for (int32_t j = 0; j < 64; ++j)
            pack[j] = static_cast<uint8_t>(j < 48 ? 4 * (j / 3) + j % 3 : 0);
        interleave = _mm512_load_si512(pack);
        SectorFactors(alpha, beta);
    }
};

// Sixteen pixels through the scalar row's float operations lane by lane:
// the result's R, G and B (whole numbers 0 .. 255) in out.
ORVA_AVX512 inline __attribute__((always_inline)) void ColourStep(const ColourConstants& k,
                                                                  const __m512 rgb[3],
                                                                  const float* levels,
                                                                  __m512i out[3]) {
    const __m512 inv255 = _mm512_set1_ps(kInv255), c = _mm512_set1_ps(0.23529412f);
    const __m512 eps = _mm512_set1_ps(1e-7f), zero = _mm512_setzero_ps();
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 k120 = _mm512_set1_ps(120.0f), k240 = _mm512_set1_ps(240.0f);
    const __m512 k360 = _mm512_set1_ps(360.0f), half = _mm512_set1_ps(0.5f);
    const __m512 k255 = _mm512_set1_ps(255.0f), third30 = _mm512_set1_ps(0.033333335f);
    const __m512 R = rgb[0], G = rgb[1], B = rgb[2];
    const __m512 fmax = _mm512_max_ps(_mm512_max_ps(R, G), B);
    const __m512 fmin = _mm512_min_ps(_mm512_min_ps(R, G), B);
    const __m512 mx = _mm512_mul_ps(fmax, inv255);
    const __m512 delta = _mm512_sub_ps(mx, _mm512_mul_ps(fmin, inv255));
    const __mmask16 rMax = _mm512_cmp_ps_mask(R, fmax, _CMP_EQ_OQ);
    const __mmask16 gMax = _mm512_cmp_ps_mask(G, fmax, _CMP_EQ_OQ) & ~rMax;
    const __m512 nm =
        _mm512_mask_mov_ps(_mm512_mask_mov_ps(_mm512_sub_ps(R, G), gMax, _mm512_sub_ps(B, R)), rMax,
                           _mm512_sub_ps(G, B));
    const __m512 offset = _mm512_mask_mov_ps(_mm512_mask_mov_ps(k240, gMax, k120), rMax, zero);
    __m512 H =
        _mm512_add_ps(_mm512_div_ps(_mm512_mul_ps(nm, c), _mm512_add_ps(delta, eps)), offset);
    // (Adding 360 only where H < 0 equals adding 0 elsewhere: H is never -0.)
    H = _mm512_mask_add_ps(H, _mm512_cmp_ps_mask(H, zero, _CMP_LT_OQ), H, k360);
    // The whole numbers hue and saturation stay floats (rounded toward zero
    // in place: the same values as converting there and back), and the hue's
    // fraction is the exact remainder of that rounding.
    constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    const __m512 hue = _mm512_roundscale_ps(_mm512_mul_ps(H, half), kTrunc);
    const __m512 sat = _mm512_roundscale_ps(
        _mm512_mul_ps(_mm512_div_ps(delta, _mm512_add_ps(mx, eps)), k255), kTrunc);
    const __m512 xh = _mm512_mul_ps(hue, third30);
    // 0 .. 5: every pixel's hue is below 180 (a negative H is at most
    // -0.23, so H + 360 stays below 360); the tables would take 6 as 0.
    const __m512i sector = _mm512_cvttps_epi32(xh);
    const __m512 f = _mm512_reduce_ps(xh, kTrunc);
    const __m512 s = _mm512_mul_ps(sat, inv255);
    const __m512 v = _mm512_i32gather_ps(_mm512_cvttps_epi32(fmax), levels, 4);
    // Each channel is v * (1 - a * s) with its sector's a = alpha + beta * f
    // (SectorFactors); beta * f is exact (beta 0 or +-1), so the fused form
    // rounds once, as the sum alone does.
    for (int32_t ch = 0; ch < 3; ++ch) {
        const __m512 a = _mm512_fmadd_ps(_mm512_permutexvar_ps(sector, k.beta[ch]), f,
                                         _mm512_permutexvar_ps(sector, k.alpha[ch]));
        const __m512 value = _mm512_mul_ps(v, _mm512_sub_ps(one, _mm512_mul_ps(a, s)));
        out[ch] = _mm512_cvttps_epi32(_mm512_mul_ps(value, k255));
    }
}

// The first n of a step's results as packed RGB888 at dst: R | G << 8 |
// B << 16 in a lane, then the three low bytes of every lane in pixel order.
ORVA_AVX512 inline void StorePacked(const ColourConstants& k, const __m512i out[3], int32_t n,
                                    uint8_t* dst) {
    const __m512i packed = _mm512_ternarylogic_epi32(out[0], _mm512_slli_epi32(out[1], 8),
                                                     _mm512_slli_epi32(out[2], 16), 0xFE);
    _mm512_mask_storeu_epi8(dst, (1ull << (3 * n)) - 1,
                            _mm512_permutexvar_epi8(k.interleave, packed));
}

ORVA_AVX512 void EnhanceColourRowAvx512(const uint8_t* src, int32_t w, const float* levels,
                                        uint8_t* dst) {
    const ColourConstants k;
    const PackedLanes lanes(src);
    for (int32_t x = 0; x < w; x += 16) {
        const int32_t n = w - x < 16 ? w - x : 16;
        __m512 rgb[3];
        lanes(x, n, rgb);
        __m512i out[3];
        ColourStep(k, rgb, levels, out);
        StorePacked(k, out, n, dst + 3 * x);
    }
}

// The pixels [0, 2 * pairs) of both luma rows of an NV21 pair with their
// chroma row, the offsets of each step formed once for the two rows; each
// step's results go to store(x, n, out0, out1).
template <class Store>
ORVA_AVX512 inline void NV21ColourRowPairAvx512(const uint8_t* luma0, const uint8_t* luma1,
                                                const uint8_t* chroma, int32_t pairs,
                                                const float* levels, Store store) {
    const ColourConstants k;
    const NV21Lanes lanes;
    const int32_t w = 2 * pairs;
    for (int32_t x = 0; x < w; x += 16) {
        const int32_t n = w - x < 16 ? w - x : 16;
        __m512i d[3];
        lanes.Offsets(chroma, x, n, d);
        __m512 rgb[3];
        __m512i out0[3], out1[3];
        lanes.Pixels(luma0, x, n, d, rgb);
        ColourStep(k, rgb, levels, out0);
        lanes.Pixels(luma1, x, n, d, rgb);
        ColourStep(k, rgb, levels, out1);
        store(k, x, n, out0, out1);
    }
}

// Both rows' results as packed RGB888.
struct PackedPairStore {
    uint8_t* dst0;
    uint8_t* dst1;
    ORVA_AVX512 void operator()(const ColourConstants& k, int32_t x, int32_t n,
                                const __m512i out0[3], const __m512i out1[3]) const {
        StorePacked(k, out0, n, dst0 + 3 * x);
        StorePacked(k, out1, n, dst1 + 3 * x);
    }
};

ORVA_AVX512 void EnhanceNV21ColourRowPairAvx512(const uint8_t* luma0, const uint8_t* luma1,
                                                const uint8_t* chroma, int32_t pairs,
                                                const float* levels, uint8_t* dst0, uint8_t* dst1) {
    NV21ColourRowPairAvx512(luma0, luma1, chroma, pairs, levels, PackedPairStore{dst0, dst1});
}

// The luma of the first n results of a step as the RGB888 -> NV21 writer
// makes it.
ORVA_AVX512 inline void StoreLuma(const __m512i out[3], int32_t n, uint8_t* dst) {
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(times(out[0], kRgbLumaR), times(out[1], kRgbLumaG)),
        _mm512_add_epi32(times(out[2], kRgbLumaB), _mm512_set1_epi32(kRgbLumaHalf)));
    _mm512_mask_cvtepi32_storeu_epi8(dst, static_cast<__mmask16>((1u << n) - 1),
                                     _mm512_srli_epi32(sum, kRgbLumaShift));
}

// One chroma value of every 2 x 2 block of a step (in its even lanes) from
// the block sums of each channel, as the writer makes it: rounded, saturated.
ORVA_AVX512 inline __m512i BlockChroma(const __m512i sum[3], int32_t r, int32_t g, int32_t b) {
    const __m512i v = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_add_epi32(times(sum[0], r), times(sum[1], g)),
                         _mm512_add_epi32(times(sum[2], b), _mm512_set1_epi32(kWriterBlockBias))),
        kWriterBlockShift);
    return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

// Both rows' results as NV21: the luma rows y0 and y1 and their (Cr, Cb)
// row c (n even in every step).
struct NV21PairStore {
    uint8_t* y0;
    uint8_t* y1;
    uint8_t* c;
    ORVA_AVX512 void operator()(const ColourConstants&, int32_t x, int32_t n, const __m512i out0[3],
                                const __m512i out1[3]) const {
        StoreLuma(out0, n, y0 + x);
        StoreLuma(out1, n, y1 + x);
        // Block sums in the even lanes: the two rows, then each lane with its
        // odd neighbour.
        __m512i sum[3];
        for (int32_t ch = 0; ch < 3; ++ch) {
            const __m512i col = _mm512_add_epi32(out0[ch], out1[ch]);
            sum[ch] = _mm512_add_epi32(col, _mm512_shuffle_epi32(col, _MM_PERM_CDAB));
        }
        const __m512i cr = BlockChroma(sum, kWriterCrR, kWriterCrG, kWriterCrB);
        const __m512i cb = BlockChroma(sum, kWriterCbR, kWriterCbG, kWriterCbB);
        // Cr in the even lanes, Cb moved to the odd ones: the pairs in order.
        const __m512i pairsCrCb =
            _mm512_mask_mov_epi32(cr, 0xAAAA, _mm512_shuffle_epi32(cb, _MM_PERM_CDAB));
        _mm512_mask_cvtepi32_storeu_epi8(c + x, static_cast<__mmask16>((1u << n) - 1), pairsCrCb);
    }
};

ORVA_AVX512 void EnhanceNV21ColourRowPairIntoNV21Avx512(const uint8_t* luma0, const uint8_t* luma1,
                                                        const uint8_t* chroma, int32_t pairs,
                                                        const float* levels, uint8_t* y0,
                                                        uint8_t* y1, uint8_t* c) {
    NV21ColourRowPairAvx512(luma0, luma1, chroma, pairs, levels, NV21PairStore{y0, y1, c});
}

// The largest channel of every packed pixel, sixteen at a time.
ORVA_AVX512 void LargestChannelRowAvx512(const uint8_t* src, int32_t w, uint8_t* v) {
    alignas(64) uint8_t index[64];
    for (int32_t j = 0; j < 64; ++j) index[j] = static_cast<uint8_t>(j < 16 ? 3 * j : 0);
    const __m512i firstBytes = _mm512_load_si512(index);
    const __m512i one = _mm512_set1_epi8(1), two = _mm512_set1_epi8(2);
    for (int32_t x = 0; x < w; x += 16) {
        const int32_t n = w - x < 16 ? w - x : 16;
        const __m512i raw = _mm512_maskz_loadu_epi8((1ull << (3 * n)) - 1, src + 3 * x);
        // Byte j of each permute: channel ch of pixel j.
        const __m512i r = _mm512_permutexvar_epi8(firstBytes, raw);
        const __m512i g = _mm512_permutexvar_epi8(_mm512_add_epi8(firstBytes, one), raw);
        const __m512i b = _mm512_permutexvar_epi8(_mm512_add_epi8(firstBytes, two), raw);
        _mm512_mask_storeu_epi8(v + x, (1ull << n) - 1, _mm512_max_epu8(_mm512_max_epu8(r, g), b));
    }
}
ORVA_AVX512_KERNELS_END

using RowFunction = void (*)(const uint8_t*, int32_t, const float*, uint8_t*);

RowFunction BestColourRow() {
    if (HasAvx512Bytes()) return EnhanceColourRowAvx512;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? EnhanceColourRowAvx2 : EnhanceColourRowSse2;
}

}  // namespace

void EnhanceColourRow(const uint8_t* src, int32_t w, const float* levels, uint8_t* dst) {
    static const RowFunction row = BestColourRow();
    row(src, w, levels, dst);
}

std::vector<ColourRowFunction> ColourRowImplementations() {
    std::vector<ColourRowFunction> all = {EnhanceColourRowScalar, EnhanceColourRowSse2};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) all.push_back(EnhanceColourRowAvx2);
    if (HasAvx512Bytes()) all.push_back(EnhanceColourRowAvx512);
    return all;
}
#elif defined(__ARM_NEON)
namespace {

// R, G and B of eight pixels of an NV21 luma row from x on (x even), as the
// conversion makes them: luma plus the offsets of the (Cr, Cb) pair,
// saturated; vrshr adds half and shifts arithmetically.
void NV21Pixels8(const uint8_t* luma, const uint8_t* chroma, int32_t x, uint16x8_t rgb[3]) {
    const int16x8_t c =
        vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(chroma + x))), vdupq_n_s16(128));
    const int16x4x2_t crcb = vuzp_s16(vget_low_s16(c), vget_high_s16(c));
    const int16x4_t cr = crcb.val[0], cb = crcb.val[1];
    const int32x4_t d[3] = {
        vrshrq_n_s32(vmull_n_s16(cr, kNV21RCr), kNV21Shift),
        vrshrq_n_s32(vmlal_n_s16(vmull_n_s16(cb, kNV21GCb), cr, kNV21GCr), kNV21Shift),
        vrshrq_n_s32(vmull_n_s16(cb, kNV21BCb), kNV21Shift)};
    const int16x8_t y = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(luma + x)));
    for (int32_t ch = 0; ch < 3; ++ch) {
        const int16x4_t d4 = vmovn_s32(d[ch]);
        const int16x4x2_t twice = vzip_s16(d4, d4);
        rgb[ch] = vmovl_u8(vqmovun_s16(vaddq_s16(y, vcombine_s16(twice.val[0], twice.val[1]))));
    }
}

// Eight pixels through the scalar row's float operations lane by lane: the
// result's R, G and B (0 .. 255) in out16.
inline void ColourStepNeon(const ColourTables& tables, const uint16x8_t rgb[3], const float* levels,
                           uint16x8_t out16[3]) {
    const float32x4_t inv255 = vdupq_n_f32(kInv255), c = vdupq_n_f32(0.23529412f);
    const float32x4_t eps = vdupq_n_f32(1e-7f), zero = vdupq_n_f32(0.0f), one = vdupq_n_f32(1.0f);
    const float32x4_t k120 = vdupq_n_f32(120.0f), k240 = vdupq_n_f32(240.0f);
    const float32x4_t k360 = vdupq_n_f32(360.0f), half = vdupq_n_f32(0.5f);
    const float32x4_t k255 = vdupq_n_f32(255.0f), third30 = vdupq_n_f32(0.033333335f);
    const int32x4_t five = vdupq_n_s32(5), six = vdupq_n_s32(6);
#if !defined(__aarch64__)
    constexpr float kHueMargin = 1.0f / 1024;
    const float32x4_t margin = vdupq_n_f32(kHueMargin), oneLessMargin = vdupq_n_f32(1 - kHueMargin);
#endif
    {
        const uint16x8_t R16 = rgb[0], G16 = rgb[1], B16 = rgb[2];
        const uint16x8_t max16 = vmaxq_u16(vmaxq_u16(R16, G16), B16);
        const uint16x8_t min16 = vminq_u16(vminq_u16(R16, G16), B16);
        alignas(16) uint16_t top[8], bottom[8];
        vst1q_u16(top, max16);
        vst1q_u16(bottom, min16);
        uint16_t outLanes[3][8];
        for (int32_t hlf = 0; hlf < 2; ++hlf) {
            auto low = [hlf](uint16x8_t a) {
                return vcvtq_f32_u32(vmovl_u16(hlf == 0 ? vget_low_u16(a) : vget_high_u16(a)));
            };
            const float32x4_t R = low(R16), G = low(G16), B = low(B16);
            const float32x4_t fmax = low(max16), fmin = low(min16);
            const float32x4_t mx = vmulq_f32(fmax, inv255);
            const float32x4_t delta = vsubq_f32(mx, vmulq_f32(fmin, inv255));
            const uint32x4_t rMax = vceqq_f32(R, fmax);
            const uint32x4_t gMax = vbicq_u32(vceqq_f32(G, fmax), rMax);
            const uint32x4_t bMax = vmvnq_u32(vorrq_u32(rMax, gMax));
            const float32x4_t n =
                vbslq_f32(rMax, vsubq_f32(G, B), vbslq_f32(gMax, vsubq_f32(B, R), vsubq_f32(R, G)));
            const float32x4_t offset = vbslq_f32(gMax, k120, vbslq_f32(bMax, k240, zero));
            const float32x4_t num = vmulq_f32(n, c), den = vaddq_f32(delta, eps);
            auto hueAngle = [&](float32x4_t quotient) {
                const float32x4_t a = vaddq_f32(quotient, offset);
                return vaddq_f32(a, vbslq_f32(vcltq_f32(a, zero), k360, zero));
            };
            float32x4_t H;
#if defined(__aarch64__)
            H = hueAngle(vdivq_f32(num, den));
#else
            // No vector division here.  Only the whole half angle is used
            // (the hue), so the quotient comes from the reciprocal estimate
            // and two Newton steps (off by a few units in the last place: the
            // half angle by far less than kHueMargin), unless a lane's half
            // angle lies within kHueMargin of a whole number and its quotient
            // is not 0 (exact either way): then the quotients are taken one
            // lane at a time.  Every RGB triple is checked in the tests.
            float32x4_t r = vrecpeq_f32(den);
            r = vmulq_f32(vrecpsq_f32(den, r), r);
            r = vmulq_f32(vrecpsq_f32(den, r), r);
            H = hueAngle(vmulq_f32(num, r));
            const float32x4_t h2 = vmulq_f32(H, half);
            const float32x4_t frac = vsubq_f32(h2, vcvtq_f32_s32(vcvtq_s32_f32(h2)));
            const uint32x4_t near =
                vbicq_u32(vorrq_u32(vcltq_f32(frac, margin), vcgtq_f32(frac, oneLessMargin)),
                          vceqq_f32(num, zero));
            const uint32x2_t any = vorr_u32(vget_low_u32(near), vget_high_u32(near));
            if ((vget_lane_u32(any, 0) | vget_lane_u32(any, 1)) != 0) {
                alignas(16) float qa[4], qb[4];
                vst1q_f32(qa, num);
                vst1q_f32(qb, den);
                for (int32_t k = 0; k < 4; ++k) qa[k] = qa[k] / qb[k];
                H = hueAngle(vld1q_f32(qa));
            }
#endif
            const int32x4_t hue = vcvtq_s32_f32(vmulq_f32(H, half));
            const int32_t b = 4 * hlf;
            const float32x4_t s = {tables.level[tables.sat[top[b] << 8 | bottom[b]]],
                                   tables.level[tables.sat[top[b + 1] << 8 | bottom[b + 1]]],
                                   tables.level[tables.sat[top[b + 2] << 8 | bottom[b + 2]]],
                                   tables.level[tables.sat[top[b + 3] << 8 | bottom[b + 3]]]};
            const float32x4_t v = {levels[top[b]], levels[top[b + 1]], levels[top[b + 2]],
                                   levels[top[b + 3]]};
            const float32x4_t xh = vmulq_f32(vcvtq_f32_s32(hue), third30);
            int32x4_t sector = vcvtq_s32_f32(xh);
            const float32x4_t f = vsubq_f32(xh, vcvtq_f32_s32(sector));
            sector =
                vsubq_s32(sector, vandq_s32(vreinterpretq_s32_u32(vcgtq_s32(sector, five)), six));
            const float32x4_t q = vmulq_f32(v, vsubq_f32(one, vmulq_f32(f, s)));
            const float32x4_t t = vmulq_f32(v, vaddq_f32(one, vmulq_f32(vsubq_f32(f, one), s)));
            const float32x4_t pp = vmulq_f32(v, vsubq_f32(one, s));
            uint32x4_t is[6];
            for (int32_t k = 0; k < 6; ++k) is[k] = vceqq_s32(sector, vdupq_n_s32(k));
            const float32x4_t outR =
                vbslq_f32(vorrq_u32(is[0], is[5]), v, vbslq_f32(is[1], q, vbslq_f32(is[4], t, pp)));
            const float32x4_t outG =
                vbslq_f32(vorrq_u32(is[1], is[2]), v, vbslq_f32(is[0], t, vbslq_f32(is[3], q, pp)));
            const float32x4_t outB =
                vbslq_f32(vorrq_u32(is[3], is[4]), v, vbslq_f32(is[2], t, vbslq_f32(is[5], q, pp)));
            const float32x4_t outs[3] = {outR, outG, outB};
            for (int32_t ch = 0; ch < 3; ++ch)
                vst1_u16(outLanes[ch] + b, vqmovun_s32(vcvtq_s32_f32(vmulq_f32(outs[ch], k255))));
        }
        for (int32_t ch = 0; ch < 3; ++ch) out16[ch] = vld1q_u16(outLanes[ch]);
    }
}

// The row of eight pixels at a time, each step's R, G, B from `pixels`;
// returns the pixels done.
template <class Pixels>
int32_t ColourRowNeon(const Pixels& pixels, int32_t w, const float* levels, uint8_t* dst) {
    const ColourTables& tables = Tables();
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        uint16x8_t rgb[3], out16[3];
        pixels(x, rgb);
        ColourStepNeon(tables, rgb, levels, out16);
        uint8x8x3_t res;
        for (int32_t ch = 0; ch < 3; ++ch) res.val[ch] = vqmovn_u16(out16[ch]);
        vst3_u8(dst + 3 * x, res);
    }
    return x;
}

// The luma of eight results as the RGB888 -> NV21 writer makes it (the
// rounding narrow adds 2^15 before the shift).
inline uint8x8_t Luma8(const uint16x8_t out16[3]) {
    uint16x4_t half[2];
    for (int32_t k = 0; k < 2; ++k) {
        auto part = [k](uint16x8_t v) { return k == 0 ? vget_low_u16(v) : vget_high_u16(v); };
        uint32x4_t sum = vmull_n_u16(part(out16[0]), kRgbLumaR);
        sum = vmlal_n_u16(sum, part(out16[1]), kRgbLumaG);
        sum = vmlal_n_u16(sum, part(out16[2]), kRgbLumaB);
        half[k] = vrshrn_n_u32(sum, kRgbLumaShift);
    }
    return vmovn_u16(vcombine_u16(half[0], half[1]));
}

// One chroma value of four 2 x 2 blocks from their sums, as the writer makes
// it: rounded, saturated to 0 .. 255.
inline uint16x4_t BlockChroma4(const int32x4_t sum[3], int32_t r, int32_t g, int32_t b) {
    int32x4_t v = vmlaq_n_s32(vmulq_n_s32(sum[0], r), sum[1], g);
    v = vshrq_n_s32(vaddq_s32(vmlaq_n_s32(v, sum[2], b), vdupq_n_s32(kWriterBlockBias)),
                    kWriterBlockShift);
    return vmin_u16(vqmovun_s32(v), vdup_n_u16(255));
}

// Rows y and y + 1 of an NV21 source through the enhancement into the luma
// rows and the (Cr, Cb) row of an NV21 target, eight pixels a step; returns
// the pixels done.
int32_t NV21ColourRowPairIntoNV21Neon(const uint8_t* luma0, const uint8_t* luma1,
                                      const uint8_t* chroma, int32_t w, const float* levels,
                                      uint8_t* y0, uint8_t* y1, uint8_t* c) {
    const ColourTables& tables = Tables();
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        uint16x8_t rgb[3], out0[3], out1[3];
        NV21Pixels8(luma0, chroma, x, rgb);
        ColourStepNeon(tables, rgb, levels, out0);
        NV21Pixels8(luma1, chroma, x, rgb);
        ColourStepNeon(tables, rgb, levels, out1);
        const uint8x8_t l0 = Luma8(out0), l1 = Luma8(out1);
        int32x4_t sum[3];
        for (int32_t ch = 0; ch < 3; ++ch)
            sum[ch] = vreinterpretq_s32_u32(vpaddlq_u16(vaddq_u16(out0[ch], out1[ch])));
        const uint16x4_t cr = BlockChroma4(sum, kWriterCrR, kWriterCrG, kWriterCrB);
        const uint16x4_t cb = BlockChroma4(sum, kWriterCbR, kWriterCbG, kWriterCbB);
        // Each block's pair (Cr, Cb) in byte order.
        const uint8x8_t pairsCrCb = vreinterpret_u8_u16(vorr_u16(cr, vshl_n_u16(cb, 8)));
        // Every byte of the step is read before it is written (in place).
        vst1_u8(y0 + x, l0);
        vst1_u8(y1 + x, l1);
        vst1_u8(c + x, pairsCrCb);
    }
    return x;
}

}  // namespace

void EnhanceColourRow(const uint8_t* src, int32_t w, const float* levels, uint8_t* dst) {
    auto packed = [src](int32_t x, uint16x8_t rgb[3]) {
        const uint8x8x3_t px = vld3_u8(src + 3 * x);
        for (int32_t ch = 0; ch < 3; ++ch) rgb[ch] = vmovl_u8(px.val[ch]);
    };
    const int32_t x = ColourRowNeon(packed, w, levels, dst);
    if (x < w) EnhanceColourRowScalar(src + 3 * x, w - x, levels, dst + 3 * x);
}

std::vector<ColourRowFunction> ColourRowImplementations() {
    return {EnhanceColourRowScalar, EnhanceColourRow};
}
#else
void EnhanceColourRow(const uint8_t* src, int32_t w, const float* levels, uint8_t* dst) {
    EnhanceColourRowScalar(src, w, levels, dst);
}

std::vector<ColourRowFunction> ColourRowImplementations() { return {EnhanceColourRowScalar}; }
#endif

bool EnhanceNV21ColourRowPair(const Image& image, int32_t y, const float* levels, uint8_t* scratch,
                              uint8_t* dst0, uint8_t* dst1) {
    const int32_t w = image.nWidth;
#if defined(__SSE2__) || defined(__ARM_NEON)
#if defined(__SSE2__)
    const bool inLanes = UseAvx512Kernels();
#else
    const bool inLanes = true;
#endif
    if (inLanes) {
        const size_t S0 = static_cast<size_t>(image.nStrides[0]);
        const uint8_t* luma = image.pData + static_cast<size_t>(y) * S0;
        const uint8_t* chroma = image.pData + S0 * static_cast<size_t>(image.nHeight) +
                                static_cast<size_t>(y / 2) * static_cast<size_t>(image.nStrides[1]);
        const int32_t pairs = w / 2;
        uint8_t* dst[2] = {dst0, dst1};
#if defined(__SSE2__)
        EnhanceNV21ColourRowPairAvx512(luma, luma + S0, chroma, pairs, levels, dst0, dst1);
#endif
        for (int32_t r = 0; r < 2; ++r, luma += S0) {
#if defined(__SSE2__)
            int32_t x = 2 * pairs;
#else
            auto pixels = [luma, chroma](int32_t at, uint16x8_t rgb[3]) {
                NV21Pixels8(luma, chroma, at, rgb);
            };
            int32_t x = ColourRowNeon(pixels, 2 * pairs, levels, dst[r]);
#endif
            // The rest one pixel at a time: the lone last pixel of an odd
            // width shares the last pair, a single column has none.
            for (; x < w; ++x) {
                uint8_t rgb[3] = {luma[x], luma[x], luma[x]};
                const int32_t p = x / 2 < pairs ? x / 2 : pairs - 1;
                if (pairs > 0) NV21PixelToRGB888(luma[x], chroma + 2 * p, rgb);
                EnhanceColourRowScalar(rgb, 1, levels, dst[r] + 3 * x);
            }
        }
        return true;
    }
#endif
    if (ConvertRowPairToRGB888(image, y, 0, w, scratch, 3 * w) != SUCCESS) return false;
    EnhanceColourRow(scratch, w, levels, dst0);
    EnhanceColourRow(scratch + static_cast<size_t>(3) * w, w, levels, dst1);
    return true;
}

bool EnhanceNV21RowPairIntoNV21(const Image& source, int32_t y, const float* levels,
                                Image& target) {
#if defined(ORVA_HAS_AVX512_KERNELS) || defined(__ARM_NEON)
#if defined(ORVA_HAS_AVX512_KERNELS)
    const bool inLanes = UseAvx512Kernels();
#else
    const bool inLanes = true;
#endif
    const int32_t w = source.nWidth;
    if (!inLanes || (w & 1) != 0) return false;
    const size_t S0 = static_cast<size_t>(source.nStrides[0]);
    const size_t D0 = static_cast<size_t>(target.nStrides[0]);
    const uint8_t* luma = source.pData + static_cast<size_t>(y) * S0;
    const uint8_t* chroma = source.pData + S0 * static_cast<size_t>(source.nHeight) +
                            static_cast<size_t>(y / 2) * static_cast<size_t>(source.nStrides[1]);
    uint8_t* dstY = target.pData + static_cast<size_t>(y) * D0;
    uint8_t* dstC = target.pData + D0 * static_cast<size_t>(target.nHeight) +
                    static_cast<size_t>(y / 2) * static_cast<size_t>(target.nStrides[1]);
#if defined(ORVA_HAS_AVX512_KERNELS)
    EnhanceNV21ColourRowPairIntoNV21Avx512(luma, luma + S0, chroma, w / 2, levels, dstY, dstY + D0,
                                           dstC);
#else
    const int32_t x =
        NV21ColourRowPairIntoNV21Neon(luma, luma + S0, chroma, w, levels, dstY, dstY + D0, dstC);
    if (x < w) {
        // The last (fewer than eight, an even number of) pixels: one step on
        // copies of their bytes.
        const size_t n = static_cast<size_t>(w - x);
        uint8_t in[3][8] = {}, out[3][8];
        memcpy(in[0], luma + x, n);
        memcpy(in[1], luma + S0 + x, n);
        memcpy(in[2], chroma + x, n);
        NV21ColourRowPairIntoNV21Neon(in[0], in[1], in[2], 8, levels, out[0], out[1], out[2]);
        memcpy(dstY + x, out[0], n);
        memcpy(dstY + D0 + x, out[1], n);
        memcpy(dstC + x, out[2], n);
    }
#endif
    return true;
#else
    (void)source, (void)y, (void)levels, (void)target;
    return false;
#endif
}

namespace {

// The value byte of every pixel of a row.  The value of a largest channel i
// is i itself at every level (checked when the tables are built); the table
// is read only where it is not.
void LargestToValue(const ColourTables& t, int32_t w, uint8_t* v) {
    if (!t.valueIsLevel)
        for (int32_t x = 0; x < w; ++x) v[x] = t.value[v[x]];
}

void ValueRow(const ColourTables& t, const uint8_t* src, int32_t w, uint8_t* v) {
    int32_t x = 0;
#if defined(__SSE2__)
    static const bool wide = HasAvx512Bytes();
    if (wide) {
        LargestChannelRowAvx512(src, w, v);
        x = w;
    }
#elif defined(__ARM_NEON)
    for (; x + 16 <= w; x += 16) {
        const uint8x16x3_t p = vld3q_u8(src + 3 * x);
        vst1q_u8(v + x, vmaxq_u8(vmaxq_u8(p.val[0], p.val[1]), p.val[2]));
    }
#endif
    for (; x < w; ++x) {
        const uint8_t a = src[3 * x], b = src[3 * x + 1], c = src[3 * x + 2];
        const uint8_t ab = a > b ? a : b;
        v[x] = ab > c ? ab : c;
    }
    LargestToValue(t, w, v);
}

// First byte past the planes of a valid image.
const uint8_t* PlanesEnd(const Image& image) {
    size_t bytes = static_cast<size_t>(image.nStrides[0]) * static_cast<size_t>(image.nHeight);
    if (image.sFormat == FORMAT_NV21)
        bytes +=
            static_cast<size_t>(image.nStrides[1]) * static_cast<size_t>((image.nHeight + 1) / 2);
    return image.pData + bytes;
}

bool SharesBytes(const Image& a, const Image& b) {
    return a.pData < PlanesEnd(b) && b.pData < PlanesEnd(a);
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

// One row of values counted in the first pass's edge histogram.
void AddValueRow(const uint8_t* value, int32_t w, EdgeHistogram& hist) {
    AccumulateEdgeRow(value, 2, w, 255, 10, hist);
}

// The values of one RGB888 row (into `value`, w bytes) counted likewise.
void AddRgbValueRow(const ColourTables& tables, const uint8_t* rgb, int32_t w, uint8_t* value,
                    EdgeHistogram& hist) {
    ValueRow(tables, rgb, w, value);
    AddValueRow(value, w, hist);
}

// The value levels of the second pass from the edge histogram of a
// w x h image's values.
void ValueLevels(EdgeHistogram& hist, int32_t w, int32_t h, float* levels) {
    const float T = FinishEdgeEqualization(hist, 0, 0, w, h, 255, 30, 190);
    uint8_t map[256];
    BuildValueMap(hist.lut, T, map);
    ColourValueLevels(map, levels);
}

}  // namespace

bool ColourValueStatistics::Begin(int32_t width, int32_t height) {
    next_ = -1;
    width_ = width;
    height_ = height;
    try {
        value_.resize(static_cast<size_t>(width > 0 ? width : 0));
        hist_.Reset(255);
    } catch (const std::bad_alloc&) {
        return false;
    }
    next_ = 0;
    return true;
}

void ColourValueStatistics::AddRow(int32_t y, const uint8_t* rgb) {
    if (next_ < 0 || y != next_ || y >= height_) return;
    AddRgbValueRow(Tables(), rgb, width_, value_.data(), hist_);
    ++next_;
}

bool ColourValueStatistics::Levels(float* levels) {
    if (next_ != height_ || height_ <= 0) return false;
    ValueLevels(hist_, width_, height_, levels);
    next_ = -1;  // the histogram is spent
    return true;
}

PathResult EnhanceColorDocumentImage(const Image& source, Image& target) {
    return EnhanceColorDocumentImage(source, target, nullptr);
}

PathResult EnhanceColorDocumentImage(const Image& source, Image& target, const float* known) {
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
    float levels[256];
    if (known != nullptr) {
        memcpy(levels, known, sizeof levels);
    } else {
        EdgeHistogram hist;
        hist.Reset(255);
        // An NV21 source gives its values without converting the pixels.
        for (int32_t y = 0; y < h; y += 2) {
            const int32_t rows = y + 1 < h ? 2 : 1;
            if (source.sFormat == FORMAT_NV21) {
                NV21LargestChannelRows(source, y, value, value + w);
                for (int32_t r = 0; r < rows; ++r) LargestToValue(tables, w, value + r * w);
            } else {
                int32_t pitch = 0;
                const uint8_t* rgb = SourceRowPair(source, y, in, pitch);
                if (rgb == nullptr) return kPathFailed;
                for (int32_t r = 0; r < rows; ++r)
                    AddRgbValueRow(tables, rgb + static_cast<size_t>(r) * pitch, w, value + r * w,
                                   hist);
                continue;
            }
            for (int32_t r = 0; r < rows; ++r)
                AddValueRow(value + static_cast<size_t>(r) * w, w, hist);
        }
        ValueLevels(hist, w, h, levels);
    }

    // Pass 2: each pixel through HSV with its value remapped, written into
    // the target two rows at a time; straight into the rows of an RGB888
    // target that shares no byte with the source.
    const bool direct = target.sFormat == FORMAT_RGB888 && !SharesBytes(source, target);
    // An NV21 target of an NV21 source takes its luma and chroma from the
    // lanes (each step reads its pixels before it writes them, so the source
    // itself may be the target, but no other overlap).
    const bool sameLayout = source.pData == target.pData &&
                            source.nStrides[0] == target.nStrides[0] &&
                            source.nStrides[1] == target.nStrides[1];
    const bool intoNV21 = source.sFormat == FORMAT_NV21 && target.sFormat == FORMAT_NV21 &&
                          (sameLayout || !SharesBytes(source, target));
    const size_t D0 = static_cast<size_t>(target.nStrides[0]);
    for (int32_t y = 0; y < h; y += 2) {
        const int32_t rows = y + 1 < h ? 2 : 1;
        if (intoNV21 && EnhanceNV21RowPairIntoNV21(source, y, levels, target)) continue;
        uint8_t* dst = direct ? target.pData + static_cast<size_t>(y) * D0 : out;
        const size_t pitch = direct ? D0 : static_cast<size_t>(3) * w;
        if (source.sFormat == FORMAT_NV21) {
            if (!EnhanceNV21ColourRowPair(source, y, levels, in, dst, dst + pitch))
                return kPathFailed;
        } else {
            int32_t srcPitch = 0;
            const uint8_t* rgb = SourceRowPair(source, y, in, srcPitch);
            if (rgb == nullptr) return kPathFailed;
            for (int32_t r = 0; r < rows; ++r)
                EnhanceColourRow(rgb + static_cast<size_t>(r) * srcPitch, w, levels,
                                 dst + r * pitch);
        }
        if (!direct && WriteRowPairFromRGB888(out, 3 * w, y, target) != SUCCESS) return kPathFailed;
    }
    return kPathDone;
}

}  // namespace ORVA
