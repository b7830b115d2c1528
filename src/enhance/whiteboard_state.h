// Tables and working planes of the whiteboard analysis and enhancement, built
// by Init and kept by the image-correction object.
#ifndef ORVA_WHITEBOARD_STATE_H
#define ORVA_WHITEBOARD_STATE_H

namespace ORVA {

struct WhiteboardState {
    WhiteboardState();
    ~WhiteboardState();
};

}  // namespace ORVA

#endif  // ORVA_WHITEBOARD_STATE_H
