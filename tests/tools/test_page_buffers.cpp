// The page conversions and encoders the scan uses to hold fewer full-size
// copies: each must give the bytes of the plain whole-image form.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "common/page_orientation.h"
#include "common/pdf_document.h"
#include "common/toolkit.h"
#include "tools/tool_run.h"

namespace {

using tooltest::ReadAll;
using tooltest::TempDir;

// An image record over `bytes` (NV21: luma, then the chroma rows of each row
// pair; any height, so an odd one too).
ORVA::Image Record(std::vector<uint8_t>& bytes, int32_t format, int w, int h, int pitch) {
    const int channels = format == ORVA::FORMAT_GRAY     ? 1
                         : format == ORVA::FORMAT_NV21   ? 1
                         : format == ORVA::FORMAT_RGB888 ? 3
                                                         : 4;
    const size_t size =
        format == ORVA::FORMAT_NV21 ? size_t(pitch) * (h + (h + 1) / 2) : size_t(pitch) * h;
    bytes.resize(size);
    cv::Mat noise(1, int(size), CV_8UC1);
    cv::randu(noise, 0, 256);
    std::copy(noise.data, noise.data + size, bytes.begin());
    ORVA::Image im{};
    im.pData = bytes.data();
    im.nWidth = w;
    im.nHeight = h;
    im.nStride = im.nStrides[0] = pitch;
    im.nStrides[1] = format == ORVA::FORMAT_NV21 ? pitch : 0;
    im.sFormat = format;
    im.nChannels = channels == 1 ? 3 : channels;
    return im;
}

TEST(PageBuffers, ConversionsByRowsEqualTheWholeImageForms) {
    struct Case {
        int32_t format;
        int w, h, pitch;
    };
    const Case cases[] = {
        {ORVA::FORMAT_NV21, 64, 48, 64},    {ORVA::FORMAT_NV21, 40, 37, 48},  // odd height
        {ORVA::FORMAT_NV21, 8, 1, 8},       {ORVA::FORMAT_RGB888, 33, 21, 104},
        {ORVA::FORMAT_RGBA8888, 17, 9, 72}, {ORVA::FORMAT_GRAY, 19, 7, 24},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        const ORVA::Image im = Record(bytes, c.format, c.w, c.h, c.pitch);
        cv::Mat rgb, expected, grey;
        std::string error;
        ASSERT_TRUE(orvatool::ImageToRgb(im, rgb, error)) << error;
        cv::cvtColor(rgb, expected, cv::COLOR_RGB2GRAY);
        ASSERT_TRUE(orvatool::ImageToGrey(im, grey, error)) << error;
        ASSERT_EQ(grey.size(), expected.size());
        EXPECT_EQ(cv::norm(grey, expected, cv::NORM_INF), 0)
            << "format " << c.format << ", " << c.w << " x " << c.h;
        // Turned while converted, against turning the converted page.
        for (int rotation : {0, 90, 180, 270}) {
            cv::Mat turned;
            ASSERT_TRUE(orvatool::ImageToRgbTurned(im, rotation, turned, error)) << error;
            const cv::Mat want = orvatool::RotatePage(rgb, rotation);
            ASSERT_EQ(turned.size(), want.size()) << rotation;
            EXPECT_EQ(cv::norm(turned, want, cv::NORM_INF), 0)
                << "format " << c.format << ", " << c.w << " x " << c.h << ", turned " << rotation;
        }
    }
    ORVA::Image empty{};
    cv::Mat grey;
    std::string error;
    EXPECT_FALSE(orvatool::ImageToGrey(empty, grey, error));
}

// A page of noise (every channel differs) with a part cut out of a larger
// matrix, as a trimmed page is.
cv::Mat NoisePage(int w, int h) {
    cv::Mat big(h + 6, w + 10, CV_8UC3);
    cv::randu(big, 0, 256);
    return big(cv::Rect(3, 2, w, h));
}

TEST(PageBuffers, EncodingInPlaceGivesTheSameFileAndKeepsThePage) {
    const std::string dir = TempDir("page_buffers");
    // 37 rows: bands of the swap that do not divide the height.
    const cv::Mat page = NoisePage(45, 37);
    const cv::Mat before = page.clone();
    for (const char* ext : {".png", ".jpg", ".tif"}) {
        std::string error;
        const std::string a = dir + "/a" + ext, b = dir + "/b" + ext;
        ASSERT_TRUE(orvatool::SaveRgb(a, page, error, 80)) << error;
        cv::Mat inPlace = page;
        ASSERT_TRUE(orvatool::SaveRgbInPlace(b, inPlace, error, 80)) << error;
        EXPECT_EQ(ReadAll(a), ReadAll(b)) << ext;
        EXPECT_EQ(cv::norm(page, before, cv::NORM_INF), 0) << "page changed by " << ext;
    }
    std::string error;
    cv::Mat inPlace = page;
    EXPECT_FALSE(orvatool::SaveRgbInPlace(dir + "/c.bmp", inPlace, error));
    EXPECT_NE(error.find("unsupported extension"), std::string::npos) << error;
    EXPECT_EQ(cv::norm(page, before, cv::NORM_INF), 0);

    for (const int quality : {0, 85}) {
        orvatool::PdfImage plain, coded;
        ASSERT_TRUE(orvatool::EncodePdfImage(page, {0, quality}, plain, error)) << error;
        ASSERT_TRUE(orvatool::EncodePdfImage(inPlace, {0, quality}, coded, error)) << error;
        EXPECT_EQ(plain.data, coded.data) << "quality " << quality;
        EXPECT_EQ(plain.jpeg, coded.jpeg);
        EXPECT_EQ(cv::norm(page, before, cv::NORM_INF), 0);
    }
    cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(9));
    orvatool::PdfImage none;
    EXPECT_FALSE(orvatool::EncodePdfImage(grey, {0, 85}, none, error));
}

}  // namespace
