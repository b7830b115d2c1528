// Area reduction of the grey of RGB888 rows handed in one at a time, byte for
// byte the primitives' general area scaling (vtxScaleu8 with the area
// method) of the whole grey plane, without the plane.
#ifndef ORVA_GREY_AREA_REDUCE_H
#define ORVA_GREY_AREA_REDUCE_H

#include <stdint.h>

#include <vector>

#include "image/image_buffer.h"

namespace ORVA {

// Usage: Begin, then Push every source row in increasing order (rows that
// the reduction does not read may be skipped: NeedsRow), then Finish.  Each
// destination pixel is the float sum, tap by tap, of its source pixels'
// weights (the scaling's double-precision tap tables: partial end pixels
// above 1e-3, weights over the cell width cut at the border), the rows'
// sums combined as `sum = beta * row` / `sum += beta * row`, rounded to
// nearest even.  The horizontal taps of four destination columns are summed
// side by side, each column's taps in its own order (padded to a multiple of
// four taps weighing +0, which leaves a sum of non-negative terms unchanged).
// The grey of w packed RGB888 pixels (the luma of the grey conversion) as
// floats into px, where the processor has a lane form of it (AVX-512 with
// byte permutes while AllowAvx512Kernels allows them, NEON); false, nothing
// written, elsewhere.
bool GreyFloatRow(const uint8_t* rgb, int32_t w, float* px);

class GreyAreaReducer {
public:
    // Prepares the reduction of w x h source rows into `dst` (allocated, at
    // most as large on both sides).  False (nothing will be written) for
    // whole-number ratios on both sides, which the scaling averages another
    // way, for a larger destination, and when scratch memory fails.
    bool Begin(int32_t w, int32_t h, ImageBuffer& dst);
    // Whether source row y is read at all.
    bool NeedsRow(int32_t y) const;
    // Source row y as 3 * w bytes of RGB888 (converted to grey here) or w
    // grey bytes.  Rows must come in increasing order.
    void PushRgb(int32_t y, const uint8_t* rgb);
    void PushGrey(int32_t y, const uint8_t* grey);
    // Writes the last destination row.
    void Finish();

private:
    void Horizontal();
    void Vertical(int32_t y);

    ImageBuffer* dst_ = nullptr;
    int32_t w_ = 0, dw_ = 0, taps_ = 0, groups_ = 0;
    // Per group of four destination columns: each lane's first source index,
    // then taps_ weight vectors of four lanes.
    std::vector<int32_t> start_;
    std::vector<float> weight_;
    std::vector<float> weight16_;  // the same by four groups (AVX-512 form)
    // Row taps in order: source row, destination row, weight.
    struct RowTap {
        int32_t si, di;
        float beta;
    };
    std::vector<RowTap> rowTaps_;
    size_t nextTap_ = 0;
    int32_t prevDy_ = 0;
    std::vector<uint8_t> grey_;
    std::vector<float> pixels_;  // the grey row as floats, zero past its end
    std::vector<float> buf_, sum_;
};

}  // namespace ORVA

#endif  // ORVA_GREY_AREA_REDUCE_H
