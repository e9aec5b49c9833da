#include "shell/AppDelegate.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/PortProtocol.h"
#include "platform/QuitSignals.h"
#include "shell/Control.h"
#include "shell/Session.h"

namespace {

// The settings window as the gesture machine sees it: a highlight start puts it away.
class SettingsWindowHandle final : public HighlightManager::MainWindow {
 public:
  explicit SettingsWindowHandle(platform::WebWindow& window) : window_(window) {}
  void orderOut() override { window_.hide(); }

 private:
  platform::WebWindow& window_;
};

}  // namespace

AppDelegate::Seams AppDelegate::productionSeams(platform::Shell& shell, std::function<void()> quit) {
  static shell::UpdateManagerUpdates updates;
  static shell::AnalyticsManagerAnalytics analytics;
  static shell::HighlightManagerHighlight highlight;
  static shell::InputSourceTrust trust;
  Seams seams;
  seams.updates = &updates;
  seams.analytics = &analytics;
  seams.highlight = &highlight;
  seams.trust = &trust;
  seams.shell = &shell;
  seams.quit = std::move(quit);
  return seams;
}

AppDelegate::AppDelegate(Seams seams) : seams_(std::move(seams)) {}

AppDelegate::~AppDelegate() {
  // The gesture machine outlives us: it must not keep a handle on a window that is going.
  if (mainWindow_ && seams_.highlight != nullptr) seams_.highlight->setMainWindow(nullptr);
  // The controllers answer for their views: they go first.
  mainViewController_.reset();
  promptViewController_.reset();
}

// ---- Launch ----

void AppDelegate::applicationDidFinishLaunching() {
  HPLogf("%s", appdelegate::kVersion);

  const std::string tempRoot = temporaryDirectory();
  const std::string updateURL = retrieveUpdateURL();
  {
    // The main loop cannot serve a signal while the check blocks; the transfers watch this latch
    // instead, so that SIGTERM or Ctrl-C ends a slow check at once.
    platform::QuitSignalLatch quitSignals;
    seams_.updates->RecoverInterruptedUpdate();
    bool handedOver = false;
    if (seams_.updates->CheckForUpdate(updateURL.c_str(), tempRoot.c_str()) > 0 && !quitSignals.raised()) {
      const int performed = seams_.updates->PerformUpdate();
      if ((performed == 1 || performed == 2) && !quitSignals.raised()) handedOver = seams_.updates->FinishUpdate() != 0;
    }
    // The updater replaces our files, or we were asked to quit: nothing more may start.
    if (handedOver || quitSignals.raised()) {
      if (quitSignals.raised()) HPLog("Asked to quit during the update check");
      terminate();
      return;
    }
  }

  mainWindow_.reset();
  promptWindow_.reset();

  const std::optional<std::string> icon = platform::pathForResource(appdelegate::kStatusIconName, "svg");
  statusItem_ = seams_.shell->createStatusItem(icon.value_or(appdelegate::kStatusIconName));
  if (!statusItem_) {
    HPLog("No status item: the desktop offers no tray");
    return;
  }
  statusItem_->setMenu({
      {"Settings…", [this] { onShowWindow(); }},
      {"", nullptr},
      {"Quit Halopoint", [this] { terminate(); }},
  });
  statusItem_->setClickAction([this] { onStatusItem(); });

  std::string whyNot;
  if (!seams_.trust->isProcessTrusted(whyNot)) {
    HPLog(whyNot);
    // A running instance holds the middle button, which is why ours was refused: telling the user that
    // global input is missing would be wrong. The port below sends this instance away.
    if (!seams_.shell->isMessagePortTaken(appdelegate::kMessagePortName)) showPromptWindow();
  } else {
    int32_t screenHeight = 0;
    if (platform::services().screens != nullptr) {
      const ScreenList screens = platform::screens().screens();
      if (!screens.empty()) screenHeight = static_cast<int32_t>(screens.front()->frame.size.height);
    }
    seams_.analytics->initialize();
    seams_.highlight->initialize();
    seams_.highlight->setScreenHeight(screenHeight);
    gesturesStarted_ = true;
    if (seams_.analytics->getOptIn() == -1) showMainWindow();
    // On Wayland nothing of ours sees the middle button: the compositor's binding must start the veil.
    // The permission window shows that binding once.
    platform::UserDefaults& defaults = platform::userDefaults();
    if (session::sessionType(environment()) == "wayland" &&
        !defaults.hasKey(appdelegate::kTriggerShownKey)) {
      defaults.setInteger(appdelegate::kTriggerShownKey, 1);
      defaults.synchronize();
      showPromptWindow();
    }
  }

  configureMessagePort();
}

session::Environment AppDelegate::environment() const {
  return seams_.environment ? seams_.environment : session::processEnvironment();
}

