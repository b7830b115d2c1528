// orva-scan scan end to end: the page of the bundled sample photo, what the
// result says about the path taken and about failures, and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/tool_run.h"

namespace {

using namespace tooltest;

// Runs the orva-scan binary as a child process through Exec and checks its exit code, stdout,
// stderr and the files it writes. Tests that write files first take a scratch folder from TempDir,
// which empties it on every run, so a leftover page cannot satisfy a check. Reports are checked by
// substring or with JsonField, and most cases sit in small tables whose loops name the failing
// command line. Only the sample photo test needs geometry: ParseCorners reads two outlines into Pt
// lists, and Jaccard measures their overlap with Clip and Area.
struct Pt {
    double x, y;
};

// Area of the intersection of two convex quadrilaterals by clipping
// (Sutherland-Hodgman), and Jaccard index from it.
double Area(const std::vector<Pt>& p) {
    // Shoelace formula: the cross products of neighbouring corners add up to twice the signed
    // area. For (0,0), (2,0), (2,1), (0,1) they are 0, 2, 2 and 0, so the area is 2. An empty
    // polygon skips the loop and gives 0.
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Pt& u = p[i];
        // The modulo joins the last corner back to the first.
        const Pt& v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    // The sign depends only on the direction the corners are listed in, so dropping it lets
    // callers pass either order.
    return std::abs(a) / 2;
}

// Cuts the subject by one edge of the clip polygon after another and returns what is left,
// possibly nothing. The clip polygon must be convex, since every edge is treated as an endless
// line with one inner side.
std::vector<Pt> Clip(const std::vector<Pt>& subject, const std::vector<Pt>& clip) {
    // Orient the clip polygon counter-clockwise in the y-down frame's own sense.
    double s = 0;
    // Only the sign of s is used later: it tells which side of each edge is the inner one, so both
    // corner orders of the clip polygon work.
    for (size_t i = 0; i < clip.size(); ++i) {
        const Pt& u = clip[i];
        const Pt& v = clip[(i + 1) % clip.size()];
        s += u.x * v.y - v.x * u.y;
    }
    std::vector<Pt> out = subject;
    // Once nothing is left the polygons do not overlap, and the remaining edges can be skipped.
    for (size_t i = 0; i < clip.size() && !out.empty(); ++i) {
        Pt a = clip[i], b = clip[(i + 1) % clip.size()];
        // The cross product c tells the side of the line a-b on which p lies. For the square
        // (0,0), (2,0), (2,2), (0,2), s is 8 and the first edge gives c = 2 * p.y, so points with
        // y >= 0 are inside. Points exactly on the line count as inside for either orientation.
        auto inside = [&](const Pt& p) {
            double c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
            return s > 0 ? c >= 0 : c <= 0;
        };
        // Each edge works on the result of the edge before it, so the output has to be moved aside
        // before it is emptied.
        std::vector<Pt> in = out;
        out.clear();
        for (size_t j = 0; j < in.size(); ++j) {
            Pt p = in[j], q = in[(j + 1) % in.size()];
            bool pi = inside(p), qi = inside(q);
            // The kept corner goes in before the crossing point of the side that leaves it, which
            // keeps the output in boundary order, as Area requires.
            if (pi) out.push_back(p);
            // One end inside and the other outside means that the side p-q crosses the line and
            // that the divisor below, the difference of the two c values, does not vanish.
            if (pi != qi) {
                double dx = q.x - p.x, dy = q.y - p.y;
                double ex = b.x - a.x, ey = b.y - a.y;
                // t is the fraction of the way from p to q at which the line is met. With a =
                // (2,0), b = (2,2), p = (1,1) and q = (3,1) it is 2 / 4 = 0.5, which gives the
                // point (2,1).
                double t = (ex * (p.y - a.y) - ey * (p.x - a.x)) / (ey * dx - ex * dy);
                out.push_back({p.x + t * dx, p.y + t * dy});
            }
        }
    }
    return out;
}

// Shared area divided by the area of the union: 1 for equal outlines, 0 for separate ones. Two 2 x
// 2 squares shifted by 1 share 2 and cover 4 + 4 - 2 = 6, which gives 0.33. The second outline
// must be convex because it does the clipping, and two empty lists would divide 0 by 0.
double Jaccard(const std::vector<Pt>& a, const std::vector<Pt>& b) {
    double inter = Area(Clip(a, b));
    return inter / (Area(a) + Area(b) - inter);
}

std::vector<Pt> ParseCorners(const std::string& json, const std::string& key) {
    // The eight numbers of the first "key":[[x,y],[x,y],[x,y],[x,y]] in the text.
    std::vector<Pt> pts;
    // The quotes and the colon are part of the search, so a longer key that merely contains this
    // one does not match.
    size_t pos = json.find("\"" + key + "\":");
    if (pos == std::string::npos) return pts;
    // The 3 steps over the two quotes and the colon around the key.
    const char* p = json.c_str() + pos + key.size() + 3;
    double v[8];
    // Everything that cannot start a number is skipped, so brackets, commas and spaces need no
    // parsing, but the nesting is not checked either.
    for (int i = 0; i < 8; ++i) {
        while (*p && *p != '-' && (*p < '0' || *p > '9')) ++p;
        char* end = nullptr;
        v[i] = std::strtod(p, &end);
        // Nothing was converted, as happens when the text ends early. The list is still empty
        // here, so a caller gets either four points or none.
        if (end == p) return pts;
        p = end;
    }
    for (int i = 0; i < 4; ++i) pts.push_back({v[2 * i], v[2 * i + 1]});
    return pts;
}

TEST(ScanTool, FindsThePageOfTheSamplePhoto) {
    const std::string dir = TempDir("scan_sample");
    ToolRun r = Exec("scan '" + kExamples + "/sample_photo.jpg' -o '" + dir +
                     "/page.png' --overlay '" + dir + "/found.png' --json");
    // The report goes into the failure message, and the test stops here because the checks below
    // depend on a finished scan.
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(FileExists(dir + "/page.png"));
    EXPECT_TRUE(FileExists(dir + "/found.png"));
    EXPECT_NE(r.out.find("\"status\":\"SUCCESS\""), std::string::npos) << r.out;
    // The opening brace matters: a failed scan reports a page of null.
    EXPECT_NE(r.out.find("\"page\":{"), std::string::npos) << r.out;

    std::vector<Pt> found = ParseCorners(r.out, "corners");
    std::vector<Pt> truth = ParseCorners(ReadAll(kExamples + "/sample_photo.json"), "corners");
    // Both sizes are settled before Jaccard runs, because an empty list means that ParseCorners
    // found no complete outline.
    ASSERT_EQ(found.size(), 4u) << r.out;
    ASSERT_EQ(truth.size(), 4u);
    // Areas do not depend on which corner comes first or on the direction, so the two outlines may
    // list their corners differently.
    EXPECT_GE(Jaccard(found, truth), 0.95) << r.out;
}

// The stages of a single scan run back to back from the process start, so
// that they add up to the time the command took: "total" is their sum, and
// every stage, "startup" included, is there and not negative.
TEST(ScanTool, TimingStagesAddUpToTheTotal) {
    const std::string dir = TempDir("scan_timing");
    ToolRun r = Exec("scan '" + kExamples + "/sample_photo.jpg' -o '" + dir + "/page.png' --json");
    ASSERT_EQ(r.code, 0) << r.out;
    const size_t at = r.out.find("\"timing_ms\":{");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Cutting at the first closing brace keeps the lookups below inside this object, so a key of
    // the same name elsewhere in the report is not picked up. It relies on the object holding no
    // nested one.
    const std::string timing = r.out.substr(at, r.out.find('}', at) - at);
    // A missing key gives -1, which no valid stage can have, so the check for non-negative values
    // also catches an absent stage.
    auto value = [&](const std::string& key) {
        const size_t k = timing.find("\"" + key + "\":");
        return k == std::string::npos ? -1.0 : std::atof(timing.c_str() + k + key.size() + 3);
    };
    double sum = 0.0;
    for (const char* stage :
         {"startup", "decode", "detect", "dims", "rectify", "enhance", "orient", "ocr", "encode"}) {
        const double ms = value(stage);
        EXPECT_GE(ms, 0.0) << stage << " in " << timing;
        sum += ms;
    }
    // A missing total is caught here too: -1 is at least 1 away from a sum of non-negative stages.
    EXPECT_NEAR(value("total"), sum, 0.05) << timing;
}

TEST(ScanTool, ExitCodes) {
    const std::string dir = TempDir("scan_codes");
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before the tool reads it.
    std::ofstream(dir + "/bad.jpg") << "garbage";
    struct Case {
        std::string args;
        int code;
    };
    // The codes tell the kinds of failure apart: 2 for a faulty command line, 3 for a photo that
    // is missing or cannot be decoded, 4 for a page that cannot be written. An unknown enhancement
    // gives 2 even though the photo itself is good.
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
        {"enhance '" + kExamples + "/sample_photo.jpg' --mode bw -o '" + dir + "/e.png'", 0},
        {"enhance '" + kExamples + "/sample_photo.jpg' --mode clean --format nv21 -o '" + dir +
             "/e.png'",
         0},
        {"enhance '" + kExamples + "/sample_photo.jpg' --mode sparkle -o '" + dir + "/e.png'", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(Exec(c.args).code, c.code) << c.args;
}

// The default is the library's automatic choice with the clean-up in place of
// the colour document path; --enhance auto is the library's automatic mode
// itself; de-moiré runs only when asked.  The sample photo's page sets off
// the moiré test (its text lines), so it shows that nothing but --moire auto
// or --enhance demoire de-moirés it.
TEST(ScanTool, EnhancementPathTakenAndReported) {
    const std::string dir = TempDir("scan_paths");
    struct Case {
        std::string options, path, moire;
    };
    // The moire column is the outcome of the moiré test, null where it did not decide. Asking for
    // demoire directly therefore takes the same path as --moire auto but reports null instead of
    // true.
    const Case cases[] = {
        {"", "clean", "null"},
        {"--enhance auto-clean --moire off", "clean", "null"},
        {"--enhance auto --moire off", "color", "null"},
        {"--enhance clean", "clean", "null"},
        {"--enhance grey", "grey", "null"},
        {"--enhance bw", "bw", "null"},
        {"--moire auto", "demoire", "true"},
        {"--enhance demoire", "demoire", "null"},
        {"--enhance whiteboard", "whiteboard", "null"},
        {"--enhance none", "none", "null"},
    };
    for (const Case& c : cases) {
        ToolRun r = Exec("scan " + Quote(kSample) + " -o " + Quote(dir + "/p.png") + " --json " +
                         c.options);
        ASSERT_EQ(r.code, 0) << c.options << r.err;
        // JsonField drops the quotes of strings, so path names and the literals null and true can
        // be compared in the same way.
        EXPECT_EQ(JsonField(r.out, "path"), c.path) << c.options;
        EXPECT_EQ(JsonField(r.out, "moire"), c.moire) << c.options;
        // The automatic choice's figures come exactly when it chose.
        const bool automatic = c.options.find("--enhance") == std::string::npos ||
                               c.options.find("--enhance auto") != std::string::npos;
        // The search for "--enhance auto" also matches auto-clean. With --moire auto alone the
        // choice starts out automatic but ends on demoire, so no figures are expected there.
        const bool chose = automatic && c.path != "demoire";
        // Comparing presence with the flag checks both directions: the figures must be there when
        // expected and absent otherwise.
        EXPECT_EQ(r.out.find("\"blur_score\":") != std::string::npos, chose) << c.options;
        EXPECT_EQ(r.out.find("\"group_fraction\":") != std::string::npos, chose) << c.options;
    }
    // The automatic mode's page is the colour document page and the default
    // page the clean one, byte for byte; the figures are those of `enhance
    // --mode auto`'s report.
    for (const char* pair : {"auto color", "auto-clean clean"}) {
        // Each pair is split at its space, the automatic mode first and the fixed mode it should
        // end up as second.
        const std::string names(pair), a = names.substr(0, names.find(' ')),
                                       b = names.substr(names.find(' ') + 1);
        ASSERT_EQ(
            Exec("scan " + Quote(kSample) + " -o " + Quote(dir + "/a.png") + " --enhance " + a)
                .code,
            0);
        ASSERT_EQ(
            Exec("scan " + Quote(kSample) + " -o " + Quote(dir + "/b.png") + " --enhance " + b)
                .code,
            0);
        // Comparing whole files works only while equal pixels are encoded to equal bytes, with
        // nothing in the file that changes from run to run.
        EXPECT_EQ(ReadAll(dir + "/a.png"), ReadAll(dir + "/b.png")) << pair;
    }
    ToolRun text = Exec("scan " + Quote(kSample) + " -o " + Quote(dir + "/p.png"));
    EXPECT_NE(text.out.find("path clean"), std::string::npos) << text.out;
    // Stopping after the point accepts any score below 1 without tying the test to exact digits.
    EXPECT_NE(text.out.find("blur score 0."), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("whiteboard test: not a whiteboard"), std::string::npos) << text.out;
}

TEST(ScanTool, WholeImageFallbackIsReportedNotHidden) {
    const std::string dir = TempDir("scan_fallback");
    // A single grey tone has no edges, so there is no outline to detect.
    WriteFlatPicture(dir + "/flat.png", 64, 48);
    ToolRun json =
        Exec("scan " + Quote(dir + "/flat.png") + " -o " + Quote(dir + "/p.png") + " --json");
    EXPECT_EQ(json.code, 0);  // the page (the whole photo) is written
    EXPECT_EQ(JsonField(json.out, "found"), "false") << json.out;
    EXPECT_TRUE(FileExists(dir + "/p.png"));
    ToolRun text = Exec("scan " + Quote(dir + "/flat.png") + " -o " + Quote(dir + "/p.png"));
    EXPECT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("no page outline found; the whole photo was used"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("340282"), std::string::npos) << text.out;
    // The counter-check: the sample photo reports true, so the field is not simply fixed at false.
    ToolRun found = Exec("scan " + Quote(kSample) + " -o " + Quote(dir + "/p.png") + " --json");
    EXPECT_EQ(JsonField(found.out, "found"), "true");
}

TEST(ScanTool, FailuresNameTheirStatus) {
    const std::string dir = TempDir("scan_status");
    std::ofstream(dir + "/bad.jpg") << "garbage";
    ToolRun r =
        Exec("scan " + Quote(dir + "/bad.jpg") + " -o " + Quote(dir + "/p.png") + " --json");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(JsonField(r.out, "status"), "DECODE_FAILED") << r.out;
    // With --json the status goes to stdout while the readable message naming the file still goes
    // to stderr.
    EXPECT_NE(r.err.find("bad.jpg"), std::string::npos) << r.err;
    // A folder in the place of the page makes the write fail whatever the user's permissions are,
    // and only after the photo has been decoded.
    std::system(("mkdir -p " + Quote(dir + "/taken.png")).c_str());
    r = Exec("scan " + Quote(kSample) + " -o " + Quote(dir + "/taken.png") + " --json");
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(JsonField(r.out, "status"), "WRITE_FAILED") << r.out;
    EXPECT_EQ(JsonField(r.out, "page"), "null") << r.out;
    EXPECT_NE(r.err.find("cannot write " + dir + "/taken.png: Is a directory"), std::string::npos)
        << r.err;
}

// Every subcommand answers --help with its usage; faults of the command line
// are named as they are.
TEST(ScanTool, CommandLineFaults) {
    for (const char* cmd : {"scan", "detect", "rectify", "enhance", "moire", "info"}) {
        ToolRun r = Exec(std::string(cmd) + " --help");
        EXPECT_EQ(r.code, 0) << cmd;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: the usage must be the first thing printed.
        EXPECT_EQ(r.out.rfind(std::string("usage: orva-scan ") + cmd, 0), 0u) << cmd << r.out;
    }
    const std::string dir = TempDir("scan_cmdline");
    // A complete, valid command, so that each option appended to it below is the only fault.
    const std::string scan = "scan " + Quote(kSample) + " -o " + Quote(dir + "/p.png");
    struct Case {
        std::string args, message;
    };
    // Numbers must be valid to their last character, as 1.5x shows, and within range, as 0, 101
    // and the oversized corner show. An extension that cannot be written counts as a command line
    // fault with exit 2, not as a failed write with exit 4.
    const Case cases[] = {
        {scan + " --bogus", "unknown option --bogus"},
        {scan + " --max", "option --max needs a value"},
        {scan + " --max 0", "--max must be an integer from 1"},
        {scan + " --max abc", "--max must be an integer"},
        {scan + " --quality 101", "--quality must be an integer from 1 to 100"},
        {scan + " --inset 1.5x", "--inset must be"},
        {scan + " --moire sometimes", "--moire must be auto or off"},
        {"scan " + Quote(kSample) + " -o " + Quote(dir + "/p.gif"),
         "cannot write " + dir + "/p.gif: unsupported extension (use .png, .jpg, .tif, .pdf)"},
        {"scan " + Quote(kSample) + " -o " + Quote(dir) + "/x.png --jobs 2",
         "--jobs is for a batch"},
        {"scan " + Quote(dir) + " -o " + Quote(dir + "/o") + " --jobs abc",
         "--jobs must be an integer"},
        {"detect " + Quote(kSample) + " --repeat abc", "--repeat must be an integer"},
        {"detect " + Quote(kSample) + " --max abc", "--max must be an integer"},
        {"detect " + Quote(kSample) + " --detector standard", "--detector must be spec or robust"},
        {scan + " --detector 0", "--detector must be spec or robust"},
        {"rectify " + Quote(kSample) + " -o " + Quote(dir + "/r.png") +
             " --corners 99999999999,0,10,0,10,10,0,10",
         "--corners needs eight integers"},
    };
    for (const Case& c : cases) {
        ToolRun r = Exec(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        // The message is matched as a part of stderr, so other text may stand around it.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
}

// The sample photo with an EXIF block saying "rotate 90 degrees clockwise to view".
std::string WithExifOrientation6(const std::string& jpeg) {
    const unsigned char tiff[] = {'I',  'I',  42, 0, 8, 0, 0, 0, 1, 0,        // header, one entry
                                  0x12, 0x01, 3,  0, 1, 0, 0, 0, 6, 0, 0, 0,  // orientation 6
                                  0,    0,    0,  0};
    std::string app1 = "Exif";
    // The two zero bytes are added by count, since a plain literal would end at the first of them.
    app1 += std::string(2, '\0');
    app1.append(reinterpret_cast<const char*>(tiff), sizeof tiff);
    // A JPEG segment's length counts its own two bytes but not the marker. Here that is 4 + 2 + 26
    // + 2 = 34.
    const size_t len = app1.size() + 2;
    std::string segment = "\xFF\xE1";
    // High byte first, as JPEG requires, although the block inside the segment is little-endian.
    segment += char(len >> 8);
    segment += char(len & 255);
    // The segment goes directly behind the two-byte start marker, ahead of all other segments. The
    // input must therefore be a JPEG of at least two bytes.
    return jpeg.substr(0, 2) + segment + app1 + jpeg.substr(2);
}

// A PNG header stating width x height, with no picture data behind it.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    // The explicit length keeps the leading zero bytes, which would otherwise end the string at
    // once.
    png += std::string("\0\0\0\x0dIHDR", 8);
    // PNG stores numbers with the highest byte first: 20000 becomes 00 00 4E 20.
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) png += char((v >> shift) & 255);
    // Width, height and these five bytes make up the 13 bytes announced by the chunk length.
    png += std::string("\x08\x02\0\0\0", 5);
    png += std::string(4, '\0');  // checksum (never reached)
    return png;
}

// Damaged and oversized pictures are refused with a message naming the file
// and the fault (exit 3), never decoded as if they were fine, and no decoder
// log line reaches the user.
TEST(ScanTool, DamagedAndOversizedPhotosAreRefused) {
    const std::string dir = TempDir("scan_damaged");
    const std::string sample = ReadAll(kSample);
    // Half of the file keeps the header intact, so the fault shows up only while the picture data
    // is being read.
    std::ofstream(dir + "/truncated.jpg", std::ios::binary) << sample.substr(0, sample.size() / 2);
    std::string corrupt = sample;
    uint32_t x = 12345;
    // Overwrites 400 bytes in the middle with a fixed pseudo-random sequence, so the damage is the
    // same on every run and the length stays right. The unsigned multiplication may wrap around.
    // The sample must be longer than 60400 bytes.
    for (size_t i = 60000; i < 60400; ++i) corrupt[i] = char((x = x * 1103515245u + 12345u) >> 24);
    std::ofstream(dir + "/corrupt.jpg", std::ios::binary) << corrupt;
    const std::string page = ReadAll(kExamples + "/../docs/sample_page.png");
    std::ofstream(dir + "/truncated.png", std::ios::binary) << page.substr(0, page.size() / 2);
    // A file of 33 bytes that claims 400 million pixels: the size has to be judged from the
    // header, before memory for the picture is taken.
    std::ofstream(dir + "/bomb.png", std::ios::binary) << PngHeaderOnly(20000, 20000);
    struct Case {
        std::string file, options, status, message;
    };
    // The limit itself is allowed: 20000 x 20000 is exactly 400000000, so with that limit the file
    // passes the size check and fails later for its absent data. The sample has 1600 x 1200 =
    // 1920000 pixels, printed as 1.9 MP.
    const Case cases[] = {
        {"truncated.jpg", "", "DECODE_FAILED",
         "truncated or corrupt JPEG data (Premature end of JPEG file)"},
        {"corrupt.jpg", "", "DECODE_FAILED", "truncated or corrupt JPEG data (Corrupt JPEG data"},
        {"truncated.png", "", "DECODE_FAILED", "truncated or corrupt PNG data"},
        {"bomb.png", "", "TOO_LARGE",
         "20000 x 20000 pixels (400.0 MP) is above the limit of 150.0 MP (--max-pixels)"},
        {"bomb.png", "--max-pixels 400000000", "DECODE_FAILED", "truncated or corrupt PNG data"},
        {kSample, "--max-pixels 1000000", "TOO_LARGE",
         "1600 x 1200 pixels (1.9 MP) is above the limit of 1.0 MP (--max-pixels)"},
    };
    for (const Case& c : cases) {
        // Names starting with a slash, such as the sample's, are used as they are; the others lie
        // in the scratch folder.
        const std::string photo = c.file[0] == '/' ? c.file : dir + "/" + c.file;
        ToolRun r =
            Exec("scan " + Quote(photo) + " -o " + Quote(dir + "/p.png") + " --json " + c.options);
        EXPECT_EQ(r.code, 3) << c.file << " " << c.options;
        EXPECT_EQ(JsonField(r.out, "status"), c.status) << c.file << " " << c.options;
        EXPECT_NE(r.err.find("cannot decode " + photo + ": " + c.message), std::string::npos)
            << c.file << " " << c.options << "\n"
            << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;  // the message alone, no decoder log
        EXPECT_EQ(r.err.find("OpenCV"), std::string::npos) << r.err;
    }
    // The other commands decode the same way.
    for (const char* cmd : {"info", "moire", "detect"}) {
        ToolRun r = Exec(std::string(cmd) + " " + Quote(dir + "/truncated.jpg"));
        EXPECT_EQ(r.code, 3) << cmd;
        // The whole output is compared, so an extra line or a missing program name fails as well.
        EXPECT_EQ(
            Lines(r.err),
            std::vector<std::string>{"orva-scan: cannot decode " + dir +
                                     "/truncated.jpg: truncated or corrupt JPEG data (Premature "
                                     "end of JPEG file)"})
            << cmd;
    }
    // The decoding path keeps the EXIF orientation.
    std::ofstream(dir + "/turned.jpg", std::ios::binary) << WithExifOrientation6(sample);
    ToolRun turned = Exec("scan " + Quote(dir + "/turned.jpg") + " -o " + Quote(dir + "/t.png") +
                          " --json --format rgb");
    ASSERT_EQ(turned.code, 0) << turned.err;
    // The sample is stored as 1600 x 1200, so the swapped sides show that the turn was applied.
    EXPECT_NE(turned.out.find("\"width\":1200,\"height\":1600"), std::string::npos) << turned.out;
}

// Pages in the formats users expect, by extension; the page never replaces
// the photo.
TEST(ScanTool, PageFormatsAndTheInputIsKept) {
    const std::string dir = TempDir("scan_formats");
    // The output option comes last so that each run below can append its own path.
    const std::string scan = "scan " + Quote(kSample) + " --enhance none -o ";
    ASSERT_EQ(Exec(scan + Quote(dir + "/q50.jpg") + " --quality 50").code, 0);
    // The upper-case ending checks that the extension is recognised whatever its case.
    ASSERT_EQ(Exec(scan + Quote(dir + "/q95.JPEG") + " --quality 95").code, 0);
    ASSERT_EQ(Exec(scan + Quote(dir + "/page.tif")).code, 0);
    const std::string q50 = ReadAll(dir + "/q50.jpg"), q95 = ReadAll(dir + "/q95.JPEG");
    EXPECT_EQ(q50.substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(q95.substr(0, 3), "\xFF\xD8\xFF");
    // Shows that --quality has an effect: the file at 95 must be more than one and a half times as
    // large as the one at 50.
    EXPECT_LT(q50.size() * 3 / 2, q95.size());
    const std::string tif = ReadAll(dir + "/page.tif").substr(0, 4);
    // A TIFF may be written in either byte order, so both signatures are accepted. Their zero byte
    // is why the strings are built with a length.
    EXPECT_TRUE(tif == std::string("II*\0", 4) || tif == std::string("MM\0*", 4)) << tif;
    // Written under temporary names and renamed: nothing else is left.
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"page.tif", "q50.jpg", "q95.JPEG"}));

