// Internal image buffer: a row-pointer table over one 128-byte-aligned,
// zero-filled pixel block, and the aligned allocator beneath it.  ImageBuffer
// and FloatPlane own their blocks: move-only, released by their destructors
// (ReleaseBuffer / ReleaseFloatPlane give the memory back earlier).
#ifndef ORVA_IMAGE_BUFFER_H
#define ORVA_IMAGE_BUFFER_H

#include <stddef.h>
#include <stdint.h>

namespace ORVA {

struct ImageBuffer {
    uint8_t** rows = nullptr;  // row i = rows[0] + i * stride; null when empty
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;         // width * bytesPerPixel rounded up to 8
    int32_t bytesPerPixel = 0;  // 1, 2, 3 or 4

    uint8_t* data() const { return rows ? rows[0] : nullptr; }
    bool empty() const { return rows == nullptr; }

    ImageBuffer() = default;
    ~ImageBuffer();
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    // The moved-from buffer is left empty.
    ImageBuffer(ImageBuffer&& other) noexcept;
    ImageBuffer& operator=(ImageBuffer&& other) noexcept;
};

// (Re)allocate `buf` at width x height with 1, 2, 3 or 4 bytes per pixel.
// Returns 1 when the buffer holds a new zero-filled block; 0 when the width or
// height is 0, or when the pixel block cannot be allocated (the buffer is then
// empty: rows null, stride 0).  A row table of 2^30 or more entries throws
// std::bad_alloc.
int AllocateBuffer1(ImageBuffer& buf, int32_t width, int32_t height);
int AllocateBuffer2(ImageBuffer& buf, int32_t width, int32_t height);
int AllocateBuffer3(ImageBuffer& buf, int32_t width, int32_t height);
int AllocateBuffer4(ImageBuffer& buf, int32_t width, int32_t height);
void ReleaseBuffer(ImageBuffer& buf);

// Block of at least `size` bytes aligned to `alignment` (1, 2, 4, ... 256), or
// null.  Any other alignment writes "Invalid alignment value" to stderr.
void* AlignedAlloc(size_t size, int32_t alignment);
void AlignedFree(void* ptr);

// Owner of one AlignedAlloc block (scratch of a call), released by its
// destructor; empty (get() null) when the allocation failed.  Move-only: a
// move hands the block over and releases the target's own.
class AlignedBlock {
public:
    AlignedBlock() = default;
    AlignedBlock(size_t size, int32_t alignment) : ptr_(AlignedAlloc(size, alignment)) {}
    ~AlignedBlock() { AlignedFree(ptr_); }
    AlignedBlock(AlignedBlock&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    AlignedBlock& operator=(AlignedBlock&& other) noexcept {
        if (this != &other) {
            AlignedFree(ptr_);
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;

    void* get() const { return ptr_; }
    template <typename T>
    T* as() const {
        return static_cast<T*>(ptr_);
    }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    void* ptr_ = nullptr;
};

// Float plane: width x height floats, stride (in elements) equal to width,
// a row table over one zero-initialised block.
struct FloatPlane {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    float** rows = nullptr;

    float* data() const { return rows ? rows[0] : nullptr; }

    FloatPlane() = default;
    ~FloatPlane();
    FloatPlane(const FloatPlane&) = delete;
    FloatPlane& operator=(const FloatPlane&) = delete;
    // The moved-from plane is left empty.
    FloatPlane(FloatPlane&& other) noexcept;
    FloatPlane& operator=(FloatPlane&& other) noexcept;
};
// Returns false (plane left empty) when width or height is not positive or
// memory runs out.
bool AllocateFloatPlane(FloatPlane& plane, int32_t width, int32_t height);
void ReleaseFloatPlane(FloatPlane& plane);
// Duplicates the values of src into a new block held by dst.
bool CopyFloatPlane(const FloatPlane& src, FloatPlane& dst);

}  // namespace ORVA

#endif  // ORVA_IMAGE_BUFFER_H
