/*
 * Opens a Unix stream socket to a filesystem path, writes an optional message once, and closes it;
 * only the connect decides the result.
 */
#include "support/PortKnock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

bool knockPort(const std::string& path, const std::string& message) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (connected && !message.empty()) {
    // A short or failed write is ignored, so the return value reflects the connect alone.
    [[maybe_unused]] const ssize_t sent = ::write(fd, message.data(), message.size());
  }
  ::close(fd);
  return connected;
}

}  // namespace testsupport
