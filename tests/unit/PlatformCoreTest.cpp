/*
 * Tests of the platform layer: fixed installation paths and how HALOPOINT_ROOT moves them, the
 * per-user folders read from HOME and the XDG variables, GUID generation, the bundle's version and
 * resource lookup beside the test executable, and logging with and without an installed platform.
 * Each test sets the environment it needs through ScopedEnv objects, one per block or loop pass,
 * so the cases can run one after another in a single process. The second logging test swaps the
 * installed services out and back in around a stderr capture, so that order of calls matters.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "platform/Guid.h"
#include "platform/Locations.h"
#include "platform/UserDefaults.h"
#include "platform/headless/HeadlessPlatform.h"
#include "support/ScopedEnv.h"

using platform::Location;

namespace {

using testsupport::ScopedEnv;

// The case table serves both runs: with HALOPOINT_ROOT unset each location must be exactly its
// path, and with a root set every path must be that root with the same path appended.
TEST(FixedLocations, TableAndRootOverride) {
  struct Case {
    Location location;
    const char* path;
  } cases[] = {
      {Location::Application, "/opt/halopoint"},
      {Location::ApplicationBinaries, "/opt/halopoint/bin/"},
      {Location::ApplicationResources, "/opt/halopoint/share/"},
      {Location::ApplicationWebResources, "/opt/halopoint/share/app/"},
      {Location::InstalledManifest, "/opt/halopoint/share/manifest.mac"},
      {Location::UpdaterExecutable, "/opt/halopoint/updater/bin/halopoint-updater"},
      {Location::UpdaterBinaries, "/opt/halopoint/updater/bin/"},
      {Location::UpdaterResources, "/opt/halopoint/updater/share/"},
      {Location::ClientRegistryShared, "/var/lib/quilshrd"},
      {Location::CompanionApplications, "/usr/share/applications"},
  };
  {
    // std::nullopt unsets the variable for this block, so the first run checks the plain table.
    ScopedEnv env("HALOPOINT_ROOT", std::nullopt);
    for (const Case& c : cases) EXPECT_EQ(platform::fixedPath(c.location), c.path);
  }
  {
    // Trailing slashes of the root are dropped: "/tmp/stage//" with "/opt/halopoint" must give
    // "/tmp/stage/opt/halopoint", with no doubled slash at the join.
    ScopedEnv env("HALOPOINT_ROOT", "/tmp/stage//");
    for (const Case& c : cases) EXPECT_EQ(platform::fixedPath(c.location), std::string("/tmp/stage") + c.path);
  }
  ScopedEnv env("HALOPOINT_ROOT", "/tmp/stage");
  // Per-user folders ignore the root and join the home as passed: the expected double slash in
  // "/home/u//.local/share/Halopoint/" shows the suffix is appended without any normalising.
  EXPECT_EQ(platform::analyticsDataDirectory("/home/u"), "/home/u//.local/share/Halopoint/")
      << "the home folder is never moved below the root";
  // The client registry file is joined to the home with a single slash, unlike the analytics
  // folder above.
  EXPECT_EQ(platform::clientRegistryUserFile("/home/u"), "/home/u/.local/share/Quillon/qmclient");
}

// One process sees every case: a value read once and kept would fail from the second case on.
TEST(Folders, FollowTheEnvironmentAtEveryCallAndIgnoreRelativeValues) {
  using Value = std::optional<std::string>;
  // The current user's password database entry is the expected home whenever HOME is unset or
  // empty, so it is read before the table is built.
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const std::string passwdHome = user->pw_dir;
  // Each case gives the five variables, with nullopt for an unset one, and what the five lookups
  // must return; the runtime folder has no fallback, so an unset or unusable value expects an
  // empty string.
  struct Case {
    const char* name;
    Value home, config, data, dirs, runtime;
    std::string expectHome, expectConfig, expectData;
    std::vector<std::string> expectDirs;
    std::string expectRuntime;
  };
  // The expected data directories whenever XDG_DATA_DIRS is unset or empty.
  const std::vector<std::string> systemDirs = {"/usr/local/share", "/usr/share"};
  // In "s:/s5::t" only the absolute entry survives: "s" and "t" are relative and the empty entry
  // between the colons is dropped, leaving {"/s5"}, which still replaces the defaults.
  const Case cases[] = {
      {"all set", "/h1", "/c1", "/d1", "/s1:/s2", "/r1", "/h1", "/c1", "/d1", {"/s1", "/s2"}, "/r1"},
      {"all set, other values", "/h2", "/c2", "/d2", "/s3", "/r2", "/h2", "/c2", "/d2", {"/s3"}, "/r2"},
      {"only the home", "/h3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/h3", "/h3/.config",
       "/h3/.local/share", systemDirs, ""},
      {"relative values count as unset", "/h4", "c", "d", "s:/s5::t", "r", "/h4", "/h4/.config", "/h4/.local/share",
       {"/s5"}, ""},
      {"empty values count as unset", "/h5", "", "", "", "", "/h5", "/h5/.config", "/h5/.local/share", systemDirs, ""},
      {"no HOME: the password database", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       passwdHome, passwdHome + "/.config", passwdHome + "/.local/share", systemDirs, ""},
      {"empty HOME: the password database", "", "/c6", std::nullopt, std::nullopt, std::nullopt, passwdHome, "/c6",
       passwdHome + "/.local/share", systemDirs, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All five variables are set afresh in every pass, so no case sees a value left by the one
    // before.
    ScopedEnv home("HOME", c.home), config("XDG_CONFIG_HOME", c.config), data("XDG_DATA_HOME", c.data),
        dirs("XDG_DATA_DIRS", c.dirs), runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(platform::homeFolder(), c.expectHome);
    EXPECT_EQ(platform::configHome(), c.expectConfig);
    EXPECT_EQ(platform::dataHome(), c.expectData);
    EXPECT_EQ(platform::dataDirs(), c.expectDirs);
    EXPECT_EQ(platform::runtimeDir(), c.expectRuntime);
    // The defaults file sits below whatever config home this case resolves to, so it has to change
    // with every case too.
    EXPECT_EQ(platform::defaultUserDefaultsPath(), c.expectConfig + "/halopoint/defaults");
  }
}

TEST(Guid, VersionFourUpperCaseAndUnique) {
  // The third group must start with 4 (the version) and the fourth with 8, 9, A or B (the RFC 4122
  // variant), all hex digits upper case.
  const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string guid = platform::makeGuid();
    ASSERT_TRUE(std::regex_match(guid, shape)) << guid;
    seen.insert(guid);
  }
  // A set keeps only distinct values, so 200 entries after 200 draws means no GUID repeated.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Bundle, VersionAndResourcesBesideTheExecutable) {
  EXPECT_EQ(platform::bundleVersion(), "1.1.2");
  const std::string share = platform::resourceDirectory();
  EXPECT_EQ(std::filesystem::path(share).filename(), "share");
  // canonical resolves the "..", so the resource folder must be exactly the share folder next to
  // the executable's folder.
  EXPECT_EQ(std::filesystem::canonical(std::filesystem::path(platform::executableDirectory()) / ".." / "share"),
            std::filesystem::path(share));
  const auto desktop = platform::pathForResource("halopoint", "desktop");
  ASSERT_TRUE(desktop.has_value()) << "the build tree mirrors the resources into share/";
  EXPECT_TRUE(std::filesystem::is_regular_file(*desktop));
  // The three-argument lookup of a name that does not exist yields an empty optional rather than a
  // path.
  EXPECT_FALSE(platform::pathForResource("no-such-resource", "fsh", "gl").has_value());
}

TEST(Log, LinesAreCapturedAndFormatted) {
  // While p exists the log macros write into p.log, which keeps each formatted line in the order
  // written.
  platform::headless::HeadlessPlatform p;
  HPLogf("%d item(s) to update, %d to delete", 3, 1);
  HPLog("event tap disabled");
  EXPECT_EQ(p.log.lines(), (std::vector<std::string>{"3 item(s) to update, 1 to delete", "event tap disabled"}));
}

// Without a platform (early start-up, before the program's log exists) a line has the same shape as
// every other line of the program.
TEST(Log, WithoutAPlatformLinesKeepTheProgramsShape) {
  // Installing an empty service set leaves no platform, which forces the stderr fallback; the
  // saved set is installed again before the check so later tests get their platform back.
  const platform::Services saved = platform::services();
  platform::install({});
  testing::internal::CaptureStderr();
  HPLog("No compositing manager is running");
  const std::string written = testing::internal::GetCapturedStderr();
  platform::install(saved);
  // The fallback line is the program name, the process id in brackets, a colon and space, the text
  // and a newline.
  EXPECT_EQ(written, "halopoint[" + std::to_string(::getpid()) + "]: No compositing manager is running\n");
}

}  // namespace
