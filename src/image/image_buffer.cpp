// Internal image buffer and the aligned allocator beneath it.
#include "image/image_buffer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace ORVA {

namespace {

// Largest pixel block a buffer may hold: its stride is an int32 and the
// allocator adds up to 256 + sizeof(void*) bytes of slack.
constexpr uint64_t kMaxBlockBytes =
    (static_cast<uint64_t>(SIZE_MAX) < 0xFFFFFFFFFFFFull ? static_cast<uint64_t>(SIZE_MAX) - 512u
                                                         : 0xFFFFFFFFFFFFull);

// Three outcomes: 1 with a zeroed block, 0 with rows null, or std::bad_alloc from the row table. A
// 0 return still leaves the requested width, height and bytesPerPixel in buf, so callers must test
// the result or rows, not the dimensions.
int AllocateBufferWith(ImageBuffer& buf, int32_t width, int32_t height, int32_t bytesPerPixel) {
    // Same shape again (a search per camera frame): the block is kept and
    // cleared, which is what a fresh allocation would hold, without
    // returning the pages to the system and faulting them in anew.
    if (buf.rows != nullptr && width > 0 && height > 0 && buf.width == width &&
        buf.height == height && buf.bytesPerPixel == bytesPerPixel) {
        // Clears the padding at the row ends as well, since the stride covers it. The product was
        // checked against the block limit when this block was first allocated.
        memset(buf.rows[0], 0, static_cast<size_t>(buf.stride) * static_cast<size_t>(height));
        return 1;
    }
    // The old block goes before the new one is requested, so a failed reallocation loses the
    // previous pixels too.
    if (buf.rows != nullptr) ReleaseBuffer(buf);
    buf.width = width;
    buf.height = height;
    buf.bytesPerPixel = bytesPerPixel;
    buf.stride = 0;
    if (width <= 0 || height <= 0) return 0;

    // A row table of 2^30 or more entries fails like any failed allocation.
    if (static_cast<uint64_t>(height) >= (1ull << 30)) throw std::bad_alloc();
    // Rounds the row up to a multiple of 8 in 64-bit arithmetic: 5 pixels of 3 bytes give 15 + 7 =
    // 22, masked to 16.
    const uint64_t stride = (static_cast<uint64_t>(width) * bytesPerPixel + 7u) & ~7ull;
    if (stride > INT32_MAX) return 0;
    // Cannot wrap: the stride is below 2^31 and the height below 2^30 here.
    const uint64_t bytes = stride * static_cast<uint64_t>(height);
    if (bytes > kMaxBlockBytes) return 0;

    // This new can throw, so it comes before the block is allocated; nothing is then held that
    // would leak.
    uint8_t** table = new uint8_t*[static_cast<size_t>(height)];
    uint8_t* block = static_cast<uint8_t*>(AlignedAlloc(static_cast<size_t>(bytes), 128));
    if (block == nullptr) {
        delete[] table;
        return 0;
    }
    memset(block, 0, static_cast<size_t>(bytes));
    for (int32_t i = 0; i < height; ++i) table[i] = block + static_cast<size_t>(i) * stride;
    // Set only once both allocations have succeeded, so non-null rows imply a complete table and
    // block.
    buf.rows = table;
    buf.stride = static_cast<int32_t>(stride);
    return 1;
}

}  // namespace

int AllocateBuffer1(ImageBuffer& buf, int32_t width, int32_t height) {
    return AllocateBufferWith(buf, width, height, 1);
}
int AllocateBuffer2(ImageBuffer& buf, int32_t width, int32_t height) {
    return AllocateBufferWith(buf, width, height, 2);
}
int AllocateBuffer3(ImageBuffer& buf, int32_t width, int32_t height) {
    return AllocateBufferWith(buf, width, height, 3);
}
// The pixel size is part of the reuse test, so going from 3 to 4 bytes at the same width and
// height reallocates.
int AllocateBuffer4(ImageBuffer& buf, int32_t width, int32_t height) {
    return AllocateBufferWith(buf, width, height, 4);
}

void ReleaseBuffer(ImageBuffer& buf) {
    if (buf.rows != nullptr) {
        // The first table entry is the only record of the block's address, so it must be read
        // before the table is deleted and must never be redirected.
        AlignedFree(buf.rows[0]);
        delete[] buf.rows;
    }
    buf.rows = nullptr;
    buf.width = 0;
    buf.height = 0;
    buf.stride = 0;
    buf.bytesPerPixel = 0;
}

ImageBuffer::~ImageBuffer() { ReleaseBuffer(*this); }

ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : rows(other.rows),
      width(other.width),
      height(other.height),
      stride(other.stride),
      bytesPerPixel(other.bytesPerPixel) {
    // Ownership has moved; with rows null the source's destructor frees nothing.
    other.rows = nullptr;
    other.width = other.height = other.stride = other.bytesPerPixel = 0;
}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept {
    // Without this test a self-move would free the block and then copy the emptied fields back.
    if (this != &other) {
        ReleaseBuffer(*this);
        rows = other.rows;
        width = other.width;
        height = other.height;
        stride = other.stride;
        bytesPerPixel = other.bytesPerPixel;
        other.rows = nullptr;
        other.width = other.height = other.stride = other.bytesPerPixel = 0;
    }
    return *this;
}

