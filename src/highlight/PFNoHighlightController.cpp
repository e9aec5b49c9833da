#include "highlight/PFNoHighlightController.h"

#include "platform/Platform.h"

PFNoHighlightController::PFNoHighlightController() : screens_(platform::screens().screens()) {}

// The mode follows the pointer without drawing: the position is accepted and nothing changes on screen.
void PFNoHighlightController::setNewPosition(CGPoint) {}
