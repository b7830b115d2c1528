// Geometry primitives of the quadrilateral search and the fixed uniform
// sequence that stands in for a random generator.
#ifndef ORVA_GEOMETRY_H
#define ORVA_GEOMETRY_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "image/point.h"

namespace ORVA {

struct LineSegment {
    int32_t x1, y1;
    int32_t x2, y2;
    float length;  // fastSqrt(dx^2 + dy^2)
    float slope;   // dy / (dx + 0.00001); magnitude when beyond +-100
};

struct LineEquation {
    float a, b, c;  // a*x + b*y + c = 0
};

// Slope rule shared by every segment builder.
float SegmentSlope(int32_t dx, int32_t dy);
LineSegment MakeSegment(Point p, Point q);
float PointDistance(Point p, int32_t x, int32_t y);
float DistanceToLine(Point p, const LineSegment& s);
float DistanceToSegment(Point p, const LineSegment& s);
Point IntersectSegments(const LineSegment& a, const LineSegment& b, float* ta, float* tb);
bool SameSideOfMidpoint(const LineSegment& s, Point p, Point q);
bool SegmentsCross(Point p1, Point p2, Point q1, Point q2);
LineSegment ClipSegmentToImage(Point p, Point q, int32_t H, int32_t W);
LineSegment LineToSegment(const LineEquation& e, int32_t x1, int32_t x2, int32_t H, int32_t W);
// HistogramDistance of the n bins at u and the n bins at v.
float HistogramDistance(const float* u, const float* v, size_t n);

// The fixed table of 250 uniform values in [0, 1).
extern const float kUniformSequence[250];

// A position in kUniformSequence.  Every detector state owns one (rewound
// when the state is built, that is by Init), so the draws of one
// image-correction object never depend on other objects or threads.
struct UniformCursor {
    int32_t position = 0;
};
void ResetRandomSequence(UniformCursor& cursor);
// Returns the entry at the cursor and advances it (wrapping at 250).
float NextUniform(UniformCursor& cursor);
// base + trunc(NextUniform(cursor) * range).
int32_t RandomOffset(UniformCursor& cursor, int32_t base, int32_t range);

}  // namespace ORVA

#endif  // ORVA_GEOMETRY_H
