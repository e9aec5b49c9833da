#pragma once
#include <optional>
#include <string>

namespace platform {

// The program's version, from the build (HALOPOINT_VERSION at configure time); defined in
// src/version/Version.cpp.
std::string bundleVersion();

// The resource folder: <folder of the executable>/../share, which holds the same tree in the build
// folder and in an installed copy.
std::string resourceDirectory();

// Path of resource `name`.`type` (type may be empty), optionally in a subfolder; absent when no
// such file exists.
std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                           const std::string& subfolder = "");

// The folder that holds the running executable.
std::string executableDirectory();

}  // namespace platform
