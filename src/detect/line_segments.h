// Straight segments from the edge map (Hough) and their grouping into the
// long lines the quadrilateral search works with.
#ifndef ORVA_LINE_SEGMENTS_H
#define ORVA_LINE_SEGMENTS_H

#include <stdint.h>

#include <vector>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "image/disjoint_set.h"

namespace ORVA {

// One detector line (start x, start y, end x, end y) as a segment record:
// coordinates truncated toward zero, ends swapped when the start lies right
// of the end, length and slope by the segment rules (MakeSegment).
LineSegment HoughLineToSegment(float xs, float ys, float xe, float ye);

// Runs the Hough segment detector on detector.edges with `threshold` and at
// most `maxLines` results, and replaces `out` with one record per segment
// (HoughLineToSegment).
void DetectLineSegments(DetectorState& detector, float threshold, int32_t maxLines,
                        std::vector<LineSegment>& out);

// Merges the pieces of `raw` that belong to one physical edge and appends the
// surviving groups to `lines` (expected empty):
//  - crossing pieces whose slope tangents differ by less than
//    collinearTurnLimit (and have the same sign) become their common span;
//  - a neighbouring piece shorter than 30% of another, whose middle lies
//    close beside it, is absorbed by the longer one;
//  - pairs with clearly different directions (tangent above turnLimit with
//    slopes of the same sign) and near-vertical against other pieces never
//    merge.
// Groups shorter than a tenth of the longer side of detector.edges are
// dropped; when more than maxLines remain, the maxLines longest are kept,
// longest first (ties by truncated length keep their order), and the others
// are appended to `dropped` (when given) in the same order.  `raw` is
// modified: the records at group roots are overwritten as groups grow.
void GroupLineSegments(DetectorState& detector, int32_t maxLines, float turnLimit,
                       float collinearTurnLimit, std::vector<LineSegment>& raw,
                       std::vector<LineSegment>& lines,
                       std::vector<LineSegment>* dropped = nullptr);

// |(b.slope - a.slope) / (b.slope * a.slope + 1.00001)|: the tangent of the
// angle between two segments of ordinary slope.
float SlopeTangent(const LineSegment& a, const LineSegment& b);

// Unites the groups of items a and b of `set` (nothing when already one) and
// makes the surviving root's record of `raw` the span of both root records:
// from the smaller first x to the larger second x, each end keeping the y of
// the record it came from (the survivor's on ties).
void MergeSegmentSpan(DisjointSet& set, std::vector<LineSegment>& raw, int32_t a, int32_t b);

}  // namespace ORVA

#endif  // ORVA_LINE_SEGMENTS_H
