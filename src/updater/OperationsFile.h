#pragma once
// The operations file the self-update leaves for the updater: a JSON array of
// {"type": "move" | "copy" | "delete" | "tmpdir", "src": path, "dst": path}, read once and checked as a
// whole before anything is touched.
//
// The updater runs with administrator rights and the file lies in a folder of the user's, so every path
// in it is taken as hostile: a plan is accepted only when it can do nothing but install this program's
// files. Every destination (and the source of a move) lies inside the installation's fixed locations;
// every copy comes from a file directly inside the work folder; the work folder is a "_TMPnnnn.TMP"
// folder of the temporary folder.

#include <sys/types.h>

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

// The temporary folder that holds work folders: $TMPDIR when it is absolute, else /tmp.
std::string temporaryFolder();

// True when `path` is clean, absolute and lies strictly inside one of the installation's fixed locations
// (the program's and the updater's binaries and resources, the installed manifest).
bool isInstallationPath(const std::string& path);

// True when `path` names a work folder by its name: "_TMPnnnn.TMP" directly in temporaryFolder().
bool isWorkFolderName(const std::string& path);

// Reads the whole file once (never through a link, never more than kMaxOperationsBytes); absent and
// logged when that fails.
std::optional<std::string> readOperationsText(const std::string& file);

// The plan `text` describes, checked as a whole; absent (and logged) when any part of it is refused.
// Only the text is judged here: whether the files are what they claim is for the one who opens them.
std::optional<Plan> parsePlan(std::string_view text, const std::string& name);

// readOperationsText and parsePlan.
std::optional<Plan> readPlan(const std::string& file);

}  // namespace updater
