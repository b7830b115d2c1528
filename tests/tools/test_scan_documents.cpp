// orva-scan scan as a document scanner: pages turned upright by their text,
// searchable PDFs of one photo or of a batch, the text beside them.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tool_run.h"

namespace {

const std::string kTool = ORVA_SCAN_PATH;
const std::string kMaker = MAKE_SAMPLE_PHOTO_PATH;
const std::string kExamples = ORVA_EXAMPLES_DIR;

using tooltest::ReadAll;
using tooltest::TempDir;

using Output = tooltest::ShellRun;

// Runs a shell command; stdout (and stderr when asked) in `out`.
Output Sh(const std::string& cmd, bool withErr = false) {
    return tooltest::Shell(cmd + (withErr ? " 2>&1" : " 2>/dev/null"));
}

Output Scan(const std::string& args, bool withErr = false) {
    return Sh("'" + kTool + "' scan " + args, withErr);
}

// The numbers after the first "key": in the text (n of them).
std::vector<double> Numbers(const std::string& json, const std::string& key, int n) {
    std::vector<double> v;
    size_t pos = json.find("\"" + key + "\":");
    if (pos == std::string::npos) return v;
    const char* p = json.c_str() + pos + key.size() + 3;
    for (int i = 0; i < n; ++i) {
        while (*p && *p != '-' && (*p < '0' || *p > '9')) ++p;
        char* end = nullptr;
        double x = std::strtod(p, &end);
        if (end == p) break;
        v.push_back(x);
        p = end;
    }
    return v;
}

// Page sizes in points from pdfinfo, in page order.
std::vector<cv::Size2d> PdfPageSizes(const std::string& pdf) {
    std::vector<cv::Size2d> sizes;
    std::istringstream in(Sh("pdfinfo -f 1 -l 1000 '" + pdf + "'").out);
    for (std::string line; std::getline(in, line);) {
        double w, h;
        if (std::sscanf(line.c_str(), "Page %*d size: %lf x %lf", &w, &h) == 2)
            sizes.push_back({w, h});
    }
    return sizes;
}

TEST(ScanDocuments, SamplePhotoBecomesASearchablePdfAndText) {
    const std::string dir = TempDir("scan_doc_sample");
    Output r = Scan("'" + kExamples + "/sample_photo.jpg' -o '" + dir +
                    "/scan.pdf' --ocr eng --text '" + dir + "/scan.txt' --json");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\"rotation\":0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"ocr\":{\"language\":\"eng\""), std::string::npos) << r.out;
    EXPECT_GT(Numbers(r.out, "words", 1).at(0), 100);
    EXPECT_GT(Numbers(r.out, "mean_confidence", 1).at(0), 80);
    // Upright already: the page's corners are the best candidate's.
    EXPECT_EQ(Numbers(r.out, "corners", 8),
              Numbers(r.out.substr(r.out.find("\"page\":")), "corners", 8));

    const std::string pdf = dir + "/scan.pdf";
    EXPECT_EQ(Sh("qpdf --check '" + pdf + "'").code, 0);
    std::vector<cv::Size2d> sizes = PdfPageSizes(pdf);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0].height, 841.89, 0.01);  // the long side is A4's by default
    const std::string layer = Sh("pdftotext '" + pdf + "' -").out;
    EXPECT_NE(layer.find("Quarterly Report"), std::string::npos) << layer;
    EXPECT_NE(ReadAll(dir + "/scan.txt").find("Quarterly Report"), std::string::npos);
}

TEST(ScanDocuments, TurnedPagesComeOutUpright) {
    const std::string dir = TempDir("scan_doc_turned");
    struct Case {
        int turn;
        int rotation;
    };
    for (const Case c : {Case{90, 270}, Case{180, 180}, Case{270, 90}}) {
        SCOPED_TRACE(c.turn);
        const std::string photo = dir + "/p" + std::to_string(c.turn) + ".jpg";
        const std::string labels = dir + "/p" + std::to_string(c.turn) + ".json";
        ASSERT_EQ(Sh("'" + kMaker + "' --seed 21 --turn " + std::to_string(c.turn) + " '" + photo +
                     "' '" + labels + "'")
                      .code,
                  0);
        Output r = Scan("'" + photo + "' -o '" + dir + "/page.png' --json");
        ASSERT_EQ(r.code, 0) << r.out;
        const std::string page = r.out.substr(r.out.find("\"page\":"));
        EXPECT_EQ(Numbers(page, "rotation", 1).at(0), c.rotation) << r.out;
        // The upright page starts at the page's true top-left corner.
        std::vector<double> corners = Numbers(page, "corners", 8);
        std::vector<double> truth = Numbers(ReadAll(labels), "corners", 8);
        ASSERT_EQ(corners.size(), 8u);
        ASSERT_EQ(truth.size(), 8u);
        EXPECT_LT(std::hypot(corners[0] - truth[0], corners[1] - truth[1]), 25) << r.out;
        // The written page is the upright one: as tall as the page is.
        cv::Mat written = cv::imread(dir + "/page.png");
        EXPECT_GT(written.rows, written.cols);
        // --orient off keeps the page as the corners come.
        Output off = Scan("'" + photo + "' -o '" + dir + "/off.png' --orient off --json");
        EXPECT_NE(off.out.find("\"rotation\":0,"), std::string::npos) << off.out;
    }
}

