#pragma once
// The order in which the program starts and stops. At launch: the version line, the update check (and
// quitting at once when the updater took over), the tray icon, then either the permission window (no
// global input) or analytics, the gesture machine and, on a first run, the settings window; on both
// paths the message port. At termination, whatever its cause: the gesture machine, then analytics.

#include <functional>
#include <memory>
#include <string>

#include "platform/Privileged.h"
#include "platform/Shell.h"
#include "shell/Bridge.h"
#include "shell/MainViewController.h"
#include "shell/PromptViewController.h"
#include "shell/Seams.h"
#include "shell/Session.h"

namespace appdelegate {

// Logged at launch; the version the pages show comes from the build.
inline constexpr char kVersion[] = "PALLUXVER:1.1.2         ";
inline constexpr char kUpdateURLKey[] = "updateURL";
// Set once the permission window has shown a Wayland session's user the binding that starts the veil.
inline constexpr char kTriggerShownKey[] = "waylandTriggerShown";
// Our update server's manifest for this program.
inline constexpr char kDefaultUpdateURL[] = "https://update.halopoint.app/mac/manifest.json";
inline constexpr const char* kMessagePortName = platform::kMessagePortName;
inline constexpr char kStatusIconName[] = "halopoint";

inline constexpr platform::RGBAColor kSettingsBackground{0.1843f, 0.1922f, 0.1961f, 1.0f};
inline constexpr platform::RGBAColor kPromptBackground{0.9569f, 0.9569f, 0.9569f, 1.0f};

inline constexpr int kSettingsWidth = 760, kSettingsHeight = 640;
inline constexpr int kPromptWidth = 560, kPromptHeight = 620;

}  // namespace appdelegate

class AppDelegate final : public bridge::PromptActions {
 public:
  struct Seams {
    shell::Updates* updates = nullptr;
    shell::Analytics* analytics = nullptr;
    shell::Highlight* highlight = nullptr;
    shell::Trust* trust = nullptr;
    platform::Shell* shell = nullptr;
    // Ends the program's run loop; called once, at the end of termination.
    std::function<void()> quit;
    // The system temporary folder; empty means $TMPDIR, else /tmp.
    std::string temporaryDirectory;
    // The environment the session is told from; empty means the process's own.
    session::Environment environment;
  };
  // The singletons' wiring; `shell` and `quit` are the caller's.
  static Seams productionSeams(platform::Shell& shell, std::function<void()> quit);

  explicit AppDelegate(Seams seams);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  // Terminates the program: applicationWillTerminate, the port removed, then the run loop ends. Only the
  // first call does anything.
  void terminate();
  bool terminated() const { return terminated_; }

  void acceptPrompt(bool accepted) override;
  std::string getSession() override;
  void onStatusItem();
  void onShowWindow();
  std::string retrieveUpdateURL();
  void showMenu();
  void showMainWindow();
  void showPromptWindow();
  void configureMessagePort();
  // One command of the control verbs from the port: "ok", the status line, or an error.
  platform::PortReply onPortCommand(const std::string& command);

  // ---- State, for tests ----
  platform::StatusItem* statusItem() const { return statusItem_.get(); }
  platform::WebWindow* mainWindow() const { return mainWindow_.get(); }
  platform::WebWindow* promptWindow() const { return promptWindow_.get(); }
  MainViewController* mainViewController() const { return mainViewController_.get(); }
  PromptViewController* promptViewController() const { return promptViewController_.get(); }
  platform::MessagePort* messagePort() const { return port_.get(); }

 private:
  std::string temporaryDirectory() const;
  session::Environment environment() const;

  Seams seams_;
  std::unique_ptr<platform::StatusItem> statusItem_;
  std::unique_ptr<platform::WebWindow> mainWindow_;
  std::unique_ptr<MainViewController> mainViewController_;
  std::unique_ptr<platform::WebWindow> promptWindow_;
  std::unique_ptr<PromptViewController> promptViewController_;
  std::unique_ptr<platform::MessagePort> port_;
  bool terminated_ = false;
  // The gesture machine was started (global input was there at launch).
  bool gesturesStarted_ = false;
};
