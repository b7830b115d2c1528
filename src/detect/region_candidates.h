// The region search of an ImageCorrection object: argument checks, logging,
// the conversion of the caller's image, the search on the region of interest
// and the copy of the results into the caller's records.
#ifndef ORVA_REGION_CANDIDATES_H
#define ORVA_REGION_CANDIDATES_H

#include <stdint.h>

#include "orva/image_correction.h"

namespace ORVA {

struct DetectorState;
class RuntimeLogger;

// `pDetector` is null on an object that is not initialised; `pLogger` may be
// null.
[[nodiscard]] Status GetRegionCandidates(DetectorState* pDetector, RuntimeLogger* pLogger,
                                         Image* image, Rect roi, int32_t mode,
                                         int32_t maxCandidates, uint16_t* numCandidates,
                                         RegionCandidate* candidates);

}  // namespace ORVA

#endif  // ORVA_REGION_CANDIDATES_H
