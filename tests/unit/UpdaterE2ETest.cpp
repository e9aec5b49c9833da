// The whole self-update, end to end: a check and a preparation against a real HTTP server on
// 127.0.0.1, the hand-over to the real updater program, which asks the running program to quit through
// its message port, waits for its process to end, installs the files into an installation staged below
// HALOPOINT_ROOT, removes the work folder and starts the program again. And the updater on its own: a
// failure part-way puts everything back; a real SIGKILL after any of its changes to the file system
// leaves a tree that recovery turns into exactly the old one or the new one; an operations file it
// cannot trust changes nothing; a refused rights request does not become a relaunch loop.

#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Locations.h"
#include "platform/Privileged.h"
#include "platform/headless/HeadlessPlatform.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"
#include "support/ScopedEnv.h"
#include "update/UpdateManager.h"
#include "update/UpdateRecord.h"

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Location;
using platform::fixedPath;
using testsupport::HttpTestServer;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using testsupport::ScopedEnv;

// Stands in for the running program's message port: the first message makes it "quit" (it stops
// listening and removes the socket, as the program does on its way out).
class RunningProgram {
 public:
  RunningProgram() {
    const std::string path = platform::messagePortPath();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    listening_ = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 4) == 0;
    thread_ = std::thread([this, path] {
      while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        char byte = 0;
        pollfd readable{connection, POLLIN, 0};
        const bool got = ::poll(&readable, 1, 2000) > 0 && ::read(connection, &byte, 1) == 1;
        ::close(connection);
        if (got) {
          received_ = true;
          ::close(listener_);
          listener_ = -1;
          ::unlink(path.c_str());
          return;
        }
      }
    });
  }
  ~RunningProgram() {
    stop_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool listening() const { return listening_; }
  bool askedToQuit() const { return received_; }

 private:
  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> received_{false};
  std::thread thread_;
};

class UpdaterE2ETest : public ::testing::Test {
 protected:
  UpdaterE2ETest()
      : root_("HALOPOINT_ROOT", dir_.file("root")),
        home_("HOME", dir_.file("home")),
        state_("XDG_STATE_HOME", dir_.file("home/state")),
        runtime_("XDG_RUNTIME_DIR", dir_.file("run")) {
    for (Location folder : {Location::ApplicationBinaries, Location::ApplicationWebResources,
                            Location::UpdaterBinaries, Location::UpdaterResources}) {
      fs::create_directories(fixedPath(folder));
    }
    fs::create_directories(dir_.file("home"));
    fs::create_directories(tmp());
    ::mkdir(dir_.file("run").c_str(), 0700);
    const std::string built = std::string(HP_BUILD_BIN) + "/halopoint-updater";
    updater_ = fixedPath(Location::UpdaterExecutable);
    std::error_code error;
    fs::copy_file(built, updater_, fs::copy_options::overwrite_existing, error);
    // The program the updater starts again: it only leaves a mark.
    writeFile(program(), "#!/bin/sh\necho started >> '" + marker() + "'\n");
    ::chmod(program().c_str(), 0755);

    writeFile(bin("X"), "old X");
    writeFile(share("old.txt"), "old");
    writeFile(web("index.html"), "old page");
    writeFile(fixedPath(Location::InstalledManifest), installedManifest());
    tmpdir_.emplace("TMPDIR", tmp());
  }
  void SetUp() override {
    ASSERT_TRUE(fs::exists(updater_)) << "build the halopoint-updater target first (" << HP_BUILD_BIN << ")";
  }
  void TearDown() override { UpdateManager::GetInstance()->CancelUpdate(); }

  std::string tmp() const { return dir_.file("tmp"); }
  std::string marker() const { return dir_.file("program-started"); }
  static std::string program() { return fixedPath(Location::ApplicationBinaries) + "halopoint"; }
  static std::string bin(const std::string& name) { return fixedPath(Location::ApplicationBinaries) + name; }
  static std::string share(const std::string& name) { return fixedPath(Location::ApplicationResources) + name; }
  static std::string web(const std::string& name) { return fixedPath(Location::ApplicationWebResources) + name; }
  static std::string installedManifest() {
    return R"({"type":1,"version":1,"items":[)"
           R"({"type":1,"location":1,"name":"X","version":"1.0","url":"http://x/X","size":5},)"
           R"({"type":3,"location":5,"name":"old.txt","version":"1","url":"http://x/old.txt","size":3}]})";
  }

