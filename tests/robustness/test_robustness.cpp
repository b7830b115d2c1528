// Lifetime, leaks and threads of the public interface: every operation many
// times (failing paths included), Init / DeInit cycles, use after DeInit, and
// two objects working at once on two threads.
#include <gtest/gtest.h>

#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVA_TEST_ASAN 1
#endif
#ifdef ORVA_TEST_ASAN
#include <sanitizer/lsan_interface.h>
// Part of the sanitizer runtime (declared here: not every compiler ships
// the header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "orva/image_correction.h"
#include "support/synthetic_scene.h"
#include "support/test_image.h"

namespace {

using namespace ORVA;

// A page-on-desk frame in RGB888 or NV21, made in code.
using orva_test::TestImage;
using Frame = TestImage;

// A page on a textured desk, RGB888 or NV21 (pitches of one row).
Frame MakeFrame(int w, int h, int32_t format, int seed) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool page = x > w / 5 + y / 10 && x < w * 4 / 5 - y / 12 && y > h / 6 && y < h * 5 / 6;
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            uint8_t ink = ((y / 9) % 3 == 0 && (x / 5 + seed) % 7 < 5) ? 70 : 235;
            p[0] = page ? ink : uint8_t(90 + (x * 13 + y * 7 + seed) % 30);
            p[1] = page ? ink : uint8_t(60 + (x * 5 + y * 11) % 25);
            p[2] = page ? ink : uint8_t(40 + (x + y) % 20);
        }
    Frame f(format, w, h);
    orva_test::Paint(f, orva_test::PictureOf(rgb.data(), w));
    return f;
}

// An output record: pitches rounded up to 8, the NV21 chroma pitch equal to
// the luma pitch.
TestImage OutputImage(int w, int h, int32_t format) {
    return TestImage::Padded(format, w, h, 0, 0, 0);
}

