/*
 * Maps each listed status to its own name as a string literal, which callers must not free; any
 * other value gives "UNKNOWN_STATUS", never null.
 */
#include "orva/image_correction.h"

namespace ORVA {

const char* StatusName(Status status) {
    switch (status) {
        case SUCCESS: return "SUCCESS";
        case ERROR_INVALID_PARAM: return "ERROR_INVALID_PARAM";
        case ERROR_NO_MEMORY: return "ERROR_NO_MEMORY";
        case ERROR_UNSUPPORTED: return "ERROR_UNSUPPORTED";
        case ERROR_PROCESSING_FAILED: return "ERROR_PROCESSING_FAILED";
        case ERROR_INIT_FAILED: return "ERROR_INIT_FAILED";
        default: return "UNKNOWN_STATUS";
    }
}

}  // namespace ORVA
