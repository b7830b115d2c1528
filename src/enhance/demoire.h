// De-moiré filtering of the luma of an image (mode ENHANCE_MODE_DEMOIRE of
// EnhanceImage): the spotted frequencies of the moiré analysis are notched out
// of the spectrum, the spectrum is transformed back and lightly smoothed.
// Chroma passes through unchanged.
#ifndef ORVA_DEMOIRE_H
#define ORVA_DEMOIRE_H

#include "moire/moire_analysis.h"
#include "orva/image_correction.h"

namespace ORVA {

struct SpectrumWorkspace;

// Filters `input` into `output` (NV21 output stays NV21, grey output receives
// the filtered luma, anything else is written as RGB888).  May reuse
// *workspace when it belongs to an image of the same size, and always
// releases it.  ERROR_PROCESSING_FAILED when the filter failed; the output
// then carries the unfiltered luma.
[[nodiscard]] Status DemoireImage(const Image* input, SpectrumWorkspace*& workspace, Image* output);

// Constants of the filter for a width x height luma plane.
struct DemoireParameters {
    MoireParameters analysis;  // threshold, margin, ratio, marker, required spots
    int32_t gaussian;          // final smoothing: 3 (3 x 3) or 5 (5 x 5)
};
DemoireParameters SingleDemoireParameters(int32_t width, int32_t height);
DemoireParameters TiledDemoireParameters(int32_t width, int32_t height);

// Filter the luma plane of the NV21 image src into the luma plane of dst
// (same size); only dst's luma is written.  The single variant handles
// planes up to 4096 pixels a side, the tiled one larger ones.  A workspace in
// the handle whose source size equals the plane's is used as it is; any other
// is replaced by a fresh analysis.  The handle is null afterwards.
[[nodiscard]] Status DemoireLumaSingle(const Image* src, SpectrumWorkspace*& workspace, Image* dst);
[[nodiscard]] Status DemoireLumaTiled(const Image* src, SpectrumWorkspace*& workspace, Image* dst);

}  // namespace ORVA

#endif  // ORVA_DEMOIRE_H
