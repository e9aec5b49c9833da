// A stored analytics data file, taken in by the analytics manager at launch: decrypted with this host's
// key, accepted only when it decrypts to a JSON batch, posted, and deleted once posted.
//
// Random bytes almost never decrypt to anything that starts like JSON, so the first input byte chooses
// what the rest is: even, the plain text of a batch, encrypted here the way the manager stores one;
// odd, the file's bytes as they are.
//
// The harness encrypts with a cipher context keyed once, the same ECB that EncryptBlock runs after its
// key schedule: that schedule costs more than the rest of an execution, and the manager's reading side
// still runs its own at every file.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "analytics/AnalyticsManager.h"
#include "analytics/blowfish.h"
#include "analytics/crypt.h"
#include "platform/UserDefaults.h"
#include "support/AnalyticsStandIns.h"

namespace {

// A host identifier as the program stores it (scrambled), so the key is a real host's, not seed 0.
constexpr char kStoredHostClass[] = "6D1A4B0C-93E2-47F5-B8C1-2E07A95D3F64";
constexpr char kFileName[] = "data0000.data";

struct Harness {
  platform::UserDefaults defaults{fuzzsupport::scratch().file("defaults")};
  testsupport::NoForeground foreground;
  testsupport::FixedHost host;
  std::vector<std::string> posted;
  AnalyticsManager manager{AnalyticsManager::Seams{&foreground, &host, [this](const std::string&, const char* body, int length) {
                                                     posted.emplace_back(body, static_cast<size_t>(length));
                                                     return 1;
                                                   }}};
  std::string folder = fuzzsupport::scratch().file("analytics/");
  BlowfishContext cipher;
};

Harness* harness = nullptr;

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = new Harness;
  platform::Services services;
  services.defaults = &harness->defaults;
  fuzzsupport::installQuietPlatform(services);
  harness->defaults.setString(analytics::kHostClassKey, kStoredHostClass);
  if (!harness->manager.retrieveUserID()) fuzzsupport::fail("no host identifier");
  if (::mkdir(harness->folder.c_str(), 0700) != 0) fuzzsupport::fail("cannot make the data folder");
  uint8_t key[kAnalyticsKeyLength];
  harness->manager.generateKey(key);
  harness->cipher.setKey(key, kAnalyticsKeyLength);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool plain = (data[0] & 1) == 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string padded;
  if (plain) {
    PadToBlocks(bytes);
    padded = bytes;
    harness->cipher.encryptEcb(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  }
  const std::string path = harness->folder + kFileName;
  fuzzsupport::writeFile(path, bytes);

  harness->posted.clear();
  const int32_t result = harness->manager.processDataFile(harness->folder, kFileName);
  if (result == 1) {
    if (harness->posted.size() != 1) fuzzsupport::fail("a posted file was not posted exactly once");
    if (exists(path)) fuzzsupport::fail("a posted file was left to be posted again");
    if (plain && harness->posted.front() != padded) fuzzsupport::fail("the post is not the batch that was stored");
  } else {
    if (!harness->posted.empty()) fuzzsupport::fail("a file that was not taken was posted");
    if (!exists(path)) fuzzsupport::fail("a file that was not posted is gone");
    ::unlink(path.c_str());
  }
  return 0;
}
