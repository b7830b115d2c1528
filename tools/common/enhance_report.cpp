/*
 * Runs an enhancement chosen by name and reports which path the automatic choice took.
 * EnhanceByName is the entry for a mode name: it hands "auto-clean" to EnhanceAutoClean and looks
 * other names up in the mode table. The decision itself is stored inside the ImageCorrection
 * object, so LastAutoChoice has to be read after the call that makes it. The JSON and text
 * functions then format that copy.
 */
#include "common/enhance_report.h"

#include <cmath>
#include <cstdio>

#include "api/object_internals.h"
#include "enhance/auto_enhance_state.h"

namespace orvatool {

namespace {

std::string Number(float v) {
    // JSON has no NaN or infinity, so these become null.
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", double(v));
    return buf;
}

struct ModeName {
    const char* name;
    int32_t mode;
};
const ModeName kModes[] = {{"auto", ORVA::ENHANCE_MODE_AUTO},
                           {"whiteboard", ORVA::ENHANCE_MODE_WHITEBOARD},
                           {"color", ORVA::ENHANCE_MODE_COLOR_DOCUMENT},
                           {"demoire", ORVA::ENHANCE_MODE_DEMOIRE},
                           {"clean", ORVA::ENHANCE_MODE_CLEAN_COLOR},
                           {"grey", ORVA::ENHANCE_MODE_CLEAN_GREY},
                           {"bw", ORVA::ENHANCE_MODE_BLACK_WHITE}};

}  // namespace

const char* const kEnhanceModeNames = "auto|whiteboard|color|demoire|clean|grey|bw";

int32_t EnhanceModeByName(const std::string& name) {
    for (const ModeName& m : kModes)
        if (name == m.name) return m.mode;
    // EnhanceByName relies on a negative value here to tell an unknown name from a mode.
    return -1;
}

AutoChoice LastAutoChoice(ORVA::ImageCorrection* ic) {
    AutoChoice c;
    const ORVA::AutoEnhanceState* state =
        ic != nullptr ? ORVA::ObjectInternals::AutoEnhance(*ic) : nullptr;
    // Without an object or a recorded state the defaults stand: known is false and whiteboard is
    // -1.
    if (state == nullptr) return c;
    const ORVA::AutoEnhanceDecision& d = state->lastDecision;
    c.known = d.path != ORVA::AutoEnhanceDecision::PATH_NONE;
    c.blurScore = d.blurScore;
    c.blurThreshold = d.blurThreshold;
    c.whiteboard = d.whiteboard;
    c.groupFraction = d.groupFraction;
    c.path = d.path == ORVA::AutoEnhanceDecision::PATH_WHITEBOARD ? "whiteboard"
             : d.path == ORVA::AutoEnhanceDecision::PATH_COLOR    ? "color"
                                                                  : "none";
    return c;
}

ORVA::Status EnhanceAutoClean(ORVA::ImageCorrection* ic, ORVA::Image* in, ORVA::Image* out,
                              std::string& path) {
    path = "none";
    if (ic == nullptr) return ORVA::ERROR_INVALID_PARAM;
    // The choice comes first because the branch below reads it back from the object; if it fails,
    // `out` is not passed on and path stays "none".
    ORVA::Status s = ORVA::ObjectInternals::ChooseAutoEnhancement(*ic, in);
    if (s != ORVA::SUCCESS) return s;
    if (LastAutoChoice(ic).path == "whiteboard") {
        s = ORVA::ObjectInternals::EnhanceChosenWhiteboard(*ic, in, out);
        // Set whatever the status, so path names the path tried, not a success.
        path = "whiteboard";
    } else {
        s = ic->EnhanceImage(in, 0, 0, ORVA::ENHANCE_MODE_CLEAN_COLOR, out);
        path = "clean";
    }
    return s;
}

ORVA::Status EnhanceByName(ORVA::ImageCorrection* ic, const std::string& mode, ORVA::Image* in,
                           ORVA::Image* out, std::string& path, AutoChoice& choice) {
    path = "none";
    choice = AutoChoice();
    if (mode == "auto-clean") {
        const ORVA::Status s = EnhanceAutoClean(ic, in, out, path);
        choice = LastAutoChoice(ic);
        return s;
    }
    const int32_t value = EnhanceModeByName(mode);
    // A null object and an unknown name end alike, with path still "none" and choice at its
    // defaults.
    if (ic == nullptr || value < 0) return ORVA::ERROR_INVALID_PARAM;
    const ORVA::Status s = ic->EnhanceImage(in, 0, 0, value, out);
    // Read only for the automatic mode; after another mode the object could still hold an earlier
    // call's decision.
    if (value == ORVA::ENHANCE_MODE_AUTO) choice = LastAutoChoice(ic);
    path = value == ORVA::ENHANCE_MODE_AUTO ? choice.path : mode;
    return s;
}

std::string AutoChoiceJson(const AutoChoice& c) {
    // With -1 the whiteboard test did not run, so its verdict and the group fraction are both
    // written as null.
    const bool tested = c.whiteboard >= 0;
    return ",\"blur_score\":" + Number(c.blurScore) +
           ",\"blur_threshold\":" + Number(c.blurThreshold) +
           ",\"whiteboard\":" + (tested ? (c.whiteboard == 1 ? "true" : "false") : "null") +
           ",\"group_fraction\":" + (tested ? Number(c.groupFraction) : "null");
}

std::string AutoChoiceText(const AutoChoice& c) {
    const bool tested = c.whiteboard >= 0;
    const std::string score =
        std::isfinite(c.blurScore) ? Number(c.blurScore) : std::string("undefined (no gradients)");
    std::string text = "blur score " + score + " (threshold " + Number(c.blurThreshold) +
                       "): " + (tested ? "sharp enough for the whiteboard test" : "blurred") + "\n";
    if (tested)
        text += std::string("whiteboard test: ") +
                (c.whiteboard == 1 ? "whiteboard" : "not a whiteboard") + " (largest group " +
                Number(c.groupFraction) + " of the blocks)\n";
    return text;
}

}  // namespace orvatool
