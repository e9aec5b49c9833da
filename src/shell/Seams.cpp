/*
 * Production adapters that forward each seam method to a process-wide singleton, looked up on
 * every call and never stored. The adapters hold no state apart from AnalyticsManagerRecords'
 * optional manager. This file also defines HighlightManager::getInstance and
 * AnalyticsManager::getInstance, building each singleton from function-local statics that hold its
 * seams. InputSourceTrust answers the trust question by asking the platform's input source.
 */
#include "shell/Seams.h"

#include "platform/ScreenCapture.h"

#include <utility>

#include "analytics/AnalyticsManager.h"
#include "analytics/ForegroundMonitor.h"
#include "analytics/MiscUtils.h"
#include "highlight/PFPresenterFeatureController.h"
#include "input/InputListener.h"
#include "platform/InputSource.h"
#include "platform/ScreenCapture.h"
#include "update/InetUtils.h"
#include "update/UpdateManager.h"

namespace shell {

// The singleton is fetched anew on each call, so these adapters can be created and copied freely.
int UpdateManagerUpdates::CheckForUpdate(const char* manifestURL, const char* tempRoot) {
  return UpdateManager::GetInstance()->CheckForUpdate(manifestURL, tempRoot);
}
int UpdateManagerUpdates::PerformUpdate() { return UpdateManager::GetInstance()->PerformUpdate(); }
int UpdateManagerUpdates::FinishUpdate() { return UpdateManager::GetInstance()->FinishUpdate(); }
int UpdateManagerUpdates::RecoverInterruptedUpdate() { return UpdateManager::GetInstance()->RecoverInterruptedUpdate(); }
std::string UpdateManagerUpdates::GetLastUpdateFailure() { return UpdateManager::GetInstance()->GetLastUpdateFailure(); }

void AnalyticsManagerAnalytics::initialize() { AnalyticsManager::getInstance()->initialize(); }
void AnalyticsManagerAnalytics::uninitialize() { AnalyticsManager::getInstance()->uninitialize(); }
int32_t AnalyticsManagerAnalytics::getOptIn() { return AnalyticsManager::getInstance()->getOptIn(); }
int32_t AnalyticsManagerAnalytics::setOptIn(int32_t optIn) { return AnalyticsManager::getInstance()->setOptIn(optIn); }
void AnalyticsManagerAnalytics::addLinkEvent(int32_t link) { AnalyticsManager::getInstance()->addLinkEvent(link); }
void AnalyticsManagerAnalytics::addOnboardingEvent() { AnalyticsManager::getInstance()->addOnboardingEvent(); }

void HighlightManagerHighlight::initialize() { HighlightManager::getInstance().initialize(); }
void HighlightManagerHighlight::uninitialize() { HighlightManager::getInstance().uninitialize(); }
void HighlightManagerHighlight::setScreenHeight(int32_t screenHeight) {
  HighlightManager::getInstance().setScreenHeight(screenHeight);
}
void HighlightManagerHighlight::setMainWindow(std::shared_ptr<HighlightManager::MainWindow> mainWindow) {
  HighlightManager::getInstance().setMainWindow(std::move(mainWindow));
}
void HighlightManagerHighlight::toggle() { HighlightManager::getInstance().toggle(); }
void HighlightManagerHighlight::show(HighlightEffect kind) { HighlightManager::getInstance().show(kind); }
void HighlightManagerHighlight::hide() { HighlightManager::getInstance().hide(); }
void HighlightManagerHighlight::step(int direction) { HighlightManager::getInstance().step(direction); }
// The shell works in whole-pixel diameters while the manager works in float. diameter() truncates
// on the way back, so a stored 39.7 reads as 39.
void HighlightManagerHighlight::resize(int diameter) {
  HighlightManager::getInstance().resize(static_cast<float>(diameter));
}
HighlightEffect HighlightManagerHighlight::effect() { return HighlightManager::getInstance().effect(); }
int HighlightManagerHighlight::diameter() { return static_cast<int>(HighlightManager::getInstance().diameter()); }
bool HighlightManagerHighlight::inputWatched() { return InputListener::getInstance().helperThread(); }

// There are three outcomes. With no source, the answer is false with a fixed reason. A source that
// is already running is trusted without being touched. Otherwise the source gets a trial start,
// and its own whyNot is passed back if that start fails.
bool InputSourceTrust::isProcessTrusted(std::string& whyNot) {
  platform::InputSource* source = platform::inputSource();
  if (source == nullptr) {
    whyNot = "input: no global input on this platform";
    return false;
  }
  if (source->started()) return true;
  // The handler only returns true. The start is made for its checks alone, and the source is
  // stopped right away so it is left as it was found.
  if (!source->start([](const platform::InputEvent&) { return true; }, whyNot)) return false;
  source->stop();
  return true;
}

// The magnifier is offered only where the platform provides screen capture.
bool CoordinatorEffects::magnifierAvailable() const { return platform::screenCapture() != nullptr; }

void CoordinatorEffects::startVignetteWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings) {
  PFPresenterFeatureController::instance().startVignetteWithCursorVisible(cursorVisible, size, uiSettings);
}
void CoordinatorEffects::startCircleWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings) {
  PFPresenterFeatureController::instance().startCircleWithCursorVisible(cursorVisible, size, uiSettings);
}
void CoordinatorEffects::startMagnifierWithCursorVisible(bool cursorVisible, double size, const UiSettings* uiSettings) {
  PFPresenterFeatureController::instance().startMagnifierWithCursorVisible(cursorVisible, size, uiSettings);
}
void CoordinatorEffects::stopCurrentFeature() { PFPresenterFeatureController::instance().stopCurrentFeature(); }
void CoordinatorEffects::setX(int32_t x, int32_t y) { PFPresenterFeatureController::instance().setX(x, y); }
void CoordinatorEffects::setDiameter(double diameter) { PFPresenterFeatureController::instance().setDiameter(diameter); }
void CoordinatorEffects::setFeatureDroppedHandler(std::function<void()> dropped) {
  PFPresenterFeatureController::instance().setFeatureDroppedHandler(std::move(dropped));
}

