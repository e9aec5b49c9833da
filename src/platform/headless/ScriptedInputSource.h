#pragma once
// Desktop-wide input for unit tests: a real helper thread that receives scripted events and asks the
// handler about each one there, as the X11 source does; trust and a broken connection are settable.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/InputSource.h"

namespace platform::headless {

class ScriptedInputSource final : public InputSource {
 public:
  ScriptedInputSource() = default;
  ~ScriptedInputSource() override;
  ScriptedInputSource(const ScriptedInputSource&) = delete;
  ScriptedInputSource& operator=(const ScriptedInputSource&) = delete;

  bool start(Handler handler, std::string& whyNot) override;
  void requestStop() override;
  void stop() override;
  bool started() const override;

  // Whether global input is available; `whyNot` is the line start() gives when it is not.
  void setTrusted(bool trusted, std::string whyNot = "input: global input is not available");
  // Hands `event` to the helper thread and waits for the handler's answer: true passed, false
  // swallowed. Empty when no helper thread runs (the event went nowhere).
  std::optional<bool> deliver(const InputEvent& event);
  // Hands `event` to the helper thread without waiting, as the system does with a burst of input.
  void deliverAsync(const InputEvent& event);
  // Waits until the helper thread has answered everything handed to it so far.
  void waitUntilIdle();
  // The connection breaks: the helper thread logs one line and ends by itself.
  void breakConnection();

  // Helper threads made so far.
  int threadsMade() const;
  // What the listener last said about motion; a start begins with it wanted, as the system's sources do.
  void setMotionWanted(bool wanted) override { motionWanted_.store(wanted); }
  bool motionWanted() const { return motionWanted_.load(); }

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> motionWanted_{true};
  bool trusted_ = true;
  std::string whyNot_;
  Handler handler_;
  std::thread thread_;
  bool running_ = false;  // the helper thread takes events
  bool stopRequested_ = false;
  bool broken_ = false;
  std::deque<InputEvent> inbox_;
  uint64_t delivered_ = 0;
  uint64_t answered_ = 0;
  std::optional<bool> lastAnswer_;
  int threadsMade_ = 0;
};

}  // namespace platform::headless
