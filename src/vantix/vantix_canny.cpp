// Canny edges from given gradients with the L1 norm, computed here: the
// toolkit's detector step for step, so that every edge map is the one it
// gives.
//
//   magnitude  m = |gx| + |gy| (0 outside the image);
//   thinning   a pixel with m > low is kept when it is a maximum across the
//              edge: its gradient's direction is quantised with the integer
//              tangent tests of 22.5 and 67.5 degrees (tan 22.5 in 15-bit
//              fixed point, 13573; the 67.5 degree bound formed in 32 bits
//              with wrap-around); horizontal gradients compare with the
//              left (>) and right (>=) neighbours, vertical ones with the
//              pixels above (>) and below (>=), diagonal ones with the two
//              pixels along their diagonal (> both);
//   hysteresis kept pixels with m > high are edges, and so is every kept
//              pixel connected to an edge through kept pixels (eight
//              neighbours).
//
// The map of states holds a border of never-kept pixels around the image;
// edges are traced with an explicit stack.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vantix/vantix_canny.h"

namespace vantix {

namespace {

constexpr int32_t kTan22 = 13573;  // tan(22.5 degrees) * 2^15, rounded
constexpr int32_t kShift = 15;

// States of the map: 0 kept (not yet an edge), 1 not kept, 2 edge.
constexpr uint8_t kKept = 0;
constexpr uint8_t kNone = 1;
constexpr uint8_t kEdge = 2;

void MagnitudeRow(const int16_t* gx, const int16_t* gy, int32_t W, int32_t* m) {
  for (int32_t x = 0; x < W; ++x) m[x] = abs(static_cast<int32_t>(gx[x])) + abs(static_cast<int32_t>(gy[x]));
}

}  // namespace

bool HasLowestInt16(const int16_t* gx, const int16_t* gy, int32_t gStride, int32_t width,
                    int32_t height) {
  const size_t gStep = static_cast<size_t>(gStride) / 2;
  for (int32_t y = 0; y < height; ++y) {
    const int16_t* a = gx + y * gStep;
    const int16_t* b = gy + y * gStep;
    int16_t lowest = 0;
    for (int32_t x = 0; x < width; ++x) {
      lowest = a[x] < lowest ? a[x] : lowest;
      lowest = b[x] < lowest ? b[x] : lowest;
    }
    if (lowest == INT16_MIN) return true;
  }
  return false;
}

void CannyL1(const int16_t* gx, const int16_t* gy, int32_t gStride, int32_t width,
             int32_t height, int32_t low, int32_t high, uint8_t* edges, int32_t edgesStride) {
  if (low > high) {
    const int32_t t = low;
    low = high;
    high = t;
  }
  const int32_t W = width;
  const int32_t H = height;
  const size_t gStep = static_cast<size_t>(gStride) / 2;
  // Three magnitude rows (above, current, below), each with a zero on
  // either side.
  const size_t magStep = static_cast<size_t>(W) + 2;
  std::vector<int32_t> mags(3 * magStep, 0);
  int32_t* rows[3] = {mags.data() + 1, mags.data() + magStep + 1, mags.data() + 2 * magStep + 1};
  const size_t mapStep = static_cast<size_t>(W) + 2;
  std::vector<uint8_t> map(mapStep * (static_cast<size_t>(H) + 2), kNone);
  std::vector<uint8_t*> stack;
  stack.reserve(static_cast<size_t>(W) * 4);

  // rows[0] above (zeros for the first row), rows[1] the current row.
  MagnitudeRow(gx, gy, W, rows[1]);
  for (int32_t y = 0; y < H; ++y) {
    int32_t* above = rows[0];
    int32_t* cur = rows[1];
    int32_t* below = rows[2];
    if (y + 1 < H) {
      MagnitudeRow(gx + (y + 1) * gStep, gy + (y + 1) * gStep, W, below);
    } else {
      memset(below - 1, 0, magStep * sizeof(int32_t));
    }
    const int16_t* dx = gx + y * gStep;
    const int16_t* dy = gy + y * gStep;
    uint8_t* state = map.data() + mapStep * (static_cast<size_t>(y) + 1) + 1;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t m = cur[x];
      if (m <= low) continue;  // the map says kNone already
      const int32_t xs = dx[x];
      const int32_t ys = dy[x];
      const int32_t ax = abs(xs);
      const int32_t ay = abs(ys) << kShift;
      const int32_t tg22x = ax * kTan22;
      bool keep;
      if (ay < tg22x) {
        keep = m > cur[x - 1] && m >= cur[x + 1];
      } else {
        // Formed in 32 bits with wrap-around, as the toolkit forms it: for
        // the saturated gradients of the widest aperture the sum passes
        // 2^31 and turns negative, and the gradient then counts as vertical.
        const int32_t tg67x = static_cast<int32_t>(static_cast<uint32_t>(tg22x) +
                                                   (static_cast<uint32_t>(ax) << (kShift + 1)));
        if (ay > tg67x) {
          keep = m > above[x] && m >= below[x];
        } else {
          const int32_t s = (xs ^ ys) < 0 ? -1 : 1;
          keep = m > above[x - s] && m > below[x + s];
        }
      }
      if (!keep) continue;
      if (m > high) {
        state[x] = kEdge;
        stack.push_back(state + x);
      } else {
        state[x] = kKept;
      }
    }
    rows[0] = cur;
    rows[1] = below;
    rows[2] = above;
  }

  const ptrdiff_t step = static_cast<ptrdiff_t>(mapStep);
  const ptrdiff_t around[8] = {-step - 1, -step, -step + 1, -1, 1, step - 1, step, step + 1};
  while (!stack.empty()) {
    uint8_t* p = stack.back();
    stack.pop_back();
    for (const ptrdiff_t o : around) {
      if (p[o] == kKept) {
        p[o] = kEdge;
        stack.push_back(p + o);
      }
    }
  }

  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* state = map.data() + mapStep * (static_cast<size_t>(y) + 1) + 1;
    uint8_t* out = edges + static_cast<size_t>(y) * static_cast<size_t>(edgesStride);
    for (int32_t x = 0; x < W; ++x) out[x] = state[x] == kEdge ? 255 : 0;
  }
}

}  // namespace vantix
