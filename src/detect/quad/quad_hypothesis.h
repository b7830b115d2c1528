// Quadrilateral hypotheses: two roughly parallel lines and two lines crossing
// both, with the geometry and side appearance of the outline they enclose.
#ifndef ORVA_QUAD_HYPOTHESIS_H
#define ORVA_QUAD_HYPOTHESIS_H

#include <stdint.h>

#include <array>
#include <vector>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "detect/quad/side_measure.h"

namespace ORVA {

struct QuadHypothesis {
    // MakeSegment(c0, c1), (c2, c3), (c1, c2), (c3, c0): one opposite pair, then the other.
    LineSegment sides[4] = {};
    LineSegment sourceLines[4] = {};  // lines i, k, l, j
    float sourceSlopes[4] = {};       // slopes of lines i, j, k, l
    Point corners[4] = {};            // clockwise on screen, c0 nearest the origin
    float edgeSupportMean[4] = {};
    float edgeSupportSpread[4] = {};
    // t of line i at P_ik, i at P_il, j at P_jk, j at P_jl, k at P_ik, k at P_jk,
    // l at P_il, l at P_jl.
    float crossingOffsets[8] = {};
    std::array<int32_t, 4> lineIndices = {};  // i, k, l, j
    // Side s: [2s] outside band, [2s + 1] inside band; hue, saturation, value histograms.
    BandHistograms sideColour[8];
    std::array<float, 4 * kProfileBins> sideProfiles = {};  // 4 x 9 gradient-agreement bins
    int32_t borderLineCount = 0;
};

// Combines `lines` (detected lines followed by the four image borders top,
// bottom, left, right) into hypotheses appended to `out`.  margin is how far
// corners may lie outside the edge map.
void EnumerateQuadHypotheses(const DetectorState& detector, const std::vector<LineSegment>& lines,
                             const std::vector<bool>& isBorder, int32_t margin,
                             std::vector<QuadHypothesis>& out);

// Indices j >= first that may form an opposite pair with line i, increasing.
std::vector<int32_t> FindPartnerLines(const DetectorState& detector, int32_t i,
                                      const std::vector<LineSegment>& lines, int32_t first);

// Side-length, shape, extent and area tests of the outline P_il, P_ik, P_jk,
// P_jl.  B is the index of the first border line.  lengths receives L_i, L_j,
// L_k, L_l.
bool CheckQuadGeometry(const DetectorState& detector, Point pjk, Point pik, Point pjl, Point pil,
                       const LineSegment& lineI, const LineSegment& lineJ, const LineSegment& lineK,
                       const LineSegment& lineL, int32_t i, int32_t j, int32_t k, int32_t l,
                       int32_t B, float lengths[4]);

// Puts four corners into cycle order around the outline, clockwise on screen
// whenever two of the connecting segments cross properly.
std::array<Point, 4> OrderQuadCorners(Point p0, Point p1, Point p2, Point p3);

// Rotates a cycle of corners so that the corner nearest the origin (by
// PointDistance, first one on ties) comes first.
std::array<Point, 4> StartAtOriginCorner(const std::array<Point, 4>& cycle);

}  // namespace ORVA

#endif  // ORVA_QUAD_HYPOTHESIS_H
