#include <stdio.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/image_correction_cpu.h"
#include "api/object_internals.h"
#include "enhance/auto_enhance_state.h"
#include "enhance/color_document.h"
#include "enhance/whiteboard.h"
#include "enhance_test_util.h"
#include "image/image_convert.h"
#include "image/runtime_logger.h"

namespace ORVA {
namespace {

using enhance_test::ScopedProperty;
using enhance_test::TestImage;

// Board-like RGB content: a light, unevenly lit surface with dark strokes.
uint8_t Pixel(int32_t x, int32_t y, int c) {
    const bool stroke = ((y / 6) % 14 == 2 && (x / 4) % 5 != 0) || ((x * 3 + y) % 199 < 2);
    const int32_t base = 225 - (x + y) / 40;
    const int32_t v = stroke ? 50 + 20 * c : base + 4 * c;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Fills an image of any format with the board content (grey: channel 1).
void FillImage(TestImage& t) {
    Image& im = t.image;
    const int32_t w = im.nWidth, h = im.nHeight;
    if (im.sFormat == FORMAT_NV21) {
        ImagePtr rgb(CreateImage(h, w, FORMAT_RGB888));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb->pData[y * rgb->nStrides[0] + 3 * x + c] = Pixel(x, y, c);
        ASSERT_EQ(ConvertImage(rgb.get(), FORMAT_NV21, &im), SUCCESS);
        return;
    }
    const int bpp = im.sFormat == FORMAT_RGB888 ? 3 : im.sFormat == FORMAT_RGBA8888 ? 4 : 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = t.Row(y) + bpp * x;
            if (bpp == 1)
                p[0] = Pixel(x, y, 1);
            else {
                for (int c = 0; c < 3; ++c) p[c] = Pixel(x, y, bpp == 4 ? 1 : c);
                if (bpp == 4) p[3] = 255;
            }
        }
}

class EnhanceImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = Context::newInstance(OPERATION_MODE_DEFAULT);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(object.Init(), SUCCESS);
    }
    void TearDown() override {
        object.DeInit();
        Context::deleteInstance(context);
    }
    Status Enhance(TestImage& in, int32_t mode, TestImage& out) {
        return object.EnhanceImage(&in.image, 0, 0, mode, &out.image);
    }
    Context* context = nullptr;
    ImageCorrectionCpu object;
};

