// The web request bridge of both windows, as one table: what each request answers and what it does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/RecordedShell.h"
#include "shell/MainViewController.h"
#include "shell/PromptViewController.h"

using platform::headless::HeadlessPlatform;
using platform::headless::RecordedShell;
using platform::headless::RecordedWebWindow;

namespace {

using Calls = std::vector<std::string>;

// Records every analytics call the settings controller makes as one text line each, in call order,
// so a case can compare the whole list with its calls column; initialize and uninitialize leave no
// record.
struct AnalyticsRecorder final : shell::Analytics {
  Calls calls;
  // Starts at -1, which getOptIn reports as is: the OptInNeverAsked row expects the answer "-1",
  // and an out-of-range setOptIn leaves it there.
  int32_t optIn = -1;
  void initialize() override {}
  void uninitialize() override {}
  int32_t getOptIn() override { return optIn; }
  // As the analytics manager does: only 0 and 1 change the answer; the answer in force comes back.
  int32_t setOptIn(int32_t value) override {
    // The call is recorded before the value is checked, so SetOptInOutOfRangeKeepsTheAnswer still
    // sees "setOptIn 5" in the list while the answer stays "-1".
    calls.push_back("setOptIn " + std::to_string(value));
    if (value == 0 || value == 1) optIn = value;
    return optIn;
  }
  // Links are recorded by their number; the table expects 1 for feedback, 2 for support, 3 for the
  // privacy policy and 4 for the licence agreement.
  void addLinkEvent(int32_t link) override { calls.push_back("link " + std::to_string(link)); }
  void addOnboardingEvent() override { calls.push_back("onboarding"); }
};

// The permission page's delegate: each acceptPrompt call becomes "accept" or "reject", in order.
struct PromptRecorder final : bridge::PromptActions {
  Calls calls;
  void acceptPrompt(bool accepted) override { calls.push_back(accepted ? "accept" : "reject"); }
};

// Chooses which of the two controllers answers a row's message.
enum class Page { Settings, Prompt };

// One row of the table; its name becomes the test's name through the lambda that ends the suite,
// so every name must be distinct and usable there.
struct Case {
  const char* name;
  Page page;
  std::string message;
  // kDefault here means the controller handed back the default it was given instead of an answer
  // of its own.
  std::string answer;
  Calls calls;          // analytics or prompt actions, in order
  // The URLs the shell must have been asked to open, compared with RecordedShell's list in order.
  Calls openedURLs;
};

// Passed as the default answer to every request, so any row expecting it shows that the controller
// gave no answer of its own.
const std::string kDefault = "the default";
constexpr char kUpdateFailure[] = "The update to version 2.0 failed: administrator rights were refused";

// Builds a settings-bridge request; params are pasted in as raw JSON, so a row can send text, an
// array or junk there. settings("setOptIn", R"({"optIn":1})") gives
// {"type":"PalluxNative","req":"setOptIn","params":{"optIn":1}}, and an empty params leaves the
// key out.
std::string settings(const std::string& req, const std::string& params = "") {
  return R"({"type":"PalluxNative","req":")" + req + "\"" + (params.empty() ? "" : ",\"params\":" + params) + "}";
}

class BridgeTest : public ::testing::TestWithParam<Case> {};

// Each row gets a fresh platform, shell, window, recorders and both controllers on that one
// window, so no recorded call carries over between rows.
TEST_P(BridgeTest, AnswersOnceAndActsAsTheTableSays) {
  const Case& c = GetParam();
  // Constructed first, so it is destroyed after every object the test makes below it.
  HeadlessPlatform platform;
  RecordedShell shell;
  RecordedWebWindow view({"test", 100, 100});
  AnalyticsRecorder analytics;
  PromptRecorder delegate;
  // The last argument supplies the update status text on request; here it always returns
  // kUpdateFailure.
  MainViewController settingsController(view, analytics, shell, [] { return std::string(kUpdateFailure); });
  PromptViewController promptController(view, &delegate);

  const std::string answer = c.page == Page::Settings ? settingsController.answer(c.message, kDefault)
                                                      : promptController.answer(c.message, kDefault);
  EXPECT_EQ(answer, c.answer);
  // Only the recorder of the controller that answered is compared with the row's calls.
  EXPECT_EQ(c.page == Page::Settings ? analytics.calls : delegate.calls, c.calls);
  EXPECT_EQ(shell.openedURLs, c.openedURLs);
  // Neither page reaches the other window's actions.
  EXPECT_TRUE(c.page == Page::Settings ? delegate.calls.empty() : analytics.calls.empty());
}

