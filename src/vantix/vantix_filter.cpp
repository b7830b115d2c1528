// Filters, gradients and resampling of the image-primitives layer.
#include <string.h>

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vantix/vantix.h"
#include "vantix/vantix_common.h"
#include "vantix/vantix_sobel.h"

using vantix::Guarded;
using vantix::ValidPlane;
using vantix::Wrap;

namespace {

// Source matrix over the caller's plane, copied when it overlaps the output
// (the toolkit filters are not guaranteed to work in place).
cv::Mat SourceFor(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                  const void* dst, int32_t dstStride, int64_t dstRowBytes) {
  cv::Mat s = Wrap(src, width, height, srcStride, CV_8UC1);
  // One height serves both planes, so this suits filters whose output has as many rows as the
  // input. The output row length comes in bytes because an output pixel may be wider than one
  // byte.
  if (vantix::Overlaps(src, vantix::PlaneExtent(height, srcStride, width), dst,
                       vantix::PlaneExtent(height, dstStride, dstRowBytes))) {
    // The clone owns its pixels, so the filter can write the output while still reading unmodified
    // input.
    return s.clone();
  }
  return s;
}

// Shared body of the 3x3 and 5x5 entry points. A negative result from BorderType marks a border
// code that is refused here, before any pixel is touched.
int32_t Gaussian(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, uint8_t* dst,
                 int32_t dstStride, int32_t border, int ksize) {
  const int borderType = vantix::BorderType(border);
  if (!ValidPlane(src, width, height, srcStride, 1) ||
      !ValidPlane(dst, width, height, dstStride, 1) || borderType < 0) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    const cv::Mat s = SourceFor(src, width, height, srcStride, dst, dstStride, width);
    cv::Mat target = Wrap(dst, width, height, dstStride, CV_8UC1);
    // The filter gets a second header over the same pixels, because OpenCV may point its output
    // matrix at a new buffer. The target header stays on the caller's plane, so KeepInPlace can be
    // given both once the filter is done.
    cv::Mat out = target;
    // Sigma 0 gives the binomial kernels [1 2 1] / 4 and [1 4 6 4 1] / 16,
    // evaluated exactly in fixed point with rounding.
    cv::GaussianBlur(s, out, cv::Size(ksize, ksize), 0, 0, borderType);
    vantix::KeepInPlace(out, target);
    return VTX_SUCCESS;
  });
}

