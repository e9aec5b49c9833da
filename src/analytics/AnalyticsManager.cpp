#include "analytics/AnalyticsManager.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <utility>

#include "analytics/LinkNumbers.h"
#include "input/HighlightTypes.h"
#include "platform/Guid.h"
#include "platform/Platform.h"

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
constexpr char kLogBadHostClass[] = "The stored host identifier is not a GUID; making a new one";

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

}  // namespace

// ---- Construction ----

AnalyticsManager::AnalyticsManager(Seams seams)
    : foreground_(seams.foreground), host_(seams.host), store_(std::move(seams.post)) {}

AnalyticsManager::~AnalyticsManager() {
  // The monitor does not own its delegate: leave it no dangling pointer.
  if (foreground_ != nullptr && foreground_->delegate() == this) foreground_->setDelegate(nullptr);
}

// ---- Lifecycle and consent ----

void AnalyticsManager::initialize() {
  if (initialized_) return;
  store_.discardBatches();

  platform::UserDefaults& defaults = platform::userDefaults();
  optIn_ = defaults.integerForKey(analytics::kPromptKey) != 0
               ? static_cast<int32_t>(defaults.integerForKey(analytics::kOptInKey))
               : analytics::kOptInUnasked;

  retrieveSessionID();
  retrieveUserID();

  // Batches stored by earlier runs were made under consent; they go out now whatever the answer is today.
  store_.createAnalyticsDataDir();
  store_.processAnalyticsDataDir();

  foreground_->setDelegate(this);
  initializeLog();
  initialized_ = true;
}

void AnalyticsManager::uninitialize() {
  if (!initialized_) return;
  addWindowEvent(false);
  store_.generateLog();
  store_.postLogs();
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
  store_.generateLog();
  initializeLog();
  return optIn_;
}

// ---- Event records ----

void AnalyticsManager::appendRecord(json record) {
  if (sessionID_) record["sessid_ui"] = *sessionID_;
  record["ts"] = getISOTimestamp();
  store_.appendRecord(std::move(record));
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
  const std::vector<MonitorInfo> monitors = host_->getMonitors();
  const std::vector<int32_t> applications = host_->getInstalledApplications();
  const std::vector<MouseInfo> mice = host_->getInstalledMice();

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
  foreground_->startForegroundMonitor();
}

void AnalyticsManager::addEffectStoppedEvent(uint8_t reason) {
  if (optIn_ != analytics::kOptInAccepted) return;
  HPLog(kLogStopped);
  const int64_t now = platform::clock().time();
  foreground_->stopForegroundMonitor();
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
  json envelope = json::object();
  envelope["grp"] = kGroup;
  envelope["app"] = kApp;
  envelope["ver"] = host_->getApplicationVersion();
  if (userID_) envelope["hstid"] = *userID_;
  envelope["os"] = kOs;
  envelope["osver"] = host_->getMacOSVersion();
  envelope["osbit"] = kOsBits;
  envelope["consent"] = optIn_ == analytics::kOptInAccepted;
  if (optIn_ == analytics::kOptInAccepted) {
    if (std::string lcid = host_->getLCID(); !lcid.empty()) envelope["lcid"] = std::move(lcid);
  }
  store_.beginBatch(std::move(envelope));

  if (optIn_ == analytics::kOptInAccepted) {
    addHostInfoEvent();
    addWindowEvent(true);
  }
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
  // The store's data files are encrypted under a key made from this identifier.
  store_.setHostIdentifier(userID_);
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