// The final lambda turns each row's name into the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Requests, BridgeTest,
    ::testing::Values(
        // The settings page.
        Case{"Version", Page::Settings, settings("getVersion"), "1.1.2", {}, {}},
        Case{"UpdateStatus", Page::Settings, settings("getUpdateStatus"), kUpdateFailure, {}, {}},
        Case{"OptInNeverAsked", Page::Settings, settings("getOptIn"), "-1", {}, {}},
        Case{"SetOptInAccepts", Page::Settings, settings("setOptIn", R"({"optIn":1})"), "1", {"setOptIn 1"}, {}},
        Case{"SetOptInDeclines", Page::Settings, settings("setOptIn", R"({"optIn":0})"), "0", {"setOptIn 0"}, {}},
        Case{"SetOptInWholeFloat", Page::Settings, settings("setOptIn", R"({"optIn":1.0})"), "1", {"setOptIn 1"}, {}},
        Case{"SetOptInOutOfRangeKeepsTheAnswer", Page::Settings, settings("setOptIn", R"({"optIn":5})"), "-1",
             {"setOptIn 5"}, {}},
        Case{"Feedback", Page::Settings, settings("feedback"), kDefault, {"link 1"}, {feedbackUrl}},
        Case{"Support", Page::Settings, settings("support"), kDefault, {"link 2"}, {supportLink}},
        Case{"PrivacyPolicy", Page::Settings, settings("privacyPolicy"), kDefault, {"link 3"}, {privacyPolicyLink}},
        Case{"Licence", Page::Settings, settings("licenseAgreement"), kDefault, {"link 4"}, {eulaLink}},
        Case{"TutorialOpensNothing", Page::Settings, settings("tutorial"), kDefault, {"onboarding"}, {}},
        Case{"UnknownRequest", Page::Settings, settings("openEverything"), kDefault, {}, {}},
        Case{"ParamsOfOtherRequestsIgnored", Page::Settings, settings("getOptIn", R"("junk")"), "-1", {}, {}},
        // setOptIn without a usable answer changes nothing: no consent is withdrawn by accident.
        Case{"SetOptInWithoutParams", Page::Settings, settings("setOptIn"), kDefault, {}, {}},
        Case{"SetOptInWithoutOptIn", Page::Settings, settings("setOptIn", "{}"), kDefault, {}, {}},
        Case{"SetOptInText", Page::Settings, settings("setOptIn", R"({"optIn":"1"})"), kDefault, {}, {}},
        Case{"SetOptInFraction", Page::Settings, settings("setOptIn", R"({"optIn":0.5})"), kDefault, {}, {}},
        Case{"SetOptInHuge", Page::Settings, settings("setOptIn", R"({"optIn":4294967297})"), kDefault, {}, {}},
        // Beyond the signed 64-bit range a number is still whole: it must not wrap into a small one.
        Case{"SetOptInBeyondInt64", Page::Settings, settings("setOptIn", R"({"optIn":18446744073709551615})"),
             kDefault, {}, {}},
        Case{"SetOptInFromAPageNumberBeyondInt64", Page::Settings,
             settings("setOptIn", R"({"optIn":18446744073709550000})"), kDefault, {}, {}},
        Case{"SetOptInParamsNotObject", Page::Settings, settings("setOptIn", "[1]"), kDefault, {}, {}},
        // Malformed requests, and the other window's bridge.
        Case{"NotJSON", Page::Settings, "getVersion", kDefault, {}, {}},
        Case{"Empty", Page::Settings, "", kDefault, {}, {}},
        Case{"JSONNotObject", Page::Settings, R"(["PalluxNative","getVersion"])", kDefault, {}, {}},
        Case{"InvalidUTF8", Page::Settings, "{\"type\":\"PalluxNative\",\"req\":\"getVersion\xff\"}", kDefault, {}, {}},
        Case{"NoType", Page::Settings, R"({"req":"feedback"})", kDefault, {}, {}},
        Case{"TypeNotText", Page::Settings, R"({"type":1,"req":"feedback"})", kDefault, {}, {}},
        Case{"ReqNotText", Page::Settings, R"({"type":"PalluxNative","req":["feedback"]})", kDefault, {}, {}},
        Case{"PromptBridgeOnSettings", Page::Settings, R"({"type":"PalluxPrompt","req":"getVersion"})", kDefault, {}, {}},
        // The permission page.
        Case{"Accept", Page::Prompt, R"({"type":"PalluxPrompt","req":"accept"})", kDefault, {"accept"}, {}},
        Case{"Reject", Page::Prompt, R"({"type":"PalluxPrompt","req":"reject"})", kDefault, {"reject"}, {}},
        Case{"PromptUnknown", Page::Prompt, R"({"type":"PalluxPrompt","req":"grant"})", kDefault, {}, {}},
        Case{"SettingsBridgeOnPrompt", Page::Prompt, R"({"type":"PalluxNative","req":"accept"})", kDefault, {}, {}},
        Case{"PromptNotJSON", Page::Prompt, "accept", kDefault, {}, {}}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A prompt controller given no delegate still returns the page's default for an accept.
TEST(BridgeWithoutDelegate, ThePermissionPageStillGetsItsAnswer) {
  HeadlessPlatform platform;
  RecordedWebWindow view({"test", 100, 100});
  PromptViewController controller(view, nullptr);
  // The request goes through the window's prompt rather than answer, so the controller must have
  // been attached by viewDidLoad first.
  controller.viewDidLoad();
  EXPECT_EQ(view.prompt(R"({"type":"PalluxPrompt","req":"accept"})", "d"), "d");
}

}  // namespace
