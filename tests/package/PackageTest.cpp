// The program as users get it. The Debian package: lintian, a real apt install, the installed command,
// the veil from the installed program, and removal and purge that leave nothing behind. The self-update
// between two real builds: version A installed below HALOPOINT_ROOT finds version B on a local HTTP
// server, downloads it, hands it to the updater and quits; the updater installs B and starts it; B then
// finds nothing more to do. Each prints the figures it measured ("figure:" lines).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"
#include "support/HttpTestServer.h"
#include "support/PortKnock.h"
#include "support/ProbeWindow.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "support/TestDisplay.h"
#include "support/XTestClient.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testsupport::readFile;
using testsupport::writeFile;

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kVeilOverRed = (239u << 16) | (137u << 8) | 137u;  // the veil, 229 grey at alpha 0.6

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::pair<int, std::string> runShell(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void figure(const std::string& what, double value, const char* unit) {
  std::printf("figure: %s %.2f %s\n", what.c_str(), value, unit);
  std::fflush(stdout);
}

// A user's session for the program: a home with its own XDG folders and temporary folder, the
// preferences pointing at a local update server and analytics endpoint, and the program's log.
class UserSession {
 public:
  explicit UserSession(const std::string& updateURL, const std::string& ingestURL, bool answeredAnalytics) {
    for (const char* name : {"config", "data", "cache", "runtime", "tmp", "config/halopoint"}) {
      ::mkdir(home_.file(name).c_str(), 0700);
    }
    platform::UserDefaults defaults(home_.file("config/halopoint/defaults"));
    defaults.setString("updateURL", updateURL);
    defaults.setString("analyticsEndpoint", ingestURL);
    if (answeredAnalytics) {
      defaults.setInteger("analyticsPrompt", 1);
      defaults.setInteger("analyticsOptIn", 0);
    }
    EXPECT_TRUE(defaults.synchronize());
  }

  // Starts `program` in this session; with `root`, below HALOPOINT_ROOT.
  pid_t start(const std::string& program, const std::string& root = "", const std::string& escalate = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool keep = true;
      for (const char* drop : {"HOME=", "XDG_", "TMPDIR=", "DBUS_SESSION_BUS_ADDRESS=", "HALOPOINT_", "WAYLAND_DISPLAY="}) {
        if (entry.rfind(drop, 0) == 0) keep = false;
      }
      if (keep) env.push_back(entry);
    }
    for (const auto& [name, folder] : {std::pair{"HOME=", ""}, {"XDG_CONFIG_HOME=", "/config"}, {"XDG_DATA_HOME=", "/data"},
                                       {"XDG_CACHE_HOME=", "/cache"}, {"XDG_RUNTIME_DIR=", "/runtime"}, {"TMPDIR=", "/tmp"}}) {
      env.push_back(std::string(name) + home_.path() + folder);
    }
    env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
    if (!root.empty()) env.push_back("HALOPOINT_ROOT=" + root);
    if (!escalate.empty()) env.push_back("HALOPOINT_ESCALATE=" + escalate);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending: the updater and the program it restarts write to the same file after us.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  std::string log() const { return home_.file("halopoint.log"); }
  std::string tmp() const { return home_.file("tmp"); }
  std::string port() const { return home_.file("runtime/Pallux"); }

  bool knock(const std::string& message = "") const { return testsupport::knockPort(port(), message); }
  bool waitUntilReady() const { return testsupport::waitUntil([&] { return knock(); }, 30000, 5); }
  // Quits the running program through its port and waits until nobody answers there.
  bool quit() const {
    return knock("quit") && testsupport::waitUntil([&] { return !knock(); }, 20000, 10);
  }

 private:
  testsupport::TempDir home_;
};

std::optional<int> waitForExit(pid_t pid, int milliseconds) {
  std::optional<int> result;
  testsupport::waitUntil(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      milliseconds, 5);
  return result;
}

// ---- The Debian package ----

// Every path of the file system, less what changes on its own (the kernel's, the package manager's
// own records and caches, logs, temporary folders) and the source and build trees.
std::set<std::string> fileSystem() {
  std::string prune;
  for (const std::string& path : std::vector<std::string>{"/proc", "/sys", "/dev", "/run", "/tmp", "/var/tmp", "/var/cache", "/var/log",
                                  "/var/lib/apt", "/var/lib/dpkg", "/work", std::string(HP_SOURCE_DIR),
                                  std::string(HP_BUILD_DIR)}) {
    prune += (prune.empty() ? "" : " -o ") + std::string("-path ") + shellQuoted(path);
  }
  const auto [status, output] = runShell("find / \\( " + prune + " \\) -prune -o -print");
  EXPECT_EQ(status, 0) << output.substr(0, 2000);
  std::set<std::string> paths;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    paths.insert(output.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return paths;
}

std::string difference(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::string text;
  for (const std::string& path : after) {
    if (before.count(path) == 0) text += "  + " + path + "\n";
  }
  for (const std::string& path : before) {
    if (after.count(path) == 0) text += "  - " + path + "\n";
  }
  return text;
}

bool packageInstalled() {
  return runShell("dpkg-query -W -f='${Status}' halopoint").second.find("install ok installed") != std::string::npos;
}

bool packageKnown() { return runShell("dpkg-query -W halopoint").first == 0; }

// Purges the package whatever happens to the test, so that a failure leaves no installation behind.
struct PurgeOnExit {
  ~PurgeOnExit() {
    if (packageKnown()) runShell("DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq halopoint");
  }
};

TEST(DebianPackageTest, InstallsShowsTheVeilAndRemovesWithoutATrace) {
  HP_REQUIRE_DISPLAY();
  if (::geteuid() != 0) {
    GTEST_SKIP() << "installing the package with apt needs root (CI runs as root); the package was not tested";
  }
  ASSERT_FALSE(packageKnown()) << "halopoint is already installed on this machine: the test would remove it";

  auto began = Clock::now();
  const auto [built, packageOutput] = runShell(shellQuoted(std::string(HP_SOURCE_DIR) + "/scripts/package.sh"));
  ASSERT_EQ(built, 0) << packageOutput;
  // The script prints the package's path last.
  std::string deb = packageOutput;
  while (!deb.empty() && deb.back() == '\n') deb.pop_back();
  deb = deb.substr(deb.rfind('\n') == std::string::npos ? 0 : deb.rfind('\n') + 1);
  ASSERT_EQ(fs::path(deb).filename().string(), std::string("halopoint_") + HP_VERSION + "_amd64.deb") << packageOutput;
  figure("package build", secondsSince(began), "s");
  figure("package size", static_cast<double>(fs::file_size(deb)) / 1024.0, "KiB");

  const auto [lintianStatus, lintian] = runShell("lintian --fail-on error --tag-display-limit 0 " + shellQuoted(deb));
  std::printf("lintian:\n%s", lintian.c_str());
  EXPECT_EQ(lintianStatus, 0) << lintian;
  EXPECT_EQ(lintian.find("\nE: "), std::string::npos) << lintian;
  EXPECT_NE(lintian.rfind("E: ", 0), 0u) << lintian;

  const std::set<std::string> before = fileSystem();
  PurgeOnExit purge;
  began = Clock::now();
  // Without the recommended packages: they are the desktop's, and would stay after the purge.
  const auto [installed, installOutput] =
      runShell("DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends " + shellQuoted(deb));
  ASSERT_EQ(installed, 0) << installOutput;
  figure("apt-get install", secondsSince(began), "s");
  ASSERT_TRUE(packageInstalled());

  EXPECT_EQ(runShell("/usr/bin/halopoint --version"), (std::pair<int, std::string>{0, std::string("Halopoint ") + HP_VERSION + "\n"}));
  for (const char* path : {"/opt/halopoint/bin/halopoint", "/opt/halopoint/updater/bin/halopoint-updater",
                           "/opt/halopoint/share/gl/vignette.fsh", "/opt/halopoint/share/app/index.html",
                           "/opt/halopoint/share/manifest.mac", "/usr/share/applications/halopoint.desktop",
                           "/usr/share/icons/hicolor/scalable/apps/halopoint.svg", "/etc/xdg/autostart/halopoint.desktop",
                           "/usr/share/metainfo/app.halopoint.Halopoint.metainfo.xml",
                           "/usr/share/polkit-1/actions/app.halopoint.updater.policy", "/usr/share/man/man1/halopoint.1.gz"}) {
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  EXPECT_EQ(fs::read_symlink("/usr/bin/halopoint"), "/opt/halopoint/bin/halopoint");
  // What users get ignores the test builds' overrides: no rights command of anyone's choosing, no kill on
  // request.
  EXPECT_EQ(runShell("HALOPOINT_CRASH_AFTER=0 /opt/halopoint/updater/bin/halopoint-updater --version"),
            (std::pair<int, std::string>{0, std::string("halopoint-updater ") + HP_VERSION + "\n"}));

  // The installed program, started as the desktop starts it: its tray, the veil, quitting through its port.
  const std::set<std::string> installedTree = fileSystem();
  {
    testsupport::HttpTestServer server;
    server.serveBytes("/manifest.json", R"({"type":0,"version":1,"items":[]})");
    server.setDefaultStatus(200);
    UserSession session(server.url("/manifest.json"), server.url("/ingest"), true);
    testsupport::XTestClient user;
    testsupport::ProbeWindow red(user.display(), 100, 100, 800, 600, kRed);
    const pid_t pid = session.start("/usr/bin/halopoint");
    ASSERT_TRUE(session.waitUntilReady()) << readFile(session.log());
    user.moveTo(500, 400);
    user.click(2);
    const auto pixel = [&] { return testsupport::captureScreen(user.display(), 150, 150, 1, 1).pixel(0, 0); };
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::colourNear(pixel(), kVeilOverRed, 6); }, 5000, 20))
        << "no veil: " << testsupport::describePixel(pixel()) << "\n" << readFile(session.log());
    user.tapKey(XK_Escape);
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::colourNear(pixel(), kRed, 6); }, 5000, 20));
    ASSERT_TRUE(session.knock("quit"));
    EXPECT_EQ(waitForExit(pid, 10000), std::optional<int>(0)) << readFile(session.log());
    EXPECT_TRUE(server.waitForRequests(1, 1000)) << "the installed program read its update manifest";
  }
  EXPECT_EQ(difference(installedTree, fileSystem()), "") << "the program wrote outside its XDG folders";

  // What a self-update adds is the package's too: removal takes the whole folder.
  writeFile("/opt/halopoint/share/app/added-by-an-update.txt", "x");
  began = Clock::now();
  const auto [removed, removeOutput] = runShell("DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq halopoint");
  ASSERT_EQ(removed, 0) << removeOutput;
  figure("apt-get remove", secondsSince(began), "s");
  EXPECT_FALSE(fs::exists("/opt/halopoint"));
  std::string kept = difference(before, fileSystem());
  EXPECT_TRUE(kept == "  + /etc/xdg/autostart/halopoint.desktop\n" ||
              kept == "  + /etc/xdg/autostart\n  + /etc/xdg/autostart/halopoint.desktop\n")
      << "only the configuration file stays after a removal:\n" << kept;

  began = Clock::now();
  const auto [purged, purgeOutput] = runShell("DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq halopoint");
  ASSERT_EQ(purged, 0) << purgeOutput;
  figure("apt-get purge", secondsSince(began), "s");
  EXPECT_FALSE(packageKnown());
  EXPECT_EQ(difference(before, fileSystem()), "") << "the purge left these behind";
}

