// A pinhole camera looking at a flat page: the homography from page pixels to
// photo pixels for a given tilt, and a forward renderer of the photo.
#ifndef ORVA_TESTS_RECTIFY_CAMERA_MODEL_H
#define ORVA_TESTS_RECTIFY_CAMERA_MODEL_H

#include <math.h>
#include <stdint.h>

#include <array>
#include <functional>

namespace rectify_test {

using Mat3 = std::array<double, 9>;

struct Tilt {
    double pitch, yaw, roll;  // degrees, about the page's x, y and the view axis
};

inline Mat3 Mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}

inline Mat3 Inverse(const Mat3& m) {
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    return Mat3{c00 / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
                c01 / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                c02 / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

// Homography page (u, v) -> photo (x, y): the page of pageW x pageH pixels is
// centred on the optical axis at the distance that makes it `fill` of the
// photo height when frontal, rotated by the tilt, seen with focal length f
// and the principal point at the photo centre.
inline Mat3 PageToPhoto(double pageW, double pageH, int photoW, int photoH, double f, const Tilt& t,
                        double fill = 0.8) {
    const double d2r = M_PI / 180.0;
    const double cp = cos(t.pitch * d2r), sp = sin(t.pitch * d2r);
    const double cy = cos(t.yaw * d2r), sy = sin(t.yaw * d2r);
    const double cr = cos(t.roll * d2r), sr = sin(t.roll * d2r);
    const Mat3 rx{1, 0, 0, 0, cp, -sp, 0, sp, cp};
    const Mat3 ry{cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    const Mat3 rz{cr, -sr, 0, sr, cr, 0, 0, 0, 1};
    const Mat3 R = Mul(rz, Mul(ry, rx));
    const double dist = f * pageH / (fill * photoH);
    // Columns r1, r2 and the translation of the page origin (its centre).
    const Mat3 E{R[0], R[1], 0.0, R[3], R[4], 0.0, R[6], R[7], dist};
    const Mat3 K{f, 0, photoW * 0.5, 0, f, photoH * 0.5, 0, 0, 1};
    const Mat3 centre{1, 0, -(pageW - 1) * 0.5, 0, 1, -(pageH - 1) * 0.5, 0, 0, 1};
    return Mul(K, Mul(E, centre));
}

inline void Apply(const Mat3& h, double u, double v, double* x, double* y) {
    const double w = h[6] * u + h[7] * v + h[8];
    *x = (h[0] * u + h[1] * v + h[2]) / w;
    *y = (h[3] * u + h[4] * v + h[5]) / w;
}

// Photo corners (rounded to pixels) of the page corners, in the order
// top-left, top-right, bottom-right, bottom-left.
inline std::array<int32_t, 8> PageCorners(const Mat3& h, int pageW, int pageH) {
    const double u[4] = {0, double(pageW - 1), double(pageW - 1), 0};
    const double v[4] = {0, 0, double(pageH - 1), double(pageH - 1)};
    std::array<int32_t, 8> c{};
    for (int k = 0; k < 4; ++k) {
        double x, y;
        Apply(h, u[k], v[k], &x, &y);
        c[2 * k] = static_cast<int32_t>(floor(x + 0.5));
        c[2 * k + 1] = static_cast<int32_t>(floor(y + 0.5));
    }
    return c;
}

}  // namespace rectify_test

#endif  // ORVA_TESTS_RECTIFY_CAMERA_MODEL_H
