// Results inside the library.
//
// Operations and internal functions that can fail return ORVA::Status
// (SUCCESS or one of the ERROR_* codes of the public header) and are marked
// [[nodiscard]].  Two families keep the small integer results their callers
// test, under the names below: the enhancement paths and the resizers.  The
// primitives layer (src/vantix) keeps its VTX_* codes behind its seam;
// AllocateBuffer keeps 1 (allocated) and 0.
#ifndef ORVA_STATUS_H
#define ORVA_STATUS_H

#include <stdint.h>

#include "orva/image_correction.h"

namespace ORVA {

// Result of an enhancement path (EnhanceWhiteboard, EnhanceColorDocument,
// CleanDocument, the automatic choice) and of the resizers.
using PathResult = int32_t;
constexpr PathResult kPathDone = 0;      // carried out
constexpr PathResult kPathBadInput = 1;  // unusable arguments (resizers); nothing written
constexpr PathResult kPathFailed = 5;    // memory ran out or a step failed inside
constexpr PathResult kPathNotApplicable =
    -1;  // the images do not suit this way of running the path

}  // namespace ORVA

// Returns the status of `expr` from the calling function when it is not
// SUCCESS.
#define ORVA_RETURN_IF_ERROR(expr)                              \
    do {                                                        \
        const ::ORVA::Status orvaStatus_ = (expr);              \
        if (orvaStatus_ != ::ORVA::SUCCESS) return orvaStatus_; \
    } while (0)

#endif  // ORVA_STATUS_H