// ---- The self-update between two real builds ----

// The processes whose program lies below `root`: the restarted program is no child of ours.
std::vector<pid_t> processesBelow(const std::string& root) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (!error && exe.string().rfind(root, 0) == 0) pids.push_back(std::stoi(name));
  }
  return pids;
}

void replaceText(const std::string& file, const std::string& what, const std::string& with) {
  std::string text = readFile(file);
  const size_t at = text.find(what);
  ASSERT_NE(at, std::string::npos) << what << " in " << file;
  writeFile(file, text.replace(at, what.size(), with));
}

std::vector<std::string> leftoversBelow(const std::string& folder, const std::vector<std::string>& marks) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    for (const std::string& mark : marks) {
      if (name.find(mark) != std::string::npos) found.push_back(entry.path().string());
    }
  }
  return found;
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t pid : processesBelow(root_.path() + "/")) ::kill(pid, SIGKILL);
  }

  std::string opt() const { return root_.file("opt/halopoint"); }
  std::string treeB() const { return published_.file("tree/opt/halopoint"); }

  // Version A as `cmake --install` puts it, plus a file that B no longer has.
  void installA() {
    const auto [status, output] = runShell("DESTDIR=" + shellQuoted(root_.path()) + " cmake --install " + shellQuoted(HP_BUILD_DIR) + " --prefix / --strip");
    ASSERT_EQ(status, 0) << output;
    writeFile(opt() + "/share/app/retired.txt", "only in A\n");
    manifest(opt(), HP_VERSION);
  }

  // Version B: the same sources with another version stamp (program and updater), a changed shader and
  // page, a new file, one file gone. The changed settings page reports the bridge's getVersion to the
  // update server, which is how the test reads what the running program's page says.
  void buildB(const std::string& reportURL) {
    ASSERT_EQ(runShell("mkdir -p " + shellQuoted(published_.file("tree/opt")) + " && cp -a " + shellQuoted(opt()) + " " +
                       shellQuoted(published_.file("tree/opt/")))
                  .first,
              0);
    for (const std::string& program : {std::string("bin/halopoint"), std::string("updater/bin/halopoint-updater")}) {
      const std::string built = std::string(HP_BUILD_DIR) + "/update-test/bin/" + fs::path(program).filename().string();
      const auto [status, output] = runShell("strip -o " + shellQuoted(treeB() + "/" + program) + " " + shellQuoted(built));
      ASSERT_EQ(status, 0) << output;
    }
    writeFile(treeB() + "/share/gl/vignette.fsh", readFile(treeB() + "/share/gl/vignette.fsh") + "// release B\n");
    replaceText(treeB() + "/share/app/index.html", "</body>",
                "<script>new Image().src = '" + reportURL +
                    "?' + encodeURIComponent(HalopointBridge.settings('getVersion', undefined, 'none'));</script>\n</body>");
    writeFile(treeB() + "/share/app/added.txt", "new in B\n");
    fs::remove(treeB() + "/share/app/retired.txt");
    manifest(treeB(), HP_UPDATE_TEST_VERSION);
  }

  void manifest(const std::string& tree, const std::string& version) {
    const auto [status, output] =
        runShell("python3 " + shellQuoted(std::string(HP_SOURCE_DIR) + "/scripts/manifest.py") + " installed " + shellQuoted(tree) + " " + version);
    ASSERT_EQ(status, 0) << output;
  }

  testsupport::TempDir root_;       // the staged installation
  testsupport::TempDir published_;  // B's tree and what the update server serves
};

