// Working images of the automatic choice between whiteboard and colour
// document enhancement, built by Init and kept by the image-correction object.
#ifndef ORVA_AUTO_ENHANCE_STATE_H
#define ORVA_AUTO_ENHANCE_STATE_H

namespace ORVA {

struct AutoEnhanceState {
    AutoEnhanceState();
    ~AutoEnhanceState();
};

}  // namespace ORVA

#endif  // ORVA_AUTO_ENHANCE_STATE_H
