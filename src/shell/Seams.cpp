#include "shell/Seams.h"

#include "analytics/AnalyticsManager.h"
#include "platform/InputSource.h"
#include "update/UpdateManager.h"

namespace shell {

int UpdateManagerUpdates::CheckForUpdate(const char* manifestURL, const char* tempRoot) {
  return UpdateManager::GetInstance()->CheckForUpdate(manifestURL, tempRoot);
}
int UpdateManagerUpdates::PerformUpdate() { return UpdateManager::GetInstance()->PerformUpdate(); }
int UpdateManagerUpdates::FinishUpdate() { return UpdateManager::GetInstance()->FinishUpdate(); }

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

bool InputSourceTrust::isProcessTrusted(std::string& whyNot) {
  platform::InputSource* source = platform::inputSource();
  if (source == nullptr) {
    whyNot = "input: no global input on this platform";
    return false;
  }
  if (source->started()) return true;
  if (!source->start([](const platform::InputEvent&) { return true; }, whyNot)) return false;
  source->stop();
  return true;
}

}  // namespace shell
