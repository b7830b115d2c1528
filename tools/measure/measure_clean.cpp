// measure_clean DIR... [--format nv21|rgb] [--save OUTDIR] [--csv FILE]
//
// Quality of every enhancement mode on photographed pages whose flat page is
// known: each DIR holds a set written by make_sample_photo --seed N --count K
// --out-dir DIR (photo_S.jpg with labels.json, flat_S.png, words_S.json).
// Each photo's page is rectified onto the flat page's size with its true
// corners (GetRectifiedImages) and enhanced in each mode (EnhanceImage on
// the rectified page, in the chosen camera format); the unenhanced page and
// the flat page itself are measured beside them.  Per page, in CIE L*a*b*:
//   - paper whiteness: median L* of paper pixels (flat pixels of the paper's
//     colour at least 5 pixels from print, figures and the page's edge);
//   - evenness: 95th minus 5th percentile of those L*;
//   - grey paper: the per cent of those pixels below L* 90 (the bands that
//     the evenness's 5 per cent leave out, such as the edge of a shadow);
//   - ink contrast: paper L* minus the median L* of text pixels (dark flat
//     pixels inside the word boxes), also as the difference to the flat
//     page's contrast;
//   - figure colour: Delta E (CIE76) between the mean L*a*b* of each figure's
//     pixels (flat pixels of the figure's colour, 3 pixels inside) and the
//     flat page's, averaged over the page's figures;
//   - with --ocr, word accuracy: the share of the page's words (letters and
//     digits, any case) that the OCR engine reads on it, and on how many
//     pages it is not below the colour document path's.
// Printed: one row per mode with the mean over pages and the share of pages
// that meet the clean-up's aims (whiteness >= 96, evenness <= 4, contrast >=
// flat's - 5, Delta E <= 10).  --save writes each page's modes side by side;
// --csv every page's figures.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/enhance_report.h"
#include "common/page_text.h"
#include "common/photo_labels.h"
#include "common/toolkit.h"
#include "orva/image_correction.h"

