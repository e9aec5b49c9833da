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

}  // namespace platform

// Writes one line to the current platform's log.
void HPLog(std::string_view line);
// printf-style, like the classic logging call.
void HPLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));
