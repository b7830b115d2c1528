// The debug logger's records, compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/image_correction_cpu.h"
#include "api/object_internals.h"
#include "image/runtime_logger.h"
#include "support/corrector.h"
#include "support/test_image.h"

namespace ORVA {
namespace {

std::string TempDir() {
    const char* d = std::getenv("ORVA_TEST_TMPDIR");
    return d != nullptr ? d : "/tmp";
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = TempDir() + "/logger_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        imagePath = base + ".image";
        logPath = base + ".log";
        std::remove(imagePath.c_str());
        std::remove(logPath.c_str());
    }
    RuntimeLogger Enabled() {
        RuntimeLogger l(imagePath, logPath);
        l.enabled = true;
        return l;
    }
    std::string imagePath, logPath;
};

TEST_F(LoggerTest, PropertyMustBeExactlyOne) {
    struct Case {
        const char* value;
        bool enabled;
    };
    const Case cases[] = {{"1", true},  {"true", false}, {"01", false},   {"1 ", false},
                          {"0", false}, {"", false},     {nullptr, false}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("ORVA_TEST_LOG_SWITCH", c.value, 1);
        else
            unsetenv("ORVA_TEST_LOG_SWITCH");
        RuntimeLogger l(imagePath, logPath);
        l.ReadEnableProperty("orva.test.log.switch");
        EXPECT_EQ(l.IsEnabled(), c.enabled) << (c.value ? c.value : "(unset)");
    }
    unsetenv("ORVA_TEST_LOG_SWITCH");
}

TEST_F(LoggerTest, DisabledTouchesNoFile) {
    RuntimeLogger l(imagePath, logPath);
    uint8_t px[16] = {};
    Image img{};
    img.pData = px;
    img.nWidth = img.nHeight = 4;
    img.nStride = 4;
    l.StartLog("t");
    l.DumpImage(img);
    l.LogInt("mode", 0);
    EXPECT_FALSE(Exists(logPath));
    EXPECT_FALSE(Exists(imagePath));
}

TEST_F(LoggerTest, RecordsHaveExactText) {
    RuntimeLogger l = Enabled();
    Image img{};
    img.nWidth = 640;
    img.nHeight = 480;
    img.nStride = 1920;
    img.nStrides[0] = 1920;
    img.nStrides[1] = 0;
    img.nStrides[2] = 0;
    img.sFormat = 4;
    img.nChannels = 3;
    RegionCandidate r{};
    const int32_t c[8] = {1, 2, 30, 4, 50, 60, 7, 80};
    for (int i = 0; i < 8; ++i) r.corners[i] = c[i];
    r.cost = -1.5f;
    char label[100];

    l.StartLog("GetRegionCandidates:input");
    l.LogImage("input image", img);
    l.LogRect("roi", Rect{1, 2, 3, 4});
    l.LogInt("mode", 0);
    FormatIndexedLabel(label, "RegionCandidates[%d]", 3);
    l.LogRegion(label, r);
    l.AppendTitle("GetRegionCandidates:result");

    const std::string expected =
        "GetRegionCandidates:input\n\n"
        "input image\n\tnWidth:640\n\tnHeight:480\n\tnStride:1920\n"
        "\tnStrides[0]:1920, nStrides[1]:0, nStrides[2]:0\n\tsFormat:4\n\tnChannels:3\n\n"
        "roi\n\tnLocX:1\n\tnLocY:2\n\tnWidth:3\n\tnHeight:4\n\n"
        "mode:0\n\n"
        "RegionCandidates[3]\n\tregion:(1,2), (30, 4), (50, 60), (7, 80)\n\tcost:-1.500000\n\n"
        "GetRegionCandidates:result\n\n";
    EXPECT_EQ(ReadFile(logPath), expected);

    l.StartLog("again");  // truncates
    EXPECT_EQ(ReadFile(logPath), "again\n\n");
}

TEST_F(LoggerTest, DumpSizesByFormat) {
    std::vector<uint8_t> block(640 * 480 * 3, 0x5A);
    struct Case {
        int32_t format, stride, s0, s1, s2;
        size_t bytes;
    };
    const Case cases[] = {
        {0, 640, 640, 0, 0, 307200},  // grey: height x nStride
        {1, 0, 640, 640, 0, 460800},  // NV21: luma + half-height chroma
        {2, 0, 640, 640, 0, 460800},
        {3, 0, 100, 200, 300, 288000},  // three full-height planes
        {4, 0, 1920, 0, 0, 921600},
        {9, 640, 640, 640, 640, 0},  // unknown: empty file
        // Known formats never dump past the block their record describes:
        // nStride beyond the pitch, unused pitches of packed formats, the
        // half chroma row of an odd height, a record the operations refuse.
        {0, 1920, 640, 0, 0, 307200},
        {4, 0, 1920, 1920, 1920, 921600},
        {3, 0, 100, -200, 300, 0},           // a negative pitch describes no memory
        {7, 0, INT32_MAX, INT32_MAX, 9, 0},  // beyond 2^31 - 1 bytes
        {0, 640, 0, 0, 0, 0},
        {4, 1920, 1919, 0, 0, 0},
    };
    RuntimeLogger l = Enabled();
    for (const Case& c : cases) {
        Image img{};
        img.pData = block.data();
        img.nWidth = 640;
        img.nHeight = 480;
        img.nStride = c.stride;
        img.nStrides[0] = c.s0;
        img.nStrides[1] = c.s1;
        img.nStrides[2] = c.s2;
        img.sFormat = c.format;
        std::remove(imagePath.c_str());
        l.DumpImage(img);
        ASSERT_TRUE(Exists(imagePath)) << "format " << c.format;
        EXPECT_EQ(ReadFile(imagePath).size(), c.bytes) << "format " << c.format;
    }
    // Three pitches near 2^31 times a height near 2^31 pass 2^63 (found by
    // fuzzing; the sanitizer build aborts on the overflow).
    {
        Image huge{};
        huge.pData = block.data();
        huge.nWidth = 1;
        huge.nHeight = INT32_MAX;
        huge.nStrides[0] = huge.nStrides[1] = huge.nStrides[2] = INT32_MAX;
        huge.sFormat = 3;
        l.DumpImage(huge);
        EXPECT_EQ(ReadFile(imagePath).size(), 0u);
    }
    // NV21 of odd height (found by fuzzing): h x nStrides[1] / 2 counts half
    // a chroma row more than the h / 2 rows the block holds.
    std::vector<uint8_t> odd(64 * 5 + 64 * 2, 0x33);
    Image img{};
    img.pData = odd.data();
    img.nWidth = 64;
    img.nHeight = 5;
    img.nStride = img.nStrides[0] = img.nStrides[1] = 64;
    img.sFormat = 1;
    l.DumpImage(img);
    EXPECT_EQ(ReadFile(imagePath).size(), odd.size());
}

// Both paths lead through a regular file, so neither can be opened: every
// record is lost, the file in the way keeps its bytes, and logging stays on.
TEST_F(LoggerTest, UnopenableFileLosesRecordSilently) {
    const std::string blocker = TempDir() + "/logger_blocker";
    remove(blocker.c_str());
    {
        FILE* f = fopen(blocker.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("keep", f);
        fclose(f);
    }
    RuntimeLogger l(blocker + "/x.image", blocker + "/x.log");
    l.enabled = true;
    l.StartLog("t");
    l.LogInt("mode", 1);
    uint8_t pixels[16] = {0};
    Image img{};
    img.pData = pixels;
    img.nWidth = 4;
    img.nHeight = 4;
    img.nStride = img.nStrides[0] = 4;
    img.sFormat = FORMAT_GRAY;
    l.DumpImage(img);
    EXPECT_EQ(ReadFile(blocker), "keep");
    EXPECT_TRUE(l.IsEnabled());
    remove(blocker.c_str());
}

// A scratch folder per test holding a victim file, and log paths in it that
// are set up as links or special files before the logger writes.
class LoggerLinkTest : public LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        dir =
            TempDir() + "/links_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Clear();
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        victim = dir + "/victim";
        imagePath = dir + "/log.image";
        logPath = dir + "/log.log";
    }
    void TearDown() override { Clear(); }
    void Clear() {
        for (const char* n : {"/victim", "/log.image", "/log.log", "/absent"})
            unlink((dir + n).c_str());
        rmdir(dir.c_str());
    }
    void WriteVictim() { std::ofstream(victim, std::ios::binary) << "keep me"; }
    // Every kind of record, the raw dump included.
    void LogEverything(RuntimeLogger& l) {
        uint8_t px[16];
        memset(px, 0x77, sizeof px);
        Image img{};
        img.pData = px;
        img.nWidth = img.nHeight = 4;
        img.nStride = img.nStrides[0] = 4;
        l.StartLog("title");
        l.AppendTitle("more");
        l.LogInt("mode", 0);
        l.LogImage("input image", img);
        l.DumpImage(img);
    }
    bool IsLink(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    std::string dir, victim;
};

TEST_F(LoggerLinkTest, NeverWritesThroughALinkOrSpecialFile) {
    enum Kind { kLinkToFile, kDanglingLink, kHardLink, kFifo };
    for (Kind kind : {kLinkToFile, kDanglingLink, kHardLink, kFifo}) {
        SCOPED_TRACE(kind);
        Clear();
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        if (kind != kDanglingLink) WriteVictim();
        const std::string target = kind == kDanglingLink ? dir + "/absent" : victim;
        for (const std::string& p : {imagePath, logPath}) {
            if (kind == kHardLink)
                ASSERT_EQ(link(target.c_str(), p.c_str()), 0);
            else if (kind == kFifo)
                ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);  // no reader: open must not block
            else
                ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0);
        }
        RuntimeLogger l = Enabled();
        LogEverything(l);
        if (kind == kDanglingLink) {
            EXPECT_FALSE(Exists(target)) << "the link's target was created";
        } else {
            EXPECT_EQ(ReadFile(victim), "keep me");
        }
        if (kind == kLinkToFile || kind == kDanglingLink) {
            EXPECT_TRUE(IsLink(imagePath));
            EXPECT_TRUE(IsLink(logPath));
        }
    }
}

