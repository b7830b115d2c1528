// Document clean-up (modes ENHANCE_MODE_CLEAN_COLOR, ENHANCE_MODE_CLEAN_GREY
// and ENHANCE_MODE_BLACK_WHITE of EnhanceImage): the light falling on the
// paper is estimated on a coarse grid and divided out, so that the paper comes
// out white and even, without shadows or colour cast, and the print keeps its
// colour (or becomes grey, or black on white).
//
// The estimate: the image is averaged over whole-pixel cells (about 200 along
// the long side); a closing of the grid removes print smaller than about a
// twelfth of the image; cells of another colour than the page's paper or far
// darker than the paper around them (filled figures, stamps, photos larger
// than that) are refilled, with the cells on their edges, from the paper
// around them; the grid is smoothed and interpolated back to the image.
// Where the light jumps between neighbouring cells (the edge of a hard
// shadow), the paper follows the page's own luma instead (clean_edges.h).
// Neutral print is deepened (the blur of a photograph lightens thin strokes);
// colours keep their ratio to the paper.
#ifndef ORVA_CLEAN_DOCUMENT_H
#define ORVA_CLEAN_DOCUMENT_H

#include <stdint.h>

#include "orva/image_correction.h"
#include "platform/status.h"

namespace ORVA {

enum class CleanStyle { kColor, kGrey, kBlackWhite };

// Cleans `source` into `target`: both FORMAT_NV21 or both FORMAT_RGB888, of
// the same size, valid; target may be the same image as source.  Returns
// kPathDone, or kPathFailed when memory runs out or the images are unusable
// (target untouched).
[[nodiscard]] PathResult CleanDocument(const Image& source, CleanStyle style, Image& target);

// Tone curves of the clean-up: the output level (0..255) of a pixel whose
// value is `ratio` times the paper's under the same light.  Colours (print,
// stamps, figures) keep their ratio to the paper; neutral print (and the
// grey page) is deepened, as the blur of a photograph lightens thin strokes.
uint8_t CleanColourTone(float ratio);
uint8_t CleanNeutralTone(float ratio);
// Black-and-white decision: pixels darker than this fraction of the paper are
// ink.
constexpr float kInkRatio = 0.78f;

}  // namespace ORVA

#endif  // ORVA_CLEAN_DOCUMENT_H
