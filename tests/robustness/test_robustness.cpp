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

namespace {

using namespace ORVA;

// A page-on-desk frame in RGB888 or NV21, made in code.
struct Frame {
    std::vector<uint8_t> block;
    Image image{};
};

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
    Frame f;
    f.image.nWidth = w;
    f.image.nHeight = h;
    f.image.sFormat = format;
    f.image.nChannels = 3;
    if (format == FORMAT_RGB888) {
        f.block = rgb;
        f.image.nStride = f.image.nStrides[0] = 3 * w;
    } else {
        // NV21 by hand: full-range luma, (Cr, Cb) pairs of 2x2 means.
        f.block.assign(size_t(w) * h * 3 / 2, 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
                f.block[size_t(y) * w + x] = uint8_t(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
            }
        f.image.nStride = f.image.nStrides[0] = f.image.nStrides[1] = w;
    }
    f.image.pData = f.block.data();
    return f;
}

struct Output {
    std::vector<uint8_t> block;
    Image image{};
    Output(int w, int h, int32_t format) {
        image.nWidth = w;
        image.nHeight = h;
        image.sFormat = format;
        image.nChannels = 3;
        if (format == FORMAT_NV21) {
            int p = (w + 7) & ~7;
            image.nStride = image.nStrides[0] = image.nStrides[1] = p;
            block.assign(size_t(p) * h + size_t(p) * (h / 2), 0);
        } else {
            int p = (3 * w + 7) & ~7;
            image.nStride = image.nStrides[0] = p;
            block.assign(size_t(p) * h, 0);
        }
        image.pData = block.data();
    }
};

// The paths that end early or take a detour: argument errors of every
// operation, corners far outside the image (padded warp and its fallback),
// several regions with one bad output, grey and RGBA images of odd sizes
// (padded and converted enhancement), unknown formats, the utilities.
void RunFailingPaths(ImageCorrection* ic, Frame& f, const RegionCandidate& found) {
    const int w = f.image.nWidth, h = f.image.nHeight;
    ic->ReservedOperation();
    uint16_t n = 0;
    RegionCandidate cands[2] = {found, found};
    Rect roi{0, 0, w, h};
    ic->GetRegionCandidates(&f.image, Rect{w / 4, h / 4, w / 2, h / 2}, 0, 2, &n, cands);  // crop
    ic->GetRegionCandidates(&f.image, Rect{0, 0, 0, h}, 0, 2, &n, cands);                  // empty
    ic->GetRegionCandidates(&f.image, roi, 0, 2, nullptr, cands);
    Image unknown = f.image;
    unknown.sFormat = 7;
    ic->GetRegionCandidates(&unknown, roi, 0, 2, &n, cands);
    Rect dims[2] = {};
    ic->GetRecitifiedImageDims(&f.image, 2, nullptr, 0, dims);
    ic->GetRecitifiedImageDims(&f.image, 1, cands, 0, nullptr);

    // Corners outside the image: the warp pads the source with white; far
    // away it gives up and the fallback resizes the clamped box.
    RegionCandidate outside = found;
    const int32_t wide[8] = {-w / 3, -h / 4, w + w / 3, -5, w + 9, h + h / 2, -7, h + 3};
    for (int k = 0; k < 8; ++k) outside.corners[k] = wide[k];
    RegionCandidate far = found;
    const int32_t huge[8] = {-2000000000, 5, 2000000000, 7, 2000000000, 2000000000, 3, 2000000000};
    for (int k = 0; k < 8; ++k) far.corners[k] = huge[k];
    RegionCandidate regions[3] = {outside, far, found};
    Output outs[3] = {Output(64, 48, FORMAT_RGB888), Output(32, 20, FORMAT_RGB888),
                      Output(40, 30, FORMAT_NV21)};
    Image records[3] = {outs[0].image, outs[1].image, outs[2].image};
    ic->GetRectifiedImages(&f.image, 3, regions, records);
    records[2].nStrides[0] = 8;  // a pitch shorter than a row: refused
    ic->GetRectifiedImages(&f.image, 3, regions, records);
    records[1].pData = nullptr;
    ic->GetRectifiedImages(&f.image, 3, regions, records);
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
    ic->DetectMoirePattern(&f.image, nullptr, nullptr);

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
    Rect roi{0, 0, f.image.nWidth, f.image.nHeight};
    ic->GetRegionCandidates(&f.image, roi, 0, 4, &n, cands);
    ic->GetRegionCandidates(&f.image, roi, 1, 4, &n, cands);                  // bad mode
    ic->GetRegionCandidates(&f.image, Rect{-5, 0, 10, 10}, 0, 4, &n, cands);  // bad roi
    Rect dims{};
    ic->GetRecitifiedImageDims(&f.image, 1, cands, 0, &dims);
    if (dims.nWidth > 0 && dims.nHeight > 0 && dims.nWidth <= 4096 && dims.nHeight <= 4096) {
        Output out(dims.nWidth, dims.nHeight,
                   f.image.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888);
        ic->GetRectifiedImages(&f.image, 1, cands, &out.image);
        Output enhanced(dims.nWidth, dims.nHeight, out.image.sFormat);
        for (int32_t mode :
             {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_COLOR_DOCUMENT, ENHANCE_MODE_AUTO})
            ic->EnhanceImage(&out.image, 0, 0, mode, &enhanced.image);
    }
    Output bad(100, 10, FORMAT_RGB888);  // width not a multiple of 8
    ic->GetRectifiedImages(&f.image, 1, cands, &bad.image);
    uint8_t moire = 0;
    RegionCandidate region{};
    ic->DetectMoirePattern(&f.image, &moire, &region);
    Output demoired(f.image.nWidth, f.image.nHeight,
                    f.image.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888);
    ic->EnhanceImage(&f.image, 0, 0, ENHANCE_MODE_DEMOIRE, &demoired.image);
    ic->EnhanceImage(nullptr, 0, 0, 0, &demoired.image);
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
    EXPECT_EQ(ic->GetRegionCandidates(&f.image, Rect{0, 0, 160, 120}, 0, 2, &n, cands),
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
        EXPECT_EQ(ic->GetRegionCandidates(&f.image, Rect{0, 0, 160, 120}, 0, 2, &n, cands),
                  ERROR_INVALID_PARAM);
        EXPECT_EQ(n, 7);
        Rect dims{};
        EXPECT_EQ(ic->GetRecitifiedImageDims(&f.image, 1, &quad, 0, &dims), ERROR_INVALID_PARAM);
        EXPECT_EQ(ic->ReservedOperation(), ERROR_INVALID_PARAM);
        Output out(64, 48, FORMAT_RGB888);
        EXPECT_EQ(ic->GetRectifiedImages(&f.image, 1, &quad, &out.image), SUCCESS);
        Output enhanced(64, 48, FORMAT_RGB888);
        EXPECT_EQ(ic->EnhanceImage(&out.image, 0, 0, ENHANCE_MODE_WHITEBOARD, &enhanced.image),
                  ERROR_INVALID_PARAM);
        EXPECT_EQ(ic->EnhanceImage(&out.image, 0, 0, ENHANCE_MODE_AUTO, &enhanced.image),
                  ERROR_INVALID_PARAM);
        EXPECT_EQ(ic->EnhanceImage(&out.image, 0, 0, ENHANCE_MODE_COLOR_DOCUMENT, &enhanced.image),
                  SUCCESS);
        EXPECT_EQ(ic->EnhanceImage(&out.image, 0, 0, ENHANCE_MODE_DEMOIRE, &enhanced.image),
                  SUCCESS);
        uint8_t moire = 9;
        EXPECT_EQ(ic->DetectMoirePattern(&f.image, &moire, nullptr), SUCCESS);
        EXPECT_LE(moire, 1);
        EXPECT_EQ(ic->DeInit(), SUCCESS);
        EXPECT_EQ(ImageCorrection::deleteInstance(ic), SUCCESS);
    }
    Context::deleteInstance(ctx);
}

// Rectification of fixed corners, the enhancement modes and the moiré test.
// Returns a hash of everything they wrote.
uint64_t IndependentOutputs(ImageCorrection* ic, Frame& f) {
    const int w = f.image.nWidth, h = f.image.nHeight;
    RegionCandidate quad{};
    const int32_t c[8] = {w / 5, h / 6, w * 4 / 5, h / 7, w * 3 / 4, h * 5 / 6, w / 6, h * 4 / 5};
    std::memcpy(quad.corners, c, sizeof c);
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    };
    Output out(w / 2 & ~7, h / 2 & ~1,
               f.image.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888);
    hash ^= ic->GetRectifiedImages(&f.image, 1, &quad, &out.image);
    mix(out.block);
    for (int32_t mode : {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_COLOR_DOCUMENT, ENHANCE_MODE_AUTO,
                         ENHANCE_MODE_DEMOIRE}) {
        Output enhanced(out.image.nWidth, out.image.nHeight, out.image.sFormat);
        hash ^= ic->EnhanceImage(&out.image, 0, 0, mode, &enhanced.image);
        mix(enhanced.block);
    }
    uint8_t moire = 0;
    RegionCandidate region{};
    hash ^= ic->DetectMoirePattern(&f.image, &moire, &region);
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
