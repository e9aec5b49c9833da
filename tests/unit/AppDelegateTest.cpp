// The launch and termination order on the headless platform, with recorders in place of the update
// check, analytics, the gesture machine and the check for global input.
#include "shell/AppDelegate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Bundle.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/RecordedShell.h"
#include "support/TempDir.h"

using platform::headless::HeadlessPlatform;
using platform::headless::RecordedShell;

namespace {

using Calls = std::vector<std::string>;

// Stands in for three seams at once (update check, analytics and the check for global input), so
// the calls to all three land in one ordered list and a test can compare their sequence directly.
struct Recorders final : shell::Updates, shell::Analytics, shell::Trust {
  Calls calls;
  // The values the three update steps return, set per case by the parameterised test so that each
  // branch of the launch's update handling can be reached.
  int checkResult = 0, performResult = 0, finishResult = 0;
  // The consent that getOptIn reports: the trust cases use -1 for never asked, 0 for declined and
  // 1 for accepted, and the settings page's getOptIn request at the Settings test answers with
  // this value, "1".
  int32_t optIn = 1;
  bool trusted = true;
  std::shared_ptr<HighlightManager::MainWindow> mainWindow;

  // Records the URL and the temporary root in one string, so the first test can check both the
  // stored update URL and the seams' temporaryDirectory in a single comparison.
  int CheckForUpdate(const char* url, const char* tempRoot) override {
    calls.push_back(std::string("update.check ") + url + " " + tempRoot);
    return checkResult;
  }
  int PerformUpdate() override { calls.push_back("update.perform"); return performResult; }
  int FinishUpdate() override { calls.push_back("update.finish"); return finishResult; }

  void initialize() override { calls.push_back("analytics.initialize"); }
  void uninitialize() override { calls.push_back("analytics.uninitialize"); }
  int32_t getOptIn() override { return optIn; }
  int32_t setOptIn(int32_t value) override { return optIn = value; }
  void addLinkEvent(int32_t link) override { calls.push_back("analytics.link " + std::to_string(link)); }
  void addOnboardingEvent() override { calls.push_back("analytics.onboarding"); }

  // The reason is written only when trust is refused; the prompt path then expects this exact text
  // in the platform log.
  bool isProcessTrusted(std::string& whyNot) override {
    calls.push_back("trust");
    if (!trusted) whyNot = "input: recorded: no global input";
    return trusted;
  }
};

// The gesture machine's part of the recorder: its names clash with analytics', so it lives apart.
struct HighlightRecorder final : shell::Highlight {
  // Holds a reference to the Recorders' list, so highlight calls interleave with update and
  // analytics calls in their true order.
  explicit HighlightRecorder(Calls& calls) : calls_(calls) {}
  void initialize() override { calls_.push_back("highlight.initialize"); }
  void uninitialize() override { calls_.push_back("highlight.uninitialize"); }
  void setScreenHeight(int32_t height) override { calls_.push_back("highlight.screenHeight " + std::to_string(height)); }
  void setMainWindow(std::shared_ptr<HighlightManager::MainWindow> window) override {
    // Records whether a window or a null pointer came in, so the trust cases can tell whether the
    // settings window was handed to the gesture machine.
    calls_.push_back(window ? "highlight.mainWindow" : "highlight.mainWindow none");
    // Kept so a test can call orderOut on it and see the settings window hide, as a highlight
    // start would make it.
    mainWindow = std::move(window);
  }
  void toggle() override { calls_.push_back("highlight.toggle"); }
  void show(HighlightEffect kind) override { calls_.push_back("highlight.show " + std::to_string(kind)); }
  void hide() override { calls_.push_back("highlight.hide"); }
  void step(int direction) override { calls_.push_back("highlight.step " + std::to_string(direction)); }
  void resize(int diameter) override { calls_.push_back("highlight.resize " + std::to_string(diameter)); }
  // These three fields are what the status command reports; the port-command test changes them
  // before asking for status.
  HighlightEffect effect() override { return shown; }
  int diameter() override { return size; }
  bool inputWatched() override { return watched; }
  std::shared_ptr<HighlightManager::MainWindow> mainWindow;
  HighlightEffect shown = HighlightEffectNone;
  int size = 20;
  bool watched = true;