// The paths that end early or take a detour: argument errors of every
// operation, corners far outside the image (padded warp and its fallback),
// several regions with one bad output, grey and RGBA images of odd sizes
// (padded and converted enhancement), unknown formats, the utilities.
void RunFailingPaths(ImageCorrection* ic, Frame& f, const RegionCandidate& found) {
    const int w = f.img.nWidth, h = f.img.nHeight;
    ic->ReservedOperation();
    uint16_t n = 0;
    RegionCandidate cands[2] = {found, found};
    Rect roi{0, 0, w, h};
    ic->GetRegionCandidates(&f.img, Rect{w / 4, h / 4, w / 2, h / 2}, 0, 2, &n, cands);  // crop
    ic->GetRegionCandidates(&f.img, Rect{0, 0, 0, h}, 0, 2, &n, cands);                  // empty
    ic->GetRegionCandidates(&f.img, roi, 0, 2, nullptr, cands);
    Image unknown = f.img;
    unknown.sFormat = 7;
    ic->GetRegionCandidates(&unknown, roi, 0, 2, &n, cands);
    Rect dims[2] = {};
    ic->GetRecitifiedImageDims(&f.img, 2, nullptr, 0, dims);
    ic->GetRecitifiedImageDims(&f.img, 1, cands, 0, nullptr);

    // Corners outside the image: the warp pads the source with white; far
    // away it gives up and the fallback resizes the clamped box.
    RegionCandidate outside = found;
    const int32_t wide[8] = {-w / 3, -h / 4, w + w / 3, -5, w + 9, h + h / 2, -7, h + 3};
    for (int k = 0; k < 8; ++k) outside.corners[k] = wide[k];
    RegionCandidate far = found;
    const int32_t huge[8] = {-2000000000, 5, 2000000000, 7, 2000000000, 2000000000, 3, 2000000000};
    for (int k = 0; k < 8; ++k) far.corners[k] = huge[k];
    RegionCandidate regions[3] = {outside, far, found};
    TestImage outs[3] = {OutputImage(64, 48, FORMAT_RGB888), OutputImage(32, 20, FORMAT_RGB888),
                         OutputImage(40, 30, FORMAT_NV21)};
    Image records[3] = {outs[0].img, outs[1].img, outs[2].img};
    ic->GetRectifiedImages(&f.img, 3, regions, records);
    records[2].nStrides[0] = 8;  // a pitch shorter than a row: refused
    ic->GetRectifiedImages(&f.img, 3, regions, records);
    records[1].pData = nullptr;
    ic->GetRectifiedImages(&f.img, 3, regions, records);
    ic->GetRectifiedImages(&unknown, 1, regions, records);

    // Enhancement of grey and RGBA images 61 x 37 (padded to 64 x 38 through
    // RGB copies), mismatched formats, mismatched sizes, unknown formats.
    for (int32_t format : {FORMAT_GRAY, FORMAT_RGBA8888, FORMAT_NV21}) {
        const int bw = 61, bh = 37;
        const int bpp = format == FORMAT_RGBA8888 ? 4 : 1;
        std::vector<uint8_t> in(size_t(bw * bpp) * bh + size_t(bw) * (bh / 2) + 64);
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 37 + (i / 61) * 11);
        std::vector<uint8_t> out(in.size(), 0);
        Image a{}, b{};
        a.pData = in.data();
        a.nWidth = bw;
        a.nHeight = bh;
        a.nStride = a.nStrides[0] = bw * bpp;
        a.nStrides[1] = format == FORMAT_NV21 ? bw : 0;
        a.sFormat = format;
        b = a;
        b.pData = out.data();
        const int32_t modes[] = {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_COLOR_DOCUMENT,
                                 ENHANCE_MODE_AUTO, ENHANCE_MODE_DEMOIRE, 99};
        for (int32_t mode : modes) ic->EnhanceImage(&a, 0, 0, mode, &b);
        uint8_t flag = 0;
        ic->DetectMoirePattern(&a, &flag, nullptr);
        b.nHeight = bh - 1;
        ic->EnhanceImage(&a, 0, 0, ENHANCE_MODE_COLOR_DOCUMENT, &b);
        b.nHeight = bh;
        b.sFormat = FORMAT_RGB888;
        ic->EnhanceImage(&a, 0, 0, ENHANCE_MODE_COLOR_DOCUMENT, &b);
    }
    ic->EnhanceImage(&unknown, 0, 0, ENHANCE_MODE_AUTO, &unknown);
    uint8_t moire = 0;
    ic->DetectMoirePattern(&unknown, &moire, nullptr);
    ic->DetectMoirePattern(&f.img, nullptr, nullptr);

    void* block = Utils::AllocateDeviceMemory(1000);
    Utils::FreeDeviceMemory(block);
    char version[16];
    Utils::GetVersion(version, sizeof version);
}

// Runs every operation once on `ic`, also with arguments that fail; returns
// the best candidate found.
RegionCandidate RunEverything(ImageCorrection* ic, Frame& f) {
    RegionCandidate cands[4] = {};
    uint16_t n = 0;
    Rect roi{0, 0, f.img.nWidth, f.img.nHeight};
    ic->GetRegionCandidates(&f.img, roi, 0, 4, &n, cands);
    ic->GetRegionCandidates(&f.img, roi, 1, 4, &n, cands);                  // bad mode
    ic->GetRegionCandidates(&f.img, Rect{-5, 0, 10, 10}, 0, 4, &n, cands);  // bad roi
    Rect dims{};
    ic->GetRecitifiedImageDims(&f.img, 1, cands, 0, &dims);
    if (dims.nWidth > 0 && dims.nHeight > 0 && dims.nWidth <= 4096 && dims.nHeight <= 4096) {
        TestImage out = OutputImage(dims.nWidth, dims.nHeight,
                                    f.img.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888);
        ic->GetRectifiedImages(&f.img, 1, cands, &out.img);
        TestImage enhanced = OutputImage(dims.nWidth, dims.nHeight, out.img.sFormat);
        for (int32_t mode :
             {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_COLOR_DOCUMENT, ENHANCE_MODE_AUTO})
            ic->EnhanceImage(&out.img, 0, 0, mode, &enhanced.img);
    }
    TestImage bad = OutputImage(100, 10, FORMAT_RGB888);  // width not a multiple of 8
    ic->GetRectifiedImages(&f.img, 1, cands, &bad.img);
    uint8_t moire = 0;
    RegionCandidate region{};
    ic->DetectMoirePattern(&f.img, &moire, &region);
    TestImage demoired = OutputImage(f.img.nWidth, f.img.nHeight,
                                     f.img.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888);
    ic->EnhanceImage(&f.img, 0, 0, ENHANCE_MODE_DEMOIRE, &demoired.img);
    ic->EnhanceImage(nullptr, 0, 0, 0, &demoired.img);
    ic->DetectMoirePattern(nullptr, &moire, nullptr);
    RunFailingPaths(ic, f, cands[0]);
    return cands[0];
}

