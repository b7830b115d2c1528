// What every public operation checks in the records it is given, and the
// status each bad record gets.  Records that break a rule come with a block
// of 16 bytes: the library must refuse them on their fields alone, without
// reading the block (the sanitizer build catches any read past it).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "orva/image_correction.h"
#include "support/corrector.h"

namespace {

using namespace ORVA;

// A 64 x 48 test card in the given format, with a block exactly as large as
// the record claims.
struct Card {
    std::vector<uint8_t> block;
    Image image{};
    Card(int32_t format, int w = 64, int h = 48) {
        image.nWidth = w;
        image.nHeight = h;
        image.sFormat = format;
        image.nChannels = 3;
        const int bpp = format == FORMAT_RGB888 ? 3 : format == FORMAT_RGBA8888 ? 4 : 1;
        image.nStride = image.nStrides[0] = w * bpp;
        image.nStrides[1] = format == FORMAT_NV21 ? w : 0;
        block.resize(size_t(w) * bpp * h + (format == FORMAT_NV21 ? size_t(w) * (h / 2) : 0));
        for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t((i * 7) ^ (i / 64));
        image.pData = block.data();
    }
};

// One rule of the image record: how to break it, and what each operation
// answers.  Operations: detection (GetRegionCandidates, roi = whole image),
// rectification (GetRectifiedImages), enhancement (EnhanceImage, the bad
// record as input and as output), moiré (DetectMoirePattern).
struct Rule {
    const char* name;
    int32_t format;  // of the card the rule is applied to
    std::function<void(Image&)> breakIt;
    bool readsNothing;  // the broken record gets a 16-byte block
    Status detect, rectify, enhanceIn, enhanceOut, moire;
};

const Status OK = SUCCESS, BAD = ERROR_INVALID_PARAM, UNS = ERROR_UNSUPPORTED,
             MEM = ERROR_NO_MEMORY, FAIL = ERROR_PROCESSING_FAILED;

std::vector<Rule> Rules() {
    return {
        {"valid RGB888", FORMAT_RGB888, [](Image&) {}, false, OK, OK, OK, OK, OK},
        {"valid NV21", FORMAT_NV21, [](Image&) {}, false, OK, OK, OK, OK, OK},
        {"valid GRAY", FORMAT_GRAY, [](Image&) {}, false, OK, OK, OK, OK, OK},
        {"valid RGBA8888", FORMAT_RGBA8888, [](Image&) {}, false, OK, OK, OK, OK, OK},
        {"fields the library ignores", FORMAT_RGB888,
         [](Image& i) {
             i.nStride = -5;
             i.nStrides[1] = 123456;
             i.nStrides[2] = -1;
             i.nChannels = 99;
             i.nReserved[0] = i.nReserved[1] = -7;
         },
         false, OK, OK, OK, OK, OK},
        // A valid record too thin for the moiré spectrum (one row).
        {"NV21 of one row: no chroma plane", FORMAT_NV21,
         [](Image& i) {
             i.nHeight = 1;
             i.nStrides[1] = 0;
         },
         false, OK, OK, OK, OK, FAIL},
        {"null pData", FORMAT_RGB888, [](Image& i) { i.pData = nullptr; }, false, BAD, BAD, BAD,
         BAD, BAD},
        {"width 0", FORMAT_RGB888, [](Image& i) { i.nWidth = 0; }, true, BAD, BAD, BAD, BAD, BAD},
        {"negative height", FORMAT_NV21, [](Image& i) { i.nHeight = -48; }, true, BAD, BAD, BAD,
         BAD, BAD},
        {"pitch 0", FORMAT_GRAY, [](Image& i) { i.nStrides[0] = 0; }, true, BAD, BAD, BAD, BAD,
         BAD},
        {"negative pitch", FORMAT_RGB888, [](Image& i) { i.nStrides[0] = -192; }, true, BAD, BAD,
         BAD, BAD, BAD},
        {"pitch shorter than a row", FORMAT_RGBA8888, [](Image& i) { i.nStrides[0] = 4 * 64 - 1; },
         true, BAD, BAD, BAD, BAD, BAD},
        {"NV21 chroma pitch shorter than a row", FORMAT_NV21, [](Image& i) { i.nStrides[1] = 63; },
         true, BAD, BAD, BAD, BAD, BAD},
        {"more than 2^31 - 1 bytes", FORMAT_GRAY, [](Image& i) { i.nStrides[0] = 1 << 30; }, true,
         BAD, BAD, BAD, BAD, BAD},
        {"width * 4 beyond 32 bits", FORMAT_RGBA8888,
         [](Image& i) {
             i.nWidth = INT32_MAX;
             i.nHeight = 1;
             i.nStrides[0] = INT32_MAX;
         },
         true, BAD, BAD, BAD, BAD, BAD},
        // Unknown layouts: refused as unsupported without reading pixels;
        // detection tests the size fields first.
        {"format 2 (dump only)", FORMAT_NV21, [](Image& i) { i.sFormat = FORMAT_RESERVED_2; }, true,
         UNS, UNS, UNS, UNS, UNS},
        {"format 7 (dump only)", FORMAT_RGB888, [](Image& i) { i.sFormat = FORMAT_RESERVED_7; },
         true, UNS, UNS, UNS, UNS, UNS},
        {"format -1", FORMAT_RGB888, [](Image& i) { i.sFormat = -1; }, true, UNS, UNS, UNS, UNS,
         UNS},
        {"format 99 with width 0", FORMAT_RGB888,
         [](Image& i) {
             i.sFormat = 99;
             i.nWidth = 0;
         },
         true, BAD, UNS, UNS, UNS, UNS},
    };
}

// An output record of the input's size and format (a copy of the card).
struct Out {
    std::vector<uint8_t> block;
    Image image;
    explicit Out(const Card& c) : block(c.block.size(), 0), image(c.image) {
        image.pData = block.data();
    }
};

class Validation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(corrector.status(), SUCCESS); }
    orva_test::Corrector corrector;
    ImageCorrection* ic = corrector.get();
};

