#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace testsupport {

// Collects the system log's lines while it lives, then puts the previous log back.
class LogCapture final : public platform::Log {
 public:
  LogCapture() : previous_(platform::services()) {
    platform::Services services = previous_;
    services.log = this;
    platform::install(services);
  }
  ~LogCapture() override { platform::install(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;

 private:
  platform::Services previous_;
};

}  // namespace testsupport
