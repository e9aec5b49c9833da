#pragma once
// A small real HTTP/1.1 server on 127.0.0.1 for tests of our transfers: an ephemeral port, its own
// threads, one request per connection ("Connection: close"). It serves bytes or files by path (files
// stream in chunks, so a large one costs no memory), records every request, and can be told to answer
// a status, to stall part-way through a body, to never answer, or to stop listening (connections are
// then refused).
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

class HttpTestServer {
 public:
  HttpTestServer();  // listening at once
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string url(const std::string& path) const;

  // GET (or any method) of `path` answers `status` with `body`.
  void serveBytes(const std::string& path, std::string body, int status = 200);
  // GET of `path` answers 200 with the file's contents, read and sent in chunks.
  void serveFile(const std::string& path, const std::string& filePath);
  // GET of `path` announces `announcedLength` bytes, sends the first `sentBeforeStall` of them, then
  // sends nothing more until the server stops.
  void serveStalling(const std::string& path, size_t announcedLength, size_t sentBeforeStall);
  // GET of `path` announces `announcedLength` bytes and sends one every `everyMs` milliseconds, for as
  // long as the server runs: never stalled, never done.
  void serveTrickling(const std::string& path, size_t announcedLength, int everyMs);
  // GET of `path` answers a redirect (302) to `location`.
  void serveRedirect(const std::string& path, const std::string& location);
  // The answer to requests for paths not set up above (POSTs included): `status` with a short body.
  void setDefaultStatus(int status);
  // Accept connections, read the request, and never answer until the server stops.
  void setNeverAnswer(bool neverAnswer);
  // Close the listening socket: new connections to port() are refused from now on.
  void stopListening();
  // Stop everything; connections still open are closed. Safe to call twice.
  void stop();

  std::vector<RecordedRequest> requests() const;
  // Waits up to `timeoutMs` for at least `count` recorded requests.
  bool waitForRequests(size_t count, int timeoutMs) const;

  // A port on 127.0.0.1 that nobody listens on (bound for a moment, then released).
  static uint16_t closedPort();

 private:
  struct Route {
    enum class Kind { Bytes, File, Stall, Trickle, Redirect } kind = Kind::Bytes;
    int status = 200;
    std::string body;  // bytes, file path or redirect location
    size_t announcedLength = 0;
    size_t sentBeforeStall = 0;
    int trickleMs = 0;
  };

  void acceptLoop();
  void handle(int fd);
  void answer(int fd, const RecordedRequest& request);
  void hangUntilStopped();
  bool stopping() const;

  uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};  // a pipe that wakes the accept loop when stopping

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool closeListener_ = false;
  bool neverAnswer_ = false;
  int defaultStatus_ = 404;
  std::map<std::string, Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> openConnections_;

  std::thread acceptThread_;
  std::vector<std::thread> connectionThreads_;  // touched by the accept thread and by stop() after joining it
};

}  // namespace testsupport
