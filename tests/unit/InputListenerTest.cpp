// The input listener on a scripted input source: a real helper thread asks the listener about each
// event while the test's main thread runs the headless queue. What passes and what is swallowed, what
// reaches the delegate and in which order, start and stop, and faults of the source.
#include "input/InputListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "input/HighlightManager.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedInputSource.h"

using platform::InputEvent;
using platform::InputEventType;
using platform::headless::HeadlessPlatform;
using platform::headless::ScriptedInputSource;

namespace {

using Calls = std::vector<std::string>;

class RecordingDelegate final : public InputListenerDelegate {
 public:
  void onMiddleButtonDown() override { calls.push_back("middle down"); }
  void onMiddleButtonUp() override { calls.push_back("middle up"); }
  void onMouseMoved() override { calls.push_back("moved"); }
  void onScrollWheel(double deltaY) override { calls.push_back("wheel " + std::to_string(int(deltaY))); }
  void onKeyDown(uint16_t keyCode) override { calls.push_back("key down " + std::to_string(keyCode)); }
  void onKeyUp(uint16_t keyCode) override { calls.push_back("key up " + std::to_string(keyCode)); }
  bool shouldForwardScrollWheel() override {
    ++wheelQuestions;
    return forwardWheel.load();
  }
  bool wantsMouseMoved() override { return wantMotion.load(); }
  std::atomic<bool> wantMotion{true};

  Calls calls;  // main thread only
  std::atomic<bool> forwardWheel{true};
  std::atomic<int> wheelQuestions{0};
};

InputEvent button(InputEventType type, int32_t number) { return {type, number, 0, 0, 0}; }
InputEvent key(InputEventType type, uint16_t code) { return {type, 0, code, 0, 0}; }
InputEvent wheel(double deltaY) { return {InputEventType::ScrollWheel, 0, 0, deltaY, 0}; }
const InputEvent kMotion{InputEventType::MouseMoved, 0, 0, 0, 0};

class InputListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { listener.setDelegate(&delegate); }

  HeadlessPlatform p;
  RecordingDelegate delegate;
  ScriptedInputSource source;
  InputListener listener{&source};
};

TEST_F(InputListenerTest, DecidesOnTheHelperThreadAndReportsEveryEventOnTheMainThread) {
  struct Case {
    const char* what;
    InputEvent event;
    bool forwardWheel;
    bool passes;
    Calls reported;
  };
  const Case cases[] = {
      {"middle press", button(InputEventType::OtherMouseDown, 2), true, false, {"middle down"}},
      {"middle release", button(InputEventType::OtherMouseUp, 2), true, false, {"middle up"}},
      {"extra button press", button(InputEventType::OtherMouseDown, 3), true, true, {}},
      {"extra button release", button(InputEventType::OtherMouseUp, 4), true, true, {}},
      {"wheel while idle", wheel(1), true, true, {"wheel 1"}},
      {"wheel while an effect is shown", wheel(-1), false, false, {"wheel -1"}},
      {"Escape down", key(InputEventType::KeyDown, platform::kVirtualKeyEscape), false, true, {"key down 53"}},
      {"Escape up", key(InputEventType::KeyUp, platform::kVirtualKeyEscape), false, true, {"key up 53"}},
      {"motion", kMotion, false, true, {"moved"}},
  };
  listener.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delegate.calls.clear();
    delegate.forwardWheel = c.forwardWheel;
    EXPECT_EQ(source.deliver(c.event), std::optional<bool>(c.passes));
    EXPECT_TRUE(delegate.calls.empty()) << "nothing reaches the delegate before the main thread runs";
    p.queue.runUntilIdle();
    EXPECT_EQ(delegate.calls, c.reported);
  }

  // Without a delegate the wheel passes and nothing is reported.
  listener.setDelegate(nullptr);
  EXPECT_EQ(source.deliver(wheel(1)), std::optional<bool>(true));
  delegate.calls.clear();
  p.queue.runUntilIdle();
  EXPECT_TRUE(delegate.calls.empty());
}

