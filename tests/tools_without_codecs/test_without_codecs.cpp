// The tools' picture files where the image codecs' library cannot be loaded
// (this program is built with a codecs' file name that does not exist): the
// kinds left to the codecs fail with the loader's reason, JPEG and PNG are
// still read and written.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "common/image_files.h"

namespace {

TEST(ImageFilesWithoutCodecs, OnlyTheKindsLeftToTheCodecsFail) {
    cv::Mat rgb(24, 40, CV_8UC3);
    cv::randu(rgb, 0, 256);
    const std::string reason = "the image codecs (liborva-no-such-codecs.so) cannot be loaded: ";
    cv::Mat out;
    std::string error;
    const std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0};
    EXPECT_FALSE(orvatool::CodecsDecode(bmp, 1, out, error));
    EXPECT_EQ(error.rfind(reason, 0), 0u) << error;
    error.clear();
    std::vector<uint8_t> bytes;
    bool encoded = false;
    EXPECT_FALSE(orvatool::CodecsEncode(".webp", rgb, {}, bytes, encoded, error));
    EXPECT_EQ(error.rfind(reason, 0), 0u) << error;
    error.clear();
    EXPECT_FALSE(orvatool::CodecsRead("photo.bmp", 1, out, error));
    EXPECT_EQ(error.rfind(reason, 0), 0u) << error;
    EXPECT_FALSE(orvatool::CodecsLoaded());

    // PNG both ways, pixel for pixel; JPEG to the same size.
    ASSERT_TRUE(orvatool::EncodePng(rgb, false, bytes));
    ASSERT_EQ(orvatool::DecodeRgb(bytes, out), orvatool::DecodeOutcome::DECODED);
    EXPECT_EQ(cv::norm(out, rgb, cv::NORM_INF), 0);
    ASSERT_TRUE(orvatool::EncodeJpeg(rgb, false, 90, bytes));
    ASSERT_EQ(orvatool::DecodeRgb(bytes, out), orvatool::DecodeOutcome::DECODED);
    EXPECT_EQ(out.size(), rgb.size());
    ASSERT_TRUE(orvatool::EncodeTiff(rgb, false, bytes));
    EXPECT_FALSE(orvatool::CodecsLoaded());
}

}  // namespace
