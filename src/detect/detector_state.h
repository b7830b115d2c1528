// Working state of the region detection: the thresholds of the stages, the
// working images and gradient planes of the latest search, the raw line
// segments and an arc-cosine table.
#ifndef ORVA_DETECTOR_STATE_H
#define ORVA_DETECTOR_STATE_H

#include <vector>

#include "detect/components.h"
#include "detect/detection_parameters.h"
#include "detect/geometry.h"
#include "image/image_buffer.h"

namespace ORVA {

// Working planes of the colour-channel edges (the robust mode).
struct ColourEdgePlanes {
    ImageBuffer channel, blurred, gx, gy, energy, edges;
};

struct DetectorState {
    DetectorState();
    ~DetectorState();
    DetectorState(const DetectorState&) = delete;
    DetectorState& operator=(const DetectorState&) = delete;

    DetectionParameters params;
    ImageBuffer colour;          // RGB working image, longer side <= 640
    ImageBuffer hsv;             // H (0..179), S, V of colour
    ImageBuffer grey;            // contrast-preserving grey
    ImageBuffer blurred;         // grey after a 3x3 Gaussian
    ImageBuffer edges;           // 255 on edges
    FloatPlane magnitude;        // gradient magnitude
    ImageBuffer gradientEnergy;  // uint32 gx^2 + gy^2
    ImageBuffer gx;              // int16
    ImageBuffer gy;              // int16
    std::vector<float> acosTable;
    std::vector<LineSegment> segments;
    int32_t acosScale;
    // This state's position in the fixed uniform sequence (after the fields
    // above, which keep their layout): set to the first entry on
    // construction, advanced by every draw of the searches on this state.
    UniformCursor uniformCursor;
    // Scratch of the quadrilateral search (the gradient direction planes of
    // the side measurement), kept between searches so that frames of one
    // size reuse it: grown when too small, never cleared.
    mutable std::vector<float> sideScratch;
    // Marks of the edge points collected for the corner refinement, clear
    // between calls.
    mutable std::vector<uint8_t> pointMarks;
    // The walked positions and per-sample support of the side measurement,
    // grown when too small, never shrunk.
    mutable std::vector<float> sideWalk;
    mutable std::vector<float> sideSupport;
    // Working planes of the colour-channel edges, kept between searches.
    ColourEdgePlanes colourEdgePlanes;
    // Working memory of the small-blob removal, kept between searches.
    ComponentLabels blobLabels;
    std::vector<ComponentBox> blobBoxes;
    std::vector<char> blobErased;
};

// A plane of the searches that is written whole before it is read: one of
// the same shape kept from the previous search is returned as it is (no zero
// fill; the stride padding keeps the zeros of its allocation, which nothing
// writes), any other is (re)allocated and cleared.  False when it cannot be.
bool KeepOrAllocate(ImageBuffer& buf, int32_t width, int32_t height, int32_t bytesPerPixel);
bool KeepOrAllocate(FloatPlane& plane, int32_t width, int32_t height);

}  // namespace ORVA

#endif  // ORVA_DETECTOR_STATE_H