 private:
  Calls& calls_;
};

class AppDelegateTest : public ::testing::Test {
 protected:
  // home_ is declared before platform_, so the temporary directory exists before the preferences
  // file path inside it is taken.
  AppDelegateTest() : platform_(home_.file("defaults")) {
    platform::Screen main;
    // A fractional height checks the conversion: 900.7 must reach the gesture machine as
    // "highlight.screenHeight 900".
    main.frame = {{0, 0}, {1440, 900.7}};
    platform_.screens.setScreens({main});
    // Every launch then checks for updates against this unreachable local address unless a test
    // removes or replaces the key.
    platform_.defaults->setString(appdelegate::kUpdateURLKey, "http://127.0.0.1:9/mac/manifest.json");
  }

  AppDelegate& launch() {
    AppDelegate::Seams seams;
    seams.updates = &rec_;
    seams.analytics = &rec_;
    seams.highlight = &highlight_;
    seams.trust = &rec_;
    seams.shell = &shell_;
    // Quitting is recorded instead of ending the process, so the test can see it come last in the
    // termination order.
    seams.quit = [this] { rec_.calls.push_back("quit"); };
    seams.temporaryDirectory = "/tmp/hp-test";
    // The session is the test's, never the one the tests happen to run in.
    seams.environment = [this](const char* name) -> const char* {
      const auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
    // The seams are moved in, so launch builds them afresh each time; the recorders they point at
    // are the fixture's and outlive the delegate.
    delegate_ = std::make_unique<AppDelegate>(std::move(seams));
    // Launching runs synchronously here, so every recorded call of the launch is present when
    // launch returns.
    delegate_->applicationDidFinishLaunching();
    return *delegate_;
  }

  // The calls after the update check, which every launch begins with.
  Calls afterUpdateCheck() const {
    Calls rest;
    for (const std::string& call : rec_.calls) {
      // rfind with position 0 only matches at the start, so this keeps every call that does not
      // begin with "update.".
      if (call.rfind("update.", 0) != 0) rest.push_back(call);
    }
    return rest;
  }

  testsupport::TempDir home_;
  HeadlessPlatform platform_;
  Recorders rec_;
  // Declared after rec_, so the list it refers to is already constructed when this recorder binds
  // to it.
  HighlightRecorder highlight_{rec_.calls};
  RecordedShell shell_;
  std::map<std::string, std::string> env_;
  // Replaced on each launch; tests that relaunch reset it first so the old delegate is gone before
  // the new one is built.
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, LogsTheVersionLineFirstAndChecksForUpdatesWithTheStoredURL) {
  launch();
  ASSERT_FALSE(platform_.log.lines().empty());
  // The version line must be the log's first line, with the version padded with blanks after it.
  EXPECT_EQ(platform_.log.lines().front(), "PALLUXVER:1.1.2         ");
  ASSERT_FALSE(rec_.calls.empty());
  EXPECT_EQ(rec_.calls.front(), "update.check http://127.0.0.1:9/mac/manifest.json /tmp/hp-test");
}

// check, perform and finish are the recorded results of the three update steps; updateCalls lists
// the steps expected after the check, and handedOver says whether the launch must stop and
// terminate.
struct UpdateCase {
  const char* name;
  int check, perform, finish;
  Calls updateCalls;
  bool handedOver;
};

class AppDelegateUpdateTest : public AppDelegateTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(AppDelegateUpdateTest, ContinuesUnlessTheUpdaterTookOver) {
  const UpdateCase& c = GetParam();
  rec_.checkResult = c.check;
  rec_.performResult = c.perform;
  rec_.finishResult = c.finish;
  AppDelegate& delegate = launch();

