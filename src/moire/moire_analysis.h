// Moiré analysis of an 8-bit luma plane: the spectrum of the plane (one
// power-of-two tile up to 4096 pixels a side, overlapping 2048 x 2048 tiles
// beyond), the count of its bright spots against a required number, and the
// rectangle where the spotted frequencies are strongest.  Used by moiré
// detection and, with other constants, by the de-moiré filter.
#ifndef ORVA_MOIRE_ANALYSIS_H
#define ORVA_MOIRE_ANALYSIS_H

#include <stdint.h>

#include "orva/image_correction.h"
#include "vantix/vantix.h"

namespace ORVA {

struct SpectrumWorkspace;
class RuntimeLogger;

// Constants of one analysis.
struct MoireParameters {
    float threshold;   // display value a spot must exceed
    int32_t margin;    // spot radius
    float ratio;       // centre exclusion ratio
    float marker;      // value painted over counted spots
    int32_t required;  // spot count K that means "moiré"
};

// K = trunc(width * height * density + 0.5), the pixel count converted to
// float.
int32_t RequiredSpotCount(int32_t width, int32_t height, float density);

// Constants of DetectMoirePattern for an image of the given size.
MoireParameters DetectionParameters(int32_t width, int32_t height);

// Single analysis of a luma plane of at most 4096 x 4096 pixels (after
// rounding up to powers of two).  Leaves its workspace in `handle`.  Writes
// *isMoire (unless workspace creation or the size check fails) and, when
// `region` is given, its corners: the strongest rectangle for a moiré image,
// all zero otherwise.  `spotCount`, when given, receives the number of
// spots counted (the sum over the tiles in the tiled analysis).
[[nodiscard]] Status AnalyseSingle(const uint8_t* luma, int32_t width, int32_t height,
                                   int32_t stride, const MoireParameters& params,
                                   SpectrumWorkspace*& handle, uint8_t* isMoire,
                                   RegionCandidate* region, int32_t* spotCount = nullptr);
// The same analysis of a luma that is not held whole: its rows come from
// rows(context, y0, y1, ...) band by band (vtxFFTPackedPaddedRowsu8).
[[nodiscard]] Status AnalyseSingleRows(vtxSourceRows rows, void* context, int32_t width,
                                       int32_t height, const MoireParameters& params,
                                       SpectrumWorkspace*& handle, uint8_t* isMoire,
                                       RegionCandidate* region, int32_t* spotCount = nullptr);
// Tiled analysis of a larger luma plane (2048 x 2048 tiles every 1984 pixels).
// The counts of all tiles add up; the region, when asked, is the bounding box
// of the rectangles found in the tiles that carry the pattern.  The luma is
// copied into the workspace (unless it is the workspace's own luma block,
// e.g. a conversion written there after CreateTiledWorkspace).
[[nodiscard]] Status AnalyseTiled(const uint8_t* luma, int32_t width, int32_t height,
                                  int32_t stride, const MoireParameters& params,
                                  SpectrumWorkspace*& handle, uint8_t* isMoire,
                                  RegionCandidate* region, int32_t* spotCount = nullptr);
// Single analysis up to 4096 pixels a side, tiled analysis beyond.
[[nodiscard]] Status AnalyseLuma(const uint8_t* luma, int32_t width, int32_t height, int32_t stride,
                                 const MoireParameters& params, SpectrumWorkspace*& handle,
                                 uint8_t* isMoire, RegionCandidate* region,
                                 int32_t* spotCount = nullptr);

// Rectangle of a pattern image (the inverse transform of the spotted
// frequencies; its top-left width x height pixels): values above half the
// maximum become 32, the others are stretched from the minimum onto 0 .. 24
// (a constant image maps to 0), then box-filtered and searched by
// FindMoireRectangle.  The mapped values replace the pixels.  The filtered
// plane goes to `scratch` (height rows of scratchStride >= width bytes, not
// overlapping the pixels) when given, else to a buffer of its own.
[[nodiscard]] Status RegionFromPattern(uint8_t* pixels, int32_t stride, int32_t width,
                                       int32_t height, RegionCandidate* region,
                                       uint8_t* scratch = nullptr, int32_t scratchStride = 0);

// Largest-sum rectangle of (B - 1) over a width x height 8-bit plane, at least
// half the height high, with its aspect corrected to a square when it is
// flatter than 0.6 or taller than 1.67.  Corners: top-left, top-right,
// bottom-right, bottom-left.  ERROR_NO_MEMORY when its scratch cannot be had.
[[nodiscard]] Status FindMoireRectangle(const uint8_t* B, int32_t width, int32_t height,
                                        int32_t stride, RegionCandidate* region);

// The moiré test of an ImageCorrection object: checks, logging, conversion to
// NV21 and the analysis of its luma.  `pSpectrumWorkspace` is the object's
// reusable workspace (may be null); `pLogger` may be null.
[[nodiscard]] Status DetectMoirePattern(SpectrumWorkspace*& pSpectrumWorkspace,
                                        RuntimeLogger* pLogger, Image* image, uint8_t* isMoire,
                                        RegionCandidate* region);

}  // namespace ORVA

#endif  // ORVA_MOIRE_ANALYSIS_H
