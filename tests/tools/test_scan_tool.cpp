// orva-scan end to end: the scan of the bundled sample photo, batch mode with
// a corrupt file, and exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kTool = ORVA_SCAN_PATH;
const std::string kExamples = ORVA_EXAMPLES_DIR;

std::string TempDir(const std::string& name) {
    const char* base = std::getenv("ORVA_TEST_TMPDIR");
    std::string dir = std::string(base ? base : "/tmp") + "/" + name;
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

struct ToolRun {
    int code;
    std::string out;
};

ToolRun Exec(const std::string& args) {
    std::string cmd = "'" + kTool + "' " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

struct Pt { double x, y; };

// Area of the intersection of two convex quadrilaterals by clipping
// (Sutherland-Hodgman), and Jaccard index from it.
double Area(const std::vector<Pt>& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Pt& u = p[i];
        const Pt& v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return std::abs(a) / 2;
}

std::vector<Pt> Clip(const std::vector<Pt>& subject, const std::vector<Pt>& clip) {
    // Orient the clip polygon counter-clockwise in the y-down frame's own sense.
    double s = 0;
    for (size_t i = 0; i < clip.size(); ++i) {
        const Pt& u = clip[i];
        const Pt& v = clip[(i + 1) % clip.size()];
        s += u.x * v.y - v.x * u.y;
    }
    std::vector<Pt> out = subject;
    for (size_t i = 0; i < clip.size() && !out.empty(); ++i) {
        Pt a = clip[i], b = clip[(i + 1) % clip.size()];
        auto inside = [&](const Pt& p) {
            double c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
            return s > 0 ? c >= 0 : c <= 0;
        };
        std::vector<Pt> in = out;
        out.clear();
        for (size_t j = 0; j < in.size(); ++j) {
            Pt p = in[j], q = in[(j + 1) % in.size()];
            bool pi = inside(p), qi = inside(q);
            if (pi) out.push_back(p);
            if (pi != qi) {
                double dx = q.x - p.x, dy = q.y - p.y;
                double ex = b.x - a.x, ey = b.y - a.y;
                double t = (ex * (p.y - a.y) - ey * (p.x - a.x)) / (ey * dx - ex * dy);
                out.push_back({p.x + t * dx, p.y + t * dy});
            }
        }
    }
    return out;
}

double Jaccard(const std::vector<Pt>& a, const std::vector<Pt>& b) {
    double inter = Area(Clip(a, b));
    return inter / (Area(a) + Area(b) - inter);
}

std::vector<Pt> ParseCorners(const std::string& json, const std::string& key) {
    // The eight numbers of the first "key":[[x,y],[x,y],[x,y],[x,y]] in the text.
    std::vector<Pt> pts;
    size_t pos = json.find("\"" + key + "\":");
    if (pos == std::string::npos) return pts;
    const char* p = json.c_str() + pos + key.size() + 3;
    double v[8];
    for (int i = 0; i < 8; ++i) {
        while (*p && *p != '-' && (*p < '0' || *p > '9')) ++p;
        char* end = nullptr;
        v[i] = std::strtod(p, &end);
        if (end == p) return pts;
        p = end;
    }
    for (int i = 0; i < 4; ++i) pts.push_back({v[2 * i], v[2 * i + 1]});
    return pts;
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(ScanTool, FindsThePageOfTheSamplePhoto) {
    const std::string dir = TempDir("scan_sample");
    ToolRun r = Exec("scan '" + kExamples + "/sample_photo.jpg' -o '" + dir + "/page.png' --overlay '" +
                 dir + "/found.png' --json");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(FileExists(dir + "/page.png"));
    EXPECT_TRUE(FileExists(dir + "/found.png"));
    EXPECT_NE(r.out.find("\"status\":\"SUCCESS\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"page\":{"), std::string::npos) << r.out;

    std::vector<Pt> found = ParseCorners(r.out, "corners");
    std::vector<Pt> truth = ParseCorners(ReadAll(kExamples + "/sample_photo.json"), "corners");
    ASSERT_EQ(found.size(), 4u) << r.out;
    ASSERT_EQ(truth.size(), 4u);
    EXPECT_GE(Jaccard(found, truth), 0.95) << r.out;
}

TEST(ScanTool, BatchSurvivesACorruptFile) {
    const std::string in = TempDir("scan_batch_in");
    const std::string out = TempDir("scan_batch_out");
    std::system(("cp '" + kExamples + "/sample_photo.jpg' '" + in + "/a.jpg'").c_str());
    std::ofstream(in + "/b.jpg") << "this is not a picture";
    std::system(("cp '" + kExamples + "/sample_photo.jpg' '" + in + "/c.jpg'").c_str());
    ToolRun r = Exec("scan '" + in + "' -o '" + out + "' --jobs 2 --enhance none");
    EXPECT_EQ(r.code, 1);  // one photo failed, the others were written
    EXPECT_TRUE(FileExists(out + "/a.png"));
    EXPECT_TRUE(FileExists(out + "/c.png"));
    EXPECT_FALSE(FileExists(out + "/b.png"));
    std::string summary = ReadAll(out + "/summary.jsonl");
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 3) << summary;
    EXPECT_NE(summary.find("b.jpg"), std::string::npos);
}

TEST(ScanTool, BatchKeepsPagesWhoseNamesClash) {
    const std::string in = TempDir("scan_clash_in");
    const std::string out = TempDir("scan_clash_out");
    std::system(("mkdir -p '" + in + "/x' '" + in + "/y' && cp '" + kExamples +
                 "/sample_photo.jpg' '" + in + "/x/p.jpg' && cp '" + kExamples +
                 "/sample_photo.jpg' '" + in + "/y/p.jpg'")
                    .c_str());
    ToolRun r = Exec("scan '" + in + "/x' '" + in + "/y' -o '" + out + "' --enhance none");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(FileExists(out + "/p_1.png"));
    EXPECT_TRUE(FileExists(out + "/p_2.png"));
}

TEST(ScanTool, ExitCodes) {
    const std::string dir = TempDir("scan_codes");
    std::ofstream(dir + "/bad.jpg") << "garbage";
    struct Case { std::string args; int code; };
    const Case cases[] = {
        {"", 2},
        {"--help", 0},
        {"--version", 0},
        {"no-such-command", 2},
        {"scan", 2},
        {"scan '" + dir + "/missing.jpg' -o '" + dir + "/p.png'", 3},
        {"scan '" + dir + "/bad.jpg' -o '" + dir + "/p.png'", 3},
        {"scan '" + kExamples + "/sample_photo.jpg' -o '" + dir + "/p.png' --enhance sparkle", 2},
        {"scan '" + kExamples + "/sample_photo.jpg' -o '/nonexistent-dir/p.png' --enhance none", 4},
        {"info '" + kExamples + "/sample_photo.jpg'", 0},
        {"info '" + dir + "/bad.jpg'", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(Exec(c.args).code, c.code) << c.args;
}

TEST(ScanTool, VersionString) {
    ToolRun r = Exec("--version");
    EXPECT_EQ(r.out, "orva-scan 1.4.0\n");
}

}  // namespace
