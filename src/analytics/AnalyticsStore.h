#pragma once
// The batch side of analytics: the batch being filled, the closed batches, the text they are sent as,
// and their way to the analytics endpoint. A batch that cannot be posted is kept, encrypted, as a data
// file in the analytics data folder until a later run posts it.
//
// The store never looks inside what it is given: the envelope and the records come from the analytics
// manager, and so does the host identifier the data files' key is made from. That keeps consent and
// record content out of here, and lets the batches, files and upload be driven on their own.
// Everything runs on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace analytics {

// Where batches are posted. The built-in address is ours; the key lets a staging set-up or a test point
// the upload elsewhere without a rebuild.
inline constexpr char kEndpointKey[] = "analyticsEndpoint";
inline constexpr char kDefaultEndpoint[] = "https://analytics.halopoint.app/ingest";

// Data files: "data0000.data", "data0001.data", ... in the analytics data folder.
inline constexpr char kDataFileFormat[] = "data%04d.data";
inline constexpr int kDataFilePermissions = 0660;
// A batch is a few kilobytes; anything far larger in the folder is not ours and is never read whole.
inline constexpr int64_t kMaxDataFileBytes = 16 * 1024 * 1024;

}  // namespace analytics

class AnalyticsStore final {
 public:
  // Posts `length` bytes to `url`: 1 when the request completed without a transport error, else 0
  // (HttpsPost in production).
  using Poster = std::function<int(const std::string& url, const char* body, int length)>;

  explicit AnalyticsStore(Poster post);
  AnalyticsStore(const AnalyticsStore&) = delete;
  AnalyticsStore& operator=(const AnalyticsStore&) = delete;

  // The identifier the data files' key is made from; until one is given the key is that of seed 0.
  void setHostIdentifier(std::optional<std::string> hostID);

  // ---- Batches ----

  // Begins a batch under `envelope`, with no records; the batch being filled until now is dropped.
  void beginBatch(nlohmann::json envelope);
  // Appends a finished record to the batch being filled.
  void appendRecord(nlohmann::json record);
  // Closes the batch being filled into `batches`; a batch without records is never made.
  void generateLog();
  // Drops the closed batches unposted.
  void discardBatches();
  // Posts every closed batch in order, each stamped with the time of sending; each one that fails is
  // stored as a data file. When all went through, the data files are posted too.
  void postLogs();

  // ---- Data files, upload ----

  // Stores a batch as a new data file. 1 written, 0 not written (and no file left behind).
  int32_t saveAnalyticsData(nlohmann::json batch);
  // Posts and deletes every data file it can, stopping at the first post that fails. Always 0.
  int32_t processAnalyticsDataDir();
  // Posts one data file and deletes it. 1 posted and deleted, 0 otherwise (the file stays).
  int32_t processDataFile(const std::string& folder, const std::string& withName);
  // Non-zero when posted, or when the server refused the data for good (logged; the caller drops it as
  // it would drop delivered data). 0: try again in a later run.
  int32_t postAnalyticsData(const char* data, int32_t len);
  // 1 when the folder exists afterwards.
  int32_t createAnalyticsDataDir();
  // The analytics data folder, ending in "/"; absent when the home folder is unknown.
  std::optional<std::string> getAnalyticsDataPath() const;
  // Full path of the first free data file name; absent when there is no folder path.
  std::optional<std::string> genDataFileName() const;
  // The seed of the analytics key, from the host identifier (0 to 65535).
  int32_t generateSeed() const;
  // The 16-byte analytics key into `key`; with `key` null only the generator is seeded.
  void generateKey(uint8_t* key) const;
  // The endpoint batches are posted to.
  std::string analyticsEndpoint() const;

  // ---- Text ----

  // The text that is posted and stored: compact JSON, keys in byte order, UTF-8 unescaped. Bytes that
  // are not valid UTF-8 (a window title can hold anything) become U+FFFD rather than failing.
  static std::string serialize(const nlohmann::json& value);
  // The current time in UTC as "1970-01-01T12:00:00Z".
  static std::string getISOTimestamp();

  // ---- State ----

  const std::vector<nlohmann::json>& batches() const { return batches_; }
  const nlohmann::json& root() const { return root_; }
  const nlohmann::json& events() const { return events_; }

 private:
  enum class DataFileOutcome { Posted, Skipped, PostFailed };
  DataFileOutcome processOneDataFile(const std::string& folder, const std::string& withName);

  Poster post_;
  std::optional<std::string> hostID_;
  std::vector<nlohmann::json> batches_;
  nlohmann::json root_ = nlohmann::json::object();
  nlohmann::json events_ = nlohmann::json::array();
};
