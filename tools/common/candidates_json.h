// JSON and overlay pictures of region candidates, shared by the detect and
// scan commands.
#ifndef ORVA_CANDIDATES_JSON_H
#define ORVA_CANDIDATES_JSON_H

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "orva/image_correction.h"

namespace orvatool {

// [{"corners":[[x0,y0],[x1,y1],[x2,y2],[x3,y3]],"cost":C},...]
std::string CandidatesJson(const std::vector<ORVA::RegionCandidate>& candidates);

// Draws the ranked candidates on an RGB picture: the best one thick and green
// with its first corner marked, the others thinner in yellow; each labelled
// with its rank and cost.
void DrawCandidatesOverlay(cv::Mat& rgb, const std::vector<ORVA::RegionCandidate>& candidates);

}  // namespace orvatool

#endif  // ORVA_CANDIDATES_JSON_H