TEST_F(SelfUpdateTest, AFindsBTheUpdaterInstallsItAndBFindsNothingMore) {
  HP_REQUIRE_DISPLAY();
  testsupport::HttpTestServer server;
  server.setDefaultStatus(200);  // the analytics endpoint, and the page's report
  ASSERT_NO_FATAL_FAILURE(installA());
  ASSERT_NO_FATAL_FAILURE(buildB(server.url("/page-version")));

  // Publish B as an update of A.
  const std::string out = published_.file("out");
  const auto [made, madeOutput] = runShell(shellQuoted(std::string(HP_SOURCE_DIR) + "/scripts/make-update.sh") + " " +
                                           shellQuoted(root_.path()) + " " + shellQuoted(published_.file("tree")) + " " + shellQuoted(out) +
                                           " " + shellQuoted(server.url("/update")));
  ASSERT_EQ(made, 0) << madeOutput;
  server.serveFile("/update/manifest.json", out + "/manifest.json");
  for (const auto& file : fs::directory_iterator(out + "/files")) {
    server.serveFile("/update/files/" + file.path().filename().string(), file.path().string());
  }
  const json offered = json::parse(readFile(out + "/manifest.json"));
  std::set<std::string> atB;
  int immediate = 0;
  for (const json& item : offered["items"]) {
    if (item["version"] == HP_UPDATE_TEST_VERSION) atB.insert(item["name"].get<std::string>());
    if (item["type"] == 2) ++immediate;
    EXPECT_NE(item["name"], "retired.txt");
  }
  EXPECT_EQ(atB, (std::set<std::string>{"halopoint", "halopoint-updater", "gl/vignette.fsh", "index.html", "added.txt"}))
      << "only what B changed carries B's version";
  EXPECT_EQ(immediate, 1) << "the updater is replaced at once, before it runs";

  // Without root, the type-2 replacement asks for rights through a command of ours that simply runs it.
  std::string escalate;
  if (::geteuid() != 0) {
    escalate = published_.file("escalate.sh");
    writeFile(escalate, "#!/bin/sh\nexec \"$@\"\n");
    ::chmod(escalate.c_str(), 0755);
  }

  // Start A, and follow its log (and the updater's and B's, which write to the same file).
  UserSession session(server.url("/update/manifest.json"), server.url("/ingest"), false);
  const auto began = Clock::now();
  const pid_t a = session.start(opt() + "/bin/halopoint", root_.path(), escalate);
  struct Mark {
    std::string text;
    std::optional<double> at;
  };
  // A's check, A's hand-over, the new updater at work, its last operation, its removal of the work folder.
  std::vector<Mark> marks = {{"item(s) to update", {}},
                             {"return value 1, error 0", {}},
                             {std::string("version ") + HP_UPDATE_TEST_VERSION + " installing the update", {}},
                             {"all operations done", {}},
                             {"removing ", {}}};
  std::optional<int> aStatus;
  std::optional<double> aQuit, bReady;
  const bool done = testsupport::waitUntil(
      [&] {
        const std::string log = readFile(session.log());
        for (Mark& mark : marks) {
          if (!mark.at && log.find(mark.text) != std::string::npos) mark.at = secondsSince(began);
        }
        if (!aStatus) {
          int status = 0;
          if (::waitpid(a, &status, WNOHANG) == a) {
            aStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            aQuit = secondsSince(began);
          }
        }
        if (aStatus && session.knock()) bReady = secondsSince(began);
        return bReady.has_value();
      },
      60000, 2);
  if (!aStatus) ::kill(a, SIGKILL), ::waitpid(a, nullptr, 0);
  ASSERT_TRUE(done) << "B is not running a minute after A started\n" << readFile(session.log());
  EXPECT_EQ(aStatus, std::optional<int>(0)) << readFile(session.log());
  for (const Mark& mark : marks) ASSERT_TRUE(mark.at.has_value()) << "never logged: " << mark.text << "\n" << readFile(session.log());
  figure("A launch to update found (start-up and manifest)", *marks[0].at, "s");
  figure("download", *marks[1].at - *marks[0].at, "s");
  figure("hand-over (A quits, the updater starts)", *marks[2].at - *marks[1].at, "s");
  figure("install", *marks[4].at - *marks[2].at, "s");
  figure("restart (work folder removed, B answers)", *bReady - *marks[4].at, "s");
  figure("A launch to B running", *bReady, "s");

  // B runs: its command, its settings page, its files and manifest; nothing of the update is left.
  EXPECT_EQ(runShell(shellQuoted(opt() + "/bin/halopoint") + " --version").second, std::string("Halopoint ") + HP_UPDATE_TEST_VERSION + "\n");
  EXPECT_EQ(runShell(shellQuoted(opt() + "/updater/bin/halopoint-updater") + " --version").second,
            std::string("halopoint-updater ") + HP_UPDATE_TEST_VERSION + "\n");
  const auto pageReported = [&] {
    for (const auto& request : server.requests()) {
      if (request.target.rfind("/page-version?", 0) == 0) return request.target;
    }
    return std::string();
  };
  EXPECT_TRUE(testsupport::waitUntil([&] { return !pageReported().empty(); }, 20000, 20)) << readFile(session.log());
  EXPECT_EQ(pageReported(), std::string("/page-version?") + HP_UPDATE_TEST_VERSION);
  EXPECT_EQ(readFile(opt() + "/share/manifest.mac"), readFile(out + "/manifest.json")) << "the installed manifest is B's";
  for (const char* file : {"share/gl/vignette.fsh", "share/app/index.html", "share/app/added.txt", "bin/halopoint"}) {
    EXPECT_EQ(readFile(opt() + "/" + file), readFile(treeB() + "/" + file)) << file;
  }
  EXPECT_FALSE(fs::exists(opt() + "/share/app/retired.txt"));
  EXPECT_EQ(leftoversBelow(session.tmp(), {"_TMP"}), std::vector<std::string>{});
  EXPECT_EQ(leftoversBelow(root_.path(), {"_backup", ".halopoint-old-", ".halopoint-new-"}), std::vector<std::string>{});
  EXPECT_EQ(processesBelow(opt() + "/updater/").size(), 0u) << "the updater has finished";

  // B again, from a fresh launch: the same offer is nothing to do, and it starts as fast as any launch.
  ASSERT_TRUE(session.quit()) << readFile(session.log());
  ASSERT_TRUE(testsupport::waitUntil([&] { return processesBelow(root_.path() + "/").empty(); }, 20000, 10));
  const size_t logBefore = readFile(session.log()).size();
  const auto again = Clock::now();
  const pid_t b = session.start(opt() + "/bin/halopoint", root_.path(), escalate);
  ASSERT_TRUE(session.waitUntilReady()) << readFile(session.log());
  figure("B launch with nothing to update", secondsSince(again), "s");
  const std::string bLog = readFile(session.log()).substr(logBefore);
  EXPECT_NE(bLog.find("0 item(s) to update, 0 to delete"), std::string::npos) << bLog;
  EXPECT_EQ(bLog.find("installing the update"), std::string::npos) << bLog;
  EXPECT_EQ(leftoversBelow(session.tmp(), {"_TMP"}), std::vector<std::string>{});
  ASSERT_TRUE(session.knock("quit"));
  EXPECT_EQ(waitForExit(b, 20000), std::optional<int>(0)) << readFile(session.log());
}

}  // namespace
