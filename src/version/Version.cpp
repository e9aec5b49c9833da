// The program's version, the one piece of the build that differs between two releases of the same
// sources. It is compiled on its own so that a second stamp of the same binaries (a release, or the
// second version the update tests need) costs one small compile and the links.
#include "platform/Bundle.h"

#ifndef HALOPOINT_VERSION
#error "HALOPOINT_VERSION must be defined by the build"
#endif

namespace platform {

std::string bundleVersion() { return HALOPOINT_VERSION; }

}  // namespace platform
