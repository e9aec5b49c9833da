#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform {

// Per-user preferences: values by key, kept in a key file that synchronize() replaces atomically.
// Integers and strings share one namespace of keys; integerForKey reads a string that holds a number.
class UserDefaults {
 public:
  // Reads `path` now. A missing file is an empty store; an unreadable or corrupt one reads as empty,
  // logs one line, and is moved aside (never overwritten) the first time the store is written.
  explicit UserDefaults(std::string path);

  std::optional<std::string> stringForKey(const std::string& key) const;
  // 0 when the key is absent or does not hold an integer.
  int64_t integerForKey(const std::string& key) const;
  bool hasKey(const std::string& key) const;

  void setString(const std::string& key, const std::string& value);
  void setInteger(const std::string& key, int64_t value);
  void removeObjectForKey(const std::string& key);

  // Writes the store when it changed: to a temporary file beside it, flushed, then renamed over the
  // old one. Returns false (and logs) when it could not.
  bool synchronize();

  const std::string& path() const { return path_; }

 private:
  void load();

  std::string path_;
  std::map<std::string, std::string> values_;
  bool dirty_ = false;
  bool setAside_ = false;  // the file on disk could not be read and must not be overwritten
};

// The store's file: halopoint/defaults in configHome(), or below /tmp when the user has no home.
std::string defaultUserDefaultsPath();

}  // namespace platform
