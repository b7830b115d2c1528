// orva-scan rectify end to end: the flat page of the sample photo for its
// known corners, in both camera formats, and the command-line errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "tools/tool_run.h"

namespace {

using tooltest::ToolRun;

const std::string kSample = tooltest::kSample;
const std::string kCorners = "512,118,1118,152,1262,1078,352,1012";

ToolRun Rectify(const std::string& args) { return tooltest::Exec("rectify " + args); }

std::string OutPath(const std::string& name) {
    const char* base = std::getenv("ORVA_TEST_TMPDIR");
    const std::string path = std::string(base ? base : "/tmp") + "/" + name;
    std::remove(path.c_str());
    return path;
}

// Width and height from a PNG file's header, or false.
bool PngSize(const std::string& path, int* w, int* h) {
    std::ifstream in(path, std::ios::binary);
    unsigned char hdr[24];
    if (!in.read(reinterpret_cast<char*>(hdr), sizeof hdr)) return false;
    if (hdr[1] != 'P' || hdr[2] != 'N' || hdr[3] != 'G') return false;
    *w = (hdr[16] << 24) | (hdr[17] << 16) | (hdr[18] << 8) | hdr[19];
    *h = (hdr[20] << 24) | (hdr[21] << 16) | (hdr[22] << 8) | hdr[23];
    return true;
}

TEST(RectifyTool, FlattensTheSamplePageInBothFormats) {
    for (const char* format : {"rgb", "nv21"}) {
        const std::string out = OutPath(std::string("rectify_") + format + ".png");
        const ToolRun r = Rectify("'" + kSample + "' --corners " + kCorners + " -o '" + out +
                                  "' --format " + format + " --json");
        ASSERT_EQ(r.code, 0) << format;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"width\":(\\d+),\"height\":(\\d+)")))
            << r.out;
        const int w = std::stoi(m[1]), h = std::stoi(m[2]);
        int pw = 0, ph = 0;
        ASSERT_TRUE(PngSize(out, &pw, &ph)) << out;
        EXPECT_EQ(pw, w);
        EXPECT_EQ(ph, h);
        EXPECT_EQ(w % 8, 0);
        EXPECT_EQ(h % 2, 0);
        // Neither side is shorter than measured in the photo (top edge about
        // 607 pixels, right edge about 937) nor longer than twice that.
        EXPECT_GE(w, 607);
        EXPECT_LE(w, 2 * 607 + 8);
        EXPECT_GE(h, 937);
        EXPECT_LE(h, 2 * 937 + 2);
    }
}

TEST(RectifyTool, CommandLineErrors) {
    const std::string out = OutPath("rectify_err.png");
    const std::string image = "'" + kSample + "'";
    EXPECT_EQ(Rectify(image + " -o '" + out + "'").code, 2);  // no corners
    EXPECT_EQ(Rectify(image + " --corners 1,2,3,4,5,6,7 -o '" + out + "'").code, 2);
    EXPECT_EQ(Rectify(image + " --corners a,b,c,d,e,f,g,h -o '" + out + "'").code, 2);
    EXPECT_EQ(Rectify(image + " --corners " + kCorners).code, 2);  // no output
    EXPECT_EQ(Rectify(image + " --corners " + kCorners + " -o '" + out + "' --format gray").code,
              2);
    EXPECT_EQ(Rectify(image + " --corners " + kCorners + " -o '" + out + "' --bogus 1").code, 2);
    EXPECT_EQ(Rectify("/nonexistent.jpg --corners " + kCorners + " -o '" + out + "'").code, 3);
    EXPECT_EQ(Rectify(image + " --corners " + kCorners + " -o /nonexistent-dir/x.png").code, 4);
}

}  // namespace
