// FFT workspace of the moiré analysis, cached by the image-correction object
// between a detection and a following de-moiré of an image of the same size.
#ifndef ORVA_SPECTRUM_WORKSPACE_H
#define ORVA_SPECTRUM_WORKSPACE_H

namespace ORVA {

struct SpectrumWorkspace;

// Releases *handle (when not null) and clears it.
void ReleaseWorkspace(SpectrumWorkspace** handle);

}  // namespace ORVA

#endif  // ORVA_SPECTRUM_WORKSPACE_H