std::string TempPath(const char* name) {
    const char* dir = getenv("ORVA_TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

bool FileExists(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

TEST_F(EnhanceImageTest, RefusedCallsWriteNothing) {
    const std::string logPath = TempPath("enhance_refused.log");
    const std::string imagePath = TempPath("enhance_refused.image");
    remove(logPath.c_str());
    remove(imagePath.c_str());
    auto logger = std::make_unique<RuntimeLogger>(imagePath, logPath);
    logger->enabled = true;
    ObjectInternals::ReplaceLogger(object, std::move(logger));

    TestImage in(64, 48, FORMAT_RGB888);
    FillImage(in);
    TestImage rgbOut(64, 48, FORMAT_RGB888, 0, 0xA5);
    TestImage nv21Out(64, 48, FORMAT_NV21, 0, 0xA5);
    TestImage smallOut(64, 46, FORMAT_RGB888, 0, 0xA5);
    TestImage badPitch(64, 48, FORMAT_RGB888, 0, 0xA5);
    badPitch.image.nStrides[0] = badPitch.image.nStride = 3 * 64 - 1;
    TestImage noPixels(64, 48, FORMAT_RGB888, 0, 0xA5);
    noPixels.image.pData = nullptr;
    TestImage reserved2In(64, 48, FORMAT_RGB888);
    reserved2In.image.sFormat = FORMAT_RESERVED_2;
    TestImage reserved2Out(64, 48, FORMAT_RGB888, 0, 0xA5);
    reserved2Out.image.sFormat = FORMAT_RESERVED_2;

    const struct {
        const char* what;
        Image* in;
        Image* out;
        Status status;
    } cases[] = {
        {"null input", nullptr, &rgbOut.image, ERROR_INVALID_PARAM},
        {"null output", &in.image, nullptr, ERROR_INVALID_PARAM},
        {"other format", &in.image, &nv21Out.image, ERROR_UNSUPPORTED},
        {"unwritable format", &reserved2In.image, &reserved2Out.image, ERROR_UNSUPPORTED},
        {"other size", &in.image, &smallOut.image, ERROR_INVALID_PARAM},
        {"pitch shorter than a row", &in.image, &badPitch.image, ERROR_INVALID_PARAM},
        {"no output pixels", &in.image, &noPixels.image, ERROR_INVALID_PARAM},
        {"no input pixels", &noPixels.image, &rgbOut.image, ERROR_INVALID_PARAM},
    };
    for (const auto& c : cases) {
        for (int32_t mode : {0, 1, 2, 4}) {
            EXPECT_EQ(object.EnhanceImage(c.in, 0, 0, mode, c.out), c.status) << c.what;
        }
    }
    EXPECT_FALSE(FileExists(logPath));
    EXPECT_FALSE(FileExists(imagePath));
    for (TestImage* t : {&rgbOut, &nv21Out, &smallOut, &badPitch, &reserved2Out})
        for (uint8_t b : t->storage) ASSERT_EQ(b, 0xA5);

    // An accepted call logs its input.
    EXPECT_EQ(Enhance(in, 2, rgbOut), SUCCESS);
    std::ifstream log(logPath);
    std::string first;
    std::getline(log, first);
    EXPECT_EQ(first, "EnhanceImage:input");
    std::string rest((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(rest.find("input image"), std::string::npos);
    EXPECT_NE(rest.find("mode"), std::string::npos);
    EXPECT_TRUE(FileExists(imagePath));
}

TEST(EnhanceImageNoInitTest, ModesThatNeedTheirStateRefuseBeforeInit) {
    ImageCorrectionCpu object;
    TestImage in(64, 48, FORMAT_RGB888), out(64, 48, FORMAT_RGB888, 0, 0xA5);
    FillImage(in);
    EXPECT_EQ(object.EnhanceImage(&in.image, 0, 0, ENHANCE_MODE_WHITEBOARD, &out.image),
              ERROR_INVALID_PARAM);
    EXPECT_EQ(object.EnhanceImage(&in.image, 0, 0, ENHANCE_MODE_AUTO, &out.image),
              ERROR_INVALID_PARAM);
    for (uint8_t b : out.storage) ASSERT_EQ(b, 0xA5);
    // The colour document path needs no state.
    EXPECT_EQ(object.EnhanceImage(&in.image, 0, 0, ENHANCE_MODE_COLOR_DOCUMENT, &out.image),
              SUCCESS);
}

// The result of an unpadded call is the enhanced RGB buffer written in the
// output's format.
TEST_F(EnhanceImageTest, AlignedImagesAreEnhancedInPlaceOfTheirFormat) {
    for (int32_t format : {FORMAT_RGB888, FORMAT_NV21}) {
        TestImage in(640, 480, format);
        FillImage(in);
        TestImage out(640, 480, format, 8, 0xA5), expected(640, 480, format, 8, 0xA5);
        ASSERT_EQ(Enhance(in, ENHANCE_MODE_COLOR_DOCUMENT, out), SUCCESS);
        ImageBuffer rgb, enhanced;
        ASSERT_EQ(ImageToBuffer(&in.image, FORMAT_RGB888, rgb), SUCCESS);
        ASSERT_EQ(EnhanceColorDocument(rgb, enhanced), 0);
        ASSERT_EQ(BufferToImage(enhanced, format, &expected.image), SUCCESS);
        EXPECT_EQ(out.storage, expected.storage) << format;
    }
}

// 641 x 481 is padded to 648 x 482 with zeros, enhanced and cropped: the
// result equals the top-left of enhancing the zero-padded image itself, and
// nothing outside the 641 x 481 pixels of the output is written.
TEST_F(EnhanceImageTest, UnalignedImagesArePaddedAndCroppedBack) {
    for (int32_t format : {FORMAT_RGB888, FORMAT_NV21}) {
        for (int32_t mode :
             {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_COLOR_DOCUMENT, ENHANCE_MODE_AUTO}) {
            const int32_t w = 641, h = 481;
            TestImage in(w, h, format);
            FillImage(in);
            TestImage padded(648, 482, format, 0, 0);
            const int32_t rowBytes = format == FORMAT_NV21 ? w : 3 * w;
            for (int32_t y = 0; y < h; ++y) memcpy(padded.Row(y), in.Row(y), rowBytes);
            if (format == FORMAT_NV21)
                for (int32_t y = 0; y < h / 2; ++y) memcpy(padded.ChromaRow(y), in.ChromaRow(y), w);
            TestImage paddedOut(648, 482, format);
            ASSERT_EQ(Enhance(padded, mode, paddedOut), SUCCESS);

            // A pitch unlike the padded image's, so that rows are copied one by one.
            TestImage out(w, h, format, 8, 0xA5);
            ASSERT_EQ(Enhance(in, mode, out), SUCCESS);
            for (int32_t y = 0; y < h; ++y) {
                ASSERT_EQ(memcmp(out.Row(y), paddedOut.Row(y), rowBytes), 0)
                    << "format " << format << " mode " << mode << " row " << y;
                for (int32_t k = rowBytes; k < out.image.nStrides[0]; ++k)
                    ASSERT_EQ(out.Row(y)[k], 0xA5) << "row " << y;
            }
            if (format == FORMAT_NV21) {
                for (int32_t y = 0; y < h / 2; ++y) {
                    ASSERT_EQ(memcmp(out.ChromaRow(y), paddedOut.ChromaRow(y), w), 0) << y;
                    for (int32_t k = w; k < out.image.nStrides[1]; ++k)
                        ASSERT_EQ(out.ChromaRow(y)[k], 0xA5);
                }
            }
            for (size_t k = out.used; k < out.storage.size(); ++k) ASSERT_EQ(out.storage[k], 0xA5);
        }
    }
}

// Grey and RGBA outputs receive their own layout (no packed RGB overrunning
// a one-byte-per-pixel block), padded or not.
TEST_F(EnhanceImageTest, GreyAndRgbaImagesKeepTheirLayout) {
    for (int32_t w : {640, 641}) {
        const int32_t h = w == 640 ? 480 : 481;
        TestImage rgbIn(w, h, FORMAT_RGB888), rgbOut(w, h, FORMAT_RGB888);
        // Grey content expanded to (g, g, g): the RGB888 path on it is the
        // reference.
        TestImage greyIn(w, h, FORMAT_GRAY);
        FillImage(greyIn);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) rgbIn.Row(y)[3 * x + c] = greyIn.Row(y)[x];
        TestImage rgbaIn(w, h, FORMAT_RGBA8888);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) rgbaIn.Row(y)[4 * x + c] = greyIn.Row(y)[x];
                rgbaIn.Row(y)[4 * x + 3] = 255;
            }
        for (int32_t mode : {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_COLOR_DOCUMENT}) {
            ASSERT_EQ(Enhance(rgbIn, mode, rgbOut), SUCCESS);
            TestImage greyOut(w, h, FORMAT_GRAY, 8, 0xA5), rgbaOut(w, h, FORMAT_RGBA8888, 8, 0xA5);
            ASSERT_EQ(Enhance(greyIn, mode, greyOut), SUCCESS);
            ASSERT_EQ(Enhance(rgbaIn, mode, rgbaOut), SUCCESS);
            TestImage expectedGrey(w, h, FORMAT_GRAY, 8, 0xA5);
            ASSERT_EQ(ConvertImage(&rgbOut.image, FORMAT_GRAY, &expectedGrey.image), SUCCESS);
            EXPECT_EQ(greyOut.storage, expectedGrey.storage) << w << " mode " << mode;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(rgbaOut.Row(y)[4 * x + c], rgbOut.Row(y)[3 * x + c]);
                    ASSERT_EQ(rgbaOut.Row(y)[4 * x + 3], 255);
                }
            for (size_t k = rgbaOut.used; k < rgbaOut.storage.size(); ++k)
                ASSERT_EQ(rgbaOut.storage[k], 0xA5);
        }
    }
}

TEST_F(EnhanceImageTest, OtherModeValuesChooseAutomatically) {
    TestImage in(320, 240, FORMAT_RGB888), out(320, 240, FORMAT_RGB888);
    FillImage(in);
    for (int32_t mode : {1, 3, 5, 99, -1}) {
        ObjectInternals::AutoEnhance(object)->lastDecision = AutoEnhanceDecision();
        ASSERT_EQ(Enhance(in, mode, out), SUCCESS) << mode;
        EXPECT_NE(ObjectInternals::AutoEnhance(object)->lastDecision.path,
                  AutoEnhanceDecision::PATH_NONE)
            << mode;
    }
    for (int32_t mode : {0, 2}) {
        ObjectInternals::AutoEnhance(object)->lastDecision = AutoEnhanceDecision();
        ASSERT_EQ(Enhance(in, mode, out), SUCCESS) << mode;
        EXPECT_EQ(ObjectInternals::AutoEnhance(object)->lastDecision.path,
                  AutoEnhanceDecision::PATH_NONE)
            << mode;
    }
}

TEST_F(EnhanceImageTest, AutomaticModeFollowsItsVerdicts) {
    ScopedProperty wbl("PERSIST_ORVA_IMAGECORRECT_WBL", nullptr);
    // A sharp board: whiteboard path, the same pixels as mode 0.
    TestImage board(640, 480, FORMAT_RGB888), autoOut(640, 480, FORMAT_RGB888),
        wbOut(640, 480, FORMAT_RGB888), colourOut(640, 480, FORMAT_RGB888);
    FillImage(board);
    {
        ScopedProperty blur("PERSIST_ORVA_IMAGECORRECT_BLURL", nullptr);
        ASSERT_EQ(Enhance(board, ENHANCE_MODE_AUTO, autoOut), SUCCESS);
    }
    const AutoEnhanceDecision d = ObjectInternals::AutoEnhance(object)->lastDecision;
    EXPECT_EQ(d.blurThreshold, 0.5f);
    EXPECT_LE(d.blurScore, 0.5f);
    EXPECT_EQ(d.whiteboard, 1);
    EXPECT_GE(d.groupFraction, 0.8f);
    EXPECT_EQ(d.path, AutoEnhanceDecision::PATH_WHITEBOARD);
    ASSERT_EQ(Enhance(board, ENHANCE_MODE_WHITEBOARD, wbOut), SUCCESS);
    EXPECT_EQ(autoOut.storage, wbOut.storage);

    // The threshold is read on every call: below the score, the colour path
    // runs without a whiteboard test.
    ScopedProperty blur("PERSIST_ORVA_IMAGECORRECT_BLURL", "0");
    ASSERT_EQ(Enhance(board, ENHANCE_MODE_AUTO, autoOut), SUCCESS);
    const AutoEnhanceDecision d2 = ObjectInternals::AutoEnhance(object)->lastDecision;
    EXPECT_EQ(d2.blurThreshold, 0.1f);
    if (d2.blurScore > 0.1f) {
        EXPECT_EQ(d2.whiteboard, -1);
        EXPECT_EQ(d2.path, AutoEnhanceDecision::PATH_COLOR);
        ASSERT_EQ(Enhance(board, ENHANCE_MODE_COLOR_DOCUMENT, colourOut), SUCCESS);
        EXPECT_EQ(autoOut.storage, colourOut.storage);
    }
}

TEST_F(EnhanceImageTest, FlatImageCountsAsSharpAndIsTestedForAWhiteboard) {
    TestImage in(640, 480, FORMAT_RGB888, 0, 200), out(640, 480, FORMAT_RGB888);
    ASSERT_EQ(Enhance(in, ENHANCE_MODE_AUTO, out), SUCCESS);
    const AutoEnhanceDecision d = ObjectInternals::AutoEnhance(object)->lastDecision;
    EXPECT_NE(d.blurScore, d.blurScore);  // not a number
    EXPECT_EQ(d.whiteboard, 1);
    EXPECT_EQ(d.path, AutoEnhanceDecision::PATH_WHITEBOARD);
}

TEST_F(EnhanceImageTest, TinyImagesInEveryMode) {
    const struct {
        int32_t w, h, format;
    } cases[] = {{1, 1, FORMAT_RGB888},   {3, 2, FORMAT_RGB888},    {9, 1, FORMAT_RGB888},
                 {2, 2, FORMAT_NV21},     {5, 3, FORMAT_NV21},      {1, 1, FORMAT_GRAY},
                 {3, 1, FORMAT_RGBA8888}, {3000, 1, FORMAT_RGB888}, {1, 1700, FORMAT_RGB888}};
    for (const auto& c : cases) {
        for (int32_t mode : {0, 1, 2, 4}) {
            TestImage in(c.w, c.h, c.format, 0, 120), out(c.w, c.h, c.format, 0, 0xA5);
            ASSERT_EQ(Enhance(in, mode, out), SUCCESS) << c.w << "x" << c.h << " mode " << mode;
            for (size_t k = out.used; k < out.storage.size(); ++k) ASSERT_EQ(out.storage[k], 0xA5);
        }
    }
}

TEST_F(EnhanceImageTest, DemoireModeAlwaysReleasesTheWorkspace) {
    TestImage in(64, 48, FORMAT_RGB888, 0, 128), out(64, 48, FORMAT_RGB888, 0, 0);
    ASSERT_EQ(Enhance(in, ENHANCE_MODE_DEMOIRE, out), SUCCESS);
    EXPECT_EQ(ObjectInternals::Workspace(object), nullptr);
}

}  // namespace
}  // namespace ORVA
