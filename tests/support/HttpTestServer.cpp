/*
 * Runs a loopback HTTP/1.1 server on a port the kernel picks, for tests. It has one accept thread
 * plus one thread per connection; each connection reads one request, records it, answers it from a
 * route table and closes. Routes are keyed by path without the query string, and can send fixed
 * bytes, a file or a redirect, or a body that stalls or trickles, to exercise client timeouts.
 * mutex_ guards the routes, the recorded requests, the open-connection list and the stop flags.
 * changed_ is notified when a request is recorded, when the listener closes and when stopping
 * begins, and a self-pipe wakes the accept loop's poll.
 */
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace testsupport {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips leading spaces and tabs, and trailing spaces, tabs and \r. An all-blank value gives an
// empty string.
std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Codes that are not listed get the generic phrase "Status".
const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Loops because send may write only part of the data. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE in the test process. Any error other than EINTR gives false.
bool sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

// Every response carries Connection: close, matching one request per connection. `extra` must be
// whole header lines ending in \r\n, and the final \r\n ends the head.
std::string statusHead(int status, size_t contentLength, const std::string& extra = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Length: " +
         std::to_string(contentLength) + "\r\nConnection: close\r\n" + extra + "\r\n";
}

// Port 0 lets the kernel choose a free port at bind time.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

uint16_t boundPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  return ntohs(address.sin_port);
}

}  // namespace

// Case-insensitive; the first match wins. A missing header and an empty value both give "", which
// hasHeader tells apart.
std::string RecordedRequest::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) {
      return value;
    }
  }
  return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  const std::string wanted = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == wanted; });
}

HttpTestServer::HttpTestServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    throw std::runtime_error("socket failed");
  }
  const int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = loopback(0);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // The port is read back only after bind, because the address asked for port 0.
  port_ = boundPort(listenFd_);
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("pipe failed");
  }
  // The thread starts last, so acceptLoop sees listenFd_ and wakeFds_ already set.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() { stop(); }

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Assigning a fresh Route first clears fields left over from an earlier route on the same path.
void HttpTestServer::serveBytes(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  Route& route = routes_[path];
  route = Route{};
  route.kind = Route::Kind::Bytes;
  route.status = status;
  route.body = std::move(body);
}

// Only the file path is stored; the file is opened per request, so if it is missing then, the
// answer is 404.
void HttpTestServer::serveFile(const std::string& path, const std::string& filePath) {
  std::lock_guard lock(mutex_);
  Route& route = routes_[path];
  route = Route{};
  route.kind = Route::Kind::File;
  route.body = filePath;
}

void HttpTestServer::serveStalling(const std::string& path, size_t announcedLength, size_t sentBeforeStall) {
  std::lock_guard lock(mutex_);
  Route& route = routes_[path];
  route = Route{};
  route.kind = Route::Kind::Stall;
  route.announcedLength = announcedLength;
  // Clamped so the stall comes before the announced end: announced 100 with sentBeforeStall 500
  // sends 100 bytes.
  route.sentBeforeStall = std::min(sentBeforeStall, announcedLength);
}

void HttpTestServer::serveTrickling(const std::string& path, size_t announcedLength, int everyMs) {
  std::lock_guard lock(mutex_);
  Route& route = routes_[path];
  route = Route{};
  route.kind = Route::Kind::Trickle;
  route.announcedLength = announcedLength;
  route.trickleMs = everyMs;
}

void HttpTestServer::serveRedirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(mutex_);
  Route& route = routes_[path];
  route = Route{};
  route.kind = Route::Kind::Redirect;
  route.status = 302;
  route.body = location;
}

void HttpTestServer::setDefaultStatus(int status) {
  std::lock_guard lock(mutex_);
  defaultStatus_ = status;
}

void HttpTestServer::setNeverAnswer(bool neverAnswer) {
  std::lock_guard lock(mutex_);
  neverAnswer_ = neverAnswer;
}

// The accept thread does the closing. This sets closeListener_, wakes the thread through the pipe,
// and waits until listenFd_ is -1. It does nothing when the listener is already closed or stopping
// has begun.
void HttpTestServer::stopListening() {
  std::unique_lock lock(mutex_);
  if (listenFd_ < 0 || stopping_) {
    return;
  }
  closeListener_ = true;
  const char byte = 'l';
  if (::write(wakeFds_[1], &byte, 1) != 1) {
    throw std::runtime_error("cannot wake the accept loop");
  }
  // Once this returns, a connection attempt is refused for certain.
  changed_.wait(lock, [this] { return listenFd_ < 0; });
}

// The order matters. Set stopping_, wake the waiters in hangUntilStopped and the trickle loop,
// wake and join the accept thread so no new connection threads appear, shut down open sockets,
// join the connection threads, then close the remaining descriptors. A second call returns at
// once.
void HttpTestServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
  }
  changed_.notify_all();
  const char byte = 's';
  if (::write(wakeFds_[1], &byte, 1) != 1) {
    // The accept loop also polls with a time-out, so it still ends.
  }
  acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    // Unblocks connection threads waiting in recv or send; each closes its own descriptor.
    for (int fd : openConnections_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  for (std::thread& thread : connectionThreads_) {
    thread.join();
  }
  connectionThreads_.clear();
  // The listener is still open here when stopListening was never called.
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts every request whose head arrived, including ones with an incomplete body. Returns false
// at timeout.
bool HttpTestServer::waitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

// Binds to get a free port, then closes it, giving a port this server does not listen on.
uint16_t HttpTestServer::closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind on 127.0.0.1");
  }
  const uint16_t port = boundPort(fd);
  ::close(fd);
  return port;
}

