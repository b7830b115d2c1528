// Writing an image two rows at a time from packed RGB888 rows, for the paths
// that produce their result band by band straight into the caller's image,
// and reading one as RGB888 rows made on demand.  Each pixel equals the one
// ConvertPixels gives for the whole image.
#ifndef ORVA_IMAGE_ROWS_H
#define ORVA_IMAGE_ROWS_H

#include <stdint.h>

#include <vector>

#include "image/image_resize.h"
#include "orva/image_correction.h"

namespace ORVA {

// Converts rows y and y + 1 (y even; only row y when it is the last) of packed
// RGB888 pixels at rgb and rgb + rgbPitch into rows y, y + 1 of `target`
// (FORMAT_NV21: luma and the shared chroma row, when the image has it;
// FORMAT_RGB888: copied).  ERROR_UNSUPPORTED for other formats,
// ERROR_INVALID_PARAM for an invalid target or row.
Status WriteRowPairFromRGB888(const uint8_t* rgb, int32_t rgbPitch, int32_t y, Image& target);
// The same for `rows` rows y .. y + rows - 1 (y even; rows even unless they
// end the image): the whole NV21 row pairs in one conversion.
Status WriteRowsFromRGB888(const uint8_t* rgb, int32_t rgbPitch, int32_t y, int32_t rows,
                           Image& target);

// The rows of an image of any supported format as packed RGB888, for a
// reader that asks for them in non-decreasing order (a resize): an RGB888
// image is read in place, any other converted two rows at a time, keeping
// the last two pairs.  A row whose conversion fails reads as black and sets
// failed().  Construct only over a valid image, and read only when ready().
class ImageRgbRows final : public ResizeRowSource {
public:
    explicit ImageRgbRows(const Image& image);
    const uint8_t* Row(int32_t y) override;
    bool failed() const { return failed_; }
    // False when the conversion rows could not be had.
    bool ready() const { return ready_; }

private:
    const Image& image_;
    std::vector<uint8_t> rows_;  // two slots of two rows, 3 * width bytes each
    int32_t pairY_[2] = {-1, -1};
    int32_t next_ = 0;
    bool failed_ = false;
    bool ready_ = true;
};

}  // namespace ORVA

#endif  // ORVA_IMAGE_ROWS_H
