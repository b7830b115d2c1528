// OCR word accuracy on rendered page photos (make_sample_photo --count ...
// --out-dir DIR): the words read from the scanned page, turned upright,
// against the words drawn on it, for each enhancement path, next to the words
// read from the flat page itself (the ceiling).
//
//   measure_ocr DIR [--lang eng] [--paths none,color,whiteboard,auto,clean,grey,bw] [--json]
//
// Word accuracy is the share of the drawn words that the reading has in the
// same order (the longest common subsequence of the two word lists, over the
// drawn words); punctuation around a read word is dropped first.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/page_orientation.h"
#include "common/page_scan.h"
#include "common/page_text.h"
#include "common/toolkit.h"
#include "common/words_file.h"
#include "orva/image_correction.h"

namespace {

// A file that cannot be opened comes back as an empty string with no error reported, so the caller
// cannot tell it from an empty file.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Strips punctuation from both ends only, so "(page)," has its first kept character at 1 and its
// last at 4 and becomes "page", while "don't" keeps its apostrophe. A word made of nothing but
// punctuation gives an empty string, which Accuracy drops.
std::string Trim(const std::string& w) {
    const std::string punct = ".,;:!?\"'()[]{}|";
    size_t a = w.find_first_not_of(punct), b = w.find_last_not_of(punct);
    return a == std::string::npos ? "" : w.substr(a, b - a + 1);
}

// Only the read words are trimmed here; the drawn ones are compared as passed in, by exact and
// case-sensitive equality. Extra read words do not lower the score, but words read out of order
// do.
double Accuracy(const std::vector<std::string>& drawn, const orvatool::PageText& text) {
    std::vector<std::string> read;
    for (const orvatool::TextWord& w : text.words) {
        std::string t = Trim(w.text);
        if (!t.empty()) read.push_back(t);
    }
    // Two rows of the longest-common-subsequence table are enough, since each row depends only on
    // the one before it. Entry 0 stands for no read words and stays 0 in both rows.
    std::vector<int> prev(read.size() + 1, 0), cur(read.size() + 1, 0);
    for (size_t i = 0; i < drawn.size(); ++i) {
        for (size_t j = 0; j < read.size(); ++j)
            cur[j + 1] = drawn[i] == read[j] ? prev[j] + 1 : std::max(prev[j + 1], cur[j]);
        // The finished row becomes prev; the stale values now in cur are overwritten from left to
        // right before they are read.
        std::swap(prev, cur);
    }
    // After the last swap the result is in prev, not cur. Drawn "the red fox" read as "the fox"
    // has a common subsequence of 2, so the score is 2/3 = 0.667.
    return drawn.empty() ? 0 : double(prev[read.size()]) / drawn.size();
}

// The result -2 marks an unknown name. main tests every path for it before any work starts, so the
// scans get only modes listed here. A new path needs a line here and a mention in the usage text.
int32_t ModeOf(const std::string& name) {
    if (name == "none") return orvatool::kNoEnhancement;
    if (name == "auto") return ORVA::ENHANCE_MODE_AUTO;
    if (name == "color") return ORVA::ENHANCE_MODE_COLOR_DOCUMENT;
    if (name == "whiteboard") return ORVA::ENHANCE_MODE_WHITEBOARD;
    if (name == "clean") return ORVA::ENHANCE_MODE_CLEAN_COLOR;
    if (name == "grey") return ORVA::ENHANCE_MODE_CLEAN_GREY;
    if (name == "bw") return ORVA::ENHANCE_MODE_BLACK_WHITE;
    return -2;
}

}  // namespace

