// Lifetime, leaks and threads of the public interface: every operation many
// times (failing paths included), Init / DeInit cycles, use after DeInit, and
// two objects working at once on two threads.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <thread>
#include <vector>

#include "orva/image_correction.h"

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

// Runs every operation once on `ic`, also with arguments that fail; returns
// the best candidate found.
RegionCandidate RunEverything(ImageCorrection* ic, Frame& f) {
    RegionCandidate cands[4] = {};
    uint16_t n = 0;
    Rect roi{0, 0, f.image.nWidth, f.image.nHeight};
    ic->GetRegionCandidates(&f.image, roi, 0, 4, &n, cands);
    ic->GetRegionCandidates(&f.image, roi, 1, 4, &n, cands);                // bad mode
    ic->GetRegionCandidates(&f.image, Rect{-5, 0, 10, 10}, 0, 4, &n, cands);  // bad roi
    Rect dims{};
    ic->GetRecitifiedImageDims(&f.image, 1, cands, 0, &dims);
    if (dims.nWidth > 0 && dims.nHeight > 0 && dims.nWidth <= 4096 && dims.nHeight <= 4096) {
        Output out(dims.nWidth, dims.nHeight, f.image.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888);
        ic->GetRectifiedImages(&f.image, 1, cands, &out.image);
        Output enhanced(dims.nWidth, dims.nHeight, out.image.sFormat);
        for (int32_t mode : {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_COLOR_DOCUMENT, ENHANCE_MODE_AUTO})
            ic->EnhanceImage(&out.image, 0, 0, mode, &enhanced.image);
    }
    Output bad(100, 10, FORMAT_RGB888);  // width not a multiple of 8
    ic->GetRectifiedImages(&f.image, 1, cands, &bad.image);
    uint8_t moire = 0;
    RegionCandidate region{};
    ic->DetectMoirePattern(&f.image, &moire, &region);
    Output demoired(f.image.nWidth, f.image.nHeight, f.image.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888);
    ic->EnhanceImage(&f.image, 0, 0, ENHANCE_MODE_DEMOIRE, &demoired.image);
    ic->EnhanceImage(nullptr, 0, 0, 0, &demoired.image);
    ic->DetectMoirePattern(nullptr, &moire, nullptr);
    return cands[0];
}

size_t HeapInUse() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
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

// Operations whose results do not depend on the shared uniform sequence:
// rectification of fixed corners, the enhancement modes and the moiré test.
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
    Output out(w / 2 & ~7, h / 2 & ~1, f.image.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888);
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

TEST(Threads, TwoObjectsOnTwoThreads) {
    Context* ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
    struct Result {
        std::vector<uint64_t> independent;
        size_t searches = 0;
    };
    auto runSequence = [&](int seed) {
        ImageCorrection* ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
        ic->Init();
        Frame f = MakeFrame(320, 240, seed % 2 ? FORMAT_NV21 : FORMAT_RGB888, seed);
        Result r;
        for (int i = 0; i < 3; ++i) {
            RunEverything(ic, f);  // includes detection, which draws from the shared sequence
            ++r.searches;
            r.independent.push_back(IndependentOutputs(ic, f));
        }
        ImageCorrection::deleteInstance(ic);
        return r;
    };
    // Single-threaded reference runs, then both at once.
    Result ref1 = runSequence(1);
    Result ref2 = runSequence(2);
    Result got1, got2;
    std::thread t1([&] { got1 = runSequence(1); });
    std::thread t2([&] { got2 = runSequence(2); });
    t1.join();
    t2.join();
    // Rectification, enhancement and moiré results do not depend on the other
    // thread.  Region candidates may: the greyscale conversion and the corner
    // refinement of every detector draw from one process-wide uniform
    // sequence, so concurrent searches interleave their draws.
    EXPECT_EQ(got1.independent, ref1.independent);
    EXPECT_EQ(got2.independent, ref2.independent);
    EXPECT_EQ(got1.searches, ref1.searches);
    Context::deleteInstance(ctx);
}

}  // namespace
