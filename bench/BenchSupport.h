#pragma once
// What the benchmarks share: a monotonic clock in seconds, percentiles, and running the main loop for
// a while.

#include <algorithm>
#include <chrono>
#include <vector>

#include "input/HighlightManager.h"
#include "platform/MainQueue.h"

namespace bench {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The value at fraction p (0.5 = median) of the sorted values, nearest rank; 0 for no values.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// The gesture machine's effect records, dropped: benchmarks measure the effects, not analytics.
struct NoAnalytics final : HighlightManager::Analytics {
  void addEffectStartedEvent(int32_t) override {}
  void addEffectStoppedEvent(int8_t) override {}
  void addEffectResizedEvent(int32_t) override {}
};

inline void runFor(platform::MainQueue& queue, double seconds) {
  queue.addTimer(seconds, false, [&queue] { queue.quit(); });
  queue.run();
}

}  // namespace bench
