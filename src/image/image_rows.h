// Writing an image two rows at a time from packed RGB888 rows, for the paths
// that produce their result band by band straight into the caller's image.
// Each written pixel equals the one ConvertPixels gives for the whole image.
#ifndef ORVA_IMAGE_ROWS_H
#define ORVA_IMAGE_ROWS_H

#include <stdint.h>

#include "orva/image_correction.h"

namespace ORVA {

// Converts rows y and y + 1 (y even; only row y when it is the last) of packed
// RGB888 pixels at rgb and rgb + rgbPitch into rows y, y + 1 of `target`
// (FORMAT_NV21: luma and the shared chroma row, when the image has it;
// FORMAT_RGB888: copied).  ERROR_UNSUPPORTED for other formats,
// ERROR_INVALID_PARAM for an invalid target or row.
Status WriteRowPairFromRGB888(const uint8_t* rgb, int32_t rgbPitch, int32_t y, Image& target);

}  // namespace ORVA

#endif  // ORVA_IMAGE_ROWS_H
