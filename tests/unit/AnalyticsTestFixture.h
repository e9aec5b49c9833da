#pragma once
// What the analytics tests share: a temporary home and preferences file on the headless platform, a
// recorder in place of the foreground monitor, fixed host facts, and a poster that records bodies.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"
#include "platform/headless/HeadlessPlatform.h"
#include "support/TempDir.h"
#include "support/ScopedEnv.h"

namespace analyticstest {

class RecordingForeground final : public AnalyticsManager::Foreground {
 public:
  void setDelegate(ForegroundMonitorDelegate* delegate) override { delegate_ = delegate; }
  ForegroundMonitorDelegate* delegate() const override { return delegate_; }
  void startForegroundMonitor() override { ++starts; }
  void stopForegroundMonitor() override { ++stops; }

  int starts = 0;
  int stops = 0;

 private:
  ForegroundMonitorDelegate* delegate_ = nullptr;
};

class FixedHostProbes final : public AnalyticsManager::HostProbes {
 public:
  std::string getApplicationVersion() override { return "1.1.2"; }
  std::string getMacOSVersion() override { return "12"; }
  std::vector<MonitorInfo> getMonitors() override { return monitors; }
  std::string getLCID() override { return lcid; }
  std::vector<int32_t> getInstalledApplications() override { return applications; }
  std::vector<MouseInfo> getInstalledMice() override { return mice; }

  std::vector<MonitorInfo> monitors{{1920, 1080}, {1439, 900}};
  std::string lcid;
  std::vector<int32_t> applications{MiscUtils::kCompanionPresentation};
  std::vector<MouseInfo> mice{{0x046D, 0xC077}, {0x1A2B3, 0x7}};
};

using testsupport::ScopedEnv;

// 1970-01-01T12:00:00Z when the virtual clock reads 0.
inline constexpr int64_t kNoon = 12 * 3600;

class AnalyticsTest : public ::testing::Test {
 protected:
  AnalyticsTest() { platform.clock.setEpoch(kNoon); }

  std::string defaultsPath() const { return dir.file("defaults"); }
  std::string dataFolder() const { return dir.path() + "//.local/share/Halopoint/"; }

  // A manager on the recorders; `post` defaults to one that records each body and succeeds.
  std::unique_ptr<AnalyticsManager> make(AnalyticsManager::Poster post = {}) {
    if (!post) {
      post = [this](const std::string& url, const char* body, int length) {
        postedUrls.push_back(url);
        posted.emplace_back(body, static_cast<size_t>(length));
        return 1;
      };
    }
    return std::make_unique<AnalyticsManager>(AnalyticsManager::Seams{&foreground, &host, std::move(post)});
  }

  // Stores the consent as a previous run would have.
  void storeConsent(int32_t optIn) {
    platform.defaults->setInteger("analyticsPrompt", 1);
    platform.defaults->setInteger("analyticsOptIn", optIn);
  }

  testsupport::TempDir dir;
  ScopedEnv home{"HOME", dir.path()};
  platform::headless::HeadlessPlatform platform{defaultsPath()};
  RecordingForeground foreground;
  FixedHostProbes host;
  std::vector<std::string> posted;
  std::vector<std::string> postedUrls;
};

}  // namespace analyticstest
