// Context, utilities, the image-correction factory and Init / DeInit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "api/image_correction_cpu.h"
#include "api/object_internals.h"
#include "detect/detector_state.h"
#include "image/runtime_logger.h"

namespace ORVA {
namespace {

// The mode is not checked: undeclared and negative values also give a context. Deleting null
// counts as success.
TEST(Context, CreateAndDeleteForAnyMode) {
    for (int32_t mode : {0, 1, -7, 0x7FFFFFFF}) {
        Context* c = Context::newInstance(static_cast<OperationMode>(mode));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Context::deleteInstance(c), SUCCESS);
    }
    EXPECT_EQ(Context::deleteInstance(nullptr), SUCCESS);
}

// Contexts are independent: deleting a leaves b usable for building and initialising an
// ImageCorrection. The ImageCorrection is deleted before the context it was made from.
TEST(Context, SeveralAliveAtOnce) {
    Context* a = Context::newInstance(OPERATION_MODE_DEFAULT);
    Context* b = Context::newInstance(OPERATION_MODE_DEFAULT);
    EXPECT_EQ(Context::deleteInstance(a), SUCCESS);
    ImageCorrection* ic = ImageCorrection::newInstance(b, IMAGE_MODE_DEFAULT);
    ASSERT_NE(ic, nullptr);
    EXPECT_EQ(ic->Init(), SUCCESS);
    EXPECT_EQ(ImageCorrection::deleteInstance(ic), SUCCESS);
    EXPECT_EQ(Context::deleteInstance(b), SUCCESS);
}

// The version text has five characters, so with its terminating zero it just fits a length of 6.
TEST(Utils, VersionNeedsSixBytes) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    Utils::GetVersion(buf, 6);
    EXPECT_STREQ(buf, "1.4.0");

    // A length that is too short writes nothing at all, not a truncated string; the whole buffer
    // is checked because even a lone terminator would count as a touch.
    for (uint32_t len : {1u, 5u}) {
        std::memset(buf, 'x', sizeof buf);
        Utils::GetVersion(buf, len);
        for (char c : buf) EXPECT_EQ(c, 'x') << "buffer touched with length " << len;
    }
    Utils::GetVersion(nullptr, 16);  // logged, no crash
    // The buffer still holds the fill of the last loop pass, so an unchanged first byte shows that
    // length 0 wrote no terminator.
    Utils::GetVersion(buf, 0);
    EXPECT_EQ(buf[0], 'x');
}

