#include "enhance/demoire.h"

#include "moire/spectrum_workspace.h"

namespace ORVA {

Status DemoireImage(const Image* /*input*/, SpectrumWorkspace*& workspace, Image* /*output*/) {
    ReleaseWorkspace(&workspace);
    return ERROR_UNSUPPORTED;
}

}  // namespace ORVA