// The controller's answer about deferring is passed back unchanged.
bool CoordinatorEffects::deferMove(std::function<void()> read) {
  return PFPresenterFeatureController::instance().deferMove(std::move(read));
}

AnalyticsManager& AnalyticsManagerRecords::target() {
  // A manager given at construction takes precedence. Otherwise the process-wide one is looked up
  // on each call, which lets tests record into a manager of their own.
  return manager_ != nullptr ? *manager_ : *AnalyticsManager::getInstance();
}
void AnalyticsManagerRecords::addEffectStartedEvent(int32_t size) { target().addEffectStartedEvent(size); }
void AnalyticsManagerRecords::addEffectStoppedEvent(int8_t reason) {
  // The seam carries int8_t but the manager takes uint8_t, so a reason of -1 arrives as 255.
  target().addEffectStoppedEvent(static_cast<uint8_t>(reason));
}
void AnalyticsManagerRecords::addEffectResizedEvent(int32_t size) { target().addEffectResizedEvent(size); }

void ForegroundMonitorForeground::setDelegate(ForegroundMonitorDelegate* delegate) {
  ForegroundMonitor::getInstance()->setDelegate(delegate);
}
ForegroundMonitorDelegate* ForegroundMonitorForeground::delegate() const {
  return ForegroundMonitor::getInstance()->delegate();
}
void ForegroundMonitorForeground::startForegroundMonitor() { ForegroundMonitor::getInstance()->startForegroundMonitor(); }
void ForegroundMonitorForeground::stopForegroundMonitor() { ForegroundMonitor::getInstance()->stopForegroundMonitor(); }

std::string MiscUtilsHostProbes::getApplicationVersion() { return MiscUtils::getApplicationVersion(); }
std::string MiscUtilsHostProbes::getMacOSVersion() { return MiscUtils::getMacOSVersion(); }
std::vector<MonitorInfo> MiscUtilsHostProbes::getMonitors() { return MiscUtils::getMonitors(); }
std::string MiscUtilsHostProbes::getLCID() { return MiscUtils::getLCID(); }
std::vector<int32_t> MiscUtilsHostProbes::getInstalledApplications() { return MiscUtils::getInstalledApplications(); }
std::vector<MouseInfo> MiscUtilsHostProbes::getInstalledMice() { return MiscUtils::getInstalledMice(); }

AnalyticsManager::Seams analyticsProductionSeams() {
  // Function-local statics keep the two pointers in Seams valid for the rest of the program.
  // Repeated calls hand out the same two objects.
  static ForegroundMonitorForeground foreground;
  static MiscUtilsHostProbes host;
  // The post wraps the three-argument HttpsPost, which sends with default-constructed
  // HttpPostLimits.
  return AnalyticsManager::Seams{&foreground, &host, [](const std::string& url, const char* body, int length) {
                                   return HttpsPost(url, body, length);
                                 }};
}

}  // namespace shell

// The singletons of the gesture machine and of analytics are made here, where the program's production
// wiring lives: the libraries they belong to know only the seams they are given.
HighlightManager& HighlightManager::getInstance() {
  // These statics finish construction before `instance`, so they are destroyed after it. The
  // manager therefore never outlives the seams it points to.
  static shell::CoordinatorEffects effects;
  static shell::AnalyticsManagerRecords analytics;
  static HighlightManager instance({&effects, &analytics, &InputListener::getInstance()});
  return instance;
}

AnalyticsManager* AnalyticsManager::getInstance() {
  // Created with new and never deleted, so no destructor runs at exit, and callers late in
  // shutdown still find the object. Initialization of the static happens once, even across
  // threads.
  static AnalyticsManager* const instance = new AnalyticsManager(shell::analyticsProductionSeams());
  return instance;
}
