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
// the filtered luma, anything else is written as RGB888).  Uses the analysis
// *workspace holds when it belongs to an image of the same size (a
// detection's), and consumes it: afterwards the workspace holds no analysis,
// but keeps its blocks for the next analysis of the same layout (released on
// failure).  An NV21 input is read in place; when DemoireWritesInto(input,
// output) the result is written straight into the output, otherwise through
// one NV21 image.  ERROR_PROCESSING_FAILED when the filter failed; the output
// then carries the unfiltered luma.
[[nodiscard]] Status DemoireImage(const Image* input, SpectrumWorkspace*& workspace, Image* output);

// True when DemoireImage writes its result straight into `output`: an NV21
// output of the input's size that is the input itself or does not overlap it
// (any overlap is fine for an input of another format, which is converted
// first).  The output's chroma is then the input's and its luma the filtered
// one (or the input's when the filter fails).
bool DemoireWritesInto(const Image* input, const Image* output);

// Constants of the filter for a width x height luma plane.
struct DemoireParameters {
    MoireParameters analysis;  // threshold, margin, ratio, marker, required spots
    int32_t gaussian;          // final smoothing: 3 (3 x 3) or 5 (5 x 5)
};
DemoireParameters SingleDemoireParameters(int32_t width, int32_t height);
DemoireParameters TiledDemoireParameters(int32_t width, int32_t height);

// Filter the luma plane of the NV21 image src into the luma plane of dst
// (same size; dst may be src); only dst's luma is written.  The single
// variant handles planes up to 4096 pixels a side, the tiled one larger ones.
// An analysis in the handle of the plane's size is used as it is; otherwise
// the plane is analysed (into the handle's blocks when their layout fits).
// Afterwards the handle holds no analysis (null after a failure).
[[nodiscard]] Status DemoireLumaSingle(const Image* src, SpectrumWorkspace*& workspace, Image* dst);
[[nodiscard]] Status DemoireLumaTiled(const Image* src, SpectrumWorkspace*& workspace, Image* dst);

}  // namespace ORVA

#endif  // ORVA_DEMOIRE_H
