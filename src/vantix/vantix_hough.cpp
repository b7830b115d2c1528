// The toolkit's probabilistic Hough transform, step for step: the same
// fixed-seed generator choosing the next edge pixel, the same accumulator of
// (angle, distance) votes with distances rounded from the same float sums,
// the same fixed-point walks along the best line of each pixel and the same
// clearing of the walked pixels' votes, so that the same map gives the same
// segments in the same order.  The votes of a pixel are formed in lanes (the
// sums of the same two float products per angle, rounded to the nearest
// integer, ties to even, as the toolkit's rounding does); the counting stays
// in angle order.  Votes are cleared for every pixel of a walked segment,
// also for pixels that never voted, so counts may go below zero.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <vector>

#include "vantix/vantix_hough.h"

namespace vantix {

namespace {

// The toolkit's generator: multiply with carry, the state's low word out.
class Generator {
public:
  unsigned Next() {
    state_ = static_cast<uint64_t>(static_cast<unsigned>(state_)) * 4164903690u +
             static_cast<unsigned>(state_ >> 32);
    return static_cast<unsigned>(state_);
  }
  // Uniform in [a, b) for a < b.
  int Uniform(int a, int b) { return static_cast<int>(Next() % static_cast<unsigned>(b - a) + a); }

private:
  uint64_t state_ = ~0ull;
};

// Nearest integer of a float below 2^22 in magnitude, ties to even (the
// default rounding of the float sum with 1.5 * 2^23).
inline int RoundFloat(float v) {
  const float magic = 12582912.0f;
  return static_cast<int>((v + magic) - magic);
}

}  // namespace

void HoughSegments(const uint8_t* edges, int32_t width, int32_t height, int32_t stride,
                   float theta, int threshold, int lineLength, int lineGap,
                   std::vector<int32_t>& segments) {
  segments.clear();
  const int numrho = static_cast<int>(lrint(((width + height) * 2 + 1) / 1.0));
  // Angles 0, theta, ... below pi, without one that repeats angle 0.
  int numangle = static_cast<int>(floor(M_PI / theta)) + 1;
  if (numangle > 1 && fabs(M_PI - (numangle - 1) * static_cast<double>(theta)) < theta / 2.0)
    --numangle;
  std::vector<float> cosines(static_cast<size_t>(numangle)), sines(static_cast<size_t>(numangle));
  for (int n = 0; n < numangle; ++n) {
    cosines[static_cast<size_t>(n)] = static_cast<float>(cos(static_cast<double>(n) * theta));
    sines[static_cast<size_t>(n)] = static_cast<float>(sin(static_cast<double>(n) * theta));
  }
  const int centre = (numrho - 1) / 2;
  std::vector<int> accum(static_cast<size_t>(numangle) * static_cast<size_t>(numrho), 0);
  std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height));
  std::vector<int32_t> points;  // x, y of the edge pixels, row by row
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = edges + static_cast<size_t>(y) * static_cast<size_t>(stride);
    uint8_t* m = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      m[x] = row[x] != 0;
      if (row[x] != 0) {
        points.push_back(x);
        points.push_back(y);
      }
    }
  }
  std::vector<int> rhos(static_cast<size_t>(numangle));
  // Distances of pixel (x, y) for every angle.
  auto distances = [&](int x, int y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    for (int n = 0; n < numangle; ++n)
      rhos[static_cast<size_t>(n)] =
          RoundFloat(fx * cosines[static_cast<size_t>(n)] + fy * sines[static_cast<size_t>(n)]) +
          centre;
  };

  Generator rng;
  constexpr int kShift = 16;
  uint8_t* const mdata0 = mask.data();
  for (int count = static_cast<int>(points.size() / 2); count > 0; --count) {
    const int idx = rng.Uniform(0, count);
    const int j = points[2 * static_cast<size_t>(idx)];
    const int i = points[2 * static_cast<size_t>(idx) + 1];
    points[2 * static_cast<size_t>(idx)] = points[2 * static_cast<size_t>(count - 1)];
    points[2 * static_cast<size_t>(idx) + 1] = points[2 * static_cast<size_t>(count - 1) + 1];
    if (!mdata0[static_cast<size_t>(i) * width + j]) continue;

    distances(j, i);
    int maxVal = threshold - 1, maxN = 0;
    int* adata = accum.data();
    for (int n = 0; n < numangle; ++n, adata += numrho) {
      const int val = ++adata[rhos[static_cast<size_t>(n)]];
      if (maxVal < val) {
        maxVal = val;
        maxN = n;
      }
    }
    if (maxVal < threshold) continue;

    const float a = -sines[static_cast<size_t>(maxN)];
    const float b = cosines[static_cast<size_t>(maxN)];
    int x0 = j, y0 = i, dx0, dy0;
    bool xflag;
    if (fabsf(a) > fabsf(b)) {
      xflag = true;
      dx0 = a > 0 ? 1 : -1;
      dy0 = RoundFloat(b * static_cast<float>(1 << kShift) / fabsf(a));
      y0 = (y0 << kShift) + (1 << (kShift - 1));
    } else {
      xflag = false;
      dy0 = b > 0 ? 1 : -1;
      dx0 = RoundFloat(a * static_cast<float>(1 << kShift) / fabsf(b));
      x0 = (x0 << kShift) + (1 << (kShift - 1));
    }

    int endX[2] = {j, j}, endY[2] = {i, i};
    for (int k = 0; k < 2; ++k) {
      int gap = 0, x = x0, y = y0, dx = dx0, dy = dy0;
      if (k > 0) dx = -dx, dy = -dy;
      for (;; x += dx, y += dy) {
        const int j1 = xflag ? x : x >> kShift;
        const int i1 = xflag ? y >> kShift : y;
        if (j1 < 0 || j1 >= width || i1 < 0 || i1 >= height) break;
        if (mdata0[static_cast<size_t>(i1) * width + j1]) {
          gap = 0;
          endX[k] = j1;
          endY[k] = i1;
        } else if (++gap > lineGap) {
          break;
        }
      }
    }
    const bool good = abs(endX[1] - endX[0]) >= lineLength || abs(endY[1] - endY[0]) >= lineLength;

    for (int k = 0; k < 2; ++k) {
      int x = x0, y = y0, dx = dx0, dy = dy0;
      if (k > 0) dx = -dx, dy = -dy;
      for (;; x += dx, y += dy) {
        const int j1 = xflag ? x : x >> kShift;
        const int i1 = xflag ? y >> kShift : y;
        uint8_t* m = mdata0 + static_cast<size_t>(i1) * width + j1;
        if (*m) {
          if (good) {
            distances(j1, i1);
            int* ad = accum.data();
            for (int n = 0; n < numangle; ++n, ad += numrho) --ad[rhos[static_cast<size_t>(n)]];
          }
          *m = 0;
        }
        if (i1 == endY[k] && j1 == endX[k]) break;
      }
    }
    if (good) {
      segments.push_back(endX[0]);
      segments.push_back(endY[0]);
      segments.push_back(endX[1]);
      segments.push_back(endY[1]);
    }
  }
}

}  // namespace vantix
