/*
 * Exercises the memory layer below the images: pixel buffers and float planes whose row pointers
 * lead into one contiguous block, and the aligned allocations with their owning wrapper.
 * Allocation is checked for layout, zero fill and the handling of impossible sizes. Filled objects
 * are then moved, copied or released, and block addresses tell a handover from a copy. Failure is
 * reported in different ways: a return of 0 or false, a null pointer, or an exception for an
 * enormous row table.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "image/image_buffer.h"

namespace ORVA {
namespace {

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Indexed directly by bytes per pixel, 1 to 4; the null at index 0 only keeps the numbering
// straight and must not be called.
int (*const kAllocators[5])(ImageBuffer&, int32_t, int32_t) = {
    nullptr, AllocateBuffer1, AllocateBuffer2, AllocateBuffer3, AllocateBuffer4};

TEST(ImageBuffer, StrideIsRowRoundedUpToEightAndBlockIsAlignedAndZeroed) {
    struct Case {
        int bpp, w, h, stride;
    } cases[] = {{3, 1, 1, 8},   {2, 10, 4, 24}, {4, 10, 4, 40},
                 {1, 10, 4, 16}, {1, 8, 3, 8},   {3, 33, 7, 104}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " b=" << c.bpp);
        ImageBuffer sb;
        ImageBuffer& b = sb;
        ASSERT_EQ(kAllocators[c.bpp](b, c.w, c.h), 1);
        EXPECT_EQ(b.width, c.w);
        EXPECT_EQ(b.height, c.h);
        EXPECT_EQ(b.bytesPerPixel, c.bpp);
        // For example 33 pixels of 3 bytes are 99 bytes and round up to 104, while 8 pixels of 1
        // byte already fill 8 and gain no padding.
        EXPECT_EQ(b.stride, c.stride);
        ASSERT_NE(b.rows, nullptr);
        // Only the start of the block is held to 128 bytes. With a stride of 104 the second row is
        // merely aligned to 8, so code working on rows cannot count on more.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.rows[0]) % 128, 0u);
        for (int i = 1; i < c.h; ++i) EXPECT_EQ(b.rows[i], b.rows[0] + i * c.stride);
        // The length is taken from the stride, so the padding after each row has to be zero too.
        EXPECT_TRUE(AllZero(b.rows[0], size_t(c.stride) * c.h));
    }
}

TEST(ImageBuffer, ZeroSizeHoldsNoBlock) {
    ImageBuffer b;
    EXPECT_EQ(AllocateBuffer1(b, 0, 5), 0);
    EXPECT_EQ(b.rows, nullptr);
    EXPECT_EQ(b.width, 0);
    // The requested height is kept although no block exists, so a positive height alone does not
    // prove that there are rows to read.
    EXPECT_EQ(b.height, 5);
    EXPECT_EQ(b.stride, 0);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(AllocateBuffer3(b, 4, 0), 0);
    EXPECT_EQ(b.rows, nullptr);
    ReleaseBuffer(b);
}

TEST(ImageBuffer, ReallocationReplacesBlockWithZeroedOne) {
    ImageBuffer b;
    ASSERT_EQ(AllocateBuffer3(b, 5, 5), 1);
    // Fills the old block, padding included, so that the zero check further down would notice
    // memory that was reused without being cleared.
    memset(b.rows[0], 0xAB, size_t(b.stride) * b.height);
    ASSERT_EQ(AllocateBuffer3(b, 9, 6), 1);
    EXPECT_EQ(b.width, 9);
    EXPECT_EQ(b.height, 6);
    EXPECT_EQ(b.stride, 32);
    EXPECT_TRUE(AllZero(b.rows[0], size_t(b.stride) * b.height));
    ReleaseBuffer(b);
    EXPECT_EQ(b.rows, nullptr);
    EXPECT_EQ(b.width, 0);
    EXPECT_EQ(b.height, 0);
    EXPECT_EQ(b.stride, 0);
    EXPECT_EQ(b.bytesPerPixel, 0);
    ReleaseBuffer(b);  // releasing an empty buffer is harmless
}

TEST(ImageBuffer, BlockTooLargeForAStrideLeavesBufferEmpty) {
    ImageBuffer b;
    // 1073741823 pixels of 4 bytes need 4294967292 bytes per row, twice what a 32-bit signed
    // stride can hold.
    EXPECT_EQ(AllocateBuffer4(b, INT32_MAX / 2, 1), 0);
    EXPECT_EQ(b.rows, nullptr);
    EXPECT_EQ(b.stride, 0);
}

// Too many rows end in an exception, whereas too wide a row returns 0, so a caller has to be ready
// for both.
TEST(ImageBuffer, RowTableOfTwoToThirtyEntriesThrows) {
    ImageBuffer b;
    EXPECT_THROW(AllocateBuffer1(b, 1, 1 << 30), std::bad_alloc);
}

// The buffers own their blocks: a move hands the block over and empties the
// source, a move onto a filled buffer frees the old block first (the leak and
// double-free checks of the sanitizer build watch both), and containers keep
// the pixels when they grow.
TEST(ImageBuffer, MovesHandTheBlockOver) {
    ImageBuffer a;
    ASSERT_EQ(AllocateBuffer3(a, 7, 5), 1);
    // Byte 20 is the last pixel byte of the last row (7 * 3 = 21 bytes), so finding it again after
    // two moves shows that the contents came along to the end.
    a.rows[4][20] = 99;
    uint8_t* const block = a.data();
    ImageBuffer b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.width, 0);
    EXPECT_EQ(a.stride, 0);
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(b.width, 7);
    EXPECT_EQ(b.bytesPerPixel, 3);

    ImageBuffer c;
    ASSERT_EQ(AllocateBuffer1(c, 3, 3), 1);
    c = std::move(b);  // c's own block is released
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.data(), block);
    EXPECT_EQ(c.rows[4][20], 99);
    // Through the second name the assignment gets the same object as source and target. An
    // operator that released its own block first would lose the pixels here.
    ImageBuffer& self = c;
    c = std::move(self);
    EXPECT_EQ(c.data(), block);

    // Nothing is reserved, so the vector has to relocate earlier buffers as it grows; the
    // differing values reveal blocks that were swapped or lost.
    std::vector<ImageBuffer> many;
    for (int i = 0; i < 9; ++i) {
        many.emplace_back();
        ASSERT_EQ(AllocateBuffer1(many.back(), 4, 2), 1);
        many.back().rows[1][3] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 9; ++i) EXPECT_EQ(many[i].rows[1][3], i);
}

TEST(FloatPlane, MovesHandTheBlockOver) {
    FloatPlane a;
    ASSERT_TRUE(AllocateFloatPlane(a, 4, 2));
    a.rows[1][3] = 2.5f;
    FloatPlane b(std::move(a));
    EXPECT_EQ(a.rows, nullptr);
    EXPECT_EQ(a.width, 0);
    FloatPlane c;
    ASSERT_TRUE(AllocateFloatPlane(c, 2, 2));
    c = std::move(b);
    EXPECT_EQ(b.rows, nullptr);
    EXPECT_EQ(c.rows[1][3], 2.5f);
}

TEST(AlignedAlloc, RejectsAlignmentsOtherThanPowersOfTwoUpTo256) {
    // 3 and 6 lie in the range but are no powers of two; 512 and 1024 are powers of two but exceed
    // the limit of 256.
    for (int32_t alignment : {0, 3, 512, -16, 6, 1024}) {
        SCOPED_TRACE(alignment);
        testing::internal::CaptureStderr();
        void* p = AlignedAlloc(64, alignment);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(err, "Invalid alignment value");
    }
}

TEST(AlignedAlloc, ReturnsAlignedWritableBlocksAndKeepsRawPointerJustBefore) {
    for (int32_t alignment : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
        SCOPED_TRACE(alignment);
        testing::internal::CaptureStderr();
        uint8_t* p = static_cast<uint8_t*>(AlignedAlloc(100, alignment));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        memset(p, 0x5A, 100);
        // The word just before the block holds the raw pointer. It is read with memcpy because at
        // alignments such as 1 or 2 that word need not be aligned for a pointer.
        uint8_t* raw;
        memcpy(&raw, p - sizeof(void*), sizeof(void*));
        // The gap must leave room for the stored pointer and waste less than one alignment step
        // beyond it: with 8-byte pointers and alignment 16 it is 8 to 23 bytes, and with alignment
        // 1 exactly 8.
        EXPECT_GE(p - raw, static_cast<ptrdiff_t>(sizeof(void*)));
        EXPECT_LT(p - raw, static_cast<ptrdiff_t>(alignment + sizeof(void*)));
        if (alignment == 1) {
            EXPECT_EQ(p - raw, static_cast<ptrdiff_t>(sizeof(void*)));
        }
        AlignedFree(p);
    }
    AlignedFree(nullptr);
}

// Adding just 16 bytes to this size wraps around to 7, which an allocator would gladly grant, so
// the request has to fail instead of returning a tiny block.
TEST(AlignedAlloc, ImpossibleSizeGivesNull) { EXPECT_EQ(AlignedAlloc(SIZE_MAX - 8, 16), nullptr); }

// The owner of a scratch block: aligned, empty when the allocation fails, and
// moves that hand the block over (the sanitizer build sees a leaked or doubly
// released block).
TEST(AlignedBlock, OwnsOneAlignedBlockAndMovesItOver) {
    AlignedBlock a(100, 128);
    ASSERT_TRUE(a);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.get()) % 128, 0u);
    a.as<uint8_t>()[99] = 7;
    void* const block = a.get();
    AlignedBlock b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), block);
    AlignedBlock c(16, 16);
    c = std::move(b);  // c's own block is released
    EXPECT_FALSE(b);
    EXPECT_EQ(c.get(), block);
    EXPECT_EQ(c.as<uint8_t>()[99], 7);
    AlignedBlock& self = c;
    c = std::move(self);
    EXPECT_EQ(c.get(), block);

    EXPECT_FALSE(AlignedBlock(SIZE_MAX - 8, 16));
    EXPECT_FALSE(AlignedBlock());
    AlignedBlock later;
    later = AlignedBlock(8, 16);
    EXPECT_TRUE(later);
}

TEST(FloatPlane, AllocateCopyRelease) {
    FloatPlane a;
    ASSERT_TRUE(AllocateFloatPlane(a, 5, 3));
    EXPECT_EQ(a.width, 5);
    EXPECT_EQ(a.height, 3);
    // The stride of a float plane counts floats, not bytes, and the rows follow each other without
    // padding.
    EXPECT_EQ(a.stride, 5);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(a.rows[y], a.rows[0] + 5 * y);
        for (int x = 0; x < 5; ++x) EXPECT_EQ(a.rows[y][x], 0.0f);
    }
    a.rows[2][4] = 7.5f;
    FloatPlane b;
    ASSERT_TRUE(CopyFloatPlane(a, b));
    EXPECT_NE(b.rows[0], a.rows[0]);
    EXPECT_EQ(b.rows[2][4], 7.5f);
    a.rows[2][4] = 1.0f;
    EXPECT_EQ(b.rows[2][4], 7.5f);  // deep copy
    ReleaseFloatPlane(a);
    EXPECT_EQ(a.rows, nullptr);
    EXPECT_EQ(a.width, 0);
    // A zero or negative size is refused with false, yet copying the resulting empty plane below
    // succeeds, so false from the allocation does not simply mean that the plane is empty.
    EXPECT_FALSE(AllocateFloatPlane(a, 0, 4));
    EXPECT_FALSE(AllocateFloatPlane(a, 4, -1));
    EXPECT_EQ(a.rows, nullptr);
    ASSERT_TRUE(CopyFloatPlane(a, b));  // copying an empty plane empties dst
    EXPECT_EQ(b.rows, nullptr);
    ReleaseFloatPlane(b);
}

}  // namespace
}  // namespace ORVA
