/*
 * Keeps the installed front-application source in one file-level pointer that setFrontApplication
 * swaps and frontApplication reads.
 */
#include "platform/FrontApplication.h"

namespace platform {
namespace {

FrontApplication* gFrontApplication = nullptr;

}  // namespace

FrontApplication* frontApplication() { return gFrontApplication; }

FrontApplication* setFrontApplication(FrontApplication* source) {
  FrontApplication* previous = gFrontApplication;
  gFrontApplication = source;
  return previous;
}

}  // namespace platform
