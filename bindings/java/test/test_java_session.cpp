// The Java binding's C++ side without a JVM (it runs on every target, the
// 32-bit ARM build under emulation included): frame checks, camera planes
// wrapped in place or packed, and the library calls it makes.
#include <gtest/gtest.h>
#include <string.h>

#include <utility>
#include <vector>

#include "../jni/session.h"
#include "support/synthetic_scene.h"
#include "support/test_image.h"

using namespace ORVA;
using orvajni::CameraPlanes;
using orvajni::Nv21Block;

namespace {

// Describes the vector's storage without owning it: the vector must stay alive and must not be
// resized while the block is in use. p0 is the luma pitch and p1 the chroma pitch.
Nv21Block Block(std::vector<uint8_t>& bytes, int32_t w, int32_t h, int32_t p0, int32_t p1) {
    Nv21Block b;
    b.data = bytes.data();
    b.bytes = bytes.size();
    b.width = w;
    b.height = h;
    b.lumaPitch = p0;
    b.chromaPitch = p1;
    return b;
}

TEST(JavaSession, Nv21BlocksAreCheckedAgainstWhatTheyHold) {
    // The byte counts sit on the exact limit. With 8 x 4 pixels and pitches of 16, four luma rows
    // take 64 bytes, the first chroma row 16 and the last only its 8 pixels: 88 passes and 87
    // fails. In the last case the luma plane alone is 46341 * 46341 = 2147488281 bytes, just above
    // 2^31 = 2147483648, so it must fail however many bytes are claimed.
    struct Case {
        int32_t w, h, p0, p1;
        size_t bytes;
        bool ok;
    } cases[] = {
        {8, 4, 8, 8, 48, true},             // tight: 32 luma + 16 chroma
        {8, 4, 8, 8, 47, false},            // one byte short
        {8, 4, 16, 16, 64 + 16 + 8, true},  // padded rows, last chroma row unpadded
        {8, 4, 16, 16, 64 + 16 + 7, false},
        {8, 1, 8, 0, 8, true},      // one row: no chroma
        {8, 4, 7, 8, 1000, false},  // luma pitch shorter than a row
        {8, 4, 8, 7, 1000, false},  // chroma pitch shorter than a row
        {0, 4, 8, 8, 1000, false},
        {8, -2, 8, 8, 1000, false},
        {46341, 46341, 46341, 46341, SIZE_MAX, false},  // beyond 2^31 bytes
    };
    // A single real byte stands behind all the cases, so the check has to decide from the numbers
    // alone; reading pixels here would run past the storage.
    std::vector<uint8_t> storage(1);
    for (const Case& c : cases) {
        Nv21Block b = Block(storage, c.w, c.h, c.p0, c.p1);
        // Replaces the vector's true size, set by Block, with the size the case claims.
        b.bytes = c.bytes;
        EXPECT_EQ(orvajni::CheckNv21(b).empty(), c.ok)
            << c.w << "x" << c.h << " pitches " << c.p0 << "/" << c.p1 << " bytes " << c.bytes
            << ": " << orvajni::CheckNv21(b);
    }
    Nv21Block none = Block(storage, 8, 4, 8, 8);
    none.data = nullptr;
    EXPECT_FALSE(orvajni::CheckNv21(none).empty());
}

// A rendered page photo as a tight NV21 frame (full-range BT.601).
std::vector<uint8_t> SceneNv21(int32_t w, int32_t h) {
    orva_test::SceneSpec spec;
    spec.width = w;
    spec.height = h;
    const orva_test::RgbPicture pic = orva_test::RenderScene(spec);
    orva_test::TestImage frame(FORMAT_NV21, w, h);
    orva_test::Paint(frame, orva_test::PictureOf(pic.pixels.data(), w));
    // The block is a member of a local object, which a plain return would copy; the move hands
    // over its storage instead.
    return std::move(frame.block);
}

// SetUp renders one frame and keeps the candidates of the first search on `session`; the plane
// tests then search the same picture through other memory layouts with a new session each and
// expect identical results.
class JavaSessionScene : public ::testing::Test {
protected:
    static constexpr int32_t kW = 640, kH = 480;
    void SetUp() override {
        frame = SceneNv21(kW, kH);
        // A failed ASSERT in SetUp keeps the test body from running, so the tests may use
        // expected[0] without checking for an empty list.
        ASSERT_EQ(session.status(), SUCCESS);
        ASSERT_EQ(session.Detect(Block(frame, kW, kH, kW, kW), 4, expected), SUCCESS);
        ASSERT_FALSE(expected.empty());
    }
    // Each search draws on from where the object's previous one stopped:
    // compare the first search of a new object.
    static std::vector<RegionCandidate> FirstSearch(const Nv21Block& frame) {
        orvajni::Session fresh;
        std::vector<RegionCandidate> found;
        EXPECT_EQ(fresh.Detect(frame, 4, found), SUCCESS);
        return found;
    }
    void ExpectSameCandidates(const std::vector<RegionCandidate>& found) const {
        // The sizes must agree before the loop, which indexes both lists. A failure here returns
        // from this helper only, not from the calling test.
        ASSERT_EQ(found.size(), expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            // Corners and costs are compared exactly, without a tolerance: the same pixels in
            // another layout must lead to the same arithmetic.
            EXPECT_EQ(0, memcmp(found[i].corners, expected[i].corners, sizeof found[i].corners));
            EXPECT_EQ(found[i].cost, expected[i].cost);
        }
    }
    // The frame laid out as camera planes with the given strides.
    CameraPlanes Planes(int32_t yStride, int32_t uvStride, int32_t pixelStride, bool oneBlock) {
        const int32_t cw = kW / 2, ch = kH / 2;
        // The planes returned point into the fixture's vectors, so the next call of this helper,
        // which refills them, makes earlier planes unusable.
        CameraPlanes p;
        p.width = kW;
        p.height = kH;
        p.yRowStride = yStride;
        p.uvRowStride = uvStride;
        p.uvPixelStride = pixelStride;
        // In one block the V samples start right after the last luma row and U one byte later.
        // That interleaving needs a pixel stride of 2; with 1, U would overwrite V.
        if (oneBlock) {
            block.assign(static_cast<size_t>(yStride) * kH + static_cast<size_t>(uvStride) * ch, 0);
            luma = {};
        } else {
            luma.assign(static_cast<size_t>(yStride) * kH, 0);
            u.assign(static_cast<size_t>(uvStride) * ch, 0);
            v.assign(static_cast<size_t>(uvStride) * ch, 0);
        }
        uint8_t* y = oneBlock ? block.data() : luma.data();
        uint8_t* vp = oneBlock ? block.data() + static_cast<size_t>(yStride) * kH : v.data();
        uint8_t* up = oneBlock ? vp + 1 : u.data();
        for (int32_t r = 0; r < kH; ++r)
            memcpy(y + static_cast<size_t>(r) * yStride, frame.data() + static_cast<size_t>(r) * kW,
                   kW);
        const uint8_t* chroma = frame.data() + static_cast<size_t>(kW) * kH;
        for (int32_t r = 0; r < ch; ++r)
            for (int32_t i = 0; i < cw; ++i) {
                // The source is tight NV21, V before U in each pair. For r = 1, i = 3 the pair
                // lies at 640 + 6 = 646 and 647; with a row stride of 704 and a pixel stride of 2
                // its V goes to 704 + 6 = 710 of the V plane.
                vp[static_cast<size_t>(r) * uvStride + pixelStride * i] = chroma[r * kW + 2 * i];
                up[static_cast<size_t>(r) * uvStride + pixelStride * i] =
                    chroma[r * kW + 2 * i + 1];
            }
        p.y = y;
        p.v = vp;
        p.u = up;
        // Counts up to the last sample only. With a row stride of 704 and a pixel stride of 2 this
        // is 704 * 239 + 2 * 319 + 1 = 168895 bytes, although 704 * 240 = 168960 are allocated.
        const size_t chromaBytes = static_cast<size_t>(uvStride) * (ch - 1) +
                                   static_cast<size_t>(pixelStride) * (cw - 1) + 1;
        p.yBytes = static_cast<size_t>(yStride) * kH;
        p.vBytes = p.uBytes = chromaBytes;  // as a camera hands them: no trailing padding
        return p;
    }

