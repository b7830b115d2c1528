/*
 * Renders a paper page lying as an arbitrary quadrilateral on a wooden or plain background, with
 * optional text, frame and clutter. The page corners give a homography from the unit square to the
 * picture, and its inverse takes each pixel back to page coordinates u and v, which decide between
 * paper, print and background. A second pass blurs the drawing and adds noise. One seeded
 * generator first lays out the words and then supplies the noise, so a change in the number of
 * text draws also changes the noise.
 */
#include "support/synthetic_scene.h"

#include <math.h>

#include <algorithm>
#include <vector>

namespace orva_test {

namespace {

// An oriented rectangle: centre, half sizes and angle (radians).
struct SceneBox {
    double cx, cy, hw, hh, angle;
    uint8_t r, g, b;
    // Turns the offset from the centre by -angle into the box's own axes, where the test is a
    // plain comparison with the half sizes; the border counts as inside.
    bool Contains(double x, double y) const {
        const double c = cos(angle), s = sin(angle);
        const double u = (x - cx) * c + (y - cy) * s;
        const double v = -(x - cx) * s + (y - cy) * c;
        return fabs(u) <= hw && fabs(v) <= hh;
    }
};

// Linear congruential generator modulo 2^32, relying on unsigned wrap-around; equal seeds give
// equal sequences.
class SceneRandom {
public:
    explicit SceneRandom(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
    uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped and 24 remain.
        return state_ >> 8;
    }
    // Divides a 24-bit value by 2^24, so the result lies in [0, 1) and never reaches 1.
    double Uniform() { return static_cast<double>(Next() & 0xFFFFFF) / 16777216.0; }

private:
    uint32_t state_;
};

// Homography of the unit square onto the quad (x0, y0) ... (x3, y3).
void SquareToQuad(const double* q, double m[9]) {
    const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6],
                 y3 = q[7];
    // Corners run around the quad: (0,0), (1,0), (1,1), (0,1) map to points 0, 1, 2, 3. For a
    // parallelogram dx3 and dy3 are 0, so g and h vanish and the map is affine. Points 1, 2 and 3
    // must not lie on one line, or det is 0.
    const double dx1 = x1 - x2, dx2 = x3 - x2, dx3 = x0 - x1 + x2 - x3;
    const double dy1 = y1 - y2, dy2 = y3 - y2, dy3 = y0 - y1 + y2 - y3;
    const double det = dx1 * dy2 - dx2 * dy1;
    const double g = (dx3 * dy2 - dx2 * dy3) / det;
    const double h = (dx1 * dy3 - dx3 * dy1) / det;
    m[0] = x1 - x0 + g * x1;
    m[1] = x3 - x0 + h * x3;
    m[2] = x0;
    m[3] = y1 - y0 + g * y1;
    m[4] = y3 - y0 + h * y3;
    m[5] = y0;
    m[6] = g;
    m[7] = h;
    m[8] = 1.0;
}

// Row-major inverse as the adjugate over the determinant; m must not be singular.
void Invert3x3(const double m[9], double r[9]) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    r[0] = A / det;
    r[1] = -(b * i - c * h) / det;
    r[2] = (b * f - c * e) / det;
    r[3] = B / det;
    r[4] = (a * i - c * g) / det;
    r[5] = -(a * f - c * d) / det;
    r[6] = C / det;
    r[7] = -(a * h - b * g) / det;
    r[8] = (a * e - b * d) / det;
}

}  // namespace

