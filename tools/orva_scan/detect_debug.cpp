/*
 * Turns the state left by the line detection into three pictures for inspection. The grey image
 * and the edge map are wrapped as OpenCV matrices, widened to RGB and saved; the grey one then
 * serves again, dimmed, as the background for the lines. The files are written one after another
 * and the first failure ends the run, so earlier pictures stay on disk when a later one fails.
 */
#include "orva_scan/detect_debug.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/toolkit.h"

namespace orvascan {

namespace {

// A view of a 1-byte plane (no copy).
cv::Mat View(const ORVA::ImageBuffer& b) {
    // The stride is passed as the row step, so padded rows are read correctly. The matrix borrows
    // the buffer's memory and must not outlive it.
    return cv::Mat(b.height, b.width, CV_8UC1, b.data(), static_cast<size_t>(b.stride));
}

bool SaveGrey(const cv::Mat& grey, const std::string& path, std::string& error) {
    cv::Mat rgb;
    cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
    return orvatool::SaveRgb(path, rgb, error);
}

// Distinct, saturated colours for the lines (RGB).
cv::Scalar LineColour(size_t k) {
    static const cv::Scalar palette[] = {
        {255, 64, 64}, {64, 220, 64}, {64, 128, 255}, {255, 200, 0},   {255, 64, 255},
        {0, 220, 220}, {255, 140, 0}, {160, 96, 255}, {128, 255, 128}, {255, 128, 160},
    };
    return palette[k % (sizeof palette / sizeof palette[0])];
}

}  // namespace

bool WriteDetectionDebug(const ORVA::DetectorState& d,
                         const std::vector<ORVA::LineSegment>& grouped, const std::string& dir,
                         std::string& error) {
    // View reads one byte per pixel, so any other layout has to be refused before it is called.
    if (d.grey.empty() || d.grey.bytesPerPixel != 1) {
        error = "no grey working image";
        return false;
    }
    const cv::Mat grey = View(d.grey);
    if (!SaveGrey(grey, dir + "/grey.png", error)) return false;

    if (d.edges.empty() || d.edges.bytesPerPixel != 1) {
        error = "no edge map";
        return false;
    }
    if (!SaveGrey(View(d.edges), dir + "/edges.png", error)) return false;

    cv::Mat overlay;
    cv::cvtColor(grey, overlay, cv::COLOR_GRAY2RGB);
    // Halving the brightness (200 becomes 100) makes the lines stand out, even on a white page.
    overlay = overlay * 0.5;
    for (const ORVA::LineSegment& s : d.segments)
        cv::line(overlay, cv::Point(s.x1, s.y1), cv::Point(s.x2, s.y2), cv::Scalar(150, 150, 150),
                 1);
    for (size_t k = 0; k < grouped.size(); ++k) {
        const ORVA::LineSegment& s = grouped[k];
        const cv::Scalar c = LineColour(k);
        cv::line(overlay, cv::Point(s.x1, s.y1), cv::Point(s.x2, s.y2), c, 2, cv::LINE_AA);
        // The small offset sets the number just right of and above the line's first end, so that
        // it does not cover the point.
        cv::putText(overlay, std::to_string(k), cv::Point(s.x1 + 2, s.y1 - 2),
                    cv::FONT_HERSHEY_PLAIN, 0.9, c, 1, cv::LINE_AA);
    }
    return orvatool::SaveRgb(dir + "/lines.png", overlay, error);
}

}  // namespace orvascan
