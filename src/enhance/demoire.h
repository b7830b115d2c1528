// De-moiré filtering of the luma of an image (mode ENHANCE_MODE_DEMOIRE of
// EnhanceImage).
#ifndef ORVA_DEMOIRE_H
#define ORVA_DEMOIRE_H

#include "orva/image_correction.h"

namespace ORVA {

struct SpectrumWorkspace;

// Filters `input` into `output` (NV21 output stays NV21, anything else is
// written as RGB888).  May reuse *workspace when it belongs to an image of the
// same size, and always releases it.
Status DemoireImage(const Image* input, SpectrumWorkspace*& workspace, Image* output);

}  // namespace ORVA

#endif  // ORVA_DEMOIRE_H