namespace {

struct Mode {
    const char* name;
    int32_t value;  // EnhanceImage mode; -1 unenhanced, -2 the flat page
};
const Mode kModes[] = {{"flat", -2},
                       {"none", -1},
                       {"color", orvatool::EnhanceModeByName("color")},
                       {"whiteboard", orvatool::EnhanceModeByName("whiteboard")},
                       {"auto", orvatool::EnhanceModeByName("auto")},
                       {"demoire", orvatool::EnhanceModeByName("demoire")},
                       {"clean", orvatool::EnhanceModeByName("clean")},
                       {"grey", orvatool::EnhanceModeByName("grey")},
                       {"bw", orvatool::EnhanceModeByName("bw")}};
constexpr int kModeCount = sizeof(kModes) / sizeof(kModes[0]);
constexpr int kColourIndex = 2;  // the colour document path, the OCR reference

struct Figure {
    cv::Rect box;
    cv::Vec3b rgb;
};

struct PageTruth {
    std::vector<cv::Rect> words;
    std::vector<std::string> texts;  // of the words, normalised (WordKey)
    std::vector<Figure> figures;
    cv::Vec3b paper;
};

// The numbers after `"key": [` at `pos`, or an empty list.
std::vector<int> NumbersAfter(const std::string& text, const std::string& key, size_t pos,
                              size_t* end) {
    std::vector<int> values;
    const size_t at = text.find("\"" + key + "\"", pos);
    if (at == std::string::npos) return values;
    const size_t open = text.find('[', at), close = text.find(']', at);
    if (open == std::string::npos || close == std::string::npos || close < open) return values;
    std::stringstream list(text.substr(open + 1, close - open - 1));
    std::string item;
    while (std::getline(list, item, ',')) values.push_back(std::atoi(item.c_str()));
    if (end) *end = close;
    return values;
}

// A word as compared: letters and digits only, lower case.
std::string WordKey(const std::string& word) {
    std::string key;
    for (unsigned char c : word)
        if (std::isalnum(c)) key.push_back(static_cast<char>(std::tolower(c)));
    return key;
}

// Share of the page's words that the OCR engine read (each read word counts
// for one page word at most).
double WordAccuracy(orvatool::TextReader& reader, const cv::Mat& rgb,
                    const std::vector<std::string>& truth) {
    if (truth.empty()) return NAN;
    std::multiset<std::string> read;
    for (const orvatool::TextWord& w : reader.Read(rgb).words) read.insert(WordKey(w.text));
    int found = 0;
    for (const std::string& t : truth) {
        const auto it = read.find(t);
        if (it == read.end()) continue;
        read.erase(it);
        ++found;
    }
    return static_cast<double>(found) / truth.size();
}

bool LoadTruth(const std::string& path, PageTruth& truth) {
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const size_t figures = text.find("\"figures\"");
    const std::vector<int> paper = NumbersAfter(text, "paper", 0, nullptr);
    if (paper.size() != 3 || figures == std::string::npos) return false;
    truth.paper = cv::Vec3b(paper[0], paper[1], paper[2]);
    size_t pos = text.find("\"words\"");
    while (true) {
        size_t end = 0;
        const size_t next = text.find("\"box\"", pos);
        if (next == std::string::npos || next > figures) break;
        const std::vector<int> b = NumbersAfter(text, "box", pos, &end);
        if (b.size() == 4) truth.words.emplace_back(b[0], b[1], b[2], b[3]);
        // The word's text: the quoted value of the "text" key before its box.
        const size_t key = text.rfind("\"text\"", next);
        const size_t open = key == std::string::npos ? key : text.find('"', key + 6);
        const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
        if (close != std::string::npos && close < next)
            truth.texts.push_back(WordKey(text.substr(open + 1, close - open - 1)));
        pos = end;
    }
    pos = figures;
    while (true) {
        size_t end = 0;
        if (text.find("\"box\"", pos) == std::string::npos) break;
        const std::vector<int> b = NumbersAfter(text, "box", pos, &end);
        const std::vector<int> c = NumbersAfter(text, "rgb", end, &end);
        if (b.size() == 4 && c.size() == 3)
            truth.figures.push_back(
                {cv::Rect(b[0], b[1], b[2], b[3]), cv::Vec3b(c[0], c[1], c[2])});
        pos = end;
    }
    return true;
}

// Pixel masks of the flat page.
struct Masks {
    cv::Mat paper, text;
    std::vector<cv::Mat> figures;
};

cv::Mat Near(const cv::Mat& rgb, cv::Vec3b colour, int tolerance) {
    cv::Mat mask;
    const cv::Scalar lo(std::max(0, colour[0] - tolerance), std::max(0, colour[1] - tolerance),
                        std::max(0, colour[2] - tolerance));
    const cv::Scalar hi(std::min(255, colour[0] + tolerance), std::min(255, colour[1] + tolerance),
                        std::min(255, colour[2] + tolerance));
    cv::inRange(rgb, lo, hi, mask);
    return mask;
}

cv::Mat Eroded(const cv::Mat& mask, int radius) {
    cv::Mat out;
    cv::erode(mask, out,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1)),
              cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

Masks BuildMasks(const cv::Mat& flat, const PageTruth& truth) {
    Masks m;
    cv::Mat paper = Near(flat, truth.paper, 12);
    for (const Figure& f : truth.figures) cv::rectangle(paper, f.box, cv::Scalar(0), cv::FILLED);
    m.paper = Eroded(paper, 5);
    cv::Mat grey;
    cv::cvtColor(flat, grey, cv::COLOR_RGB2GRAY);
    m.text = cv::Mat::zeros(flat.size(), CV_8U);
    for (const cv::Rect& r : truth.words) {
        const cv::Rect box = r & cv::Rect(0, 0, flat.cols, flat.rows);
        cv::Mat dark;
        cv::threshold(grey(box), dark, 110, 255, cv::THRESH_BINARY_INV);
        dark.copyTo(m.text(box), dark);
    }
    for (const Figure& f : truth.figures) {
        cv::Mat inside = cv::Mat::zeros(flat.size(), CV_8U);
        cv::rectangle(inside, f.box, cv::Scalar(255), cv::FILLED);
        cv::Mat own;
        cv::bitwise_and(Near(flat, f.rgb, 20), inside, own);
        m.figures.push_back(Eroded(own, 3));
    }
    return m;
}

double Percentile(std::vector<float> v, double q) {
    if (v.empty()) return NAN;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[k];
}

std::vector<float> Values(const cv::Mat& lab, const cv::Mat& mask, int channel) {
    std::vector<float> out;
    for (int y = 0; y < lab.rows; ++y) {
        const cv::Vec3f* l = lab.ptr<cv::Vec3f>(y);
        const uint8_t* m = mask.ptr<uint8_t>(y);
        for (int x = 0; x < lab.cols; ++x)
            if (m[x]) out.push_back(l[x][channel]);
    }
    return out;
}

cv::Mat ToLab(const cv::Mat& rgb) {
    cv::Mat f, lab;
    rgb.convertTo(f, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(f, lab, cv::COLOR_RGB2Lab);
    return lab;
}

struct PageMeasure {
    double whiteness = NAN, evenness = NAN, contrast = NAN, deltaE = NAN;
    double greyPaper = NAN;  // per cent of the paper pixels below L* 90
};

PageMeasure Measure(const cv::Mat& rgb, const Masks& masks, const cv::Mat& flatLab) {
    PageMeasure p;
    const cv::Mat lab = ToLab(rgb);
    const std::vector<float> paper = Values(lab, masks.paper, 0);
    p.whiteness = Percentile(paper, 0.5);
    p.evenness = Percentile(paper, 0.95) - Percentile(paper, 0.05);
    if (!paper.empty())
        p.greyPaper = 100.0 *
                      std::count_if(paper.begin(), paper.end(), [](float l) { return l < 90.0f; }) /
                      static_cast<double>(paper.size());
    p.contrast = p.whiteness - Percentile(Values(lab, masks.text, 0), 0.5);
    double sum = 0.0;
    int n = 0;
    for (const cv::Mat& fm : masks.figures) {
        if (cv::countNonZero(fm) < 50) continue;
        const cv::Scalar a = cv::mean(lab, fm), b = cv::mean(flatLab, fm);
        sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                         (a[2] - b[2]) * (a[2] - b[2]));
        ++n;
    }
    if (n > 0) p.deltaE = sum / n;
    return p;
}

struct Totals {
    // whiteness, evenness, contrast - flat's, Delta E, OCR word accuracy, grey
    // paper; the worst is the lowest whiteness, contrast and accuracy, the
    // highest others.
    double sum[6] = {0, 0, 0, 0, 0, 0};
    int count[6] = {0, 0, 0, 0, 0, 0};
    double worst[6] = {1e9, -1e9, 1e9, -1e9, 1e9, -1e9};
    int pass = 0, pages = 0;
    int ocrAtLeastColour = 0;  // pages whose accuracy is not below the colour document path's
    void Add(int i, double v, bool lowIsWorse) {
        if (std::isnan(v)) return;
        sum[i] += v;
        ++count[i];
        worst[i] = lowIsWorse ? std::min(worst[i], v) : std::max(worst[i], v);
    }
    double Mean(int i) const { return count[i] ? sum[i] / count[i] : NAN; }
};

}  // namespace