    orvajni::Session session;
    std::vector<uint8_t> frame, block, luma, u, v;
    std::vector<RegionCandidate> expected;
};

TEST_F(JavaSessionScene, CameraPlanesInOneBlockAreReadInPlace) {
    CameraPlanes p = Planes(kW + 64, kW + 64, 2, true);
    ASSERT_EQ(orvajni::CheckPlanes(p), "");
    Nv21Block wrapped = orvajni::WrapPlanes(p);
    // Equal addresses show that the planes were wrapped where they lie and not copied.
    ASSERT_EQ(wrapped.data, block.data());
    ExpectSameCandidates(FirstSearch(wrapped));
}

TEST_F(JavaSessionScene, SeparateCameraPlanesArePackedToTheSameFrame) {
    for (int32_t pixelStride : {1, 2}) {
        // Both row strides carry padding that packing has to drop: luma rows are 656 bytes apart,
        // chroma rows 320 + 24 = 344 or 640 + 24 = 664.
        CameraPlanes p = Planes(kW + 16, pixelStride * kW / 2 + 24, pixelStride, false);
        ASSERT_EQ(orvajni::CheckPlanes(p), "");
        EXPECT_EQ(orvajni::WrapPlanes(p).data, nullptr);
        std::vector<uint8_t> packed;
        Nv21Block b = orvajni::PackPlanes(p, packed);
        EXPECT_EQ(packed, frame) << "pixel stride " << pixelStride;
        ExpectSameCandidates(FirstSearch(b));
    }
}

TEST_F(JavaSessionScene, ShortOrMalformedPlanesAreRefused) {
    // Tight rows matter here: with a luma stride of exactly kW, one byte less cuts off the last
    // pixel, while in padded rows it might only shorten the padding. Each copy below then spoils
    // one field of p.
    CameraPlanes p = Planes(kW, kW, 2, false);
    CameraPlanes shortLuma = p;
    shortLuma.yBytes -= 1;
    CameraPlanes shortChroma = p;
    shortChroma.uBytes -= 1;
    CameraPlanes badStride = p;
    badStride.uvPixelStride = 3;
    CameraPlanes narrow = p;
    narrow.yRowStride = kW - 1;
    CameraPlanes missing = p;
    missing.v = nullptr;
    for (const CameraPlanes& bad : {shortLuma, shortChroma, badStride, narrow, missing})
        EXPECT_NE(orvajni::CheckPlanes(bad), "");
}

TEST_F(JavaSessionScene, PageCallsGoThroughTheLibrary) {
    Rect dims{};
    ASSERT_EQ(session.Dims(kW, kH, expected[0], dims), SUCCESS);
    ASSERT_GT(dims.nWidth, 0);
    // NV21 needs a byte of luma per pixel and half as much again for chroma, hence 3 / 2; both
    // pitches equal the width, so the page has no padding.
    std::vector<uint8_t> page(static_cast<size_t>(dims.nWidth) * dims.nHeight * 3 / 2);
    Nv21Block flat = Block(page, dims.nWidth, dims.nHeight, dims.nWidth, dims.nWidth);
    ASSERT_EQ(session.Rectify(Block(frame, kW, kH, kW, kW), expected[0], flat), SUCCESS);
    std::vector<uint8_t> out(page.size());
    ASSERT_EQ(session.Enhance(flat, ENHANCE_MODE_COLOR_DOCUMENT,
                              Block(out, dims.nWidth, dims.nHeight, dims.nWidth, dims.nWidth)),
              SUCCESS);
    EXPECT_NE(out, page);
    bool moire = true;
    EXPECT_EQ(session.DetectMoire(Block(frame, kW, kH, kW, kW), moire), SUCCESS);
    std::vector<RegionCandidate> none;
    // Arguments out of range must come back as a status: no candidates asked for, then a frame of
    // zero width.
    EXPECT_EQ(session.Detect(Block(frame, kW, kH, kW, kW), 0, none), ERROR_INVALID_PARAM);
    EXPECT_EQ(session.Dims(0, kH, expected[0], dims), ERROR_INVALID_PARAM);
}

}  // namespace
