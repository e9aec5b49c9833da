// The defaults key file, which the user (or anything running as the user) can edit. Whatever it holds,
// reading must not fail, and what was read must survive a write and a second read unchanged: a value
// lost or altered there silently changes a setting, the analytics consent among them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "FuzzSupport.h"
#include "platform/UserDefaults.h"

namespace {

// The keys the input could define: whatever stands before the first "=" of each line, plus the ones
// the program reads.
std::set<std::string> candidateKeys(std::string_view text) {
  std::set<std::string> keys = {"analyticsOptIn", "analyticsPrompt", "hostClass", "analyticsEndpoint"};
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (const size_t eq = line.find('='); eq != std::string_view::npos) keys.emplace(line.substr(0, eq));
    start = end + 1;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::installQuietPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = fuzzsupport::scratch().file("config");
  const std::string path = folder + "/defaults";
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  fuzzsupport::writeFile(path, data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  platform::UserDefaults first(path);
  const std::set<std::string> keys = candidateKeys(text);
  for (const std::string& key : keys) (void)first.integerForKey(key);

  // A change makes the store write itself; the marker key is one the input cannot have set differently.
  const std::optional<std::string> markerBefore = first.stringForKey("fuzzMarker");
  first.setString("fuzzMarker", markerBefore.value_or("") + "+");
  if (!first.synchronize()) fuzzsupport::fail("the store could not be written");

  platform::UserDefaults second(path);
  for (const std::string& key : keys) {
    if (first.stringForKey(key) != second.stringForKey(key)) fuzzsupport::fail("a value changed across a write");
  }
  if (second.stringForKey("fuzzMarker") != first.stringForKey("fuzzMarker")) fuzzsupport::fail("the new value was lost");
  return 0;
}
