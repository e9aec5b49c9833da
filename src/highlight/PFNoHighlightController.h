#pragma once
// The no-highlight mode: follows the pointer and draws nothing.

#include "platform/Screen.h"

class PFNoHighlightController {
 public:
  // Keeps the screens of the moment.
  PFNoHighlightController();
  void setNewPosition(CGPoint position);
  const ScreenList& screens() const { return screens_; }

 private:
  ScreenList screens_;
};
