// halopoint-updater: installs what the program's self-update prepared.
//
//   halopoint-updater <operations file>
//       Asks the running program to quit (through its message port) and waits for it, performs the
//       operations in order, removes the work folder, and starts the program again. When it may not
//       write to a target it asks for administrator rights once and runs the operations that way.
//   halopoint-updater --apply <operations file>
//       The operations alone (what runs with administrator rights).
//   halopoint-updater --replace <target> <backup> <download>
//       The immediate replacement of one file (what the program runs with administrator rights).
//   halopoint-updater --version
//
// The operations either all take effect or none does: a failure part-way puts back everything moved,
// copied over or deleted so far. The new manifest is installed by the last operation, so an update that
// failed leaves the installed manifest as it was and the program finds the update again at its next
// launch.

#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Locations.h"
#include "platform/Platform.h"
#include "platform/Privileged.h"
#include "updater/OperationsFile.h"

namespace {

constexpr const char* kProgramName = "halopoint";
constexpr const char* kApplyFlag = "--apply";
constexpr const char* kReplaceFlag = "--replace";
constexpr const char* kVersionFlag = "--version";
constexpr const char* kQuitMessage = "quit\n";
// How long the running program gets to quit. It quits right after handing over, so this is only reached
// when it hangs; the files are then replaced anyway (a running executable keeps its old inode).
constexpr auto kQuitWait = std::chrono::seconds(10);
constexpr auto kQuitPoll = std::chrono::milliseconds(50);

// Log lines on standard error, which the program's log (the journal of a user service) keeps.
class StderrLog final : public platform::Log {
 public:
  void write(std::string_view line) override {
    std::fprintf(stderr, "halopoint-updater[%d]: %.*s\n", static_cast<int>(::getpid()), static_cast<int>(line.size()),
                 line.data());
  }
};

using updater::Operation;
using updater::Plan;
using updater::readPlan;

std::string errorText() { return std::strerror(errno); }

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// ---- The running program ----

bool connectTo(const std::string& port, int* descriptor) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (port.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, port.c_str(), port.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  *descriptor = fd;
  return true;
}

bool programRunning() {
  int fd = -1;
  if (!connectTo(platform::messagePortPath(), &fd)) return false;
  ::close(fd);
  return true;
}

// True once nobody answers at the program's message port any more.
bool waitForProgramToQuit() {
  const std::string port = platform::messagePortPath();
  int fd = -1;
  if (!connectTo(port, &fd)) {
    HPLog("the program is not running");
    return true;
  }
  HPLogf("asking the program to quit through %s", port.c_str());
  ::send(fd, kQuitMessage, std::strlen(kQuitMessage), MSG_NOSIGNAL);
  ::close(fd);
  const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kQuitPoll);
    if (!connectTo(port, &fd)) {
      HPLog("the program has quit");
      return true;
    }
    ::close(fd);
  }
  HPLogf("the program is still running after %lld s; going on", static_cast<long long>(kQuitWait.count()));
  return false;
}

// ---- Operations ----

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

bool removeAll(const std::string& path) {
  if (!exists(path)) return true;
  return ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool makeParents(const std::string& path) {
  const std::string parent = parentOf(path);
  if (exists(parent)) return true;
  if (!makeParents(parent)) return false;
  return ::mkdir(parent.c_str(), 0755) == 0 || errno == EEXIST;
}

// The operations as one transaction. Every change is recorded with how to take it back; deletions and
// the files that copies replace are only set aside until everything has succeeded.
class Transaction {
 public:
  bool run(const Plan& plan) {
    for (const Operation& operation : plan.operations) {
      const bool ok = operation.type == "move"     ? move(operation)
                      : operation.type == "copy"   ? copy(operation)
                      : operation.type == "delete" ? remove(operation)
                                                   : true;  // tmpdir only names the work folder
      if (!ok) {
        rollBack();
        return false;
      }
    }
    commit();
    return true;
  }

 private:
  struct Step {
    enum Kind { Moved, Copied, SetAside } kind;
    std::string path;   // what the step changed
    std::string other;  // Moved: the original place; Copied/SetAside: where the previous file waits
  };

  std::string asideName(const std::string& path) const {
    return path + ".halopoint-old-" + std::to_string(::getpid()) + "-" + std::to_string(steps_.size());
  }

  bool move(const Operation& operation) {
    if (!exists(operation.source)) {
      HPLogf("move %s: nothing there to move", operation.source.c_str());
      return true;  // a new file has nothing to set aside
    }
    HPLogf("move %s -> %s", operation.source.c_str(), operation.destination.c_str());
    if (::rename(operation.source.c_str(), operation.destination.c_str()) != 0) {
      HPLogf("move failed: %s", errorText().c_str());
      return false;
    }
    steps_.push_back({Step::Moved, operation.destination, operation.source});
    return true;
  }

  bool copy(const Operation& operation) {
    HPLogf("copy %s -> %s", operation.source.c_str(), operation.destination.c_str());
    const std::string incoming = operation.destination + ".halopoint-new-" + std::to_string(::getpid());
    std::string error;
    ::unlink(incoming.c_str());
    if (!makeParents(operation.destination) || !platform::copyFileAll(operation.source, incoming, &error)) {
      HPLogf("copy failed: %s", error.empty() ? errorText().c_str() : error.c_str());
      return false;
    }
    std::string aside;
    if (exists(operation.destination)) {
      aside = asideName(operation.destination);
      if (::rename(operation.destination.c_str(), aside.c_str()) != 0) {
        HPLogf("copy failed: cannot set %s aside: %s", operation.destination.c_str(), errorText().c_str());
        ::unlink(incoming.c_str());
        return false;
      }
    }
    if (::rename(incoming.c_str(), operation.destination.c_str()) != 0) {
      HPLogf("copy failed: %s", errorText().c_str());
      ::unlink(incoming.c_str());
      if (!aside.empty()) ::rename(aside.c_str(), operation.destination.c_str());
      return false;
    }
    steps_.push_back({Step::Copied, operation.destination, aside});
    return true;
  }

  bool remove(const Operation& operation) {
    if (!exists(operation.destination)) {
      HPLogf("delete %s: already gone", operation.destination.c_str());
      return true;
    }
    HPLogf("delete %s", operation.destination.c_str());
    const std::string aside = asideName(operation.destination);
    if (::rename(operation.destination.c_str(), aside.c_str()) != 0) {
      HPLogf("delete failed: %s", errorText().c_str());
      return false;
    }
    steps_.push_back({Step::SetAside, operation.destination, aside});
    return true;
  }

  void rollBack() {
    HPLogf("restoring what %zu operation(s) changed", steps_.size());
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      bool ok = true;
      switch (step->kind) {
        case Step::Moved: ok = ::rename(step->path.c_str(), step->other.c_str()) == 0; break;
        case Step::Copied:
          ok = step->other.empty() ? ::unlink(step->path.c_str()) == 0
                                   : ::rename(step->other.c_str(), step->path.c_str()) == 0;
          break;
        case Step::SetAside: ok = ::rename(step->other.c_str(), step->path.c_str()) == 0; break;
      }
      if (!ok) HPLogf("cannot restore %s: %s", step->path.c_str(), errorText().c_str());
    }
    steps_.clear();
  }

  void commit() {
    for (const Step& step : steps_) {
      if (step.kind != Step::Moved && !step.other.empty() && !removeAll(step.other)) {
        HPLogf("cannot remove %s: %s", step.other.c_str(), errorText().c_str());
      }
    }
    steps_.clear();
  }

  std::vector<Step> steps_;
};

