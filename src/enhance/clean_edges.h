// Edges of the light on the paper for the document clean-up: where the light
// jumps within a cell or two (the edge of a hard shadow), the paper
// interpolated smoothly from the grid of cells is too bright on the shadowed
// side and too dark on the lit side, which leaves a grey band along the edge
// (a black line in black and white).  Near such edges the paper level is
// taken from the page itself: a closing of its luma at half resolution,
// which removes the print and keeps the step, limited to the levels of the
// paper cells around.
#ifndef ORVA_CLEAN_EDGES_H
#define ORVA_CLEAN_EDGES_H

#include <stdint.h>

#include <vector>

#include "image/image_buffer.h"
#include "orva/image_correction.h"

namespace ORVA {

// A step of the paper's luma of more than this fraction of the brighter
// side between cells at most two apart is an edge of the light.
constexpr float kLightEdgeStep = 0.1f;

class PaperEdges {
public:
    // From the paper's cells before smoothing (`sharp`, RGB, figures
    // refilled), the cells that are paper, not figures (`known`), and the
    // paper's chromaticity (R, G, B over their sum): pixels whose
    // chromaticity differs by more than `figureShift` are figures.  Finds no
    // edge on a grid smaller than 3 x 3.  False when memory runs out.
    bool Find(const ImageBuffer& sharp, const std::vector<uint8_t>& known,
              const float paperChroma[3], float figureShift);
    bool Any() const { return any_; }

    // The page's paper level near the edges (FORMAT_RGB888 or FORMAT_NV21
    // source of w x h pixels; `window`: the closing's size in half-resolution
    // pixels).  Call after Find; does nothing when there is no edge.
    bool BuildGuide(const Image& source, int32_t window);

    // Replaces the paper interpolated at half resolution (`half`: k = 1 luma
    // or k = 3 RGB) near the edges by the guide, limited to the range of the
    // paper cells around; the paper's colour is kept.  Where the guide is
    // darker than that range (figures, bold print wider than the closing),
    // the interpolated paper stays.  The grid's cells (`grid`, k channels,
    // the bounds of the block tests) are raised to the new paper of their
    // pixels.
    void Apply(ImageBuffer& half, ImageBuffer& grid, int32_t k) const;

private:
    int32_t gw_ = 0, gh_ = 0, hw_ = 0, hh_ = 0;
    bool any_ = false;
    float chroma_[3] = {0.0f, 0.0f, 0.0f}, figureShift_ = 0.0f;
    // Per cell: near an edge (1), and the range of the paper cells' luma
    // around it.
    std::vector<uint8_t> near_, lo_, hi_;
    // The cell of each half-resolution column and row.
    std::vector<int32_t> cellX_, cellY_;
    // Guide over half-resolution rows y0_..y1_ - 1, columns x0_..x1_ - 1, of
    // which row y holds span_[2 (y - y0_)] .. span_[2 (y - y0_) + 1] - 1.
    int32_t x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
    std::vector<int32_t> span_;
    ImageBuffer guide_;
};

}  // namespace ORVA

#endif  // ORVA_CLEAN_EDGES_H
