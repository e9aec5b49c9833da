// The updater's operations file. It names paths the updater will move, copy over and delete with
// administrator rights, so whatever is accepted must be absolute and clean, every destination (and
// every move's source) inside the installation, and every copy a file directly in the work folder.
//
// A fuzzer cannot guess the work folder's path; the harness names one as the update manager does,
// "_TMP0000.TMP" in the temporary folder ($TMPDIR, its scratch folder), and writes its path wherever
// the input says "@W".

#include <sys/stat.h>

#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "updater/OperationsFile.h"

namespace {

std::string workFolder;

bool endsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "/" itself is as clean as a path gets.
bool cleanAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  return path.find("/../") == std::string::npos && path.find("/./") == std::string::npos && !endsWith(path, "/..") &&
         !endsWith(path, "/.");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::installQuietPlatform();
  ::setenv("TMPDIR", fuzzsupport::scratch().path().c_str(), 1);
  workFolder = fuzzsupport::scratch().file("_TMP0000.TMP");
  if (::mkdir(workFolder.c_str(), 0700) != 0) fuzzsupport::fail("cannot make the work folder");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > updater::kMaxOperationsBytes) return 0;  // readPlan refuses these before parsing
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at = text.find("@W"); at != std::string::npos; at = text.find("@W", at + workFolder.size())) {
    text.replace(at, 2, workFolder);
  }

  const std::optional<updater::Plan> plan = updater::parsePlan(text, "fuzz input");
  if (!plan) return 0;
  for (const updater::Operation& operation : plan->operations) {
    if (!cleanAbsolute(operation.destination)) fuzzsupport::fail("accepted a destination that is not clean");
    const bool hasSource = operation.type == "move" || operation.type == "copy";
    if (hasSource != !operation.source.empty()) fuzzsupport::fail("a source where none belongs, or none");
    if (hasSource && !cleanAbsolute(operation.source)) fuzzsupport::fail("accepted a source that is not clean");
    if (operation.type == "copy" &&
        (plan->workFolder.empty() || operation.source.rfind(plan->workFolder + "/", 0) != 0 ||
         operation.source.find('/', plan->workFolder.size() + 1) != std::string::npos)) {
      fuzzsupport::fail("accepted a copy from outside the work folder");
    }
    if (operation.type != "tmpdir" && !updater::isInstallationPath(operation.destination)) {
      fuzzsupport::fail("accepted a destination outside the installation");
    }
    if (operation.type == "move" && !updater::isInstallationPath(operation.source)) {
      fuzzsupport::fail("accepted a move from outside the installation");
    }
  }
  return 0;
}