TEST_F(InputListenerTest, EventsReachTheDelegateInTheOrderSeen) {
  listener.start();
  Calls expected;
  for (int i = 0; i < 200; ++i) {
    if (i % 3 == 0) {
      source.deliverAsync(kMotion);
      expected.push_back("moved");
    } else if (i % 3 == 1) {
      source.deliverAsync(key(InputEventType::KeyDown, uint16_t(i)));
      expected.push_back("key down " + std::to_string(i));
    } else {
      source.deliverAsync(wheel(i % 2 == 0 ? 1 : -1));
      expected.push_back(i % 2 == 0 ? "wheel 1" : "wheel -1");
    }
  }
  source.waitUntilIdle();
  p.queue.runUntilIdle();
  EXPECT_EQ(delegate.calls, expected);
}

// Motion carries no data: one that comes while another still waits for the main thread is the same
// news and is merged into it, without changing its place among the other events; while the delegate
// wants no motion none is handed over unless earlier events still wait (they may make it want motion),
// and the source is told so that it can stop sending it.
TEST_F(InputListenerTest, MotionIsMergedWhileOneWaitsAndDroppedWhileUnwanted) {
  listener.start();
  for (int i = 0; i < 50; ++i) source.deliverAsync(kMotion);
  source.deliverAsync(key(InputEventType::KeyDown, 1));
  for (int i = 0; i < 50; ++i) source.deliverAsync(kMotion);
  source.waitUntilIdle();
  EXPECT_EQ(p.queue.pendingBlocks(), 3u) << "at most one motion waits between any two other events";
  p.queue.runUntilIdle();
  EXPECT_EQ(delegate.calls, (Calls{"moved", "key down 1", "moved"}));

  delegate.calls.clear();
  delegate.wantMotion = false;
  listener.wheelPolicyChanged();
  EXPECT_FALSE(source.motionWanted()) << "the source may stop sending motion";
  EXPECT_EQ(source.deliver(kMotion), std::optional<bool>(true)) << "motion always passes";
  EXPECT_EQ(p.queue.pendingBlocks(), 0u) << "nothing posted for unwanted motion";
  source.deliverAsync(button(InputEventType::OtherMouseUp, 2));
  source.deliverAsync(kMotion);
  source.waitUntilIdle();
  p.queue.runUntilIdle();
  EXPECT_EQ(delegate.calls, (Calls{"middle up", "moved"})) << "behind a waiting event motion still goes";

  delegate.wantMotion = true;
  listener.wheelPolicyChanged();
  EXPECT_TRUE(source.motionWanted());
}

TEST_F(InputListenerTest, StartMakesOneThreadOnlyWhenTrustedAndStopIsIdempotent) {
  listener.stop();  // stopped: nothing
  EXPECT_FALSE(listener.helperThread());

  source.setTrusted(false, "input: another application holds the middle button");
  listener.start();
  EXPECT_FALSE(listener.helperThread());
  EXPECT_EQ(source.threadsMade(), 0) << "no thread without global input";
  EXPECT_EQ(p.log.lines(), Calls{"input: another application holds the middle button"}) << "one clear line";

  source.setTrusted(true);
  listener.start();  // a later start tries again
  listener.start();
  EXPECT_TRUE(listener.helperThread());
  EXPECT_EQ(source.threadsMade(), 1);

  listener.stop();
  listener.stop();
  EXPECT_FALSE(listener.helperThread());
  EXPECT_FALSE(source.started());
  EXPECT_EQ(source.deliver(kMotion), std::nullopt) << "nothing is listening after stop";
}

