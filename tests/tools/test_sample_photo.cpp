// make_sample_photo: the bundled sample stays as it is, seeded photos come
// with a flat page and word boxes that match it, the light options change the
// photo only, and bad arguments are refused.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/words_file.h"
#include "tools/tool_run.h"

namespace {

const std::string kMaker = MAKE_SAMPLE_PHOTO_PATH;
const std::string kExamples = ORVA_EXAMPLES_DIR;

using tooltest::ReadAll;
using tooltest::TempDir;

int Make(const std::string& args) {
    int status = std::system(("'" + kMaker + "' " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The numbers after every occurrence of "key": [ in the text, in groups of n.
std::vector<std::vector<double>> Arrays(const std::string& json, const std::string& key, int n) {
    std::vector<std::vector<double>> out;
    const std::string tag = "\"" + key + "\": [";
    for (size_t pos = json.find(tag); pos != std::string::npos; pos = json.find(tag, pos + 1)) {
        const char* p = json.c_str() + pos + tag.size();
        std::vector<double> v;
        for (int i = 0; i < n; ++i) {
            while (*p && *p != '-' && (*p < '0' || *p > '9')) ++p;
            char* end = nullptr;
            v.push_back(std::strtod(p, &end));
            p = end;
        }
        out.push_back(v);
    }
    return out;
}

TEST(SamplePhoto, TheBundledSampleIsReproducedByteForByte) {
    const std::string dir = TempDir("sample_photo_repro");
    ASSERT_EQ(Make("'" + dir + "/s.jpg' '" + dir + "/s.json' --flat-out '" + dir +
                   "/flat.png' --words-out '" + dir + "/words.json'"),
              0);
    EXPECT_TRUE(ReadAll(dir + "/s.jpg") == ReadAll(kExamples + "/sample_photo.jpg"));
    EXPECT_EQ(ReadAll(dir + "/s.json"), ReadAll(kExamples + "/sample_photo.json"));
    // The sample's words include its title and body text.
    const std::string words = ReadAll(dir + "/words.json");
    EXPECT_NE(words.find("\"text\": \"Quarterly\", \"line\": 0"), std::string::npos);
    EXPECT_NE(words.find("\"text\": \"revenue\""), std::string::npos);
}

TEST(SamplePhoto, SeededSetHasFlatPagesWhoseWordBoxesHoldTheInk) {
    const std::string dir = TempDir("sample_photo_set");
    ASSERT_EQ(Make("--seed 40 --count 3 --out-dir '" + dir + "'"), 0);
    for (const char* stem : {"0040", "0041", "0042"}) {
        SCOPED_TRACE(stem);
        cv::Mat flat = cv::imread(dir + "/flat_" + stem + ".png", cv::IMREAD_GRAYSCALE);
        cv::Mat photo = cv::imread(dir + "/photo_" + stem + ".jpg");
        ASSERT_FALSE(flat.empty());
        ASSERT_FALSE(photo.empty());
        const std::string words = ReadAll(dir + "/words_" + stem + ".json");
        auto boxes = Arrays(words, "box", 4);
        ASSERT_GT(boxes.size(), 40u);
        // Every word box lies on the page and holds dark ink; blanking all
        // word and figure boxes leaves no ink outside them but the title rule
        // and the chart frame (a thin share of the page).
        cv::Mat rest = flat.clone();
        for (const auto& b : boxes) {
            cv::Rect r{int(b[0]), int(b[1]), int(b[2]), int(b[3])};
            ASSERT_EQ(r & cv::Rect(0, 0, flat.cols, flat.rows), r);
            double lo;
            cv::minMaxLoc(flat(r), &lo);
            EXPECT_LT(lo, 170);
            rest(r).setTo(255);
        }
        double inkOutside = cv::countNonZero(rest < 170) / double(flat.total());
        EXPECT_LT(inkOutside, 0.01);
        // The photo's corners lie inside the photo, the labels name the photo.
        const std::string labels = ReadAll(dir + "/photo_" + stem + ".json");
        EXPECT_NE(labels.find(std::string("\"file\": \"photo_") + stem + ".jpg\""),
                  std::string::npos);
        auto c = Arrays(labels, "corners", 8);
        ASSERT_EQ(c.size(), 1u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_GT(c[0][2 * i], 0);
            EXPECT_LT(c[0][2 * i], photo.cols);
            EXPECT_GT(c[0][2 * i + 1], 0);
            EXPECT_LT(c[0][2 * i + 1], photo.rows);
        }
    }
    // labels.json lists the set for the measuring programs.
    const std::string index = ReadAll(dir + "/labels.json");
    EXPECT_EQ(Arrays(index, "corners", 8).size(), 3u);
    EXPECT_NE(index.find("{\"file\": \"photo_0042.jpg\", \"kind\": \"doc\""), std::string::npos);
    // Different seeds draw different pages.
    EXPECT_NE(ReadAll(dir + "/words_0040.json"), ReadAll(dir + "/words_0041.json"));
}

TEST(SamplePhoto, LightOptionsChangeThePhotoNotThePageOrItsCorners) {
    const std::string dir = TempDir("sample_photo_light");
    auto run = [&](const std::string& name, const std::string& opts) {
        return Make("--seed 7 '" + dir + "/" + name + ".jpg' '" + dir + "/" + name +
                    ".json' --flat-out '" + dir + "/" + name + ".png' " + opts);
    };
    ASSERT_EQ(run("plain", ""), 0);
    ASSERT_EQ(run("again", ""), 0);
    ASSERT_EQ(run("lit", "--shadow 0.5 --cast 0.2 --uneven 0.6"), 0);
    ASSERT_EQ(run("turned", "--turn 180"), 0);
    EXPECT_TRUE(ReadAll(dir + "/plain.jpg") == ReadAll(dir + "/again.jpg"));  // deterministic
    EXPECT_TRUE(ReadAll(dir + "/plain.png") == ReadAll(dir + "/lit.png"));
    EXPECT_EQ(Arrays(ReadAll(dir + "/plain.json"), "corners", 8),
              Arrays(ReadAll(dir + "/lit.json"), "corners", 8));

    // The shadow, cast and fall-off spread the page's brightness and shift its colour.
    cv::Mat plain = cv::imread(dir + "/plain.jpg"), lit = cv::imread(dir + "/lit.jpg");
    auto c = Arrays(ReadAll(dir + "/plain.json"), "corners", 8)[0];
    std::vector<cv::Point> quad;
    for (int i = 0; i < 4; ++i) quad.emplace_back(int(c[2 * i]), int(c[2 * i + 1]));
    cv::Mat mask(plain.size(), CV_8U, cv::Scalar(0));
    cv::fillConvexPoly(mask, quad, cv::Scalar(255));
    cv::Scalar mp, sp, ml, sl;
    cv::meanStdDev(plain, mp, sp, mask);
    cv::meanStdDev(lit, ml, sl, mask);
    EXPECT_GT(sl[1], sp[1] * 1.3);
    double castPlain = std::abs(mp[2] - mp[0]), castLit = std::abs(ml[2] - ml[0]);
    EXPECT_GT(std::abs(castLit - castPlain), 8.0);

    // Turned by 180 degrees, the page's top-left corner is the lowest-right one.
    auto t = Arrays(ReadAll(dir + "/turned.json"), "corners", 8)[0];
    for (int i = 1; i < 4; ++i) EXPECT_GT(t[0] + t[1], t[2 * i] + t[2 * i + 1]);
}

TEST(SamplePhoto, RefusesBadArguments) {
    const std::string dir = TempDir("sample_photo_args");
    const std::string out = "'" + dir + "/p.jpg' '" + dir + "/p.json'";
    struct Case {
        std::string args;
        int code;
    };
    const Case cases[] = {
        {"", 2},
        {out + " --shadow 0.3", 2},  // light options need a seed
        {"--seed 3 " + out + " --shadow 1.5", 2},
        {"--seed 3 " + out + " --cast x", 2},
        {"--seed 3 " + out + " --turn 45", 2},
        {"--seed -1 " + out, 2},
        {"--seed 3 --count 2", 2},  // a set needs its folder
        {"--seed 3 --count 2 --out-dir '" + dir + "' " + out, 2},
        {"--seed 3 " + out + " --bogus 1", 2},
        {"--seed 3 '/nonexistent-dir/p.jpg' '" + dir + "/p.json'", 4},
        {"--seed 3 " + out + " --words-out '/nonexistent-dir/w.json'", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(Make(c.args), c.code) << c.args;
}

// The reader the measuring programs and the document tests use gives back
// the written words in order, and nothing for a page without words (the
// figures carry no text).
TEST(WordsFile, ReaderGivesTheWrittenWordsInOrder) {
    const std::string dir = TempDir("words_file");
    const std::vector<orvatool::DrawnWord> words = {{"Quarterly", 0, {10, 12, 80, 20}},
                                                    {"of", 1, {10, 40, 14, 12}},
                                                    {"of", 1, {30, 40, 14, 12}}};
    const std::vector<orvatool::DrawnFigure> figures = {{{5, 60, 30, 30}, {200, 40, 40}}};
    ASSERT_TRUE(
        orvatool::WriteWordsFile(dir + "/w.json", 120, 100, {250, 248, 240}, words, figures));
    const std::string json = ReadAll(dir + "/w.json");
    EXPECT_EQ(orvatool::DrawnWords(json), (std::vector<std::string>{"Quarterly", "of", "of"}));
    EXPECT_NE(json.find("\"paper\": [250, 248, 240]"), std::string::npos);
    ASSERT_TRUE(
        orvatool::WriteWordsFile(dir + "/none.json", 120, 100, {250, 248, 240}, {}, figures));
    EXPECT_TRUE(orvatool::DrawnWords(ReadAll(dir + "/none.json")).empty());
}

}  // namespace
