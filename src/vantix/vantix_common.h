// Shared helpers of the image-primitives layer: argument checks, wrapping of
// caller buffers as toolkit matrices without copying, and the guard that keeps
// toolkit exceptions inside the layer.
#ifndef ORVA_VANTIX_COMMON_H
#define ORVA_VANTIX_COMMON_H

#include <stdint.h>

#include <cstddef>
#include <new>

#include <opencv2/core.hpp>

#include "vantix/vantix.h"

namespace vantix {

// Puts the toolkit into single-threaded operation once per process: the
// library creates no threads, so every parallel loop of the toolkit must run
// on the caller's thread.  Cheap after the first call.
void EnsureSingleThreaded();

// True when a plane of `height` rows of `rowBytes` bytes at `stride` is
// usable: non-null, positive sizes, a positive stride of at least one row,
// and a byte extent that fits in the address arithmetic.
inline bool ValidPlane(const void* data, int32_t width, int32_t height, int32_t stride,
                       int64_t bytesPerPixel) {
  if (data == nullptr || width <= 0 || height <= 0 || stride <= 0) return false;
  const int64_t row = static_cast<int64_t>(width) * bytesPerPixel;
  if (row > INT32_MAX || static_cast<int64_t>(stride) < row) return false;
  return true;
}

// True when [a, a + aBytes) and [b, b + bBytes) share a byte.
inline bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
  const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

// Byte extent of a plane (last row counted up to its last pixel only).
inline size_t PlaneExtent(int32_t height, int32_t stride, int64_t rowBytes) {
  return static_cast<size_t>(height - 1) * static_cast<size_t>(stride) +
         static_cast<size_t>(rowBytes);
}

// Matrix header over a caller buffer (no copy, no ownership).
inline cv::Mat Wrap(const void* data, int32_t width, int32_t height, int32_t stride, int type) {
  return cv::Mat(height, width, type, const_cast<void*>(data), static_cast<size_t>(stride));
}

// Runs `body` (which returns a status) with the toolkit single-threaded and
// turns every exception into a status: the layer never throws.
template <class Body>
int32_t Guarded(Body&& body) noexcept {
  try {
    EnsureSingleThreaded();
    return body();
  } catch (const std::bad_alloc&) {
    return VTX_ERROR_NO_MEMORY;
  } catch (const cv::Exception& e) {
    return e.code == cv::Error::StsNoMem ? VTX_ERROR_NO_MEMORY : VTX_ERROR_INTERNAL;
  } catch (...) {
    return VTX_ERROR_INTERNAL;
  }
}

// Maps a border selector (1 and 2 replicate, 3 constant) to the toolkit's
// border type; -1 for an unknown selector.
// Border selectors of the filters: 1 and 2 extend the image by repeating its
// edge pixels (2 is the selector the gradient and smoothing callers pass; a
// constant border would put an artificial step along the whole frame, which
// dominates gradient statistics and darkens smoothed borders); 3 pads with the
// caller's constant border value.
inline int BorderType(int32_t selector) {
  if (selector == 1 || selector == 2) return cv::BORDER_REPLICATE;
  if (selector == 3) return cv::BORDER_CONSTANT;
  return -1;
}

// The toolkit writes into an output matrix header in place as long as the
// header already has the requested size and type; if it ever reallocated, the
// result would silently miss the caller's buffer.  This copies it back.
inline void KeepInPlace(const cv::Mat& produced, cv::Mat& target) {
  if (produced.data != target.data) produced.copyTo(target);
}

// Value (k, l) of the spectrum of a real M x N image (M, N even) held in the
// toolkit's packed form (row step `step` floats): exact copies of the packed
// numbers, negated for the conjugates.  Columns 0 and N/2 are packed down the
// rows (Re(0), Re(1), Im(1), ..., Re(M/2)); the other columns of the left half
// sit in their row as (Re, Im) at 2l - 1, 2l; the right half is the conjugate
// of X(-k, -l).
inline void PackedValue(const float* d, size_t step, int32_t M, int32_t N, int32_t k, int32_t l,
                        float& re, float& im) {
  if (l > N / 2) {
    PackedValue(d, step, M, N, (M - k) % M, N - l, re, im);
    im = -im;
    return;
  }
  if (l == 0 || l == N / 2) {
    const size_t c = l == 0 ? 0 : static_cast<size_t>(N - 1);
    const int32_t r = k <= M / 2 ? k : M - k;
    if (r == 0) {
      re = d[c];
      im = 0.0f;
    } else if (2 * r == M) {
      re = d[static_cast<size_t>(M - 1) * step + c];
      im = 0.0f;
    } else {
      re = d[static_cast<size_t>(2 * r - 1) * step + c];
      im = d[static_cast<size_t>(2 * r) * step + c];
    }
    if (k > M / 2) im = -im;
    return;
  }
  const float* row = d + static_cast<size_t>(k) * step;
  re = row[2 * l - 1];
  im = row[2 * l];
}

}  // namespace vantix

#endif  // ORVA_VANTIX_COMMON_H