  // The work folders in `folder`.
  static std::vector<std::string> leftoversIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("_TMP", 0) == 0) found.push_back(entry.path().string());
    }
    return found;
  }

  bool waitForProgramStart(int seconds = 20) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (readFile(marker()) == "started\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Runs `launch` in a child process that then ends, as the program ends after a hand-over; its exit
  // status (0 when `launch` returned true) once it has.
  static int asProgram(const std::function<bool()>& launch) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(launch() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs the updater on `operations` as the hand-over would, and waits for it.
  int runUpdater(const std::string& operations) const { return platform::runAndWait({updater_, operations}); }

  // Names in the installation folders that are ours only while an update runs.
  static std::vector<std::string> strays() {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(fixedPath(Location::Application))) {
      const std::string name = entry.path().filename().string();
      if (name.find(".halopoint-") != std::string::npos || name.find("_backup") != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // Every entry below `folder`: its mode (type and permission bits, in octal) and, for a file, its bytes.
  static std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      char mode[16];
      std::snprintf(mode, sizeof mode, "%04o %s", info.st_mode & 07777,
                    S_ISDIR(info.st_mode) ? "folder" : S_ISLNK(info.st_mode) ? "link" : "file");
      std::string what = mode;
      if (S_ISREG(info.st_mode)) what += "\n" + readFile(entry.path().string());
      tree[fs::relative(entry.path(), folder).string()] = what;
    }
    return tree;
  }
  // Makes `folder` hold exactly `tree` again.
  static void restore(const std::string& folder, const std::map<std::string, std::string>& tree) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, what] : tree) {  // sorted: a folder comes before what it holds
      const std::string path = folder + "/" + name;
      const mode_t mode = static_cast<mode_t>(std::stoul(what.substr(0, 4), nullptr, 8));
      if (what.compare(5, 6, "folder") == 0) {
        fs::create_directories(path);
      } else {
        writeFile(path, what.substr(what.find('\n') + 1));
      }
      ::chmod(path.c_str(), mode);
    }
  }
  static std::string difference(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after) {
    std::string text;
    for (const auto& [name, what] : after) {
      const auto old = before.find(name);
      if (old == before.end()) text += "+ " + name + "\n";
      else if (old->second != what) text += "~ " + name + "\n";
    }
    for (const auto& [name, what] : before) {
      if (!after.count(name)) text += "- " + name + "\n";
    }
    return text;
  }

  TempDir dir_;
  ScopedEnv root_;
  ScopedEnv home_;
  ScopedEnv state_;
  ScopedEnv runtime_;
  std::optional<ScopedEnv> tmpdir_;  // the updater takes work folders only from the temporary folder
  platform::headless::HeadlessPlatform platform_;
  HttpTestServer server_;
  std::string updater_;
};

