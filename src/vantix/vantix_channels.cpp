// Resampling, rectangular morphology and box means of interleaved 8-bit
// images of one to four channels.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vantix/vantix.h"
#include "vantix/vantix_common.h"

using vantix::Guarded;
using vantix::ValidPlane;
using vantix::Wrap;

namespace {

// Each entry point checks its arguments, builds matrix headers over the caller's buffers and lets
// the toolkit write straight into the destination. The two neighbourhood filters share one checked
// runner and differ in the operation they hand it; scaling repeats the same steps with separate
// source and target sizes. The checks come first because the overlap test relies on a positive
// height and stride.
bool ValidChannels(int32_t channels) { return channels >= 1 && channels <= 4; }

// Source matrix over the caller's image, copied when it overlaps the output.
cv::Mat SourceOf(const uint8_t* src, int32_t channels, int32_t width, int32_t height,
                 int32_t srcStride, const uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                 int32_t dstStride) {
  cv::Mat s = Wrap(src, width, height, srcStride, CV_8UC(channels));
  // The test compares whole byte ranges, gaps between rows included. With one channel, stride 200
  // and two rows, the left and right 100-pixel halves of one image span 300 bytes each and count
  // as overlapping, so the source is cloned although no pixel is shared.
  if (vantix::Overlaps(src, vantix::PlaneExtent(height, srcStride, int64_t{width} * channels), dst,
                       vantix::PlaneExtent(dstHeight, dstStride, int64_t{dstWidth} * channels))) {
    return s.clone();
  }
  return s;
}

// Runs `op(source, target)` on same-sized images with the checks shared by the
// neighbourhood filters below.
template <class Op>
int32_t SameSize(const uint8_t* src, int32_t channels, int32_t width, int32_t height,
                 int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t kernelWidth,
                 int32_t kernelHeight, Op&& op) {
  if (!ValidChannels(channels) || !ValidPlane(src, width, height, srcStride, channels) ||
      !ValidPlane(dst, width, height, dstStride, channels) || kernelWidth < 1 || kernelHeight < 1 ||
      kernelWidth > 4095 || kernelHeight > 4095) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  // The source copy is also made inside the guard, so running out of memory there becomes a
  // status.
  return Guarded([&] {
    const cv::Mat s =
        SourceOf(src, channels, width, height, srcStride, dst, width, height, dstStride);
    cv::Mat target = Wrap(dst, width, height, dstStride, CV_8UC(channels));
    // A second header on the same pixels: if the operation reallocates it, target still points at
    // the caller's buffer for the copy back.
    cv::Mat out = target;
    op(s, out);
    vantix::KeepInPlace(out, target);
    return VTX_SUCCESS;
  });
}

}  // namespace

int32_t vtxScaleChannelsu8(const uint8_t* src, int32_t channels, int32_t srcWidth,
                           int32_t srcHeight, int32_t srcStride, uint8_t* dst, int32_t dstWidth,
                           int32_t dstHeight, int32_t dstStride, int32_t interpolation) {
  // Indexed by the caller's selector, so the order is part of the interface; the range check below
  // must match its length.
  static const int kModes[3] = {cv::INTER_NEAREST, cv::INTER_LINEAR, cv::INTER_AREA};
  if (!ValidChannels(channels) || !ValidPlane(src, srcWidth, srcHeight, srcStride, channels) ||
      !ValidPlane(dst, dstWidth, dstHeight, dstStride, channels) || interpolation < 0 ||
      interpolation > 2) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    const cv::Mat s = SourceOf(src, channels, srcWidth, srcHeight, srcStride, dst, dstWidth,
                               dstHeight, dstStride);
    cv::Mat target = Wrap(dst, dstWidth, dstHeight, dstStride, CV_8UC(channels));
    cv::Mat out = target;
    cv::resize(s, out, cv::Size(dstWidth, dstHeight), 0, 0, kModes[interpolation]);
    vantix::KeepInPlace(out, target);
    return VTX_SUCCESS;
  });
}

int32_t vtxMorphRectu8(const uint8_t* src, int32_t channels, int32_t width, int32_t height,
                       int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t kernelWidth,
                       int32_t kernelHeight, int32_t operation) {
  // Checked here because the lambda treats whatever is not erode as dilate.
  if (operation != VTX_MORPH_ERODE && operation != VTX_MORPH_DILATE) return VTX_ERROR_BAD_ARGUMENT;
  return SameSize(
      src, channels, width, height, srcStride, dst, dstStride, kernelWidth, kernelHeight,
      [&](const cv::Mat& s, cv::Mat& out) {
        const cv::Mat kernel =
            cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kernelWidth, kernelHeight));
        const int op = operation == VTX_MORPH_ERODE ? cv::MORPH_ERODE : cv::MORPH_DILATE;
        cv::morphologyEx(s, out, op, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
      });
}

int32_t vtxBoxMeanu8(const uint8_t* src, int32_t channels, int32_t width, int32_t height,
                     int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t kernelWidth,
                     int32_t kernelHeight) {
  return SameSize(src, channels, width, height, srcStride, dst, dstStride, kernelWidth,
                  kernelHeight, [&](const cv::Mat& s, cv::Mat& out) {
                    // Replicated borders keep the divisor at the full kernel area: in a 3 x 3 mean
                    // at a corner, the corner pixel counts four times out of nine.
                    cv::blur(s, out, cv::Size(kernelWidth, kernelHeight), cv::Point(-1, -1),
                             cv::BORDER_REPLICATE);
                  });
}
