// Memory layout of the public records.  Callers built against the header pass
// these records by pointer (and Rect by value), so field order, widths and
// offsets are part of the interface: on 32-bit ARM Image is 44 bytes, Rect 16
// and RegionCandidate 40.  On a 64-bit host only the pointer widens, which
// moves every Image field after pData by the extra pointer bytes.
#include <gtest/gtest.h>

#include <stddef.h>

#include <type_traits>

#include "orva/image_correction.h"

namespace {

using ORVA::Image;
using ORVA::Rect;
using ORVA::RegionCandidate;

struct FieldCase {
    const char* name;
    size_t actual;
    size_t expected32;  // offset on a target with 4-byte pointers
};

// Offset expected on this target: fields after pData move by the extra bytes
// of a wider pointer.
size_t ExpectedImageOffset(size_t offset32) {
    return offset32 == 0 ? 0 : offset32 + (sizeof(void*) - 4);
}

TEST(RecordLayout, ImageFieldsSitAtTheirInterfaceOffsets) {
    const FieldCase cases[] = {
        {"pData", offsetof(Image, pData), 0},        {"nWidth", offsetof(Image, nWidth), 4},
        {"nHeight", offsetof(Image, nHeight), 8},    {"nStride", offsetof(Image, nStride), 12},
        {"nStrides", offsetof(Image, nStrides), 16}, {"nReserved", offsetof(Image, nReserved), 28},
        {"sFormat", offsetof(Image, sFormat), 36},   {"nChannels", offsetof(Image, nChannels), 40},
    };
    for (const FieldCase& c : cases)
        EXPECT_EQ(c.actual, ExpectedImageOffset(c.expected32)) << "Image::" << c.name;

    EXPECT_EQ(sizeof(Image::nStrides), 12u);
    EXPECT_EQ(sizeof(Image::nReserved), 8u);
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(Image), 44u);
        EXPECT_EQ(alignof(Image), 4u);
    } else {
        // 44 bytes of fields plus the wider pointer, rounded to its alignment.
        const size_t fields = 44 + (sizeof(void*) - 4);
        EXPECT_EQ(sizeof(Image), (fields + alignof(void*) - 1) / alignof(void*) * alignof(void*));
    }
}

TEST(RecordLayout, RectAndRegionCandidateAreTheSameOnEveryTarget) {
    const FieldCase cases[] = {
        {"Rect::nLocX", offsetof(Rect, nLocX), 0},
        {"Rect::nLocY", offsetof(Rect, nLocY), 4},
        {"Rect::nWidth", offsetof(Rect, nWidth), 8},
        {"Rect::nHeight", offsetof(Rect, nHeight), 12},
        {"RegionCandidate::nReserved", offsetof(RegionCandidate, nReserved), 0},
        {"RegionCandidate::corners", offsetof(RegionCandidate, corners), 4},
        {"RegionCandidate::cost", offsetof(RegionCandidate, cost), 36},
    };
    for (const FieldCase& c : cases) EXPECT_EQ(c.actual, c.expected32) << c.name;

    EXPECT_EQ(sizeof(Rect), 16u);
    EXPECT_EQ(alignof(Rect), 4u);
    EXPECT_EQ(sizeof(RegionCandidate), 40u);
    EXPECT_EQ(alignof(RegionCandidate), 4u);
    EXPECT_EQ(sizeof(RegionCandidate::corners), 32u);
    EXPECT_EQ(sizeof(RegionCandidate::cost), 4u);
}

TEST(RecordLayout, RecordsArePlainData) {
    // Callers copy, zero and pass these records as raw memory.
    EXPECT_TRUE(std::is_standard_layout<Image>::value);
    EXPECT_TRUE(std::is_trivially_copyable<Image>::value);
    EXPECT_TRUE(std::is_standard_layout<Rect>::value);
    EXPECT_TRUE(std::is_trivially_copyable<Rect>::value);
    EXPECT_TRUE(std::is_standard_layout<RegionCandidate>::value);
    EXPECT_TRUE(std::is_trivially_copyable<RegionCandidate>::value);
    // Status and the format field are 32-bit on every target.
    EXPECT_EQ(sizeof(ORVA::Status), 4u);
    EXPECT_EQ(sizeof(ORVA::ImageFormat), 4u);
}

#if defined(__arm__)
// On 32-bit ARM the kernels and conversions take their NEON paths only when the
// build enables NEON (-mfpu=neon, or the NDK's armeabi-v7a default); without
// it they silently fall back to the scalar loops and the vector paths go
// untested.
TEST(TargetConfiguration, ArmBuildsCompileTheNeonPaths) {
#if !defined(__ARM_NEON)
    ADD_FAILURE() << "built for 32-bit ARM without NEON";
#endif
    EXPECT_EQ(sizeof(void*), 4u);
}
#endif

}  // namespace