TEST_F(UpdaterE2ETest, TheExampleUpdateIsHandedOverInstalledAndTheProgramRestarted) {
  const std::string offered =
      R"({"type":2,"version":2,"items":[{"type":1,"location":1,"name":"X","version":"1.1","url":")" +
      server_.url("/files/X") + R"(","size":5}]})";
  server_.serveBytes("/manifest.json", offered);
  server_.serveBytes("/files/X", "new X");
  UpdateManager* manager = UpdateManager::GetInstance();

  ASSERT_EQ(manager->CheckForUpdate(server_.url("/manifest.json").c_str(), tmp().c_str()), 2);
  EXPECT_TRUE(platform_.log.contains("1 item(s) to update, 1 to delete"));
  ASSERT_EQ(manager->PerformUpdate(), 1);
  EXPECT_EQ(manager->GetLastUpdateError(), 0);

  // One type-1 item and one item that is no longer listed: six operations, byte for byte.
  const std::string work = tmp() + "/_TMP0000.TMP";
  const std::string operations = work + "/_TMP0000.TMP";
  const std::string expected =
      R"([{"dst":")" + bin("X_backup") + R"(","src":")" + bin("X") + R"(","type":"move"},)" +
      R"({"dst":")" + bin("X") + R"(","src":")" + work + R"(/X","type":"copy"},)" +
      R"({"dst":")" + bin("X_backup") + R"(","type":"delete"},)" +
      R"({"dst":")" + share("old.txt") + R"(","type":"delete"},)" +
      R"({"dst":")" + work + R"(","type":"tmpdir"},)" +
      R"({"dst":")" + fixedPath(Location::InstalledManifest) + R"(","src":")" + work +
      R"(/manifest.json","type":"copy"}])" + "\n";
  EXPECT_EQ(readFile(operations), expected);
  EXPECT_EQ(readFile(bin("X")), "old X") << "nothing is installed before the hand-over";

  RunningProgram running;
  ASSERT_TRUE(running.listening());
  // The hand-over from a process that then ends, as the program does: the updater waits for it.
  EXPECT_EQ(asProgram([&] { return manager->FinishUpdate() == 1 && manager->GetLastUpdateError() == 0; }), 0);

  ASSERT_TRUE(waitForProgramStart()) << "the updater did not start the program again";
  EXPECT_TRUE(running.askedToQuit()) << "the running program was asked to quit through its port";
  EXPECT_EQ(readFile(bin("X")), "new X");
  EXPECT_FALSE(fs::exists(share("old.txt")));
  EXPECT_EQ(readFile(fixedPath(Location::InstalledManifest)), offered);
  EXPECT_FALSE(fs::exists(work)) << "the work folder is removed";
  EXPECT_EQ(strays(), std::vector<std::string>{});

  // The next launch finds nothing to do (this process still holds what the one that handed over held).
  manager->CancelUpdate();
  EXPECT_EQ(manager->CheckForUpdate(server_.url("/manifest.json").c_str(), tmp().c_str()), 0);
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(UpdaterE2ETest, AFailurePartWayPutsEverythingBackAndKeepsTheInstalledManifest) {
  const std::string work = tmp() + "/_TMP0005.TMP";
  fs::create_directories(work);
  writeFile(work + "/X", "new X");
  writeFile(work + "/index.html", "new page");
  writeFile(work + "/manifest.json", "{}");
  const json operations = json::array({
      {{"type", "move"}, {"src", bin("X")}, {"dst", bin("X_backup")}},
      {{"type", "copy"}, {"src", work + "/X"}, {"dst", bin("X")}},
      {{"type", "delete"}, {"dst", bin("X_backup")}},
      {{"type", "copy"}, {"src", work + "/index.html"}, {"dst", web("index.html")}},
      {{"type", "delete"}, {"dst", share("old.txt")}},
      {{"type", "copy"}, {"src", work + "/missing.html"}, {"dst", web("new.html")}},
      {{"type", "tmpdir"}, {"dst", work}},
      {{"type", "copy"}, {"src", work + "/manifest.json"}, {"dst", fixedPath(Location::InstalledManifest)}},
  });
  writeFile(work + "/ops", operations.dump() + "\n");

  EXPECT_NE(runUpdater(work + "/ops"), 0);
  EXPECT_EQ(readFile(bin("X")), "old X");
  EXPECT_EQ(readFile(web("index.html")), "old page");
  EXPECT_EQ(readFile(share("old.txt")), "old");
  EXPECT_FALSE(fs::exists(web("new.html")));
  EXPECT_EQ(readFile(fixedPath(Location::InstalledManifest)), installedManifest())
      << "so the next launch finds the update again";
  EXPECT_EQ(strays(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(work)) << "the downloads are fetched afresh next time";
  EXPECT_TRUE(waitForProgramStart()) << "the program comes back even when the update failed";
}

// Every way the privileged part could be turned against the system: each operations file (or --replace)
// is refused, and nothing outside the installation and the work folder changes, nor anything inside the
// installation. The victims lie in a folder of their own.
TEST_F(UpdaterE2ETest, HostileOperationsChangeNothingOutsideTheInstallation) {
  const std::string work = tmp() + "/_TMP0007.TMP";
  const std::string victims = dir_.file("victims");
  const std::string secret = victims + "/secret";
  const std::string leak = share("leak.txt");
  const std::string linkedWork = tmp() + "/_TMP0008.TMP";
  auto withWork = [&](std::vector<json> operations) {
    operations.push_back({{"type", "tmpdir"}, {"dst", work}});
    return json(operations).dump();
  };
  auto copy = [](const std::string& from, const std::string& to) { return json{{"type", "copy"}, {"src", from}, {"dst", to}}; };
  const std::string webFolder = fixedPath(Location::ApplicationWebResources);
  struct Case {
    const char* name;
    std::string operations;           // an operations file for --apply, or
    std::vector<std::string> replace;  // the arguments of --replace
  };
  const std::vector<Case> cases = {
      {"not JSON", "[{\"type\":", {}},
      {"unknown operation", withWork({{{"type", "rename"}, {"src", work + "/X"}, {"dst", bin("X")}}}), {}},
      {"relative destination", withWork({copy(work + "/X", "X")}), {}},
      {"destination through ..", withWork({copy(work + "/X", bin("../../../../victims/secret"))}), {}},
      {"copy from any path, no tmpdir line", json::array({copy(secret, leak)}).dump(), {}},
      {"copy from any path", withWork({copy(secret, leak)}), {}},
      {"copy from a subfolder of the work folder", withWork({copy(work + "/sub/X", leak)}), {}},
      {"copy over any file", withWork({copy(work + "/X", secret)}), {}},
      {"move from anywhere", withWork({{{"type", "move"}, {"src", secret}, {"dst", leak}}}), {}},
      {"move to anywhere", withWork({{{"type", "move"}, {"src", bin("X")}, {"dst", victims + "/moved"}}}), {}},
      {"delete any file", withWork({{{"type", "delete"}, {"dst", secret}}}), {}},
      {"delete any tree", withWork({{{"type", "delete"}, {"dst", victims + "/tree"}}}), {}},
      {"delete a folder of the installation", withWork({{{"type", "delete"}, {"dst", webFolder.substr(0, webFolder.size() - 1)}}}), {}},
      {"tmpdir naming any folder", json::array({{{"type", "delete"}, {"dst", bin("X")}}, {{"type", "tmpdir"}, {"dst", victims + "/tree"}}}).dump(), {}},
      {"tmpdir named like ours outside the temporary folder",
       json::array({{{"type", "delete"}, {"dst", bin("X")}}, {{"type", "tmpdir"}, {"dst", victims + "/_TMP0009.TMP"}}}).dump(), {}},
      {"a link in the work folder", withWork({copy(work + "/link", leak)}), {}},
      {"a hard link in the work folder", withWork({copy(work + "/hard", leak)}), {}},
      {"a work folder that is a link",
       json::array({copy(linkedWork + "/X", leak), {{"type", "tmpdir"}, {"dst", linkedWork}}}).dump(), {}},
      {"--replace of any file", {}, {"--replace", secret, secret + "_backup", work + "/X"}},
      {"--replace from any file", {}, {"--replace", bin("X"), bin("X_backup"), secret}},
      {"--replace through a link", {}, {"--replace", bin("X"), bin("X_backup"), work + "/link"}},
      {"--replace with any backup", {}, {"--replace", bin("X"), secret, work + "/X"}},
  };
  const std::string installation = fixedPath(Location::Application);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(victims);
    fs::remove_all(work);
    fs::remove(linkedWork);
    fs::create_directories(victims + "/tree");
    fs::create_directories(victims + "/_TMP0009.TMP");
    writeFile(secret, "secret");
    writeFile(victims + "/tree/X", "victim X");
    fs::create_directories(work + "/sub");
    writeFile(work + "/X", "new X");
    writeFile(work + "/sub/X", "new X");
    fs::create_symlink(secret, work + "/link");
    fs::create_hard_link(secret, work + "/hard");
    fs::create_directory_symlink(victims + "/tree", linkedWork);
    const auto victimsBefore = snapshot(victims);
    const auto installedBefore = snapshot(installation);

    std::vector<std::string> command{updater_};
    if (c.replace.empty()) {
      writeFile(dir_.file("ops"), c.operations);
      command.insert(command.end(), {"--apply", dir_.file("ops")});
    } else {
      command.insert(command.end(), c.replace.begin(), c.replace.end());
    }
    EXPECT_NE(platform::runAndWait(command), 0);
    EXPECT_EQ(snapshot(victims), victimsBefore);
    EXPECT_EQ(snapshot(installation), installedBefore);
    EXPECT_TRUE(fs::is_symlink(linkedWork)) << "a link named like a work folder is not followed, nor removed";
  }
}

