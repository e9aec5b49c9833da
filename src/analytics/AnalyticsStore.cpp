#include "analytics/AnalyticsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <utility>

#include "analytics/crypt.h"
#include "platform/DurableFile.h"
#include "platform/Folders.h"
#include "platform/Locations.h"
#include "platform/Platform.h"
#include "update/InetUtils.h"

using nlohmann::json;

namespace {

// Log lines.
constexpr char kLogPostFailed[] = "Unable to post analytics data";
constexpr char kLogStoreFailed[] = "Unable to store analytics data; the batch is dropped";
constexpr char kLogBadDataFile[] = "Analytics data file %s %s; left in place";
constexpr char kLogRefused[] = "The analytics server refused the data (HTTP %d); it is dropped";

}  // namespace

AnalyticsStore::AnalyticsStore(Poster post) : post_(std::move(post)) {}

void AnalyticsStore::setHostIdentifier(std::optional<std::string> hostID) { hostID_ = std::move(hostID); }

// ---- Batches ----

void AnalyticsStore::beginBatch(json envelope) {
  root_ = std::move(envelope);
  events_ = json::array();
}

void AnalyticsStore::appendRecord(json record) { events_.push_back(std::move(record)); }

void AnalyticsStore::generateLog() {
  if (events_.empty()) return;
  root_["evts"] = events_;
  batches_.push_back(root_);
}

void AnalyticsStore::discardBatches() { batches_.clear(); }

void AnalyticsStore::postLogs() {
  if (batches_.empty()) {
    processAnalyticsDataDir();
    return;
  }
  bool anyFailed = false;
  for (json& batch : batches_) {
    batch["sts"] = getISOTimestamp();
    const std::string text = serialize(batch);
    if (text.size() > static_cast<size_t>(INT32_MAX) ||
        postAnalyticsData(text.data(), static_cast<int32_t>(text.size())) == 0) {
      HPLog(kLogPostFailed);
      if (saveAnalyticsData(batch) == 0) HPLog(kLogStoreFailed);
      anyFailed = true;
    }
  }
  batches_.clear();
  // After a failure the server is likely unreachable: the data files wait for the next run.
  if (!anyFailed) processAnalyticsDataDir();
}

// ---- Data files ----

int32_t AnalyticsStore::saveAnalyticsData(json batch) {
  std::string text = serialize(batch);
  PadToBlocks(text);
  if (text.size() > static_cast<size_t>(analytics::kMaxDataFileBytes)) return 0;

  uint8_t key[kAnalyticsKeyLength];
  generateKey(key);
  if (EncryptBlock(reinterpret_cast<uint8_t*>(text.data()), static_cast<int32_t>(text.size()), key,
                   kAnalyticsKeyLength) == 0) {
    return 0;
  }

  // Another writer may take the free name between the look-up and the creation; then take the next one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::optional<std::string> path = genDataFileName();
    if (!path) return 0;
    // Never into an existing file (leftover bytes past our end would corrupt the batch), and on disk
    // before the program ends; a partial file is removed, since it would decrypt to a damaged batch.
    if (platform::writeNewFileDurably(*path, text, analytics::kDataFilePermissions)) return 1;
    if (errno != EEXIST) return 0;
  }
  return 0;
}

int32_t AnalyticsStore::processAnalyticsDataDir() {
  const std::optional<std::string> folder = getAnalyticsDataPath();
  if (!folder) return 0;

  // Names first: the folder changes under the listing as files are deleted.
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // One failed post means the server cannot be reached now. Each attempt may block for seconds, so the
  // remaining files wait for the next run instead of holding up the launch once per file.
  for (const std::string& name : names) {
    if (processOneDataFile(*folder, name) == DataFileOutcome::PostFailed) break;
  }
  return 0;
}

int32_t AnalyticsStore::processDataFile(const std::string& folder, const std::string& withName) {
  return processOneDataFile(folder, withName) == DataFileOutcome::Posted ? 1 : 0;
}