int main(int argc, char** argv) {
    orvatool::Args args(argc - 1, argv + 1, {"ocr"});
    const std::string fault = args.Check({"format", "save", "csv", "ocr"});
    if (!fault.empty() || args.Positional().empty()) {
        std::fprintf(stderr,
                     "usage: measure_clean DIR... [--format nv21|rgb] [--save OUTDIR] [--csv "
                     "FILE] [--ocr]\n");
        return 2;
    }
    const int32_t format = orvatool::ParseFormat(args.Get("format", "nv21"));
    if (format != ORVA::FORMAT_NV21 && format != ORVA::FORMAT_RGB888) {
        std::fprintf(stderr, "measure_clean: --format must be nv21 or rgb\n");
        return 2;
    }
    const std::string saveDir = args.Get("save");
    std::string error;
    struct Entry {
        std::string dir;
        orvatool::PhotoLabel label;
    };
    std::vector<Entry> entries;
    for (const std::string& dir : args.Positional()) {
        std::vector<orvatool::PhotoLabel> labels;
        if (!orvatool::LoadPhotoLabels(dir, labels, error)) {
            std::fprintf(stderr, "measure_clean: %s\n", error.c_str());
            return 2;
        }
        for (const orvatool::PhotoLabel& l : labels) entries.push_back({dir, l});
    }
    if (!saveDir.empty() && !orvatool::MakeDirs(saveDir, error)) {
        std::fprintf(stderr, "measure_clean: %s\n", error.c_str());
        return 2;
    }
    std::FILE* csv = args.Has("csv") ? std::fopen(args.Get("csv").c_str(), "w") : nullptr;
    if (csv)
        std::fprintf(
            csv, "page,mode,whiteness,evenness,contrast,flat_contrast,delta_e,ocr,grey_paper\n");
    const bool ocr = args.Has("ocr");
    orvatool::TextReader reader;
    if (ocr) {
        if (!reader.Open("eng", error)) {
            std::fprintf(stderr, "measure_clean: %s\n", error.c_str());
            return 2;
        }
    }

    orvatool::Session session;
    if (!session.Open()) {
        std::fprintf(stderr, "measure_clean: the library did not initialise\n");
        return 1;
    }
    Totals totals[kModeCount];
    for (const Entry& entry : entries) {
        const std::string& dir = entry.dir;
        const orvatool::PhotoLabel& label = entry.label;
        if (!label.hasCorners || label.file.compare(0, 6, "photo_") != 0) continue;
        const std::string stem = label.file.substr(6, label.file.rfind('.') - 6);
        cv::Mat flat = cv::imread(dir + "/flat_" + stem + ".png", cv::IMREAD_COLOR);
        PageTruth truth;
        if (flat.empty() || !LoadTruth(dir + "/words_" + stem + ".json", truth)) {
            std::fprintf(stderr, "measure_clean: %s: no flat page or words\n", stem.c_str());
            continue;
        }
        cv::cvtColor(flat, flat, cv::COLOR_BGR2RGB);
        cv::Mat photo;
        orvatool::OwnedImage frame;
        if (!orvatool::LoadFrame(dir + "/" + label.file, format, photo, frame, error)) {
            std::fprintf(stderr, "measure_clean: %s\n", error.c_str());
            continue;
        }
        // The page at the flat page's size (width rounded up to 8, as the
        // warp needs), then resampled onto the flat page's pixels.
        ORVA::RegionCandidate region{};
        for (int i = 0; i < 8; ++i)
            region.corners[i] = static_cast<int32_t>(std::lround(label.corners[i]));
        orvatool::DeviceImage page;
        const int32_t pw = (flat.cols + 7) & ~7, ph = flat.rows & ~1;
        if (!page.Allocate(pw, ph, format) ||
            session.ic->GetRectifiedImages(frame.get(), 1, &region, &page.image) != ORVA::SUCCESS) {
            std::fprintf(stderr, "measure_clean: %s: rectification failed\n", stem.c_str());
            continue;
        }
        const Masks masks = BuildMasks(flat, truth);
        const cv::Mat flatLab = ToLab(flat);
        const PageMeasure flatMeasure = Measure(flat, masks, flatLab);
        std::vector<cv::Mat> shown;
        std::vector<double> accuracy(kModeCount, NAN);
        for (int m = 0; m < kModeCount; ++m) {
            cv::Mat rgb;
            if (kModes[m].value == -2) {
                rgb = flat;
            } else {
                orvatool::DeviceImage out;
                if (!out.Allocate(pw, ph, format)) continue;
                const ORVA::Image* shownImage = &page.image;
                if (kModes[m].value >= 0) {
                    if (session.ic->EnhanceImage(&page.image, 0, 0, kModes[m].value, &out.image) !=
                        ORVA::SUCCESS)
                        continue;
                    shownImage = &out.image;
                }
                cv::Mat pageRgb;
                if (!orvatool::ImageToRgb(*shownImage, pageRgb, error)) continue;
                cv::resize(pageRgb, rgb, flat.size(), 0, 0, cv::INTER_AREA);
            }
            const PageMeasure p = Measure(rgb, masks, flatLab);
            Totals& t = totals[m];
            ++t.pages;
            t.Add(0, p.whiteness, true);
            t.Add(1, p.evenness, false);
            t.Add(2, p.contrast - flatMeasure.contrast, true);
            t.Add(3, p.deltaE, false);
            if (ocr) accuracy[m] = WordAccuracy(reader, rgb, truth.texts);
            t.Add(4, accuracy[m], true);
            t.Add(5, p.greyPaper, false);
            const bool pass = p.whiteness >= 96 && p.evenness <= 4 &&
                              p.contrast >= flatMeasure.contrast - 5 &&
                              (std::isnan(p.deltaE) || p.deltaE <= 10 ||
                               kModes[m].value == ORVA::ENHANCE_MODE_CLEAN_GREY ||
                               kModes[m].value == ORVA::ENHANCE_MODE_BLACK_WHITE);
            if (pass) ++t.pass;
            if (csv)
                std::fprintf(csv, "%s,%s,%.2f,%.2f,%.2f,%.2f,%.2f,%.3f,%.2f\n", stem.c_str(),
                             kModes[m].name, p.whiteness, p.evenness, p.contrast,
                             flatMeasure.contrast, p.deltaE, accuracy[m], p.greyPaper);
            if (!saveDir.empty()) {
                cv::Mat thumb;
                cv::resize(rgb, thumb, cv::Size(rgb.cols * 480 / rgb.rows, 480), 0, 0,
                           cv::INTER_AREA);
                orvatool::DrawLabel(thumb, kModes[m].name, cv::Point(8, 20), cv::Scalar(255, 0, 0));
                shown.push_back(thumb);
            }
        }
        for (int m = 0; m < kModeCount; ++m)
            if (accuracy[m] >= accuracy[kColourIndex]) ++totals[m].ocrAtLeastColour;
        if (!saveDir.empty() && !shown.empty()) {
            cv::Mat row;
            cv::hconcat(shown, row);
            orvatool::SaveRgb(saveDir + "/modes_" + stem + ".png", row, error);
        }
    }
    if (csv) std::fclose(csv);

    std::printf("%-10s %5s  %-19s %-17s %-21s %-17s %-10s", "mode", "pages", "whiteness mean/min",
                "evenness mean/max", "contrast-flat mean/min", "figure dE mean/max", "meets aims");
    if (ocr) std::printf(" %-17s %-12s", "OCR words mean/min", "OCR >= color");
    std::printf(" %s\n", "grey paper % mean/max");
    for (int m = 0; m < kModeCount; ++m) {
        const Totals& t = totals[m];
        if (t.pages == 0) continue;
        std::printf(
            "%-10s %5d  %8.1f / %-8.1f %7.1f / %-7.1f %9.1f / %-9.1f %7.1f / %-7.1f %5d/%-4d",
            kModes[m].name, t.pages, t.Mean(0), t.worst[0], t.Mean(1), t.worst[1], t.Mean(2),
            t.worst[2], t.Mean(3), t.worst[3], t.pass, t.pages);
        if (ocr)
            std::printf(" %7.3f / %-7.3f %5d/%-6d", t.Mean(4), t.worst[4], t.ocrAtLeastColour,
                        t.pages);
        std::printf(" %6.2f / %-6.2f\n", t.Mean(5), t.worst[5]);
    }
    return 0;
}