  Calls updateCalls;
  // The check is left out here because its text holds the URL; only perform and finish are
  // compared with the case.
  for (const std::string& call : rec_.calls) {
    if (call.rfind("update.", 0) == 0 && call.rfind("update.check", 0) != 0) updateCalls.push_back(call);
  }
  EXPECT_EQ(updateCalls, c.updateCalls);
  // When the updater takes over, termination runs without a status item or a port ever being made.
  if (c.handedOver) {
    // Nothing else starts; termination still runs, in its order.
    EXPECT_EQ(afterUpdateCheck(), (Calls{"highlight.uninitialize", "analytics.uninitialize", "quit"}));
    EXPECT_TRUE(delegate.terminated());
    EXPECT_EQ(shell_.statusItem, nullptr);
    EXPECT_TRUE(shell_.portNames.empty());
  } else {
    EXPECT_FALSE(delegate.terminated());
    EXPECT_NE(shell_.statusItem, nullptr);
    EXPECT_TRUE(shell_.portOpen());
  }
}

// Read row by row, the table expects perform after any positive check result, finish after any
// positive perform result, and a handover only when finish also returns nonzero:
// UpdaterStartedAfterTwo goes check 1, perform 2, finish 1 and so terminates, while
// UpdaterNotStarted stops at finish 0 and runs on.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, AppDelegateUpdateTest,
    ::testing::Values(UpdateCase{"NothingOffered", 0, 0, 0, {}, false},
                      UpdateCase{"CheckFailed", -1, 1, 1, {}, false},
                      UpdateCase{"PerformFoundNothing", 1, 0, 1, {"update.perform"}, false},
                      UpdateCase{"PerformFailed", 2, -1, 1, {"update.perform"}, false},
                      UpdateCase{"UpdaterNotStarted", 1, 1, 0, {"update.perform", "update.finish"}, false},
                      UpdateCase{"UpdaterStarted", 3, 1, 1, {"update.perform", "update.finish"}, true},
                      UpdateCase{"UpdaterStartedAfterTwo", 1, 2, 1, {"update.perform", "update.finish"}, true}),
    [](const ::testing::TestParamInfo<UpdateCase>& p) { return std::string(p.param.name); });

// calls holds the expected calls after the update check; settingsWindow and promptWindow say which
// window the launch must leave open.
struct TrustCase {
  const char* name;
  bool trusted;
  int32_t optIn;
  Calls calls;  // after the update check
  bool settingsWindow, promptWindow;
};

class AppDelegateTrustTest : public AppDelegateTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(AppDelegateTrustTest, TakesThePathTheTrustAndConsentSay) {
  const TrustCase& c = GetParam();
  rec_.trusted = c.trusted;
  rec_.optIn = c.optIn;
  AppDelegate& delegate = launch();

  EXPECT_EQ(afterUpdateCheck(), c.calls);
  EXPECT_EQ(delegate.mainWindow() != nullptr, c.settingsWindow);
  EXPECT_EQ(delegate.promptWindow() != nullptr, c.promptWindow);
  // The port opens on both paths, last.
  EXPECT_TRUE(shell_.portOpen());
  // The port is opened under this one name on every trust path.
  EXPECT_EQ(shell_.portNames, Calls{"Pallux"});
  EXPECT_FALSE(delegate.terminated());

