/*
 * Tests the headless platform's manual queue. Posted blocks and timers run only when the test
 * drives the queue through runUntilIdle, advance or run. Time comes from a virtual clock on the
 * same platform object and moves only through advance and sleep. Callbacks may post further
 * blocks, cancel timers, including their own, or quit the loop. Most tests record the order of
 * callbacks in a vector captured by reference and compare it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/headless/HeadlessPlatform.h"

using platform::headless::HeadlessPlatform;

namespace {

TEST(ManualQueue, PostedBlocksRunInOrderAndNeverInline) {
  HeadlessPlatform p;
  std::vector<int> order;
  p.queue.post([&] {
    order.push_back(1);
    p.queue.post([&] { order.push_back(3); });  // posted while running: after what is already queued
  });
  p.queue.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty()) << "post must only queue the block";
  // runUntilIdle returns the number of blocks it ran. That is 3, counting the block posted during
  // the run.
  EXPECT_EQ(p.queue.runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualQueue, TimersFireInTimeOrderOnTheVirtualClock) {
  HeadlessPlatform p;
  std::vector<std::string> fired;
  p.queue.addTimer(0.5, false, [&] { fired.push_back("b@" + std::to_string(p.clock.now())); });
  p.queue.addTimer(0.2, false, [&] {
    fired.push_back("a@" + std::to_string(p.clock.now()));
    // A block posted by a timer runs before a later timer fires.
    p.queue.post([&] { fired.push_back("posted"); });
  });
  p.queue.addTimer(0.5, false, [&] { fired.push_back("c"); });  // same instant: creation order

  p.queue.advance(0.1);
  EXPECT_TRUE(fired.empty());
  // Together the two advances move the clock 1.1 seconds. The timers due at 0.2 and 0.5 fire in
  // that order, and the block posted at 0.2 runs before 0.5 is reached.
  p.queue.advance(1.0);
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[0], "a@0.200000");
  EXPECT_EQ(fired[1], "posted");
  EXPECT_EQ(fired[2], "b@0.500000");
  EXPECT_EQ(fired[3], "c");
  EXPECT_DOUBLE_EQ(p.clock.now(), 1.1);
  EXPECT_EQ(p.queue.activeTimers(), 0u) << "one-shot timers are gone once fired";
}

TEST(ManualQueue, RepeatingTimerFiresEachIntervalUntilItCancelsItself) {
  HeadlessPlatform p;
  int count = 0;
  platform::TimerId id = 0;
  id = p.queue.addTimer(2.0, true, [&] {
    if (++count == 3) p.queue.cancelTimer(id);
  });
  // With a 2-second interval, 5 seconds covers firings at 2 and 4. The third firing, at 6, cancels
  // the timer, so the long advance adds only one.
  p.queue.advance(5.0);
  EXPECT_EQ(count, 2);
  p.queue.advance(100.0);
  EXPECT_EQ(count, 3) << "cancelled from its own callback at the third firing";
  p.queue.cancelTimer(id);  // cancelling again is harmless
  p.queue.cancelTimer(12345);
}

TEST(ManualQueue, CancelledTimerNeverFires) {
  HeadlessPlatform p;
  bool fired = false;
  const auto id = p.queue.addTimer(1.0, false, [&] { fired = true; });
  p.queue.cancelTimer(id);
  p.queue.advance(10);
  EXPECT_FALSE(fired);
}

TEST(ManualQueue, SleepMovesTheClockWithoutRunningAnything) {
  HeadlessPlatform p;
  bool ran = false;
  p.queue.post([&] { ran = true; });
  p.queue.addTimer(0.1, false, [&] { ran = true; });
  const int64_t before = p.clock.time();
  p.queue.sleep(0.4);
  EXPECT_FALSE(ran);
  EXPECT_DOUBLE_EQ(p.clock.monotonic(), 0.4);
  p.queue.sleep(0.7);
  // The two sleeps total 1.1 seconds, which time() shows as one more whole second.
  EXPECT_EQ(p.clock.time(), before + 1) << "time() counts whole seconds";
  p.queue.runUntilIdle();
  EXPECT_TRUE(ran) << "the overdue timer fires at the next chance";
}

TEST(ManualQueue, PostFromAnotherThreadIsQueuedForTheMainThread) {
  HeadlessPlatform p;
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) p.queue.post([&order, i] { order.push_back(i); });
  });
  worker.join();
  EXPECT_TRUE(p.queue.isMainThread());
  p.queue.runUntilIdle();
  ASSERT_EQ(order.size(), 1000u);
  // Blocks posted from the worker thread keep their posting order.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(ManualQueue, RunReturnsWhenQuitOrWhenNothingIsLeft) {
  HeadlessPlatform p;
  int ticks = 0;
  p.queue.addTimer(1.0, true, [&] {
    if (++ticks == 4) p.queue.quit();
  });
  // run keeps advancing the clock to the next timer until quit, so the fourth tick leaves it at
  // exactly 4.0.
  p.queue.run();
  EXPECT_EQ(ticks, 4);
  EXPECT_DOUBLE_EQ(p.clock.now(), 4.0);
}

}  // namespace
