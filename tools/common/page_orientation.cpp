#include "common/page_orientation.h"

#include <opencv2/imgproc.hpp>

#include <tesseract/baseapi.h>
#include <tesseract/osdetect.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/toolkit.h"

namespace orvatool {

namespace {
constexpr int kTextLongSide = 2200;
constexpr int kMinReadingScore = 12;  // characters read confidently
constexpr int kClearReadingScore = 40;
constexpr int kWindows = 4;          // text windows read at most
constexpr int kMinWindowBlobs = 12;  // character-sized blobs a window needs
}  // namespace

// The page's grey with the paper evened out (divided by its background, the
// text removed by a closing) and scaled so its long side is near
// kTextLongSide: the engine's thresholds work on dark text on white of a
// usual size.
cv::Mat PrepareForText(cv::Mat grey) {
    const int longSide = std::max(grey.cols, grey.rows);
    const double scale = double(kTextLongSide) / longSide;
    if (std::abs(scale - 1) > 0.05)
        cv::resize(grey, grey, cv::Size(), scale, scale,
                   scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    cv::Mat small, bg;
    const int k = 4;
    cv::resize(grey, small, cv::Size(), 1.0 / k, 1.0 / k, cv::INTER_AREA);
    cv::morphologyEx(small, bg, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));
    cv::GaussianBlur(bg, bg, cv::Size(0, 0), 3);
    cv::resize(bg, bg, grey.size(), 0, 0, cv::INTER_LINEAR);
    // In place: the division reads each pixel before writing it.
    cv::divide(grey, bg, grey, 255.0);
    return grey;
}

struct OrientationDetector::Engine {
    tesseract::TessBaseAPI api;
};

OrientationDetector::OrientationDetector() = default;
OrientationDetector::~OrientationDetector() {
    if (engine_) engine_->api.End();
}

bool OrientationDetector::Open(const std::string& language, std::string& error) {
    whenUsed_ = false;
    return reader_.Open(language, error) && OpenDetection(error);
}

void OrientationDetector::OpenWhenUsed(const std::string& language) {
    whenUsed_ = true;
    language_ = language;
}

bool OrientationDetector::OpenDetection(std::string& error) {
    PrepareTextEngine();
    engine_ = std::make_unique<Engine>();
    // The engine's notes ("Too few characters", resolution guesses) stay out
    // of the tool's output.
    engine_->api.SetVariable("debug_file", "/dev/null");
    if (engine_->api.Init(nullptr, "osd", tesseract::OEM_TESSERACT_ONLY) != 0) {
        engine_.reset();
        error = "cannot load the orientation data (osd.traineddata; install tesseract-ocr-osd)";
        return false;
    }
    engine_->api.SetPageSegMode(tesseract::PSM_OSD_ONLY);
    return true;
}

namespace {

// Characters in confidently read words (two letters or digits at least): high
// for upright text, low for text read sideways or upside down.
int ReadingScore(const PageText& text);

// The rotation whose score is at least twice every other's; -1 when none is.
int Winner(const int* scores) {
    int best = 0;
    for (int r = 1; r < 4; ++r)
        if (scores[r] > scores[best]) best = r;
    for (int r = 0; r < 4; ++r)
        if (r != best && 2 * scores[r] > scores[best]) return -1;
    return scores[best] > 0 ? best : -1;
}

int ReadingScore(const PageText& text) {
    int score = 0;
    for (const TextWord& w : text.words) {
        if (w.confidence < 80) continue;
        int alnum = 0;
        for (unsigned char c : w.text) alnum += std::isalnum(c) != 0;
        if (alnum >= 2) score += alnum;
    }
    return score;
}

// Up to `count` separate squares of the page (a third of its short side)
// holding the most character-sized blobs, the most first.  Blob counts do not
// depend on the text's direction, so the windows are the same in any turn.
std::vector<cv::Rect> TextWindows(const cv::Mat& prepared, int count) {
    const int side = std::max(32, std::min(prepared.cols, prepared.rows) / 3);
    cv::Mat ink = prepared < 140, labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    // Blob centres on a grid of sixth-window cells.
    const int cell = std::max(8, side / 6);
    const int gx = (prepared.cols + cell - 1) / cell, gy = (prepared.rows + cell - 1) / cell;
    cv::Mat grid(gy + 1, gx + 1, CV_32F, cv::Scalar(0));
    const int minH = prepared.rows / 250 + 4, maxH = prepared.rows / 25 + 8;
    for (int i = 1; i < n; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int lo = std::min(w, h), hi = std::max(w, h);
        if (hi < minH || hi > maxH || lo < 2) continue;
        grid.at<float>(int(centroids.at<double>(i, 1)) / cell,
                       int(centroids.at<double>(i, 0)) / cell) += 1;
    }
    cv::Mat sums;
    cv::integral(grid, sums, CV_64F);
    std::vector<cv::Rect> windows;
    std::vector<cv::Rect> taken;
    const int span = 6;  // cells per window side
    for (int k = 0; k < count; ++k) {
        int best = 0;
        cv::Rect bestCells;
        for (int y = 0; y + span <= std::max(span, gy); ++y) {
            for (int x = 0; x + span <= std::max(span, gx); ++x) {
                cv::Rect c(x, y, span, span);
                bool overlaps = false;
                for (const cv::Rect& t : taken) overlaps = overlaps || (c & t).area() > 0;
                if (overlaps) continue;
                const int x1 = std::min(x + span, gx), y1 = std::min(y + span, gy);
                const int v = int(sums.at<double>(y1, x1) - sums.at<double>(y, x1) -
                                  sums.at<double>(y1, x) + sums.at<double>(y, x));
                if (v > best) {
                    best = v;
                    bestCells = c;
                }
            }
        }
        if (best < kMinWindowBlobs) break;
        taken.push_back(bestCells);
        cv::Rect r(bestCells.x * cell, bestCells.y * cell, side, side);
        windows.push_back(r & cv::Rect(0, 0, prepared.cols, prepared.rows));
    }
    return windows;
}

}  // namespace

PageOrientation OrientationDetector::Detect(const cv::Mat& page) {
    PageOrientation out;
    if (page.empty()) return out;
    cv::Mat grey;
    if (page.channels() == 3)
        cv::cvtColor(page, grey, cv::COLOR_RGB2GRAY);
    else
        grey = page.clone();
    std::string error;
    DetectGrey(grey, out, error);
    return out;
}

bool OrientationDetector::DetectGrey(cv::Mat grey, PageOrientation& out, std::string& error) {
    out = PageOrientation();
    if (grey.empty() || (!whenUsed_ && !engine_)) return true;
    const cv::Mat prepared = PrepareForText(std::move(grey));
    if (whenUsed_ && !OpenDetection(error)) return false;
    error.clear();
    out = DetectPrepared(prepared, error);
    if (whenUsed_) {
        engine_.reset();
        reader_.Close();
        ReturnFreedMemory();
    }
    return error.empty();
}

PageOrientation OrientationDetector::DetectPrepared(const cv::Mat& grey, std::string& error) {
    PageOrientation out;
    engine_->api.SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
    engine_->api.SetSourceResolution(300);
    tesseract::OSResults osr;
    const bool detected = engine_->api.DetectOS(&osr);
    engine_->api.Clear();
    // Orientation ids 0..3 stand for 0, 270, 180 and 90 degrees of clockwise
    // turn that make the text upright.
    static const int kTurn[4] = {0, 270, 180, 90};
    const int id = osr.best_result.orientation_id;
    if (detected && id >= 0 && id <= 3) {
        out.confidence = osr.best_result.oconfidence;
        if (out.confidence >= kSureConfidence) {
            out.rotation = kTurn[id];
            out.decided = true;
            out.method = "detection";
            return out;
        }
    }
    // Not sure: read the windows richest in characters in each rotation (the
    // detection's guess and 0 first), adding up what each rotation reads
    // confidently, until one rotation clearly wins.
    // Opened when used: the orientation data goes before the language comes.
    if (whenUsed_) {
        engine_.reset();
        ReturnFreedMemory();
        if (!reader_.Open(language_, error)) return out;
    }
    const int guess = detected && id >= 0 && id <= 3 ? kTurn[id] / 90 : 0;
    int order[4] = {guess, 0, 1, 2};
    for (int k = 1, r = 0; k < 4; ++r)
        if (r != guess) order[k++] = r;
    int scores[4] = {0, 0, 0, 0};
    std::vector<cv::Rect> windows = TextWindows(grey, kWindows);
    // Last, when the windows leave it open: the whole page.
    windows.push_back(cv::Rect(0, 0, grey.cols, grey.rows));
    for (const cv::Rect& window : windows) {
        const cv::Mat part = grey(window);
        for (int k = 0; k < 4; ++k) {
            const int r = order[k];
            scores[r] += ReadingScore(reader_.ReadPrepared(RotatePage(part, 90 * r)));
            if (scores[r] >= kClearReadingScore && Winner(scores) == r) break;
        }
        const int w = Winner(scores);
        if (w >= 0 && scores[w] >= kClearReadingScore) break;
        // The whole page only when the windows found no winner at all.
        if (windows.size() > 1 && &window == &windows[windows.size() - 2] && w >= 0 &&
            scores[w] >= kMinReadingScore)
            break;
    }
    const int w = Winner(scores);
    if (w >= 0 && scores[w] >= kMinReadingScore) {
        out.rotation = 90 * w;
        out.decided = true;
        out.method = "reading";
    }
    return out;
}

cv::Mat RotatePage(const cv::Mat& page, int rotation) {
    cv::Mat out;
    switch (rotation) {
        case 90: cv::rotate(page, out, cv::ROTATE_90_CLOCKWISE); break;
        case 180: cv::rotate(page, out, cv::ROTATE_180); break;
        case 270: cv::rotate(page, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        default: out = page; break;
    }
    return out;
}

void RotateCorners(const int32_t* corners, int rotation, int32_t* out) {
    // Turned clockwise by a quarter, the page's bottom-left corner becomes
    // its top-left: the upright order starts `rotation / 90` corners back.
    const int shift = (4 - (rotation / 90) % 4) % 4;
    for (int i = 0; i < 4; ++i) {
        const int from = (i + shift) % 4;
        out[2 * i] = corners[2 * from];
        out[2 * i + 1] = corners[2 * from + 1];
    }
}

}  // namespace orvatool
