// One-pixel-per-step walk along a segment, shared by the side measurement and
// the corner refinement.
#ifndef ORVA_SEGMENT_WALK_H
#define ORVA_SEGMENT_WALK_H

#include <stdint.h>
#include <stdlib.h>

namespace ORVA {

// Walks from (x1, y1) towards (x2, y2) along the major axis (the one with the
// larger |delta|, x when equal): the major coordinate is an integer stepping
// by +-1, the minor coordinate a float starting at the start point's value
// + 0.5 and advancing by dMinor / |dMajor| per step (accumulated by addition).
// The end position is not visited.  The walk stops early when the minor
// coordinate becomes negative or reaches the image size on its axis, and, with
// stopOutsideMajor, when the major coordinate leaves [0, size).
// visit(x, y, xMajor) receives the position as floats (the major coordinate
// is a whole number); returning false from it ends the walk.
template <class Visit>
inline void WalkSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width,
                        int32_t height, bool stopOutsideMajor, Visit&& visit) {
    const int32_t dx = x2 - x1;
    const int32_t dy = y2 - y1;
    const bool xMajor = abs(dx) >= abs(dy);
    const int32_t dMajor = xMajor ? dx : dy;
    if (dMajor == 0) return;
    const int32_t dMinor = xMajor ? dy : dx;
    const int32_t dir = dMajor > 0 ? 1 : -1;
    const float increment = static_cast<float>(dMinor) / static_cast<float>(abs(dMajor));
    const float minorSize = static_cast<float>(xMajor ? height : width);
    const int32_t majorSize = xMajor ? width : height;
    const int32_t majorEnd = xMajor ? x2 : y2;
    int32_t major = xMajor ? x1 : y1;
    float minor = static_cast<float>(xMajor ? y1 : x1) + 0.5f;
    for (; major != majorEnd; major += dir, minor += increment) {
        if (minor < 0.0f || minor >= minorSize) break;
        if (stopOutsideMajor && (major < 0 || major >= majorSize)) break;
        const bool go = xMajor ? visit(static_cast<float>(major), minor, true)
                               : visit(minor, static_cast<float>(major), false);
        if (!go) break;
    }
}

}  // namespace ORVA

#endif  // ORVA_SEGMENT_WALK_H