// The raw malloc pointer is kept in the pointer-sized slot just before the
// returned address (4 bytes on 32-bit targets).
void* AlignedAlloc(size_t size, int32_t alignment) {
    switch (alignment) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
        case 64:
        case 128:
        case 256: break;
        default: fputs("Invalid alignment value", stderr); return nullptr;
    }
    // Room for the saved pointer plus the worst rounding loss. With 8-byte pointers and alignment
    // 16 the slack is 23: raw 0x1008 gives 0x101F, masked to 0x1010, which leaves exactly 8 bytes
    // in front for the slot.
    const size_t slack = static_cast<size_t>(alignment) + sizeof(void*) - 1;
    if (size > SIZE_MAX - slack) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(malloc(size + slack));
    if (raw == nullptr) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + slack;
    // The mask works only for powers of two, which the switch above guarantees.
    uint8_t* result = reinterpret_cast<uint8_t*>(start & ~static_cast<uintptr_t>(alignment - 1));
    memcpy(result - sizeof(void*), &raw, sizeof(void*));
    return result;
}

// Accepts only null or a pointer returned by AlignedAlloc; for any other address the bytes in
// front are not a malloc pointer.
void AlignedFree(void* ptr) {
    if (ptr == nullptr) return;
    void* raw;
    memcpy(&raw, static_cast<uint8_t*>(ptr) - sizeof(void*), sizeof(void*));
    free(raw);
}

bool AllocateFloatPlane(FloatPlane& plane, int32_t width, int32_t height) {
    if (plane.rows != nullptr && width > 0 && height > 0 && plane.width == width &&
        plane.height == height) {
        memset(plane.rows[0], 0,
               static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(float));
        return true;
    }
    // Resets every field first, so each false return below leaves the plane empty.
    ReleaseFloatPlane(plane);
    if (width <= 0 || height <= 0) return false;
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Dividing the limit instead of multiplying the count keeps the later byte size within size_t.
    if (count > kMaxBlockBytes / sizeof(float)) return false;
    // Unlike the ImageBuffer table, a failure here is reported as false, not thrown.
    float** table = new (std::nothrow) float*[static_cast<size_t>(height)];
    if (table == nullptr) return false;
    float* block =
        static_cast<float*>(AlignedAlloc(static_cast<size_t>(count) * sizeof(float), 128));
    if (block == nullptr) {
        delete[] table;
        return false;
    }
    memset(block, 0, static_cast<size_t>(count) * sizeof(float));
    // Rows are packed without padding, so only row 0 is sure of the 128-byte alignment: at width
    // 100, row 1 starts 400 bytes in.
    for (int32_t i = 0; i < height; ++i) table[i] = block + static_cast<size_t>(i) * width;
    plane.width = width;
    plane.height = height;
    plane.stride = width;
    plane.rows = table;
    return true;
}

void ReleaseFloatPlane(FloatPlane& plane) {
    if (plane.rows != nullptr) {
        AlignedFree(plane.rows[0]);
        delete[] plane.rows;
    }
    plane.width = 0;
    plane.height = 0;
    plane.stride = 0;
    plane.rows = nullptr;
}

FloatPlane::~FloatPlane() { ReleaseFloatPlane(*this); }

FloatPlane::FloatPlane(FloatPlane&& other) noexcept
    : width(other.width), height(other.height), stride(other.stride), rows(other.rows) {
    other.rows = nullptr;
    other.width = other.height = other.stride = 0;
}

FloatPlane& FloatPlane::operator=(FloatPlane&& other) noexcept {
    // As with ImageBuffer, a self-move must not release the floats it is about to keep.
    if (this != &other) {
        ReleaseFloatPlane(*this);
        width = other.width;
        height = other.height;
        stride = other.stride;
        rows = other.rows;
        other.rows = nullptr;
        other.width = other.height = other.stride = 0;
    }
    return *this;
}

bool CopyFloatPlane(const FloatPlane& src, FloatPlane& dst) {
    // Needed for correctness: the allocation below would see a matching shape and zero the plane
    // before it was copied.
    if (&src == &dst) return true;
    // An empty source counts as success and empties dst.
    if (src.rows == nullptr) {
        ReleaseFloatPlane(dst);
        return true;
    }
    // On failure dst is empty and its former values are gone.
    if (!AllocateFloatPlane(dst, src.width, src.height)) return false;
    // One copy covers all rows because the stride equals the width in both planes.
    memcpy(dst.rows[0], src.rows[0],
           static_cast<size_t>(src.width) * static_cast<size_t>(src.height) * sizeof(float));
    return true;
}

}  // namespace ORVA