TEST_F(InputListenerTest, StopDeliversWhatWasPostedAndNothingAfterwards) {
  listener.start();
  for (int i = 0; i < 100; ++i) source.deliverAsync(key(InputEventType::KeyUp, uint16_t(i)));
  source.waitUntilIdle();
  EXPECT_EQ(p.queue.pendingBlocks(), 100u);

  listener.stop();
  ASSERT_EQ(delegate.calls.size(), 100u) << "every event handed over before the stop reached the delegate";
  EXPECT_EQ(delegate.calls.front(), "key up 0");
  EXPECT_EQ(delegate.calls.back(), "key up 99");
  delegate.calls.clear();
  p.queue.runUntilIdle();
  EXPECT_TRUE(delegate.calls.empty()) << "the blocks still queued call nobody";
}

TEST_F(InputListenerTest, ABrokenConnectionEndsTheThreadWithOneLineAndStopStillReturns) {
  listener.start();
  source.breakConnection();
  // The helper thread logs from its own thread; wait for it without sleeping a fixed time.
  for (int i = 0; i < 500 && p.log.lines().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(p.log.lines().size(), 1u);
  EXPECT_NE(p.log.lines().at(0).find("connection of the input thread was lost"), std::string::npos);
  EXPECT_TRUE(listener.helperThread()) << "a start does nothing until the listener is stopped";
  listener.start();
  EXPECT_EQ(source.threadsMade(), 1);
  listener.stop();
  EXPECT_FALSE(listener.helperThread());
  listener.start();
  EXPECT_EQ(source.threadsMade(), 2) << "after a stop a start makes a new thread";
}

// The real manager as delegate: while its main thread holds its lock in the middle of a gesture (here,
// inside the coordinator's start), the helper thread still gets its wheel answer at once.
class ReentrantEffects final : public HighlightManager::Effects {
 public:
  explicit ReentrantEffects(ScriptedInputSource& source) : source_(source) {}
  void startVignetteWithCursorVisible(bool, double, const UiSettings*) override {
    answerDuringStart = source_.deliver(wheel(1));
  }
  void startCircleWithCursorVisible(bool, double, const UiSettings*) override {}
  void startMagnifierWithCursorVisible(bool, double, const UiSettings*) override {}
  void stopCurrentFeature() override { answerDuringStop = source_.deliver(wheel(1)); }
  void setX(int32_t, int32_t) override {}
  void setDiameter(double) override {}
  std::optional<bool> answerDuringStart;
  std::optional<bool> answerDuringStop;

 private:
  ScriptedInputSource& source_;
};

class NoAnalytics final : public HighlightManager::Analytics {
 public:
  void addEffectStartedEvent(int32_t) override {}
  void addEffectStoppedEvent(int8_t) override {}
  void addEffectResizedEvent(int32_t) override {}
};

TEST_F(InputListenerTest, WheelAnswersNeverWaitForTheManagersLock) {
  ReentrantEffects effects(source);
  NoAnalytics analytics;
  HighlightManager manager({&effects, &analytics, &listener});
  manager.initialize();
  ASSERT_EQ(source.deliver(button(InputEventType::OtherMouseUp, 2)), std::optional<bool>(false));
  p.queue.runUntilIdle();  // the manager starts the vignette, and the wheel is asked about meanwhile
  EXPECT_EQ(manager.effect(), HighlightEffectVignette);
  EXPECT_EQ(effects.answerDuringStart, std::optional<bool>(true)) << "asked before the effect was shown";
  EXPECT_EQ(source.deliver(wheel(1)), std::optional<bool>(false)) << "swallowed while shown";

  ASSERT_EQ(source.deliver(key(InputEventType::KeyUp, platform::kVirtualKeyEscape)), std::optional<bool>(true));
  p.queue.runUntilIdle();
  EXPECT_EQ(manager.effect(), HighlightEffectNone);
  EXPECT_EQ(effects.answerDuringStop, std::optional<bool>(false)) << "still shown while it stops";
  EXPECT_EQ(source.deliver(wheel(1)), std::optional<bool>(true));
  manager.uninitialize();
}

}  // namespace
