// Upright size of a document quadrilateral seen in perspective: recovers the
// focal length and the width-to-height ratio of the physical rectangle from
// the single view (principal point at the image centre) and scales that
// ratio to the measured side lengths.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "image/fast_math.h"
#include "image/runtime_logger.h"
#include "image/sgemm.h"
#include "rectify/rectify.h"

namespace ORVA {

// Goes through locals, so `out` may be the same array as `a` or `b`.
void Cross3(const float a[3], const float b[3], float out[3]) {
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Divides the cofactors by the determinant. Only a determinant of exactly zero is refused, and
// `out` then keeps what it held. Building the result in `r` lets `m` and `out` be the same array.
bool Invert3x3(const float m[9], float out[9]) {
    const float c00 = m[4] * m[8] - m[5] * m[7];
    const float c01 = m[5] * m[6] - m[3] * m[8];
    const float c02 = m[3] * m[7] - m[4] * m[6];
    const float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (det == 0.0f) return false;
    const float inv = 1.0f / det;
    float r[9];
    r[0] = c00 * inv;
    r[1] = (m[2] * m[7] - m[1] * m[8]) * inv;
    r[2] = (m[1] * m[5] - m[2] * m[4]) * inv;
    r[3] = c01 * inv;
    r[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
    r[5] = (m[2] * m[3] - m[0] * m[5]) * inv;
    r[6] = c02 * inv;
    r[7] = (m[1] * m[6] - m[0] * m[7]) * inv;
    r[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
    memcpy(out, r, sizeof r);
    return true;
}

namespace {

// Float to int32 with truncation toward zero, saturating at 0 .. INT32_MAX
// (the sizes here are non-negative; NaN gives 0).
int32_t TruncSize(float v) {
    // Written as a negated test so that NaN, for which each comparison is false, also ends here.
    if (!(v > 0.0f)) return 0;
    // 2147483648.0f is 2^31, the first float above the int32 range; casting it or more would be
    // undefined behaviour.
    if (v >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Subtracts in 64 bits because the difference of two int32 coordinates can overflow.
float SideLength(const int32_t* p, const int32_t* q) {
    const float dx = static_cast<float>(static_cast<int64_t>(p[0]) - q[0]);
    const float dy = static_cast<float>(static_cast<int64_t>(p[1]) - q[1]);
    return fastPow(dx * dx + dy * dy, 0.5f);
}

void MeasuredRectangle(float l01, float l12, Point result[4]) {
    const int32_t w = TruncSize(l01);
    const int32_t h = TruncSize(l12);
    result[0] = {0, 0};
    result[1] = {w, 0};
    result[2] = {w, h};
    result[3] = {0, h};
}

bool Finite3(const float v[3]) { return isfinite(v[0]) && isfinite(v[1]) && isfinite(v[2]); }

}  // namespace

// Corners are x, y pairs in ring order: 0-1 and 2-3 are the width sides, 1-2 and 0-3 the height
// sides. Another order would swap or mix the two lengths.
void EstimateRectifiedSize(int32_t height, int32_t width, const int32_t corners[8],
                           Point result[4]) {
    const int32_t* c0 = corners;
    const int32_t* c1 = corners + 2;
    const int32_t* c2 = corners + 4;
    const int32_t* c3 = corners + 6;

    const float halfH = static_cast<float>(height) * 0.5f + 0.5f;
    const float halfW = static_cast<float>(width) * 0.5f + 0.5f;
    // Half the image diagonal becomes length 1, which keeps the products below moderate. A 4000 x
    // 3000 image gives s = 1 / 2500.7.
    const float s = 1.0f / sqrtf(halfH * halfH + halfW * halfW);
    int32_t minX = corners[0], minY = corners[1];
    for (int k = 1; k < 4; ++k) {
        if (corners[2 * k] < minX) minX = corners[2 * k];
        if (corners[2 * k + 1] < minY) minY = corners[2 * k + 1];
    }
    float m[4][3];
    for (int k = 0; k < 4; ++k) {
        m[k][0] = static_cast<float>(static_cast<int64_t>(corners[2 * k]) - minX) * s;
        m[k][1] = static_cast<float>(static_cast<int64_t>(corners[2 * k + 1]) - minY) * s;
        m[k][2] = 1.0f;
    }
    // The principal point takes the same shift and scale as the corners; otherwise the focal
    // length would come from the wrong centre.
    const float cx = (halfW - static_cast<float>(minX)) * s;
    const float cy = (halfH - static_cast<float>(minY)) * s;

    float x1[3], x2[3], x3[3];
    Cross3(m[0], m[2], x1);
    Cross3(m[1], m[2], x2);
    Cross3(m[3], m[2], x3);
    // With third coordinates of 1, each triple product is twice a signed triangle area, so k2
    // compares triangles 0-2-3 and 1-2-3. It is the depth of corner 1 relative to corner 0, and k3
    // is the same for corner 3. A parallelogram gives 1 for both.
    const float k2 = Dot3(x1, m[3]) / Dot3(x2, m[3]);
    const float k3 = Dot3(x1, m[1]) / Dot3(x3, m[1]);

    const float l01 = SideLength(c0, c1);
    const float l12 = SideLength(c1, c2);
    // Degenerate corner sets (coinciding corners, collinear triples, a
    // degenerate image size) make the quotients below non-finite; they keep
    // the measured rectangle.
    if (!isfinite(k2) || !isfinite(k3) || !isfinite(cx) || !isfinite(cy) ||
        fabsf(k2 - 1.0f) < 0.001f || fabsf(k3 - 1.0f) < 0.001f) {
        // P[2] below equals k2 - 1 and Q[2] equals k3 - 1. Near 1 they almost vanish, and the
        // focal length divides by their product.
        MeasuredRectangle(l01, l12, result);
        return;
    }

    float P[3], Q[3];
    for (int i = 0; i < 3; ++i) {
        // P and Q are the homogeneous images of the directions from corner 0 to corners 1 and 3,
        // sharing one unknown scale that cancels in the ratio.
        P[i] = k2 * m[1][i] - m[0][i];
        Q[i] = k3 * m[3][i] - m[0][i];
    }
    // The two sides are perpendicular in space, so S / f^2 + P[2] * Q[2] = 0 with S measured from
    // the principal point. Solving for f gives the next line; fabsf keeps the root real when noisy
    // corners make the square negative.
    const float S = P[0] * Q[0] + P[1] * Q[1] - (P[0] * Q[2] + P[2] * Q[0]) * cx -
                    (P[1] * Q[2] + P[2] * Q[1]) * cy + (cx * cx + cy * cy) * P[2] * Q[2];
    const float f = sqrtf(fabsf(S * (-1.0f / (P[2] * Q[2]))));
    if (!Finite3(P) || !Finite3(Q) || !isfinite(f)) {
        MeasuredRectangle(l01, l12, result);
        return;
    }

    const float A[9] = {f, 0.0f, cx, 0.0f, f, cy, 0.0f, 0.0f, 1.0f};
    const float At[9] = {f, 0.0f, 0.0f, 0.0f, f, 0.0f, cx, cy, 1.0f};
    float G[9] = {};
    sgemm_nn(3, 3, 3, 1.0f, A, 3, At, 3, 1.0f, G, 3);
    float D[9] = {};
    // The result can go unchecked: if G is singular, D stays zero, q2 / q3 becomes 0 / 0 and the
    // test on r picks the measured rectangle.
    Invert3x3(G, D);
    float t2[3] = {}, t3[3] = {};
    sgemm_nn(1, 3, 3, 1.0f, P, 3, D, 3, 1.0f, t2, 3);
    sgemm_nn(1, 3, 3, 1.0f, Q, 3, D, 3, 1.0f, t3, 3);
    // q2 and q3 are the squared true lengths of the two sides up to a common factor, hence the
    // root for width over height.
    const float q2 = Dot3(t2, P);
    const float q3 = Dot3(t3, Q);
    const float r = sqrtf(q2 / q3);

    const float l23 = SideLength(c2, c3);
    const float l03 = SideLength(c0, c3);
    const float wm = l01 > l23 ? l01 : l23;
    const float hm = l12 > l03 ? l12 : l03;
    if (!isfinite(r) || !(r > 0.0f) || !(hm > 0.0f)) {
        MeasuredRectangle(l01, l12, result);
        return;
    }
    float w, h;
    // Keeps one measured maximum and enlarges the other side to reach r. With wm = 800 and hm =
    // 500, r = 2 gives 1000 x 500, while r = 1.5 gives 800 x 533.
    if (wm / hm <= r) {
        w = hm * r;
        h = hm;
    } else {
        w = wm;
        h = wm / r;
    }
    // An estimate more than twice the first measured width or height side is taken as unreliable
    // and dropped.
    if (w <= 2.0f * l01 && h <= 2.0f * l12) {
        const int32_t wi = TruncSize(w);
        const int32_t hi = TruncSize(h);
        result[0] = {0, 0};
        result[1] = {0, hi - 1};
        result[2] = {wi - 1, hi - 1};
        result[3] = {wi - 1, 0};
        return;
    }
    MeasuredRectangle(l01, l12, result);
}

// Reads only the image's size, apart from logging. `dims` must hold numOfRegions records and be
// non-null even for zero regions.
Status GetRecitifiedImageDims(bool initialised, RuntimeLogger* pLogger, Image* image,
                              uint32_t numOfRegions, RegionCandidate* pRegions, int32_t scaleMode,
                              Rect* dims) {
    if (!initialised || image == nullptr || dims == nullptr) return ERROR_INVALID_PARAM;
    if (numOfRegions > 0 && pRegions == nullptr) return ERROR_INVALID_PARAM;

    char label[100];
    if (pLogger != nullptr) {
        pLogger->AppendTitle("GetRecitifiedImageDims:input");
        pLogger->DumpImage(*image);
        pLogger->LogImage("input image", *image);
        pLogger->LogInt("numOfRegions", static_cast<int32_t>(numOfRegions));
        pLogger->LogRegions("pRegions[%d]", pRegions, numOfRegions);
        pLogger->LogInt("scaleMode", scaleMode);
    }

    for (uint32_t i = 0; i < numOfRegions; ++i) {
        Point rect[4];
        EstimateRectifiedSize(image->nHeight, image->nWidth, pRegions[i].corners, rect);
        // Uses only the diagonal corners 0 and 2, because corners 1 and 3 trade places between the
        // estimated and the measured result. A dx of 799 gives width 800, and 800 gives 808;
        // GetRectifiedImages refuses widths that are not multiples of 8.
        const int64_t dx = llabs(static_cast<int64_t>(rect[0].x) - rect[2].x);
        const int64_t dy = llabs(static_cast<int64_t>(rect[0].y) - rect[2].y);
        // dx + 1 up to a multiple of 8, dy + 1 up to an even number; capped so
        // that the sizes stay positive int32 values.
        int64_t w = (dx + 8) & ~int64_t(7);
        // A dy of 532 means 533 rows and becomes 534.
        int64_t h = (dy + 1) + ((dy + 1) & 1);
        if (w > (INT32_MAX & ~7)) w = INT32_MAX & ~7;
        if (h > (INT32_MAX & ~1)) h = INT32_MAX & ~1;
        dims[i].nLocX = 0;
        dims[i].nLocY = 0;
        dims[i].nWidth = static_cast<int32_t>(w);
        dims[i].nHeight = static_cast<int32_t>(h);
    }

    if (pLogger != nullptr) {
        pLogger->AppendTitle("GetRecitifiedImageDims:output");
        for (uint32_t i = 0; i < numOfRegions; ++i) {
            FormatIndexedLabel(label, "dims[%d]", static_cast<int>(i));
            pLogger->LogRect(label, dims[i]);
        }
    }
    return SUCCESS;
}

}  // namespace ORVA