// Bytes allocated and not yet freed (the sanitizer's allocator keeps its
// own count; mallinfo2 sees nothing of it).
size_t HeapInUse() {
#ifdef ORVA_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
#endif
}

// In the sanitizer build: asks LeakSanitizer now whether anything allocated
// is unreachable (the report names the allocation); elsewhere a no-op.
void ExpectNoLeakSoFar() {
#ifdef ORVA_TEST_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found a leak (report above)";
#endif
}

TEST(Lifetime, RepeatedOperationsDoNotGrowTheHeap) {
    Context* ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
    ImageCorrection* ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
    Frame f = MakeFrame(320, 240, FORMAT_NV21, 1);
    ASSERT_EQ(ic->Init(), SUCCESS);
    for (int i = 0; i < 3; ++i) RunEverything(ic, f);  // warm up caches and pools
    const size_t before = HeapInUse();
    for (int i = 0; i < 25; ++i) {
        RunEverything(ic, f);
        if (i % 5 == 0) {
            ic->DeInit();
            ic->Init();
        }
    }
    const size_t after = HeapInUse();
    // A leak of even one small block per round would show as 25 blocks.
    EXPECT_LT(after, before + 64 * 1024) << "heap grew from " << before << " to " << after;
    ExpectNoLeakSoFar();
    ImageCorrection::deleteInstance(ic);
    Context::deleteInstance(ctx);
}

TEST(Lifetime, DeInitTwiceDeleteWithoutInitAndUseAfterDeInit) {
    Context* ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
    ImageCorrection* never = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
    EXPECT_EQ(ImageCorrection::deleteInstance(never), SUCCESS);

    ImageCorrection* ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
    ASSERT_EQ(ic->Init(), SUCCESS);
    EXPECT_EQ(ic->DeInit(), SUCCESS);
    EXPECT_EQ(ic->DeInit(), SUCCESS);
    Frame f = MakeFrame(160, 120, FORMAT_RGB888, 2);
    RegionCandidate cands[2] = {};
    uint16_t n = 0;
    EXPECT_EQ(ic->GetRegionCandidates(&f.img, Rect{0, 0, 160, 120}, 0, 2, &n, cands),
              ERROR_INVALID_PARAM);
    RunEverything(ic, f);  // every operation after DeInit: statuses, no crash
    ImageCorrection::deleteInstance(ic);
    Context::deleteInstance(ctx);
}

