#include "detect/detector_state.h"

#include <math.h>

#include "detect/geometry.h"
#include "image/fast_math.h"

namespace ORVA {

namespace {

constexpr int32_t kAcosTableSize = 20020;

// Arc-cosine table indexed by round(cos * 10000) + 10010.  Built in three
// passes whose order fixes the values at both ends: the acos values, then the
// zero tail, then everything above 0x40490FD7 lowered to it (which catches pi
// at indices 0..9 and acosf(-1) at index 10).
void BuildAcosTable(std::vector<float>& table) {
    table.assign(kAcosTableSize, 0.0f);
    const float pi = BitsToFloat(0x40490FDBu);
    for (int32_t i = 0; i < 10; ++i) table[i] = pi;
    for (int32_t k = 0; k < 20000; ++k) {
        table[10 + k] = acosf(static_cast<float>(k - 10000) * 0.0001f);
    }
    for (int32_t i = 20010; i < kAcosTableSize; ++i) table[i] = 0.0f;
    const float cap = BitsToFloat(0x40490FD7u);
    for (float& v : table) {
        if (v > cap) v = cap;
    }
}

}  // namespace

DetectorState::DetectorState() : acosScale(10000) {
    BuildAcosTable(acosTable);
    ResetRandomSequence(uniformCursor);
}

DetectorState::~DetectorState() = default;

bool KeepOrAllocate(ImageBuffer& buf, int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (buf.rows != nullptr && width > 0 && height > 0 && buf.width == width &&
        buf.height == height && buf.bytesPerPixel == bytesPerPixel)
        return true;
    switch (bytesPerPixel) {
        case 1: return AllocateBuffer1(buf, width, height) != 0;
        case 2: return AllocateBuffer2(buf, width, height) != 0;
        case 3: return AllocateBuffer3(buf, width, height) != 0;
        case 4: return AllocateBuffer4(buf, width, height) != 0;
        default: ReleaseBuffer(buf); return false;
    }
}

bool KeepOrAllocate(FloatPlane& plane, int32_t width, int32_t height) {
    if (plane.rows != nullptr && width > 0 && height > 0 && plane.width == width &&
        plane.height == height)
        return true;
    return AllocateFloatPlane(plane, width, height);
}

}  // namespace ORVA
