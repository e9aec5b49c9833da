/*
 * Stands in for the front-application source. Constructing it installs it and remembers the one
 * before; destroying it restores that one only while this one is still installed. Tests set the
 * front application and page titles, and switchTo() tells every observer at once, on the calling
 * thread.
 */
#include "platform/headless/ScriptedFrontApplication.h"

#include <vector>

namespace platform::headless {

ScriptedFrontApplication::ScriptedFrontApplication() : previous_(setFrontApplication(this)) {}

ScriptedFrontApplication::~ScriptedFrontApplication() {
  // A source installed after this one is not displaced.
  if (frontApplication() == this) setFrontApplication(previous_);
}

FrontApplication::ObserverId ScriptedFrontApplication::addSwitchObserver(std::function<void()> observer) {
  const ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void ScriptedFrontApplication::removeSwitchObserver(ObserverId id) { observers_.erase(id); }

std::optional<std::string> ScriptedFrontApplication::activeTabTitle(const RunningApplication& browser) {
  // Every read counts, including ones for unknown browsers.
  ++titleReads_;
  const auto it = titles_.find(browser.processIdentifier);
  // An unknown process and one whose title was set absent both give nullopt.
  return it != titles_.end() ? it->second : std::nullopt;
}

void ScriptedFrontApplication::switchTo(RunningApplication application) {
  front_ = std::move(application);
  // An observer may remove itself (or another) while being told.
  std::vector<std::function<void()>> toTell;
  for (const auto& entry : observers_) toTell.push_back(entry.second);
  for (const auto& observer : toTell) observer();
}

void ScriptedFrontApplication::setTabTitle(int32_t processIdentifier, std::optional<std::string> title) {
  titles_[processIdentifier] = std::move(title);
}

}  // namespace platform::headless
