#pragma once
// The request bridge between our web pages and the program. A page calls prompt(request, defaultText)
// with a JSON object {"type": bridge name, "req": request name, "params": {...}}; the answer is the
// prompt's return value. Requests that are not ours, not understood or malformed are answered with the
// default text and do nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "analytics/LinkNumbers.h"

namespace bridge {

inline constexpr std::string_view kSettingsBridge = "PalluxNative";
inline constexpr std::string_view kPromptBridge = "PalluxPrompt";

// Link numbers that analytics records for the settings page's links.
using analytics::kLinkFeedback;
using analytics::kLinkLicenseAgreement;
using analytics::kLinkPrivacyPolicy;
using analytics::kLinkSupport;

// What the settings page's requests act on.
class SettingsActions {
 public:
  virtual ~SettingsActions() = default;
  virtual std::string getVersion() = 0;
  // Why the last update failed, in a sentence; empty when there is nothing to say.
  virtual std::string getUpdateStatus() { return {}; }
  virtual int32_t getOptIn() = 0;
  virtual int32_t setOptIn(int32_t optIn) = 0;
  // Records the link and opens its page in the user's browser.
  virtual void openLink(int32_t link) = 0;
  virtual void addOnboardingEvent() = 0;
};

// What the permission page's requests act on.
class PromptActions {
 public:
  virtual ~PromptActions() = default;
  virtual void acceptPrompt(bool accepted) = 0;
  // The session the page explains: JSON, see session::describe. Empty: the page keeps its own text.
  virtual std::string getSession() { return {}; }
};

// Each returns the answer for the page: exactly one per request, whatever the request holds.
std::string handleSettingsRequest(std::string_view message, std::string_view defaultText, SettingsActions& actions);
std::string handlePromptRequest(std::string_view message, std::string_view defaultText, PromptActions& actions);

}  // namespace bridge
