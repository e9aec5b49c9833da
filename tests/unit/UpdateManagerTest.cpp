// The update manager against a real HTTP server on 127.0.0.1 and an installation staged below
// HALOPOINT_ROOT: version texts, what each update type installs and deletes, the privileged step of
// type-2 items, and every fault on the way (nothing half-installed, no work folder left behind except
// where one is kept on purpose).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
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

// Fresh managers for each test (the program's one lives for the whole process) and the helpers that
// are worth checking on their own.
struct UpdateManagerTestAccess {
  // Reaches UpdateManager's private helpers and limits so each test gets a fresh manager with
  // short transfer limits.
  static std::unique_ptr<UpdateManager> make() {
    std::unique_ptr<UpdateManager> manager(new UpdateManager());
    // A stalled transfer is given up after a moment rather than a minute.
    manager->m_downloadLimits.connect = std::chrono::seconds(5);
    // A transfer that makes no progress for 300 ms is ended, so the stalling-server case fails
    // within the test's time.
    manager->m_downloadLimits.stall = std::chrono::milliseconds(300);
    return manager;
  }
  // Parses into ten slots and returns 0, or -1 for empty or null text, as the Version tests trace.
  static int parse(const char* text, int values[10]) { return UpdateManager::m_fnVerStringToNumeric(text, values); }
  static int compare(const char* a, const char* b) { return UpdateManager::m_fnCompareVersions(a, b); }
  static int stringToInt(const char* text) { return UpdateManager::m_fnStringToInt(text); }
  // The helper returns a malloc'd name or null; the name is copied and freed here so tests compare
  // plain values.
  static std::optional<std::string> tempName(UpdateManager& manager, const char* folder, const char* extension) {
    char* name = manager.m_fnGenTempFileName(folder, extension);
    if (name == nullptr) return std::nullopt;
    std::string copy(name);
    std::free(name);
    return copy;
  }
  // The path is written into a caller buffer of kPathBufferSize bytes, and a zero return means no
  // path was formed.
  static std::optional<std::string> filePath(const char* url, const char* folder) {
    char buffer[UpdateManager::kPathBufferSize];
    if (UpdateManager::m_fnGenFilePath(url, folder, buffer) == 0) return std::nullopt;
    return std::string(buffer);
  }
  // Null until a preparation has written an operations file.
  static const char* operationsFile(const UpdateManager& manager) { return manager.m_szOperationsFile; }
};

namespace {

using Access = UpdateManagerTestAccess;

// One manifest entry; size is the byte count a download must have, and a mismatch fails the item.
struct Item {
  int type;
  int location;
  std::string name;
  std::string version;
  std::string url;
  int size;
};

// Every offered manifest carries release version 2, which the failure message "The update to
// version 2 failed" later depends on.
std::string manifestText(int type, const std::vector<Item>& items) {
  json list = json::array();
  for (const Item& item : items) {
    list.push_back({{"type", item.type}, {"location", item.location}, {"name", item.name},
                    {"version", item.version}, {"url", item.url}, {"size", item.size}});
  }
  return json{{"type", type}, {"version", 2}, {"items", list}}.dump();
}

using testsupport::ScopedEnv;

class UpdateManagerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: dir_ first, then the variables pointing into it, so
  // every fixed location and user folder resolves inside the temporary directory.
  UpdateManagerTest()
      : root_("HALOPOINT_ROOT", dir_.file("root")),
        home_("HOME", dir_.file("home")),
        state_("XDG_STATE_HOME", dir_.file("home/state")),
        runtime_("XDG_RUNTIME_DIR", dir_.file("run")) {
    // The installed folders are created under the staged root so items have somewhere to be
    // installed.
    for (Location folder : {Location::ApplicationBinaries, Location::ApplicationWebResources,
                            Location::UpdaterBinaries, Location::UpdaterResources}) {
      fs::create_directories(fixedPath(folder));
    }
    fs::create_directories(dir_.file("home"));
    fs::create_directories(tmp());
    ::mkdir(dir_.file("run").c_str(), 0700);
    // Lines are still recorded for log.contains, only not echoed.
    platform_.log.setEcho(false);
    // TMPDIR is set in the body, after its folder exists; the optional makes that possible outside
    // the initializer list.
    tmpdir_.emplace("TMPDIR", tmp());
  }
  // The escalation command is process-wide platform state, so each test resets it for the next.
  ~UpdateManagerTest() override { platform::setEscalationCommand(std::nullopt); }