int main(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, {"json"});
    const std::vector<std::string> known = {"lang", "paths", "json"};
    std::vector<std::string> paths;
    {
        // The modes clean, grey and bw run only when named in --paths. An empty item between two
        // commas becomes an empty name, which ModeOf rejects.
        std::stringstream ss(args.Get("paths", "none,color,whiteboard,auto"));
        for (std::string p; std::getline(ss, p, ',');) paths.push_back(p);
    }
    bool pathsOk = !paths.empty();
    for (const std::string& p : paths) pathsOk = pathsOk && ModeOf(p) != -2;
    if (!args.ok() || args.Positional().size() != 1 || !args.Unknown(known).empty() || !pathsOk) {
        std::fprintf(stderr,
                     "usage: measure_ocr DIR [--lang eng] "
                     "[--paths none,color,whiteboard,auto,clean,grey,bw] [--json]\n");
        return 2;
    }
    const std::string dir = args.Positional()[0];
    const bool json = args.Has("json");
    std::vector<std::string> stems;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The prefix takes 6 characters and the suffix 5, so a length above 11 guarantees a
            // stem of at least one character and keeps n.size() - 5 from wrapping.
            // "words_007.json" has 14 characters and yields "007".
            if (n.size() > 11 && n.compare(0, 6, "words_") == 0 &&
                n.compare(n.size() - 5, 5, ".json") == 0)
                stems.push_back(n.substr(6, n.size() - 11));
        }
        closedir(d);
    }
    // readdir returns names in no particular order; sorting keeps the rows comparable between
    // runs.
    std::sort(stems.begin(), stems.end());
    // A directory that could not be opened also ends here, as it leaves the list empty.
    if (stems.empty()) {
        std::fprintf(stderr, "measure_ocr: no words_*.json in %s\n", dir.c_str());
        return 3;
    }
    std::string error;
    const std::string lang = args.Get("lang", "eng");
    orvatool::Session session;
    orvatool::OrientationDetector detector;
    orvatool::TextReader reader;
    if (!session.Open() || !detector.Open(lang, error) || !reader.Open(lang, error)) {
        std::fprintf(stderr, "measure_ocr: %s\n", error.empty() ? "Init failed" : error.c_str());
        return 1;
    }
    std::map<std::string, double> sums;
    std::map<std::string, int> upright;
    std::string rows;
    if (!json) {
        std::printf("%-8s %6s", "photo", "flat");
        for (const std::string& p : paths) std::printf(" %10s", p.c_str());
        std::printf("\n");
    }
    for (const std::string& stem : stems) {
        const std::vector<std::string> drawn =
            orvatool::DrawnWords(ReadAll(dir + "/words_" + stem + ".json"));
        cv::Mat flat = cv::imread(dir + "/flat_" + stem + ".png");
        cv::Mat photo;
        orvatool::OwnedImage frame;
        if (flat.empty() || !orvatool::LoadFrame(dir + "/photo_" + stem + ".jpg", ORVA::FORMAT_NV21,
                                                 photo, frame, error)) {
            std::fprintf(stderr, "measure_ocr: %s: cannot read its files\n", stem.c_str());
            continue;
        }
        // imread delivers BGR, while the scanned pages are handed to the reader as RGB.
        cv::cvtColor(flat, flat, cv::COLOR_BGR2RGB);
        const double ceiling = Accuracy(drawn, reader.Read(flat));
        sums["flat"] += ceiling;
        // The JSON object is left open here; each path appends its two fields and the brace is
        // added after the last one.
        char row[512];
        int n = std::snprintf(row, sizeof row, "%s{\"photo\":\"%s\",\"words\":%zu,\"flat\":%.4f",
                              rows.empty() ? "" : ",", stem.c_str(), drawn.size(), ceiling);
        std::string line(row, size_t(n));
        if (!json) std::printf("%-8s %6.3f", stem.c_str(), ceiling);
        for (const std::string& p : paths) {
            // Initialised before each scan, so that one path's result does not depend on the scan
            // before it.
            session.ic->Init();
            orvatool::ScannedPage page;
            // A failed scan keeps these zeros and still enters the path's sum, so it pulls the
            // mean down.
            double acc = 0;
            int rotation = 0;
            if (orvatool::ScanPage(session.ic, *frame.get(), ModeOf(p), page, error)) {
                // Turned as the scan tool turns it: decided on the unenhanced page.
                orvatool::ScannedPage plain;
                // The same frame is scanned again without enhancement, so every path is turned by
                // a decision made on the same kind of page. If this second scan fails, rotation
                // stays 0 and the enhanced page is read as it lies.
                session.ic->Init();
                if (orvatool::ScanPage(session.ic, *frame.get(), orvatool::kNoEnhancement, plain,
                                       error))
                    rotation = detector.Detect(plain.rgb).rotation;
                acc = Accuracy(drawn, reader.Read(orvatool::RotatePage(page.rgb, rotation)));
            }
            sums[p] += acc;
            n = std::snprintf(row, sizeof row, ",\"%s\":%.4f,\"%s_rotation\":%d", p.c_str(), acc,
                              p.c_str(), rotation);
            line.append(row, size_t(n));
            // Accuracy and rotation together fill the 11 columns that the heading reserves for
            // each path.
            if (!json) std::printf(" %6.3f %3d", acc, rotation);
        }
        rows += line + "}";
        if (!json) std::printf("\n");
        // Flushed per photo so that progress shows even when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    const double count = double(stems.size());
    // The JSON means are fractions from 0 to 1; the table's closing line gives the same values as
    // percentages, 0.934 as 93.4 %.
    if (json) {
        std::printf("{\"dir\":\"%s\",\"photos\":%zu,\"mean\":{\"flat\":%.4f",
                    orvatool::JsonEscape(dir).c_str(), stems.size(), sums["flat"] / count);
        for (const std::string& p : paths) std::printf(",\"%s\":%.4f", p.c_str(), sums[p] / count);
        std::printf("},\"photos_detail\":[%s]}\n", rows.c_str());
    } else {
        std::printf("\nmean word accuracy over %zu photos: flat %.1f %%", stems.size(),
                    100 * sums["flat"] / count);
        for (const std::string& p : paths)
            std::printf(", %s %.1f %%", p.c_str(), 100 * sums[p] / count);
        std::printf("\n");
    }
    return 0;
}
