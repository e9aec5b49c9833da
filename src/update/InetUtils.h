#pragma once
// The program's only two network calls: the self-update downloads with HttpGetFile, the analytics
// upload posts with HttpsPost. Both block the calling thread, never throw and never log; the outcome is
// the returned integer.
//
// Both accept "https://" and "http://" URLs and nothing else. Production URLs are HTTPS (the update
// manifest and the analytics endpoint); plain HTTP is allowed so that tests can use a loopback server
// without certificates. HTTPS peers are always verified (certificate chain and host name).
// Each call has a transfer of its own, so calls may run on several threads at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Bounds of a download. The defaults are the production values; tests pass shorter ones.
struct HttpGetLimits {
  // Time allowed to resolve the host and complete the TCP and TLS handshakes.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // A transfer that moves no byte for this long is given up. There is no limit on the total time, so a
  // large file on a slow but steady link still completes.
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
  // The whole transfer, connecting included, is given up after this long; zero for no limit. What the
  // launch waits for (the manifest) has one, so that a server that trickles cannot hold it.
  std::chrono::milliseconds total{0};
  // Set from anywhere (a signal handler too): the transfer is given up within a fraction of a second.
  const std::atomic<bool>* cancel = nullptr;
  // Told the bytes received so far (and the announced total, or 0), about once a second and more often
  // while bytes arrive. Called on the transferring thread.
  std::function<void(int64_t received, int64_t total)> progress{};
};

// Downloads `url` into a new file at `path`, created with exactly the permission bits `permissions`
// (for example 0755). Returns the number of bytes received and written, or 0.
// - The body streams to disk as it arrives: memory use does not grow with the file.
// - An existing file at `path` is never touched: the call returns 0 without any network traffic.
// - A URL that is not a valid http(s) URL returns 0 and creates nothing.
// - A failed transfer (no connection, TLS refused, HTTP status 400 or more, stalled, disk full, more
//   than INT_MAX bytes) returns 0 and leaves an empty file at `path`: a partial body is never left
//   behind that could pass for a complete one.
// - Redirects are followed, to http(s) only; a download that starts on HTTPS may redirect only to HTTPS.
// The caller decides on success by comparing the count with the size it expects.
int HttpGetFile(const char* url, const char* path, int permissions);
int HttpGetFile(const char* url, const char* path, int permissions, const HttpGetLimits& limits);

// Bounds of a post. The defaults are the production values.
struct HttpPostLimits {
  // Request time-out: the request is given up once no byte has moved either way for this long
  // (connecting included).
  std::chrono::milliseconds request{std::chrono::seconds(10)};
  // The call returns after at most this long whatever happens (the transfer is then abandoned).
  std::chrono::milliseconds overall{std::chrono::seconds(15)};
};

// POSTs the `length` bytes at `body` to `url`, byte for byte, and waits for the answer within the limits.
// The result tells the caller what to do with the body:
// - 1: delivered (the server answered 2xx);
// - 0: not delivered, try again later: no answer (invalid URL, refused, TLS refused, timed out), a server
//   error (5xx), 408 or 429, or any other answer that is neither success nor a refusal; also for bad
//   arguments (`body` null with a non-zero length, negative length);
// - the status itself (400 to 499 but 408 and 429): the server refuses this body for good, so sending it
//   again can never succeed. Callers that only test for non-zero treat it as done.
// No header fields of our own are sent; "Expect: 100-continue" is suppressed so that a body is never held
// back waiting for an interim answer.
int HttpsPost(const std::string& url, const char* body, int length);
int HttpsPost(const std::string& url, const char* body, int length, const HttpPostLimits& limits);

// The local path a file: URL names ("file:///a/b", "file://localhost/a/b", "file:/a/b"): percent
// escapes decoded, the query and the fragment dropped, "." and ".." left for the file system. Empty when
// it names none: another scheme or host, a relative path, an escaped NUL or other control character.
std::string LocalPathOfFileUrl(const char* url);

inline constexpr int kHttpPostDelivered = 1;
inline constexpr int kHttpPostFailed = 0;
// True for a result of HttpsPost that means "refused for good" (the status code).
constexpr bool HttpPostRefused(int result) { return result >= 400 && result <= 499; }