std::string AppDelegate::temporaryDirectory() const {
  if (!seams_.temporaryDirectory.empty()) return seams_.temporaryDirectory;
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string AppDelegate::retrieveUpdateURL() {
  platform::UserDefaults& defaults = platform::userDefaults();
  if (std::optional<std::string> url = defaults.stringForKey(appdelegate::kUpdateURLKey)) return *url;
  defaults.setString(appdelegate::kUpdateURLKey, appdelegate::kDefaultUpdateURL);
  defaults.synchronize();
  return appdelegate::kDefaultUpdateURL;
}

// ---- Termination ----

void AppDelegate::applicationWillTerminate() {
  seams_.highlight->uninitialize();
  seams_.analytics->uninitialize();
}

void AppDelegate::terminate() {
  if (terminated_) return;
  terminated_ = true;
  applicationWillTerminate();
  port_.reset();
  if (seams_.quit) seams_.quit();
}

// ---- Tray ----

void AppDelegate::onStatusItem() {
  std::string whyNot;
  if (seams_.trust->isProcessTrusted(whyNot)) {
    showMenu();
  } else {
    showPromptWindow();
  }
}

void AppDelegate::onShowWindow() { showMainWindow(); }

void AppDelegate::showMenu() {
  if (statusItem_) statusItem_->showMenu();
}

// ---- Windows ----

void AppDelegate::showMainWindow() {
  if (mainWindow_) {
    mainWindow_->show();
  } else {
    mainWindow_ = seams_.shell->createWebWindow({"Halopoint", appdelegate::kSettingsWidth, appdelegate::kSettingsHeight});
    mainViewController_ = std::make_unique<MainViewController>(*mainWindow_, *seams_.analytics, *seams_.shell,
                                                               [this] { return seams_.updates->GetLastUpdateFailure(); });
    mainViewController_->viewDidLoad();
    mainWindow_->setBackgroundColor(appdelegate::kSettingsBackground);
    mainWindow_->show();
  }
  seams_.highlight->setMainWindow(std::make_shared<SettingsWindowHandle>(*mainWindow_));
}

void AppDelegate::showPromptWindow() {
  if (promptWindow_) {
    promptWindow_->show();
    return;
  }
  promptWindow_ = seams_.shell->createWebWindow(
      {"Halopoint needs global input", appdelegate::kPromptWidth, appdelegate::kPromptHeight});
  promptViewController_ = std::make_unique<PromptViewController>(*promptWindow_, this);
  promptViewController_->viewDidLoad();
  promptWindow_->setBackgroundColor(appdelegate::kPromptBackground);
  promptWindow_->show();
}

void AppDelegate::acceptPrompt(bool accepted) {
  if (accepted && gesturesStarted_) {
    // Nothing is missing (the window showed a Wayland session's binding): done, and the program goes on.
    if (promptWindow_) promptWindow_->hide();
    return;
  }
  if (accepted) {
    // There is no system dialog that grants global input on X11: what the user must change is a session
    // or a server setting, which the page explains. The reason goes to the log for them to check.
    std::string whyNot;
    if (!seams_.trust->isProcessTrusted(whyNot)) {
      HPLog(whyNot);
    } else {
      HPLog("Global input is available now: start Halopoint again");
    }
  }
  terminate();
}

std::string AppDelegate::getSession() {
  std::string whyNot;
  const bool canShow = gesturesStarted_ || seams_.trust->isProcessTrusted(whyNot);
  return session::describe(environment(), canShow);
}

// ---- Message port ----

void AppDelegate::configureMessagePort() {
  std::string error;
  const platform::Shell::PortResult result =
      seams_.shell->createMessagePort(
          appdelegate::kMessagePortName,
          {[this] { terminate(); }, [this](const std::string& command) { return onPortCommand(command); }}, port_,
          error);
  switch (result) {
    case platform::Shell::PortResult::Opened:
      break;
    case platform::Shell::PortResult::TakenByRunningInstance:
      // Two instances would fight over the middle button, and only one can be told to quit: this one
      // leaves, through the normal termination.
      HPLogf("Halopoint is already running (%s); this instance quits", error.c_str());
      terminate();
      break;
    case platform::Shell::PortResult::Failed:
      // The program still works; only quitting from another process does not.
      HPLogf("The message port could not be opened: %s", error.c_str());
      break;
  }
}

namespace {

const char* effectName(HighlightEffect effect) {
  switch (effect) {
    case HighlightEffectVignette:
      return "veil";
    case HighlightEffectCircle:
      return "circle";
    case HighlightEffectMagnifier:
      return "magnifier";
    case HighlightEffectNone:
      break;
  }
  return "none";
}

}  // namespace

platform::PortReply AppDelegate::onPortCommand(const std::string& text) {
  namespace protocol = platform::portprotocol;
  std::string error;
  const std::optional<control::Command> command = control::parseCommand(text, error);
  if (!command) return {protocol::errorAnswer(error), nullptr};
  const std::string ok(protocol::kOk);
  switch (command->verb) {
    case control::Verb::GetStatus: {
      const nlohmann::json status = {
          {"version", platform::bundleVersion()},
          {"effect", gesturesStarted_ ? effectName(seams_.highlight->effect()) : "none"},
          {"size", gesturesStarted_ ? seams_.highlight->diameter() : static_cast<int>(gestures::kDefaultDiameter)},
          {"input", gesturesStarted_ && seams_.highlight->inputWatched()},
          {"session", session::sessionType(environment())},
      };
      return {status.dump(-1, ' ', true), nullptr};
    }
    case control::Verb::Quit:
      // Answered first: the answer must leave before the port goes with the termination.
      return {ok, [this] { terminate(); }};
    default:
      break;
  }
  if (!gesturesStarted_) {
    return {protocol::errorAnswer("global input is not available, so nothing can be shown; Halopoint's window says why"),
            nullptr};
  }
  switch (command->verb) {
    case control::Verb::Toggle:
      seams_.highlight->toggle();
      break;
    case control::Verb::Show:
      seams_.highlight->show(HighlightEffectVignette);
      break;
    case control::Verb::Circle:
      seams_.highlight->show(HighlightEffectCircle);
      break;
    case control::Verb::Magnifier:
      seams_.highlight->show(HighlightEffectMagnifier);
      break;
    case control::Verb::Hide:
      seams_.highlight->hide();
      break;
    case control::Verb::Grow:
      seams_.highlight->step(1);
      break;
    case control::Verb::Shrink:
      seams_.highlight->step(-1);
      break;
    case control::Verb::Size:
      seams_.highlight->resize(command->size);
      break;
    case control::Verb::GetStatus:
    case control::Verb::Quit:
      break;
  }
  return {ok, nullptr};
}
