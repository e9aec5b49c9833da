#include "platform/Privileged.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/DurableFile.h"
#include "platform/Folders.h"
#include "platform/Locations.h"
#include "platform/Log.h"
#include "platform/hooks/TestHooks.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kDefaultEscalation = "pkexec";
constexpr const char* kReplaceFlag = "--replace";

std::mutex gEscalationMutex;
std::optional<std::string> gEscalationOverride;

void setError(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno);
}

// Extended attributes are part of a full copy, like the data, mode and times. A file system
// that has none, or attributes we may not set (security.* as a user), are no reason to fail the copy.
void copyAttributes(int from, int to) {
  const ssize_t listSize = ::flistxattr(from, nullptr, 0);
  if (listSize <= 0) return;
  std::vector<char> names(static_cast<size_t>(listSize));
  const ssize_t got = ::flistxattr(from, names.data(), names.size());
  if (got <= 0) return;
  for (size_t at = 0; at < static_cast<size_t>(got); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    const ssize_t valueSize = ::fgetxattr(from, name, nullptr, 0);
    if (valueSize < 0) continue;
    std::vector<char> value(static_cast<size_t>(valueSize) + 1);
    const ssize_t valueGot = ::fgetxattr(from, name, value.data(), static_cast<size_t>(valueSize));
    if (valueGot < 0) continue;
    ::fsetxattr(to, name, value.data(), static_cast<size_t>(valueGot), 0);
  }
}

std::vector<char*> argvOf(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool copyFileAll(const std::string& source, const std::string& destination, std::string* error) {
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    setError(error, "open " + source);
    return false;
  }
  struct stat info {};
  if (::fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode) || !S_ISREG(info.st_mode)) errno = EINVAL;
    setError(error, "not a regular file " + source);
    ::close(from);
    return false;
  }
  // Owner-only until complete: nobody reads a half-written file through its final permissions.
  const bool ok = createFileDurably(
      destination, 0600,
      [&](int to, std::string* fillError) {
        char buffer[1 << 16];
        for (;;) {
          const ssize_t n = ::read(from, buffer, sizeof buffer);
          if (n == 0) break;
          if (n < 0) {
            if (errno == EINTR) continue;
            setError(fillError, "read " + source);
            return false;
          }
          if (!writeAll(to, std::string_view(buffer, static_cast<size_t>(n)))) {
            setError(fillError, "write " + destination);
            return false;
          }
        }
        copyAttributes(from, to);
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        if (::fchmod(to, info.st_mode & 07777) != 0 || ::futimens(to, times) != 0) {
          setError(fillError, "finish " + destination);
          return false;
        }
        return true;
      },
      error);
  ::close(from);
  return ok;
}

void setEscalationCommand(std::optional<std::string> command) {
  std::lock_guard lock(gEscalationMutex);
  gEscalationOverride = std::move(command);
}

std::optional<std::string> escalationCommand() {
  {
    std::lock_guard lock(gEscalationMutex);
    if (gEscalationOverride) return gEscalationOverride;
  }
  return testhooks::escalationCommand();
}

int runUpdaterWithRights(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv;
  const std::optional<std::string> command = escalationCommand();
  if (command) {
    argv.push_back(*command);
  } else if (::geteuid() != 0) {
    argv.push_back(kDefaultEscalation);
  }
  argv.push_back(fixedPath(Location::UpdaterExecutable));
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runAndWait(argv);
}

bool replaceFileWithRights(const std::string& target, const std::string& backup, const std::string& download) {
  // Even as root the updater does it: its journal is what makes the replacement survive a crash.
  return runUpdaterWithRights({kReplaceFlag, target, backup, download}) == 0;
}

pid_t spawnDetached(const std::string& executable, const std::vector<std::string>& arguments, std::string* error) {
  std::vector<std::string> all{executable};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = argvOf(all);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // A session of its own: the updater must survive the program quitting and its terminal closing.
  sigset_t none;
  sigset_t all_signals;
  sigemptyset(&none);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setflags(&attributes,
                           static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    errno = result;
    setError(error, "posix_spawn " + executable);
    return -1;
  }
  return pid;
}

int runAndWait(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return -1;
  std::vector<char*> argv = argvOf(arguments);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return waitFor(pid);
}

namespace {

// A folder only we can enter: ours, not a link, no access for group or others.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::string messagePortDirectory(bool create, std::string& error) {
  // The runtime folder only when it is really the user's own.
  if (const std::string runtime = runtimeDir(); !runtime.empty() && isPrivateFolder(runtime)) return runtime;
  const std::string fallback = "/tmp/halopoint-" + std::to_string(::geteuid());
  if (create && ::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + fallback + ": " + std::strerror(errno);
    return {};
  }
  if (create && !isPrivateFolder(fallback)) {
    error = fallback + " is not a private folder of this user";
    return {};
  }
  return fallback;
}

std::string messagePortPath() {
  std::string error;
  return messagePortDirectory(false, error) + "/" + kMessagePortName;
}

int connectToPort(const std::string& path, bool nonBlocking) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int failure = errno;
    ::close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

bool portAnswers(const std::string& path) {
  const int fd = connectToPort(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace platform
