/*
 * Tests HttpGetFile, LocalPathOfFileUrl and HttpsPost against an in-process HttpTestServer, with a
 * fresh TempDir for every test. The GET tests check four things: the body is streamed into a newly
 * created file with the exact mode asked for, an existing file is never touched, a failed transfer
 * leaves an empty file, and an unusable URL creates no file. Connect, stall, total and cancel
 * bounds must each end a transfer in time. The POST tests check the byte-exact body, how each
 * status is classified, arguments refused before sending, and time-outs. A final test spawns
 * `openssl s_server` with a self-signed certificate and expects both calls to refuse it.
 */
#include "update/InetUtils.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/HttpTestServer.h"
#include "support/TempDir.h"

// Declared so that posix_spawnp in SelfSignedServer can pass the test's own environment to
// openssl.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::HttpTestServer;

// mt19937 is deterministic, so a seed always gives the same bytes. Each char keeps the low 8 bits
// of a 32-bit draw, so zero bytes and bytes above 0x7F both occur.
std::string randomText(size_t length, uint32_t seed) {
  std::mt19937 engine(seed);
  std::string text(length, '\0');
  for (char& c : text) {
    c = static_cast<char>(engine());
  }
  return text;
}

// True for any entry stat can reach, directories included.
bool exists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

// Masks off the file-type bits, keeping permission, setuid, setgid and sticky bits. The stat
// result is not checked, so an unreachable path yields 0 from the zero-initialized struct.
mode_t modeOf(const std::string& path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Uses the steady clock, so wall-clock adjustments cannot distort the time bounds the tests check.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Short bounds so that failure cases finish quickly; the production defaults are far longer.
const HttpGetLimits kQuickGet{.connect = 2s, .stall = 1s};

// Each test gets its own directory and server, built before the test body and destroyed after it.
class InetUtilsTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  HttpTestServer server_;
};

// ---------------------------------------------------------------------------------------------------------
// HttpGetFile

TEST_F(InetUtilsTest, GetStoresTheBodyInANewFileWithExactlyTheGivenPermissions) {
  // 3 * 1024 * 1024 + 17 = 3145745 bytes, so the last read is a partial one.
  const std::string body = randomText(3 * 1024 * 1024 + 17, 1);  // many reads, an odd tail
  server_.serveBytes("/update/file.bin", body);
  const std::string path = dir_.file("file.bin");

  // Under umask 077 a mode passed only through open() would come out as 0700. Expecting 0755
  // requires the mode to be applied regardless of the umask, which is restored at once so later
  // tests are unaffected.
  const mode_t previousMask = ::umask(077);  // a strict umask must not narrow the bits asked for
  const int count = HttpGetFile(server_.url("/update/file.bin").c_str(), path.c_str(), 0755);
  ::umask(previousMask);

  EXPECT_EQ(count, static_cast<int>(body.size()));
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print megabytes of random
  // bytes.
  EXPECT_TRUE(testsupport::readFile(path) == body) << "the file must hold exactly the bytes served";
  EXPECT_EQ(modeOf(path), 0755u);
}

// Reads a line such as "VmRSS:   1234 kB" from the Linux-only /proc/self/status. stol skips the
// blanks and stops at " kB". Returns -1 if the field or the file is missing.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    // rfind at position 0 is a starts-with test. The colon in the prefix keeps a field from
    // matching a longer name.
    if (line.rfind(prefix, 0) == 0) {
      return std::stol(line.substr(prefix.size()));
    }
  }
  return -1;
}

