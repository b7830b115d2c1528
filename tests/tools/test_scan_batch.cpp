// orva-scan scan in batch mode: one summary line per photo in input order,
// failures named, pages named after their photos.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/tool_run.h"

namespace {

using namespace tooltest;

// A batch of four photos, the second unreadable, the third's page blocked by
// a folder of its name, the fourth without a page outline: lines in input
// order whatever --jobs is, each outcome named in its line, each failure's
// reason on stderr.
TEST(ScanBatch, SummaryLinesNameEachOutcomeInInputOrder) {
    const std::string in = TempDir("batch_status_in");
    CopyFile(kSample, in + "/a.jpg");
    std::ofstream(in + "/b.jpg") << "this is not a picture";
    CopyFile(kSample, in + "/c.jpg");
    WriteFlatPicture(in + "/d.png", 64, 48);
    for (const char* jobs : {"1", "4"}) {
        const std::string out = TempDir(std::string("batch_status_out") + jobs);
        std::system(("mkdir -p " + Quote(out + "/c.png")).c_str());
        ToolRun r = Exec("scan " + Quote(in) + " -o " + Quote(out) + " --jobs " + jobs);
        EXPECT_EQ(r.code, 1) << jobs;  // some photos failed, the others were written
        EXPECT_TRUE(FileExists(out + "/a.png"));
        EXPECT_FALSE(FileExists(out + "/b.png"));
        const std::vector<std::string> lines = Lines(ReadAll(out + "/summary.jsonl"));
        ASSERT_EQ(lines.size(), 4u) << jobs;
        const char* names[] = {"/a.jpg", "/b.jpg", "/c.jpg", "/d.png"};
        const char* statuses[] = {"SUCCESS", "DECODE_FAILED", "WRITE_FAILED", "SUCCESS"};
        const char* found[] = {"true", "null", "true", "false"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_NE(lines[i].find(in + names[i]), std::string::npos) << jobs << lines[i];
            EXPECT_EQ(JsonField(lines[i], "status"), statuses[i]) << jobs << lines[i];
            EXPECT_EQ(JsonField(lines[i], "found"), found[i]) << jobs << lines[i];
        }
        EXPECT_EQ(JsonField(lines[0], "path"), "color");
        EXPECT_NE(lines[0].find("\"blur_score\":"), std::string::npos);
        // stderr is not a terminal here: the reasons are printed all the same.
        EXPECT_NE(r.err.find("cannot decode " + in + "/b.jpg"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("cannot write " + out + "/c.png: Is a directory"), std::string::npos)
            << r.err;
    }
}

// The line without its timing and with the output folder's name taken out.
std::string Comparable(std::string line, const std::string& out) {
    line = line.substr(0, line.find(",\"timing_ms\""));
    for (size_t at; (at = line.find(out)) != std::string::npos;) line.replace(at, out.size(), "OUT");
    return line;
}

// Reproducible batches: the same pages and lines with one worker or four,
// each page the one a single scan of its photo gives.
TEST(ScanBatch, ResultsDoNotDependOnTheWorkerCount) {
    const std::string in = TempDir("batch_jobs_in");
    ASSERT_EQ(std::system(("'" + std::string(MAKE_SAMPLE_PHOTO_PATH) + "' --seed 40 --count 4 " +
                           "--out-dir " + Quote(in) + " >/dev/null")
                              .c_str()),
              0);
    std::vector<std::string> lines[2];
    const std::string outs[2] = {TempDir("batch_jobs_1"), TempDir("batch_jobs_4")};
    for (int k = 0; k < 2; ++k) {
        ToolRun r = Exec("scan " + Quote(in) + " -o " + Quote(outs[k]) + " --jobs " +
                         (k ? "4" : "1"));
        ASSERT_EQ(r.code, 0) << r.err;
        lines[k] = Lines(ReadAll(outs[k] + "/summary.jsonl"));
    }
    ASSERT_EQ(lines[0].size(), 8u);  // four photos and their four flat pages
    ASSERT_EQ(lines[1].size(), lines[0].size());
    for (size_t i = 0; i < lines[0].size(); ++i)
        EXPECT_EQ(Comparable(lines[0][i], outs[0]), Comparable(lines[1][i], outs[1])) << i;
    for (const char* name : {"photo_0040.png", "photo_0043.png", "flat_0041.png"})
        EXPECT_EQ(ReadAll(outs[0] + "/" + name), ReadAll(outs[1] + "/" + name)) << name;
    const std::string single = TempDir("batch_jobs_single") + "/page.png";
    ASSERT_EQ(Exec("scan " + Quote(in + "/photo_0043.jpg") + " -o " + Quote(single)).code, 0);
    EXPECT_EQ(ReadAll(single), ReadAll(outs[1] + "/photo_0043.png"));
}

TEST(ScanBatch, KeepsPagesWhoseNamesClash) {
    const std::string in = TempDir("scan_clash_in");
    const std::string out = TempDir("scan_clash_out");
    std::system(("mkdir -p " + Quote(in + "/x") + " " + Quote(in + "/y")).c_str());
    CopyFile(kSample, in + "/x/p.jpg");
    CopyFile(kSample, in + "/y/p.jpg");
    ToolRun r = Exec("scan " + Quote(in + "/x") + " " + Quote(in + "/y") + " -o " + Quote(out) +
                     " --enhance none");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(FileExists(out + "/p_1.png"));
    EXPECT_TRUE(FileExists(out + "/p_2.png"));
}

}  // namespace
