#pragma once
// A front-application source that tests drive: they say which application is in front, switch to
// another one, and set the page titles that browsers show. Creating one installs it; destroying it
// puts back the source installed before.

#include <map>
#include <optional>
#include <string>

#include "platform/FrontApplication.h"

namespace platform::headless {

class ScriptedFrontApplication final : public FrontApplication {
 public:
  ScriptedFrontApplication();
  ~ScriptedFrontApplication() override;
  ScriptedFrontApplication(const ScriptedFrontApplication&) = delete;
  ScriptedFrontApplication& operator=(const ScriptedFrontApplication&) = delete;

  std::optional<RunningApplication> frontmostApplication() override { return front_; }
  ObserverId addSwitchObserver(std::function<void()> observer) override;
  void removeSwitchObserver(ObserverId id) override;
  std::optional<std::string> activeTabTitle(const RunningApplication& browser) override;

  // Sets the application in front without telling anyone, as it is before a monitor starts.
  void setFront(std::optional<RunningApplication> application) { front_ = std::move(application); }
  // Brings `application` to the front and tells the observers at once, as the platform does on the
  // main thread.
  void switchTo(RunningApplication application);
  // The page title the browser with this process identifier shows; absent for a browser without a
  // window or a title.
  void setTabTitle(int32_t processIdentifier, std::optional<std::string> title);

  size_t observerCount() const { return observers_.size(); }
  // How many page titles were read, to see when polling runs.
  size_t titleReads() const { return titleReads_; }

 private:
  std::optional<RunningApplication> front_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId nextObserver_ = 1;
  std::map<int32_t, std::optional<std::string>> titles_;
  size_t titleReads_ = 0;
  FrontApplication* previous_ = nullptr;
};

}  // namespace platform::headless
