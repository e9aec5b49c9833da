#include "platform/Platform.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DurableFile.h"

namespace platform {
namespace {

Services gServices;

template <typename T>
T& require(T* service, const char* what) {
  if (service == nullptr) {
    throw std::logic_error(std::string("no platform installed: ") + what + " missing");
  }
  return *service;
}

}  // namespace

void install(const Services& services) { gServices = services; }

void writeStderrLine(std::string_view line) {
  std::string text = "halopoint[" + std::to_string(::getpid()) + "]: ";
  text.append(line);
  text.push_back('\n');
  // One write per line keeps lines whole when several threads log at once.
  writeAll(STDERR_FILENO, text);
}
const Services& services() { return gServices; }

MainQueue& mainQueue() { return require(gServices.queue, "main queue"); }
Clock& clock() { return require(gServices.clock, "clock"); }
Screens& screens() { return require(gServices.screens, "screens"); }
UserDefaults& userDefaults() { return require(gServices.defaults, "user defaults"); }
Log& log() { return require(gServices.log, "log"); }

}  // namespace platform

void HPLog(std::string_view line) {
  if (platform::services().log != nullptr) {
    platform::services().log->write(line);
  } else {
    // Before any platform is installed (early start-up, a tool) the line still goes to standard error.
    platform::writeStderrLine(line);
  }
}

void HPLogf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    HPLog(format);
    return;
  }
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  HPLog(std::string_view(text.data(), static_cast<size_t>(length)));
}