    // Copied only now, because the listing above expects exactly three files. Working on a copy
    // also keeps the shared sample out of danger.
    CopyFile(kSample, dir + "/photo.jpg");
    for (const std::string& args :
         {"-o " + Quote(dir + "/photo.jpg"),
          "-o " + Quote(dir + "/p.png") + " --overlay " + Quote(dir + "/./photo.jpg")}) {
        // The second case reaches the photo through another spelling, /./photo.jpg, and through
        // --overlay, so comparing the path texts or checking -o alone would not be enough.
        ToolRun r = Exec("scan " + Quote(dir + "/photo.jpg") + " " + args);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_NE(r.err.find("is the input photo"), std::string::npos) << r.err;
    }
    // A refusal is not enough; the photo must also be unchanged byte for byte.
    EXPECT_EQ(ReadAll(dir + "/photo.jpg"), ReadAll(kSample));
}

TEST(ScanTool, InsetTrimsEveryEdge) {
    const std::string dir = TempDir("scan_inset");
    struct Case {
        const char* inset;
        // The fragment runs to the comma after the height, so a longer number cannot match. For 10
        // % the margins 75.2 and 96.4 become 75 and 96, which leaves 752 - 150 = 602 and 964 - 192
        // = 772.
        const char* size;
    };
    // The page is 752 x 964; 10 % is 75 and 96 pixels from each side.
    for (const Case& c : {Case{"0", "\"width\":752,\"height\":964,"},
                          Case{"10", "\"width\":602,\"height\":772,"}}) {
        ToolRun r = Exec("scan " + Quote(kSample) + " -o " + Quote(dir + "/p.png") +
                         " --enhance none --json --inset " + c.inset);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(c.size), std::string::npos) << c.inset << r.out;
    }
}