// Whether this process may change every place the operations touch.
bool mayWriteAll(const Plan& plan) {
  for (const Operation& operation : plan.operations) {
    for (const std::string* path : {&operation.source, &operation.destination}) {
      if (path->empty() || operation.type == "tmpdir") continue;
      std::string folder = parentOf(*path);
      while (!exists(folder) && folder != "/") folder = parentOf(folder);
      if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    }
  }
  return true;
}

bool apply(const Plan& plan) {
  const bool ok = Transaction().run(plan);
  HPLog(ok ? "all operations done" : "the update was not installed");
  return ok;
}

void removeWorkFolder(const Plan& plan) {
  if (plan.workFolder.empty() || !exists(plan.workFolder)) return;
  HPLogf("removing %s", plan.workFolder.c_str());
  if (!removeAll(plan.workFolder)) HPLogf("cannot remove %s: %s", plan.workFolder.c_str(), errorText().c_str());
}

void restartProgram() {
  const std::string program = platform::fixedPath(platform::Location::ApplicationBinaries) + kProgramName;
  std::string error;
  if (platform::spawnDetached(program, {}, &error) > 0) {
    HPLogf("started %s", program.c_str());
  } else {
    HPLogf("cannot start %s: %s", program.c_str(), error.c_str());
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: halopoint-updater <operations file>\n"
               "       halopoint-updater --apply <operations file>\n"
               "       halopoint-updater --replace <target> <backup> <download>\n"
               "       halopoint-updater --version\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  StderrLog log;
  platform::Services services;
  services.log = &log;
  platform::install(services);

  if (argc == 2 && std::strcmp(argv[1], kVersionFlag) == 0) {
    std::printf("halopoint-updater %s\n", platform::bundleVersion().c_str());
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], kReplaceFlag) == 0) {
    HPLogf("replace %s", argv[2]);
    return platform::replaceFileSteps(argv[2], argv[3], argv[4]) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], kApplyFlag) == 0) {
    const std::optional<Plan> plan = readPlan(argv[2]);
    if (!plan) return 1;
    const bool ok = apply(*plan);
    removeWorkFolder(*plan);
    return ok ? 0 : 1;
  }
  if (argc != 2 || argv[1][0] == '-') return usage();

  // Which updater ran matters when reading a log: an update may have replaced it a moment ago.
  HPLogf("version %s installing the update of %s", platform::bundleVersion().c_str(), argv[1]);
  const std::optional<Plan> plan = readPlan(argv[1]);
  if (!plan) {
    // Nothing will be installed, so a program that still runs is left alone; one that has already
    // quit for the update is started again.
    if (!programRunning()) restartProgram();
    return 1;
  }
  waitForProgramToQuit();
  bool ok = false;
  if (mayWriteAll(*plan)) {
    ok = apply(*plan);
  } else {
    HPLog("asking for administrator rights");
    ok = platform::runUpdaterWithRights({kApplyFlag, argv[1]}) == 0;
    HPLog(ok ? "all operations done" : "the update was not installed");
  }
  // Whatever happened, the downloads are of no further use: a failed update is downloaded afresh at
  // the next launch.
  removeWorkFolder(*plan);
  // The user was using the program a moment ago: it comes back even when the update failed.
  restartProgram();
  return ok ? 0 : 1;
}