TEST_F(Validation, ImageRecordRules) {
    for (const Rule& rule : Rules()) {
        SCOPED_TRACE(rule.name);
        Card card(rule.format);
        Card other(rule.format);  // the valid partner of the enhancement checks
        Image bad = card.image;
        std::vector<uint8_t> small(16, 0x55);
        if (rule.readsNothing) bad.pData = small.data();
        rule.breakIt(bad);

        RegionCandidate cands[2] = {};
        uint16_t n = 0;
        const Rect whole{0, 0, bad.nWidth, bad.nHeight};
        EXPECT_EQ(ic->GetRegionCandidates(&bad, whole, 0, 2, &n, cands), rule.detect);

        RegionCandidate quad{};
        const int32_t c[8] = {4, 3, 60, 5, 58, 44, 6, 42};
        std::memcpy(quad.corners, c, sizeof c);
        Card rectified(FORMAT_RGB888, 32, 24);
        EXPECT_EQ(ic->GetRectifiedImages(&bad, 1, &quad, &rectified.image), rule.rectify);

        // Enhancement: the rule's record as input (with an output of the same
        // fields), then as output of a valid input of its format.
        auto twin = [&](const Image& record, std::vector<uint8_t>& store) {
            Image r = record;
            store.assign(rule.readsNothing ? 16 : card.block.size(), 0);
            if (r.pData != nullptr) r.pData = store.data();
            return r;
        };
        std::vector<uint8_t> store1, store2, store3;
        Image outForBad = twin(bad, store1);
        EXPECT_EQ(ic->EnhanceImage(&bad, 0, 0, ENHANCE_MODE_COLOR_DOCUMENT, &outForBad),
                  rule.enhanceIn);
        Image validIn = rule.enhanceIn == SUCCESS ? twin(bad, store2) : other.image;
        if (rule.enhanceIn == SUCCESS) std::memcpy(store2.data(), card.block.data(), store2.size());
        validIn.sFormat = bad.sFormat;
        Image badOut = twin(bad, store3);
        EXPECT_EQ(ic->EnhanceImage(&validIn, 0, 0, ENHANCE_MODE_COLOR_DOCUMENT, &badOut),
                  rule.enhanceOut);

        uint8_t moire = 7;
        EXPECT_EQ(ic->DetectMoirePattern(&bad, &moire, nullptr), rule.moire);
        if (rule.moire == SUCCESS) {
            EXPECT_LE(moire, 1);
        }
    }
}

