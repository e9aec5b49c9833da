#pragma once
#include <string>

namespace platform {

// A random (version 4) UUID as upper-case 8-4-4-4-12 text.
std::string makeGuid();

}  // namespace platform
