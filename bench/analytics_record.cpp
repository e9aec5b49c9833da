// The cost of recording one analytics event: the record is built in memory and appended to the batch,
// with no disk or network work. Log lines go to a log that drops them, so the figure is the manager's own.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "analytics/AnalyticsManager.h"
#include "input/HighlightTypes.h"
#include "platform/headless/HeadlessPlatform.h"

namespace {

class DroppingLog final : public platform::Log {
 public:
  void write(std::string_view) override {}
};

class IdleForeground final : public AnalyticsManager::Foreground {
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
  std::vector<MonitorInfo> getMonitors() override { return {{1920, 1080}}; }
  std::string getLCID() override { return {}; }
  std::vector<int32_t> getInstalledApplications() override { return {}; }
  std::vector<MouseInfo> getInstalledMice() override { return {}; }
};

// Runs `record` once per iteration on a manager whose user has accepted analytics. Every few thousand
// records a new batch is begun (outside the timing), so memory stays flat however long the run.
template <typename Record>
void runRecords(benchmark::State& state, Record record) {
  platform::headless::HeadlessPlatform headless;  // preferences in a folder of its own
  DroppingLog log;
  platform::Services services = platform::services();
  services.log = &log;
  platform::install(services);

  IdleForeground foreground;
  FixedHost host;
  AnalyticsManager manager({&foreground, &host, [](const std::string&, const char*, int) { return 0; }});
  manager.retrieveSessionID();
  manager.setOptIn(analytics::kOptInAccepted);

  size_t count = 0;
  for (auto _ : state) {
    record(manager);
    if (++count % 4096 == 0) {
      state.PauseTiming();
      manager.initializeLog();
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(manager.events().size());
  state.SetItemsProcessed(state.iterations());
}

void BM_RecordEffectResized(benchmark::State& state) {
  runRecords(state, [](AnalyticsManager& m) { m.addEffectResizedEvent(30); });
}
BENCHMARK(BM_RecordEffectResized);

void BM_RecordEffectStopped(benchmark::State& state) {
  runRecords(state, [](AnalyticsManager& m) { m.addEffectStoppedEvent(HighlightStopReasonEscape); });
}
BENCHMARK(BM_RecordEffectStopped);

void BM_RecordApplicationSwitchWithTab(benchmark::State& state) {
  const std::optional<std::string> tab = std::string("Quarterly figures - Spreadsheet");
  runRecords(state, [&](AnalyticsManager& m) { m.foregroundChange("org.mozilla.firefox", tab); });
}
BENCHMARK(BM_RecordApplicationSwitchWithTab);

}  // namespace

BENCHMARK_MAIN();
