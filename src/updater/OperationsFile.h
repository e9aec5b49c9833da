#pragma once
// The operations file the self-update leaves for the updater: a JSON array of
// {"type": "move" | "copy" | "delete" | "tmpdir", "src": path, "dst": path}, checked as a whole before
// anything is touched.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Operation {
  std::string type;
  std::string source;       // empty for delete and tmpdir
  std::string destination;
};

struct Plan {
  std::vector<Operation> operations;
  std::string workFolder;  // the tmpdir operation's folder; empty when there is none
};

// An update lists a handful of files; anything larger is not one of ours and is not parsed.
inline constexpr size_t kMaxOperationsBytes = 1024 * 1024;

// The plan in `file`; absent (and logged) when it cannot be read, is too large, or is refused.
std::optional<Plan> readPlan(const std::string& file);

// The plan `text` describes. An operation that is not understood, a path that is not absolute and clean,
// a copy from outside the work folder, or a work folder that is not an existing folder named like ours
// (it is removed at the end) refuses the text as a whole. `name` is what the log lines call it.
std::optional<Plan> parsePlan(std::string_view text, const std::string& name);

}  // namespace updater
