#pragma once
// The one object through which the program reports usage. It keeps the user's consent, a persistent host
// identifier and a per-launch session identifier, and turns each reportable happening into a JSON event
// record. The records go into the batch its AnalyticsStore is filling; at the end of the run the store
// posts the closed batches to the analytics endpoint, or keeps them as data files for a later run.
//
// Nothing is recorded unless the user has accepted analytics, except the consent record itself. Recording
// is in memory only; the disk and the network are touched in initialize() and uninitialize().
// Everything runs on the main thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/AnalyticsStore.h"
#include "analytics/ForegroundMonitor.h"
#include "analytics/MiscUtils.h"

// The fixed values of consent and identity; those of batches and data files are with AnalyticsStore.
namespace analytics {

// User-defaults keys.
inline constexpr char kPromptKey[] = "analyticsPrompt";    // non-zero once the consent question was answered
inline constexpr char kOptInKey[] = "analyticsOptIn";      // the answer: 0 declined, 1 accepted
inline constexpr char kHostClassKey[] = "hostClass";       // the host identifier, scrambled

// Consent states.
inline constexpr int32_t kOptInUnasked = -1;
inline constexpr int32_t kOptInDeclined = 0;
inline constexpr int32_t kOptInAccepted = 1;

}  // namespace analytics

class AnalyticsManager final : public ForegroundMonitorDelegate {
 public:
  // What the manager asks of the foreground monitor. Production wires it to ForegroundMonitor's singleton;
  // tests put a recorder in its place.
  class Foreground {
   public:
    virtual ~Foreground() = default;
    virtual void setDelegate(ForegroundMonitorDelegate* delegate) = 0;
    virtual ForegroundMonitorDelegate* delegate() const = 0;
    virtual void startForegroundMonitor() = 0;
    virtual void stopForegroundMonitor() = 0;
  };

  // The host facts of the envelope and the host information record (MiscUtils in production).
  class HostProbes {
   public:
    virtual ~HostProbes() = default;
    virtual std::string getApplicationVersion() = 0;
    virtual std::string getMacOSVersion() = 0;
    virtual std::vector<MonitorInfo> getMonitors() = 0;
    virtual std::string getLCID() = 0;
    virtual std::vector<int32_t> getInstalledApplications() = 0;
    virtual std::vector<MouseInfo> getInstalledMice() = 0;
  };

  // The transfer is the store's; it is among the seams so that the program wires the manager alone.
  using Poster = AnalyticsStore::Poster;

  struct Seams {
    Foreground* foreground = nullptr;
    HostProbes* host = nullptr;
    Poster post;
  };
  // The process-wide manager, made on first use and never destroyed. The application shell defines it,
  // with the production seams: the real foreground monitor, the real probes, the real transfer.
  static AnalyticsManager* getInstance();

  // The program uses getInstance(); tests and benchmarks make managers of their own.
  explicit AnalyticsManager(Seams seams);
  ~AnalyticsManager() override;
  AnalyticsManager(const AnalyticsManager&) = delete;
  AnalyticsManager& operator=(const AnalyticsManager&) = delete;

  // ---- Lifecycle and consent ----

  // At launch: reads the consent, makes the identifiers, posts data files left by earlier runs, becomes
  // the foreground monitor's delegate and begins the first batch. Does nothing when already initialized.
  void initialize();
  // At termination: closes the batch and posts every closed batch (blocking while it does). Does nothing
  // unless initialized.
  void uninitialize();

  // -1 not asked yet, 0 declined, 1 accepted.
  int32_t getOptIn() const { return optIn_; }
  // Stores a new answer (0 or 1), records the consent record, closes the batch and begins a new one under
  // the new answer. Any other value, or the current one, changes nothing. Returns the answer in force.
  int32_t setOptIn(int32_t optIn);

  // ---- Event records ----

  void addAnalyticsEvent();
  void addWindowEvent(bool opened);
  void addHostInfoEvent();
  void addEffectStartedEvent(int32_t size);
  // `reason` is the gesture machine's HighlightStopReason.
  void addEffectStoppedEvent(uint8_t reason);
  void addEffectResizedEvent(int32_t size);
  void addOnboardingEvent();
  // Link numbers 1 feedback, 2 support, 3 privacy policy, 4 licence agreement; others record nothing.
  void addLinkEvent(int32_t link);
  // Errors are not reported; kept so that callers have one place to send them should that change.
  void addErrorOccurredEvent(std::string_view error);
  void foregroundChange(const std::string& application, const std::optional<std::string>& withTab) override;

  // ---- Batches ----

  // Begins a batch: a new envelope and no records; under consent, the host information and window records.
  void initializeLog();
  // Closes the batch being filled into `batches`; a batch without records is never made.
  void generateLog() { store_.generateLog(); }

  // ---- Data files: the store's, reachable here for those that hold only the manager ----

  int32_t saveAnalyticsData(nlohmann::json batch) { return store_.saveAnalyticsData(std::move(batch)); }
  int32_t processAnalyticsDataDir() { return store_.processAnalyticsDataDir(); }
  int32_t processDataFile(const std::string& folder, const std::string& withName) {
    return store_.processDataFile(folder, withName);
  }
  int32_t createAnalyticsDataDir() { return store_.createAnalyticsDataDir(); }
  void generateKey(uint8_t* key) const { store_.generateKey(key); }

  // ---- Identifiers and helpers ----

  bool retrieveSessionID();
  bool retrieveUserID();
  static std::string redactTabName(const std::string& tabName);
  // The current time in UTC as "1970-01-01T12:00:00Z", as the records and the batches are stamped.
  std::string getISOTimestamp() const { return AnalyticsStore::getISOTimestamp(); }

  // Two hexadecimal characters to one byte, the first the high four bits; other characters count as 0.
  static void ascii(const char* ascii, uint8_t* toHex);
  // One byte to two upper-case hexadecimal characters, high four bits first.
  static void hex(uint8_t hex, char* toASCII);
  // The 16 bytes of a GUID text (8-4-4-4-12 hexadecimal digits). False, with `toHex` unspecified, when
  // the text is not in that form.
  static bool guidASCII(std::string_view guidASCII, std::array<uint8_t, 16>& toHex);
  // The 36-character upper-case GUID text of 16 bytes.
  static std::string guidHex(const std::array<uint8_t, 16>& guidHex);
  // The scrambling of the stored host identifier, and its inverse.
  static void encodeData(std::array<uint8_t, 16>& data);
  static void decodeData(std::array<uint8_t, 16>& data);

  // The text that is posted and stored.
  static std::string serialize(const nlohmann::json& value) { return AnalyticsStore::serialize(value); }

  // ---- State ----

  bool initialized() const { return initialized_; }
  const std::optional<std::string>& userID() const { return userID_; }
  const std::optional<std::string>& sessionID() const { return sessionID_; }
  const std::vector<nlohmann::json>& batches() const { return store_.batches(); }
  const nlohmann::json& root() const { return store_.root(); }
  const nlohmann::json& events() const { return store_.events(); }
  int64_t effectStart() const { return effectStart_; }

 private:
  // Adds the fields every record ends with and appends it to the batch being filled.
  void appendRecord(nlohmann::json record);

  Foreground* foreground_;
  HostProbes* host_;
  AnalyticsStore store_;

  bool initialized_ = false;
  std::optional<std::string> userID_;
  std::optional<std::string> sessionID_;
  int32_t optIn_ = analytics::kOptInUnasked;
  int64_t effectStart_ = 0;
};