TEST_F(InetUtilsTest, GetStreamsToDiskWithoutHoldingTheFile) {
  // Written as 96 copies of one 1 MiB chunk, so building the file never holds 96 MiB in memory.
  constexpr size_t kSize = 96u * 1024 * 1024;
  const std::string source = dir_.file("source.bin");
  {
    std::ofstream out(source, std::ios::binary);
    const std::string chunk = randomText(1024 * 1024, 2);
    for (size_t written = 0; written < kSize; written += chunk.size()) {
      out << chunk;
    }
  }
  server_.serveFile("/big", source);
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // restarts the peak resident size at the current size
  }
  const long before = statusKiB("VmRSS");
  const long peakBefore = statusKiB("VmHWM");
  // After a working reset, VmHWM is close to VmRSS. If it stays more than 4096 KiB (4 MiB) above,
  // the reset had no effect and the growth below would be meaningless.
  if (before < 0 || peakBefore > before + 4096) {
    GTEST_SKIP() << "the peak resident size cannot be reset here, so growth cannot be measured";
  }

  const std::string path = dir_.file("big.bin");
  EXPECT_EQ(HttpGetFile(server_.url("/big").c_str(), path.c_str(), 0644), static_cast<int>(kSize));

  // Growth is measured from the resident size before the download. A 32 MiB bound, a third of the
  // file, fails any client that buffers the whole body.
  const long growthKiB = statusKiB("VmHWM") - before;
  EXPECT_LT(growthKiB, 32 * 1024) << "a 96 MiB download raised the peak resident size by " << growthKiB
                                  << " KiB: the body must go to disk as it arrives";
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(static_cast<size_t>(info.st_size), kSize);
}

TEST_F(InetUtilsTest, GetNeverTouchesAnExistingFile) {
  server_.serveBytes("/file", "new contents");
  const std::string path = dir_.file("existing");
  testsupport::writeFile(path, "old contents");
  ::chmod(path.c_str(), 0600);

  // Returns 0 and sends no request at all, as checked below.
  EXPECT_EQ(HttpGetFile(server_.url("/file").c_str(), path.c_str(), 0755), 0);
  EXPECT_EQ(testsupport::readFile(path), "old contents");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_TRUE(server_.requests().empty()) << "nothing is fetched for a file that cannot be written";
}

TEST_F(InetUtilsTest, FailedGetLeavesAnEmptyFile) {
  server_.serveBytes("/forbidden", "no", 403);
  server_.serveBytes("/broken", "oops", 500);
  server_.serveStalling("/stalls", 1000000, 1000);
  // No server listens on this port, so connecting is refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/file";
  struct Case {
    const char* what;
    std::string url;
  };
  const Case cases[] = {
      {"404 not found", server_.url("/missing")},
      {"403 forbidden", server_.url("/forbidden")},
      {"500 server error", server_.url("/broken")},
      {"connection refused", refused},
      {"stalled part-way", server_.url("/stalls")},
  };
  int index = 0;
  for (const Case& c : cases) {
    // A separate path for each case, because an existing file would be refused outright, as the
    // previous test shows.
    const std::string path = dir_.file("failed" + std::to_string(index++));
    const auto start = Clock::now();
    EXPECT_EQ(HttpGetFile(c.url.c_str(), path.c_str(), 0755, kQuickGet), 0) << c.what;
    // 5 s covers the 2 s connect bound plus the 1 s stall bound, with margin.
    EXPECT_LT(secondsSince(start), 5.0) << c.what << ": the stall time-out must end the transfer";
    // Unlike the invalid-URL test below, a failed transfer leaves an empty file rather than no
    // file.
    EXPECT_TRUE(exists(path)) << c.what << ": the file is created before the transfer";
    EXPECT_EQ(testsupport::readFile(path), "") << c.what << ": no partial or error body may stay behind";
  }
}

// A server that trickles never stalls: only the total limit ends it. A cancel flag ends any transfer at
// once, a server that never answers included.
TEST_F(InetUtilsTest, TheTotalLimitAndTheCancelFlagEndATransferInTime) {
  server_.serveTrickling("/trickles", 100000, 100);
  HttpGetLimits limits{.connect = 2s, .stall = 1s};
  // The trickle keeps the 1 s stall timer from firing, so only this 800 ms total can end the
  // transfer: the expected window is 0.7 to 1.5 s.
  limits.total = 800ms;
  auto start = Clock::now();
  EXPECT_EQ(HttpGetFile(server_.url("/trickles").c_str(), dir_.file("trickled").c_str(), 0644, limits), 0);
  EXPECT_GT(secondsSince(start), 0.7) << "the stall limit alone would never end it";
  EXPECT_LT(secondsSince(start), 1.5);
  EXPECT_EQ(testsupport::readFile(dir_.file("trickled")), "");

  HttpTestServer hung;
  hung.setNeverAnswer(true);
  std::atomic<bool> cancel{false};
  // Connect and stall bounds of 10 s mean only the flag can end the call within 0.6 s.
  HttpGetLimits cancellable{.connect = 10s, .stall = 10s};
  cancellable.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  start = Clock::now();
  EXPECT_EQ(HttpGetFile(hung.url("/m").c_str(), dir_.file("cancelled").c_str(), 0644, cancellable), 0);
  // Joined only after HttpGetFile returns, so the flag is read while the request is still pending.
  canceller.join();
  EXPECT_LT(secondsSince(start), 0.6) << "cancelled 0.3 s in, given up within a few polls";
}

