#include "shell/Bridge.h"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace bridge {
namespace {

struct Request {
  std::string req;
  nlohmann::json params;  // null when absent
};

// The request when `message` is a JSON object carrying `bridgeName` as its type; absent otherwise.
// Invalid UTF-8 fails the parse, as it must: the page never sends it, so it is not our page talking.
std::optional<Request> parse(std::string_view message, std::string_view bridgeName) {
  nlohmann::json value = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  const auto type = value.find("type");
  if (type == value.end() || !type->is_string() || type->get_ref<const std::string&>() != bridgeName) {
    return std::nullopt;
  }
  const auto req = value.find("req");
  if (req == value.end() || !req->is_string()) return std::nullopt;
  Request request{req->get<std::string>(), nullptr};
  if (const auto params = value.find("params"); params != value.end()) request.params = *params;
  return request;
}

// The "optIn" parameter as an int. A missing or malformed value is no answer at all: treating it as
// 0 would withdraw the user's consent on a request they never made.
std::optional<int32_t> optInParameter(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto value = params.find("optIn");
  if (value == params.end()) return std::nullopt;
  if (value->is_number_unsigned()) {
    // Read as a signed number, one beyond the int64 range would wrap around into a small one.
    const uint64_t number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(number);
  }
  if (value->is_number_integer()) {
    const int64_t number = value->get<int64_t>();
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<int32_t>(number);
  }
  if (value->is_number_float()) {
    // JavaScript has one number type; 1.0 is 1, 0.5 is nothing we asked for.
    const double number = value->get<double>();
    if (number != number || number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max() || static_cast<double>(static_cast<int32_t>(number)) != number) {
      return std::nullopt;
    }
    return static_cast<int32_t>(number);
  }
  return std::nullopt;
}

}  // namespace

std::string handleSettingsRequest(std::string_view message, std::string_view defaultText, SettingsActions& actions) {
  std::string answer(defaultText);
  const std::optional<Request> request = parse(message, kSettingsBridge);
  if (!request) return answer;
  const std::string& req = request->req;
  if (req == "getVersion") {
    answer = actions.getVersion();
  } else if (req == "getUpdateStatus") {
    answer = actions.getUpdateStatus();
  } else if (req == "getOptIn") {
    answer = std::to_string(actions.getOptIn());
  } else if (req == "setOptIn") {
    if (const std::optional<int32_t> optIn = optInParameter(request->params)) {
      answer = std::to_string(actions.setOptIn(*optIn));
    }
  } else if (req == "feedback") {
    actions.openLink(kLinkFeedback);
  } else if (req == "privacyPolicy") {
    actions.openLink(kLinkPrivacyPolicy);
  } else if (req == "licenseAgreement") {
    actions.openLink(kLinkLicenseAgreement);
  } else if (req == "support") {
    actions.openLink(kLinkSupport);
  } else if (req == "tutorial") {
    actions.addOnboardingEvent();
  }
  return answer;
}

std::string handlePromptRequest(std::string_view message, std::string_view defaultText, PromptActions& actions) {
  // The answer is made before acting: accepting or rejecting quits the program.
  std::string answer(defaultText);
  const std::optional<Request> request = parse(message, kPromptBridge);
  if (!request) return answer;
  if (request->req == "getSession") {
    answer = actions.getSession();
  } else if (request->req == "accept") {
    actions.acceptPrompt(true);
  } else if (request->req == "reject") {
    actions.acceptPrompt(false);
  }
  return answer;
}

}  // namespace bridge