TEST(ScanDocuments, BatchPdfHasAPagePerPhotoInInputOrder) {
    const std::string in = TempDir("scan_doc_batch_in");
    const std::string out = TempDir("scan_doc_batch_out");
    ASSERT_EQ(Sh("'" + kMaker + "' --seed 30 '" + in + "/a.jpg' '" + in + "/a.json'").code, 0);
    std::system(("cp '" + kExamples + "/sample_photo.jpg' '" + in + "/c.jpg'").c_str());
    std::ofstream(in + "/b.jpg") << "not a photo";
    Output r = Scan("'" + in + "' -o '" + out + "/all.pdf' --jobs 2 --json");
    EXPECT_EQ(r.code, 1);  // b.jpg failed; the others are in the PDF
    const std::string pdf = out + "/all.pdf";
    EXPECT_EQ(Sh("qpdf --check '" + pdf + "'").code, 0);
    std::vector<cv::Size2d> sizes = PdfPageSizes(pdf);
    ASSERT_EQ(sizes.size(), 2u);
    const std::string summary = ReadAll(out + "/all.summary.jsonl");
    EXPECT_NE(summary.find("b.jpg\""), std::string::npos);
    EXPECT_NE(summary.find("DECODE_FAILED"), std::string::npos);

    // Page 1 is a.jpg, page 2 c.jpg: each the page a single scan writes,
    // within the PDF's JPEG coding and the renderer's resampling.
    int page = 0;
    for (const char* name : {"a", "c"}) {
        ++page;
        SCOPED_TRACE(name);
        const std::string png = out + "/" + name + ".png";
        ASSERT_EQ(Scan("'" + in + "/" + name + ".jpg' -o '" + png + "'").code, 0);
        cv::Mat want = cv::imread(png);
        ASSERT_FALSE(want.empty());
        EXPECT_NEAR(sizes[page - 1].width / sizes[page - 1].height, double(want.cols) / want.rows,
                    0.002);
        const std::string p = std::to_string(page);
        ASSERT_EQ(Sh("pdftoppm -png -f " + p + " -l " + p + " -scale-to-x " +
                     std::to_string(want.cols) + " -scale-to-y " + std::to_string(want.rows) +
                     " '" + pdf + "' '" + out + "/r" + p + "'")
                      .code,
                  0);
        cv::Mat got = cv::imread(out + "/r" + p + "-" + p + ".png");
        ASSERT_EQ(got.size(), want.size());
        cv::Mat diff;
        cv::absdiff(got, want, diff);
        EXPECT_LT(cv::mean(diff.reshape(1))[0], 4.0);
    }
}

TEST(ScanDocuments, FolderBatchTextAndLosslessPdf) {
    const std::string in = TempDir("scan_doc_text_in");
    const std::string out = TempDir("scan_doc_text_out");
    std::system(("cp '" + kExamples + "/sample_photo.jpg' '" + in + "/desk.jpg'").c_str());
    // A batch into a folder with --ocr: the text beside the page.
    ASSERT_EQ(Scan("'" + in + "' -o '" + out + "' --ocr eng").code, 0);
    EXPECT_NE(ReadAll(out + "/desk.txt").find("Quarterly Report"), std::string::npos);
    // --lossless: the PDF holds the page's pixels, not a JPEG.
    ASSERT_EQ(Scan("'" + in + "/desk.jpg' -o '" + out + "/desk.pdf' --lossless --dpi 100").code, 0);
    const std::string list = Sh("pdfimages -list '" + out + "/desk.pdf'").out;
    EXPECT_EQ(list.find("jpeg"), std::string::npos) << list;
    EXPECT_NE(list.find(" image "), std::string::npos) << list;
    std::vector<cv::Size2d> sizes = PdfPageSizes(out + "/desk.pdf");
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0].width, 752 * 72.0 / 100, 0.01);  // 752 x 964 px at 100 dpi
    EXPECT_NEAR(sizes[0].height, 964 * 72.0 / 100, 0.01);
}

TEST(ScanDocuments, RefusesOptionsThatDoNotFit) {
    const std::string dir = TempDir("scan_doc_args");
    const std::string photo = "'" + kExamples + "/sample_photo.jpg'";
    struct Case {
        std::string args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {photo + " -o '" + dir + "/p.png' --text '" + dir + "/t.txt'", 2, "--text needs --ocr"},
        {photo + " -o '" + dir + "/p.png' --ocr 'x y'", 2, "--ocr takes"},
        {photo + " -o '" + dir + "/p.png' --orient sideways", 2, "--orient must be"},
        {photo + " -o '" + dir + "/p.pdf' --dpi 0", 2, "--dpi"},
        {photo + " -o '" + dir + "/p.png' --lossless", 2, "are for a PDF"},
        {"'" + kExamples + "' -o '" + dir + "/o' --ocr eng --text '" + dir + "/t.txt'", 2,
         "--text is for one photo"},
        {photo + " -o '" + dir + "/p.png' --ocr qqq", 1, "tesseract-ocr-qqq"},
    };
    for (const Case& c : cases) {
        Output r = Scan(c.args, true);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // A language without data is reported as before any page is written,
    // with --json too (no result line).
    Output r = Scan(photo + " -o '" + dir + "/q.png' --ocr qqq --json", false);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("{"), std::string::npos) << r.out;
    struct stat st;
    EXPECT_NE(stat((dir + "/q.png").c_str(), &st), 0);
}

}  // namespace
