// The working state of an ImageCorrection object made by this library, for
// the measuring programs, the command-line tool and the tests: what the last
// automatic enhancement decided (or would decide, without enhancing), whether
// Init built the states, and a logger that writes to chosen files.  Not part
// of the public interface.
#ifndef ORVA_OBJECT_INTERNALS_H
#define ORVA_OBJECT_INTERNALS_H

#include <memory>

#include "orva/image_correction.h"

namespace ORVA {

struct AutoEnhanceState;
struct DetectorState;
class RuntimeLogger;
struct SpectrumWorkspace;
struct WhiteboardState;

class ObjectInternals {
public:
    // `object` must come from ImageCorrection::newInstance (or be an
    // ImageCorrectionCpu); each accessor returns null before Init and after
    // DeInit.
    static DetectorState* Detector(ImageCorrection& object);
    static RuntimeLogger* Logger(ImageCorrection& object);
    // The workspace that the next de-moiré filter may reuse.
    static SpectrumWorkspace*& Workspace(ImageCorrection& object);
    static WhiteboardState* Whiteboard(ImageCorrection& object);
    static AutoEnhanceState* AutoEnhance(ImageCorrection& object);

    // The automatic enhancement's choice for `image` without enhancing it:
    // the decision that EnhanceImage with ENHANCE_MODE_AUTO would make, left
    // in AutoEnhance(object)->lastDecision.  The status of that EnhanceImage
    // call's checks of its input (ERROR_INVALID_PARAM before Init).
    static Status ChooseAutoEnhancement(ImageCorrection& object, const Image* image);
    // EnhanceImage in the whiteboard mode on the working state of the
    // automatic choice: right after ChooseAutoEnhancement chose the
    // whiteboard path for `inImage`, it enhances from that analysis, giving
    // the automatic mode's pixels without a second analysis.
    static Status EnhanceChosenWhiteboard(ImageCorrection& object, Image* inImage, Image* outImage);

    // Replaces the object's logger (null switches logging off until the next
    // Init).
    static void ReplaceLogger(ImageCorrection& object, std::unique_ptr<RuntimeLogger> logger);
};

}  // namespace ORVA

#endif  // ORVA_OBJECT_INTERNALS_H
