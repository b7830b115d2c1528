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
        EXPECT_NE(r.err.find(in + "/b.jpg: cannot decode"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("cannot write " + out + "/c.png: Is a directory"), std::string::npos)
            << r.err;
    }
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