TEST_F(InetUtilsTest, GetWithAnInvalidUrlCreatesNothing) {
  server_.serveBytes("/file", "contents");
  const std::string port = std::to_string(server_.port());
  // No scheme, a missing host, a blank in the path, an unsupported scheme, and a file URL, which
  // HttpGetFile does not accept.
  const std::string urls[] = {
      "",
      "not a url",
      "/file",
      "127.0.0.1:" + port + "/file",
      "http://",
      "http://127.0.0.1:" + port + "/with blank",
      "ftp://127.0.0.1:" + port + "/file",
      "file:///etc/hostname",
  };
  for (const std::string& url : urls) {
    // Reusing one path is sound only because none of these calls may create it.
    const std::string path = dir_.file("invalid");
    EXPECT_EQ(HttpGetFile(url.c_str(), path.c_str(), 0755, kQuickGet), 0) << "\"" << url << "\"";
    EXPECT_FALSE(exists(path)) << "no file may be created for \"" << url << "\"";
  }
  // Null URL or null path returns 0 without creating the file.
  EXPECT_EQ(HttpGetFile(nullptr, dir_.file("null").c_str(), 0755), 0);
  EXPECT_EQ(HttpGetFile(server_.url("/file").c_str(), nullptr, 0755), 0);
  EXPECT_FALSE(exists(dir_.file("null")));
}

TEST(FileUrl, NamesALocalPathWithEscapesDecoded) {
  // The expected paths check several rules. The scheme is case-insensitive, and only an empty host
  // or "localhost" is accepted. Escapes are decoded, while malformed ones stay literal. Query and
  // fragment are cut, and dot segments are not resolved. An encoded NUL, a relative path or
  // another scheme yields "".
  const std::pair<const char*, const char*> cases[] = {
      {"file:///srv/update/a.bin", "/srv/update/a.bin"},
      {"FILE:///srv/a.bin", "/srv/a.bin"},
      {"file://localhost/srv/a.bin", "/srv/a.bin"},
      {"file:/srv/a.bin", "/srv/a.bin"},
      {"file:///srv/with%20blank%2Fand%25percent", "/srv/with blank/and%percent"},
      {"file:///srv/with blank", "/srv/with blank"},
      {"file:///srv/caf%C3%A9/\xc3\xa9t\xc3\xa9", "/srv/caf\xc3\xa9/\xc3\xa9t\xc3\xa9"},
      {"file:///srv/not%zzan%4", "/srv/not%zzan%4"},
      {"file:///srv/a.bin?rev=3#top", "/srv/a.bin"},
      {"file:///srv/../etc/./a", "/srv/../etc/./a"},
      {"file:////srv//a", "//srv//a"},
      {"file:///", "/"},
      {"file://elsewhere/srv/a.bin", ""},
      {"file:relative/a.bin", ""},
      {"file:///srv/nul%00byte", ""},
      {"file://", ""},
      {"file:", ""},
      {"http://localhost/srv/a.bin", ""},
      {"/srv/a.bin", ""},
  };
  // The structured binding names each pair's URL and expected path.
  for (const auto& [url, path] : cases) EXPECT_EQ(LocalPathOfFileUrl(url), path) << url;
  EXPECT_EQ(LocalPathOfFileUrl(nullptr), "");
}

