#include "update/InetUtils.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/DurableFile.h"

namespace {

// libcurl's global set-up is not safe to race with itself; transfers may start on any thread.
void ensureCurlReady() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

enum class UrlKind { Invalid, Http, Https };

// Only absolute http(s) URLs with a host are transfers of ours; anything else (a bare path, file:,
// ftp:, text with blanks) is refused before any file is created.
UrlKind kindOf(const char* text) {
  if (text == nullptr) {
    return UrlKind::Invalid;
  }
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text, 0) != CURLUE_OK) {
    return UrlKind::Invalid;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  UrlKind kind = UrlKind::Invalid;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0') {
    if (std::strcmp(scheme, "https") == 0) {
      kind = UrlKind::Https;
    } else if (std::strcmp(scheme, "http") == 0) {
      kind = UrlKind::Http;
    }
  }
  curl_free(scheme);
  curl_free(host);
  return kind;
}

// Settings every transfer shares: verified TLS, http(s) only, no signals (the resolver's time-outs
// would otherwise use SIGALRM, which is unsafe off the main thread). A transfer that starts on HTTPS
// stays on HTTPS: a redirect to plain HTTP would hand the update files to anyone on the path.
Easy newTransfer(const char* url, UrlKind kind, std::chrono::milliseconds connectTimeout) {
  ensureCurlReady();
  Easy easy(curl_easy_init());
  if (!easy) {
    return easy;
  }
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kind == UrlKind::Https ? "https" : "http,https");
#else
  curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS,
                   static_cast<long>(kind == UrlKind::Https ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
  return easy;
}

// Where a download's body goes: straight to the file, so memory does not grow with the resource.
struct FileSink {
  int fd = -1;
  int64_t written = 0;
  bool failed = false;
};

size_t writeToFile(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<FileSink*>(context);
  const size_t total = size * count;
  // The count travels back as an int; a resource too large for it cannot be reported truthfully.
  if (sink->written + static_cast<int64_t>(total) > INT_MAX) {
    sink->failed = true;
    return 0;
  }
  if (!platform::writeAll(sink->fd, std::string_view(data, total))) {
    sink->failed = true;
    return 0;  // anything short of `total` makes curl abort the transfer
  }
  sink->written += static_cast<int64_t>(total);
  return total;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Ends a transfer once no byte has moved either way for `limit`. curl's own low-speed check averages
// over several seconds, so a burst followed by silence would be noticed only seconds late.
struct StallWatch {
  std::chrono::milliseconds limit;
  const std::atomic<bool>* cancel = nullptr;
  const std::function<void(int64_t, int64_t)>* progress = nullptr;
  curl_off_t lastDown = -1;
  curl_off_t lastUp = -1;
  std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
};

int watchProgress(void* context, curl_off_t expected, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* watch = static_cast<StallWatch*>(context);
  if (watch->cancel != nullptr && watch->cancel->load()) return 1;
  if (watch->progress != nullptr && *watch->progress) (*watch->progress)(downloaded, expected);
  const auto now = std::chrono::steady_clock::now();
  if (downloaded != watch->lastDown || uploaded != watch->lastUp) {
    watch->lastDown = downloaded;
    watch->lastUp = uploaded;
    watch->lastMove = now;
    return 0;
  }
  return now - watch->lastMove >= watch->limit ? 1 : 0;  // non-zero aborts the transfer
}

// curl calls the progress function at least once a second, also while nothing arrives.
void watchForStalls(CURL* e, StallWatch* watch) {
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, watchProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, watch);
}

// curl_easy_perform, but one that a cancel flag ends within a twentieth of a second: the easy interface
// looks at its progress function only about once a second while nothing arrives.
CURLcode performCancellable(CURL* e, const std::atomic<bool>* cancel) {
  if (cancel == nullptr) return curl_easy_perform(e);
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, e);
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    if (const CURLMsg* message = curl_multi_info_read(multi, &queued); message != nullptr && message->msg == CURLMSG_DONE) {
      result = message->data.result;
      break;
    }
    if (cancel->load()) break;
    curl_multi_poll(multi, nullptr, 0, 50, nullptr);
  }
  curl_multi_remove_handle(multi, e);
  curl_multi_cleanup(multi);
  return result;
}

