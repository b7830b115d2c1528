#include "moire/spectrum_workspace.h"

namespace ORVA {

struct SpectrumWorkspace {
    int unused;
};

void ReleaseWorkspace(SpectrumWorkspace** handle) {
    if (handle == nullptr || *handle == nullptr) return;
    delete *handle;
    *handle = nullptr;
}

}  // namespace ORVA
