#pragma once
// The narrow views the application shell has of the singletons it drives: the self-update, analytics,
// the gesture machine and the check for global input. Production wires each to its singleton; unit
// tests put recorders in their place.

#include <cstdint>
#include <memory>
#include <string>

#include <functional>
#include <vector>

#include "analytics/AnalyticsManager.h"
#include "input/HighlightManager.h"

namespace shell {

class Updates {
 public:
  virtual ~Updates() = default;
  virtual int CheckForUpdate(const char* manifestURL, const char* tempRoot) = 0;
  virtual int PerformUpdate() = 0;
  virtual int FinishUpdate() = 0;
  // Has an interrupted installation finished or rolled back; 1 when there was one.
  virtual int RecoverInterruptedUpdate() { return 0; }
  // Why the last update failed, for the settings window; empty when it did not.
  virtual std::string GetLastUpdateFailure() { return {}; }
};

class Analytics {
 public:
  virtual ~Analytics() = default;
  virtual void initialize() = 0;
  virtual void uninitialize() = 0;
  virtual int32_t getOptIn() = 0;
  virtual int32_t setOptIn(int32_t optIn) = 0;
  virtual void addLinkEvent(int32_t link) = 0;
  virtual void addOnboardingEvent() = 0;
};

class Highlight {
 public:
  virtual ~Highlight() = default;
  virtual void initialize() = 0;
  virtual void uninitialize() = 0;
  virtual void setScreenHeight(int32_t screenHeight) = 0;
  virtual void setMainWindow(std::shared_ptr<HighlightManager::MainWindow> mainWindow) = 0;

  // The commands of the control verbs; each goes through the gesture machine as the mouse does.
  virtual void toggle() = 0;
  virtual void show(HighlightEffect kind) = 0;
  virtual void hide() = 0;
  virtual void step(int direction) = 0;
  virtual void resize(int diameter) = 0;
  virtual HighlightEffect effect() = 0;
  virtual int diameter() = 0;
  // True while the input listener's thread watches the desktop's input.
  virtual bool inputWatched() = 0;
};

// "Trusted": desktop-wide input is available to us (an X11 session, XInput 2.2, our grabs succeed).
class Trust {
 public:
  virtual ~Trust() = default;
  // `whyNot` says why not, in one line, when the answer is false.
  virtual bool isProcessTrusted(std::string& whyNot) = 0;
};

// ---- Production wiring ----

class UpdateManagerUpdates final : public Updates {
 public:
  int CheckForUpdate(const char* manifestURL, const char* tempRoot) override;
  int PerformUpdate() override;
  int FinishUpdate() override;
  int RecoverInterruptedUpdate() override;
  std::string GetLastUpdateFailure() override;
};

class AnalyticsManagerAnalytics final : public Analytics {
 public:
  void initialize() override;
  void uninitialize() override;
  int32_t getOptIn() override;
  int32_t setOptIn(int32_t optIn) override;
  void addLinkEvent(int32_t link) override;
  void addOnboardingEvent() override;
};

class HighlightManagerHighlight final : public Highlight {
 public:
  void initialize() override;
  void uninitialize() override;
  void setScreenHeight(int32_t screenHeight) override;
  void setMainWindow(std::shared_ptr<HighlightManager::MainWindow> mainWindow) override;
  void toggle() override;
  void show(HighlightEffect kind) override;
  void hide() override;
  void step(int direction) override;
  void resize(int diameter) override;
  HighlightEffect effect() override;
  int diameter() override;
  bool inputWatched() override;
};

// Asks the platform's input source. A source that already runs (the listener started it) is trusted;
// otherwise the source is started and stopped again, which makes exactly the checks and grabs the
// listener's own start makes.
class InputSourceTrust final : public Trust {
 public:
  bool isProcessTrusted(std::string& whyNot) override;
};

// The gesture machine's commands, forwarded to the coordinator's instance.
class CoordinatorEffects final : public HighlightManager::Effects {
 public:
  void startVignetteWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings) override;
  void startCircleWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings) override;
  void startMagnifierWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings) override;
  void stopCurrentFeature() override;
  void setX(int32_t x, int32_t y) override;
  void setDiameter(double diameter) override;
  void setFeatureDroppedHandler(std::function<void()> dropped) override;
  bool deferMove(std::function<void()> read) override;
  bool magnifierAvailable() const override;
};

// The gesture machine's effect records, forwarded to an analytics manager: `manager`, or the
// process-wide one when null.
class AnalyticsManagerRecords final : public HighlightManager::Analytics {
 public:
  explicit AnalyticsManagerRecords(AnalyticsManager* manager = nullptr) : manager_(manager) {}
  void addEffectStartedEvent(int32_t size) override;
  void addEffectStoppedEvent(int8_t reason) override;
  void addEffectResizedEvent(int32_t size) override;

 private:
  AnalyticsManager& target();
  AnalyticsManager* manager_;
};

// The analytics manager's foreground, the foreground monitor's instance.
class ForegroundMonitorForeground final : public AnalyticsManager::Foreground {
 public:
  void setDelegate(ForegroundMonitorDelegate* delegate) override;
  ForegroundMonitorDelegate* delegate() const override;
  void startForegroundMonitor() override;
  void stopForegroundMonitor() override;
};

// The analytics manager's host facts, from the host probes.
class MiscUtilsHostProbes final : public AnalyticsManager::HostProbes {
 public:
  std::string getApplicationVersion() override;
  std::string getMacOSVersion() override;
  std::vector<MonitorInfo> getMonitors() override;
  std::string getLCID() override;
  std::vector<int32_t> getInstalledApplications() override;
  std::vector<MouseInfo> getInstalledMice() override;
};

// The real foreground monitor, the real probes, the real transfer.
AnalyticsManager::Seams analyticsProductionSeams();

}  // namespace shell