// Correlates the image with a row-major kernel of M rows and N columns, without flipping it. The
// padded input must have height + M - 1 rows and width + N - 1 columns, since output (x, y) reads
// padded rows y to y + M - 1 and columns x to x + N - 1. Acc must hold the full sum and be wider
// than the shift.
template <typename Acc>
void ConvolveRows(const cv::Mat& padded, const int16_t* kernel, int32_t M, int32_t N, int32_t shift,
                  int32_t width, int32_t height, uint8_t* dst, int32_t dstStride) {
  std::vector<Acc> acc(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    // The sums are reused for each output row, so they must be cleared before the taps are added.
    std::fill(acc.begin(), acc.end(), Acc(0));
    for (int32_t i = 0; i < M; ++i) {
      const uint8_t* row = padded.ptr<uint8_t>(y + i);
      for (int32_t j = 0; j < N; ++j) {
        const Acc k = kernel[i * N + j];
        if (k == 0) continue;
        const uint8_t* p = row + j;
        Acc* a = acc.data();
        // One tap is applied to the whole row at a time, which keeps the inner loop a plain run
        // over contiguous pixels.
        for (int32_t x = 0; x < width; ++x) a[x] += k * static_cast<Acc>(p[x]);
      }
    }
    uint8_t* d = dst + static_cast<size_t>(y) * dstStride;
    for (int32_t x = 0; x < width; ++x) {
      // The shift rounds down, it does not round to nearest: a sum of 7 with shift 2 gives 1. A
      // sum of 2000 with shift 2 gives 500, which is then stored as 255.
      const Acc v = acc[x] >> shift;  // arithmetic shift; negative sums end at 0
      d[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

// Writes the x and y derivatives as two int16 planes sharing one byte stride. That stride must be
// even so each row starts on a whole int16, and the two planes must differ or the second result
// would replace the first.
template <int kSize>
int32_t Sobel(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, int16_t* gx,
              int16_t* gy, int32_t gStride, int32_t border, int32_t borderValue) {
  const int borderType = vantix::BorderType(border);
  if (!ValidPlane(src, width, height, srcStride, 1) || !ValidPlane(gx, width, height, gStride, 2) ||
      !ValidPlane(gy, width, height, gStride, 2) || (gStride & 1) != 0 || borderType < 0 ||
      gx == gy) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    cv::Mat s = Wrap(src, width, height, srcStride, CV_8UC1);
    // Both outputs are tested because the source is read for both derivatives: writing gx over it
    // would spoil the input of gy, and the reverse.
    if (vantix::Overlaps(src, vantix::PlaneExtent(height, srcStride, width), gx,
                         vantix::PlaneExtent(height, gStride, 2 * int64_t(width))) ||
        vantix::Overlaps(src, vantix::PlaneExtent(height, srcStride, width), gy,
                         vantix::PlaneExtent(height, gStride, 2 * int64_t(width)))) {
      s = s.clone();
    }
    if ((kSize == 3 || kSize == 5) && borderType == cv::BORDER_REPLICATE) {
      // The same responses in integers, without the toolkit's filter set-up.
      vantix::SobelPairReplicated(kSize, s.ptr<uint8_t>(), width, height,
                                  static_cast<int32_t>(s.step), gx, gy, gStride);
      return VTX_SUCCESS;
    }
    int type = borderType;
    cv::Mat input = s;
    // borderValue matters only for the constant border. Zero goes straight to the filter, while
    // other values take the padded route, with negatives clamped to 0.
    if (borderType == cv::BORDER_CONSTANT && borderValue != 0) {
      // The toolkit's constant border is 0: pad explicitly with the value
      // (saturated to a byte) and filter the inner block.
      const int r = kSize / 2;
      // The padding is the kernel radius, 1 for size 3 and 3 for size 7, so the window never
      // reaches past it.
      cv::Mat padded;
      cv::copyMakeBorder(s, padded, r, r, r, r, cv::BORDER_CONSTANT,
                         cv::Scalar(std::min(std::max(borderValue, 0), 255)));
      // Without BORDER_ISOLATED the filter reads the padding around the
      // block; the border type then never comes into play.
      input = padded(cv::Rect(r, r, width, height));
    }
    cv::Mat tx = Wrap(gx, width, height, gStride, CV_16SC1);
    cv::Mat ty = Wrap(gy, width, height, gStride, CV_16SC1);
    cv::Mat ox = tx, oy = ty;
    // Responses are saturated to 16 bits. Size 5 peaks at 48 * 255 = 12240 and fits, but size 7
    // can reach 640 * 255 = 163200 and is then clipped.
    cv::Sobel(input, ox, CV_16S, 1, 0, kSize, 1, 0, type);
    cv::Sobel(input, oy, CV_16S, 0, 1, kSize, 1, 0, type);
    vantix::KeepInPlace(ox, tx);
    vantix::KeepInPlace(oy, ty);
    return VTX_SUCCESS;
  });
}

}  // namespace

int32_t vtxFilterGaussian3x3u8_v2(const uint8_t* src, int32_t width, int32_t height,
                                  int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                  int32_t border) {
  return Gaussian(src, width, height, srcStride, dst, dstStride, border, 3);
}

int32_t vtxFilterGaussian5x5u8_v2(const uint8_t* src, int32_t width, int32_t height,
                                  int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                  int32_t border) {
  return Gaussian(src, width, height, srcStride, dst, dstStride, border, 5);
}

int32_t vtxBoxFilter3x3u8(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                          uint8_t* dst, int32_t dstStride) {
  if (!ValidPlane(src, width, height, srcStride, 1) ||
      !ValidPlane(dst, width, height, dstStride, 1)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    const cv::Mat s = SourceFor(src, width, height, srcStride, dst, dstStride, width);
    cv::Mat target = Wrap(dst, width, height, dstStride, CV_8UC1);
    cv::Mat out = target;
    // The border is fixed to replication, so at a corner the corner pixel counts four times, its
    // two edge neighbours twice each and the diagonal one once, nine in total.
    cv::blur(s, out, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    vantix::KeepInPlace(out, target);
    return VTX_SUCCESS;
  });
}

int32_t vtxFilterConvolveMxNu8(const int16_t* kernel, int32_t M, int32_t N, int32_t shift,
                               const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                               uint8_t* dst, int32_t dstStride, int32_t border,
                               int32_t borderValue) {
  const int borderType = vantix::BorderType(border);
  // The shift limit of 31 keeps the shift valid for the 32-bit sums as well.
  if (kernel == nullptr || M <= 0 || N <= 0 || M > 1024 || N > 1024 || shift < 0 || shift > 31 ||
      !ValidPlane(src, width, height, srcStride, 1) ||
      !ValidPlane(dst, width, height, dstStride, 1) || borderType < 0) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    // The bordered copy also makes in-place use safe.
    const cv::Mat s = Wrap(src, width, height, srcStride, CV_8UC1);
    // Tap (M / 2, N / 2) lies over the output pixel. Even sizes pad unevenly: M = 4 adds two rows
    // above and one below.
    const int top = M / 2, left = N / 2;
    cv::Mat padded;
    cv::copyMakeBorder(s, padded, top, M - 1 - top, left, N - 1 - left, borderType,
                       cv::Scalar(std::min(std::max(borderValue, 0), 255)));
    // 32-bit sums are exact while |k| * 255 * taps stays below 2^31.
    if (static_cast<int64_t>(M) * N <= 256) {
      // The worst case for int16 taps is 32768 * 255 * 256 = 2139095040, just under 2^31 =
      // 2147483648.
      ConvolveRows<int32_t>(padded, kernel, M, N, shift, width, height, dst, dstStride);
    } else {
      // At up to 1024 * 1024 taps the sums can pass 32 bits, so they are kept in 64.
      ConvolveRows<int64_t>(padded, kernel, M, N, shift, width, height, dst, dstStride);
    }
    return VTX_SUCCESS;
  });
}

