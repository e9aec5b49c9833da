#pragma once
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since the epoch, like time(nullptr).
  virtual int64_t time() const = 0;
  // Seconds on a clock that never goes backwards; only differences mean anything.
  virtual double monotonic() const = 0;
};

}  // namespace platform