// What an HTTP answer to a post means for its body. A server error, a time-out on the server's side (408)
// and "too many requests" (429) pass; other client errors mean this body will never be taken.
int postOutcome(long status) {
  if (status >= 200 && status <= 299) {
    return kHttpPostDelivered;
  }
  if (status >= 400 && status <= 499 && status != 408 && status != 429) {
    return static_cast<int>(status);
  }
  return kHttpPostFailed;
}

}  // namespace

std::string LocalPathOfFileUrl(const char* url) {
  if (url == nullptr) return {};
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // Blanks and dot segments as they are: a manifest names the file the way a shell would.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return {};
  }
  char* scheme = nullptr;
  char* path = nullptr;
  std::string result;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::strcmp(scheme, "file") == 0 &&
      curl_url_get(parsed.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK && path[0] == '/') {
    result = path;
  }
  curl_free(scheme);
  curl_free(path);
  return result;
}

int HttpGetFile(const char* url, const char* path, int permissions) {
  return HttpGetFile(url, path, permissions, HttpGetLimits{});
}

int HttpGetFile(const char* url, const char* path, int permissions, const HttpGetLimits& limits) {
  const UrlKind kind = kindOf(url);
  if (path == nullptr || kind == UrlKind::Invalid) {
    return 0;
  }
  // O_EXCL makes "never overwrite" hold even against a file that appears while we look.
  FileSink sink;
  sink.fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (sink.fd < 0) {
    return 0;
  }
  // Exactly the bits asked for, whatever the process umask: the updater installs these files as they are.
  ::fchmod(sink.fd, static_cast<mode_t>(permissions) & 07777);

  bool ok = false;
  if (Easy easy = newTransfer(url, kind, limits.connect)) {
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    StallWatch watch{limits.stall, limits.cancel, &limits.progress};
    watchForStalls(e, &watch);
    if (limits.total.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // Larger reads than the default 16 KiB: fewer write calls, loopback-speed transfers stay cheap.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    ok = performCancellable(e, limits.cancel) == CURLE_OK && !sink.failed;
  }
  // A failed transfer leaves an empty file, never a partial body that could pass for a complete one.
  if (ok) {
    if (::close(sink.fd) != 0 && errno != EINTR) {
      if (::truncate(path, 0) != 0) {  // the data may not have reached the disk: do not leave it
      }
      return 0;
    }
    return static_cast<int>(sink.written);
  }
  while (::ftruncate(sink.fd, 0) < 0 && errno == EINTR) {
  }
  ::close(sink.fd);
  return 0;
}

int HttpsPost(const std::string& url, const char* body, int length) {
  return HttpsPost(url, body, length, HttpPostLimits{});
}

int HttpsPost(const std::string& url, const char* body, int length, const HttpPostLimits& limits) {
  const UrlKind kind = kindOf(url.c_str());
  if (length < 0 || (body == nullptr && length > 0) || kind == UrlKind::Invalid) {
    return 0;
  }
  Easy easy = newTransfer(url.c_str(), kind, limits.request);
  if (!easy) {
    return 0;
  }
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // Size first, so the body is taken byte for byte (zeros included) and not as a C string.
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, length > 0 ? body : "");
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // The request time-out is a limit on silence (no byte moving either way), as a request time-out
  // usually is; the overall bound caps everything, so the call returns within it even against a
  // server that trickles bytes.
  StallWatch watch{limits.request};
  watchForStalls(e, &watch);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count()));
  // The answer is not looked at, but it must not end up on our standard output.
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
  // The transfer runs on this thread and curl_easy_perform returns its final outcome, so the result
  // is known for certain when the call returns: no completion handler to race with.
  if (curl_easy_perform(e) != CURLE_OK) {
    return kHttpPostFailed;
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return postOutcome(status);
}
