#include "platform/DurableFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

void setError(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno);
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing would repeat forever.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool createFileDurably(const std::string& path, mode_t mode, const std::function<bool(int fd, std::string* error)>& fill,
                       std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    setError(error, "create " + path);
    return false;
  }
  bool ok = fill(fd, error);
  // A file that is only in the page cache is lost with the machine; the caller may be about to end.
  if (ok && ::fsync(fd) != 0) {
    setError(error, "finish " + path);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    setError(error, "close " + path);
    ok = false;
  }
  if (!ok) {
    const int cause = errno;
    ::unlink(path.c_str());
    // The file was ours: EEXIST would tell the caller that the name was taken.
    errno = cause == EEXIST || cause == 0 ? EIO : cause;
  }
  return ok;
}

bool writeNewFileDurably(const std::string& path, std::string_view bytes, mode_t mode, std::string* error) {
  return createFileDurably(
      path, mode,
      [&](int fd, std::string* fillError) {
        if (writeAll(fd, bytes)) return true;
        setError(fillError, "write " + path);
        return false;
      },
      error);
}

}  // namespace platform