TEST_F(InetUtilsTest, GetFollowsRedirects) {
  server_.serveRedirect("/old", server_.url("/new"));
  server_.serveBytes("/new", "moved contents");
  const std::string path = dir_.file("moved");
  // 14 is the length of "moved contents", so the count covers only the final body, not the
  // redirect response.
  EXPECT_EQ(HttpGetFile(server_.url("/old").c_str(), path.c_str(), 0644), 14);
  EXPECT_EQ(testsupport::readFile(path), "moved contents");
}

// ---------------------------------------------------------------------------------------------------------
// HttpsPost (over plain HTTP here: the function takes http URLs so tests need no certificates)

TEST_F(InetUtilsTest, PostSendsTheBodyByteForByte) {
  // The default status answers any path the server has not been told about.
  server_.setDefaultStatus(200);
  // Zero bytes, bytes above 0x7F, and more than 1 KiB (where clients like to wait for "100 Continue").
  const std::string body = std::string("{\"a\":\"\xC3\xA9\"}\0tail", 15) + randomText(3000, 3);
  EXPECT_EQ(HttpsPost(server_.url("/ingest"), body.data(), static_cast<int>(body.size())), 1);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/ingest");
  EXPECT_TRUE(requests[0].body == body) << "the server must receive exactly the bytes given";
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
  // A client waiting for "100 Continue" would stall on a server that never sends it.
  EXPECT_FALSE(requests[0].hasHeader("Expect")) << "the body must not wait for an interim answer";
}

// Success statuses are delivered. 5xx, 408, 429 and 302 map to kHttpPostFailed, which signals
// retry. Any other 4xx is returned as the status itself.
TEST_F(InetUtilsTest, PostTellsDeliveredFromRetryLaterFromRefusedForGood) {
  const struct {
    int status;
    int result;
  } cases[] = {
      {200, kHttpPostDelivered}, {204, kHttpPostDelivered}, {500, kHttpPostFailed}, {503, kHttpPostFailed},
      {408, kHttpPostFailed},    {429, kHttpPostFailed},    {302, kHttpPostFailed}, {400, 400},
      {404, 404},                {413, 413},
  };
  for (const auto& c : cases) {
    server_.setDefaultStatus(c.status);
    EXPECT_EQ(HttpsPost(server_.url("/ingest"), "x", 1), c.result) << "an answer with status " << c.status;
  }
  // One request per case, 10 in all, so HttpsPost never retries by itself.
  EXPECT_EQ(server_.requests().size(), std::size(cases));
  EXPECT_FALSE(HttpPostRefused(kHttpPostDelivered));
  EXPECT_FALSE(HttpPostRefused(kHttpPostFailed));
}

TEST_F(InetUtilsTest, PostEmptyBody) {
  server_.setDefaultStatus(200);
  // A null body is accepted with length 0, unlike the null body with length 4 below.
  EXPECT_EQ(HttpsPost(server_.url("/ingest"), nullptr, 0), 1);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body, "");
}

TEST_F(InetUtilsTest, PostRefusesBadArgumentsWithoutSending) {
  server_.setDefaultStatus(200);
  EXPECT_EQ(HttpsPost(server_.url("/ingest"), "x", -1), 0) << "negative length";
  EXPECT_EQ(HttpsPost(server_.url("/ingest"), nullptr, 4), 0) << "null body with a length";
  EXPECT_EQ(HttpsPost("not a url", "x", 1), 0) << "invalid URL";
  EXPECT_EQ(HttpsPost("ftp://127.0.0.1:" + std::to_string(server_.port()) + "/ingest", "x", 1), 0) << "not http(s)";
  // Every refusal happens before any connection, so the server records nothing.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InetUtilsTest, PostToAClosedPortFailsAtOnce) {
  server_.stopListening();  // the port the endpoint names refuses connections from now on
  const auto start = Clock::now();
  EXPECT_EQ(HttpsPost(server_.url("/ingest"), "x", 1), 0);
  // A refused connection must not wait for any of the time-outs.
  EXPECT_LT(secondsSince(start), 5.0);
}

