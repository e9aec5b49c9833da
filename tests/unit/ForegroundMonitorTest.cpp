#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/ForegroundMonitor.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedFrontApplication.h"

using platform::RunningApplication;

namespace {

using Report = std::pair<std::string, std::optional<std::string>>;

class RecordingDelegate final : public ForegroundMonitorDelegate {
 public:
  void foregroundChange(const std::string& application, const std::optional<std::string>& withTab) override {
    reports.emplace_back(application, withTab);
  }
  std::vector<Report> reports;
};

const RunningApplication kEditor{"org.example.Editor", "Text Editor", 100};
const RunningApplication kTerminal{"org.example.Terminal", "Terminal", 101};
const RunningApplication kChrome{platform::kChromeBundleIdentifier, "Google Chrome", 200};
const RunningApplication kFirefox{platform::kFirefoxBundleIdentifier, "Firefox", 300};

class ForegroundMonitorTest : public ::testing::Test {
 protected:
  ForegroundMonitorTest() { monitor.setDelegate(&delegate); }

  // Moves the virtual clock on, firing the poll timer on the way.
  void advance(double seconds) { platform.queue.advance(seconds); }

  platform::headless::HeadlessPlatform platform;
  platform::headless::ScriptedFrontApplication front;
  RecordingDelegate delegate;
  ForegroundMonitor monitor;  // destroyed first: it still holds an observer on `front`
};

TEST_F(ForegroundMonitorTest, StartingWithAnEditorInFrontReportsItsNameAtOnceWithoutPolling) {
  front.setFront(kEditor);
  EXPECT_EQ(monitor.startForegroundMonitor(), 0);

  EXPECT_EQ(delegate.reports, (std::vector<Report>{{"Text Editor", std::nullopt}}));
  EXPECT_EQ(monitor.pollTimer(), 0u) << "no polling for an application that is not a browser";
  EXPECT_EQ(platform.queue.activeTimers(), 0u);
  ASSERT_TRUE(monitor.currentApplication().has_value());
  EXPECT_EQ(*monitor.currentApplication(), kEditor);
}

TEST_F(ForegroundMonitorTest, StartingWithABrowserInFrontReportsItsPageTitleAtTheFirstPollTwoSecondsLater) {
  front.setFront(kChrome);
  front.setTabTitle(kChrome.processIdentifier, "Quarterly plan");
  monitor.startForegroundMonitor();

  EXPECT_TRUE(delegate.reports.empty()) << "a browser is not reported at the switch itself";
  EXPECT_NE(monitor.pollTimer(), 0u);
  advance(1.9);
  EXPECT_TRUE(delegate.reports.empty()) << "the first poll comes 2 s after the switch";
  advance(0.1);
  EXPECT_EQ(delegate.reports, (std::vector<Report>{{"com.google.Chrome", "Quarterly plan"}}));
  EXPECT_EQ(monitor.lastTab(), "Quarterly plan");
}

TEST_F(ForegroundMonitorTest, SwitchingToTheSameBrowserAgainRestartsTheTimerAndAnUnchangedTitleIsReportedOnce) {
  front.setTabTitle(kFirefox.processIdentifier, "Slides");
  monitor.startForegroundMonitor();
  front.switchTo(kFirefox);
  const platform::TimerId firstTimer = monitor.pollTimer();
  advance(1.5);
  front.switchTo(kFirefox);
  EXPECT_NE(monitor.pollTimer(), firstTimer) << "the second switch makes a new timer";
  EXPECT_EQ(platform.queue.activeTimers(), 1u) << "and the old one is gone";

  advance(1.9);
  EXPECT_EQ(front.titleReads(), 0u) << "no poll before 2 s after the latest switch";
  advance(0.1);
  advance(10);  // five more polls of a page whose title stays the same
  EXPECT_EQ(front.titleReads(), 6u);
  EXPECT_EQ(delegate.reports, (std::vector<Report>{{"org.mozilla.firefox", "Slides"}}));
}

TEST_F(ForegroundMonitorTest, SwitchingFromABrowserToAnotherApplicationStopsPollingAndReportsIt) {
  front.setTabTitle(kChrome.processIdentifier, "Mail");
  front.setFront(kChrome);
  monitor.startForegroundMonitor();
  advance(2);
  front.switchTo(kTerminal);

  EXPECT_EQ(monitor.pollTimer(), 0u);
  EXPECT_EQ(platform.queue.activeTimers(), 0u);
  front.setTabTitle(kChrome.processIdentifier, "Inbox (1)");
  advance(10);
  EXPECT_EQ(delegate.reports, (std::vector<Report>{{"com.google.Chrome", "Mail"}, {"Terminal", std::nullopt}}));
}

TEST_F(ForegroundMonitorTest, StartTwiceInstallsOneObserverAndStopTwiceIsHarmless) {
  front.setFront(kEditor);
  monitor.startForegroundMonitor();
  EXPECT_EQ(monitor.startForegroundMonitor(), 0);
  EXPECT_EQ(front.observerCount(), 1u);
  EXPECT_EQ(delegate.reports.size(), 1u) << "the second start is a no-op, it does not report again";

  front.switchTo(kTerminal);
  EXPECT_EQ(delegate.reports.size(), 2u) << "one observer, one report per switch";

  EXPECT_EQ(monitor.stopForegroundMonitor(), 0);
  EXPECT_EQ(monitor.stopForegroundMonitor(), 0);
  EXPECT_EQ(front.observerCount(), 0u);
  EXPECT_FALSE(monitor.isMonitoring());
  front.switchTo(kEditor);
  EXPECT_EQ(delegate.reports.size(), 2u) << "a stopped monitor does not hear switches";
}

TEST_F(ForegroundMonitorTest, PollingOutlivesTheStopUntilTheNextStartFindsAnotherApplicationInFront) {
  front.setTabTitle(kChrome.processIdentifier, "Agenda");
  front.setFront(kChrome);
  monitor.startForegroundMonitor();
  monitor.stopForegroundMonitor();
  EXPECT_NE(monitor.pollTimer(), 0u) << "stopping the monitor leaves the browser's polling running";

  advance(2);
  front.setTabTitle(kChrome.processIdentifier, "Minutes");
  front.switchTo(kEditor);  // not heard: the monitor is stopped
  advance(2);
  EXPECT_EQ(delegate.reports,
            (std::vector<Report>{{"com.google.Chrome", "Agenda"}, {"com.google.Chrome", "Minutes"}}))
      << "polling goes on with the browser remembered at the last switch";

  monitor.startForegroundMonitor();
  EXPECT_EQ(monitor.pollTimer(), 0u) << "the next start finds the editor in front and stops polling";
  EXPECT_EQ(delegate.reports.back(), Report("Text Editor", std::nullopt));
}

TEST_F(ForegroundMonitorTest, WithoutADelegateStateStillChangesAndNothingIsReported) {
  monitor.setDelegate(nullptr);
  front.setTabTitle(kChrome.processIdentifier, "Roadmap");
  front.setFront(kChrome);
  monitor.startForegroundMonitor();
  advance(2);
  EXPECT_EQ(monitor.lastTab(), "Roadmap");
  front.switchTo(kEditor);
  EXPECT_EQ(monitor.currentApplication(), kEditor);
  EXPECT_EQ(monitor.pollTimer(), 0u);

  monitor.setDelegate(&delegate);
  front.switchTo(kChrome);
  advance(2);
  EXPECT_TRUE(delegate.reports.empty()) << "the title seen without a delegate counts as reported";
}

TEST_F(ForegroundMonitorTest, TheLastTitleIsSharedByAllBrowsersAndOutlivesOtherApplications) {
  front.setTabTitle(kChrome.processIdentifier, "Budget");
  front.setTabTitle(kFirefox.processIdentifier, "Budget");
  monitor.startForegroundMonitor();
  front.switchTo(kChrome);
  advance(2);
  front.switchTo(kEditor);
  front.switchTo(kFirefox);
  advance(2);
  EXPECT_EQ(delegate.reports, (std::vector<Report>{{"com.google.Chrome", "Budget"}, {"Text Editor", std::nullopt}}))
      << "another browser showing the page last reported is not reported again";
}

// Titles a browser shows at successive polls, and what is reported.
TEST_F(ForegroundMonitorTest, PollsReportOnlyTitleChangesAndSkipBrowsersWithoutATitle) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> titles;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"steady page", {"A", "A", "A"}, {"A"}},
      {"page changes and comes back", {"A", "B", "A"}, {"A", "B", "A"}},
      {"no window yet, then a page", {std::nullopt, std::nullopt, "A"}, {"A"}},
      {"window closes in between", {"A", std::nullopt, "A"}, {"A"}},
      {"a page without a title is a title", {"", "", "A"}, {"", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForegroundMonitor fresh;  // lastTab lives as long as its monitor
    RecordingDelegate recorder;
    fresh.setDelegate(&recorder);
    front.setFront(kChrome);
    fresh.startForegroundMonitor();
    for (const auto& title : c.titles) {
      front.setTabTitle(kChrome.processIdentifier, title);
      advance(2);
    }
    std::vector<Report> expected;
    for (const std::string& title : c.reported) expected.emplace_back("com.google.Chrome", title);
    EXPECT_EQ(recorder.reports, expected);
  }
}