// The updater killed with SIGKILL after its Nth change to the file system, for every N: recovery (as the
// next updater or the program's launch runs it) leaves exactly the old installation or the new one,
// byte for byte and mode for mode, and nothing else. The update holds the program (as a type-1 item:
// set aside, copied, backup deleted), the running updater itself, a page, a file in a new folder, a
// deleted file and the manifest; the immediate (type-2) replacement of the updater runs the same way.
TEST_F(UpdaterE2ETest, AKillAfterAnyChangeIsRecoveredToTheOldTreeOrTheNewOne) {
  const std::string work = tmp() + "/_TMP0003.TMP";
  const std::string installation = fixedPath(Location::Application);
  const std::string updaterBytes = readFile(updater_);
  const std::string programBytes = readFile(program());
  const auto oldTree = snapshot(installation);
  auto prepareWork = [&] {
    fs::remove_all(work);
    fs::create_directories(work);
    ::chmod(work.c_str(), 0700);
    const std::map<std::string, std::string> downloads = {
        {"halopoint", programBytes + "# new\n"}, {"halopoint-updater", updaterBytes + "\n# new\n"},
        {"index.html", "new page"}, {"style.css", "new style"}, {"manifest.json", "{\"version\":2}\n"}};
    for (const auto& [name, bytes] : downloads) {
      writeFile(work + "/" + name, bytes);
      ::chmod((work + "/" + name).c_str(), 0755);  // as the downloads are made
    }
    const json operations = json::array({
        {{"type", "move"}, {"src", program()}, {"dst", program() + "_backup"}},
        {{"type", "copy"}, {"src", work + "/halopoint"}, {"dst", program()}},
        {{"type", "delete"}, {"dst", program() + "_backup"}},
        {{"type", "copy"}, {"src", work + "/halopoint-updater"}, {"dst", updater_}},
        {{"type", "copy"}, {"src", work + "/index.html"}, {"dst", web("index.html")}},
        {{"type", "copy"}, {"src", work + "/style.css"}, {"dst", web("css/style.css")}},
        {{"type", "delete"}, {"dst", share("old.txt")}},
        {{"type", "tmpdir"}, {"dst", work}},
        {{"type", "copy"}, {"src", work + "/manifest.json"}, {"dst", fixedPath(Location::InstalledManifest)}},
    });
    writeFile(work + "/ops", operations.dump() + "\n");
  };
  struct Scenario {
    const char* name;
    std::vector<std::string> arguments;
  };
  const std::vector<Scenario> scenarios = {
      {"operations file", {"--apply", work + "/ops"}},
      {"immediate replacement", {"--replace", updater_, updater_ + "_backup", work + "/halopoint-updater"}},
  };
  int crashPoints = 0;
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    std::vector<std::string> command{updater_};
    command.insert(command.end(), scenario.arguments.begin(), scenario.arguments.end());
    // The new tree: the same update, not interrupted.
    prepareWork();
    ASSERT_EQ(platform::runAndWait(command), 0);
    const auto newTree = snapshot(installation);
    ASSERT_NE(newTree, oldTree);
    EXPECT_EQ(newTree.at("bin/halopoint").substr(0, 4), "0755") << "programs stay programs";
    if (newTree.count("share/app/index.html")) {
      EXPECT_EQ(newTree.at("share/app/index.html").substr(0, 4), "0644") << "data is not executable";
    }

    bool sawOld = false;
    bool sawNew = false;
    const int pointsBefore = crashPoints;
    for (int n = 0;; ++n) {
      ASSERT_LT(n, 500) << "the updater never finished";
      restore(installation, oldTree);
      prepareWork();
      int status = 0;
      {
        ScopedEnv crash("HALOPOINT_CRASH_AFTER", std::to_string(n));
        status = platform::runAndWait(command);
      }
      // Whoever comes next recovers: the program at its launch, the updater asked to, or the next
      // updater run, which recovers first and then installs the update whole.
      const int next = n % 3;
      if (next == 0) {
        UpdateManager::GetInstance()->RecoverInterruptedUpdate();
      } else if (next == 1) {
        ASSERT_EQ(platform::runAndWait({updater_, "--recover"}), 0) << "after " << n << " change(s)";
      } else if (status != 0) {
        prepareWork();
        ASSERT_EQ(platform::runAndWait(command), 0) << "after " << n << " change(s)";
      }
      EXPECT_FALSE(fs::exists(fixedPath(Location::UpdateStaging))) << "after " << n << " change(s)";
      const auto tree = snapshot(installation);
      const bool isOld = tree == oldTree;
      const bool isNew = tree == newTree;
      if (next == 2 && status != 0) {
        EXPECT_TRUE(isNew) << "the next run installs it after " << n << " change(s)";
      }
      EXPECT_TRUE(isOld || isNew) << "killed after " << n << " change(s):\n" << difference(oldTree, tree);
      sawOld = sawOld || (isOld && next != 2);
      sawNew = sawNew || isNew;
      if (status == 0) break;  // finished before its Nth change: every point was tried
      ASSERT_EQ(status, -1) << "killed after " << n << " change(s)";
      ++crashPoints;
    }
    EXPECT_TRUE(sawOld && sawNew);
    std::printf("FIGURE crash points of the %s: %d\n", scenario.name, crashPoints - pointsBefore);
    restore(installation, oldTree);
  }
  std::printf("FIGURE crash points tested: %d\n", crashPoints);
  EXPECT_GT(crashPoints, 30);
}

