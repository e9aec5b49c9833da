// A request from one of our web pages, through both bridges. The page is web content and can send any
// text; the one request that changes something the user decided (setOptIn) must pass on exactly the
// number the page sent, or nothing.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "shell/Bridge.h"

namespace {

struct Settings final : bridge::SettingsActions {
  std::optional<int32_t> optInSet;
  int calls = 0;
  std::string getVersion() override {
    ++calls;
    return "1.1.2";
  }
  int32_t getOptIn() override {
    ++calls;
    return 1;
  }
  int32_t setOptIn(int32_t optIn) override {
    ++calls;
    optInSet = optIn;
    return optIn;
  }
  void openLink(int32_t link) override {
    ++calls;
    if (link < bridge::kLinkFeedback || link > bridge::kLinkLicenseAgreement) fuzzsupport::fail("unknown link number");
  }
  void addOnboardingEvent() override { ++calls; }
};

struct Prompt final : bridge::PromptActions {
  int calls = 0;
  void acceptPrompt(bool) override { ++calls; }
};

// Whether the JSON number `value` is exactly `number`.
bool sameNumber(const nlohmann::json& value, int32_t number) {
  if (value.is_number_unsigned()) return number >= 0 && value.get<uint64_t>() == static_cast<uint64_t>(number);
  if (value.is_number_integer()) return value.get<int64_t>() == number;
  if (value.is_number_float()) return value.get<double>() == static_cast<double>(number);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::installQuietPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const std::string_view defaultText = "default";

  Settings settings;
  const std::string settingsAnswer = bridge::handleSettingsRequest(message, defaultText, settings);
  if (settings.calls > 1) fuzzsupport::fail("one request acted more than once");
  if (settings.optInSet) {
    const nlohmann::json request = nlohmann::json::parse(message, nullptr, false);
    if (!request.is_object() || !request.contains("params") || !request["params"].is_object() ||
        !request["params"].contains("optIn") || !sameNumber(request["params"]["optIn"], *settings.optInSet)) {
      fuzzsupport::fail("setOptIn was given a number the page did not send");
    }
    if (settingsAnswer != std::to_string(*settings.optInSet)) fuzzsupport::fail("setOptIn's answer is not the result");
  }

  Prompt prompt;
  const std::string promptAnswer = bridge::handlePromptRequest(message, defaultText, prompt);
  if (prompt.calls > 1) fuzzsupport::fail("one request acted more than once");
  if (promptAnswer != defaultText) fuzzsupport::fail("the permission page got an answer other than the default");
  return 0;
}
