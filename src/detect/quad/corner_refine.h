// Refinement of selected candidates: each side is re-fitted to the edge
// pixels along it, nudged inwards towards weaker gradients, and the corners
// become the crossings of the refined sides.
#ifndef ORVA_CORNER_REFINE_H
#define ORVA_CORNER_REFINE_H

#include <stdint.h>

#include <vector>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "detect/quad/candidate_select.h"

namespace ORVA {

// Rewrites the corners of every candidate whose refined sides cross properly;
// the line fits draw at `cursor`.  Without inwardNudge the fitted sides are
// not nudged.
void RefineCandidates(const DetectorState& detector, UniformCursor& cursor, int32_t& band,
                      std::vector<QuadCandidate>& candidates, bool inwardNudge = true);

// Edge pixels within band / 2 of the walk from p towards q, sorted by
// decreasing x (then increasing y), without repeats, thinned evenly to at most
// maxPoints.
std::vector<Point> CollectEdgePoints(const DetectorState& detector, Point p, Point q, int32_t band,
                                     uint32_t maxPoints);

struct LineFit {
    bool valid;         // false when fewer than two points were given
    LineEquation line;  // unit normal (a, b) for a valid fit
    float median;       // median absolute residual; largest float when invalid
};

// Least-median-of-squares line through `points` from `iterations` two-point
// samples drawn at `cursor` (two draws per iteration).
LineFit FitLineLeastMedian(const std::vector<Point>& points, int32_t iterations,
                           UniformCursor& cursor);

// Shifts `side` along its left-hand normal by up to max(offsets, 2) - 1
// pixels towards a smaller gradient sum (never below 30% of the unshifted
// sum).  Only the end points change.
void NudgeSide(const DetectorState& detector, int32_t offsets, LineSegment& side);

}  // namespace ORVA

#endif  // ORVA_CORNER_REFINE_H