TEST_F(Validation, DetectionArguments) {
    Card card(FORMAT_NV21);
    RegionCandidate cands[4] = {};
    uint16_t n = 0;
    struct Case {
        const char* name;
        Rect roi;
        int32_t mode;
        Status status;
    } cases[] = {
        {"whole image", {0, 0, 64, 48}, 0, OK},
        {"image size with any origin", {-500, 9999, 64, 48}, 0, OK},
        {"crop inside", {8, 4, 40, 30}, 0, OK},
        {"empty width: no candidates", {3, 3, 0, 10}, 0, OK},
        {"negative width", {0, 0, -1, 10}, 0, BAD},
        {"negative origin", {-1, 0, 10, 10}, 0, BAD},
        {"beyond the right edge", {60, 0, 5, 10}, 0, BAD},
        {"beyond the bottom, 32-bit sum", {0, INT32_MAX, 10, 10}, 0, BAD},
        {"mode 1: the robust detection", {0, 0, 64, 48}, 1, OK},
        {"mode 1 crop inside", {8, 4, 40, 30}, 1, OK},
        {"mode 1 beyond the right edge", {60, 0, 5, 10}, 1, BAD},
        {"mode 2", {0, 0, 64, 48}, 2, BAD},
        {"mode -1", {0, 0, 64, 48}, -1, BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        n = 99;
        EXPECT_EQ(ic->GetRegionCandidates(&card.image, c.roi, c.mode, 4, &n, cands), c.status);
        if (c.status == SUCCESS) {
            EXPECT_LE(n, 4);
        }
        if (c.roi.nWidth == 0) {
            EXPECT_EQ(n, 0);
        }
    }
    EXPECT_EQ(ic->GetRegionCandidates(nullptr, Rect{0, 0, 64, 48}, 0, 4, &n, cands), BAD);
    EXPECT_EQ(ic->GetRegionCandidates(&card.image, Rect{0, 0, 64, 48}, 0, 4, nullptr, cands), BAD);
    EXPECT_EQ(ic->GetRegionCandidates(&card.image, Rect{0, 0, 64, 48}, 0, 4, &n, nullptr), BAD);
    // maxCandidates of 0 or below: room for one record is assumed.
    for (int32_t max : {0, -3}) {
        RegionCandidate one[1] = {};
        EXPECT_EQ(ic->GetRegionCandidates(&card.image, Rect{0, 0, 64, 48}, 0, max, &n, one), OK);
        EXPECT_LE(n, 1);
    }
}

TEST_F(Validation, RectificationArguments) {
    Card card(FORMAT_RGB888);
    RegionCandidate quad{};
    const int32_t c[8] = {4, 3, 60, 5, 58, 44, 6, 42};
    std::memcpy(quad.corners, c, sizeof c);
    Rect dims[2] = {};
    // Sizes: any corners give a width that is a positive multiple of 8 and an
    // even height; only the width and height of the image record are read.
    RegionCandidate wild[2] = {quad, quad};
    const int32_t w[8] = {INT32_MIN, INT32_MAX, 0, 0, INT32_MAX, INT32_MIN, 5, 5};
    std::memcpy(wild[1].corners, w, sizeof w);
    Image sizes{};
    sizes.nWidth = 64;
    sizes.nHeight = 48;
    EXPECT_EQ(ic->GetRecitifiedImageDims(&sizes, 2, wild, 12345, dims), OK);
    for (const Rect& d : dims) {
        EXPECT_EQ(d.nLocX, 0);
        EXPECT_EQ(d.nLocY, 0);
        EXPECT_GE(d.nWidth, 8);
        EXPECT_EQ(d.nWidth % 8, 0);
        EXPECT_GE(d.nHeight, 2);
        EXPECT_EQ(d.nHeight % 2, 0);
    }
    EXPECT_EQ(ic->GetRecitifiedImageDims(nullptr, 1, &quad, 0, dims), BAD);
    EXPECT_EQ(ic->GetRecitifiedImageDims(&card.image, 1, &quad, 0, nullptr), BAD);
    EXPECT_EQ(ic->GetRecitifiedImageDims(&card.image, 1, nullptr, 0, dims), BAD);
    EXPECT_EQ(ic->GetRecitifiedImageDims(&card.image, 0, nullptr, 0, dims), OK);

    // Output records, one region each.
    struct Case {
        const char* name;
        std::function<void(Image&)> change;
        Status status;
    } cases[] = {
        {"RGB888 32 x 24", [](Image&) {}, OK},
        {"GRAY record gets RGB888 pixels", [](Image& i) { i.sFormat = FORMAT_GRAY; }, OK},
        {"null pData", [](Image& i) { i.pData = nullptr; }, MEM},
        {"width not a multiple of 8", [](Image& i) { i.nWidth = 30; }, UNS},
        {"width -8", [](Image& i) { i.nWidth = -8; }, BAD},
        {"height 0", [](Image& i) { i.nHeight = 0; }, BAD},
        {"pitch shorter than 3 * width", [](Image& i) { i.nStrides[0] = 95; }, BAD},
        {"NV21 record over an RGB-sized block, chroma pitch 0",
         [](Image& i) {
             i.sFormat = FORMAT_NV21;
             i.nStrides[0] = 32;
             i.nStrides[1] = 0;
         },
         BAD},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Card out(FORMAT_RGB888, 32, 24);
        k.change(out.image);
        EXPECT_EQ(ic->GetRectifiedImages(&card.image, 1, &quad, &out.image), k.status);
    }
    // Corners on one line: no perspective transform; the output is filled by
    // the resize of the clamped box and the failure reported.
    RegionCandidate line{};
    const int32_t l[8] = {0, 0, 10, 10, 20, 20, 30, 30};
    std::memcpy(line.corners, l, sizeof l);
    Card filled(FORMAT_RGB888, 32, 24);
    EXPECT_EQ(ic->GetRectifiedImages(&card.image, 1, &line, &filled.image), FAIL);
    EXPECT_EQ(ic->GetRectifiedImages(nullptr, 1, &quad, nullptr), BAD);
    Card out(FORMAT_RGB888, 32, 24);
    EXPECT_EQ(ic->GetRectifiedImages(&card.image, 1, nullptr, &out.image), BAD);
    EXPECT_EQ(ic->GetRectifiedImages(&card.image, 1, &quad, nullptr), BAD);
    EXPECT_EQ(ic->GetRectifiedImages(&card.image, 0, nullptr, nullptr), OK);
}

TEST_F(Validation, EnhancementAndMoireArguments) {
    Card in(FORMAT_RGB888);
    Out out(in);
    EXPECT_EQ(ic->EnhanceImage(nullptr, 0, 0, 0, &out.image), BAD);
    EXPECT_EQ(ic->EnhanceImage(&in.image, 0, 0, 0, nullptr), BAD);
    Card nv21(FORMAT_NV21);
    EXPECT_EQ(ic->EnhanceImage(&in.image, 0, 0, 0, &nv21.image), UNS);  // formats differ
    Out smaller(in);
    smaller.image.nHeight = 47;
    EXPECT_EQ(ic->EnhanceImage(&in.image, 0, 0, 0, &smaller.image), BAD);
    // Every mode value is accepted; the reserved words are not read.
    for (int32_t mode : {0, 1, 2, 3, 4, 5, -1, INT32_MAX})
        EXPECT_EQ(ic->EnhanceImage(&in.image, INT32_MIN, -1, mode, &out.image), OK) << mode;

    uint8_t flag = 0;
    RegionCandidate region{};
    EXPECT_EQ(ic->DetectMoirePattern(nullptr, &flag, &region), BAD);
    EXPECT_EQ(ic->DetectMoirePattern(&in.image, nullptr, &region), BAD);
    EXPECT_EQ(ic->DetectMoirePattern(&in.image, &flag, nullptr), OK);  // region is optional
    EXPECT_EQ(ic->DetectMoirePattern(&in.image, &flag, &region), OK);
    EXPECT_EQ(ic->ReservedOperation(), BAD);
}

}  // namespace
