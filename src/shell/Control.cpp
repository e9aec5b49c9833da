/*
 * Parses the control verbs in two forms and sends one of them to a running instance. The command
 * line uses "--word" options, and the port uses text lines of the form "word [argument]". The
 * kVerbs table drives both parsers, formatCommand and the help text, so a row added there appears
 * in all of them. sendToRunningInstance connects to the message port path and sends the formatted
 * command as one line. It then reads one answer line and turns it into an exit status: an error
 * prefix, "ok", or text to print.
 */
#include "shell/Control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/PortProtocol.h"
#include "platform/Privileged.h"

namespace control {
namespace {

namespace protocol = platform::portprotocol;

// One row per verb: the same word names the port command and, after "--", the command-line option.
struct VerbName {
  Verb verb;
  std::string_view word;  // on the port; the option is "--" + word
  std::string_view help;
};

// The order here is the order usageText lists the options in; words must be distinct because
// findVerb returns the first match.
constexpr VerbName kVerbs[] = {
    {Verb::Toggle, "toggle", "what releasing the middle button does now: show the veil, or end what is shown"},
    {Verb::Show, "show", "show the veil"},
    {Verb::Hide, "hide", "end whatever is shown"},
    {Verb::Grow, "grow", "one wheel step up: a larger disc"},
    {Verb::Shrink, "shrink", "one wheel step down: a smaller disc"},
    {Verb::Size, "size", "the disc's size in percent of the screen height (an even number, 10 to 50)"},
    {Verb::Circle, "circle", "show the circle"},
    {Verb::Magnifier, "magnifier", "show the magnifier"},
    {Verb::GetStatus, "status", "print the running instance's state as one line of JSON"},
    {Verb::Quit, "quit", "quit the running instance"},
};

// Linear search over the table; an unknown or empty word gives nullptr, which both parsers report
// as an error.
const VerbName* findVerb(std::string_view word) {
  for (const VerbName& entry : kVerbs) {
    if (entry.word == word) return &entry;
  }
  return nullptr;
}

// An empty view when the verb has no row, so formatCommand would then produce an empty command.
std::string_view wordOf(Verb verb) {
  for (const VerbName& entry : kVerbs) {
    if (entry.verb == verb) return entry.word;
  }
  return {};
}

// How long a verb waits for the instance to take the connection, and then for its answer. The answer
// is made on the main loop; a launch still checking for updates may hold it for a few seconds.
constexpr std::chrono::milliseconds kConnectWait{5000};
// Kept as an int in milliseconds because poll takes its timeout as an int.
constexpr int kAnswerWaitMs = 10000;

void printError(const std::string& text) { std::fprintf(stderr, "halopoint: %s\n", text.c_str()); }

}  // namespace

// Leading signs, spaces or trailing characters fail the end check or from_chars itself. For
// example, "24x" stops at 'x' and is refused, "25" fails the even test, and "24" passes. On
// failure `size` is left untouched and `error` is set.
bool parseSize(std::string_view text, int& size, std::string& error) {
  int value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || failure != std::errc() || end != text.data() + text.size() || value < kMinSize ||
      value > kMaxSize || value % 2 != 0) {
    error = "the size must be an even number from " + std::to_string(kMinSize) + " to " + std::to_string(kMaxSize) +
            " (percent of the screen height), not \"" + protocol::printable(text) + "\"";
    return false;
  }
  size = value;
  return true;
}

std::string formatCommand(const Command& command) {
  std::string text(wordOf(command.verb));
  if (command.verb == Verb::Size) text += " " + std::to_string(command.size);
  return text;
}

// Splits at the first space only. "size 20" gives word "size" and argument "20". "size 20 30"
// fails in parseSize because the argument is "20 30". "quit " fails because any space means an
// argument, even an empty one.
std::optional<Command> parseCommand(std::string_view text, std::string& error) {
  const size_t space = text.find(' ');
  const std::string_view word = text.substr(0, space);
  const std::string_view argument = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  const VerbName* verb = findVerb(word);
  if (verb == nullptr) {
    error = "unknown command \"" + protocol::printable(word) + "\"";
    return std::nullopt;
  }
  // Verbs other than Size carry size 0; formatCommand only writes the size for Size.
  Command command{verb->verb, 0};
  if (verb->verb == Verb::Size) {
    if (!parseSize(argument, command.size, error)) return std::nullopt;
  } else if (space != std::string_view::npos) {
    error = "\"" + std::string(verb->word) + "\" takes no argument";
    return std::nullopt;
  }
  return command;
}