TEST_F(ForegroundMonitorTest, NothingInFrontOrNoSourceAtAllReportsNothing) {
  monitor.startForegroundMonitor();  // the scripted source has no application in front
  EXPECT_TRUE(delegate.reports.empty());
  EXPECT_FALSE(monitor.currentApplication().has_value());
  monitor.stopForegroundMonitor();

  platform::FrontApplication* saved = platform::setFrontApplication(nullptr);
  ForegroundMonitor unplugged;
  unplugged.setDelegate(&delegate);
  EXPECT_EQ(unplugged.startForegroundMonitor(), 0);
  EXPECT_EQ(unplugged.stopForegroundMonitor(), 0);
  EXPECT_TRUE(delegate.reports.empty());
  platform::setFrontApplication(saved);
}

TEST_F(ForegroundMonitorTest, DestroyingAMonitorRemovesItsObserverAndStopsItsPolling) {
  {
    ForegroundMonitor shortLived;
    front.setFront(kChrome);
    shortLived.startForegroundMonitor();
    EXPECT_EQ(front.observerCount(), 1u);
    EXPECT_EQ(platform.queue.activeTimers(), 1u);
  }
  EXPECT_EQ(front.observerCount(), 0u);
  EXPECT_EQ(platform.queue.activeTimers(), 0u);
  front.switchTo(kEditor);  // would reach a destroyed monitor if its observer were left behind
}

}  // namespace
