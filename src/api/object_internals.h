// The working state of an ImageCorrection object made by this library, for
// the measuring programs, the command-line tool and the tests: what the last
// automatic enhancement decided, whether Init built the states, and a logger
// that writes to chosen files.  Not part of the public interface.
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

    // Replaces the object's logger (null switches logging off until the next
    // Init).
    static void ReplaceLogger(ImageCorrection& object, std::unique_ptr<RuntimeLogger> logger);
};

}  // namespace ORVA

#endif  // ORVA_OBJECT_INTERNALS_H
