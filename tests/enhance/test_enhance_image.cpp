/*
 * Runs EnhanceImage on synthetic images and compares the outcome with what the enhancement
 * functions give when called directly, or with a second call that must agree. Pixel computes the
 * content, FillImage writes it in the format of the image, and the fixture's Enhance passes it to
 * the object under test. Outputs are mostly prefilled with 0xA5 or 0x5A, so a write into row
 * padding or behind the image shows up as a changed byte. The automatic mode records its choice in
 * the object's lastDecision, which the next automatic call overwrites, so tests reset it before a
 * call and copy it before the next. Helpers further down compare decisions, buffers and whiteboard
 * states field by field.
 */
#include <math.h>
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
#include "enhance/enhance_image.h"
#include "enhance/whiteboard.h"
#include "enhance_test_util.h"
#include "image/image_convert.h"
#include "image/runtime_logger.h"
#include "moire/spectrum_workspace.h"
#include "support/corrector.h"
#include "support/test_image.h"

namespace ORVA {
namespace {

using enhance_test::FillRgb;
using enhance_test::ScopedProperty;
using orva_test::TestImage;

// A slow blurred swell of light (scores as blurred).
bool smoothContent = false;

// Board-like RGB content: a light, unevenly lit surface with dark strokes.
uint8_t Pixel(int32_t x, int32_t y, int c) {
    // Stays between 60 and 180, so the cast cannot wrap. Adding c to the sine's argument shifts
    // the wave per channel, which keeps the three channels from being equal.
    if (smoothContent) return static_cast<uint8_t>(120 + 60 * sin(x * 0.01 + c) * cos(y * 0.013));
    // The first term darkens six rows out of every 84, broken into dashes of 16 pixels with gaps
    // of 4; the second adds steep thin diagonals. Pixel(4, 12, 0) has y / 6 = 2 and x / 4 = 1, so
    // it is a stroke of level 50, while Pixel(0, 12, 0) falls in a gap and keeps the paper level
    // 225.
    const bool stroke = ((y / 6) % 14 == 2 && (x / 4) % 5 != 0) || ((x * 3 + y) % 199 < 2);
    // The light drops one level for every 40 pixels of x + y: at the far corner of a 640 x 480
    // image (639 + 479) / 40 = 27 leaves 198.
    const int32_t base = 225 - (x + y) / 40;
    // Strokes are 50, 70 and 90 in channels 0 to 2 and the paper rises by 4 per channel, so a swap
    // of channels changes the pixels.
    const int32_t v = stroke ? 50 + 20 * c : base + 4 * c;
    // The paper never exceeds 225 + 8 = 233; the lower bound matters only once x + y passes about
    // 9000, where the base turns negative and the cast would wrap.
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Fills an image of any format with the board content (grey: channel 1).
void FillImage(TestImage& t) {
    // NV21 takes its own branch because its chroma is shared between pixels and cannot be written
    // one pixel at a time. The content is built as RGB888 first and converted into the planes of
    // the image.
    Image& im = t.img;
    const int32_t w = im.nWidth, h = im.nHeight;
    if (im.sFormat == FORMAT_NV21) {
        // CreateImage takes the height before the width. ImagePtr frees the temporary image on
        // both ways out of this branch.
        ImagePtr rgb(CreateImage(h, w, FORMAT_RGB888));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb->pData[y * rgb->nStrides[0] + 3 * x + c] = Pixel(x, y, c);
        // A fatal assertion in a helper returns from the helper only: the test is marked as
        // failed, but its body goes on with an image that may not be filled.
        ASSERT_EQ(ConvertImage(rgb.get(), FORMAT_NV21, &im), SUCCESS);
        return;
    }
    // A format that is not named here counts as one byte per pixel, so callers may pass only NV21,
    // RGB888, RGBA8888 and grey.
    const int bpp = im.sFormat == FORMAT_RGB888 ? 3 : im.sFormat == FORMAT_RGBA8888 ? 4 : 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = t.Row(y) + bpp * x;
            if (bpp == 1)
                p[0] = Pixel(x, y, 1);
            else {
                // RGBA repeats channel 1 in all three colours and so shows the same picture as a
                // grey image of the same size; RGB888 gets its three different channels.
                for (int c = 0; c < 3; ++c) p[c] = Pixel(x, y, bpp == 4 ? 1 : c);
                if (bpp == 4) p[3] = 255;
            }
        }
}

// Gives each test a fresh object that has passed its setup. Enhance takes the address of both
// images and so cannot pass null; tests of null arguments call the object directly.
class EnhanceImageTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an object
    // whose setup failed.
    void SetUp() override { ASSERT_EQ(corrector.status(), SUCCESS); }
    Status Enhance(TestImage& in, int32_t mode, TestImage& out) {
        return object.EnhanceImage(&in.img, 0, 0, mode, &out.img);
    }
    orva_test::Corrector corrector;
    // Bound by dereferencing corrector, which must therefore stay declared above it: members are
    // initialised in the order of their declaration.
    ImageCorrection& object = *corrector;
};

// Places the file in the directory named by ORVA_TEST_TMPDIR, or in /tmp when the variable is not
// set. The name is fixed, so leftovers of an earlier run can exist.
std::string TempPath(const char* name) {
    const char* dir = getenv("ORVA_TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

// Tests by opening for reading, so a file that exists but cannot be read counts as missing.
bool FileExists(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

// Each case breaks one argument, and the checks afterwards show that the refusal came before any
// output byte was written and before the input was logged. The accepted call at the end proves
// that the logger was working, since otherwise the missing files would prove nothing.
TEST_F(EnhanceImageTest, RefusedCallsWriteNothing) {
    const std::string logPath = TempPath("enhance_refused.log");
    const std::string imagePath = TempPath("enhance_refused.image");
    // Files left by an earlier run would make the later checks for missing files fail.
    remove(logPath.c_str());
    remove(imagePath.c_str());
    auto logger = std::make_unique<RuntimeLogger>(imagePath, logPath);
    // Has to be set before the next line, because the move leaves this pointer null.
    logger->enabled = true;
    ObjectInternals::ReplaceLogger(object, std::move(logger));

    TestImage in = TestImage::Padded(FORMAT_RGB888, 64, 48);
    FillImage(in);
    TestImage rgbOut = TestImage::Padded(FORMAT_RGB888, 64, 48, 0, 0xA5);
    TestImage nv21Out = TestImage::Padded(FORMAT_NV21, 64, 48, 0, 0xA5);
    TestImage smallOut = TestImage::Padded(FORMAT_RGB888, 64, 46, 0, 0xA5);
    TestImage badPitch = TestImage::Padded(FORMAT_RGB888, 64, 48, 0, 0xA5);
    // A row of 64 RGB pixels needs 192 bytes, and the pitch is set to 191, one byte too few. Both
    // stride fields get the value so that they agree with each other.
    badPitch.img.nStrides[0] = badPitch.img.nStride = 3 * 64 - 1;
    TestImage noPixels = TestImage::Padded(FORMAT_RGB888, 64, 48, 0, 0xA5);
    noPixels.img.pData = nullptr;
    TestImage reserved2In = TestImage::Padded(FORMAT_RGB888, 64, 48);
    // Input and output both carry the reserved format, so this refusal cannot be put down to two
    // formats that differ.
    reserved2In.img.sFormat = FORMAT_RESERVED_2;
    TestImage reserved2Out = TestImage::Padded(FORMAT_RGB888, 64, 48, 0, 0xA5);
    reserved2Out.img.sFormat = FORMAT_RESERVED_2;

    const struct {
        const char* what;
        Image* in;
        Image* out;
        Status status;
    } cases[] = {
        {"null input", nullptr, &rgbOut.img, ERROR_INVALID_PARAM},
        {"null output", &in.img, nullptr, ERROR_INVALID_PARAM},
        {"other format", &in.img, &nv21Out.img, ERROR_UNSUPPORTED},
        {"unwritable format", &reserved2In.img, &reserved2Out.img, ERROR_UNSUPPORTED},
        {"other size", &in.img, &smallOut.img, ERROR_INVALID_PARAM},
        {"pitch shorter than a row", &in.img, &badPitch.img, ERROR_INVALID_PARAM},
        {"no output pixels", &in.img, &noPixels.img, ERROR_INVALID_PARAM},
        {"no input pixels", &noPixels.img, &rgbOut.img, ERROR_INVALID_PARAM},
    };
    for (const auto& c : cases) {
        // The status must not depend on the mode: every bad argument is tried with each of these
        // values.
        for (int32_t mode : {0, 1, 2, 4}) {
            EXPECT_EQ(object.EnhanceImage(c.in, 0, 0, mode, c.out), c.status) << c.what;
        }
    }
    EXPECT_FALSE(FileExists(logPath));
    EXPECT_FALSE(FileExists(imagePath));
    // Compares whole blocks, row padding included. It has to run before the accepted call below,
    // which writes into rgbOut.
    for (TestImage* t : {&rgbOut, &nv21Out, &smallOut, &badPitch, &reserved2Out})
        for (uint8_t b : t->block) ASSERT_EQ(b, 0xA5);

    // An accepted call logs its input.
    EXPECT_EQ(Enhance(in, 2, rgbOut), SUCCESS);
    std::ifstream log(logPath);
    std::string first;
    std::getline(log, first);
    EXPECT_EQ(first, "EnhanceImage:input");
    // Reads what is left after the first line, so the two searches below cannot be satisfied by
    // the heading.
    std::string rest((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(rest.find("input image"), std::string::npos);
    EXPECT_NE(rest.find("mode"), std::string::npos);
    EXPECT_TRUE(FileExists(imagePath));
}

// Builds the object directly instead of through the fixture, so no initialisation has taken place.
// The two refused calls come first and share one output, which must still hold its filler before
// the colour document call writes to it.
TEST(EnhanceImageNoInitTest, ModesThatNeedTheirStateRefuseBeforeInit) {
    ImageCorrectionCpu object;
    TestImage in = TestImage::Padded(FORMAT_RGB888, 64, 48);
    TestImage out = TestImage::Padded(FORMAT_RGB888, 64, 48, 0, 0xA5);
    FillImage(in);
    EXPECT_EQ(object.EnhanceImage(&in.img, 0, 0, ENHANCE_MODE_WHITEBOARD, &out.img),
              ERROR_INVALID_PARAM);
    EXPECT_EQ(object.EnhanceImage(&in.img, 0, 0, ENHANCE_MODE_AUTO, &out.img), ERROR_INVALID_PARAM);
    for (uint8_t b : out.block) ASSERT_EQ(b, 0xA5);
    // The colour document path needs no state.
    EXPECT_EQ(object.EnhanceImage(&in.img, 0, 0, ENHANCE_MODE_COLOR_DOCUMENT, &out.img), SUCCESS);
}

// The result of an unpadded call is the enhanced RGB buffer written in the
// output's format.
TEST_F(EnhanceImageTest, AlignedImagesAreEnhancedInPlaceOfTheirFormat) {
    for (int32_t format : {FORMAT_RGB888, FORMAT_NV21}) {
        TestImage in = TestImage::Padded(format, 640, 480);
        FillImage(in);
        TestImage out = TestImage::Padded(format, 640, 480, 8, 0xA5);
        // Gets the same extra pitch and filler as out, so that comparing whole blocks checks the
        // pixels and the untouched padding at once.
        TestImage expected = TestImage::Padded(format, 640, 480, 8, 0xA5);
        ASSERT_EQ(Enhance(in, ENHANCE_MODE_COLOR_DOCUMENT, out), SUCCESS);
        ImageBuffer rgb, enhanced;
        ASSERT_EQ(ImageToBuffer(&in.img, FORMAT_RGB888, rgb), SUCCESS);
        ASSERT_EQ(EnhanceColorDocument(rgb, enhanced), 0);
        ASSERT_EQ(BufferToImage(enhanced, format, &expected.img), SUCCESS);
        EXPECT_EQ(out.block, expected.block) << format;
    }
}

// 641 x 481 is padded to 648 x 482 with zeros, enhanced and cropped: the
// result equals the top-left of enhancing the zero-padded image itself, and
// nothing outside the 641 x 481 pixels of the output is written.
TEST_F(EnhanceImageTest, UnalignedImagesArePaddedAndCroppedBack) {
    // The reference is made by the same object from an image padded by hand with seven zero
    // columns and one zero row. Comparing rows over the real width then leaves out whatever the
    // enhancement made of the padding.
    for (int32_t format : {FORMAT_RGB888, FORMAT_NV21}) {
        for (int32_t mode :
             {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_COLOR_DOCUMENT, ENHANCE_MODE_AUTO}) {
            const int32_t w = 641, h = 481;
            TestImage in = TestImage::Padded(format, w, h);
            FillImage(in);
            TestImage padded = TestImage::Padded(format, 648, 482, 0, 0);
            const int32_t rowBytes = format == FORMAT_NV21 ? w : 3 * w;
            for (int32_t y = 0; y < h; ++y) memcpy(padded.Row(y), in.Row(y), rowBytes);
            // The chroma has h / 2 = 240 rows for 481 luma rows, against 241 in the padded image,
            // whose last chroma row stays zero.
            if (format == FORMAT_NV21)
                for (int32_t y = 0; y < h / 2; ++y) memcpy(padded.ChromaRow(y), in.ChromaRow(y), w);
            TestImage paddedOut = TestImage::Padded(format, 648, 482);
            ASSERT_EQ(Enhance(padded, mode, paddedOut), SUCCESS);

            // A pitch unlike the padded image's, so that rows are copied one by one.
            TestImage out = TestImage::Padded(format, w, h, 8, 0xA5);
            ASSERT_EQ(Enhance(in, mode, out), SUCCESS);
            for (int32_t y = 0; y < h; ++y) {
                ASSERT_EQ(memcmp(out.Row(y), paddedOut.Row(y), rowBytes), 0)
                    << "format " << format << " mode " << mode << " row " << y;
                // Bytes between the end of the pixels and the pitch must keep the filler: a copy
                // of whole padded rows would change them.
                for (int32_t k = rowBytes; k < out.img.nStrides[0]; ++k)
                    ASSERT_EQ(out.Row(y)[k], 0xA5) << "row " << y;
            }
            if (format == FORMAT_NV21) {
                for (int32_t y = 0; y < h / 2; ++y) {
                    ASSERT_EQ(memcmp(out.ChromaRow(y), paddedOut.ChromaRow(y), w), 0) << y;
                    for (int32_t k = w; k < out.img.nStrides[1]; ++k)
                        ASSERT_EQ(out.ChromaRow(y)[k], 0xA5);
                }
            }
            // Covers the bytes of the block behind those the image uses, where a write of 648 x
            // 482 pixels would run over.
            for (size_t k = out.used; k < out.block.size(); ++k) ASSERT_EQ(out.block[k], 0xA5);
        }
    }
}

// Grey and RGBA outputs receive their own layout (no packed RGB overrunning
// a one-byte-per-pixel block), padded or not.
TEST_F(EnhanceImageTest, GreyAndRgbaImagesKeepTheirLayout) {
    // Width 640 goes with height 480 and needs no padding; 641 goes with 481 and takes the padded
    // route, so both ways of writing the output are covered.
    for (int32_t w : {640, 641}) {
        const int32_t h = w == 640 ? 480 : 481;
        TestImage rgbIn = TestImage::Padded(FORMAT_RGB888, w, h);
        TestImage rgbOut = TestImage::Padded(FORMAT_RGB888, w, h);
        // Grey content expanded to (g, g, g): the RGB888 path on it is the
        // reference.
        TestImage greyIn = TestImage::Padded(FORMAT_GRAY, w, h);
        FillImage(greyIn);
        // Copies through Row because the images may differ in pitch as well as in bytes per pixel.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) rgbIn.Row(y)[3 * x + c] = greyIn.Row(y)[x];
        TestImage rgbaIn = TestImage::Padded(FORMAT_RGBA8888, w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) rgbaIn.Row(y)[4 * x + c] = greyIn.Row(y)[x];
                rgbaIn.Row(y)[4 * x + 3] = 255;
            }
        for (int32_t mode : {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_COLOR_DOCUMENT}) {
            ASSERT_EQ(Enhance(rgbIn, mode, rgbOut), SUCCESS);
            TestImage greyOut = TestImage::Padded(FORMAT_GRAY, w, h, 8, 0xA5);
            TestImage rgbaOut = TestImage::Padded(FORMAT_RGBA8888, w, h, 8, 0xA5);
            ASSERT_EQ(Enhance(greyIn, mode, greyOut), SUCCESS);
            ASSERT_EQ(Enhance(rgbaIn, mode, rgbaOut), SUCCESS);
            TestImage expectedGrey = TestImage::Padded(FORMAT_GRAY, w, h, 8, 0xA5);
            // The expected grey comes from converting the enhanced RGB, not from enhancing grey
            // separately, which ties the grey output to the same conversion. The filler matches
            // that of greyOut, so whole blocks can be compared.
            ASSERT_EQ(ConvertImage(&rgbOut.img, FORMAT_GRAY, &expectedGrey.img), SUCCESS);
            EXPECT_EQ(greyOut.block, expectedGrey.block) << w << " mode " << mode;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(rgbaOut.Row(y)[4 * x + c], rgbOut.Row(y)[3 * x + c]);
                    // The enhancement works on three colours, so the fourth byte is checked on its
                    // own: it has to come out opaque.
                    ASSERT_EQ(rgbaOut.Row(y)[4 * x + 3], 255);
                }
            for (size_t k = rgbaOut.used; k < rgbaOut.block.size(); ++k)
                ASSERT_EQ(rgbaOut.block[k], 0xA5);
        }
    }
}

TEST_F(EnhanceImageTest, OtherModeValuesChooseAutomatically) {
    TestImage in = TestImage::Padded(FORMAT_RGB888, 320, 240);
    TestImage out = TestImage::Padded(FORMAT_RGB888, 320, 240);
    FillImage(in);
    for (int32_t mode : {1, 3, 5, 99, -1}) {
        // Without the reset, the path left by the previous pass of the loop would satisfy the
        // check even if this mode made no choice.
        ObjectInternals::AutoEnhance(object)->lastDecision = AutoEnhanceDecision();
        ASSERT_EQ(Enhance(in, mode, out), SUCCESS) << mode;
        EXPECT_NE(ObjectInternals::AutoEnhance(object)->lastDecision.path,
                  AutoEnhanceDecision::PATH_NONE)
            << mode;
    }
    // The opposite check: these modes name their path directly, so the decision must stay as it
    // was reset.
    for (int32_t mode : {0, 2}) {
        ObjectInternals::AutoEnhance(object)->lastDecision = AutoEnhanceDecision();
        ASSERT_EQ(Enhance(in, mode, out), SUCCESS) << mode;
        EXPECT_EQ(ObjectInternals::AutoEnhance(object)->lastDecision.path,
                  AutoEnhanceDecision::PATH_NONE)
            << mode;
    }
}

// Runs the automatic mode twice on one board, first with the default sharpness threshold and then
// with the property set to 0, and compares each result with the path called by its own mode.
TEST_F(EnhanceImageTest, AutomaticModeFollowsItsVerdicts) {
    ScopedProperty wbl("PERSIST_ORVA_IMAGECORRECT_WBL", nullptr);
    // A sharp board: whiteboard path, the same pixels as mode 0.
    TestImage board = TestImage::Padded(FORMAT_RGB888, 640, 480);
    TestImage autoOut = TestImage::Padded(FORMAT_RGB888, 640, 480);
    TestImage wbOut = TestImage::Padded(FORMAT_RGB888, 640, 480);
    TestImage colourOut = TestImage::Padded(FORMAT_RGB888, 640, 480);
    FillImage(board);
    {
        // Lives in a scope of its own so that this override has ended before the same property is
        // set again further down.
        ScopedProperty blur("PERSIST_ORVA_IMAGECORRECT_BLURL", nullptr);
        ASSERT_EQ(Enhance(board, ENHANCE_MODE_AUTO, autoOut), SUCCESS);
    }
    // Copied by value, because the next automatic call overwrites lastDecision.
    const AutoEnhanceDecision d = ObjectInternals::AutoEnhance(object)->lastDecision;
    EXPECT_EQ(d.blurThreshold, 0.5f);
    EXPECT_LE(d.blurScore, 0.5f);
    EXPECT_EQ(d.whiteboard, 1);
    EXPECT_GE(d.groupFraction, 0.8f);
    EXPECT_EQ(d.path, AutoEnhanceDecision::PATH_WHITEBOARD);
    ASSERT_EQ(Enhance(board, ENHANCE_MODE_WHITEBOARD, wbOut), SUCCESS);
    EXPECT_EQ(autoOut.block, wbOut.block);

    // The threshold is read on every call: below the score, the colour path
    // runs without a whiteboard test.
    ScopedProperty blur("PERSIST_ORVA_IMAGECORRECT_BLURL", "0");
    // The property value 0 yields a threshold of 0.1 rather than 0, so an image scoring 0.1 or
    // less still counts as sharp. That is why the checks on the colour path stand under a
    // condition.
    ASSERT_EQ(Enhance(board, ENHANCE_MODE_AUTO, autoOut), SUCCESS);
    const AutoEnhanceDecision d2 = ObjectInternals::AutoEnhance(object)->lastDecision;
    EXPECT_EQ(d2.blurThreshold, 0.1f);
    if (d2.blurScore > 0.1f) {
        // The value -1 means that the whiteboard test was not run, as opposed to a verdict from
        // it.
        EXPECT_EQ(d2.whiteboard, -1);
        EXPECT_EQ(d2.path, AutoEnhanceDecision::PATH_COLOR);
        ASSERT_EQ(Enhance(board, ENHANCE_MODE_COLOR_DOCUMENT, colourOut), SUCCESS);
        EXPECT_EQ(autoOut.block, colourOut.block);
    }
}

bool SameDecision(const AutoEnhanceDecision& a, const AutoEnhanceDecision& b) {
    // A flat image scores not-a-number, which is unequal even to itself, so a plain comparison
    // would call two identical decisions different. The second half accepts the pair when both
    // scores are not-a-number; with one such score and one of 0.3 it stays false.
    const bool sameScore =
        a.blurScore == b.blurScore || (a.blurScore != a.blurScore && b.blurScore != b.blurScore);
    return sameScore && a.blurThreshold == b.blurThreshold && a.whiteboard == b.whiteboard &&
           a.groupFraction == b.groupFraction && a.path == b.path;
}

// The choice alone (what the scan tool asks before it cleans a page) is the
// automatic mode's, for every format and for sizes that the paths pad; it
// leaves the image as it is, and a whiteboard choice enhanced from its
// analysis gives the automatic mode's pixels.
TEST_F(EnhanceImageTest, ChoosingAloneDecidesAsTheAutomaticMode) {
    const struct {
        int32_t format, w, h;
        const char* blurl;  // the sharpness threshold property, null: default
        uint8_t fill;       // 0: the board, else a flat image of that level
    } cases[] = {
        {FORMAT_RGB888, 640, 480, nullptr, 0},   {FORMAT_NV21, 642, 482, nullptr, 0},
        {FORMAT_RGB888, 643, 481, nullptr, 0},   {FORMAT_GRAY, 333, 221, nullptr, 0},
        {FORMAT_RGBA8888, 400, 300, nullptr, 0}, {FORMAT_RGB888, 640, 480, "0", 0},
        {FORMAT_NV21, 320, 240, "0", 0},         {FORMAT_RGB888, 64, 48, nullptr, 200},
    };
    bool sawColour = false, sawWhiteboard = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.w << "x" << c.h);
        ScopedProperty blur("PERSIST_ORVA_IMAGECORRECT_BLURL", c.blurl);
        // A fill of 0 serves as the mark for board content, so a flat black image cannot be
        // expressed in this table.
        TestImage in = TestImage::Padded(c.format, c.w, c.h, 0, c.fill);
        if (c.fill == 0) FillImage(in);
        const std::vector<uint8_t> before = in.block;
        // A reference to the live decision of the object, which changes with every call below;
        // chosen keeps the copy for the comparison.
        AutoEnhanceDecision& last = ObjectInternals::AutoEnhance(object)->lastDecision;
        last = AutoEnhanceDecision();
        ASSERT_EQ(ObjectInternals::ChooseAutoEnhancement(object, &in.img), SUCCESS);
        const AutoEnhanceDecision chosen = last;
        EXPECT_EQ(in.block, before);
        // A whiteboard choice is enhanced from its analysis: the automatic
        // mode's pixels.
        const bool whiteboard = chosen.path == AutoEnhanceDecision::PATH_WHITEBOARD;
        TestImage board = TestImage::Padded(c.format, c.w, c.h);
        if (whiteboard) {
            // Has to follow the choice directly, as it uses the analysis that the choice left in
            // the object. The automatic call below makes its own analysis and would replace it.
            ASSERT_EQ(ObjectInternals::EnhanceChosenWhiteboard(object, &in.img, &board.img),
                      SUCCESS);
        }
        last = AutoEnhanceDecision();
        TestImage out = TestImage::Padded(c.format, c.w, c.h);
        ASSERT_EQ(Enhance(in, ENHANCE_MODE_AUTO, out), SUCCESS);
        if (whiteboard) {
            EXPECT_EQ(board.block, out.block);
        }
        EXPECT_NE(chosen.path, AutoEnhanceDecision::PATH_NONE);
        EXPECT_TRUE(SameDecision(chosen, last))
            << chosen.path << " " << last.path << " " << chosen.blurScore << " " << last.blurScore;
        sawColour |= chosen.path == AutoEnhanceDecision::PATH_COLOR;
        sawWhiteboard |= chosen.path == AutoEnhanceDecision::PATH_WHITEBOARD;
    }
    // Guards the test itself: if a change of content or thresholds sent all cases down one path,
    // the comparisons would still pass while covering half of the behaviour.
    EXPECT_TRUE(sawColour && sawWhiteboard);
}

bool SameBuffer(const ImageBuffer& a, const ImageBuffer& b) {
    if (a.width != b.width || a.height != b.height || a.bytesPerPixel != b.bytesPerPixel)
        return false;
    // Goes through the row pointers and compares pixels only, so two buffers with different
    // pitches can be equal.
    for (int32_t y = 0; y < a.height; ++y)
        if (memcmp(a.rows[y], b.rows[y], static_cast<size_t>(a.width) * a.bytesPerPixel) != 0)
            return false;
    return true;
}

// Everything an analysis leaves in a whiteboard state.
bool SameWhiteboardState(const WhiteboardState& a, const WhiteboardState& b) {
    if (!SameBuffer(a.workImage, b.workImage)) return false;
    if (a.blocks.size() != b.blocks.size()) return false;
    for (size_t i = 0; i < a.blocks.size(); ++i)
        if (memcmp(a.blocks[i].colour, b.blocks[i].colour, 3) != 0 ||
            a.blocks[i].notBackground != b.blocks[i].notBackground)
            return false;
    // The fraction is compared by its bits, so two equal not-a-number values match, which they
    // would not with ==.
    return a.analysisFresh == b.analysisFresh && a.analysedWidth == b.analysedWidth &&
           a.analysedHeight == b.analysedHeight && a.scale == b.scale &&
           a.blockSize == b.blockSize && a.blockRows == b.blockRows &&
           a.blockCols == b.blockCols && a.groupSize == b.groupSize &&
           memcmp(&a.groupFraction, &b.groupFraction, sizeof(float)) == 0;
}

// The automatic mode reads NV21 and RGB888 images in place: working images,
// decision and whiteboard analysis equal those of the image's RGB888
// conversion (below and above the working size, strided, both verdicts and
// both paths), and the result is the same in place as into another image.
// A blurred image leaves the whiteboard state of an earlier analysis as it
// was, though its whiteboard reduction is made on the way.  At every size
// (whole-number reduction ratios and the working size or less too) the
// rows read give the whiteboard reduction and the colour document's value
// statistics on the way.
TEST_F(EnhanceImageTest, AutomaticModeReadsTheImageAsItsConversion) {
    ScopedProperty wbl("PERSIST_ORVA_IMAGECORRECT_WBL", nullptr);
    const struct {
        int32_t format, w, h;
        const char* blurl;
        bool smooth;
    } cases[] = {
        {FORMAT_NV21, 640, 480, nullptr, false},  {FORMAT_RGB888, 648, 482, nullptr, false},
        {FORMAT_NV21, 1296, 730, nullptr, false}, {FORMAT_RGB888, 1296, 730, "0", false},
        {FORMAT_NV21, 400, 1302, "0", false},     {FORMAT_RGB888, 2000, 16, nullptr, false},
        {FORMAT_NV21, 1296, 730, nullptr, true},  {FORMAT_NV21, 1280, 720, nullptr, false},
        {FORMAT_RGB888, 1920, 1080, "0", false},
    };
    bool sawColour = false, sawWhiteboard = false, sawBlurred = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.w << "x" << c.h);
        ScopedProperty blur("PERSIST_ORVA_IMAGECORRECT_BLURL", c.blurl);
        TestImage in = TestImage::Padded(c.format, c.w, c.h, 24);
        // The flag is global and read by every call of Pixel, so it is raised for this one fill
        // and dropped at once; left on, it would turn the boards of later cases into swells.
        smoothContent = c.smooth;
        FillImage(in);
        smoothContent = false;
        ImageBuffer rgb;
        ASSERT_EQ(ImageToBuffer(&in.img, FORMAT_RGB888, rgb), SUCCESS);
        // One state decides from the converted buffer, the other from the image itself. Both start
        // from the same earlier analysis, so whatever differs afterwards comes from how the image
        // was read.
        AutoEnhanceState fromBuffer, fromImage;
        ImageBuffer earlier;
        // A checkerboard of 40-pixel squares with levels 200 and 230: at x = 40, y = 0 the sum of
        // the quotients is 1, giving 200 + 30. Its analysis is what a blurred case must leave in
        // the state.
        FillRgb(earlier, 300, 200, [](int32_t x, int32_t y, uint8_t* p) {
            p[0] = p[1] = p[2] = static_cast<uint8_t>(200 + ((x / 40 + y / 40) & 1) * 30);
        });
        AnalyzeWhiteboard(fromBuffer.whiteboard, earlier);
        AnalyzeWhiteboard(fromImage.whiteboard, earlier);
        const AutoEnhanceDecision expected = DecideAutoEnhancement(fromBuffer, rgb);
        AutoEnhanceDecision decided;
        ColourValueStatistics values;
        // Begin sets the statistics up for the image size before the decision feeds them rows, and
        // Levels can be asked only after that. The level values are not compared here, only that
        // they could be produced.
        ASSERT_TRUE(values.Begin(c.w, c.h));
        ASSERT_TRUE(DecideAutoEnhancement(fromImage, in.img, decided, &values));
        float levels[256];
        EXPECT_TRUE(values.Levels(levels));
        // The earlier work image is kept aside, or the blurred image's own.
        EXPECT_FALSE(fromImage.spareWork.empty());
        EXPECT_TRUE(SameDecision(expected, decided));
        EXPECT_TRUE(SameDecision(expected, fromImage.lastDecision));
        EXPECT_TRUE(SameBuffer(fromBuffer.greyImage, fromImage.greyImage));
        EXPECT_TRUE(SameBuffer(fromBuffer.colourImage, fromImage.colourImage));
        EXPECT_TRUE(SameWhiteboardState(fromBuffer.whiteboard, fromImage.whiteboard));
        sawBlurred |= expected.whiteboard < 0;
        sawColour |= expected.path == AutoEnhanceDecision::PATH_COLOR;
        sawWhiteboard |= expected.path == AutoEnhanceDecision::PATH_WHITEBOARD;

        // The result: the chosen path's on the conversion, also in place.
        ImageBuffer enhanced;
        // The whiteboard path uses the analysis that the decision on rgb has just left in
        // fromBuffer; the colour path needs only the pixels.
        const PathResult done = expected.path == AutoEnhanceDecision::PATH_WHITEBOARD
                                    ? EnhanceWhiteboard(fromBuffer.whiteboard, rgb, enhanced)
                                    : EnhanceColorDocument(rgb, enhanced);
        ASSERT_EQ(done, kPathDone);
        TestImage want = TestImage::Padded(c.format, c.w, c.h, 24, 0x5A);
        ASSERT_EQ(BufferToImage(enhanced, c.format, &want.img), SUCCESS);
        TestImage out = TestImage::Padded(c.format, c.w, c.h, 24, 0x5A);
        ASSERT_EQ(Enhance(in, ENHANCE_MODE_AUTO, out), SUCCESS);
        EXPECT_EQ(out.block, want.block);
        // Comes last because it overwrites the input. The rows are then compared one by one, since
        // in was not created with the filler of want and its padding may differ.
        ASSERT_EQ(Enhance(in, ENHANCE_MODE_AUTO, in), SUCCESS);
        for (int32_t y = 0; y < c.h; ++y)
            ASSERT_EQ(memcmp(in.Row(y), want.Row(y),
                             static_cast<size_t>(c.w) * (c.format == FORMAT_NV21 ? 1 : 3)),
                      0)
                << y;
        if (c.format == FORMAT_NV21) {
            for (int32_t cy = 0; cy < c.h / 2; ++cy)
                ASSERT_EQ(memcmp(in.ChromaRow(cy), want.ChromaRow(cy), static_cast<size_t>(c.w)), 0)
                    << cy;
        }
    }
    EXPECT_TRUE(sawColour && sawWhiteboard && sawBlurred);
}