// The address must be a multiple of 32 even for sizes that are not, such as 1 and 31. Filling the
// full size lets a memory checker catch a block that is too short.
TEST(Utils, DeviceMemoryIsAligned) {
    for (uint32_t size : {1u, 31u, 4096u, 12000000u}) {
        void* p = Utils::AllocateDeviceMemory(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        std::memset(p, 0xAB, size);
        Utils::FreeDeviceMemory(p);
    }
    Utils::FreeDeviceMemory(nullptr);
}

// A null context is refused whatever the mode, while with a context even an undeclared mode is
// accepted. The new object has none of its parts until Init, and deleting it in that state must
// work.
TEST(ImageCorrection, FactoryNeedsContext) {
    EXPECT_EQ(ImageCorrection::newInstance(nullptr, IMAGE_MODE_DEFAULT), nullptr);
    EXPECT_EQ(ImageCorrection::newInstance(nullptr, static_cast<eImageMode>(99)), nullptr);
    EXPECT_EQ(ImageCorrection::deleteInstance(nullptr), SUCCESS);

    Context* c = Context::newInstance(OPERATION_MODE_DEFAULT);
    ImageCorrection* ic = ImageCorrection::newInstance(c, static_cast<eImageMode>(-3));
    ASSERT_NE(ic, nullptr);
    EXPECT_EQ(ObjectInternals::Detector(*ic), nullptr);
    EXPECT_EQ(ObjectInternals::Workspace(*ic), nullptr);
    EXPECT_EQ(ObjectInternals::Logger(*ic), nullptr);
    EXPECT_EQ(ObjectInternals::Whiteboard(*ic), nullptr);
    EXPECT_EQ(ObjectInternals::AutoEnhance(*ic), nullptr);
    EXPECT_EQ(ImageCorrection::deleteInstance(ic), SUCCESS);  // never initialised
    Context::deleteInstance(c);
}

// DeInit succeeds before Init and when repeated. Init on an initialised object succeeds too and
// leaves a detector in place. The workspace stays null after Init, unlike the other parts.
TEST(ImageCorrection, InitBuildsAndDeInitReleases) {
    ImageCorrectionCpu ic;
    EXPECT_EQ(ic.DeInit(), SUCCESS);  // nothing built yet
    ASSERT_EQ(ic.Init(), SUCCESS);
    EXPECT_NE(ObjectInternals::Detector(ic), nullptr);
    EXPECT_NE(ObjectInternals::Logger(ic), nullptr);
    EXPECT_NE(ObjectInternals::Whiteboard(ic), nullptr);
    EXPECT_NE(ObjectInternals::AutoEnhance(ic), nullptr);
    EXPECT_EQ(ObjectInternals::Workspace(ic), nullptr);
    ASSERT_EQ(ic.Init(), SUCCESS);  // second Init rebuilds
    EXPECT_NE(ObjectInternals::Detector(ic), nullptr);
    EXPECT_EQ(ic.DeInit(), SUCCESS);
    EXPECT_EQ(ic.DeInit(), SUCCESS);
    EXPECT_EQ(ObjectInternals::Detector(ic), nullptr);
    EXPECT_EQ(ObjectInternals::Logger(ic), nullptr);
    EXPECT_EQ(ObjectInternals::Whiteboard(ic), nullptr);
    EXPECT_EQ(ObjectInternals::AutoEnhance(ic), nullptr);
}

// The refusal does not depend on whether Init has run.
TEST(ImageCorrection, ReservedSlotAlwaysRefuses) {
    ImageCorrectionCpu ic;
    EXPECT_EQ(ic.ReservedOperation(), ERROR_INVALID_PARAM);
    ic.Init();
    EXPECT_EQ(ic.ReservedOperation(), ERROR_INVALID_PARAM);
}

// Without a detector both operations return ERROR_INVALID_PARAM, before the first Init and again
// after DeInit. The count starts at 7 so that a write to it on the refused call would show.
TEST(ImageCorrection, DetectorOperationsNeedInit) {
    ImageCorrectionCpu ic;
    uint8_t pixels[64 * 48 * 3] = {};
    Image img{};
    img.pData = pixels;
    img.nWidth = 64;
    img.nHeight = 48;
    // One row is 64 pixels of 3 bytes, so 192 bytes without padding.
    img.nStride = img.nStrides[0] = 192;
    img.sFormat = FORMAT_RGB888;
    img.nChannels = 3;
    RegionCandidate cands[4] = {};
    uint16_t n = 7;
    Rect roi{0, 0, 64, 48};
    Rect dims[4] = {};
    EXPECT_EQ(ic.GetRegionCandidates(&img, roi, 0, 4, &n, cands), ERROR_INVALID_PARAM);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(ic.GetRecitifiedImageDims(&img, 1, cands, 0, dims), ERROR_INVALID_PARAM);
    ic.Init();
    ic.DeInit();
    EXPECT_EQ(ic.GetRegionCandidates(&img, roi, 0, 4, &n, cands), ERROR_INVALID_PARAM);
}

// The environment variable is sampled by Init and kept by the logger: changing it from 1 to 0 has
// no effect until Init runs again.
TEST(ImageCorrection, LoggingSwitchReadAtInitOnly) {
    ImageCorrectionCpu ic;
    setenv("PERSIST_ORVA_IMAGECORRECT_LOGS", "1", 1);
    ASSERT_EQ(ic.Init(), SUCCESS);
    EXPECT_TRUE(ObjectInternals::Logger(ic)->IsEnabled());
    setenv("PERSIST_ORVA_IMAGECORRECT_LOGS", "0", 1);
    EXPECT_TRUE(ObjectInternals::Logger(ic)->IsEnabled());  // unchanged until the next Init
    ASSERT_EQ(ic.Init(), SUCCESS);
    EXPECT_FALSE(ObjectInternals::Logger(ic)->IsEnabled());
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("PERSIST_ORVA_IMAGECORRECT_LOGS");
}

// Each detector owns its cursor. Two draws put this one at position 2, and neither a draw nor an
// Init on the other object may move it. Init starts the sequence again, so the first offset
// repeats.
TEST(DetectorState, InitRestartsTheObjectsUniformSequence) {
    ImageCorrectionCpu ic, other;
    ic.Init();
    other.Init();
    const int32_t first = RandomOffset(ObjectInternals::Detector(ic)->uniformCursor, 0, 1000);
    RandomOffset(ObjectInternals::Detector(ic)->uniformCursor, 0, 1000);
    NextUniform(ObjectInternals::Detector(other)->uniformCursor);
    other.Init();  // another object's Init leaves this one's cursor alone
    EXPECT_EQ(ObjectInternals::Detector(ic)->uniformCursor.position, 2);
    ic.Init();
    EXPECT_EQ(RandomOffset(ObjectInternals::Detector(ic)->uniformCursor, 0, 1000), first);
}

}  // namespace
}  // namespace ORVA
