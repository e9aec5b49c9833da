// halopoint-updater: installs what the program's self-update prepared.
//
//   halopoint-updater [--pid PID] <operations file>
//       Asks the running program to quit (through its message port), waits until the process PID has
//       ended, installs the operations as one transaction, removes the work folder, and starts the
//       program again. When it may not write to the installation it asks for administrator rights once
//       and runs "--apply" that way. A failure is written to the user's update record, so that the
//       program says why and does not hand the same version over again at once.
//   halopoint-updater --apply <operations file>
//       The installation alone (what runs with administrator rights).
//   halopoint-updater --replace <target> <target>_backup <download>
//       The immediate replacement of one installed file by a download of the work folder.
//   halopoint-updater --recover
//       Finishes or rolls back an installation that was interrupted (Transaction.h).
//   halopoint-updater --version
//
// The parts that run with administrator rights trust nothing from the user's side: the operations file
// is read once and refused whole unless it only installs this program's files (OperationsFile.h).

#include <poll.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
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
#include "update/UpdateRecord.h"
#include "updater/OperationsFile.h"
#include "updater/Transaction.h"

namespace {

constexpr const char* kProgramName = "halopoint";
constexpr const char* kApplyFlag = "--apply";
constexpr const char* kReplaceFlag = "--replace";
constexpr const char* kRecoverFlag = "--recover";
constexpr const char* kPidFlag = "--pid";
constexpr const char* kBackupSuffix = "_backup";
constexpr const char* kVersionFlag = "--version";
constexpr const char* kQuitMessage = "quit\n";
// How long the running program gets to quit. It quits right after handing over, so this is only reached
// when it hangs; nothing is installed under a running program.
constexpr auto kQuitWait = std::chrono::seconds(20);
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
  *descriptor = platform::connectToPort(port);
  return *descriptor >= 0;
}

bool programRunning() {
  int fd = -1;
  if (!connectTo(platform::messagePortPath(), &fd)) return false;
  ::close(fd);
  return true;
}

// Asks the running program to quit through its port; a program that answers no more has quit or is on
// its way out.
void askProgramToQuit() {
  const std::string port = platform::messagePortPath();
  int fd = -1;
  if (!connectTo(port, &fd)) return;
  HPLogf("asking the program to quit through %s", port.c_str());
  ::send(fd, kQuitMessage, std::strlen(kQuitMessage), MSG_NOSIGNAL);
  ::close(fd);
}

// Without a process id (an older program handed over): until nobody answers at the port.
bool waitForPortToClose() {
  const std::string port = platform::messagePortPath();
  const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
  int fd = -1;
  while (connectTo(port, &fd)) {
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kQuitPoll);
  }
  return true;
}

// ---- Installing ----

// Whether this process may make the staging folder and change every place the operations touch.
bool mayWriteAll(const Plan& plan) {
  std::vector<std::string> paths{updater::stagingFolder()};
  for (const Operation& operation : plan.operations) {
    if (operation.type == "tmpdir") continue;
    paths.push_back(operation.destination);
    if (operation.type == "move") paths.push_back(operation.source);
  }
  for (const std::string& path : paths) {
    std::string folder = parentOf(path);
    while (!exists(folder) && folder != "/") folder = parentOf(folder);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  }
  return true;
}

// What a refused rights request means, in words (pkexec's documented exit statuses).
std::string rightsFailure(int status) {
  switch (status) {
    case 126: return "the request for administrator rights was cancelled";
    case 127: return "administrator rights were refused";
    case -1: return "the installation with administrator rights could not be run";
    default: return "the installation with administrator rights failed (status " + std::to_string(status) + ")";
  }
}

// Waits until the process `pid` has ended; false when it still runs after the wait.
bool waitForProcess(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
  // A descriptor of the process itself, where the kernel offers one: no confusion with a later process
  // that gets the same number.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd ended{fd, POLLIN, 0};
    int ready = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      ready = ::poll(&ended, 1, 100);
      if (ready != 0 && !(ready < 0 && errno == EINTR)) break;
    }
    ::close(fd);
    return ready > 0;
  }
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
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
               "usage: halopoint-updater [--pid PID] <operations file>\n"
               "       halopoint-updater --apply <operations file>\n"
               "       halopoint-updater --replace <target> <target>_backup <download>\n"
               "       halopoint-updater --recover\n"
               "       halopoint-updater --version\n");
  return 2;
}