// Compares the status of choosing alone with that of the full call instead of naming a code, then
// checks that neither is a success. Each faulty input is paired with an output that has the same
// fault, so a mismatch between the two is not what gets refused.
TEST_F(EnhanceImageTest, ChoosingAloneRefusesWhatTheAutomaticModeRefuses) {
    TestImage good = TestImage::Padded(FORMAT_RGB888, 64, 48, 0, 200);
    TestImage out = TestImage::Padded(FORMAT_RGB888, 64, 48);
    TestImage bad = TestImage::Padded(FORMAT_RGB888, 64, 48, 0, 200);
    bad.img.sFormat = 77;
    TestImage empty = TestImage::Padded(FORMAT_RGB888, 64, 48, 0, 200);
    empty.img.nWidth = 0;
    TestImage outBad = TestImage::Padded(FORMAT_RGB888, 64, 48);
    outBad.img.sFormat = 77;
    TestImage outEmpty = TestImage::Padded(FORMAT_RGB888, 64, 48);
    outEmpty.img.nWidth = 0;
    EXPECT_EQ(ObjectInternals::ChooseAutoEnhancement(object, nullptr), ERROR_INVALID_PARAM);
    EXPECT_EQ(ObjectInternals::ChooseAutoEnhancement(object, &bad.img),
              object.EnhanceImage(&bad.img, 0, 0, ENHANCE_MODE_AUTO, &outBad.img));
    EXPECT_EQ(ObjectInternals::ChooseAutoEnhancement(object, &empty.img),
              object.EnhanceImage(&empty.img, 0, 0, ENHANCE_MODE_AUTO, &outEmpty.img));
    EXPECT_NE(ObjectInternals::ChooseAutoEnhancement(object, &bad.img), SUCCESS);
    EXPECT_NE(ObjectInternals::ChooseAutoEnhancement(object, &empty.img), SUCCESS);
    // After DeInit even a valid image is refused by all three calls, so this part must stay behind
    // the checks that need a working object.
    ASSERT_EQ(object.DeInit(), SUCCESS);
    EXPECT_EQ(ObjectInternals::ChooseAutoEnhancement(object, &good.img), ERROR_INVALID_PARAM);
    EXPECT_EQ(ObjectInternals::EnhanceChosenWhiteboard(object, &good.img, &out.img),
              ERROR_INVALID_PARAM);
    EXPECT_EQ(Enhance(good, ENHANCE_MODE_AUTO, out), ERROR_INVALID_PARAM);
}