TEST_F(LoggerLinkTest, FilesAreOwnerOnly) {
    RuntimeLogger l = Enabled();
    LogEverything(l);
    // A log left readable by others by an older build is narrowed.
    ASSERT_EQ(chmod(logPath.c_str(), 0644), 0);
    l.AppendTitle("again");
    for (const std::string& p : {imagePath, logPath}) {
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
    EXPECT_EQ(ReadFile(imagePath).size(), 16u);
    EXPECT_NE(ReadFile(logPath).find("title\n\nmore\n\nmode:0\n\n"), std::string::npos);
}

// An operation with logging on and both files pointing elsewhere still does
// its work and reports success; nothing reaches the link's target.
TEST_F(LoggerLinkTest, OperationSucceedsWhenTheLogIsALink) {
    WriteVictim();
    ASSERT_EQ(symlink(victim.c_str(), imagePath.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), logPath.c_str()), 0);
    orva_test::Corrector corrector;
    ASSERT_EQ(corrector.status(), SUCCESS);
    ImageCorrection& ic = *corrector;
    ObjectInternals::Logger(ic)->imagePath = imagePath;
    ObjectInternals::Logger(ic)->logPath = logPath;
    ObjectInternals::Logger(ic)->enabled = true;
    orva_test::TestImage frame(FORMAT_NV21, 64, 48, 0, 0, 128);
    RegionCandidate found[2];
    uint16_t n = 7;
    EXPECT_EQ(ic.GetRegionCandidates(&frame.img, Rect{0, 0, 64, 48}, 0, 2, &n, found), SUCCESS);
    EXPECT_LE(n, 2);
    uint8_t moire = 9;
    EXPECT_EQ(ic.DetectMoirePattern(&frame.img, &moire, nullptr), SUCCESS);
    EXPECT_EQ(ReadFile(victim), "keep me");
}

}  // namespace
}  // namespace ORVA
