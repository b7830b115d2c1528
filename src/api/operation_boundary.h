// The boundary of the operations: no exception leaves a Status-returning
// operation of ImageCorrection (Init excepted, whose allocation failures
// reach the caller as std::bad_alloc, like those of the factories).
#ifndef ORVA_OPERATION_BOUNDARY_H
#define ORVA_OPERATION_BOUNDARY_H

#include <new>
#include <stdexcept>

#include "orva/image_correction.h"

namespace ORVA {

// Runs `body` (which returns a Status).  An exhausted heap anywhere below it
// (std::bad_alloc, or std::length_error for a container asked to grow past
// what memory can hold) ends the call with ERROR_NO_MEMORY; any other
// exception with ERROR_PROCESSING_FAILED.  Before returning either, runs
// `onFailure` (which leaves the outputs as the operation's failure rules
// say); an exception from it is swallowed too.
template <class Body, class OnFailure>
Status AtOperationBoundary(Body&& body, OnFailure&& onFailure) noexcept {
    Status status;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        status = ERROR_NO_MEMORY;
    } catch (const std::length_error&) {
        status = ERROR_NO_MEMORY;
    } catch (...) {
        status = ERROR_PROCESSING_FAILED;
    }
    try {
        onFailure();
    } catch (...) {}
    return status;
}

// The same for operations whose outputs stay as they are on failure.
template <class Body>
Status AtOperationBoundary(Body&& body) noexcept {
    return AtOperationBoundary(static_cast<Body&&>(body), [] {});
}

}  // namespace ORVA

#endif  // ORVA_OPERATION_BOUNDARY_H
