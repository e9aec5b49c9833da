#pragma once
// File steps of the self-update that reach beyond the program itself: copying a file with everything
// that describes it, replacing an installed file with administrator rights, starting the updater
// program on its own, and the path of the message port through which the updater asks a running
// program to quit.
//
// Rights are obtained the way a Linux desktop expects: nothing to ask when already root, otherwise
// `pkexec`, which shows the desktop's own credentials dialog. Arguments always travel as an argument
// vector; no shell ever sees a path. The privileged work itself is done by the updater program
// (`halopoint-updater --replace ...`), so the helper that runs as root is our own code.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Copies the regular file `source` to the new file `destination` with its data, permission bits,
// access and modification times and extended attributes. An existing `destination` is never
// overwritten (false). On failure nothing is left at `destination`. `error` receives a short reason.
bool copyFileAll(const std::string& source, const std::string& destination, std::string* error = nullptr);

// The command that obtains administrator rights: the one set with setEscalationCommand, else (test
// builds only) the environment variable HALOPOINT_ESCALATE, else none (then: directly when root,
// otherwise "pkexec"). Tests point it at a script of their own, which is then used even when they run
// as root.
void setEscalationCommand(std::optional<std::string> command);
std::optional<std::string> escalationCommand();

// Runs the updater program with `arguments` and administrator rights and waits for it: through the
// escalation command (or pkexec) as `<command> <updater> <arguments...>`, or directly when already root
// and no command is set. Returns its exit status, or -1 when it could not be run or was killed. A user
// who cancels the credentials dialog gives a non-zero status.
int runUpdaterWithRights(const std::vector<std::string>& arguments);

// The immediate replacement of `target` by the downloaded file `download` (`backup` must be `target`
// followed by "_backup"), done by the updater with administrator rights:
// runUpdaterWithRights({"--replace", target, backup, download}). The updater journals it like any
// other installation, so the target is the old file or the new one, whatever happens.
bool replaceFileWithRights(const std::string& target, const std::string& backup, const std::string& download);

// Starts `executable` with `arguments` detached from us (a session of its own, standard input from
// /dev/null, default signal handling), so it outlives the program that starts it. Returns its process
// id, or -1 with `error` set.
pid_t spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                    std::string* error = nullptr);

// Runs `argv` (argv[0] looked up in PATH) and waits for it. Exit status, or -1.
int runAndWait(const std::vector<std::string>& argv);

// The name of the running program's local message port, for the program, the updater and anyone who
// talks to it.
inline constexpr char kMessagePortName[] = "Pallux";

// The folder the port lives in: $XDG_RUNTIME_DIR when that is absolute, the user's own and 0700,
// otherwise the user's own 0700 folder /tmp/halopoint-<euid>, made when `create` is set. Empty with
// `error` set when no such folder can be had.
std::string messagePortDirectory(bool create, std::string& error);

// The local message port of the running program: a Unix stream socket kMessagePortName in
// messagePortDirectory. Any message sent to it makes the program quit.
std::string messagePortPath();

// Connects to the Unix stream socket at `path` (close-on-exec, and without blocking when asked): the
// descriptor, or -1 with errno set (ENAMETOOLONG when the path does not fit a socket address).
int connectToPort(const std::string& path, bool nonBlocking = false);

// True when a program listens at `path`. Connects and closes, which the port does not count as a
// message.
bool portAnswers(const std::string& path);

}  // namespace platform