// A user who may not write to the installation: the updater asks for administrator rights once, for
// the whole set of operations, through the escalation command. Here the request is refused, as when the
// user cancels the credentials dialog: nothing changes and the program comes back. Needs root, to run
// the updater as an ordinary user.
TEST_F(UpdaterE2ETest, WithoutWriteAccessTheUpdaterAsksForRightsOnce) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  constexpr uid_t kNobody = 65534;
  // The ordinary user may read the staged installation and own its work folder, nothing more.
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(tmp().c_str(), 01777);
  const std::string work = tmp() + "/_TMP0009.TMP";
  const std::string requests = tmp() + "/requests";
  fs::create_directories(work);
  writeFile(work + "/X", "new X");
  writeFile(work + "/manifest.json", "{}");
  writeFile(work + "/ops", json::array({{{"type", "copy"}, {"src", work + "/X"}, {"dst", bin("X")}},
                                        {{"type", "tmpdir"}, {"dst", work}},
                                        {{"type", "copy"},
                                         {"src", work + "/manifest.json"},
                                         {"dst", fixedPath(Location::InstalledManifest)}}})
                                   .dump());
  for (const std::string& path : {work, work + "/X", work + "/manifest.json", work + "/ops"}) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  }
  writeFile(marker(), "");
  ::chmod(marker().c_str(), 0666);
  const std::string script = dir_.file("refuse.sh");
  writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + requests + "'\nexit 126\n");
  ::chmod(script.c_str(), 0755);
  ScopedEnv escalate("HALOPOINT_ESCALATE", script);

  EXPECT_NE(platform::runAndWait({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", updater_,
                                  work + "/ops"}),
            0);
  EXPECT_EQ(readFile(requests), updater_ + "\n--apply\n" + work + "/ops\n") << "rights asked for once";
  EXPECT_EQ(readFile(bin("X")), "old X");
  EXPECT_EQ(readFile(fixedPath(Location::InstalledManifest)), installedManifest());
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(waitForProgramStart());
}

}  // namespace

