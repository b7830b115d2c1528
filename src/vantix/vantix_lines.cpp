// Canny edges and probabilistic Hough line segments of the image-primitives
// layer.  Their parameter mapping is kept in this file on purpose: it is the
// part of the layer that is tuned on real photographs.
#include <math.h>

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vantix/vantix.h"
#include "vantix/vantix_common.h"

using vantix::Guarded;
using vantix::ValidPlane;
using vantix::Wrap;

// Canny.
//
// The gradients are the Sobel derivatives of the requested aperture with the
// edge pixels replicated, written straight into the caller's gx / gy planes;
// the detector then runs on exactly those planes, so the planes the caller
// gets back are the ones the edges were found on.  low and high are used as
// they come, as hysteresis thresholds on |gx| + |gy| (norm code 1) or on
// sqrt(gx^2 + gy^2) (norm code 2): a pixel is a strong edge above high, a
// weak one above low, and weak pixels survive only when connected to strong
// ones.  Thresholds of 0 on a flat image give no edge (the test is strictly
// greater).  Every pixel of the map is written, the image border included.
int32_t vtxFilterCannyu8(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                         int32_t aperture, int32_t low, int32_t high, int32_t normCode,
                         uint8_t* edges, int32_t edgesStride, int16_t* gx, int16_t* gy,
                         int32_t gStride) {
  if (!ValidPlane(src, width, height, srcStride, 1) ||
      !ValidPlane(edges, width, height, edgesStride, 1) ||
      !ValidPlane(gx, width, height, gStride, 2) || !ValidPlane(gy, width, height, gStride, 2) ||
      (gStride & 1) != 0 || gx == gy || (aperture != 3 && aperture != 5 && aperture != 7) ||
      (normCode != 1 && normCode != 2)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    cv::Mat s = Wrap(src, width, height, srcStride, CV_8UC1);
    const size_t srcBytes = vantix::PlaneExtent(height, srcStride, width);
    const size_t gBytes = vantix::PlaneExtent(height, gStride, 2 * int64_t(width));
    if (vantix::Overlaps(src, srcBytes, gx, gBytes) ||
        vantix::Overlaps(src, srcBytes, gy, gBytes) ||
        vantix::Overlaps(src, srcBytes, edges, vantix::PlaneExtent(height, edgesStride, width))) {
      s = s.clone();
    }
    cv::Mat tx = Wrap(gx, width, height, gStride, CV_16SC1);
    cv::Mat ty = Wrap(gy, width, height, gStride, CV_16SC1);
    cv::Mat ox = tx, oy = ty;
    cv::Sobel(s, ox, CV_16S, 1, 0, aperture, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(s, oy, CV_16S, 0, 1, aperture, 1, 0, cv::BORDER_REPLICATE);
    vantix::KeepInPlace(ox, tx);
    vantix::KeepInPlace(oy, ty);
    cv::Mat te = Wrap(edges, width, height, edgesStride, CV_8UC1);
    cv::Mat oe = te;
    cv::Canny(tx, ty, oe, static_cast<double>(low), static_cast<double>(high), normCode == 2);
    vantix::KeepInPlace(oe, te);
    return VTX_SUCCESS;
  });
}

int32_t vtxFilterCannyGradientss16(const int16_t* gx, const int16_t* gy, int32_t gStride,
                                   int32_t width, int32_t height, int32_t low, int32_t high,
                                   int32_t normCode, uint8_t* edges, int32_t edgesStride) {
  if (!ValidPlane(gx, width, height, gStride, 2) || !ValidPlane(gy, width, height, gStride, 2) ||
      !ValidPlane(edges, width, height, edgesStride, 1) || (gStride & 1) != 0 ||
      (normCode != 1 && normCode != 2)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    cv::Mat tx = Wrap(gx, width, height, gStride, CV_16SC1);
    cv::Mat ty = Wrap(gy, width, height, gStride, CV_16SC1);
    const size_t gBytes = vantix::PlaneExtent(height, gStride, 2 * int64_t(width));
    const size_t eBytes = vantix::PlaneExtent(height, edgesStride, width);
    if (vantix::Overlaps(gx, gBytes, edges, eBytes)) tx = tx.clone();
    if (vantix::Overlaps(gy, gBytes, edges, eBytes)) ty = ty.clone();
    cv::Mat te = Wrap(edges, width, height, edgesStride, CV_8UC1);
    cv::Mat oe = te;
    cv::Canny(tx, ty, oe, static_cast<double>(low), static_cast<double>(high), normCode == 2);
    vantix::KeepInPlace(oe, te);
    return VTX_SUCCESS;
  });
}

