// The document outputs of the tools: which way up a page is, its text, and
// the PDF of pages (checked with qpdf and rendered back with poppler).
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/page_orientation.h"
#include "common/page_text.h"
#include "common/pdf_document.h"
#include "common/words_file.h"
#include "tools/tool_run.h"

namespace {

const std::string kMaker = MAKE_SAMPLE_PHOTO_PATH;

using tooltest::ReadAll;
using tooltest::TempDir;

// A command's exit code and its stdout and stderr together.
using tooltest::ShellRun;

ShellRun Shell(const std::string& cmd) { return tooltest::Shell(cmd + " 2>&1"); }

// Share of the drawn words that were read (as a multiset).
double WordRecall(const std::vector<std::string>& drawn, const std::vector<std::string>& read) {
    std::map<std::string, int> left;
    for (const std::string& w : read) ++left[w];
    int hit = 0;
    for (const std::string& w : drawn)
        if (left[w]-- > 0) ++hit;
    return drawn.empty() ? 0 : double(hit) / drawn.size();
}

// A flat page with text from the sample renderer, as RGB.
struct FlatPage {
    cv::Mat rgb;
    std::vector<std::string> words;
};

const FlatPage& SeedPage() {
    static FlatPage page = [] {
        FlatPage p;
        // Tests run as parallel processes: each renders its own copy.
        const std::string dir = TempDir("documents_page_" + std::to_string(getpid()));
        EXPECT_EQ(
            Shell("'" + kMaker + "' --seed 5 '" + dir + "/p.jpg' '" + dir +
                  "/p.json' --flat-out '" + dir + "/flat.png' --words-out '" + dir + "/words.json'")
                .code,
            0);
        cv::Mat bgr = cv::imread(dir + "/flat.png");
        if (!bgr.empty()) cv::cvtColor(bgr, p.rgb, cv::COLOR_BGR2RGB);
        p.words = orvatool::DrawnWords(ReadAll(dir + "/words.json"));
        return p;
    }();
    return page;
}

TEST(PageOrientation, TurnsEachQuarterBackUpright) {
    const FlatPage& page = SeedPage();
    ASSERT_FALSE(page.rgb.empty());
    orvatool::OrientationDetector detector;
    std::string error;
    ASSERT_TRUE(detector.Open("eng", error)) << error;
    // The page shown at half size, as a small scan would give it.
    cv::Mat small;
    cv::resize(page.rgb, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    for (int turned : {0, 90, 180, 270}) {
        orvatool::PageOrientation o = detector.Detect(orvatool::RotatePage(small, turned));
        EXPECT_TRUE(o.decided) << turned;
        EXPECT_EQ(o.rotation, (360 - turned) % 360) << "page turned by " << turned;
    }
}

TEST(PageOrientation, PagesWithoutTextKeepTheirRotation) {
    orvatool::OrientationDetector detector;
    std::string error;
    ASSERT_TRUE(detector.Open("eng", error)) << error;
    cv::Mat blank(900, 700, CV_8UC3, cv::Scalar(240, 238, 230));
    cv::Mat picture(900, 700, CV_8UC3);
    cv::randu(picture, 0, 255);
    cv::GaussianBlur(picture, picture, cv::Size(0, 0), 6);
    cv::circle(picture, cv::Point(350, 450), 200, cv::Scalar(30, 90, 160), cv::FILLED);
    for (const cv::Mat& page : {blank, picture}) {
        orvatool::PageOrientation o = detector.Detect(page);
        EXPECT_EQ(o.rotation, 0);
        EXPECT_FALSE(o.decided);
    }
    EXPECT_EQ(detector.Detect(cv::Mat()).rotation, 0);
}

TEST(PageOrientation, EnginesLoadedWhenUsedGiveTheSameAnswers) {
    const FlatPage& page = SeedPage();
    ASSERT_FALSE(page.rgb.empty());
    orvatool::OrientationDetector loaded, whenUsed;
    std::string error;
    ASSERT_TRUE(loaded.Open("eng", error)) << error;
    whenUsed.OpenWhenUsed("eng");
    cv::Mat small;
    cv::resize(page.rgb, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    // The turned page (decided by the orientation data) and a blank one (no
    // verdict there: the windows are read with the language's data).
    std::vector<cv::Mat> pages;
    for (int turned : {0, 90, 180, 270}) pages.push_back(orvatool::RotatePage(small, turned));
    pages.push_back(cv::Mat(600, 500, CV_8UC3, cv::Scalar(240, 238, 230)));
    for (size_t i = 0; i < pages.size(); ++i) {
        const orvatool::PageOrientation a = loaded.Detect(pages[i]);
        cv::Mat grey;
        cv::cvtColor(pages[i], grey, cv::COLOR_RGB2GRAY);
        orvatool::PageOrientation b;
        ASSERT_TRUE(whenUsed.DetectGrey(grey, b, error)) << error;
        EXPECT_EQ(a.rotation, b.rotation) << i;
        EXPECT_EQ(a.decided, b.decided) << i;
        EXPECT_EQ(a.confidence, b.confidence) << i;
        EXPECT_STREQ(a.method, b.method) << i;
    }
    // A language without data fails where it is needed, naming its package.
    orvatool::OrientationDetector missing;
    missing.OpenWhenUsed("qqq");
    cv::Mat blank(600, 500, CV_8UC1, cv::Scalar(240));
    orvatool::PageOrientation o;
    EXPECT_FALSE(missing.DetectGrey(blank, o, error));
    EXPECT_NE(error.find("tesseract-ocr-qqq"), std::string::npos) << error;
    EXPECT_EQ(o.rotation, 0);
}

TEST(PageOrientation, CornersFollowTheTurnedPage) {
    // A 3 x 2 page whose pixels name the corner they sit in (1..4 from the
    // top-left, clockwise), and corners 10, 20, 30, 40 in the photo.
    cv::Mat page(2, 3, CV_8UC3, cv::Scalar(0, 0, 0));
    page.at<cv::Vec3b>(0, 0)[0] = 1;
    page.at<cv::Vec3b>(0, 2)[0] = 2;
    page.at<cv::Vec3b>(1, 2)[0] = 3;
    page.at<cv::Vec3b>(1, 0)[0] = 4;
    const int32_t corners[8] = {10, 11, 20, 21, 30, 31, 40, 41};
    for (int rotation : {0, 90, 180, 270}) {
        cv::Mat turned = orvatool::RotatePage(page, rotation);
        int32_t upright[8];
        orvatool::RotateCorners(corners, rotation, upright);
        const int w = turned.cols - 1, h = turned.rows - 1;
        const cv::Point at[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        for (int i = 0; i < 4; ++i) {
            const int corner = turned.at<cv::Vec3b>(at[i])[0];
            EXPECT_EQ(upright[2 * i], 10 * corner) << rotation << " corner " << i;
            EXPECT_EQ(upright[2 * i + 1], 10 * corner + 1);
        }
    }
}

TEST(PageText, ReadsTheDrawnWordsWithTheirBoxes) {
    const FlatPage& page = SeedPage();
    ASSERT_FALSE(page.rgb.empty());
    orvatool::TextReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open("eng", error)) << error;
    orvatool::PageText text = reader.Read(page.rgb);
    std::vector<std::string> read;
    for (const orvatool::TextWord& w : text.words) {
        read.push_back(w.text);
        EXPECT_TRUE((w.box & cv::Rect(0, 0, page.rgb.cols, page.rgb.rows)) == w.box);
    }
    EXPECT_GE(WordRecall(page.words, read), 0.9);
    EXPECT_GT(text.meanConfidence, 80);
    // The text holds the words line by line.
    EXPECT_NE(text.text.find(text.words[0].text), std::string::npos);
    EXPECT_GT(std::count(text.text.begin(), text.text.end(), '\n'), 10);

    // A small page is read enlarged; its boxes are in its own pixels.
    cv::Mat half;
    cv::resize(page.rgb, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    orvatool::PageText small = reader.Read(half);
    ASSERT_FALSE(small.words.empty());
    EXPECT_NEAR(small.words[0].box.x, text.words[0].box.x / 2.0, 4);
    EXPECT_NEAR(small.words[0].box.y, text.words[0].box.y / 2.0, 4);
}

TEST(PageText, MissingLanguageNamesItsPackage) {
    orvatool::TextReader reader;
    std::string error;
    EXPECT_FALSE(reader.Open("qqq", error));
    EXPECT_NE(error.find("tesseract-ocr-qqq"), std::string::npos) << error;
    EXPECT_TRUE(reader.Read(cv::Mat(10, 10, CV_8UC3, cv::Scalar(255, 255, 255))).words.empty());
}

TEST(PdfDocument, PagesPassTheCheckAndRenderBack) {
    const FlatPage& page = SeedPage();
    ASSERT_FALSE(page.rgb.empty());
    const std::string dir = TempDir("documents_pdf");
    // Page 1: the text page at 150 dpi as JPEG with its words; page 2 a
    // colour picture without text, lossless, at the A4 default.
    orvatool::TextReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open("eng", error)) << error;
    orvatool::PageText text = reader.Read(page.rgb);
    cv::Mat picture(600, 400, CV_8UC3);
    cv::randu(picture, 0, 255);
    cv::GaussianBlur(picture, picture, cv::Size(0, 0), 3);
    orvatool::PdfDocument pdf;
    orvatool::PdfPageOptions jpeg{150, 90}, lossless{0, 0};
    ASSERT_TRUE(pdf.AddPage(page.rgb, jpeg, &text, error)) << error;
    ASSERT_TRUE(pdf.AddPage(picture, lossless, nullptr, error)) << error;
    const std::string path = dir + "/pages.pdf";
    ASSERT_TRUE(pdf.Save(path, error)) << error;

    ShellRun check = Shell("qpdf --check '" + path + "'");
    EXPECT_EQ(check.code, 0) << check.out;
    ShellRun info = Shell("pdfinfo -f 1 -l 2 '" + path + "'");
    EXPECT_NE(info.out.find("Pages:           2"), std::string::npos) << info.out;
    // 1275 x 1650 px at 150 dpi = 612 x 792 pt; 400 x 600 px with the long
    // side 297 mm = 841.89 pt gives 561.26 x 841.89 pt.
    auto pageSize = [&](int n) {
        size_t at = info.out.find("Page    " + std::to_string(n) + " size:");
        double w = 0, h = 0;
        if (at != std::string::npos)
            std::sscanf(info.out.c_str() + at, "Page %*d size: %lf x %lf", &w, &h);
        return cv::Size2d(w, h);
    };
    EXPECT_NEAR(pageSize(1).width, 612, 0.01);
    EXPECT_NEAR(pageSize(1).height, 792, 0.01);
    EXPECT_NEAR(pageSize(2).width, 561.26, 0.01);
    EXPECT_NEAR(pageSize(2).height, 841.89, 0.01);

    // Rendered at the pixels' own resolution, each page is the image it
    // shows, within the error of its JPEG coding (none for the lossless page)
    // and the renderer's resampling (a mean of 1 to 2.5 levels).
    ASSERT_EQ(Shell("pdftoppm -png -r 150 -f 1 -l 1 '" + path + "' '" + dir + "/p1'").code, 0);
    ASSERT_EQ(Shell("pdftoppm -png -scale-to-x 400 -scale-to-y 600 -f 2 -l 2 '" + path + "' '" +
                    dir + "/p2'")
                  .code,
              0);
    auto meanDiff = [](const cv::Mat& a, const cv::Mat& b) {
        cv::Mat diff;
        cv::absdiff(a, b, diff);
        return cv::mean(diff.reshape(1))[0];
    };
    std::vector<uchar> coded;
    cv::imencode(".jpg", page.rgb, coded, {cv::IMWRITE_JPEG_QUALITY, 90});
    const double jpegError = meanDiff(cv::imdecode(coded, cv::IMREAD_UNCHANGED), page.rgb);
    struct Back {
        std::string file;
        cv::Mat want;
        double codingError;
    };
    for (const Back& b :
         {Back{dir + "/p1-1.png", page.rgb, jpegError}, Back{dir + "/p2-2.png", picture, 0.0}}) {
        cv::Mat got = cv::imread(b.file);
        ASSERT_FALSE(got.empty()) << b.file;
        cv::cvtColor(got, got, cv::COLOR_BGR2RGB);
        ASSERT_EQ(got.size(), b.want.size()) << b.file;
        EXPECT_LT(meanDiff(got, b.want), b.codingError + 3.0) << b.file;
    }
    // The lossless page holds exactly the pixels given.
    ASSERT_EQ(Shell("pdfimages -png -f 2 -l 2 '" + path + "' '" + dir + "/img'").code, 0);
    cv::Mat embedded = cv::imread(dir + "/img-000.png");
    ASSERT_FALSE(embedded.empty());
    cv::cvtColor(embedded, embedded, cv::COLOR_BGR2RGB);
    EXPECT_EQ(meanDiff(embedded, picture), 0.0);

    // The invisible layer gives back the words that were read.
    ShellRun words = Shell("pdftotext -f 1 -l 1 '" + path + "' -");
    std::istringstream in(words.out);
    std::vector<std::string> found;
    for (std::string w; in >> w;) found.push_back(w);
    std::vector<std::string> read;
    for (const orvatool::TextWord& w : text.words) read.push_back(w.text);
    EXPECT_GE(WordRecall(read, found), 0.95);
    EXPECT_TRUE(Shell("pdftotext -f 2 -l 2 '" + path + "' -").out.find_first_not_of(" \n\f") ==
                std::string::npos);
}

TEST(PdfDocument, FailuresAreReportedAndLeaveNoFile) {
    std::string error;
    orvatool::PdfDocument empty;
    EXPECT_FALSE(empty.Save(TempDir("documents_pdf_fail") + "/none.pdf", error));
    orvatool::PdfDocument pdf;
    EXPECT_FALSE(pdf.AddPage(cv::Mat(10, 10, CV_8UC1), {}, nullptr, error));
    ASSERT_TRUE(pdf.AddPage(cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3)), {}, nullptr, error));
    error.clear();
    EXPECT_FALSE(pdf.Save("/nonexistent-dir/out.pdf", error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    struct stat st;
    EXPECT_NE(stat("/nonexistent-dir/out.pdf", &st), 0);
}

TEST(PdfDocument, TextLayerEncoding) {
    struct Case {
        const char* utf8;
        const char* ansi;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xE9"},
        {"\xE2\x82\xAC"
         "5",
         "\x80"
         "5"},                                       // the euro sign
        {"\xE2\x80\x9Cq\xE2\x80\x9D", "\x93q\x94"},  // curly quotes
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},          // no Latin form
        {"a\xFF"
         "b\xC3",
         "a?b?"},  // broken UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(orvatool::ToWinAnsi(c.utf8), c.ansi) << c.utf8;
}

}  // namespace
