#pragma once
// The process-wide source of user input for the highlight: every pointer motion, key press and release,
// wheel step and press or release of the middle and extra buttons, seen in every application through
// the platform's input source. On the source's helper thread it decides at once whether each event goes
// on to the applications (the middle button never does; the wheel as the delegate says; everything else
// does) and hands every event, swallowed ones too, to its delegate on the main thread, in order.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/InputSource.h"
#include "platform/MainQueue.h"

// The receiver of the listener's events. All operations run on the main thread, except
// shouldForwardScrollWheel, which the helper thread asks for every wheel event.
class InputListenerDelegate {
 public:
  virtual ~InputListenerDelegate() = default;
  virtual void onMiddleButtonDown() = 0;
  virtual void onMiddleButtonUp() = 0;
  // The delegate reads the pointer position itself.
  virtual void onMouseMoved() = 0;
  virtual void onScrollWheel(double deltaY) = 0;
  virtual void onKeyDown(uint16_t keyCode) = 0;
  virtual void onKeyUp(uint16_t keyCode) = 0;
  // True lets the wheel event through, false swallows it. Must answer within microseconds, without
  // waiting on the main thread: the desktop's pointer waits for the answer.
  virtual bool shouldForwardScrollWheel() = 0;
  // Any thread, as quickly: false while onMouseMoved would do nothing, so that motion is not even handed
  // over (nor, where the source can, delivered by the system at all).
  virtual bool wantsMouseMoved() { return true; }
};

class InputListener {
 public:
  // The middle button's number.
  static constexpr int32_t kMiddleButton = 2;

  // The program's listener, on the input source the platform installed. Main thread only.
  static InputListener& getInstance();

  // `source` null means the platform's installed source, looked up at each start. Tests and
  // benchmarks make listeners of their own.
  explicit InputListener(platform::InputSource* source = nullptr);
  // Stops the listener.
  ~InputListener();
  InputListener(const InputListener&) = delete;
  InputListener& operator=(const InputListener&) = delete;

  // Main thread. The delegate must stay alive while the listener runs.
  void setDelegate(InputListenerDelegate* delegate) { delegate_.store(delegate); }
  InputListenerDelegate* delegate() const { return delegate_.load(); }

  // Main thread. Starts the helper thread when global input is available; otherwise logs why not and
  // makes no thread, and a later start tries again. Does nothing while started.
  void start();
  // Main thread. Ends the helper thread and returns once it is gone; the events it had already handed
  // over are delivered to the delegate before stop returns, and no delegate call happens after. Does
  // nothing on a stopped listener.
  void stop();
  // Any thread: asks the helper thread to end, without waiting; the listener counts as started until
  // stop.
  void stopHelperThread();
  // True from a successful start to stop, also when the helper thread ended because its connection
  // broke (start then does nothing until stop).
  bool helperThread() const { return source_.load() != nullptr; }

  // Main thread: the delegate's answers for wheel steps and motion may have changed (an effect was shown
  // or ended). Passes them on to the source: one that swallows the wheel with a grab placed beforehand,
  // and one that can stop delivering motion; cheap when nothing changed.
  void wheelPolicyChanged();

  // Helper thread: decides whether `event` passes (true) or is swallowed (false), and posts it to the
  // main thread for the delegate.
  bool onEvent(const platform::InputEvent& event);

 private:
  // The events on their way to the main thread. Each event posts one block that takes the oldest
  // event; stop() takes what is left, so blocks that run after it find nothing. Motion carries nothing
  // but the fact (the delegate reads the pointer itself): a motion right behind another one still
  // waiting is the same news, so at most one motion waits between any two other events.
  struct Inbox {
    std::mutex mutex;
    std::deque<platform::InputEvent> events;
  };
  bool decide(const platform::InputEvent& event) const;
  void deliverNext();
  void dispatch(const platform::InputEvent& event);

  platform::InputSource* configuredSource_;
  std::atomic<platform::InputSource*> source_{nullptr};  // set while started
  bool wheelSwallowed_ = false;  // what the source was last told; main thread
  bool motionWanted_ = true;     // likewise
  platform::MainQueue* queue_ = nullptr;     // the queue of the thread that started us
  std::atomic<InputListenerDelegate*> delegate_{nullptr};
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};