  std::string tmp() const { return dir_.file("tmp"); }
  // Folder paths from fixedPath end with "/", so the name is appended directly.
  static std::string in(Location folder, const std::string& name) { return fixedPath(folder) + name; }

  // What the check and the preparation left in the temporary root: folder -> its entries.
  std::map<std::string, std::vector<std::string>> leftovers() const {
    // Every top-level entry becomes a key, with a folder's entries sorted and a file's list empty,
    // so any entry at all makes the map non-empty.
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& entry : fs::directory_iterator(tmp())) {
      auto& names = found[entry.path().filename().string()];
      if (entry.is_directory()) {
        for (const auto& inner : fs::directory_iterator(entry.path())) names.push_back(inner.path().filename().string());
        std::sort(names.begin(), names.end());
      }
    }
    return found;
  }
  void clearTmp() {
    // Removed and made again so leftovers() sees only what the current case left.
    fs::remove_all(tmp());
    fs::create_directories(tmp());
  }

  // Serves `content` at /files/<name> and returns its URL.
  std::string serve(const std::string& name, const std::string& content) {
    server_.serveBytes("/files/" + name, content);
    return server_.url("/files/" + name);
  }
  void offer(int type, const std::vector<Item>& items) { server_.serveBytes("/manifest.json", manifestText(type, items)); }
  std::string manifestURL() const { return server_.url("/manifest.json"); }
  // The installed manifest is always written with update type 1.
  void install(const std::vector<Item>& items) { writeFile(fixedPath(Location::InstalledManifest), manifestText(1, items)); }

  // An escalation command that records its arguments and then runs them (as if the user had given
  // the password), or refuses (as if the dialog was cancelled).
  std::string useEscalation(bool grant) {
    // The script appends each argument on its own line to the escalations file, then either runs
    // the arguments or exits 126; the tests search that file for the updater calls.
    const std::string script = dir_.file(grant ? "grant.sh" : "refuse.sh");
    writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + dir_.file("escalations") + "'\n" +
                          (grant ? "exec \"$@\"\n" : "exit 126\n"));
    ::chmod(script.c_str(), 0755);
    platform::setEscalationCommand(script);
    return script;
  }
  std::string escalations() const { return readFile(dir_.file("escalations")); }

  // The built updater program, staged where the installation keeps it.
  void stageUpdater() {
    // HP_BUILD_BIN names the build's binary folder; the test stops with a hint if the updater has
    // not been built.
    const std::string built = std::string(HP_BUILD_BIN) + "/halopoint-updater";
    ASSERT_TRUE(fs::exists(built)) << "build the halopoint-updater target first: " << built;
    fs::copy_file(built, fixedPath(Location::UpdaterExecutable), fs::copy_options::overwrite_existing);
  }

  // The type field of each operation in file order, or an empty list when no operations file was
  // written.
  std::vector<std::string> operationTypes(const UpdateManager& manager) const {
    std::vector<std::string> types;
    const char* file = Access::operationsFile(manager);
    if (file == nullptr) return types;
    for (const json& operation : json::parse(readFile(file))) types.push_back(operation["type"]);
    return types;
  }

  TempDir dir_;
  ScopedEnv root_;
  ScopedEnv home_;
  ScopedEnv state_;
  ScopedEnv runtime_;
  std::optional<ScopedEnv> tmpdir_;  // the updater takes work folders only from the temporary folder
  platform::headless::HeadlessPlatform platform_;
  HttpTestServer server_;
};

// ---- Version texts ----

