/*
 * Starts test children with fork and execve, and either runs them to their end or keeps them
 * running while their output is read. runCommand reads separate stdout and stderr pipes with poll
 * until both reach end of file or the deadline passes, then reaps the child with waitpid.
 * ChildProcess owns one long-lived child. Its constructor sends stdout to a pipe or a file,
 * readAvailable splits what is read into complete lines, and waitForLine, lines and transcript
 * each pull fresh output through it first. running() keeps the exit status in status_ once waitpid
 * reports it, so the child is reaped once.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Gives 0 once the deadline has passed, never a negative value, because poll would take a negative
// timeout as "wait forever".
int remainingMs(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Single spaces between words and none at the ends: {"ls", "-l"} gives "ls -l".
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// argv[0] as execve wants it: a name without a slash is searched in the child's own PATH.
std::string resolve(const Command& command) {
  const std::string& name = command.argv.at(0);
  if (name.find('/') != std::string::npos) return name;
  // This fallback applies only when the child's environment has no PATH entry; if several PATH=
  // entries exist, the last one wins.
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& entry : command.env) {
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  }
  size_t from = 0;
  while (from <= path.size()) {
    // For the last entry `to` is path.size(). With PATH=/a:/b the candidates are /a/name, then
    // /b/name, and the loop ends when `from` passes the end.
    const size_t to = std::min(path.find(':', from), path.size());
    const std::string candidate = path.substr(from, to - from) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  throw std::runtime_error("cannot start `" + joined(command.argv) + "`: " + name + " is not in PATH " + path);
}

// Folds a waitpid status into one int: the exit code for a normal exit, otherwise 128 + the signal
// number, so SIGKILL gives 137.
int statusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// Both ends are O_CLOEXEC, so children started later don't inherit them; dup2 in the child makes
// copies without that flag. The struct closes nothing, so callers close both ends.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    read = fds[0];
    write = fds[1];
  }
};

// Opens in append mode so several runs can share one log file; the file is created 0644 when
// missing.
int openOutput(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

// Forks and execs with the child's stdout and stderr on the given descriptors. Everything the child
// needs is prepared before the fork: between fork and exec only async-signal-safe calls.
pid_t spawn(const Command& command, int outFd, int errFd) {
  // Path lookup, copies and allocations all happen before fork, so a throw stays in the parent and
  // the child only uses memory that is already prepared.
  const std::string program = resolve(command);
  std::vector<std::string> argvCopy = command.argv, envCopy = command.env;
  std::vector<char*> argv, envp;
  for (std::string& word : argvCopy) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& entry : envCopy) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Stdin becomes /dev/null, so a child that reads input gets end of file rather than the test's
  // stdin; if the open fails, stdin is left as inherited.
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::optional<RunAsUser> user = command.user;

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::setpgid(0, 0);  // its own process group, so that stopping it reaches what it started
    // Clears the signal mask inherited from the forking thread. execve keeps the mask, and a
    // blocked SIGTERM would make stop() wait out its whole grace period.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    // Order matters: supplementary groups, then gid, then uid, because once the uid is
    // unprivileged the groups can no longer be changed. Exit code 126 marks a setup failure and
    // 127 a failed exec.
    if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
                 ::setresuid(user->uid, user->uid, user->uid) != 0)) {
      // A static buffer and a raw write, because only async-signal-safe calls may run between fork
      // and exec.
      static const char kMessage[] = "cannot switch to the session's user\n";
      [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      ::_exit(126);
    }
    if (::chdir("/") != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (devNull >= 0) ::close(devNull);
  return pid;
}

}  // namespace

std::string RunResult::describe() const {
  std::string text = "`" + command + "` ";
  text += timedOut ? "timed out" : "exited " + std::to_string(status);
  if (!err.empty()) text += ", stderr: " + err;
  if (!out.empty() && out.size() < 2000) text += ", stdout: " + out;
  return text;
}

// The files named in `command` are ignored here: stdout and stderr always go to their own pipes,
// which the parent reads.
RunResult runCommand(const Command& command, int timeoutMs) {
  RunResult result;
  result.command = joined(command.argv);
  Pipe out, err;
  const pid_t pid = spawn(command, out.write, err.write);
  ::close(out.write);
  ::close(err.write);
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    const int left = remainingMs(end);
    if (left == 0) {
      result.timedOut = true;
      break;
    }
    if (::poll(fds, 2, left) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // One read per ready pipe per round. End of file, or a read error other than EINTR, closes
      // that pipe, sets its slot to -1 (which poll ignores) and lowers `open`. The loop ends when
      // both pipes are done.
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Pipes still open after a timeout or a poll error are closed here.
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int waitStatus = 0;
  // On timeout the whole process group is killed, since setpgid made the child its leader, and the
  // child is also killed by pid. waitpid then reaps it. Status -1 and a note in err record the
  // timeout.
  if (result.timedOut) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &waitStatus, 0);
    result.status = -1;
    result.err += "[killed after " + std::to_string(timeoutMs) + " ms]";
    return result;
  }
  // Both pipes closed: the child has ended or is about to; it may still have closed them early.
  while (::waitpid(pid, &waitStatus, remainingMs(end) > 0 ? WNOHANG : 0) == 0) {
    // Both pipes have closed but the child may not have exited yet, so waitpid is polled every
    // millisecond. Past the deadline the child is killed and reported as timed out with status -1.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (remainingMs(end) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &waitStatus, 0);
      result.timedOut = true;
      result.status = -1;
      return result;
    }
  }
  result.status = statusOf(waitStatus);
  return result;
}

// Without stdoutFile, stdout goes into a pipe that readAvailable reads. Stderr follows stdout
// unless it has its own file, so errFd may equal outFd, and it is then closed only once.
ChildProcess::ChildProcess(const Command& command) {
  int outFd = -1, errFd = -1;
  std::optional<Pipe> out;
  if (command.stdoutFile.empty()) {
    out.emplace();
    outFd = out->write;
    stdout_ = out->read;
  } else {
    outFd = openOutput(command.stdoutFile);
  }
  errFd = command.stderrFile.empty() ? outFd : openOutput(command.stderrFile);
  // If spawn throws, every descriptor opened here is closed before rethrowing, including the
  // pipe's read end, which is already stored in stdout_.
  try {
    pid_ = spawn(command, outFd, errFd);
  } catch (...) {
    ::close(outFd);
    if (errFd != outFd) ::close(errFd);
    if (stdout_ >= 0) ::close(stdout_);
    throw;
  }
  ::close(outFd);
  if (errFd != outFd) ::close(errFd);
  // Non-blocking, so readAvailable can read until the pipe is empty (read returns -1) without
  // stalling.
  if (stdout_ >= 0) ::fcntl(stdout_, F_SETFL, ::fcntl(stdout_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // The child is stopped (SIGTERM, 5 s grace) before its output pipe is closed.
  stop();
  if (stdout_ >= 0) ::close(stdout_);
}

bool ChildProcess::running() {
  if (status_) return false;
  int waitStatus = 0;
  // With WNOHANG, waitpid returns 0 while the child runs. Once it returns pid_, the status is
  // stored, because a reaped pid cannot be waited for again.
  if (::waitpid(pid_, &waitStatus, WNOHANG) == pid_) {
    status_ = statusOf(waitStatus);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::waitForExit(int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (running()) {
    if (remainingMs(end) == 0) return std::nullopt;
    // Stdout keeps being read while waiting, so a child blocked on a full pipe can still progress
    // and exit.
    readAvailable(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void ChildProcess::stop(int graceMs) {
  // pid_ <= 0 covers a child that never started. A second call returns here because running() sees
  // the stored status.
  if (pid_ <= 0 || !running()) return;
  ::kill(pid_, SIGTERM);
  if (waitForExit(graceMs)) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int waitStatus = 0;
  ::waitpid(pid_, &waitStatus, 0);
  status_ = statusOf(waitStatus);
}

// Waits up to waitMs for data, then reads until the pipe is empty or at end of file. Bytes gather
// in partial_, and each complete line moves to lines_ without its newline. For "ab\ncd", "ab"
// moves and "cd" waits in partial_ for its newline.
void ChildProcess::readAvailable(int waitMs) {
  if (stdout_ < 0) return;
  pollfd fd{stdout_, POLLIN, 0};
  if (::poll(&fd, 1, waitMs) <= 0) return;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(stdout_, buffer, sizeof buffer)) > 0) partial_.append(buffer, static_cast<size_t>(n));
  if (n == 0) {  // the child closed its end
    ::close(stdout_);
    stdout_ = -1;
  }
  size_t newline = 0;
  while ((newline = partial_.find('\n')) != std::string::npos) {
    lines_.push_back(partial_.substr(0, newline));
    partial_.erase(0, newline + 1);
  }
}

std::optional<std::string> ChildProcess::waitForLine(const std::function<bool(const std::string&)>& matches,
                                                     int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    readAvailable(0);
    // matchedUpTo_ carries across calls, so each line is offered to a matcher once. The returned
    // line is passed over, so the next call starts after it.
    for (; matchedUpTo_ < lines_.size(); ++matchedUpTo_) {
      if (matches(lines_[matchedUpTo_])) return lines_[matchedUpTo_++];
    }
    const int left = remainingMs(end);
    // Gives up at the deadline, or once stdout has closed and every line read so far has been
    // checked. Otherwise it waits at most 20 ms for more output, so the deadline is checked at
    // least that often.
    if (left == 0 || stdout_ < 0) return std::nullopt;
    readAvailable(std::min(left, 20));
  }
}

const std::vector<std::string>& ChildProcess::lines() {
  readAvailable(0);
  return lines_;
}

std::string ChildProcess::transcript() {
  std::string text;
  for (const std::string& line : lines()) text += line + "\n";
  // "(nothing)" makes an empty transcript visible in an assertion message.
  return text.empty() ? "(nothing)" : text;
}

RunAsUser nobodyUser() {
  passwd entry{};
  passwd* found = nullptr;
  // Scratch space for the string fields of the passwd entry. A lookup error and a missing user
  // both throw.
  std::vector<char> buffer(16384);
  if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    throw std::runtime_error("there is no user nobody to run the compositor as");
  }
  return {found->pw_uid, found->pw_gid};
}

}  // namespace testsupport