// --replace: one installed file by one download, as a transaction of its own. The work folder stays:
// the program goes on with its other downloads.
int replaceOne(const std::string& target, const std::string& backup, const std::string& download) {
  HPLogf("replace %s", target.c_str());
  const std::string work = parentOf(download);
  if (!updater::isInstallationPath(target) || backup != target + kBackupSuffix || !updater::isWorkFolderName(work)) {
    HPLog("refusing a replacement outside the installation or the work folder");
    return 1;
  }
  Plan plan;
  plan.workFolder = work;
  plan.operations.push_back({"copy", download, target});
  std::string reason;
  return updater::install(plan, false, &reason) ? 0 : 1;
}

int applyPlan(const std::string& file) {
  const std::optional<Plan> plan = readPlan(file);
  if (!plan) return 1;
  std::string reason;
  return updater::install(*plan, true, &reason) ? 0 : 1;
}

// The updater proper, as the user.
int installUpdate(const std::string& file, std::optional<pid_t> program) {
  // Which updater ran matters when reading a log: an update may have replaced it a moment ago.
  HPLogf("version %s installing the update of %s", platform::bundleVersion().c_str(), file.c_str());
  const std::optional<Plan> plan = readPlan(file);
  if (!plan) {
    update::recordUpdateFailure("the updater refused the operations file");
    // Nothing will be installed, so a program that still runs is left alone; one that has already
    // quit for the update is started again.
    if (!programRunning()) restartProgram();
    return 1;
  }
  askProgramToQuit();
  if (!(program ? waitForProcess(*program) : waitForPortToClose())) {
    HPLogf("the program is still running after %lld s; nothing is installed", static_cast<long long>(kQuitWait.count()));
    update::recordUpdateFailure("the program did not quit for the update");
    updater::removeWorkFolder(plan->workFolder);
    return 1;
  }
  HPLog("the program has quit");
  bool ok = false;
  std::string reason;
  if (mayWriteAll(*plan)) {
    ok = updater::install(*plan, true, &reason);
  } else {
    HPLog("asking for administrator rights");
    const int status = platform::runUpdaterWithRights({kApplyFlag, file});
    ok = status == 0;
    if (!ok) reason = status == 1 ? "the installation failed and was rolled back" : rightsFailure(status);
    HPLog(ok ? "all operations done" : "the update was not installed: " + reason);
  }
  if (ok) {
    update::clearUpdateRecord();
  } else {
    update::recordUpdateFailure(reason);
  }
  // Whatever happened, the downloads are of no further use; the privileged part removes them, unless it
  // never ran.
  updater::removeWorkFolder(plan->workFolder);
  // The user was using the program a moment ago: it comes back even when the update failed.
  restartProgram();
  return ok ? 0 : 1;
}

std::optional<pid_t> pidArgument(const char* text) {
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (*end != '\0' || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

int main(int argc, char** argv) {
  StderrLog log;
  platform::Services services;
  services.log = &log;
  platform::install(services);
  // Files are installed with the modes we give them, not less.
  ::umask(022);
  updater::crashBeforeFirstChangeIfAsked();

  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == kVersionFlag) {
    std::printf("halopoint-updater %s\n", platform::bundleVersion().c_str());
    return 0;
  }
  if (args.size() == 4 && args[0] == kReplaceFlag) return replaceOne(args[1], args[2], args[3]);
  if (args.size() == 2 && args[0] == kApplyFlag) return applyPlan(args[1]);
  if (args.size() == 1 && args[0] == kRecoverFlag) return updater::recover() ? 0 : 1;
  if (args.size() == 3 && args[0] == kPidFlag) {
    const std::optional<pid_t> pid = pidArgument(args[1].c_str());
    if (!pid || args[2].empty() || args[2][0] == '-') return usage();
    return installUpdate(args[2], pid);
  }
  if (args.size() == 1 && !args[0].empty() && args[0][0] != '-') return installUpdate(args[0], std::nullopt);
  return usage();
}