TEST(Version, ParsesTheWorkedExamples) {
  struct Case {
    const char* text;
    int result;
    std::vector<int> components;
  };
  // "ver2.10b" skips letters around numbers; "1..2" gives 0 for the empty middle component, a
  // trailing dot adds none, and a leading dot leaves the first slot at -1; text without digits
  // still returns 0 with every slot untouched.
  const std::vector<Case> cases = {
      {"1.2.3", 0, {1, 2, 3}},
      {"ver2.10b", 0, {2, 10}},
      {"1..2", 0, {1, 0, 2}},
      {"1.2.", 0, {1, 2}},
      {".5", 0, {-1, 5}},
      {"1,2", 0, {1, 2}},
      {"abc", 0, {}},
      {"", -1, {}},
      {nullptr, -1, {}},
      // Beyond the format's limits: digits past the ninth and components past the tenth are ignored.
      {"1234567890123.1", 0, {123456789, 1}},
      {"1.2.3.4.5.6.7.8.9.10.11.12", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    int values[10];
    // Slots start at -1 so untouched ones are told apart from parsed zeros.
    std::fill(std::begin(values), std::end(values), -1);
    EXPECT_EQ(Access::parse(c.text, values), c.result);
    std::vector<int> expected = c.components;
    // The expected components are padded to ten with -1 so whole arrays are compared.
    expected.resize(10, -1);
    EXPECT_EQ(std::vector<int>(std::begin(values), std::end(values)), expected);
  }
}

TEST(Version, ComparesTheWorkedExamples) {
  struct Case {
    const char* installed;
    const char* offered;
    int result;
  };
  // 1 means the versions differ in either direction, 0 that they are equal, -1 that an argument is
  // null; a missing component is not read as 0, so "1.2.0" against "1.2" differs, and an empty
  // text differs from "1.0".
  const std::vector<Case> cases = {
      {"1.2.0", "1.2", 1},          // trailing components count
      {"1.2.3", "1.2.3", 0},
      {"1.2.3", "1.2.4", 1},
      {"2.0", "1.9", 1},            // older on the server is different too
      {"v1.2", "1.2b", 0},          // only the numbers count
      {nullptr, "1.0", -1},
      {"1.0", nullptr, -1},
      {"", "1.0", 1},
      {"1.0", "", 1},
      {"x", "y", 0},                // no numbers on either side
      {"1.2.3.4.5.6.7.8.9.10", "1.2.3.4.5.6.7.8.9.10", 0},  // ten equal components are the same version
      {"1.2.3.4.5.6.7.8.9.10", "1.2.3.4.5.6.7.8.9.11", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed ? c.installed : "(null)") + " vs " + (c.offered ? c.offered : "(null)"));
    EXPECT_EQ(Access::compare(c.installed, c.offered), c.result);
  }
  // Only leading digits count: "42abc" gives 42, a leading letter gives 0, and a value past the
  // int range is clamped to INT32_MAX.
  EXPECT_EQ(Access::stringToInt("42abc"), 42);
  EXPECT_EQ(Access::stringToInt("x42"), 0);
  EXPECT_EQ(Access::stringToInt("99999999999999"), INT32_MAX);
}

// ---- What a check finds ----

TEST_F(UpdateManagerTest, UpdateTypesDecideWhatIsInstalledAndDeleted) {
  // Installed: same.txt at the offered version, changed.txt at 1.2.0 against an offered 1.2,
  // gone.txt not offered, and nowhere.txt at location 9.
  install({{3, 5, "same.txt", "1.2.3", "http://x/same.txt", 4},
           {3, 5, "changed.txt", "1.2.0", "http://x/changed.txt", 4},
           {3, 5, "gone.txt", "1", "http://x/gone.txt", 4},
           {3, 9, "nowhere.txt", "1", "http://x/nowhere.txt", 4}});
  writeFile(in(Location::ApplicationResources, "gone.txt"), "old!");
  const std::vector<Item> offered = {{3, 5, "same.txt", "1.2.3", serve("same.txt", "same"), 4},
                                     {3, 5, "changed.txt", "1.2", serve("changed.txt", "new!"), 4},
                                     {3, 5, "new.txt", "1", serve("new.txt", "nouv"), 4}};
  struct Case {
    int type;
    int checked;
    int error;
    const char* logLine;  // null: no count line
    bool folderKept;
    int performed;
    std::vector<std::string> operations;
  };
  // Type 0 does nothing; type 1 installs only changed.txt, while types 2 and 3 also add new.txt;
  // the log counts two deletions yet one delete operation is written; type -1 fails with error 4,
  // and type 7 is returned as checked with nothing performed.
  const std::vector<Case> cases = {
      {0, 0, 0, nullptr, false, 0, {}},
      {1, 1, 0, "1 item(s) to update, 2 to delete", true, 1, {"copy", "delete", "tmpdir", "copy"}},
      {2, 2, 0, "2 item(s) to update, 2 to delete", true, 1, {"copy", "copy", "delete", "tmpdir", "copy"}},
      {3, 3, 0, "2 item(s) to update, 2 to delete", true, 1, {"copy", "copy", "delete", "tmpdir", "copy"}},
      {-1, -1, 4, nullptr, true, 0, {}},  // the folder and the manifest are kept for a look at them
      {7, 7, 0, nullptr, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("update type " + std::to_string(c.type));
    // Cleared per case so a count line from an earlier type cannot satisfy this one.
    platform_.log.clear();
    offer(c.type, offered);
    auto manager = Access::make();
    EXPECT_EQ(manager->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), c.checked);
    EXPECT_EQ(manager->GetLastUpdateError(), c.error);
    if (c.logLine != nullptr) {
      EXPECT_TRUE(platform_.log.contains(c.logLine)) << "missing log line: " << c.logLine;
    } else {
      EXPECT_FALSE(platform_.log.contains("item(s) to update"));
    }
    // Whether a work folder stayed is read from anything remaining in tmp after the check.
    EXPECT_EQ(!leftovers().empty(), c.folderKept);
    EXPECT_EQ(manager->PerformUpdate(), c.performed);
    EXPECT_EQ(operationTypes(*manager), c.operations);
    // CancelUpdate and clearTmp return everything to the start for the next type.
    manager->CancelUpdate();
    clearTmp();
  }
}