  if (c.settingsWindow) {
    // Each launch here makes at most one window, so the first recorded window is the one under
    // test.
    auto* window = shell_.windows.at(0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->html().find("js/bridge.js"), std::string::npos) << "the settings page talks on its bridge";
    EXPECT_NE(window->html().find("js/settings.js"), std::string::npos);
    // The page's relative script paths are expected to resolve against the app folder in the
    // resources.
    EXPECT_EQ(window->baseDirectory(), platform::resourceDirectory() + "/app");
    EXPECT_FLOAT_EQ(window->background().red, 0.1843f);
    EXPECT_FLOAT_EQ(window->background().green, 0.1922f);
    EXPECT_FLOAT_EQ(window->background().blue, 0.1961f);
    // A highlight start puts the settings window away.
    ASSERT_NE(highlight_.mainWindow, nullptr);
    // orderOut goes through the handle the gesture machine received, and must hide the very window
    // the shell recorded.
    highlight_.mainWindow->orderOut();
    EXPECT_FALSE(window->isVisible());
  }
  if (c.promptWindow) {
    auto* window = shell_.windows.at(0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->html().find("js/prompt.js"), std::string::npos);
    EXPECT_FLOAT_EQ(window->background().red, 0.9569f);
    EXPECT_FLOAT_EQ(window->background().alpha, 1.0f);
    EXPECT_TRUE(platform_.log.contains("input: recorded: no global input"));
  }
}

// The trusted launch with stored consent: trust is asked, analytics then the gesture machine
// start, and the screen height is passed, with no settings window.
const Calls kTrustedCalls{"trust", "analytics.initialize", "highlight.initialize", "highlight.screenHeight 900"};

INSTANTIATE_TEST_SUITE_P(
    Paths, AppDelegateTrustTest,
    ::testing::Values(
        TrustCase{"TrustedNeverAsked", true, -1,
                  {"trust", "analytics.initialize", "highlight.initialize", "highlight.screenHeight 900",
                   "highlight.mainWindow"},
                  true, false},
        TrustCase{"TrustedDeclined", true, 0, kTrustedCalls, false, false},
        TrustCase{"TrustedAccepted", true, 1, kTrustedCalls, false, false},
        TrustCase{"NotTrusted", false, -1, {"trust"}, false, true}),
    [](const ::testing::TestParamInfo<TrustCase>& p) { return std::string(p.param.name); });

TEST_F(AppDelegateTest, NoScreenGivesHeightZero) {
  platform_.screens.setScreens({});
  launch();
  // Index 3 is the height call, after trust, analytics.initialize and highlight.initialize; with
  // no screen the height is 0.
  EXPECT_EQ(afterUpdateCheck().at(3), "highlight.screenHeight 0");
}

TEST_F(AppDelegateTest, APortMessageTerminatesOnceInOrderAndRemovesThePort) {
  AppDelegate& delegate = launch();
  // Cleared so that only the calls the port message causes are compared.
  rec_.calls.clear();
  ASSERT_TRUE(shell_.sendPortMessage());
  EXPECT_EQ(rec_.calls, (Calls{"highlight.uninitialize", "analytics.uninitialize", "quit"}));
  EXPECT_TRUE(delegate.terminated());
  EXPECT_FALSE(shell_.portOpen());
  // Quit from the menu afterwards (or a signal) finds the program already terminating.
  rec_.calls.clear();
  // A second termination must record nothing: the delegate already counts as terminated.
  delegate.terminate();
  EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(AppDelegateTest, PortCommandsDriveTheGestureMachineAndAnswerOnTheirConnection) {
  launch();
  // Each case gives the command text, the one call it must make on the gesture machine (or none)
  // and the answer line it must get.
  const struct {
    const char* command;
    const char* call;
    const char* answer;
  } cases[] = {
      {"toggle", "highlight.toggle", "ok"},
      {"show", "highlight.show 1", "ok"},
      {"circle", "highlight.show 2", "ok"},
      {"magnifier", "highlight.show 3", "ok"},
      {"hide", "highlight.hide", "ok"},
      {"grow", "highlight.step 1", "ok"},
      {"shrink", "highlight.step -1", "ok"},
      {"size 40", "highlight.resize 40", "ok"},
      {"size 41", nullptr, "error: the size must be an even number from 10 to 50 (percent of the screen height), not \"41\""},
      {"size", nullptr, "error: the size must be an even number from 10 to 50 (percent of the screen height), not \"\""},
      {"show now", nullptr, "error: \"show\" takes no argument"},
      {"dance", nullptr, "error: unknown command \"dance\""},
      {"\x01\xff", nullptr, "error: unknown command \"\\x01\\xff\""},
  };
  for (const auto& c : cases) {
    rec_.calls.clear();
    EXPECT_EQ(shell_.sendPortCommand(c.command), c.answer) << c.command;
    EXPECT_EQ(rec_.calls, c.call != nullptr ? Calls{c.call} : Calls{}) << c.command;
  }
  // The status answer reports the recorder's effect and size, so setting them here makes its
  // content predictable.
  highlight_.shown = HighlightEffectCircle;
  highlight_.size = 34;
  const std::string status = shell_.sendPortCommand("status");
  // The status keys are expected in alphabetical order, effect first and version last; the session
  // value is not fixed by this test.
  EXPECT_EQ(status.find("{\"effect\":\"circle\",\"input\":true,\"session\":"), 0u) << status;
  EXPECT_NE(status.find(",\"size\":34,\"version\":\"" + platform::bundleVersion() + "\"}"), std::string::npos) << status;
  // The answer must be a single line with no newline inside it.
  EXPECT_EQ(status.find('\n'), std::string::npos);
}

TEST_F(AppDelegateTest, WithoutGlobalInputCommandsAreRefusedButStatusAndQuitWork) {
  rec_.trusted = false;
  AppDelegate& delegate = launch();
  rec_.calls.clear();
  // Without global input a gesture command gets an error and reaches no recorder, while status
  // still answers with input false.
  EXPECT_EQ(shell_.sendPortCommand("show").rfind("error: global input is not available", 0), 0u);
  EXPECT_NE(shell_.sendPortCommand("status").find("\"effect\":\"none\",\"input\":false"), std::string::npos);
  EXPECT_TRUE(rec_.calls.empty());
  // The answer is made before the termination takes the port away.
  EXPECT_EQ(shell_.sendPortCommand("quit"), "ok");
  EXPECT_TRUE(delegate.terminated());
  EXPECT_FALSE(shell_.portOpen());
}

TEST_F(AppDelegateTest, WithoutAStatusItemTheLaunchStopsBeforeTrustAndPort) {
  // With no status item offered the launch ends right after the update check: no trust question,
  // no analytics, no port.
  shell_.offerStatusItem = false;
  launch();
  EXPECT_TRUE(afterUpdateCheck().empty());
  EXPECT_TRUE(shell_.portNames.empty());
}

TEST_F(AppDelegateTest, ASecondInstanceQuitsThroughTermination) {
  // The next port open reports another instance holding the name, which must lead into the normal
  // termination order.
  shell_.nextPortResult = platform::Shell::PortResult::TakenByRunningInstance;
  AppDelegate& delegate = launch();
  EXPECT_TRUE(delegate.terminated());
  const Calls calls = afterUpdateCheck();
  // Guards the iterator arithmetic below, which needs at least three calls.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(Calls(calls.end() - 3, calls.end()), (Calls{"highlight.uninitialize", "analytics.uninitialize", "quit"}));
  EXPECT_TRUE(platform_.log.contains("already running"));
}

TEST_F(AppDelegateTest, ASecondInstanceRefusedGlobalInputShowsNoPermissionWindow) {
  // The running instance's grabs are why trust fails here: the permission window would mislead.
  shell_.nextPortResult = platform::Shell::PortResult::TakenByRunningInstance;
  rec_.trusted = false;
  AppDelegate& delegate = launch();
  // No window at all is made when the port is held by another instance, even though trust failed.
  EXPECT_TRUE(shell_.windows.empty());
  EXPECT_TRUE(delegate.terminated());
  EXPECT_EQ(rec_.calls.back(), "quit");
}

TEST_F(AppDelegateTest, APortThatCannotOpenIsLoggedAndTheProgramRuns) {
  // A failed port open, unlike a taken one, is only logged and the program keeps running.
  shell_.nextPortResult = platform::Shell::PortResult::Failed;
  AppDelegate& delegate = launch();
  EXPECT_FALSE(delegate.terminated());
  EXPECT_TRUE(platform_.log.contains("The message port could not be opened"));
}

TEST_F(AppDelegateTest, UpdateURLDefaultIsWrittenOnceAndAStoredOneIsKept) {
  // Removing the key and synchronising makes the launch see no stored URL, so it must use and
  // store the default.
  platform_.defaults->removeObjectForKey(appdelegate::kUpdateURLKey);
  platform_.defaults->synchronize();
  AppDelegate& delegate = launch();
  EXPECT_EQ(rec_.calls.front(), std::string("update.check ") + appdelegate::kDefaultUpdateURL + " /tmp/hp-test");
  // A fresh reader of the same file proves the default was written to disk, not only kept in
  // memory.
  platform::UserDefaults reread(home_.file("defaults"));
  EXPECT_EQ(reread.stringForKey(appdelegate::kUpdateURLKey), std::string(appdelegate::kDefaultUpdateURL));

  platform_.defaults->setString(appdelegate::kUpdateURLKey, "https://example.invalid/m.json");
  // retrieveUpdateURL reads the stored value again on each call, so a changed value is seen
  // without relaunching.
  EXPECT_EQ(delegate.retrieveUpdateURL(), "https://example.invalid/m.json");
}

TEST_F(AppDelegateTest, TrayClickShowsTheMenuWhenTrustedAndOtherwiseThePromptWindow) {
  launch();
  auto* item = shell_.statusItem;
  ASSERT_NE(item, nullptr);
  // While trusted, a click opens the menu and makes no window.
  item->click();
  EXPECT_EQ(item->menusShown(), 1);
  EXPECT_TRUE(shell_.windows.empty());

  // Trust is asked again at every click; the prompt window is made once and kept.
  rec_.trusted = false;
  // Two untrusted clicks show the same prompt window twice but load its page only once, and the
  // menu count stays at 1.
  item->click();
  item->click();
  EXPECT_EQ(item->menusShown(), 1);
  ASSERT_EQ(shell_.windows.size(), 1u);
  EXPECT_EQ(shell_.windows[0]->shows(), 2);
  EXPECT_EQ(shell_.windows[0]->loads(), 1);
}

TEST_F(AppDelegateTest, TheSettingsEntryShowsOneWindowAndQuitTerminates) {
  AppDelegate& delegate = launch();
  auto* item = shell_.statusItem;
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->choose("Settings"));
  // Choosing Settings twice reuses the window: one load, two shows.
  ASSERT_TRUE(item->choose("Settings"));
  ASSERT_EQ(shell_.windows.size(), 1u);
  EXPECT_EQ(shell_.windows[0]->shows(), 2);
  EXPECT_EQ(shell_.windows[0]->loads(), 1);
  // The page's requests reach analytics through the window.
  EXPECT_EQ(shell_.windows[0]->prompt(R"({"type":"PalluxNative","req":"getOptIn"})", "x"), "1");

  rec_.calls.clear();
  ASSERT_TRUE(item->choose("Quit"));
  EXPECT_EQ(rec_.calls, (Calls{"highlight.uninitialize", "analytics.uninitialize", "quit"}));
  EXPECT_TRUE(delegate.terminated());
}

// On Wayland the compositor's binding starts the veil: the permission window shows it at the first launch
// only, and its Done keeps the program running, while Quit still quits.
TEST_F(AppDelegateTest, OnWaylandThePermissionWindowShowsTheBindingOnceAndDoneKeepsTheProgram) {
  // Only the test's environment map is read, so this makes the launch see a Wayland session with a
  // sway socket.
  env_ = {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}};
  rec_.trusted = true;
  // Picks out prompt windows by their script, since other windows may also be recorded.
  const auto promptWindows = [this] {
    std::vector<platform::headless::RecordedWebWindow*> found;
    for (platform::headless::RecordedWebWindow* window : shell_.windows) {
      if (window->html().find("js/prompt.js") != std::string::npos) found.push_back(window);
    }
    return found;
  };
  AppDelegate& first = launch();
  ASSERT_EQ(promptWindows().size(), 1u);
  platform::headless::RecordedWebWindow& window = *promptWindows().front();
  EXPECT_TRUE(window.isVisible());
  // The page's getSession request answers with JSON describing the session and the compositor
  // binding to show.
  const nlohmann::json session = nlohmann::json::parse(window.prompt(R"({"type":"PalluxPrompt","req":"getSession"})", ""));
  EXPECT_EQ(session.value("session", ""), "wayland");
  EXPECT_EQ(session.value("canShow", false), true);
  EXPECT_EQ(session.value("binding", ""), "bindsym --whole-window button2 exec halopoint --toggle");
  // accept on the Wayland page only hides it; the program keeps running, and status reports the
  // Wayland session.
  window.prompt(R"({"type":"PalluxPrompt","req":"accept"})", "");
  EXPECT_FALSE(first.terminated());
  EXPECT_FALSE(window.isVisible());
  EXPECT_NE(first.onPortCommand("status").line.find(R"("session":"wayland")"), std::string::npos);