TEST_F(EnhanceImageTest, FlatImageCountsAsSharpAndIsTestedForAWhiteboard) {
    TestImage in = TestImage::Padded(FORMAT_RGB888, 640, 480, 0, 200);
    TestImage out = TestImage::Padded(FORMAT_RGB888, 640, 480);
    ASSERT_EQ(Enhance(in, ENHANCE_MODE_AUTO, out), SUCCESS);
    const AutoEnhanceDecision d = ObjectInternals::AutoEnhance(object)->lastDecision;
    // Only a not-a-number value is unequal to itself, so this expects exactly that. Such a score
    // is also never greater than a threshold, which fits the verdict of sharp and the whiteboard
    // test that follows.
    EXPECT_NE(d.blurScore, d.blurScore);  // not a number
    EXPECT_EQ(d.whiteboard, 1);
    EXPECT_EQ(d.path, AutoEnhanceDecision::PATH_WHITEBOARD);
}

// Covers single pixels, single rows and columns, odd NV21 sizes and very long, thin images, where
// a reduced or halved dimension could reach zero. Only the status and the bytes behind the image
// are checked, not the pixel values.
TEST_F(EnhanceImageTest, TinyImagesInEveryMode) {
    const struct {
        int32_t w, h, format;
    } cases[] = {{1, 1, FORMAT_RGB888},   {3, 2, FORMAT_RGB888},    {9, 1, FORMAT_RGB888},
                 {2, 2, FORMAT_NV21},     {5, 3, FORMAT_NV21},      {1, 1, FORMAT_GRAY},
                 {3, 1, FORMAT_RGBA8888}, {3000, 1, FORMAT_RGB888}, {1, 1700, FORMAT_RGB888}};
    for (const auto& c : cases) {
        for (int32_t mode : {0, 1, 2, 4}) {
            TestImage in = TestImage::Padded(c.format, c.w, c.h, 0, 120);
            TestImage out = TestImage::Padded(c.format, c.w, c.h, 0, 0xA5);
            ASSERT_EQ(Enhance(in, mode, out), SUCCESS) << c.w << "x" << c.h << " mode " << mode;
            for (size_t k = out.used; k < out.block.size(); ++k) ASSERT_EQ(out.block[k], 0xA5);
        }
    }
}

TEST_F(EnhanceImageTest, DemoireModeLeavesNoAnalysisBehind) {
    TestImage in = TestImage::Padded(FORMAT_RGB888, 64, 48, 0, 128);
    TestImage out = TestImage::Padded(FORMAT_RGB888, 64, 48, 0, 0);
    ASSERT_EQ(Enhance(in, ENHANCE_MODE_DEMOIRE, out), SUCCESS);
    // The blocks stay for the next analysis; what they hold is no detection.
    const SpectrumWorkspace* ws = ObjectInternals::Workspace(object);
    // Fatal on purpose: the next line reads through the pointer.
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->analysed, 0);
}

}  // namespace
}  // namespace ORVA