// Hough line segments: parameter mapping.
//
// The caller gives one sensitivity number, `threshold` (0.2 on the detection
// path, where the edge map is at most 640 pixels on its long side), and the
// map's size.  With S = min(width, height):
//
//   rho           = 1 pixel, theta = 2 degrees: the accumulator resolution.
//                   The bins only decide where a segment is looked for; its
//                   end points are edge pixels, so the reported direction is
//                   not quantised to the bins.  Against 1-degree bins the
//                   transform costs about 40 % less on textured photos for
//                   the same side recall (below; 0.858 against 0.863);
//   votes         = max(10, round(threshold * S / 4)): edge pixels that must
//                   fall into one bin before a segment is extracted there;
//                   24 for a 640 x 480 map at 0.2;
//   minLineLength = max(10, round(threshold * S / 4)): shorter pieces are
//                   dropped; 24 at 640 x 480;
//   maxLineGap    = max(3, round(S / 96)): gaps bridged by the walk along one
//                   bin's line; 5 pixels at 640 x 480.  Larger gaps join the
//                   strokes of neighbouring words into long false lines.
//
// A 1-pixel Canny border whose angle falls between two bins leaves the walk's
// corridor every 70 to 130 pixels, so the transform alone reports a slanted
// page side as a chain of pieces; the grouping downstream fuses only pieces
// that cross or that are much shorter than a neighbour, so such chains would
// stay broken.  The pieces are therefore joined afterwards: two pieces become
// one when their directions differ by at most 2 degrees, both ends of the
// shorter lie within 2 pixels of the longer one's line, and the gap between
// them along that line is at most max(10, round(S / 6)) (80 pixels at
// 640 x 480, enough to bridge a pen or a finger across a border).  The
// joined piece runs between the two outermost of the four end points.  The
// 2-pixel corridor keeps parallel edges apart (both sides of a thin frame)
// and does not join text strokes, which are not collinear enough over their
// length.  No border rule is needed: the edge map covers every pixel, the
// image frame included, and segments along it are reported like any other.
//
// Measured on the 60 synthetic document photos of the developer set, reduced
// to at most 640 pixels and run through the detection's edge map, blob
// removal and grouping (tools/measure/measure_side_recall): share of true
// page sides with one grouped line within 3 px and 3 degrees over half the
// side's length: 0.58 with the walk alone at gap S / 96, 0.69 at S / 48, 0.76
// at S / 16, 0.86 with the join; 20 lines per photo on average, at most the
// 40 the grouping keeps.  Most misses are sides that the edge map does not
// show at all (white paper on a near-white surface).
//
// The segments are reported longest first (ties in detection order), so that
// when more than maxLines are found the shortest are the ones left out.  The
// transform draws its pixels from a fixed-seed generator and the join is
// deterministic: the same map gives the same segments.
namespace {

struct HoughParams {
  double rho;
  double theta;
  int votes;
  double minLength;
  double maxGap;
  double joinGap;
};

constexpr double kJoinMaxAngleSin = 0.034899496702500969;  // sin(2 degrees)
constexpr double kJoinMaxOffset = 2.0;                     // pixels

HoughParams MapHoughParams(float threshold, int32_t width, int32_t height) {
  const double s = static_cast<double>(std::min(width, height));
  HoughParams p;
  p.rho = 1.0;
  p.theta = CV_PI / 90.0;
  p.votes = std::max(10, static_cast<int>(lround(threshold * s / 4.0)));
  p.minLength = std::max(10.0, static_cast<double>(lround(threshold * s / 4.0)));
  p.maxGap = std::max(3.0, static_cast<double>(lround(s / 96.0)));
  p.joinGap = std::max(10.0, static_cast<double>(lround(s / 6.0)));
  return p;
}

struct Piece {
  cv::Vec4i ends;
  double length;
  size_t order;  // detection order, for stable ties
  bool alive;
};

double PieceLength(const cv::Vec4i& l) {
  return std::hypot(static_cast<double>(l[2] - l[0]), static_cast<double>(l[3] - l[1]));
}

// Joins `b` into `a` when they lie on one line (see above); returns true when
// `a` was extended.
bool JoinInto(Piece& a, const Piece& b, double maxGap) {
  if (a.length < 1.0 || b.length < 1.0) return false;
  const double ax = a.ends[0], ay = a.ends[1];
  const double ux = (a.ends[2] - a.ends[0]) / a.length, uy = (a.ends[3] - a.ends[1]) / a.length;
  const double vx = (b.ends[2] - b.ends[0]) / b.length, vy = (b.ends[3] - b.ends[1]) / b.length;
  if (std::fabs(ux * vy - uy * vx) > kJoinMaxAngleSin) return false;
  const double bx1 = b.ends[0] - ax, by1 = b.ends[1] - ay;
  const double bx2 = b.ends[2] - ax, by2 = b.ends[3] - ay;
  if (std::fabs(bx1 * uy - by1 * ux) > kJoinMaxOffset ||
      std::fabs(bx2 * uy - by2 * ux) > kJoinMaxOffset)
    return false;
  const double t1 = bx1 * ux + by1 * uy, t2 = bx2 * ux + by2 * uy;
  const double lo = std::min(t1, t2), hi = std::max(t1, t2);
  if (lo - a.length > maxGap || -hi > maxGap) return false;
  // The outermost end points along a's direction.
  const double t[4] = {0.0, a.length, t1, t2};
  const int x[4] = {a.ends[0], a.ends[2], b.ends[0], b.ends[2]};
  const int y[4] = {a.ends[1], a.ends[3], b.ends[1], b.ends[3]};
  int first = 0, last = 1;
  for (int k = 2; k < 4; ++k) {
    if (t[k] < t[first]) first = k;
    if (t[k] > t[last]) last = k;
  }
  a.ends = cv::Vec4i(x[first], y[first], x[last], y[last]);
  a.length = PieceLength(a.ends);
  return true;
}

// Joins collinear pieces, longest first, and returns the survivors longest
// first (ties in detection order).
std::vector<cv::Vec4i> JoinCollinear(const std::vector<cv::Vec4i>& found, double maxGap) {
  std::vector<Piece> pieces(found.size());
  for (size_t i = 0; i < found.size(); ++i)
    pieces[i] = Piece{found[i], PieceLength(found[i]), i, true};
  auto longerFirst = [](const Piece& a, const Piece& b) {
    return a.length != b.length ? a.length > b.length : a.order < b.order;
  };
  std::sort(pieces.begin(), pieces.end(), longerFirst);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].alive) continue;
    // A grown piece may reach pieces it missed before: scan until stable.
    for (bool grown = true; grown;) {
      grown = false;
      for (size_t j = i + 1; j < pieces.size(); ++j) {
        if (!pieces[j].alive) continue;
        if (JoinInto(pieces[i], pieces[j], maxGap)) {
          pieces[j].alive = false;
          grown = true;
        }
      }
    }
  }
  std::vector<Piece> alive;
  for (const Piece& p : pieces)
    if (p.alive) alive.push_back(p);
  std::sort(alive.begin(), alive.end(), longerFirst);
  std::vector<cv::Vec4i> out;
  out.reserve(alive.size());
  for (const Piece& p : alive) out.push_back(p.ends);
  return out;
}

}  // namespace

int32_t vtxHoughLineu8(const uint8_t* edges, int32_t width, int32_t height, int32_t stride,
                       float threshold, int32_t maxLines, int32_t* count, float* lines) {
  if (!ValidPlane(edges, width, height, stride, 1) || count == nullptr || maxLines < 0 ||
      (maxLines > 0 && lines == nullptr) || !(threshold > 0.0f) || !std::isfinite(threshold)) {
    return VTX_ERROR_BAD_ARGUMENT;
  }
  return Guarded([&] {
    const cv::Mat e = Wrap(edges, width, height, stride, CV_8UC1);
    const HoughParams p = MapHoughParams(threshold, width, height);
    std::vector<cv::Vec4i> found;
    cv::HoughLinesP(e, found, p.rho, p.theta, p.votes, p.minLength, p.maxGap);
    const std::vector<cv::Vec4i> joined = JoinCollinear(found, p.joinGap);
    const size_t n = std::min(joined.size(), static_cast<size_t>(maxLines));
    for (size_t k = 0; k < n; ++k)
      for (int c = 0; c < 4; ++c) lines[4 * k + c] = static_cast<float>(joined[k][c]);
    *count = static_cast<int32_t>(n);
    return VTX_SUCCESS;
  });
}
