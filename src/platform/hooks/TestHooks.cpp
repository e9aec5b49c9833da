#include "platform/hooks/TestHooks.h"

#include <cstdlib>

namespace platform::testhooks {
namespace {

const char* variable(const char* name) {
#if HALOPOINT_TEST_HOOKS
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
#else
  (void)name;
  return nullptr;
#endif
}

}  // namespace

bool enabled() { return HALOPOINT_TEST_HOOKS != 0; }

std::optional<std::string> escalationCommand() {
  if (const char* value = variable("HALOPOINT_ESCALATE")) return std::string(value);
  return std::nullopt;
}

std::optional<long> crashAfterChanges() {
  const char* value = variable("HALOPOINT_CRASH_AFTER");
  if (value == nullptr) return std::nullopt;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (*end != '\0' || n < 0) return std::nullopt;
  return n;
}

}  // namespace platform::testhooks