// scan and detect search with the robust detection unless --detector spec
// asks for the standard one, and their reports name the detector used.  The
// two find slightly different outlines of the sample page.
TEST(ScanTool, DetectorChoiceAndDefault) {
    const std::string dir = TempDir("scan_detector");
    struct Case {
        const char* option;
        const char* name;
        const char* corner;  // the first corner of the best outline
        const char* size;    // the page
    };
    // The first two rows expect the same result, which shows that robust is the default. The third
    // differs in corner and page size, so an option that was ignored would be noticed.
    const Case cases[] = {
        {"", "robust", "[[567,265],", "\"width\":752,\"height\":964,"},
        {" --detector robust", "robust", "[[567,265],", "\"width\":752,\"height\":964,"},
        {" --detector spec", "spec", "[[567,270],", "\"width\":744,\"height\":956,"},
    };
    for (const Case& c : cases) {
        const std::string detector = std::string("\"detector\":\"") + c.name + "\"";
        ToolRun r = Exec("scan " + Quote(kSample) + " -o " + Quote(dir + "/p.png") +
                         " --enhance none --orient off --json" + c.option);
        ASSERT_EQ(r.code, 0) << c.option << r.err;
        EXPECT_NE(r.out.find(detector), std::string::npos) << c.option << r.out;
        // Anchoring at the start of the candidates list makes sure that the corner belongs to the
        // first outline, not to a later one.
        EXPECT_NE(r.out.find(std::string("\"candidates\":[{\"corners\":") + c.corner),
                  std::string::npos)
            << c.option << r.out;
        EXPECT_NE(r.out.find(c.size), std::string::npos) << c.option << r.out;
        // The same expectations apply to detect, so the two commands cannot drift apart in their
        // default or their result.
        r = Exec("detect " + Quote(kSample) + " --json" + c.option);
        ASSERT_EQ(r.code, 0) << c.option << r.err;
        EXPECT_NE(r.out.find(detector), std::string::npos) << c.option << r.out;
        EXPECT_NE(r.out.find(std::string("\"candidates\":[{\"corners\":") + c.corner),
                  std::string::npos)
            << c.option << r.out;
    }
}

TEST(ScanTool, DetectDebugDirIsCreated) {
    // TempDir creates only the top folder; a and b do not exist, so the tool has to create both
    // levels.
    const std::string dir = TempDir("detect_debug") + "/a/b";
    ToolRun r = Exec("detect " + Quote(kSample) + " --debug-dir " + Quote(dir));
    EXPECT_EQ(r.code, 0) << r.err;
    // FileExists also requires a size above zero, so an empty file would not pass.
    EXPECT_TRUE(FileExists(dir + "/edges.png"));
}

TEST(ScanTool, VersionString) {
    ToolRun r = Exec("--version");
    // Compared in full, line end included, so this text has to change together with the tool's
    // version.
    EXPECT_EQ(r.out, "orva-scan 1.4.0\n");
}

}  // namespace
