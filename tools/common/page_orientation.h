// Which way up a page is, from its text: the rotation (0, 90, 180 or 270
// degrees clockwise) that turns a rectified page upright.  The OCR engine's
// orientation detection decides when it is sure; otherwise a part of the
// page is read in each of the four rotations and the one whose words the
// recogniser reads with confidence wins.  Pages without enough text keep
// rotation 0.
#ifndef ORVA_PAGE_ORIENTATION_H
#define ORVA_PAGE_ORIENTATION_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "common/page_text.h"

namespace orvatool {

struct PageOrientation {
    int rotation = 0;             // clockwise degrees that make the page upright
    bool decided = false;         // false: no text found, or too unsure (rotation 0)
    float confidence = 0;         // the orientation detection's confidence
    const char* method = "none";  // "detection", "reading" or "none"
};

// One engine instance; not shareable between threads (make one per worker).
class OrientationDetector {
public:
    OrientationDetector();
    ~OrientationDetector();
    OrientationDetector(const OrientationDetector&) = delete;
    OrientationDetector& operator=(const OrientationDetector&) = delete;

    // Loads the orientation data and the language the pages are read in
    // (e.g. "eng"); false with a message naming the missing package.
    bool Open(const std::string& language, std::string& error);
    // Remembers the language and loads nothing: each detection then loads the
    // orientation data, and the language only when the detection is unsure,
    // one after the other, and frees each before the next (one page, least
    // memory, the same answers).  Loading failures are reported by DetectGrey.
    void OpenWhenUsed(const std::string& language);
    // The rotation of an RGB or grey page (8 bits per channel).
    PageOrientation Detect(const cv::Mat& page);
    // The same from the page's grey (COLOR_RGB2GRAY of the RGB page), which
    // is taken over (its pixels are reused); false with a message when an
    // engine opened when used cannot be loaded.
    bool DetectGrey(cv::Mat grey, PageOrientation& out, std::string& error);

    // Orientation-detection confidence from which its answer is taken as it is.
    static constexpr float kSureConfidence = 5.0f;

private:
    bool OpenDetection(std::string& error);
    PageOrientation DetectPrepared(const cv::Mat& prepared, std::string& error);

    struct Engine;
    std::unique_ptr<Engine> engine_;
    TextReader reader_;
    std::string language_;  // set by OpenWhenUsed
    bool whenUsed_ = false;
};

// The page turned clockwise by `rotation` degrees (0, 90, 180, 270).
cv::Mat RotatePage(const cv::Mat& page, int rotation);

// The page's four corners in the photo (x0, y0, ..., x3, y3: top-left of
// the rectified page first, clockwise) in the order of the page turned
// clockwise by `rotation`: the upright page's top-left first.
void RotateCorners(const int32_t* corners, int rotation, int32_t* out);

}  // namespace orvatool

#endif  // ORVA_PAGE_ORIENTATION_H