  // Shown once: the next launch goes straight to work.
  delegate_.reset();
  shell_.windows.clear();
  launch();
  EXPECT_TRUE(promptWindows().empty());
  // The stored key is what keeps the binding page from appearing at the second launch.
  EXPECT_TRUE(platform_.defaults->hasKey(appdelegate::kTriggerShownKey));

  // Quit on the page still quits.
  platform_.defaults->removeObjectForKey(appdelegate::kTriggerShownKey);
  delegate_.reset();
  shell_.windows.clear();
  AppDelegate& third = launch();
  ASSERT_EQ(promptWindows().size(), 1u);
  // reject on the Wayland page ends the program even though global input is available.
  promptWindows().front()->prompt(R"({"type":"PalluxPrompt","req":"reject"})", "");
  EXPECT_TRUE(third.terminated());
}

TEST_F(AppDelegateTest, EitherAnswerOnThePermissionPageQuits) {
  // Each answer is tried on a fresh launch with trust refused, clearing windows and calls so the
  // checks see only this launch.
  for (const char* answer : {"accept", "reject"}) {
    SCOPED_TRACE(answer);
    shell_.windows.clear();
    rec_.trusted = false;
    rec_.calls.clear();
    AppDelegate& delegate = launch();
    ASSERT_EQ(shell_.windows.size(), 1u);
    const std::string request = std::string(R"({"type":"PalluxPrompt","req":")") + answer + "\"}";
    // The answer requests return the caller's default unchanged, and both answers end in
    // termination with quit last.
    EXPECT_EQ(shell_.windows[0]->prompt(request, "kept"), "kept");
    EXPECT_TRUE(delegate.terminated());
    EXPECT_EQ(rec_.calls.back(), "quit");
  }
}

}  // namespace
