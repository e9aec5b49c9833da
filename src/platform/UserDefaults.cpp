#include "platform/UserDefaults.h"

#include <glib.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/Folders.h"
#include "platform/Log.h"

namespace platform {
namespace {

constexpr const char* kGroup = "halopoint";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, GErrorFree>;

// GKeyFile takes "Encoding" in the first group for the file's character set, and refuses the whole
// file when that is not UTF-8: a value of ours under that key would damage the store.
bool validKey(std::string_view key) {
  if (key.empty() || key == "Encoding") return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A key file holds UTF-8 text, and a NUL would end the value early.
bool validValue(std::string_view value) {
  return g_utf8_validate_len(value.data(), value.size(), nullptr) != FALSE;
}

}  // namespace

std::optional<std::map<std::string, std::string>> parseDefaults(std::string_view text, std::string* problem) {
  auto fail = [&](const std::string& why) {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  // GKeyFile reads a line only up to a NUL: the rest of it would vanish without a word.
  if (text.find('\0') != std::string_view::npos) return fail("a NUL byte");
  KeyFile file(g_key_file_new());
  GError* rawError = nullptr;
  // Translations kept: a key like "a[de]" is no key of ours, and is to be seen to be refused.
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_KEEP_TRANSLATIONS, &rawError)) {
    return fail(Error(rawError)->message);
  }
  std::map<std::string, std::string> values;
  gsize groupCount = 0;
  std::unique_ptr<gchar*, decltype(&g_strfreev)> groups(g_key_file_get_groups(file.get(), &groupCount), &g_strfreev);
  for (gsize g = 0; g < groupCount; ++g) {
    if (std::string_view(groups.get()[g]) != kGroup) return fail(std::string("group [") + groups.get()[g] + "]");
    std::unique_ptr<gchar*, decltype(&g_strfreev)> keys(g_key_file_get_keys(file.get(), kGroup, nullptr, nullptr),
                                                        &g_strfreev);
    for (gchar** key = keys.get(); key != nullptr && *key != nullptr; ++key) {
      if (!validKey(*key)) return fail(std::string("key \"") + *key + "\"");
      // A bad escape still gives a value, with the error beside it.
      std::unique_ptr<gchar, decltype(&g_free)> value(g_key_file_get_string(file.get(), kGroup, *key, &rawError),
                                                      &g_free);
      if (rawError != nullptr) return fail(std::string("key \"") + *key + "\": " + Error(rawError)->message);
      values[*key] = value.get();
    }
  }
  return values;
}

std::string formatDefaults(const std::map<std::string, std::string>& values) {
  KeyFile file(g_key_file_new());
  for (const auto& [key, value] : values) g_key_file_set_string(file.get(), kGroup, key.c_str(), value.c_str());
  gsize length = 0;
  gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
  std::string text(data, length);
  g_free(data);
  return text;
}

std::string defaultUserDefaultsPath() {
  std::string base = configHome();
  if (base.empty()) base = "/tmp";
  return base + "/halopoint/defaults";
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

void UserDefaults::load() {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* rawError = nullptr;
  if (!g_file_get_contents(path_.c_str(), &contents, &length, &rawError)) {
    const Error error(rawError);
    // What cannot even be looked at is no file of ours (a missing one, or one below a file).
    std::error_code ignored;
    if (std::filesystem::exists(path_, ignored)) {
      HPLogf("Preferences file %s cannot be read (%s); starting with no preferences", path_.c_str(), error->message);
      setAside_ = true;
    }
    return;
  }
  std::string problem;
  std::optional<std::map<std::string, std::string>> values = parseDefaults(std::string_view(contents, length), &problem);
  g_free(contents);
  if (!values) {
    HPLogf("Preferences file %s is damaged (%s); starting with no preferences", path_.c_str(), problem.c_str());
    setAside_ = true;
    return;
  }
  values_ = std::move(*values);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  const std::string& text = it->second;
  int64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

bool UserDefaults::hasKey(const std::string& key) const { return values_.count(key) != 0; }

void UserDefaults::setString(const std::string& key, const std::string& value) {
  if (!validKey(key)) {
    HPLogf("Preferences: refusing key \"%s\"", key.c_str());
    return;
  }
  if (!validValue(value)) {
    HPLogf("Preferences: refusing the value of \"%s\": not UTF-8 text", key.c_str());
    return;
  }
  auto [it, inserted] = values_.try_emplace(key, value);
  if (!inserted) {
    if (it->second == value) return;
    it->second = value;
  }
  dirty_ = true;
}

void UserDefaults::setInteger(const std::string& key, int64_t value) { setString(key, std::to_string(value)); }

void UserDefaults::removeObjectForKey(const std::string& key) {
  if (values_.erase(key) != 0) dirty_ = true;
}

bool UserDefaults::synchronize() {
  if (!dirty_) return true;
  const std::filesystem::path target(path_);
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) {
    HPLogf("Preferences: cannot create %s: %s", target.parent_path().c_str(), error.message().c_str());
    return false;
  }
  if (setAside_) {
    // Keep what we could not read: whoever looks at it later may still recover it.
    const std::string aside = path_ + ".damaged-" + std::to_string(std::time(nullptr));
    if (::rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
      HPLogf("Preferences: cannot move damaged %s aside (%s); not writing", path_.c_str(), std::strerror(errno));
      return false;
    }
    HPLogf("Preferences: damaged file kept as %s", aside.c_str());
    setAside_ = false;
  }

  const std::string text = formatDefaults(values_);
  GError* rawError = nullptr;
  if (!g_file_set_contents_full(path_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                   G_FILE_SET_CONTENTS_DURABLE),
                                0600, &rawError)) {
    HPLogf("Preferences: cannot write %s: %s", path_.c_str(), Error(rawError)->message);
    return false;
  }
  dirty_ = false;
  return true;
}

}  // namespace platform
