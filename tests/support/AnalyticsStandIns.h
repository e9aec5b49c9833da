#pragma once
// Stand-ins for the analytics manager's host services, for tests that run a real manager without
// looking at the application in front or at this machine's hardware.

#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"

namespace testsupport {

class NoForeground final : public AnalyticsManager::Foreground {
 public:
  void setDelegate(ForegroundMonitorDelegate* delegate) override { delegate_ = delegate; }
  ForegroundMonitorDelegate* delegate() const override { return delegate_; }
  void startForegroundMonitor() override {}
  void stopForegroundMonitor() override {}

 private:
  ForegroundMonitorDelegate* delegate_ = nullptr;
};

class FixedHost final : public AnalyticsManager::HostProbes {
 public:
  std::string getApplicationVersion() override { return "1.1.2"; }
  std::string getMacOSVersion() override { return "12"; }
  std::vector<MonitorInfo> getMonitors() override { return {}; }
  std::string getLCID() override { return "en_US"; }
  std::vector<int32_t> getInstalledApplications() override { return {}; }
  std::vector<MouseInfo> getInstalledMice() override { return {}; }
};

}  // namespace testsupport
