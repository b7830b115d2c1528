// orva-scan scan in batch mode: one summary line per photo in input order,
// failures named, pages named after their photos.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
        EXPECT_EQ(JsonField(lines[0], "path"), "clean");  // the default, auto-clean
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
    for (size_t at; (at = line.find(out)) != std::string::npos;)
        line.replace(at, out.size(), "OUT");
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
        ToolRun r =
            Exec("scan " + Quote(in) + " -o " + Quote(outs[k]) + " --jobs " + (k ? "4" : "1"));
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

// `count` copies of the sample photo in a fresh folder.
std::string SampleCopies(const std::string& name, int count) {
    const std::string in = TempDir(name);
    for (int i = 0; i < count; ++i) CopyFile(kSample, in + "/p" + std::to_string(10 + i) + ".jpg");
    return in;
}

TEST(ScanBatch, OutputOptions) {
    const std::string in = SampleCopies("batch_options_in", 2);
    const std::string out = TempDir("batch_options_out");
    const std::string overlays = out + "/overlays";
    ToolRun r = Exec("scan " + Quote(in) + " -o " + Quote(out) +
                     " --page-format jpg --quality 70 --overlay " + Quote(overlays) +
                     " --enhance none --inset 5 --json");
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* name : {"p10", "p11"}) {
        const std::string page = ReadAll(out + "/" + name + ".jpg");
        EXPECT_EQ(page.substr(0, 3), "\xFF\xD8\xFF") << name;
        EXPECT_EQ(ReadAll(overlays + "/" + name + ".png").substr(1, 3), "PNG") << name;
    }
    // --json echoes the summary lines; the page is 752 x 964 without the inset.
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines, Lines(ReadAll(out + "/summary.jsonl")));
    EXPECT_NE(lines[0].find("\"width\":678,\"height\":868,"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"overlay\":\"" + overlays + "/p10.png\""), std::string::npos);
}

// An absurd worker count is capped with a message unless forced; it never
// exceeds the photo count.
TEST(ScanBatch, WorkerCountIsCapped) {
    const std::string in = SampleCopies("batch_jobs_cap_in", 1);
    ToolRun r = Exec("scan " + Quote(in) + " -o " + Quote(TempDir("batch_jobs_cap")) +
                     " --enhance none --jobs 100000");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("--jobs 100000 capped at"), std::string::npos) << r.err;
    r = Exec("scan " + Quote(in) + " -o " + Quote(TempDir("batch_jobs_forced")) +
             " --enhance none --jobs 100000 --force-jobs");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.find("capped"), std::string::npos) << r.err;
}

