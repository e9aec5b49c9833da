#pragma once
// What the harnesses share: a scratch folder for parsers that only read from a path, and a log that
// keeps the parsers' complaints about bad input out of the fuzzer's output.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Log.h"
#include "platform/Platform.h"

namespace fuzzsupport {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz harness: %s\n", what);
  std::abort();
}

// A folder of its own for this process, removed at exit. It goes below $TMPDIR, else /dev/shm: every
// execution writes a file, and on a disk-backed /tmp that costs more than the parse.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base == '/') ? base : "";
    if (pattern.empty()) pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/halopoint-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The process's scratch folder. A function-local static, so it is removed when the process exits
// normally (-runs=N, -max_total_time); after a crash the scripts remove what is left.
inline Scratch& scratch() {
  static Scratch instance;
  return instance;
}

// Replaces `path` with exactly `bytes`, creating its folders.
inline void writeFile(const std::string& path, const uint8_t* bytes, size_t size) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot write a scratch file");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) fail("cannot write a scratch file");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

inline void writeFile(const std::string& path, std::string_view text) {
  writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class SilentLog final : public platform::Log {
 public:
  void write(std::string_view) override {}
};

// Installs the silent log (and whatever else the harness passes) as the platform's services.
inline void installQuietPlatform(platform::Services services = {}) {
  static SilentLog log;
  services.log = &log;
  platform::install(services);
}

}  // namespace fuzzsupport