TEST_F(UpdateManagerTest, WithoutAnInstalledManifestNothingIsUpdated) {
  offer(3, {{3, 5, "new.txt", "1", serve("new.txt", "nouv"), 4}});
  auto manager = Access::make();
  // Without an installed manifest the check finds nothing, logs zero counts and leaves no work
  // folder.
  EXPECT_EQ(manager->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 0);
  EXPECT_TRUE(platform_.log.contains("0 item(s) to update, 0 to delete"));
  EXPECT_TRUE(leftovers().empty());
}

// ---- Items that must not be installed as given ----

TEST_F(UpdateManagerTest, ItemsWhoseNameLeavesTheirFolderAreRefused) {
  // Rights are granted, so any refused item that still ran a privileged step would show in the
  // escalations file.
  useEscalation(true);
  install({{3, 5, "../outside.txt", "1", "http://x/o", 4}});
  std::vector<Item> offered;
  int n = 0;
  // Each bad name is offered both as type 2 and type 3 with its own URL; only the two good items
  // below produce copy operations.
  for (const std::string name : {"../evil", "sub/../../evil", "sub/./evil", "sub//evil", "/evil", "sub/", ".", "..", ""}) {
    for (int type : {2, 3}) offered.push_back({type, 1, name, "1", serve("evil" + std::to_string(n++), "evil"), 4});
  }
  // The installed folders have subfolders (shaders in gl/, the pages' css/ and js/): a name inside one is fine.
  offered.push_back({3, 1, "good", "1", serve("good", "good"), 4});
  // A name several subfolders deep stays inside its folder and is accepted.
  offered.push_back({3, 5, "gl/deeper/good.fsh", "1", serve("good.fsh", "shad"), 4});
  offer(1, offered);
  auto manager = Access::make();
  ASSERT_EQ(manager->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 1);
  EXPECT_EQ(manager->PerformUpdate(), 1);
  // The installed "../outside.txt" is not offered, yet no delete operation is written for it.
  EXPECT_EQ(operationTypes(*manager), (std::vector<std::string>{"copy", "copy", "tmpdir", "copy"}))
      << "only the good items are installed, and the installed one outside its folder is not deleted";
  EXPECT_TRUE(platform_.log.contains("refusing item \"../evil\""));
  EXPECT_TRUE(platform_.log.contains("refusing item \"sub/../../evil\""));
  EXPECT_TRUE(platform_.log.contains("refusing item \"/evil\""));
  EXPECT_EQ(escalations(), "") << "no administrator rights asked for a refused item";
  EXPECT_FALSE(fs::exists(fixedPath(Location::ApplicationBinaries) + "../evil"));
}

TEST_F(UpdateManagerTest, ItemsOfSizeZeroWithoutFolderOrFromFilesAreHandled) {
  install({});
  const std::string source = dir_.file("source.bin");
  writeFile(source, "from a file URL");
  ::chmod(source.c_str(), 0640);
  // Mode 0640 and fixed times on the source let the test check that the file URL copy keeps them.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, source.c_str(), times, 0);
  // empty.txt has size 0 and a URL the server never serves; locations 0 and 6 are handled as
  // having no folder.
  offer(1, {{3, 5, "empty.txt", "1", server_.url("/never-fetched/empty.txt"), 0},
            {3, 0, "skipped0", "1", serve("skipped0", "x"), 1},
            {3, 6, "skipped6", "1", serve("skipped6", "x"), 1},
            {3, 5, "copied.bin", "1", "file://" + source, 15},
            {3, 5, "query.txt", "1", serve("query.txt", "q") + "?rev=3", 1}});
  auto manager = Access::make();
  ASSERT_EQ(manager->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 1);
  ASSERT_EQ(manager->PerformUpdate(), 1);
  const json operations = json::parse(readFile(Access::operationsFile(*manager)));
  // Three copies, the tmpdir entry at index 3 whose dst is the work folder, then one more
  // operation.
  ASSERT_EQ(operations.size(), 5u);
  const std::string work = operations[3]["dst"];
  EXPECT_EQ(operations[0]["src"], work + "/empty.txt");
  EXPECT_EQ(readFile(work + "/empty.txt"), "") << "an empty item is made, not fetched";
  EXPECT_EQ(operations[1]["src"], work + "/source.bin") << "named after the URL, like any download";
  EXPECT_EQ(operations[2]["src"], work + "/query.txt") << "the query is not part of the file name";
  struct stat copied {};
  ASSERT_EQ(::stat((work + "/source.bin").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mode & 07777, 0640u) << "a file URL is copied with its mode";
  EXPECT_EQ(copied.st_mtim.tv_sec, 1000000000) << "and its times";
  // No request may name a skipped or size-zero item.
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.target.find("skipped"), std::string::npos) << "items without a folder are not fetched";
    EXPECT_EQ(request.target.find("never-fetched"), std::string::npos);
  }
}

