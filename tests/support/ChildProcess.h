#pragma once
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The user a child runs as. Tests that run as root start the compositor and the program as an
// unprivileged user (sway refuses root); otherwise everything runs as the test's own user.
struct RunAsUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct Command {
  std::vector<std::string> argv;  // argv[0] without a slash is looked up in the PATH of `env`
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  std::optional<RunAsUser> user;  // switch to this user before exec (needs root)
  // Where the output goes: an empty path is a pipe the parent reads (stdout) or the same place as
  // stdout (stderr).
  std::string stdoutFile;
  std::string stderrFile;
};

struct RunResult {
  int status = -1;  // exit status, 128 + signal when killed by a signal, -1 when it timed out
  bool timedOut = false;
  std::string out, err;
  // "`argv...` exited 3 (timed out after N ms): <stderr>" for assertion messages.
  std::string describe() const;
  std::string command;
};

// Runs `command` to its end with stdout and stderr collected separately (its files are ignored). A
// child still running after `timeoutMs` is killed and the result says it timed out.
RunResult runCommand(const Command& command, int timeoutMs);

// A long-running child. Its stdout, when not sent to a file, is read line by line.
class ChildProcess {
 public:
  explicit ChildProcess(const Command& command);  // throws std::runtime_error when it cannot start
  ~ChildProcess();  // stop()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True while the child has not ended.
  bool running();
  // The exit status (as RunResult::status) once it ended within `milliseconds`.
  std::optional<int> waitForExit(int milliseconds);
  // SIGTERM, then SIGKILL when it has not ended within `graceMs`. Safe to call again.
  void stop(int graceMs = 5000);

  // Waits up to `milliseconds` for a line of stdout that `matches` accepts and returns it; lines
  // before it stay in lines(). Absent when none came (or the child ended first).
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& matches, int milliseconds);
  // Every complete line read so far.
  const std::vector<std::string>& lines();
  // lines() joined, for assertion messages.
  std::string transcript();

 private:
  void readAvailable(int waitMs);

  pid_t pid_ = -1;
  std::optional<int> status_;
  int stdout_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  size_t matchedUpTo_ = 0;
};

// The uid and gid of the user "nobody", used to run the compositor when the tests run as root.
RunAsUser nobodyUser();

}  // namespace testsupport