TEST(Lifetime, ObjectsAndContextsComeAndGoWithoutGrowth) {
    Frame f = MakeFrame(160, 120, FORMAT_RGB888, 3);
    auto cycle = [&] {
        Context* ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
        ImageCorrection* ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
        ic->Init();
        ic->Init();  // again without DeInit: releases and rebuilds
        RunEverything(ic, f);
        ImageCorrection::deleteInstance(ic);  // without DeInit: the destructor releases
        ImageCorrection* unused = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
        RunEverything(unused, f);  // never initialised
        ImageCorrection::deleteInstance(unused);
        Context::deleteInstance(ctx);
    };
    for (int i = 0; i < 2; ++i) cycle();
    const size_t before = HeapInUse();
    for (int i = 0; i < 10; ++i) cycle();
    const size_t after = HeapInUse();
    EXPECT_LT(after, before + 64 * 1024) << "heap grew from " << before << " to " << after;
    ExpectNoLeakSoFar();
    EXPECT_EQ(ImageCorrection::newInstance(nullptr, IMAGE_MODE_DEFAULT), nullptr);
    EXPECT_EQ(ImageCorrection::deleteInstance(nullptr), SUCCESS);
}

// What each operation answers on an object that is not initialised (never,
// or after DeInit): the two that need the detector and the whiteboard and
// automatic enhancement refuse, the others work.
TEST(Lifetime, OperationsWithoutInit) {
    Context* ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
    Frame f = MakeFrame(160, 120, FORMAT_RGB888, 4);
    RegionCandidate quad{};
    const int32_t c[8] = {30, 20, 130, 22, 128, 100, 28, 98};
    std::memcpy(quad.corners, c, sizeof c);
    for (int round = 0; round < 2; ++round) {
        ImageCorrection* ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
        if (round == 1) {
            ASSERT_EQ(ic->Init(), SUCCESS);
            ASSERT_EQ(ic->DeInit(), SUCCESS);
        }
        RegionCandidate cands[2] = {};
        uint16_t n = 7;
        EXPECT_EQ(ic->GetRegionCandidates(&f.img, Rect{0, 0, 160, 120}, 0, 2, &n, cands),
                  ERROR_INVALID_PARAM);
        EXPECT_EQ(n, 7);
        Rect dims{};
        EXPECT_EQ(ic->GetRecitifiedImageDims(&f.img, 1, &quad, 0, &dims), ERROR_INVALID_PARAM);
        EXPECT_EQ(ic->ReservedOperation(), ERROR_INVALID_PARAM);
        TestImage out = OutputImage(64, 48, FORMAT_RGB888);
        EXPECT_EQ(ic->GetRectifiedImages(&f.img, 1, &quad, &out.img), SUCCESS);
        TestImage enhanced = OutputImage(64, 48, FORMAT_RGB888);
        EXPECT_EQ(ic->EnhanceImage(&out.img, 0, 0, ENHANCE_MODE_WHITEBOARD, &enhanced.img),
                  ERROR_INVALID_PARAM);
        EXPECT_EQ(ic->EnhanceImage(&out.img, 0, 0, ENHANCE_MODE_AUTO, &enhanced.img),
                  ERROR_INVALID_PARAM);
        EXPECT_EQ(ic->EnhanceImage(&out.img, 0, 0, ENHANCE_MODE_COLOR_DOCUMENT, &enhanced.img),
                  SUCCESS);
        EXPECT_EQ(ic->EnhanceImage(&out.img, 0, 0, ENHANCE_MODE_DEMOIRE, &enhanced.img), SUCCESS);
        uint8_t moire = 9;
        EXPECT_EQ(ic->DetectMoirePattern(&f.img, &moire, nullptr), SUCCESS);
        EXPECT_LE(moire, 1);
        EXPECT_EQ(ic->DeInit(), SUCCESS);
        EXPECT_EQ(ImageCorrection::deleteInstance(ic), SUCCESS);
    }
    Context::deleteInstance(ctx);
}