TEST_F(UpdateManagerTest, LocalFileNamesComeFromTheLastPartOfTheURL) {
  const std::string resources = fixedPath(Location::ApplicationResources);
  // "?x=1/2" gives "2": the last slash is looked for across the whole URL, query included;
  // otherwise the query is cut, "*" ends the name, a trailing slash, no slash or empty URL give no
  // name, and an empty or null folder means the application resources folder.
  const std::vector<std::tuple<const char*, const char*, std::optional<std::string>>> cases = {
      {"http://h/a/b.txt", "/w", "/w/b.txt"},
      {"http://h/a/b.txt?x=1/2", "/w", "/w/2"},
      {"http://h/a/b.txt?x=1", "/w/", "/w//b.txt"},
      {"http://h/b*c", "/w", "/w/b"},
      {"http://h/a/", "/w", std::nullopt},
      {"nourl", "/w", std::nullopt},
      {"", "/w", std::nullopt},
      {"http://h/b.txt", "", resources + "b.txt"},
      {"http://h/b.txt", nullptr, resources + "b.txt"},
  };
  for (const auto& [url, folder, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Access::filePath(url, folder), expected);
  }
  // An 1100-character name pushes the path past the 1024-byte buffer.
  EXPECT_EQ(Access::filePath(("http://h/" + std::string(1100, 'n')).c_str(), "/w"), std::nullopt)
      << "a path of 1024 bytes or more is not formed";
}