RgbPicture RenderScene(const SceneSpec& spec) {
    RgbPicture pic;
    pic.width = spec.width;
    pic.height = spec.height;
    pic.pixels.assign(static_cast<size_t>(spec.width) * spec.height * 3, 0);
    double toImage[9], toPage[9];
    SquareToQuad(spec.corners, toImage);
    Invert3x3(toImage, toPage);
    SceneRandom rng(spec.seed);

    // Text: rows of word blocks in page units.
    struct Word {
        double u0, u1, v0, v1;
    };
    std::vector<Word> words;
    if (spec.text) {
        // Rows start at 0.12 and step by 0.045, which gives 17, the last near 0.84. Words are 0.03
        // to 0.12 long with gaps of 0.02, and a word that would cross the right margin at 0.9 ends
        // its row, though its length has already been drawn from the generator.
        for (double v = 0.12; v < 0.86; v += 0.045) {
            double u = 0.1;
            while (u < 0.85) {
                const double len = 0.03 + 0.09 * rng.Uniform();
                if (u + len > 0.9) break;
                words.push_back({u, u + len, v, v + 0.018});
                u += len + 0.02;
            }
        }
    }
    const double size = std::max(spec.width, spec.height);
    const double W0 = spec.width, H0 = spec.height;
    const SceneBox sheet{0.9 * W0, 0.12 * H0, 0.22 * W0, 0.2 * H0, 0.35, 214, 214, 208};
    std::vector<SceneBox> above;  // drawn over page and background, in order
    if (spec.clutter) {
        above.push_back({0.09 * W0, 0.16 * H0, 0.06 * W0, 0.08 * H0, 0.09, 236, 214, 80});
        above.push_back({0.9 * W0, 0.78 * H0, 0.07 * W0, 0.16 * H0, 0.2, 28, 28, 32});
        above.push_back({0.22 * W0, 0.86 * H0, 0.16 * W0, 0.008 * W0, -0.6, 40, 70, 170});
    }
    // Ties the grain to the picture size: the unstriped wave has a period of about size / 14, or
    // 100 pixels for a long side of 1400.
    const double freq = 40.0 / size;
    for (int32_t y = 0; y < spec.height; ++y) {
        uint8_t* row = pic.row(y);
        for (int32_t x = 0; x < spec.width; ++x) {
            const double px = x, py = y;
            // Perspective divisor; dividing by it also cancels any common scale of the matrix.
            const double w = toPage[6] * px + toPage[7] * py + toPage[8];
            const double u = (toPage[0] * px + toPage[1] * py + toPage[2]) / w;
            const double v = (toPage[3] * px + toPage[4] * py + toPage[5]) / w;
            double r, g, b;
            if (u >= 0 && u <= 1 && v >= 0 && v <= 1) {
                // Brightness falls linearly from 1.0 at page corner (0,0) to 0.94 at (1,1).
                const double shade = 0.94 + 0.06 * (1.0 - u * 0.5 - v * 0.5);
                r = spec.paper[0] * shade;
                g = spec.paper[1] * shade;
                b = spec.paper[2] * shade;
                if (spec.frameWidth > 0.0) {
                    // The frame is the band between two nested rectangles in page units, so it
                    // follows the perspective. With inset 0.03 and width 0.01 its left side covers
                    // u from 0.03 to 0.04.
                    const double a = spec.frameInset, e = spec.frameInset + spec.frameWidth;
                    const bool outer = u >= a && u <= 1 - a && v >= a && v <= 1 - a;
                    const bool inner = u > e && u < 1 - e && v > e && v < 1 - e;
                    if (outer && !inner) r = g = b = 30;
                }
                for (const Word& wd : words) {
                    if (u >= wd.u0 && u <= wd.u1 && v >= wd.v0 && v <= wd.v1) {
                        r = 45;
                        g = 45;
                        b = 52;
                        break;
                    }
                }
            } else if (spec.wood) {
                const double grain =
                    spec.stripePeriod > 0.0
                        ? sin((py - spec.stripeSlope * px) * (2.0 * 3.14159) / spec.stripePeriod) *
                              24.0
                        : sin((px * freq * 0.7 + 3.0 * sin(py * freq * 0.15)) * 3.14159) * 18.0;
                r = 128 + grain;
                g = 88 + grain * 0.8;
                b = 56 + grain * 0.5;
            } else {
                r = spec.plain[0];
                g = spec.plain[1];
                b = spec.plain[2];
            }
            const bool onPage = u >= 0 && u <= 1 && v >= 0 && v <= 1;
            // The loose sheet lies under the page, so it shows only where the page does not cover
            // it.
            if (spec.clutter && !onPage && sheet.Contains(px, py)) {
                r = sheet.r;
                g = sheet.g;
                b = sheet.b;
            }
            // No early exit here: where boxes overlap, the later one wins.
            for (const SceneBox& box : above) {
                if (box.Contains(px, py)) {
                    r = box.r;
                    g = box.g;
                    b = box.b;
                }
            }
            // Grain can push a channel out of range, and converting such a double to uint8_t would
            // be undefined, hence the clamp before the cast.
            row[3 * x] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, r)));
            row[3 * x + 1] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, g)));
            row[3 * x + 2] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, b)));
        }
    }
    // Soften (3 x 3 box, like lens blur) and add mild noise.
    std::vector<uint8_t> soft(pic.pixels.size());
    const int32_t W = spec.width, H = spec.height;
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    // Coordinates are clamped so that border pixels repeat and the sum always has
                    // nine samples, matching the division by 9.
                    const int32_t yy = std::min(H - 1, std::max(0, y + dy));
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int32_t xx = std::min(W - 1, std::max(0, x + dx));
                        sum += pic.row(yy)[3 * xx + c];
                    }
                }
                // Noise from -3 to 3, drawn per channel. The cast comes before the subtraction
                // because 0 - 3 would wrap in unsigned arithmetic.
                const int noise = static_cast<int>(rng.Next() % 7) - 3;
                soft[(static_cast<size_t>(y) * W + x) * 3 + c] =
                    static_cast<uint8_t>(std::min(255, std::max(0, sum / 9 + noise)));
            }
        }
    }
    // The blur wrote to a separate buffer because its neighbours must still be read unblurred;
    // only now does the result replace the drawing.
    pic.pixels.swap(soft);
    return pic;
}

}  // namespace orva_test