// Accepts exactly zero or one option. "--version" and "--help" also count as that option, so
// "--help --quit" is bad usage. Each early return goes through `usage`, which marks the invocation
// as Usage and keeps the first error met.
Invocation parseArguments(const std::vector<std::string>& arguments) {
  Invocation invocation;
  const auto usage = [&](std::string error) {
    invocation.kind = Invocation::Kind::Usage;
    invocation.error = std::move(error);
    return invocation;
  };
  bool haveVerb = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    Invocation::Kind kind = Invocation::Kind::Send;
    Command command;
    if (argument == "--version") {
      kind = Invocation::Kind::Version;
    } else if (argument == "--help" || argument == "-h") {
      kind = Invocation::Kind::Help;
    } else {
      std::string_view word(argument);
      std::string value;
      bool inlineValue = false;
      // Any single-dash argument other than -h is refused here, as is a bare word.
      if (word.rfind("--", 0) != 0) return usage("unexpected argument \"" + protocol::printable(argument) + "\"");
      word.remove_prefix(2);
      if (const size_t equals = word.find('='); equals != std::string_view::npos) {
        value = std::string(word.substr(equals + 1));
        word = word.substr(0, equals);
        inlineValue = true;
      }
      const VerbName* verb = findVerb(word);
      if (verb == nullptr) return usage("unknown option \"" + protocol::printable(argument) + "\"");
      command.verb = verb->verb;
      if (verb->verb == Verb::Size) {
        if (!inlineValue) {
          if (i + 1 >= arguments.size()) return usage("--size needs a number");
          // The next argument is taken as the value whatever it looks like; "--size --quit" then
          // fails in parseSize rather than as two options.
          value = arguments[++i];
        }
        std::string error;
        if (!parseSize(value, command.size, error)) return usage(error);
      } else if (inlineValue) {
        return usage("--" + std::string(verb->word) + " takes no value");
      }
    }
    // Checked after the option is parsed, so a malformed second option reports its own error
    // first.
    if (haveVerb) return usage("one option at a time");
    haveVerb = true;
    invocation.kind = kind;
    invocation.command = command;
  }
  return invocation;
}

std::string usageText() {
  std::string text =
      "usage: halopoint [OPTION]\n"
      "Without an option, starts Halopoint. With one, tells the running instance what to do and exits.\n\n";
  for (const VerbName& entry : kVerbs) {
    std::string option = "--" + std::string(entry.word) + (entry.verb == Verb::Size ? " N" : "");
    // Pads the option column to 14 characters with at least one space. "--size N" (8) becomes 14,
    // and a longer word still gets one space before its help.
    option.resize(std::max<size_t>(option.size() + 1, 14), ' ');
    text += "  " + option + std::string(entry.help) + "\n";
  }
  text +=
      "  --version     print the version and exit\n"
      "  --help        print this help and exit\n\n"
      "Exit status: 0 done; 1 not done (no running instance, or it refused); 2 bad usage.\n";
  return text;
}

int sendToRunningInstance(const Command& command) {
  const std::string path = platform::messagePortPath();
  const auto notRunning = [] {
    printError("Halopoint is not running");
    return kExitNotDone;
  };
  // No known port path means there is nothing to connect to, reported as not running.
  if (path.empty()) return notRunning();
  // A full queue of connections refuses at once on a socket that does not block: try again for a while.
  const auto deadline = std::chrono::steady_clock::now() + kConnectWait;
  int fd = -1;
  while ((fd = platform::connectToPort(path, true)) < 0) {
    if (errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const int failure = errno;
    // These failures mean no instance listens at the path, as opposed to one that exists but
    // cannot be reached.
    if (failure == ENOENT || failure == ECONNREFUSED || failure == ENAMETOOLONG) return notRunning();
    printError(failure == EAGAIN ? "the running instance takes no connection" :
                                   "cannot reach the running instance at " + path + ": " + std::strerror(failure));
    return kExitNotDone;
  }
  const std::string request = protocol::formatCommandLine(formatCommand(command));
  // MSG_NOSIGNAL makes a peer that has closed return an error instead of raising SIGPIPE in this
  // client. A partial send counts as failure too.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    printError("the running instance went away before it was asked");
    return kExitNotDone;
  }
  std::string answer;
  const auto answerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answerDeadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    // Both a spent deadline and a poll timeout end the wait. The remaining time is recomputed on
    // each pass, so retries never extend the total 10 s.
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) == 0) {
      ::close(fd);
      printError("the running instance did not answer within " + std::to_string(kAnswerWaitMs / 1000) + " s");
      return kExitNotDone;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means the instance closed the connection; whatever arrived so far is the answer.
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
    // Stops at the first newline or once more than kMaxLine bytes have arrived, so a peer that
    // never ends its line cannot grow the buffer without limit.
    if (answer.find('\n') != std::string::npos || answer.size() > protocol::kMaxLine) break;
  }
  ::close(fd);
  // With no newline, find returns npos and the whole buffer is kept.
  answer = answer.substr(0, answer.find('\n'));
  if (answer.rfind(protocol::kErrorPrefix, 0) == 0) {
    printError(protocol::printable(answer.substr(protocol::kErrorPrefix.size()), protocol::kMaxLine));
    return kExitNotDone;
  }
  if (answer.empty()) {
    printError("the running instance closed the connection without an answer");
    return kExitNotDone;
  }
  // "ok" prints nothing; any other answer, such as the status JSON line, goes to stdout.
  if (answer != protocol::kOk) std::printf("%s\n", answer.c_str());
  if (command.verb == Verb::Quit) {
    // Done once the instance has ended, so that a script may start the next one right after.
    const auto gone = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    // Polls every 10 ms until the port stops answering, for at most the same 10 s as the answer
    // wait.
    while (platform::portAnswers(path)) {
      if (std::chrono::steady_clock::now() >= gone) {
        printError("the running instance agreed to quit but still runs");
        return kExitNotDone;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return kExitDone;
}

}  // namespace control