void vtxAllowSobelClones(int32_t allow) { vantix::AllowSobelClones(allow != 0); }

int32_t vtxFilterSobel3x3u8s16(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                               int16_t* gx, int16_t* gy, int32_t gStride, int32_t border,
                               int32_t borderValue) {
  return Sobel<3>(src, width, height, srcStride, gx, gy, gStride, border, borderValue);
}

int32_t vtxFilterSobel5x5u8s16(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                               int16_t* gx, int16_t* gy, int32_t gStride, int32_t border,
                               int32_t borderValue) {
  return Sobel<5>(src, width, height, srcStride, gx, gy, gStride, border, borderValue);
}

// Size 7 has no integer shortcut, so it goes through the toolkit for every border type.
int32_t vtxFilterSobel7x7u8s16(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                               int16_t* gx, int16_t* gy, int32_t gStride, int32_t border,
                               int32_t borderValue) {
  return Sobel<7>(src, width, height, srcStride, gx, gy, gStride, border, borderValue);
}

// Plain neighbour differences without division by two, so values stay within -255 to 255. Edge
// pixels stand in for their missing neighbours: the row 10, 20, 30 gives dx 10, 20, 10.
int32_t vtxImageGradientPlanars16_v2(const uint8_t* src, int32_t width, int32_t height,
                                     int32_t srcStride, int16_t* gx, int16_t* gy, int32_t gStride) {
  if (!ValidPlane(src, width, height, srcStride, 1) || !ValidPlane(gx, width, height, gStride, 2) ||
      !ValidPlane(gy, width, height, gStride, 2) || (gStride & 1) != 0 || gx == gy) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  // The stride is in bytes but the pointers step in int16; the even-stride check makes this
  // division exact.
  const size_t gStep = static_cast<size_t>(gStride) / 2;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = src + static_cast<size_t>(y) * srcStride;
    // Clamping the row index repeats the first and last rows, so an image one row high gets dy = 0
    // throughout.
    const uint8_t* up = src + static_cast<size_t>(y > 0 ? y - 1 : 0) * srcStride;
    const uint8_t* down = src + static_cast<size_t>(y + 1 < height ? y + 1 : y) * srcStride;
    int16_t* dx = gx + y * gStep;
    int16_t* dy = gy + y * gStep;
    for (int32_t x = 0; x < width; ++x) dy[x] = static_cast<int16_t>(down[x] - up[x]);
    // A single column has no horizontal neighbour, and the edge formulas below would read outside
    // the row.
    if (width == 1) {
      dx[0] = 0;
      continue;
    }
    dx[0] = static_cast<int16_t>(row[1] - row[0]);
    for (int32_t x = 1; x + 1 < width; ++x) dx[x] = static_cast<int16_t>(row[x + 1] - row[x - 1]);
    dx[width - 1] = static_cast<int16_t>(row[width - 1] - row[width - 2]);
  }
  return VTX_SUCCESS;
}

int32_t vtxScaleu8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                   uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride,
                   int32_t interpolation) {
  // Indexed directly by the interpolation argument, so the range check below must match the table
  // size.
  static const int kModes[3] = {cv::INTER_NEAREST, cv::INTER_LINEAR, cv::INTER_AREA};
  if (!ValidPlane(src, srcWidth, srcHeight, srcStride, 1) ||
      !ValidPlane(dst, dstWidth, dstHeight, dstStride, 1) || interpolation < 0 ||
      interpolation > 2) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    cv::Mat s = Wrap(src, srcWidth, srcHeight, srcStride, CV_8UC1);
    // The extents are worked out separately because the two planes may differ in height as well as
    // stride, which SourceFor does not allow for.
    if (vantix::Overlaps(src, vantix::PlaneExtent(srcHeight, srcStride, srcWidth), dst,
                         vantix::PlaneExtent(dstHeight, dstStride, dstWidth))) {
      s = s.clone();
    }
    cv::Mat target = Wrap(dst, dstWidth, dstHeight, dstStride, CV_8UC1);
    cv::Mat out = target;
    // With both scale factors 0, OpenCV derives them from the two sizes, independently per axis,
    // so the aspect ratio may change.
    cv::resize(s, out, cv::Size(dstWidth, dstHeight), 0, 0, kModes[interpolation]);
    vantix::KeepInPlace(out, target);
    return VTX_SUCCESS;
  });
}