namespace {

// A user who cannot write the installation launches five times while the server offers an update and
// the rights request is refused (pkexec's status 127) or cancelled (126). The first launch hands over;
// the updater asks once, puts the program back and records why; the next launch says so once, and no
// launch hands that version over again or leaves a work folder behind. Each launch is the launch's
// update sequence in a process of its own running as that user, ending like the program ends.
TEST_F(UpdaterE2ETest, ARefusedRightsRequestIsAskedOnceNotAtEveryLaunch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to launch as a user who cannot write the installation";
  constexpr uid_t kNobody = 65534;
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(tmp().c_str(), 01777);
  fs::create_directories(dir_.file("home/state"));
  for (const std::string& path : {dir_.file("home"), dir_.file("home/state"), dir_.file("run")}) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  }
  const std::string offered =
      R"({"type":2,"version":2000000,"release":"2.0","items":[{"type":1,"location":1,"name":"X","version":"2.0","url":")" +
      server_.url("/files/X") + R"(","size":5}]})";
  server_.serveBytes("/manifest.json", offered);
  server_.serveBytes("/files/X", "new X");

  for (const auto& [answer, status, reason] :
       {std::tuple{"refused", 127, "administrator rights were refused"},
        std::tuple{"cancelled", 126, "the request for administrator rights was cancelled"}}) {
    SCOPED_TRACE(answer);
    fs::remove_all(dir_.file("home/state/halopoint"));
    const std::string requests = dir_.file(std::string("requests-") + answer);
    for (const std::string& file : {requests, marker()}) {
      writeFile(file, "");
      ::chmod(file.c_str(), 0666);
    }
    const std::string script = dir_.file(std::string("rights-") + answer + ".sh");
    writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + requests + "'\nexit " + std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
    ScopedEnv escalate("HALOPOINT_ESCALATE", script);

    std::string logs;
    int handOvers = 0;
    for (int launch = 0; launch < 5; ++launch) {
      const std::string launchLog = dir_.file("launch.log");
      const int fd = ::open(launchLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int handedOver = asProgram([&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
          return false;
        }
        UpdateManager* manager = UpdateManager::GetInstance();
        manager->RecoverInterruptedUpdate();
        bool handed = false;
        if (manager->CheckForUpdate(server_.url("/manifest.json").c_str(), tmp().c_str()) > 0 &&
            manager->PerformUpdate() == 1) {
          handed = manager->FinishUpdate() == 1;
        }
        std::string lines;
        for (const std::string& line : platform_.log.lines()) lines += line + "\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, lines.data(), lines.size());
        return handed;
      }) == 0;
      ::close(fd);
      logs += readFile(launchLog);
      if (handedOver) {
        ++handOvers;
        ASSERT_TRUE(waitForProgramStart()) << "the updater puts the program back";
      }
      EXPECT_EQ(leftoversIn(tmp()), std::vector<std::string>{}) << "launch " << launch + 1;
    }
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(readFile(requests).find("--apply"), readFile(requests).rfind("--apply")) << "rights asked for once";
    EXPECT_NE(readFile(requests).find("--apply"), std::string::npos);
    const std::string failure = std::string("The update to version 2.0 failed: ") + reason;
    EXPECT_NE(logs.find(failure), std::string::npos) << logs;
    EXPECT_EQ(logs.find(failure), logs.rfind(failure)) << "said once\n" << logs;
    EXPECT_EQ(readFile(bin("X")), "old X");
    EXPECT_EQ(readFile(marker()), "started\n") << "the program came back once, and was not handed over again";
  }
}

}  // namespace
