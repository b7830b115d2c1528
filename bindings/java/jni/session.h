// The C++ side of the Java binding, free of JNI: one library object with its
// context, and the checks that turn a caller's block of bytes into an image
// record before any pixel is read.  The JNI layer (orva_jni.cpp) only moves
// arguments between Java and these functions, so everything here is tested
// natively and under emulation without a JVM.
#ifndef ORVA_BINDINGS_JAVA_SESSION_H
#define ORVA_BINDINGS_JAVA_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "orva/image_correction.h"

namespace orvajni {

// An NV21 frame described by the caller: luma rows of lumaPitch bytes, then
// (from data + lumaPitch * height) height / 2 rows of (Cr, Cb) pairs of
// chromaPitch bytes.  `bytes` is how many bytes may be read from data.
struct Nv21Block {
    uint8_t* data = nullptr;
    size_t bytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t lumaPitch = 0;
    int32_t chromaPitch = 0;
};

// Bytes an NV21 frame occupies up to its last pixel (the last row needs no
// padding), or 0 when the sizes are not positive or a pitch is shorter than
// a row.
uint64_t Nv21Extent(int32_t width, int32_t height, int32_t lumaPitch, int32_t chromaPitch);

// Empty when the block holds the frame it describes, else why not (for the
// exception's message).
std::string CheckNv21(const Nv21Block& block);

// The library's record of a checked block.
ORVA::Image Nv21Image(const Nv21Block& block);

// Camera planes as CameraX hands them over (YUV_420_888): a luma plane and
// the two chroma planes with their row and pixel strides.
struct CameraPlanes {
    const uint8_t* y = nullptr;
    size_t yBytes = 0;
    int32_t yRowStride = 0;
    const uint8_t* u = nullptr;
    size_t uBytes = 0;
    const uint8_t* v = nullptr;
    size_t vBytes = 0;
    int32_t uvRowStride = 0;
    int32_t uvPixelStride = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Empty when every plane holds the pixels its strides describe, else why not.
std::string CheckPlanes(const CameraPlanes& planes);

// When the planes already lie in memory as one NV21 block (luma, then V/U
// pairs right after it: V first, U one byte later, pixel stride 2), the block
// that wraps them without a copy; else a block with data == nullptr.
Nv21Block WrapPlanes(const CameraPlanes& planes);

// Packs checked planes into `out` as a tight NV21 frame (pitch = width).
Nv21Block PackPlanes(const CameraPlanes& planes, std::vector<uint8_t>& out);

// A library object with its context, initialised.  Calls must not overlap
// (the Java class serialises them).
class Session {
public:
    // status() tells whether creation and Init succeeded.
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ORVA::Status status() const { return status_; }

    ORVA::Status Detect(const Nv21Block& frame, int32_t maxCandidates,
                        std::vector<ORVA::RegionCandidate>& found);
    // Upright page size of `region` in a frame of width x height.
    ORVA::Status Dims(int32_t width, int32_t height, const ORVA::RegionCandidate& region,
                      ORVA::Rect& dims);
    // The region warped onto the NV21 page `page` (its size is the page's).
    ORVA::Status Rectify(const Nv21Block& frame, const ORVA::RegionCandidate& region,
                         const Nv21Block& page);
    // Enhanced copy of `page` in `out`, a block of the same size and layout.
    ORVA::Status Enhance(const Nv21Block& page, int32_t mode, const Nv21Block& out);
    ORVA::Status DetectMoire(const Nv21Block& frame, bool& isMoire);

    // Reused for frames that must be packed before the library reads them.
    std::vector<uint8_t>& scratch() { return scratch_; }

private:
    ORVA::Context* context_ = nullptr;
    ORVA::ImageCorrection* object_ = nullptr;
    ORVA::Status status_ = ORVA::ERROR_INIT_FAILED;
    std::vector<uint8_t> scratch_;
};

}  // namespace orvajni

#endif  // ORVA_BINDINGS_JAVA_SESSION_H