// A second batch into a folder in use is refused; so is an output folder that
// holds input photos, and a summary that cannot be written is reported.
TEST(ScanBatch, RefusesToLoseData) {
    const std::string in = SampleCopies("batch_guard_in", 1);
    const std::string photo = ReadAll(in + "/p10.jpg");
    const std::string out = TempDir("batch_guard_out");
    const int fd = open((out + "/.orva-scan.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);  // another batch holds the folder
    ToolRun r = Exec("scan " + Quote(in) + " -o " + Quote(out) + " --enhance none");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(out + " is in use by another batch"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(out + "/summary.jsonl"));
    close(fd);

    for (const std::string& args :
         {Quote(in) + " -o " + Quote(in),
          Quote(in + "/p10.jpg") + " " + Quote(kSample) + " -o " + Quote(in + "/.")}) {
        r = Exec("scan " + args + " --enhance none");
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_NE(r.err.find("is an input folder"), std::string::npos) << r.err;
    }
    r = Exec("scan " + Quote(in) + " -o " + Quote(TempDir("batch_guard_same")) + " --overlay " +
             Quote(TempDir("batch_guard_same")) + " --enhance none");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--overlay needs a folder of its own"), std::string::npos) << r.err;
    EXPECT_EQ(FolderEntries(in), std::vector<std::string>{"p10.jpg"});
    EXPECT_EQ(ReadAll(in + "/p10.jpg"), photo);

    // A full disk under the summary: the reason, and an exit code that says so.
    const std::string full = TempDir("batch_guard_full");
    ASSERT_EQ(symlink("/dev/full", (full + "/summary.jsonl").c_str()), 0);
    r = Exec("scan " + Quote(in) + " -o " + Quote(full) + " --enhance none");
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("cannot write " + full + "/summary.jsonl: No space left on device"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("summary in"), std::string::npos) << r.err;
}

// --skip-existing resumes: photos with a page and a successful line keep
// their line; the others are scanned again.
TEST(ScanBatch, SkipExistingResumes) {
    const std::string in = SampleCopies("batch_resume_in", 3);
    std::ofstream(in + "/bad.jpg") << "not a picture";
    const std::string out = TempDir("batch_resume_out");
    ASSERT_EQ(Exec("scan " + Quote(in) + " -o " + Quote(out) + " --enhance none").code, 1);
    const std::vector<std::string> first = Lines(ReadAll(out + "/summary.jsonl"));
    ASSERT_EQ(first.size(), 4u);  // bad, p10, p11, p12
    std::remove((out + "/p11.png").c_str());
    ToolRun r = Exec("scan " + Quote(in) + " -o " + Quote(out) + " --enhance none --skip-existing");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("2 scanned, 1 failed, 2 skipped"), std::string::npos) << r.err;
    const std::vector<std::string> again = Lines(ReadAll(out + "/summary.jsonl"));
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[1], first[1]);  // kept, timing and all
    EXPECT_EQ(again[3], first[3]);
    EXPECT_NE(again[2], first[2]);  // scanned again: its page was gone
    EXPECT_EQ(JsonField(again[2], "status"), "SUCCESS");
    EXPECT_TRUE(FileExists(out + "/p11.png"));
    EXPECT_EQ(JsonField(again[0], "status"), "DECODE_FAILED");
}

// Ctrl-C: no new photos, the ones in flight finished, the summary of what was
// done, exit 130, and no page left half-written under any name.
TEST(ScanBatch, InterruptWritesWhatWasDone) {
    const std::string in = SampleCopies("batch_interrupt_in", 40);
    const std::string out = TempDir("batch_interrupt_out");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(kTool.c_str(), kTool.c_str(), "scan", in.c_str(), "-o", out.c_str(), "--jobs", "2",
              "--enhance", "none", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Interrupt once the first page is in the summary.
    const auto start = std::chrono::steady_clock::now();
    while (ReadAll(out + "/summary.jsonl").empty() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        usleep(5000);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::vector<std::string> lines = Lines(ReadAll(out + "/summary.jsonl"));
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LT(lines.size(), 40u);
    size_t pages = 0;
    for (const std::string& name : FolderEntries(out)) {
        if (name == "summary.jsonl" || name == ".orva-scan.lock") continue;
        EXPECT_EQ(name[0], 'p') << "left behind: " << name;
        ++pages;
    }
    EXPECT_EQ(pages, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(JsonField(lines[i], "status"), "SUCCESS") << lines[i];
        EXPECT_NE(lines[i].find("/p" + std::to_string(10 + i) + ".jpg\""), std::string::npos);
    }
}

// File names are bytes: one that is not UTF-8 is escaped so that the line
// stays valid JSON, and the byte can be recovered.
TEST(ScanBatch, NonUtf8NamesAreEscaped) {
    const std::string in = TempDir("batch_names_in");
    CopyFile(kSample, in + "/caf\xE9.jpg");
    CopyFile(kSample, in + "/na\xC3\xAFve.jpg");
    const std::string out = TempDir("batch_names_out");
    ASSERT_EQ(Exec("scan " + Quote(in) + " -o " + Quote(out) + " --enhance none").code, 0);
    const std::string summary = ReadAll(out + "/summary.jsonl");
    EXPECT_NE(summary.find("/caf\\udce9.jpg\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("/na\xC3\xAFve.jpg\""), std::string::npos) << summary;
    EXPECT_EQ(summary.find('\xE9'), std::string::npos);
    EXPECT_TRUE(FileExists(out + "/caf\xE9.png"));
}

}  // namespace
