/*
 * Turns ranked region candidates into a JSON array and into outlines and labels on a picture. Both
 * functions only read the list and share no state, so either can be called alone; the drawing
 * takes index 0 as the best candidate.
 */
#include "common/candidates_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/toolkit.h"

namespace orvatool {

std::string CandidatesJson(const std::vector<ORVA::RegionCandidate>& candidates) {
    std::string out = "[";
    char buf[64];
    for (size_t i = 0; i < candidates.size(); ++i) {
        const ORVA::RegionCandidate& c = candidates[i];
        out += i ? ",{\"corners\":[" : "{\"corners\":[";
        for (int k = 0; k < 4; ++k) {
            std::snprintf(buf, sizeof buf, "%s[%d,%d]", k ? "," : "", c.corners[2 * k],
                          c.corners[2 * k + 1]);
            out += buf;
        }
        // Non-finite costs (the lowest-cost fallback is finite) are written as null.
        if (std::isfinite(c.cost))
            std::snprintf(buf, sizeof buf, "],\"cost\":%.9g}", double(c.cost));
        else
            std::snprintf(buf, sizeof buf, "],\"cost\":null}");
        out += buf;
    }
    out += "]";
    return out;
}

void DrawCandidatesOverlay(cv::Mat& rgb, const std::vector<ORVA::RegionCandidate>& candidates) {
    // A 3000 by 2400 picture gives 2400 / 300 = 8, doubled to 16 for the best quad.
    const int base = std::max(2, std::min(rgb.cols, rgb.rows) / 300);
    // Backwards, so that the best is drawn last and lies on top; an empty list draws nothing.
    for (size_t i = candidates.size(); i-- > 0;) {
        const bool best = i == 0;
        const cv::Scalar colour = best ? cv::Scalar(40, 220, 60) : cv::Scalar(250, 210, 40);
        DrawQuad(rgb, candidates[i].corners, colour, best ? base * 2 : base);
        char label[64];
        std::snprintf(label, sizeof label, "#%zu cost %.3g", i + 1, double(candidates[i].cost));
        cv::Point at(candidates[i].corners[0] + 8, candidates[i].corners[1] + 28 + int(i) * 4);
        // The inner max keeps the limits in order: at 150 columns it is max(4, -50) = 4.
        at.x = std::min(std::max(at.x, 4), std::max(4, rgb.cols - 200));
        at.y = std::min(std::max(at.y, 24), std::max(24, rgb.rows - 8));
        DrawLabel(rgb, label, at, colour);
    }
}

}  // namespace orvatool