// Rectification of fixed corners, the enhancement modes and the moiré test.
// Returns a hash of everything they wrote.
uint64_t IndependentOutputs(ImageCorrection* ic, Frame& f) {
    const int w = f.img.nWidth, h = f.img.nHeight;
    RegionCandidate quad{};
    const int32_t c[8] = {w / 5, h / 6, w * 4 / 5, h / 7, w * 3 / 4, h * 5 / 6, w / 6, h * 4 / 5};
    std::memcpy(quad.corners, c, sizeof c);
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    };
    TestImage out = OutputImage(w / 2 & ~7, h / 2 & ~1,
                                f.img.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888);
    hash ^= ic->GetRectifiedImages(&f.img, 1, &quad, &out.img);
    mix(out.block);
    for (int32_t mode : {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_COLOR_DOCUMENT, ENHANCE_MODE_AUTO,
                         ENHANCE_MODE_DEMOIRE}) {
        TestImage enhanced = OutputImage(out.img.nWidth, out.img.nHeight, out.img.sFormat);
        hash ^= ic->EnhanceImage(&out.img, 0, 0, mode, &enhanced.img);
        mix(enhanced.block);
    }
    uint8_t moire = 0;
    RegionCandidate region{};
    hash ^= ic->DetectMoirePattern(&f.img, &moire, &region);
    hash = hash * 31 + moire;
    for (int32_t v : region.corners) hash = hash * 31 + uint32_t(v);
    return hash;
}

// Every result of one object, region candidates included, is independent of
// other objects and threads: two objects on two threads give exactly the
// results of two single-threaded runs.
TEST(Threads, TwoObjectsOnTwoThreads) {
    Context* ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
    struct Result {
        std::vector<uint64_t> independent;
        std::vector<int32_t> corners;        // best candidate of every search
        std::vector<float> sceneCandidates;  // every candidate of the scene searches
        size_t searches = 0;
    };
    std::atomic<int> waiting{0};
    auto runSequence = [&](int seed, int partners) {
        ImageCorrection* ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
        ic->Init();
        Frame f = MakeFrame(320, 240, seed % 2 ? FORMAT_NV21 : FORMAT_RGB888, seed);
        orva_test::SceneSpec spec;
        spec.seed = uint32_t(seed);
        spec.clutter = true;
        orva_test::RgbPicture scene = orva_test::RenderScene(spec);
        Image sceneImage = orva_test::RgbImageOf(scene);
        // Threaded runs start their searches together, so their draws interleave.
        ++waiting;
        while (waiting.load() < partners) std::this_thread::yield();
        Result r;
        for (int i = 0; i < 4; ++i) {
            const RegionCandidate best = RunEverything(ic, f);
            r.corners.insert(r.corners.end(), best.corners, best.corners + 8);
            ++r.searches;
            r.independent.push_back(IndependentOutputs(ic, f));
            RegionCandidate cands[8] = {};
            uint16_t n = 0;
            ic->GetRegionCandidates(&sceneImage, Rect{0, 0, spec.width, spec.height}, 0, 8, &n,
                                    cands);
            for (uint16_t k = 0; k < n; ++k) {
                r.sceneCandidates.insert(r.sceneCandidates.end(), cands[k].corners,
                                         cands[k].corners + 8);
                r.sceneCandidates.push_back(cands[k].cost);
            }
        }
        ImageCorrection::deleteInstance(ic);
        return r;
    };
    // Single-threaded reference runs, then both at once.
    Result ref1 = runSequence(1, 0);
    Result ref2 = runSequence(2, 0);
    waiting = 0;
    Result got1, got2;
    std::thread t1([&] { got1 = runSequence(1, 2); });
    std::thread t2([&] { got2 = runSequence(2, 2); });
    t1.join();
    t2.join();
    EXPECT_EQ(got1.corners, ref1.corners);
    EXPECT_EQ(got2.corners, ref2.corners);
    EXPECT_EQ(got1.sceneCandidates, ref1.sceneCandidates);
    EXPECT_EQ(got2.sceneCandidates, ref2.sceneCandidates);
    EXPECT_EQ(got1.independent, ref1.independent);
    EXPECT_EQ(got2.independent, ref2.independent);
    EXPECT_EQ(got1.searches, ref1.searches);
    Context::deleteInstance(ctx);
}

}  // namespace
