// The message port: a Unix stream socket in a private folder of the user's, watched on the main loop.

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/Privileged.h"
#include "platform/gtk/GtkShell.h"

namespace platform::gtk {
namespace {

// Reads errno when called, so it must come straight after the failing call.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Owns the listening socket and its file; every connection of our own user is read once, and its
// first bytes, whatever they are, count as one message.
class UnixMessagePort final : public MessagePort {
 public:
  UnixMessagePort(std::string path, int listenFd, std::function<void()> onMessage)
      : path_(std::move(path)), listenFd_(listenFd), onMessage_(std::move(onMessage)) {
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) {
      device_ = info.st_dev;
      inode_ = info.st_ino;
    }
    // The port itself is the callback data, which is why it cannot be copied.
    listenSource_ = g_unix_fd_add(listenFd_, G_IO_IN, &UnixMessagePort::onAcceptable, this);
  }

  ~UnixMessagePort() override {
    // Removing a client's source runs its destroy notify, which deletes the Client; the fd is
    // closed here by hand.
    for (const auto& [fd, source] : clients_) {
      g_source_remove(source);
      ::close(fd);
    }
    if (listenSource_ != 0) g_source_remove(listenSource_);
    ::close(listenFd_);
    // Only our own socket: a later instance may already have replaced it.
    struct stat info {};
    // lstat, not stat, so a symlink at the path is compared as itself.
    if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) ::unlink(path_.c_str());
  }

  UnixMessagePort(const UnixMessagePort&) = delete;
  UnixMessagePort& operator=(const UnixMessagePort&) = delete;

  std::string address() const override { return path_; }

 private:
  struct Client {
    UnixMessagePort* port;
    int fd;
  };

  // Loops until accept4 fails, which on this non-blocking socket includes having nothing left to
  // accept, so one wakeup drains every pending connection.
  static gboolean onAcceptable(gint, GIOCondition, gpointer self) {
    auto* port = static_cast<UnixMessagePort*>(self);
    for (;;) {
      const int fd = ::accept4(port->listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      // The folder already keeps other users out; the peer's identity makes sure of it.
      struct ucred peer {};
      socklen_t length = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        continue;
      }
      // The destroy notify deletes the Client whenever its source goes away, whether by returning
      // G_SOURCE_REMOVE or by g_source_remove in the destructor.
      auto* client = new Client{port, fd};
      port->clients_[fd] = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                              &UnixMessagePort::onReadable, client,
                                              [](gpointer data) { delete static_cast<Client*>(data); });
    }
    return G_SOURCE_CONTINUE;
  }

  // EAGAIN or EINTR waits for the next wakeup; anything else ends the connection. A read of 0, as
  // when someoneListens connects and closes, or an error closes it without a message.
  static gboolean onReadable(gint fd, GIOCondition, gpointer data) {
    auto* client = static_cast<Client*>(data);
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    UnixMessagePort* port = client->port;
    // Erased before the callback, so if onMessage destroys the port its destructor does not remove
    // the source being dispatched; returning G_SOURCE_REMOVE removes it.
    port->clients_.erase(fd);
    ::close(fd);
    if (n > 0) {
      // The message may end the program and destroy this port: nothing of it is touched afterwards.
      const std::function<void()> onMessage = port->onMessage_;
      if (onMessage) onMessage();
    }
    return G_SOURCE_REMOVE;
  }

  std::string path_;
  int listenFd_;
  std::function<void()> onMessage_;
  guint listenSource_ = 0;
  // Accepted fd to its GLib source id, for connections not yet read.
  std::map<int, guint> clients_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// errno is restored after close so the caller can still test for EADDRINUSE.
int bindSocket(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// True when a program answers at `address`. The probe sends nothing, which the port does not count as
// a message.
bool someoneListens(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

}  // namespace

bool unixMessagePortAnswers(const std::string& directory, const std::string& name) {
  const std::string path = directory + "/" + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that, with its terminating null, does not fit sun_path cannot be a port.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return someoneListens(address);
}

// Binds first and probes only when the address is in use: a file that is not a socket fails, a
// socket that accepts a connection is a running instance, and one nobody answers is unlinked and
// bound again. A second EADDRINUSE, or any other bind error, is Failed.
Shell::PortResult openUnixMessagePort(const std::string& directory, const std::string& name,
                                      std::function<void()> onMessage, std::unique_ptr<MessagePort>& port,
                                      std::string& error) {
  const std::string path = directory + "/" + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = "the port's path is too long: " + path;
    return Shell::PortResult::Failed;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  int fd = bindSocket(address);
  if (fd < 0 && errno == EADDRINUSE) {
    struct stat info {};
    // If lstat itself fails, the path is probed anyway.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
      error = path + " exists and is not a socket";
      return Shell::PortResult::Failed;
    }
    if (someoneListens(address)) {
      error = "another instance answers at " + path;
      return Shell::PortResult::TakenByRunningInstance;
    }
    // Left by a program that is gone (it crashed, or was killed): replace it.
    ::unlink(path.c_str());
    fd = bindSocket(address);
  }
  if (fd < 0) {
    error = systemError("cannot bind " + path);
    return Shell::PortResult::Failed;
  }
  // Either failure closes the socket and removes its file, so no dead socket is left at the path.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    error = systemError("cannot listen at " + path);
    ::close(fd);
    ::unlink(path.c_str());
    return Shell::PortResult::Failed;
  }
  // From here the port owns fd and path: its destructor closes the one and unlinks the other.
  port = std::make_unique<UnixMessagePort>(path, fd, std::move(onMessage));
  return Shell::PortResult::Opened;
}

}  // namespace platform::gtk