TEST_F(InetUtilsTest, PostToAServerThatNeverAnswersGivesUpInTime) {
  struct Case {
    const char* what;
    HttpPostLimits limits;
    double atLeast;
    double atMost;
  };
  const Case cases[] = {
      // The production bounds: the 10 s request time-out ends it, well inside the 15 s wait.
      {"default bounds", HttpPostLimits{}, 8.0, 16.0},
      // The overall bound holds on its own, even when it is shorter than the request time-out.
      {"overall bound of 2 s", HttpPostLimits{10s, 2s}, 1.5, 4.0},
  };
  server_.setNeverAnswer(true);
  for (const Case& c : cases) {
    const auto start = Clock::now();
    EXPECT_EQ(HttpsPost(server_.url("/ingest"), "body", 4, c.limits), 0) << c.what;
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, c.atLeast) << c.what << ": gave up too early";
    EXPECT_LE(elapsed, c.atMost) << c.what << ": waited too long";
  }
  // Each case still sent its request: 2 reach the server within 1000 ms, even though no answer
  // ever comes.
  ASSERT_TRUE(server_.waitForRequests(2, 1000));
  EXPECT_EQ(server_.requests()[0].body, "body") << "the request itself went out";
}

// ---------------------------------------------------------------------------------------------------------
// TLS: a server whose certificate nobody vouches for is refused by both calls.

bool onPath(const char* program) {
  // The shell's `command -v` exits 0 only when the program is found.
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Opens a new socket for each attempt. Returns true only if something accepts on the loopback
// port.
bool canConnect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// `openssl s_server` with a freshly made self-signed certificate for 127.0.0.1, stopped at the end.
class SelfSignedServer {
 public:
  // On any failure pid_ stays -1, so running() is false and the test skips instead of failing.
  explicit SelfSignedServer(const testsupport::TempDir& dir) {
    const std::string key = dir.file("key.pem");
    const std::string cert = dir.file("cert.pem");
    // -nodes leaves the key unencrypted so s_server starts without a prompt. The IP subjectAltName
    // makes the name match, so only the missing trust can cause a refusal.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                             key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      return;
    }
    port_ = HttpTestServer::closedPort();
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-www", "-accept", accept,
                                     "-cert",   cert,       "-key",   key};
    std::vector<char*> argv;
    for (auto& arg : args) {
      // Non-const data() gives the char* that posix_spawnp needs. args outlives the spawn, so the
      // pointers stay valid.
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null, so openssl neither reads the terminal nor writes
    // into the test output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    // Waits at most 100 × 50 ms = 5 s for the port to accept connections.
    for (int i = 0; i < 100 && !canConnect(port_); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }

  // SIGTERM followed by waitpid reaps the child. Because this runs in the destructor, the server
  // stops even when an assertion ends the test early.
  ~SelfSignedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool running() const { return pid_ > 0 && canConnect(port_); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

TEST_F(InetUtilsTest, TlsPeersMustBeVerified) {
  if (!onPath("openssl")) {
    GTEST_SKIP() << "openssl is not installed, so no self-signed HTTPS server can be started";
  }
  SelfSignedServer tls(dir_);
  if (!tls.running()) {
    GTEST_SKIP() << "openssl s_server did not start on 127.0.0.1";
  }
  // The server works for a client that skips verification: only the certificate stands in our way.
  if (onPath("curl")) {
    // curl -k skips verification. Success here shows the server answers, so the failures below
    // come from verification alone.
    ASSERT_EQ(std::system(("curl -sk -o /dev/null " + tls.url("/")).c_str()), 0)
        << "the TLS server does not answer even without verification";
  }
  const std::string path = dir_.file("fromtls");
  EXPECT_EQ(HttpGetFile(tls.url("/").c_str(), path.c_str(), 0644, kQuickGet), 0);
  EXPECT_EQ(testsupport::readFile(path), "");
  // Distinct bounds of 2 s and 3 s keep a failed handshake from taking the 10 s default.
  EXPECT_EQ(HttpsPost(tls.url("/ingest"), "x", 1, HttpPostLimits{2s, 3s}), 0);
}

}  // namespace
