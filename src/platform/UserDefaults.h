#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Per-user preferences: values by key, kept in a key file that synchronize() replaces atomically.
// Integers and strings share one namespace of keys; integerForKey reads a string that holds a number.
// Keys are letters, digits, '_', '-' and '.'; values are UTF-8 text.
class UserDefaults {
 public:
  // Reads `path` now. A missing file is an empty store; an unreadable or corrupt one reads as empty,
  // logs one line, and is moved aside (never overwritten) the first time the store is written.
  explicit UserDefaults(std::string path);

  std::optional<std::string> stringForKey(const std::string& key) const;
  // 0 when the key is absent or does not hold an integer.
  int64_t integerForKey(const std::string& key) const;
  bool hasKey(const std::string& key) const;

  // A key or value outside the rules above is refused with a log line.
  void setString(const std::string& key, const std::string& value);
  void setInteger(const std::string& key, int64_t value);
  void removeObjectForKey(const std::string& key);

  // Writes the store when it changed: to a temporary file beside it, flushed, then renamed over the
  // old one, owner-only. Returns false (and logs) when it could not.
  bool synchronize();

  const std::string& path() const { return path_; }

 private:
  void load();

  std::string path_;
  std::map<std::string, std::string> values_;
  bool dirty_ = false;
  bool setAside_ = false;  // the file on disk could not be read and must not be overwritten
};

// The store's file format: a key file with the one group [halopoint], keys in order, values with the
// key file escapes (\\ \n \r \t, \s for a leading space).
// The values of `text`, or nothing (with the reason in `problem`) when it is no such file: a line that
// is neither a key, a group nor a comment, another group, a key outside the rules, a bad escape, text
// that is not UTF-8. Comments and blank lines are allowed. Pure, for tests and fuzzing.
std::optional<std::map<std::string, std::string>> parseDefaults(std::string_view text, std::string* problem = nullptr);
// The file's text for `values`, which follow the rules above.
std::string formatDefaults(const std::map<std::string, std::string>& values);

// The store's file: halopoint/defaults in configHome(), or below /tmp when the user has no home.
std::string defaultUserDefaultsPath();

}  // namespace platform
