// The whole self-update, end to end: a check and a preparation against a real HTTP server on
// 127.0.0.1, the hand-over to the real updater program, which asks the running program to quit through
// its message port, installs the files into an installation staged below HALOPOINT_ROOT, removes the
// work folder and starts the program again. And the updater on its own: a failure part-way puts
// everything back, and an operations file it cannot trust changes nothing.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Locations.h"
#include "platform/Privileged.h"
#include "platform/headless/HeadlessPlatform.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"
#include "support/ScopedEnv.h"
#include "update/UpdateManager.h"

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

  bool waitForProgramStart(int seconds = 20) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (readFile(marker()) == "started\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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

  TempDir dir_;
  ScopedEnv root_;
  ScopedEnv home_;
  ScopedEnv runtime_;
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
  ASSERT_EQ(manager->FinishUpdate(), 1);
  EXPECT_EQ(manager->GetLastUpdateError(), 0);
  EXPECT_TRUE(platform_.log.contains(updater_ + " " + operations));
  EXPECT_TRUE(platform_.log.contains("return value 1, error 0, NSError {}"));

  ASSERT_TRUE(waitForProgramStart()) << "the updater did not start the program again";
  EXPECT_TRUE(running.askedToQuit()) << "the running program was asked to quit through its port";
  EXPECT_EQ(readFile(bin("X")), "new X");
  EXPECT_FALSE(fs::exists(share("old.txt")));
  EXPECT_EQ(readFile(fixedPath(Location::InstalledManifest)), offered);
  EXPECT_FALSE(fs::exists(work)) << "the work folder is removed";
  EXPECT_EQ(strays(), std::vector<std::string>{});

  // The next launch finds nothing to do.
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

TEST_F(UpdaterE2ETest, OperationsItCannotTrustChangeNothing) {
  const std::string work = tmp() + "/_TMP0007.TMP";
  fs::create_directories(work);
  fs::create_directories(tmp() + "/elsewhere");
  writeFile(work + "/X", "new X");
  writeFile(dir_.file("outside"), "outside");
  const std::string manifest = fixedPath(Location::InstalledManifest);
  auto withWork = [&](json operation) {
    return json::array({operation, {{"type", "tmpdir"}, {"dst", work}}}).dump();
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "[{\"type\":"},
      {"not an array", R"({"type":"copy"})"},
      {"unknown operation", withWork({{"type", "rename"}, {"src", work + "/X"}, {"dst", bin("X")}})},
      {"copy without a source", withWork({{"type", "copy"}, {"dst", bin("X")}})},
      {"relative destination", withWork({{"type", "copy"}, {"src", work + "/X"}, {"dst", "X"}})},
      {"destination through ..", withWork({{"type", "copy"}, {"src", work + "/X"}, {"dst", bin("../X")}})},
      {"copy from outside the work folder",
       withWork({{"type", "copy"}, {"src", dir_.file("outside")}, {"dst", bin("X")}})},
      {"copy in a file without a work folder",
       json::array({{{"type", "copy"}, {"src", dir_.file("outside")}, {"dst", bin("X")}}}).dump()},
      {"work folder that is not one",
       json::array({{{"type", "delete"}, {"dst", bin("X")}}, {{"type", "tmpdir"}, {"dst", tmp() + "/elsewhere"}}})
           .dump()},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ::unlink(marker().c_str());
    writeFile(dir_.file("ops"), text);
    EXPECT_NE(runUpdater(dir_.file("ops")), 0);
    EXPECT_EQ(readFile(bin("X")), "old X");
    EXPECT_EQ(readFile(manifest), installedManifest());
    EXPECT_TRUE(fs::exists(tmp() + "/elsewhere")) << "a folder that is not a work folder is never removed";
    EXPECT_TRUE(waitForProgramStart());
  }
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
