#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Folders.h"
#include "platform/Log.h"

namespace platform {
namespace {

constexpr const char* kGroupHeader = "[halopoint]";

// Values are kept on one line each: backslash escapes for the characters that would break that.
std::string escape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      default: return false;
    }
  }
  return true;
}

bool validKey(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool writeAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string defaultUserDefaultsPath() {
  std::string base = configHome();
  if (base.empty()) base = "/tmp";
  return base + "/halopoint/defaults";
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

void UserDefaults::load() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    std::error_code error;
    if (std::filesystem::exists(path_, error)) {
      HPLogf("Preferences file %s cannot be read (%s); starting with no preferences", path_.c_str(),
             std::strerror(errno));
      setAside_ = true;
    }
    return;
  }
  std::map<std::string, std::string> values;
  std::string line;
  size_t lineNumber = 0;
  bool sawHeader = false;
  bool corrupt = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    if (!sawHeader) {
      if (line != kGroupHeader) {
        corrupt = true;
        break;
      }
      sawHeader = true;
      continue;
    }
    const size_t eq = line.find('=');
    std::string value;
    if (eq == std::string::npos || !validKey(line.substr(0, eq)) ||
        !unescape(line.substr(eq + 1), value)) {
      corrupt = true;
      break;
    }
    values[line.substr(0, eq)] = std::move(value);
  }
  if (in.bad()) corrupt = true;
  if (corrupt) {
    HPLogf("Preferences file %s is damaged at line %zu; starting with no preferences", path_.c_str(),
           lineNumber);
    setAside_ = true;
    return;
  }
  values_ = std::move(values);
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

  std::ostringstream text;
  text << kGroupHeader << '\n';
  for (const auto& [key, value] : values_) text << key << '=' << escape(value) << '\n';

  const std::string temporary = path_ + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    HPLogf("Preferences: cannot write %s: %s", temporary.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = writeAll(fd, text.str()) && ::fsync(fd) == 0;
  const int savedErrno = errno;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    HPLogf("Preferences: cannot write %s: %s", path_.c_str(), std::strerror(ok ? errno : savedErrno));
    ::unlink(temporary.c_str());
    return false;
  }
  dirty_ = false;
  return true;
}

}  // namespace platform
