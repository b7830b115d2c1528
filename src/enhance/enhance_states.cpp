/*
 * Emits both enhancement states' construction and destruction here, out of line, each member
 * handling its own setup and cleanup.
 */
#include "enhance/auto_enhance_state.h"
#include "enhance/whiteboard_state.h"

namespace ORVA {

WhiteboardState::WhiteboardState() = default;
WhiteboardState::~WhiteboardState() = default;
AutoEnhanceState::AutoEnhanceState() = default;
AutoEnhanceState::~AutoEnhanceState() = default;

}  // namespace ORVA
