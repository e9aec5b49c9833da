#pragma once
// Driving the running program from outside: the command-line verbs (`halopoint --show`), the commands
// they send through the message port, and the exit statuses scripts and shortcuts see.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace control {

enum class Verb { Toggle, Show, Hide, Grow, Shrink, Size, Circle, Magnifier, GetStatus, Quit };

struct Command {
  Verb verb = Verb::Toggle;
  int size = 0;  // Size only
};

inline constexpr int kExitDone = 0;
// Not done: no running instance, no answer, or the instance refused; a line on stderr says which.
inline constexpr int kExitNotDone = 1;
inline constexpr int kExitUsage = 2;

inline constexpr int kMinSize = 10;
inline constexpr int kMaxSize = 50;

// A size as the user gives it: an even whole number from kMinSize to kMaxSize. False with `error` set.
bool parseSize(std::string_view text, int& size, std::string& error);

// The command's text on the port ("show", "size 40"), and back. parseCommand refuses what no verb
// sends, with `error` an answer's text.
std::string formatCommand(const Command& command);
std::optional<Command> parseCommand(std::string_view text, std::string& error);

// What the command line asks for.
struct Invocation {
  enum class Kind { Run, Version, Help, Send, Usage } kind = Kind::Run;
  Command command;     // Send
  std::string error;   // Usage
};
Invocation parseArguments(const std::vector<std::string>& arguments);

std::string usageText();

// Sends `command` to the running instance through its port and reports the answer: the status line on
// standard output, an error or the absence of an instance as one line on standard error. The exit
// status.
int sendToRunningInstance(const Command& command);

}  // namespace control
