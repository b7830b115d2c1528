// EnhanceImage of an ImageCorrection object: checks, logging, padding to the
// sizes the paths need, the chosen path, and the copy into the caller's image.
#ifndef ORVA_ENHANCE_IMAGE_H
#define ORVA_ENHANCE_IMAGE_H

#include <stdint.h>

#include "orva/image_correction.h"

namespace ORVA {

struct AutoEnhanceDecision;
struct AutoEnhanceState;
class ColourValueStatistics;
struct ImageBuffer;
class RuntimeLogger;
struct SpectrumWorkspace;
struct WhiteboardState;

// The two states are null on an object that is not initialised;
// `pSpectrumWorkspace` is the object's reusable de-moiré workspace (may be
// null); `pLogger` may be null.
[[nodiscard]] Status EnhanceImage(WhiteboardState* pWhiteboardState,
                                  AutoEnhanceState* pAutoEnhanceState,
                                  SpectrumWorkspace*& pSpectrumWorkspace, RuntimeLogger* pLogger,
                                  Image* inImage, int32_t reserved0, int32_t reserved1,
                                  int32_t mode, Image* outImage);

// The choice of the automatic mode for a 3-channel RGB image, without
// enhancing it: the blur score, and for a sharp image the whiteboard test
// (whose analysis state.whiteboard keeps for EnhanceWhiteboard).  Stored in
// state.lastDecision too.
AutoEnhanceDecision DecideAutoEnhancement(AutoEnhanceState& state, const ImageBuffer& rgb);
// The same decision on an NV21 or RGB888 image read in place (its RGB888 rows
// made as the working images and the whiteboard test read them), as on its
// RGB888 conversion.  False (nothing decided, state.lastDecision kept) when
// the working images cannot be made from it.  `values` (begun for the
// image's size) is fed the rows on the way, where they are read anyway.
bool DecideAutoEnhancement(AutoEnhanceState& state, const Image& image,
                           AutoEnhanceDecision& decision, ColourValueStatistics* values = nullptr);

// The automatic mode's choice for `inImage` without enhancing it: the checks
// of its input, the padded RGB copy and the decision (DecideAutoEnhancement,
// stored in state->lastDecision) that EnhanceImage in the automatic mode makes
// on the same image.  SUCCESS with `*decision` set, or the status of a failed
// check or conversion (nothing decided).
[[nodiscard]] Status ChooseAutoEnhancement(AutoEnhanceState* state, const Image* inImage,
                                           AutoEnhanceDecision* decision);

// The copy-on-failure of EnhanceImage: the unenhanced input written into
// `outImage`, when the two records pass EnhanceImage's checks (same format
// and size, valid layouts) and are not the same record; nothing otherwise.
void CopyUnenhanced(const Image* inImage, Image* outImage);

}  // namespace ORVA

#endif  // ORVA_ENHANCE_IMAGE_H
