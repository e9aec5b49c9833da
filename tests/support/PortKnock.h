#pragma once
#include <string>

namespace testsupport {

// Connects to the program's message port at `path` and sends `message` when it is not empty, then
// closes. True when someone answered the connection.
bool knockPort(const std::string& path, const std::string& message = "");

}  // namespace testsupport
