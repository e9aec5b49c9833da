// The real main queue on the GLib loop; it needs no X server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/linux/LinuxPlatform.h"

using platform::lx::GLibMainQueue;

namespace {

TEST(GLibMainQueue, BlocksFromTwoThreadsEachRunOnceInTheirThreadsOrder) {
  GLibMainQueue queue;
  constexpr int kCount = 100000;
  std::vector<int> fromWorker, fromMain;
  fromWorker.reserve(kCount);
  fromMain.reserve(kCount);
  std::atomic<int> ran{0};
  bool ranOnMainThread = true;

  auto record = [&](std::vector<int>& into, int i) {
    return [&, i] {
      ranOnMainThread = ranOnMainThread && queue.isMainThread();
      into.push_back(i);
      if (++ran == 2 * kCount) queue.quit();
    };
  };
  std::thread worker([&] {
    for (int i = 0; i < kCount; ++i) queue.post(record(fromWorker, i));
  });
  for (int i = 0; i < kCount; ++i) queue.post(record(fromMain, i));
  EXPECT_TRUE(fromMain.empty()) << "post never runs a block inline";
  queue.run();
  worker.join();

  EXPECT_TRUE(ranOnMainThread);
  ASSERT_EQ(fromWorker.size(), static_cast<size_t>(kCount));
  ASSERT_EQ(fromMain.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(fromWorker[static_cast<size_t>(i)], i) << "worker blocks out of order";
    ASSERT_EQ(fromMain[static_cast<size_t>(i)], i) << "main-thread blocks out of order";
  }
}

TEST(GLibMainQueue, TimersFireOnceOrRepeatUntilCancelled) {
  GLibMainQueue queue;
  int once = 0, repeated = 0, cancelled = 0;
  queue.addTimer(0.01, false, [&] { ++once; });
  const auto never = queue.addTimer(0.02, false, [&] { ++cancelled; });
  queue.cancelTimer(never);
  platform::TimerId repeating = 0;
  repeating = queue.addTimer(0.005, true, [&] {
    if (++repeated == 5) {
      queue.cancelTimer(repeating);
      queue.addTimer(0.05, false, [&] { queue.quit(); });
    }
  });
  const double start = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  queue.run();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() - start;
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeated, 5) << "the repeating timer stops when it cancels itself";
  EXPECT_EQ(cancelled, 0);
  EXPECT_GE(elapsed, 0.07) << "five 5 ms ticks and a 50 ms wait cannot pass sooner";
}

TEST(GLibMainQueue, SleepBlocksTheCaller) {
  GLibMainQueue queue;
  const auto start = std::chrono::steady_clock::now();
  queue.sleep(0.05);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