AnalyticsStore::DataFileOutcome AnalyticsStore::processOneDataFile(const std::string& folder,
                                                                   const std::string& withName) {
  const std::string path = folder + withName;
  // Not following links keeps files outside the folder out of the upload; not blocking keeps a FIFO
  // from stalling the launch.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return DataFileOutcome::Skipped;

  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return DataFileOutcome::Skipped;
  }
  const int64_t size = info.st_size;
  if (size <= 0 || size % static_cast<int64_t>(kCipherBlockSize) != 0 || size > analytics::kMaxDataFileBytes) {
    ::close(fd);
    HPLogf(kLogBadDataFile, withName.c_str(), size <= 0 ? "is empty" : "has a length that is not whole blocks");
    return DataFileOutcome::Skipped;
  }

  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) return DataFileOutcome::Skipped;

  uint8_t key[kAnalyticsKeyLength];
  generateKey(key);
  if (DecryptBlock(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), key,
                   kAnalyticsKeyLength) == 0) {
    return DataFileOutcome::Skipped;
  }
  // A truncated file, or one written under another host identifier, decrypts to bytes that are not a
  // batch: sending them would only put garbage on the server, and deleting them would hide the damage.
  if (bytes.front() != '{' || !json::accept(bytes)) {
    HPLogf(kLogBadDataFile, withName.c_str(), "does not decrypt to a batch");
    return DataFileOutcome::Skipped;
  }
  // A file that could not be deleted after its post would be posted again by the next run.
  if (::access(folder.c_str(), W_OK) != 0) return DataFileOutcome::Skipped;

  // The blanks that filled the last block go out too: the server has always received them.
  if (postAnalyticsData(bytes.data(), static_cast<int32_t>(bytes.size())) == 0) return DataFileOutcome::PostFailed;
  ::unlink(path.c_str());
  return DataFileOutcome::Posted;
}

int32_t AnalyticsStore::postAnalyticsData(const char* data, int32_t len) {
  // A refusal for good is non-zero like a delivery: keeping the data would only send it again, forever.
  const int result = post_(analyticsEndpoint(), data, len);
  if (HttpPostRefused(result)) HPLogf(kLogRefused, result);
  return result;
}

std::string AnalyticsStore::analyticsEndpoint() const {
  return platform::userDefaults().stringForKey(analytics::kEndpointKey).value_or(analytics::kDefaultEndpoint);
}

int32_t AnalyticsStore::createAnalyticsDataDir() {
  const std::optional<std::string> folder = getAnalyticsDataPath();
  if (!folder) return 0;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  return std::filesystem::is_directory(*folder, error) ? 1 : 0;
}

std::optional<std::string> AnalyticsStore::getAnalyticsDataPath() const {
  const std::string home = platform::homeFolder();
  if (home.empty()) return std::nullopt;
  return platform::analyticsDataDirectory(home);
}

std::optional<std::string> AnalyticsStore::genDataFileName() const {
  const std::optional<std::string> folder = getAnalyticsDataPath();
  if (!folder) return std::nullopt;
  for (int n = 0; n < INT_MAX; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, analytics::kDataFileFormat, n);
    std::string path = *folder + name;
    // lstat: a dangling link still occupies the name.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) continue;
    if (errno == ENOENT) return path;
    // The folder itself cannot be searched (or is not a folder): no name will do.
    return std::nullopt;
  }
  return std::nullopt;
}

int32_t AnalyticsStore::generateSeed() const {
  // Without a host identifier the seed is 0; the program makes one at every launch, so that is rare.
  return AnalyticsKeySeed(hostID_.value_or(std::string()));
}

void AnalyticsStore::generateKey(uint8_t* key) const {
  AnalyticsKeyFromSeed(static_cast<uint32_t>(generateSeed()), key);
}

// ---- Text ----

std::string AnalyticsStore::serialize(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string AnalyticsStore::getISOTimestamp() {
  const auto now = static_cast<time_t>(platform::clock().time());
  tm parts{};
  // Room beyond the 20 characters of a four-digit year, so that no clock value leaves the text unfinished.
  char text[64];
  if (::gmtime_r(&now, &parts) == nullptr) return "1970-01-01T00:00:00Z";
  const size_t length = std::strftime(text, sizeof text, "%FT%TZ", &parts);
  return std::string(text, length);
}
