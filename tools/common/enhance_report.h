// How the automatic enhancement chose its path, as the enhance and scan
// commands report it, and the names the tools give the enhancement modes.
#ifndef ORVA_ENHANCE_REPORT_H
#define ORVA_ENHANCE_REPORT_H

#include <string>

#include "orva/image_correction.h"

namespace orvatool {

// The EnhanceImage mode of a tool's mode name (auto, whiteboard, color,
// demoire, clean, grey, bw), or -1 for another name.
int32_t EnhanceModeByName(const std::string& name);
// The names, "auto|whiteboard|color|demoire|clean|grey|bw".
extern const char* const kEnhanceModeNames;

struct AutoChoice {
    bool known = false;      // false when the object has no record of it
    float blurScore = 0.0f;  // NaN for an image without gradients
    float blurThreshold = 0.0f;
    int whiteboard = -1;         // verdict of the whiteboard test; -1 when the blur test decided
    float groupFraction = 0.0f;  // meaningful when whiteboard >= 0
    std::string path = "none";   // "whiteboard" or "color"
};

// The choice made by the latest ENHANCE_MODE_AUTO call on `ic` (or by the
// choice that EnhanceAutoClean makes).
AutoChoice LastAutoChoice(ORVA::ImageCorrection* ic);

// The scan's auto-clean: the automatic choice made alone, then the one path
// it names: the clean-up (ENHANCE_MODE_CLEAN_COLOR, path "clean") for a page
// that it sends to the colour document path, the whiteboard enhancement from
// the choice's analysis (the automatic mode's pixels, path "whiteboard") for
// a whiteboard.  The status of the choice or of the enhancement.
ORVA::Status EnhanceAutoClean(ORVA::ImageCorrection* ic, ORVA::Image* in, ORVA::Image* out,
                              std::string& path);

// The scan's enhancement by a mode name: "auto-clean" (EnhanceAutoClean) or a
// name of EnhanceModeByName.  `path` is the path taken (auto-clean's, the
// automatic choice's for "auto", the mode's name otherwise) and `choice` the
// automatic choice for "auto" and "auto-clean" (unknown for the other modes).
// ERROR_INVALID_PARAM for another name, or the status of the enhancement.
ORVA::Status EnhanceByName(ORVA::ImageCorrection* ic, const std::string& mode, ORVA::Image* in,
                           ORVA::Image* out, std::string& path, AutoChoice& choice);

// ,"blur_score":B,"blur_threshold":T,"whiteboard":true|false|null,"group_fraction":G|null
// (non-finite numbers as null).
std::string AutoChoiceJson(const AutoChoice& choice);
// "blur score B (threshold T): ..." and the whiteboard verdict, one line each.
std::string AutoChoiceText(const AutoChoice& choice);

}  // namespace orvatool

#endif  // ORVA_ENHANCE_REPORT_H
