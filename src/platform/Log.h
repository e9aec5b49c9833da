#pragma once
#include <string>
#include <string_view>

namespace platform {

// The system log: one line per message, no levels.
class Log {
 public:
  virtual ~Log() = default;
  virtual void write(std::string_view line) = 0;
};

// Writes `line` to standard error in the program's one log shape, "halopoint[pid]: line", whole in a
// single write. The platform's log and anything logged before a platform exists both end up here.
void writeStderrLine(std::string_view line);

}  // namespace platform

// Writes one line to the current platform's log.
void HPLog(std::string_view line);
// printf-style, like the classic logging call.
void HPLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));
