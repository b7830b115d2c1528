#include "common/page_orientation.h"

#include <opencv2/imgproc.hpp>

#include <tesseract/baseapi.h>
#include <tesseract/osdetect.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace orvatool {

namespace {
constexpr int kTextLongSide = 2200;
constexpr int kMinReadingScore = 12;  // characters read confidently
constexpr int kClearReadingScore = 40;
}  // namespace

// Grey page with the paper evened out (divided by its background, the text
// removed by a closing) and scaled so its long side is near kTextLongSide:
// the engine's thresholds work on dark text on white of a usual size.
cv::Mat PrepareForText(const cv::Mat& page) {
    cv::Mat grey;
    if (page.channels() == 3)
        cv::cvtColor(page, grey, cv::COLOR_RGB2GRAY);
    else
        grey = page.clone();
    const int longSide = std::max(grey.cols, grey.rows);
    const double scale = double(kTextLongSide) / longSide;
    if (std::abs(scale - 1) > 0.05)
        cv::resize(grey, grey, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    cv::Mat small, bg;
    const int k = 4;
    cv::resize(grey, small, cv::Size(), 1.0 / k, 1.0 / k, cv::INTER_AREA);
    cv::morphologyEx(small, bg, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));
    cv::GaussianBlur(bg, bg, cv::Size(0, 0), 3);
    cv::resize(bg, bg, grey.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat out;
    cv::divide(grey, bg, out, 255.0);
    return out;
}

struct OrientationDetector::Engine {
    tesseract::TessBaseAPI api;
};

OrientationDetector::OrientationDetector() = default;
OrientationDetector::~OrientationDetector() {
    if (engine_) engine_->api.End();
}

bool OrientationDetector::Open(const std::string& language, std::string& error) {
    if (!reader_.Open(language, error)) return false;
    QuietTextEngine();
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

// A square of the page around the centre of its ink, a little over half the
// short side: enough lines to read, a quarter of the page's reading time.
cv::Rect TextWindow(const cv::Mat& prepared) {
    const int side = std::max(1, int(std::min(prepared.cols, prepared.rows) * 0.55));
    cv::Mat ink = prepared < 128;
    cv::Moments m = cv::moments(ink, true);
    double cx = prepared.cols / 2.0, cy = prepared.rows / 2.0;
    if (m.m00 > 0) {
        cx = m.m10 / m.m00;
        cy = m.m01 / m.m00;
    }
    int x = std::min(std::max(0, int(cx - side / 2)), prepared.cols - side);
    int y = std::min(std::max(0, int(cy - side / 2)), prepared.rows - side);
    return cv::Rect(x, y, side, side);
}

}  // namespace

PageOrientation OrientationDetector::Detect(const cv::Mat& page) {
    PageOrientation out;
    if (!engine_ || page.empty()) return out;
    cv::Mat grey = PrepareForText(page);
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
    // Not sure: read a window of the page in each rotation, the detection's
    // guess and 0 first, and stop at one that reads clearly; when no rotation
    // wins, read the whole page in each.
    const int guess = detected && id >= 0 && id <= 3 ? kTurn[id] / 90 : 0;
    int order[4] = {guess, 0, 1, 2};
    for (int k = 1, r = 0; k < 4; ++r)
        if (r != guess) order[k++] = r;
    int chosen = ChooseByReading(grey(TextWindow(grey)), order, true);
    if (chosen < 0) chosen = ChooseByReading(grey, order, false);
    if (chosen >= 0) {
        out.rotation = 90 * chosen;
        out.decided = true;
        out.method = "reading";
    }
    return out;
}

int OrientationDetector::ChooseByReading(const cv::Mat& grey, const int* order, bool stopEarly) {
    int scores[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const int r = order[k];
        scores[r] = ReadingScore(reader_.ReadGrey(RotatePage(grey, 90 * r), true));
        if (stopEarly && scores[r] >= kClearReadingScore) return r;
    }
    int best = 0;
    for (int r = 1; r < 4; ++r)
        if (scores[r] > scores[best]) best = r;
    int second = 0;
    for (int r = 0; r < 4; ++r)
        if (r != best) second = std::max(second, scores[r]);
    return scores[best] >= kMinReadingScore && scores[best] >= 2 * second ? best : -1;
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
