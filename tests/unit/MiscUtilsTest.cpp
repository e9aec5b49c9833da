/*
 * Tests host-information queries by placing every system file they read below a temporary root
 * named by an environment variable, with HOME set to a folder inside that same root. The fixture
 * installs fixture files or writes text at absolute-looking paths under that root. It then calls
 * MiscUtils, and a headless platform supplies the screens and records the log lines the queries
 * write. Each test compares both the returned values and the exact log lines, or the absence of
 * results when the files are missing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analytics/MiscUtils.h"
#include "platform/HostProbes.h"
#include "platform/headless/HeadlessPlatform.h"
#include "support/TempDir.h"
#include "support/ScopedEnv.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// HP_TEST_FIXTURES must be defined at compile time as the fixtures folder; the host files live in
// its "host" subfolder.
const std::string kHostFixtures = std::string(HP_TEST_FIXTURES) + "/host";

using testsupport::ScopedEnv;

// The kernel release is the expected fallback whenever no os-release file gives a usable
// VERSION_ID.
std::string kernelRelease() {
  struct utsname names {};
  uname(&names);
  return names.release;
}

// Every system path the probes read lies below a temporary root, and the home folder inside it.
class MiscUtilsTest : public ::testing::Test {
 protected:
  // Copies a fixture to `path` below the root, making the folders on the way.
  void install(const std::string& fixture, const std::string& path) {
    // copy_file does not create folders, so the parent path is made first. Overwriting lets a loop
    // reinstall a file in the same place.
    fs::create_directories(fs::path(root(path)).parent_path());
    fs::copy_file(kHostFixtures + "/" + fixture, root(path), fs::copy_options::overwrite_existing);
  }
  void put(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(root(path)).parent_path());
    writeFile(root(path), contents);
  }
  // Plain concatenation, so every path given must start with "/" to land inside the root.
  std::string root(const std::string& path) const { return dir.path() + path; }

  TempDir dir;
  // Members are built in declaration order, so dir exists before its path is read here. HOME
  // points inside the root, so user-relative paths are redirected as well.
  ScopedEnv rootEnv{"HALOPOINT_ROOT", dir.path()};
  ScopedEnv homeEnv{"HOME", dir.path() + "/home/presenter"};
  platform::headless::HeadlessPlatform platform;
};

// Rules traced by the rows: surrounding quotes of either kind and surrounding whitespace are
// stripped, and the key must match exactly. Commented lines and empty values fall back to the
// kernel release. The /etc copy is read before the /usr/lib one.
TEST_F(MiscUtilsTest, OsVersionIsVersionIdOfOsReleaseElseTheKernelRelease) {
  struct Case {
    const char* name;
    std::optional<std::string> etcOsRelease;
    std::optional<std::string> usrLibOsRelease;
    std::string expected;
  };
  const std::string kernel = kernelRelease();
  const Case cases[] = {
      {"double quoted", "NAME=\"Debian\"\nVERSION_ID=\"12\"\n", std::nullopt, "12"},
      {"bare", "VERSION_ID=22.04\n", std::nullopt, "22.04"},
      {"single quoted, spaces around", "  VERSION_ID='39'  \n", std::nullopt, "39"},
      {"a longer key is another key", "VERSION_ID_LIKE=7\nVERSION_ID=8\n", std::nullopt, "8"},
      {"commented out", "# VERSION_ID=11\n", std::nullopt, kernel},
      {"rolling release without a version", "NAME=\"Arch Linux\"\nID=arch\n", std::nullopt, kernel},
      {"empty version", "VERSION_ID=\"\"\n", std::nullopt, kernel},
      {"only the vendor copy", std::nullopt, "VERSION_ID=\"41\"\n", "41"},
      {"the /etc copy wins", "VERSION_ID=1\n", "VERSION_ID=2\n", "1"},
      {"no os-release at all", std::nullopt, std::nullopt, kernel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed before each row so one row's file cannot leak into the next; removing
    // a missing file is not an error.
    fs::remove(root("/etc/os-release"));
    fs::remove(root("/usr/lib/os-release"));
    if (c.etcOsRelease) put("/etc/os-release", *c.etcOsRelease);
    if (c.usrLibOsRelease) put("/usr/lib/os-release", *c.usrLibOsRelease);
    EXPECT_EQ(MiscUtils::getMacOSVersion(), c.expected);
  }
}

TEST_F(MiscUtilsTest, OsVersionOfARealOsReleaseFile) {
  install("os-release", "/etc/os-release");
  // The real-looking fixture must yield "12".
  EXPECT_EQ(MiscUtils::getMacOSVersion(), "12");
}

// One entry per screen, with the width and height truncated toward zero (1439.9 becomes 1439,
// 900.5 becomes 900). The log gives the screen count, then each screen's number, its built-in flag
// as 0 or 1, and its frame with six decimals. No screens give an empty list, but still a count
// line of 0.
TEST_F(MiscUtilsTest, MonitorsHaveOneEntryPerScreenWithTruncatedSizesAndAreLogged) {
  platform.screens.setScreens({
      {CGRectMake(0, 0, 1439.9, 900.5), 7, 2.0, true, "eDP-1"},
      {CGRectMake(1439.9, -180, 1920, 1080), 9, 1.0, false, "HDMI-1"},
  });
  EXPECT_EQ(MiscUtils::getMonitors(), (std::vector<MonitorInfo>{{1439, 900}, {1920, 1080}}))
      << "an external screen is one monitor, not two";
  EXPECT_EQ(platform.log.lines(), (std::vector<std::string>{
                                      "Number of screens:  2",
                                      "Screen number 7, built in 1, frame 0.000000 0.000000 1439.900000 900.500000",
                                      "Screen number 9, built in 0, frame 1439.900000 -180.000000 1920.000000 1080.000000",
                                  }));

  platform.screens.setScreens({});
  platform.log.clear();
  EXPECT_TRUE(MiscUtils::getMonitors().empty());
  EXPECT_TRUE(platform.log.contains("Number of screens:  0"));
}

// Only a top-level string member named exactly ClientId, inside a JSON object, counts. A nested
// member, different case, a number, an array, an empty or non-JSON file, a missing file or a
// folder all give an empty string.
TEST_F(MiscUtilsTest, ClientIdIsOnlyATopLevelStringOfAJsonObject) {
  struct Case {
    const char* file;
    std::string expected;
  };
  const Case cases[] = {
      {"valid.json", "6F1C2A7E-0B7D-4B8E-9C3F-2D5A1E0F4B61"},
      {"no-client-id.json", ""},
      {"nested-client-id.json", ""},
      {"wrong-case.json", ""},
      {"not-json.json", ""},
      {"array.json", ""},
      {"number-client-id.json", ""},
      {"empty.json", ""},
      {"does-not-exist.json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(MiscUtils::getLCIDFromFile(kHostFixtures + "/registry/" + c.file), c.expected);
  }
  EXPECT_EQ(MiscUtils::getLCIDFromFile(kHostFixtures + "/registry"), "") << "a folder holds no identifier";
}

// The shared file is tried first; whenever it gives no usable id, the user's file is read. Each
// call writes exactly one log line, either the id or the not-found text.
TEST_F(MiscUtilsTest, ClientIdComesFromTheSharedRegistryFirstThenTheUsersAndIsLogged) {
  struct Case {
    const char* name;
    const char* shared;  // fixture at the shared location, or null for none
    const char* user;    // fixture at the user's location, or null
    std::string expected;
  };
  const Case cases[] = {
      {"shared has it", "valid.json", "nested-client-id.json", "6F1C2A7E-0B7D-4B8E-9C3F-2D5A1E0F4B61"},
      {"shared without ClientId", "no-client-id.json", "valid.json", "6F1C2A7E-0B7D-4B8E-9C3F-2D5A1E0F4B61"},
      {"shared is not JSON", "not-json.json", "valid.json", "6F1C2A7E-0B7D-4B8E-9C3F-2D5A1E0F4B61"},
      {"only the user's", nullptr, "valid.json", "6F1C2A7E-0B7D-4B8E-9C3F-2D5A1E0F4B61"},
      {"neither has it", "no-client-id.json", "number-client-id.json", ""},
      {"no registry at all", nullptr, nullptr, ""},
  };
  const std::string sharedFile = "/var/lib/quilshrd/registry.json";
  const std::string userFile = "/home/presenter/.local/share/Quillon/qmclient/registry.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root(sharedFile));
    fs::remove(root(userFile));
    if (c.shared) install(std::string("registry/") + c.shared, sharedFile);
    if (c.user) install(std::string("registry/") + c.user, userFile);
    platform.log.clear();
    EXPECT_EQ(MiscUtils::getLCID(), c.expected);
    const std::string expectedLine = c.expected.empty() ? "LCID not found" : "LCID:  " + c.expected;
    EXPECT_EQ(platform.log.lines(), std::vector<std::string>{expectedLine});
  }
}

// Entries are matched by file and folder names and by the Name line of desktop entries at the top
// level of the applications folder. The expected list counts one code per matching entry, sorted.
TEST_F(MiscUtilsTest, CompanionApplicationsFromEntryNamesAndDesktopEntryNames) {
  const std::string folder = "/usr/share/applications";
  for (const auto& entry : fs::directory_iterator(kHostFixtures + "/applications")) {
    install("applications/" + entry.path().filename().string(), folder + "/" + entry.path().filename().string());
  }
  for (const char* name : {"Quillon Options.app", "Quil Options Helper", "quil options.app", "Quil Presentation"}) {
    fs::create_directories(root(folder + "/" + name));
  }
  // Only the top level counts: an entry inside a folder is not looked at.
  put(folder + "/Quil Presentation/Quillmark Options.desktop", "[Desktop Entry]\nName=Quillmark Options\n");

  std::vector<int32_t> codes = MiscUtils::getInstalledApplications();
  std::sort(codes.begin(), codes.end());  // the file system's order is no order
  // 1: "Quillon Options.app", "Quil Options Helper", com.quillon.options.desktop
  // 2: "Quil Presentation", com.quillmark.presentation.desktop
  // none: "quil options.app" (case), the viewer (its action's name is no application name), the editor
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 1, 1, 2, 2}));
}

TEST_F(MiscUtilsTest, NoApplicationFolderGivesNoCompanions) {
  EXPECT_TRUE(MiscUtils::getInstalledApplications().empty());
}

// Only blocks whose handlers include a mouse are kept, in the file's order, and a repeated device
// stays listed twice. The log prints vendor and product in uppercase hexadecimal without leading
// zeros (0x046d becomes "46D").
TEST_F(MiscUtilsTest, MiceAreTheDevicesWithAMouseHandlerInTheKernelsOrder) {
  install("input-devices", "/proc/bus/input/devices");
  // The keyboards, the power button and the receiver's consumer control are not mice; duplicates stay.
  EXPECT_EQ(MiscUtils::getInstalledMice(),
            (std::vector<MouseInfo>{{0x046d, 0xc52b}, {0x06cb, 0xcd8b}, {0x1234, 0xabcd}}));
  EXPECT_EQ(platform.log.lines(), (std::vector<std::string>{"VID 46D PID C52B", "VID 6CB PID CD8B",
                                                            "VID 1234 PID ABCD"}));
}

TEST_F(MiscUtilsTest, NoInputDeviceListGivesNoMice) { EXPECT_TRUE(MiscUtils::getInstalledMice().empty()); }

// inputDevices keeps each block as a map from key to the whole rest of its line, so multi-word
// values such as handler lists and bitmaps stay intact. The fixture holds six blocks.
TEST_F(MiscUtilsTest, InputDeviceBlocksKeepEveryFieldOfTheKernelsList) {
  install("input-devices", "/proc/bus/input/devices");
  const auto devices = platform::host::inputDevices(platform::host::inputDevicesPath());
  ASSERT_EQ(devices.size(), 6u);
  const auto& receiver = devices[2];
  EXPECT_EQ(receiver.at("Name"), "Logitech USB Receiver");
  EXPECT_EQ(receiver.at("Handlers"), "mouse0 event5");
  EXPECT_EQ(receiver.at("KEY"), "ffff0000 0 0 0 0") << "bitmaps hold several words";
  EXPECT_EQ(receiver.at("Bus"), "0003");
}

// Values are read as hexadecimal in either case. Non-hex text, an empty value or a missing key
// give 0. "1ffffffff" must come back whole, so the result holds more than 32 bits.
TEST(MiscUtilsLongForString, ReadsTheKernelsHexadecimalAndZeroOtherwise) {
  const std::map<std::string, std::string> device{{"Vendor", "046d"}, {"Product", "C52B"}, {"Version", "zz"},
                                                  {"Bus", ""},         {"Big", "1ffffffff"}};
  EXPECT_EQ(MiscUtils::longForString("Vendor", device), 0x046d);
  EXPECT_EQ(MiscUtils::longForString("Product", device), 0xc52b);
  EXPECT_EQ(MiscUtils::longForString("Version", device), 0) << "not a number";
  EXPECT_EQ(MiscUtils::longForString("Bus", device), 0) << "empty";
  EXPECT_EQ(MiscUtils::longForString("Missing", device), 0);
  EXPECT_EQ(MiscUtils::longForString("Big", device), 0x1ffffffffLL);
}

}  // namespace
