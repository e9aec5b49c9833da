#include "analytics/AnalyticsManager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <utility>

#include "analytics/LinkNumbers.h"
#include "analytics/crypt.h"
#include "input/HighlightTypes.h"
#include "platform/Guid.h"
#include "platform/Locations.h"
#include "platform/Platform.h"
#include "update/InetUtils.h"

using nlohmann::json;

namespace {

// The scrambling of the stored host identifier. These must never change: a stored "hostClass" would
// decode to another identifier, and the data files written under the old one could no longer be read.
constexpr std::array<uint8_t, 16> kXorKey = {0x5A, 0xC3, 0x1E, 0x97, 0x6B, 0xD4, 0x28, 0xF1,
                                             0x83, 0x3C, 0xE6, 0x4D, 0xB9, 0x72, 0x0F, 0xA5};
constexpr std::array<uint8_t, 16> kAddKey = {0x17, 0x8E, 0x45, 0xD2, 0x39, 0xA0, 0x6C, 0xFB,
                                             0x24, 0x91, 0x5E, 0xC7, 0x0A, 0xB3, 0x76, 0xED};

// Positions of the hyphens in GUID text, and its length.
constexpr size_t kGuidTextLength = 36;
constexpr size_t kGuidHyphens[] = {8, 13, 18, 23};

// Envelope values.
constexpr char kGroup[] = "cnp";
constexpr char kApp[] = "pallux";
constexpr char kOs[] = "linux";
constexpr char kOsBits[] = "64";

// Record values.
constexpr char kCatApp[] = "app";
constexpr char kCatUi[] = "ui";
constexpr char kCatReport[] = "report";
constexpr char kCatDevice[] = "device";
constexpr char kIdAnalytics[] = "analytics";
constexpr char kIdWindow[] = "wnd";
constexpr char kIdHostInfo[] = "host_info";
constexpr char kIdHighlight[] = "highlight_use";
constexpr char kIdOnboard[] = "onboard";
constexpr char kIdClick[] = "click";
constexpr char kEffectType[] = "halopoint";
constexpr char kOnboardAction[] = "howitworks";
constexpr char kOnboardPid[] = "0xFFFF";
constexpr char kMouseFormat[] = "VID_%04X&PID_%04X";
constexpr char kRedacted[] = "(redacted)";
constexpr size_t kLongestPlainTitle = 19;  // UTF-16 code units

struct LinkTarget {
  int32_t link;
  const char* page;
  const char* element;
};
// In the order of their numbers, from 1.
constexpr LinkTarget kLinks[] = {
    {analytics::kLinkFeedback, "home_pg", "feedback"},
    {analytics::kLinkSupport, "app_settings_pg", "support"},
    {analytics::kLinkPrivacyPolicy, "app_settings_pg", "privacy_policy"},
    {analytics::kLinkLicenseAgreement, "app_settings_pg", "eula"},
};
static_assert(kLinks[0].link == 1 && kLinks[1].link == 2 && kLinks[2].link == 3 && kLinks[3].link == 4);

// Log lines.
constexpr char kLogConsent[] = "Generating analytics event";
constexpr char kLogWindow[] = "Generating window information";
constexpr char kLogHostInfo[] = "Generating host information";
constexpr char kLogStarted[] = "Highlight started";
constexpr char kLogStopped[] = "Highlight stopped";
constexpr char kLogResized[] = "Highlight resized to %d";
constexpr char kLogOnboarding[] = "Onboarding played";
constexpr char kLogLink[] = "Link %d selected";
constexpr char kLogForeground[] = "Foreground application changed to ";
constexpr char kLogTab[] = "  tab ";
constexpr char kLogPostFailed[] = "Unable to post analytics data";
constexpr char kLogStoreFailed[] = "Unable to store analytics data; the batch is dropped";
constexpr char kLogBadHostClass[] = "The stored host identifier is not a GUID; making a new one";
constexpr char kLogBadDataFile[] = "Analytics data file %s %s; left in place";
constexpr char kLogRefused[] = "The analytics server refused the data (HTTP %d); it is dropped";

// How an effect ended, as the "disinter" field says it.
const char* stopReasonText(uint8_t reason) {
  switch (reason) {
    case HighlightStopReasonEscape:
      return "esc";
    case HighlightStopReasonScreenChange:
      return "screen";
    default:
      return "btn";
  }
}

// The part of `text` after the last " - " (or " | ", or " : ") when it has one, pieces taken from the
// left without overlap, as splitting the title at every separator would give them.
std::optional<std::string> lastPiece(const std::string& text, std::string_view separator) {
  size_t from = 0;
  std::optional<size_t> lastEnd;
  for (size_t at = text.find(separator, from); at != std::string::npos; at = text.find(separator, from)) {
    from = at + separator.size();
    lastEnd = from;
  }
  if (!lastEnd) return std::nullopt;
  return text.substr(*lastEnd);
}

// Length as the title's UTF-16 form counts it: characters beyond the basic plane take two units.
size_t utf16Length(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

std::optional<std::string> homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::string(entry->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

// ---- Construction ----

AnalyticsManager::AnalyticsManager(Seams seams) : seams_(std::move(seams)) {}

AnalyticsManager::~AnalyticsManager() {
  // The monitor does not own its delegate: leave it no dangling pointer.
  if (seams_.foreground != nullptr && seams_.foreground->delegate() == this) seams_.foreground->setDelegate(nullptr);
}

// ---- Lifecycle and consent ----

void AnalyticsManager::initialize() {
  if (initialized_) return;
  batches_.clear();

  platform::UserDefaults& defaults = platform::userDefaults();
  optIn_ = defaults.integerForKey(analytics::kPromptKey) != 0
               ? static_cast<int32_t>(defaults.integerForKey(analytics::kOptInKey))
               : analytics::kOptInUnasked;

  retrieveSessionID();
  retrieveUserID();

  // Batches stored by earlier runs were made under consent; they go out now whatever the answer is today.
  createAnalyticsDataDir();
  processAnalyticsDataDir();

  seams_.foreground->setDelegate(this);
  initializeLog();
  initialized_ = true;
}

void AnalyticsManager::uninitialize() {
  if (!initialized_) return;
  addWindowEvent(false);
  generateLog();
  postLogs();
  initialized_ = false;
}

int32_t AnalyticsManager::setOptIn(int32_t optIn) {
  if ((optIn != analytics::kOptInDeclined && optIn != analytics::kOptInAccepted) || optIn == optIn_) return optIn_;

  platform::UserDefaults& defaults = platform::userDefaults();
  defaults.setInteger(analytics::kPromptKey, 1);
  defaults.setInteger(analytics::kOptInKey, optIn);
  defaults.synchronize();
  optIn_ = optIn;

  // The closed batch ends with the consent record and keeps the envelope of the old answer.
  addAnalyticsEvent();
  generateLog();
  initializeLog();
  return optIn_;
}

// ---- Event records ----

void AnalyticsManager::appendRecord(json record) {
  if (sessionID_) record["sessid_ui"] = *sessionID_;
  record["ts"] = getISOTimestamp();
  events_.push_back(std::move(record));
}

void AnalyticsManager::addAnalyticsEvent() {
  // Made whatever the answer is: the server learns of a refusal too.
  HPLog(kLogConsent);
  appendRecord({{"cat", kCatApp}, {"id", kIdAnalytics}, {"optin", optIn_ == analytics::kOptInAccepted ? 1 : 0}});
}

void AnalyticsManager::addWindowEvent(bool opened) {
  if (optIn_ != analytics::kOptInAccepted) return;
  HPLog(kLogWindow);
  appendRecord({{"cat", kCatUi}, {"id", kIdWindow}, {"wndaction", opened ? "open" : "close"}});
}

void AnalyticsManager::addHostInfoEvent() {
  if (optIn_ != analytics::kOptInAccepted) return;
  HPLog(kLogHostInfo);
  const std::vector<MonitorInfo> monitors = seams_.host->getMonitors();
  const std::vector<int32_t> applications = seams_.host->getInstalledApplications();
  const std::vector<MouseInfo> mice = seams_.host->getInstalledMice();

  json monitorList = json::array();
  for (const MonitorInfo& monitor : monitors) {
    monitorList.push_back({{"vidhorz", monitor.horz}, {"vidvert", monitor.vert}});
  }

  const auto installed = [&](int32_t code) {
    for (const int32_t found : applications) {
      if (found == code) return 1;
    }
    return 0;
  };
  const json companions = {{"options", installed(MiscUtils::kCompanionOptions)},
                           {"orrery", installed(MiscUtils::kCompanionPresentation)}};

  json usb = json::array();
  for (const MouseInfo& mouse : mice) {
    char text[32];
    std::snprintf(text, sizeof text, kMouseFormat, mouse.vid, mouse.pid);
    usb.push_back(text);
  }

  appendRecord({{"cat", kCatReport},
                {"id", kIdHostInfo},
                {"monitors", std::move(monitorList)},
                {"quilapp", companions},
                {"usb", std::move(usb)}});
}

void AnalyticsManager::addEffectStartedEvent(int32_t size) {
  if (optIn_ != analytics::kOptInAccepted) return;
  HPLog(kLogStarted);
  effectStart_ = platform::clock().time();
  appendRecord(
      {{"cat", kCatDevice}, {"id", kIdHighlight}, {"hlaction", "enable"}, {"type", kEffectType}, {"size", size}});
  // Application switches are reported only while an effect is shown (and consent is given).
  seams_.foreground->startForegroundMonitor();
}

void AnalyticsManager::addEffectStoppedEvent(uint8_t reason) {
  if (optIn_ != analytics::kOptInAccepted) return;
  HPLog(kLogStopped);
  const int64_t now = platform::clock().time();
  seams_.foreground->stopForegroundMonitor();
  // The duration has always been sent as a 32-bit difference of the times' low halves.
  const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(effectStart_));
  appendRecord({{"cat", kCatDevice},
                {"id", kIdHighlight},
                {"hlaction", "disable"},
                {"type", kEffectType},
                {"disinter", stopReasonText(reason)},
                {"dursec", seconds}});
}

void AnalyticsManager::addEffectResizedEvent(int32_t size) {
  if (optIn_ != analytics::kOptInAccepted) return;
  HPLogf(kLogResized, size);
  appendRecord(
      {{"cat", kCatDevice}, {"id", kIdHighlight}, {"hlaction", "resize"}, {"type", kEffectType}, {"size", size}});
}

void AnalyticsManager::addOnboardingEvent() {
  if (optIn_ != analytics::kOptInAccepted) return;
  HPLog(kLogOnboarding);
  appendRecord({{"cat", kCatUi}, {"id", kIdOnboard}, {"obaction", kOnboardAction}, {"pid", kOnboardPid}});
}

void AnalyticsManager::addLinkEvent(int32_t link) {
  if (optIn_ != analytics::kOptInAccepted) return;
  HPLogf(kLogLink, link);
  if (link < 1 || link > static_cast<int32_t>(std::size(kLinks))) return;
  const LinkTarget& target = kLinks[link - 1];
  appendRecord({{"cat", kCatUi}, {"id", kIdClick}, {"pgname", target.page}, {"elemid", target.element}});
}

void AnalyticsManager::addErrorOccurredEvent(std::string_view /*error*/) {}

void AnalyticsManager::foregroundChange(const std::string& application, const std::optional<std::string>& withTab) {
  if (optIn_ != analytics::kOptInAccepted) return;
  HPLog(kLogForeground + application);
  std::string name = application;
  if (withTab) {
    HPLog(kLogTab + *withTab);
    name += ";" + redactTabName(*withTab);
  }
  appendRecord({{"cat", kCatDevice},
                {"id", kIdHighlight},
                {"hlaction", "appswitch"},
                {"type", kEffectType},
                {"appname", std::move(name)}});
}

// ---- Batches ----

void AnalyticsManager::initializeLog() {
  root_ = json::object();
  root_["grp"] = kGroup;
  root_["app"] = kApp;
  root_["ver"] = seams_.host->getApplicationVersion();
  if (userID_) root_["hstid"] = *userID_;
  root_["os"] = kOs;
  root_["osver"] = seams_.host->getMacOSVersion();
  root_["osbit"] = kOsBits;
  root_["consent"] = optIn_ == analytics::kOptInAccepted;
  events_ = json::array();

  if (optIn_ == analytics::kOptInAccepted) {
    if (std::string lcid = seams_.host->getLCID(); !lcid.empty()) root_["lcid"] = std::move(lcid);
    addHostInfoEvent();
    addWindowEvent(true);
  }
}

void AnalyticsManager::generateLog() {
  if (events_.empty()) return;
  root_["evts"] = events_;
  batches_.push_back(root_);
}

void AnalyticsManager::postLogs() {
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

std::string AnalyticsManager::serialize(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- Data files ----

int32_t AnalyticsManager::saveAnalyticsData(json batch) {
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
    if (writeNewFile(*path, text)) return 1;
    if (errno != EEXIST) return 0;
  }
  return 0;
}

bool AnalyticsManager::writeNewFile(const std::string& path, const std::string& bytes) {
  // Never write into an existing file: leftover bytes past our end would corrupt the batch.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, analytics::kDataFilePermissions);
  if (fd < 0) return false;

  bool ok = true;
  size_t written = 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // The program is about to end: the bytes must be on disk, not only in the cache.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    // A partial file would later decrypt to a damaged batch.
    const int saved = errno;
    ::unlink(path.c_str());
    errno = saved == EEXIST ? EIO : saved;
  }
  return ok;
}

int32_t AnalyticsManager::processAnalyticsDataDir() {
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

int32_t AnalyticsManager::processDataFile(const std::string& folder, const std::string& withName) {
  return processOneDataFile(folder, withName) == DataFileOutcome::Posted ? 1 : 0;
}

AnalyticsManager::DataFileOutcome AnalyticsManager::processOneDataFile(const std::string& folder,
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

int32_t AnalyticsManager::postAnalyticsData(const char* data, int32_t len) {
  // A refusal for good is non-zero like a delivery: keeping the data would only send it again, forever.
  const int result = seams_.post(analyticsEndpoint(), data, len);
  if (HttpPostRefused(result)) HPLogf(kLogRefused, result);
  return result;
}

std::string AnalyticsManager::analyticsEndpoint() const {
  return platform::userDefaults().stringForKey(analytics::kEndpointKey).value_or(analytics::kDefaultEndpoint);
}

int32_t AnalyticsManager::createAnalyticsDataDir() {
  const std::optional<std::string> folder = getAnalyticsDataPath();
  if (!folder) return 0;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  return std::filesystem::is_directory(*folder, error) ? 1 : 0;
}

std::optional<std::string> AnalyticsManager::getAnalyticsDataPath() const {
  const std::optional<std::string> home = homeFolder();
  if (!home) return std::nullopt;
  return platform::analyticsDataDirectory(*home);
}

std::optional<std::string> AnalyticsManager::genDataFileName() const {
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

int32_t AnalyticsManager::generateSeed() const {
  // Without a host identifier the seed is 0; the program makes one at every launch, so that is rare.
  return AnalyticsKeySeed(userID_.value_or(std::string()));
}

void AnalyticsManager::generateKey(uint8_t* key) const {
  AnalyticsKeyFromSeed(static_cast<uint32_t>(generateSeed()), key);
}

// ---- Identifiers ----

bool AnalyticsManager::retrieveSessionID() {
  try {
    sessionID_ = platform::makeGuid();
  } catch (const std::exception&) {
    sessionID_.reset();
  }
  return sessionID_.has_value();
}

bool AnalyticsManager::retrieveUserID() {
  platform::UserDefaults& defaults = platform::userDefaults();
  std::array<uint8_t, 16> bytes{};
  std::optional<std::string> stored = defaults.stringForKey(analytics::kHostClassKey);
  if (stored && !guidASCII(*stored, bytes)) {
    HPLog(kLogBadHostClass);
    stored.reset();
  }
  if (!stored) {
    std::string fresh;
    try {
      fresh = platform::makeGuid();
    } catch (const std::exception&) {
      return false;
    }
    if (!guidASCII(fresh, bytes)) return false;
    encodeData(bytes);
    defaults.setString(analytics::kHostClassKey, guidHex(bytes));
    defaults.synchronize();
  }
  decodeData(bytes);
  userID_ = guidHex(bytes);
  return true;
}

// ---- Helpers ----

std::string AnalyticsManager::redactTabName(const std::string& tabName) {
  for (const char* word : {"Mail", "Chat", "Calendar"}) {
    if (tabName.find(word) != std::string::npos) return word;
  }
  for (const char* separator : {" - ", " | ", " : "}) {
    if (std::optional<std::string> piece = lastPiece(tabName, separator)) return *piece;
  }
  return utf16Length(tabName) <= kLongestPlainTitle ? tabName : kRedacted;
}

std::string AnalyticsManager::getISOTimestamp() const {
  const auto now = static_cast<time_t>(platform::clock().time());
  tm parts{};
  // Room beyond the 20 characters of a four-digit year, so that no clock value leaves the text unfinished.
  char text[64];
  if (::gmtime_r(&now, &parts) == nullptr) return "1970-01-01T00:00:00Z";
  const size_t length = std::strftime(text, sizeof text, "%FT%TZ", &parts);
  return std::string(text, length);
}

void AnalyticsManager::ascii(const char* ascii, uint8_t* toHex) {
  const auto value = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 0;
  };
  *toHex = static_cast<uint8_t>((value(ascii[0]) << 4) | value(ascii[1]));
}

void AnalyticsManager::hex(uint8_t hex, char* toASCII) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  toASCII[0] = kDigits[hex >> 4];
  toASCII[1] = kDigits[hex & 0x0F];
}

bool AnalyticsManager::guidASCII(std::string_view guidASCII, std::array<uint8_t, 16>& toHex) {
  // Checked whole before any byte is taken: the stored text comes from a file the user can edit.
  if (guidASCII.size() != kGuidTextLength) return false;
  const auto isHyphenPosition = [](size_t i) {
    for (const size_t hyphen : kGuidHyphens) {
      if (i == hyphen) return true;
    }
    return false;
  };
  for (size_t i = 0; i < kGuidTextLength; ++i) {
    const bool ok = isHyphenPosition(i) ? guidASCII[i] == '-'
                                        : std::isxdigit(static_cast<unsigned char>(guidASCII[i])) != 0;
    if (!ok) return false;
  }
  size_t byte = 0;
  for (size_t i = 0; i < kGuidTextLength; i += isHyphenPosition(i) ? 1 : 2) {
    if (!isHyphenPosition(i)) ascii(&guidASCII[i], &toHex[byte++]);
  }
  return true;
}

std::string AnalyticsManager::guidHex(const std::array<uint8_t, 16>& guidHex) {
  std::string text;
  text.reserve(kGuidTextLength);
  for (size_t i = 0; i < guidHex.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    char pair[2];
    hex(guidHex[i], pair);
    text.append(pair, 2);
  }
  return text;
}

void AnalyticsManager::encodeData(std::array<uint8_t, 16>& data) {
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((data[i] ^ kXorKey[i]) + kAddKey[i]);
}

void AnalyticsManager::decodeData(std::array<uint8_t, 16>& data) {
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((data[i] - kAddKey[i]) ^ kXorKey[i]);
}