bool HttpTestServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void HttpTestServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    const int count = listenFd_ >= 0 ? 2 : 1;
    // The 200 ms timeout lets the loop notice stopping_ even if writing the wake byte failed.
    // After the listener closes, only the pipe is polled.
    const int ready = ::poll(fds, static_cast<nfds_t>(count), 200);
    if (stopping()) {
      return;
    }
    if (ready <= 0) {
      continue;
    }
    // A wake byte is handled before accepting; the listener closes only when stopListening asked
    // for it.
    if ((fds[0].revents & POLLIN) != 0) {
      char byte = 0;
      if (::read(wakeFds_[0], &byte, 1) < 0) {
        continue;
      }
      std::lock_guard lock(mutex_);
      if (closeListener_ && listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        changed_.notify_all();
      }
      continue;
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        continue;
      }
      std::lock_guard lock(mutex_);
      // The descriptor is registered before its thread starts, so stop() can always shut it down.
      openConnections_.push_back(fd);
      connectionThreads_.emplace_back([this, fd] { handle(fd); });
    }
  }
}

// Reads until the blank line that ends the head. The request is recorded whenever a head arrived,
// but it is answered only when the whole Content-Length body came.
void HttpTestServer::handle(int fd) {
  std::string data;
  char buffer[64 * 1024];
  size_t headEnd = std::string::npos;
  RecordedRequest request;
  bool complete = false;
  while (headEnd == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      break;
    }
    data.append(buffer, static_cast<size_t>(n));
    headEnd = data.find("\r\n\r\n");
  }
  if (headEnd != std::string::npos) {
    const std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' ');
    // "GET /a?x=1 HTTP/1.1" gives method "GET" and target "/a?x=1".
    const size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    // Each line after the request line is split at its first colon and the value is trimmed; lines
    // without a colon are skipped.
    while (lineEnd != std::string::npos) {
      const size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
      }
    }
    // 100 Continue goes out before the body is read, because such a client may hold the body back
    // until it gets this reply.
    if (lower(request.header("Expect")) == "100-continue") {
      sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    const std::string lengthText = request.header("Content-Length");
    const size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
    // Body bytes that arrived together with the head are kept, and reading continues until
    // Content-Length is reached.
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      request.body.append(buffer, static_cast<size_t>(n));
    }
    complete = request.body.size() >= length;
  }
  bool neverAnswer = false;
  {
    std::lock_guard lock(mutex_);
    if (headEnd != std::string::npos) {
      requests_.push_back(request);
    }
    neverAnswer = neverAnswer_;
  }
  // Wakes waitForRequests once the request is in requests_.
  changed_.notify_all();
  if (complete) {
    if (neverAnswer) {
      hangUntilStopped();
    } else {
      answer(fd, request);
    }
  }
  {
    std::lock_guard lock(mutex_);
    // The descriptor is removed from the list before close, so stop() never shuts down a
    // descriptor number that has been reused.
    openConnections_.erase(std::find(openConnections_.begin(), openConnections_.end(), fd));
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void HttpTestServer::answer(int fd, const RecordedRequest& request) {
  // The query string is dropped before the route lookup.
  const std::string path = request.target.substr(0, request.target.find('?'));
  Route route;
  bool found = false;
  int defaultStatus = 404;
  {
    std::lock_guard lock(mutex_);
    const auto it = routes_.find(path);
    if (it != routes_.end()) {
      // The route is copied under the lock, so a serve call during a response does not change that
      // response.
      route = it->second;
      found = true;
    }
    defaultStatus = defaultStatus_;
  }
  if (!found) {
    const std::string body = "status " + std::to_string(defaultStatus) + "\n";
    sendAll(fd, statusHead(defaultStatus, body.size()) + body);
    return;
  }
  switch (route.kind) {
    case Route::Kind::Bytes:
      sendAll(fd, statusHead(route.status, route.body.size()) + route.body);
      return;
    case Route::Kind::Redirect:
      sendAll(fd, statusHead(route.status, 0, "Location: " + route.body + "\r\n"));
      return;
    case Route::Kind::Stall:
      // Announces the full length, sends the 'x' bytes, then holds the connection open until
      // stop().
      sendAll(fd, statusHead(200, route.announcedLength) + std::string(route.sentBeforeStall, 'x'));
      hangUntilStopped();
      return;
    case Route::Kind::Trickle: {
      bool ok = sendAll(fd, statusHead(200, route.announcedLength));
      // Sends one space per interval and ends one byte short: announcedLength 5 sends 4 spaces,
      // then holds. Each wait returns early once stopping_ is set.
      for (size_t sent = 0; ok && sent + 1 < route.announcedLength; ++sent) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(route.trickleMs), [this] { return stopping_; })) return;
        lock.unlock();
        ok = sendAll(fd, " ");
      }
      hangUntilStopped();
      return;
    }
    case Route::Kind::File: {
      const int file = ::open(route.body.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info{};
      if (file < 0 || ::fstat(file, &info) != 0) {
        if (file >= 0) {
          ::close(file);
        }
        sendAll(fd, statusHead(404, 0));
        return;
      }
      // Content-Length comes from fstat, and the body is streamed in 256 KiB reads until end of
      // file or a send failure.
      bool ok = sendAll(fd, statusHead(200, static_cast<size_t>(info.st_size)));
      // Chunks, not the whole file: serving a file of hundreds of megabytes costs no memory.
      std::vector<char> chunk(256 * 1024);
      while (ok) {
        const ssize_t n = ::read(file, chunk.data(), chunk.size());
        if (n <= 0) {
          break;
        }
        ok = sendAll(fd, chunk.data(), static_cast<size_t>(n));
      }
      ::close(file);
      return;
    }
  }
}

void HttpTestServer::hangUntilStopped() {
  // Blocks the connection thread on changed_ until stop() sets stopping_.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_; });
}

}  // namespace testsupport
