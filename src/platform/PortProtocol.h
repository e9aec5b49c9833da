#pragma once
// The line protocol of the message port. A connection that starts with kHeader carries one command line,
// "HALOPOINT-CONTROL/<version> <command>\n", and gets one line back on the same connection. Anything else
// a connection sends is an old-style message, which asks the program to quit (the updater's "quit" is
// one); a connection that sends nothing (the check whether the program runs) is neither. No old message
// starts with the header, so none can be taken for a command.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::portprotocol {

inline constexpr std::string_view kHeader = "HALOPOINT-CONTROL/";
inline constexpr int kVersion = 1;
// A command line longer than this, its newline not counted, is refused unread.
inline constexpr size_t kMaxLine = 4096;
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kErrorPrefix = "error: ";

// What a connection has sent so far, `ended` once its sender has finished.
enum class Framing {
  NeedMore,  // wait for more bytes
  Probe,     // ended without a byte: nothing was asked
  Message,   // an old-style message
  Command,   // one command line is complete (at its newline, or at the end of what was sent)
  TooLong,   // a command line over kMaxLine
};
Framing classify(std::string_view bytes, bool ended);

// The command line within what classify called Command: the bytes up to the newline, without a
// carriage return before it.
std::string_view commandLine(std::string_view bytes);

// Splits a command line into its version and command. False with `error` (an answer's text) when the
// line is malformed or of another version.
bool parseCommandLine(std::string_view line, std::string& command, std::string& error);

// "HALOPOINT-CONTROL/1 <command>\n".
std::string formatCommandLine(std::string_view command);

// An error answer, "error: <text>", on one line. Bytes of a request belong in `text` only through
// printable.
std::string errorAnswer(std::string_view text);

// `text` made fit to quote in an answer or a log line: printable ASCII kept, every other byte \xNN, at
// most `limit` bytes of the original, an ellipsis when cut.
std::string printable(std::string_view text, size_t limit = 40);

}  // namespace platform::portprotocol