TEST_F(UpdateManagerTest, FreeNamesAreProbedOnceEachAndTheSearchEnds) {
  auto manager = Access::make();
  const std::string folder = dir_.file("names");
  fs::create_directories(folder);
  // Names are _TMP, four digits and the extension, ".TMP" by default; a folder ending in "/" gets
  // no second slash.
  EXPECT_EQ(Access::tempName(*manager, folder.c_str(), nullptr), folder + "/_TMP0000.TMP");
  EXPECT_EQ(Access::tempName(*manager, (folder + "/").c_str(), ".json"), folder + "/_TMP0000.json");
  ::symlink("/nonexistent/target", (folder + "/_TMP0000.TMP").c_str());
  EXPECT_EQ(Access::tempName(*manager, folder.c_str(), nullptr), folder + "/_TMP0001.TMP")
      << "a dangling link is a name that is taken";
  // Fills 0001 to 9999; with 0000 already a link all 10000 names are taken, and the search must
  // end with no name.
  for (int n = 1; n < 10000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/_TMP%04d.TMP", n);
    ::close(::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  EXPECT_EQ(Access::tempName(*manager, folder.c_str(), nullptr), std::nullopt) << "all names taken: no name";
  // An empty folder gives no name.
  EXPECT_EQ(Access::tempName(*manager, "", nullptr), std::nullopt);
}

// ---- Type-2 items: at once, with administrator rights ----

TEST_F(UpdateManagerTest, PrivilegedItemsAreInstalledAtOnceThroughTheEscalationCommand) {
  // Type-2 items are installed during the check: the staged updater runs through the escalation
  // script for each file, so PerformUpdate has nothing left and writes no operations file.
  stageUpdater();
  useEscalation(true);
  const std::string existing = in(Location::ApplicationBinaries, "helper");
  const std::string fresh = in(Location::ApplicationResources, "fresh.conf");
  writeFile(existing, "old helper");
  install({{2, 1, "helper", "1.0", "http://x/helper", 10}});
  const std::string installedManifest = readFile(fixedPath(Location::InstalledManifest));
  offer(2, {{2, 1, "helper", "1.1", serve("helper", "new helper"), 10},
            {2, 5, "fresh.conf", "1", serve("fresh.conf", "fresh"), 5}});
  auto manager = Access::make();
  ASSERT_EQ(manager->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 2);
  EXPECT_EQ(manager->PerformUpdate(), 0) << "nothing is left for the updater";
  EXPECT_EQ(manager->GetLastUpdateError(), 5);
  EXPECT_EQ(Access::operationsFile(*manager), nullptr);
  EXPECT_EQ(readFile(existing), "new helper");
  EXPECT_FALSE(fs::exists(existing + "_backup"));
  EXPECT_EQ(readFile(fresh), "fresh") << "a target that did not exist before is installed too";
  EXPECT_FALSE(fs::exists(fresh + "_backup"));
  EXPECT_NE(readFile(fixedPath(Location::InstalledManifest)), installedManifest);
  // The rewritten installed manifest is 0644, a new data file 0644, and a replaced program keeps
  // 0755.
  EXPECT_EQ(fs::status(fixedPath(Location::InstalledManifest)).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0644)) << "data needs no execute bit";
  EXPECT_EQ(fs::status(existing).permissions(), fs::perms(0755)) << "a program keeps it";
  EXPECT_TRUE(leftovers().empty()) << "the downloads went away once installed";
  const std::string updater = fixedPath(Location::UpdaterExecutable);
  const std::string manifest = fixedPath(Location::InstalledManifest);
  const std::string log = escalations();
  // Each replacement, the installed manifest included, is logged as the updater, --replace, the
  // target and its _backup path, one argument per line.
  EXPECT_NE(log.find(updater + "\n--replace\n" + existing + "\n" + existing + "_backup\n"), std::string::npos) << log;
  EXPECT_NE(log.find(updater + "\n--replace\n" + fresh + "\n" + fresh + "_backup\n"), std::string::npos) << log;
  EXPECT_NE(log.find(updater + "\n--replace\n" + manifest + "\n" + manifest + "_backup\n"), std::string::npos) << log;

  // The installed manifest now records the items, and nothing else of it changed: the next launch has
  // nothing to do and asks for nothing.
  const json recorded = json::parse(readFile(manifest));
  EXPECT_EQ(recorded["type"], 1);
  EXPECT_EQ(recorded["items"].size(), 2u);
  for (const json& item : recorded["items"]) EXPECT_EQ(item["version"], item["name"] == "helper" ? "1.1" : "1");
  ::unlink(dir_.file("escalations").c_str());
  // A fresh manager finds the recorded versions equal to those offered, so it checks 0 and asks
  // for no rights.
  auto next = Access::make();
  EXPECT_EQ(next->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 0);
  EXPECT_EQ(escalations(), "");
}

TEST_F(UpdateManagerTest, ARefusedPrivilegedStepStopsThePreparationWithError8) {
  stageUpdater();
  // The script exits 126, as if the dialog were cancelled.
  useEscalation(false);
  const std::string target = in(Location::ApplicationBinaries, "helper");
  writeFile(target, "old helper");
  install({});
  offer(1, {{2, 1, "helper", "1.1", serve("helper", "new helper"), 10},
            {3, 5, "later.txt", "1", serve("later.txt", "later"), 5}});
  auto manager = Access::make();
  ASSERT_EQ(manager->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 1);
  EXPECT_EQ(manager->PerformUpdate(), -1);
  EXPECT_EQ(manager->GetLastUpdateError(), 8);
  EXPECT_EQ(readFile(target), "old helper");
  EXPECT_FALSE(fs::exists(target + "_backup"));
  // The type-2 item fails before the type-3 item is requested, leaving the target and the work
  // folder untouched.
  EXPECT_EQ(server_.requests().size(), 2u) << "the manifest and the first item; the rest is not fetched";
  EXPECT_TRUE(leftovers().empty()) << "the download is of no further use";
}

// ---- Faults: the launch goes on and nothing is half-installed ----

TEST_F(UpdateManagerTest, DownloadFaultsFailCleanly) {
  const std::string target = in(Location::ApplicationResources, "a.txt");
  writeFile(target, "installed");
  install({{3, 5, "a.txt", "1", "http://x/a.txt", 9}});
  const std::string installedManifest = readFile(fixedPath(Location::InstalledManifest));
  struct Case {
    const char* name;
    std::function<std::string()> setUp;  // returns the manifest URL
    int checked;
    int performed;
    int error;
  };
  // A port with nothing listening, so the connection fails.
  const std::string down = "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/manifest.json";
  // Manifest faults fail the check with -1 and error 3; item faults let the check return 2, then
  // PerformUpdate returns -1 with error 11.
  const std::vector<Case> cases = {
      {"server down", [&] { return down; }, -1, 0, 3},
      {"manifest answers 404", [&] { return server_.url("/missing.json"); }, -1, 0, 3},
      {"manifest is not JSON", [&] { return serve("broken.json", "{\"type\":"); }, -1, 0, 3},
      {"item answers 404",
       [&] {
         offer(2, {{3, 5, "a.txt", "2", server_.url("/files/none/a.txt"), 7}});
         return manifestURL();
       },
       2, -1, 11},
      {"item stalls mid-file",
       [&] {
         server_.serveStalling("/stall/a.txt", 1000, 100);
         // The stall limit set in make() ends this transfer well before any longer timeout.
         offer(2, {{3, 5, "a.txt", "2", server_.url("/stall/a.txt"), 1000}});
         return manifestURL();
       },
       2, -1, 11},
      {"item size differs",
       [&] {
         // The served text is 16 bytes against a declared 7.
         offer(2, {{3, 5, "a.txt", "2", serve("a.txt", "longer than said"), 7}});
         return manifestURL();
       },
       2, -1, 11},
      {"URL names no file",
       [&] {
         offer(2, {{3, 5, "a.txt", "2", server_.url("/files/"), 7}});
         return manifestURL();
       },
       2, -1, 11},
      {"second item answers 404",
       [&] {
         offer(2, {{3, 5, "a.txt", "2", serve("a.txt", "updated"), 7},
                   {3, 5, "b.txt", "2", server_.url("/files/none/b.txt"), 7}});
         return manifestURL();
       },
       2, -1, 11},
      {"two items fetched onto one name",
       [&] {
         // Both URLs end in a.txt, so both downloads would land on one name in the work folder.
         offer(2, {{3, 5, "a.txt", "2", serve("a.txt", "updated"), 7},
                   {3, 4, "a.txt", "2", serve("a.txt", "updated"), 7}});
         return manifestURL();
       },
       2, -1, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = c.setUp();
    auto manager = Access::make();
    EXPECT_EQ(manager->CheckForUpdate(url.c_str(), tmp().c_str()), c.checked);
    // PerformUpdate is only called when the check found items.
    if (c.checked > 0) {
      EXPECT_EQ(manager->PerformUpdate(), c.performed);
    }
    EXPECT_EQ(manager->GetLastUpdateError(), c.error);
    // FinishUpdate returns 0 after every fault, and the target, the installed manifest and tmp
    // must be exactly as before.
    EXPECT_EQ(manager->FinishUpdate(), 0);
    EXPECT_EQ(readFile(target), "installed");
    EXPECT_EQ(readFile(fixedPath(Location::InstalledManifest)), installedManifest);
    const auto left = leftovers();
    EXPECT_TRUE(left.empty()) << "no work folder stays: left " << left.size() << " entries, first "
                              << (left.empty() ? "" : left.begin()->first);
    // Each case is a fault of its own, not the same release failing again.
    update::clearUpdateRecord();
    clearTmp();
  }
}

TEST_F(UpdateManagerTest, WorkFolderFaultsFailCleanly) {
  install({});
  offer(1, {{3, 5, "item.bin", "1", serve("item.bin", std::string(50, 'b')), 50}});

  // No usable temporary root: the work folder cannot be made. (A read-only folder stops only a user
  // who is not root; root writes anywhere.)
  writeFile(dir_.file("not-a-folder"), "");
  // A plain file, a missing folder and an empty string all count as unusable roots.
  std::vector<std::string> unusable = {dir_.file("not-a-folder"), dir_.file("missing/deeper"), std::string()};
  if (::geteuid() != 0) {
    fs::create_directories(dir_.file("read-only"));
    ::chmod(dir_.file("read-only").c_str(), 0555);
    unusable.push_back(dir_.file("read-only"));
  }
  for (const std::string& root : unusable) {
    SCOPED_TRACE(root);
    auto manager = Access::make();
    // An unusable root fails the check with error 2.
    EXPECT_EQ(manager->CheckForUpdate(manifestURL().c_str(), root.c_str()), -1);
    EXPECT_EQ(manager->GetLastUpdateError(), 2);
  }
  auto noURL = Access::make();
  // A null manifest URL fails with error 1.
  EXPECT_EQ(noURL->CheckForUpdate(nullptr, tmp().c_str()), -1);
  EXPECT_EQ(noURL->GetLastUpdateError(), 1);

  // A full disk, made with a file size limit: first for the download, then only for the operations
  // file (the 50-byte download fits, the operations, several paths long, do not).
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // SIGXFSZ is ignored so a write past the limit fails with an error instead of ending the test
  // process; handler and limit are restored afterwards.
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  // With 20 bytes the 50-byte download fails (error 11); with 100 the download fits but the
  // operations file does not (error 5).
  for (const rlim_t limit : {rlim_t{20}, rlim_t{100}}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    auto manager = Access::make();
    ASSERT_EQ(manager->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 1);
    struct rlimit full = saved;
    full.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &full);
    // The limit is lifted right after PerformUpdate so the checks and cleanup can write again.
    const int performed = manager->PerformUpdate();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(performed, -1) << "an update that could not be written down is not handed over";
    EXPECT_EQ(manager->GetLastUpdateError(), limit == 20 ? 11 : 5);
    EXPECT_EQ(manager->FinishUpdate(), 0);
    EXPECT_TRUE(leftovers().empty()) << "no work folder, no partial operations file";
    update::clearUpdateRecord();
    clearTmp();
  }
  ::signal(SIGXFSZ, previousHandler);
}

TEST_F(UpdateManagerTest, AFailedHandOverIsRecordedAndItsReleaseLeftAloneForADay) {
  install({});
  offer(1, {{3, 5, "a.txt", "1", serve("a.txt", "a"), 1}});
  auto manager = Access::make();
  ASSERT_EQ(manager->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 1);
  ASSERT_EQ(manager->PerformUpdate(), 1);
  const std::string operations = Access::operationsFile(*manager);
  // While a prepared update is pending, another check returns -1.
  EXPECT_EQ(manager->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), -1) << "an update is pending";
  // With no updater staged, starting it fails: FinishUpdate still returns 0, sets error 10 and
  // logs the command line and the spawn error.
  EXPECT_EQ(manager->FinishUpdate(), 0) << "no updater is staged";
  EXPECT_EQ(manager->GetLastUpdateError(), 10);
  EXPECT_TRUE(platform_.log.contains(fixedPath(Location::UpdaterExecutable) + " " + operations));
  EXPECT_TRUE(platform_.log.contains("return value 0, error 10, NSError {posix_spawn"));
  // A second FinishUpdate reports error 5.
  EXPECT_EQ(manager->FinishUpdate(), 0);
  EXPECT_EQ(manager->GetLastUpdateError(), 5);

  // The next launch says once why, removes the folder the failed hand-over left, and fetches nothing
  // but the manifest while the same release is offered; a newer release, or a day later, is tried.
  const size_t requestsBefore = server_.requests().size();
  auto next = Access::make();
  // The next launch reports the recorded failure, removes the work folder and returns 0 for the
  // same release.
  EXPECT_EQ(next->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 0);
  EXPECT_TRUE(platform_.log.contains("The update to version 2 failed: the updater could not be started"));
  EXPECT_EQ(next->GetLastUpdateFailure().rfind("The update to version 2 failed", 0), 0u);
  EXPECT_TRUE(leftovers().empty());
  // Exactly one more request: the manifest, with no item fetched.
  EXPECT_EQ(server_.requests().size(), requestsBefore + 1);
  auto again = Access::make();
  // A further launch stays quiet about the failure, so the message appears once in the log.
  EXPECT_EQ(again->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 0);
  size_t said = 0;
  for (const std::string& line : platform_.log.lines()) said += line.find("failed: the updater could not") != std::string::npos;
  EXPECT_EQ(said, 1u) << "said once";

  std::optional<update::UpdateRecord> record = update::loadUpdateRecord();
  ASSERT_TRUE(record.has_value());
  // Moving the record back by kRetryAfterSeconds ends the wait, so the same release is tried
  // again.
  record->at -= update::kRetryAfterSeconds;
  update::saveUpdateRecord(*record);
  auto dayLater = Access::make();
  EXPECT_EQ(dayLater->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 1);
  dayLater->CancelUpdate();

  // Resetting the time to now starts the wait again, so only the manifest's higher version 3 gets
  // a check that returns 1.
  record->at = update::secondsNow();
  update::saveUpdateRecord(*record);
  server_.serveBytes("/manifest.json", R"({"type":1,"version":3,"items":[{"type":3,"location":5,"name":"a.txt","version":"1","url":")" +
                                           server_.url("/files/a.txt") + R"(","size":1}]})");
  auto newer = Access::make();
  EXPECT_EQ(newer->CheckForUpdate(manifestURL().c_str(), tmp().c_str()), 1);
  newer->CancelUpdate();
}

}  // namespace
