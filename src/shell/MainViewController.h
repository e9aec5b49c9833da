#pragma once
#include <functional>
// The settings window's content: our page "index" in a web view, and the answers to its requests.

#include <string>

#include "platform/Shell.h"
#include "shell/Bridge.h"
#include "shell/Seams.h"

// Our pages on the web: the only place these addresses are written.
extern const std::string feedbackUrl;
extern const std::string privacyPolicyLink;
extern const std::string eulaLink;
extern const std::string supportLink;

// Loads the page `name`.html of the resource folder "app" into `view`, with the page's folder as its
// base. Logs and leaves the view as it is when the page is missing or unreadable.
void loadBundlePage(platform::WebWindow& view, const std::string& name);

class MainViewController final : public bridge::SettingsActions {
 public:
  // `updateStatus` says why the last update failed ("" when it did not); absent, nothing is said.
  MainViewController(platform::WebWindow& view, shell::Analytics& analytics, platform::Shell& shell,
                     std::function<std::string()> updateStatus = {});

  // Connects the view's requests to this controller and loads the page.
  void viewDidLoad();
  void loadWebApplication();
  // The answer to one request of the page.
  std::string answer(const std::string& message, const std::string& defaultText);

  // ---- bridge::SettingsActions ----
  std::string getVersion() override;
  std::string getUpdateStatus() override;
  int32_t getOptIn() override;
  int32_t setOptIn(int32_t optIn) override;
  void openLink(int32_t link) override;
  void addOnboardingEvent() override;

 private:
  platform::WebWindow& view_;
  shell::Analytics& analytics_;
  platform::Shell& shell_;
  std::function<std::string()> updateStatus_;
};
