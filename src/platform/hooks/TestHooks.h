#pragma once
// Overrides that only the test builds honour (the HALOPOINT_TEST_HOOKS build option). A release build
// answers "none" to every question here, whatever the environment says: a variable that lets anyone
// choose which command is run for administrator rights, or kill the updater on purpose, has no place
// on a user's machine.

#include <optional>
#include <string>

namespace platform::testhooks {

// True in the test builds.
bool enabled();

// HALOPOINT_ESCALATE: the command that stands in for pkexec.
std::optional<std::string> escalationCommand();

// HALOPOINT_CRASH_AFTER: the updater kills itself with SIGKILL once it has made this many changes to the
// file system (0: before the first). Absent when not set.
std::optional<long> crashAfterChanges();

}  // namespace platform::testhooks
