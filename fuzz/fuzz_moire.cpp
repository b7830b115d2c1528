// DetectMoirePattern with fuzzed images, on an initialised and on a fresh object.
#include "fuzz_common.h"

// Runs moiré detection once per input, with the bytes choosing the image, whether a region record
// is passed, and which object does the work.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvafuzz::Reader r(data, size);
    orvafuzz::FuzzImage img;
    orvafuzz::MakeImage(r, img, 300, true);
    uint8_t flag = 0;
    ORVA::RegionCandidate region{};
    const bool wantRegion = r.Bool();
    if (r.Bool()) {
        ORVA::ImageCorrection* ic = orvafuzz::Library::For(size);
        ic->DetectMoirePattern(&img.image, &flag, wantRegion ? &region : nullptr);
    } else {
        // This object gets no Init call, so detection runs without its working state. It is
        // deleted in this branch because nothing else keeps the pointer.
        ORVA::ImageCorrection* fresh = ORVA::ImageCorrection::newInstance(
            orvafuzz::Library::Get().context, ORVA::IMAGE_MODE_DEFAULT);
        fresh->DetectMoirePattern(&img.image, &flag, wantRegion ? &region : nullptr);
        ORVA::ImageCorrection::deleteInstance(fresh);
    }
    return 0;
}
