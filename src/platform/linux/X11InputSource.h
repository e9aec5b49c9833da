#pragma once
// Desktop-wide input on X11: a helper thread with an X connection of its own. It observes through
// XInput 2.2 raw events on the root (motion, keys, buttons; raw events keep coming while other clients
// hold grabs) and holds passive synchronous grabs, with any modifiers, on the middle button and the
// wheel buttons 4 to 7: each grabbed press freezes the desktop's pointer until the thread answers it,
// AsyncPointer to swallow the press or ReplayPointer to hand it on to the window under the pointer.

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/InputSource.h"

namespace platform::lx {

class X11InputSource final : public InputSource {
 public:
  // `displayName` empty means $DISPLAY.
  explicit X11InputSource(std::string displayName = "");
  ~X11InputSource() override;
  X11InputSource(const X11InputSource&) = delete;
  X11InputSource& operator=(const X11InputSource&) = delete;

  // Runs on the calling (main) thread up to the thread's creation: the checks, the grabs and the
  // selection happen here, so that a refused grab (BadAccess arrives only after a round trip) makes
  // no thread.
  bool start(Handler handler, std::string& whyNot) override;
  void requestStop() override;
  void stop() override;
  bool started() const override { return thread_.joinable(); }

  // For measuring: called on the helper thread after each grabbed press was answered, with the seconds
  // from reading the press to flushing the answer. Set it before start.
  using AnswerObserver = std::function<void(double seconds)>;
  void setAnswerObserver(AnswerObserver observer) { answerObserver_ = std::move(observer); }

 private:
  void run();
  void handle(XEvent& event);
  bool answer(const InputEvent& event);
  // The classic virtual key code of an X keycode (see InputEvent::keyCode).
  uint16_t virtualKeyCode(unsigned keycode) const;
  void readKeymap();
  void closeConnection();
  // Xlib ends the process on a broken connection unless told otherwise; these make it return for our
  // connection, so the thread can end instead.
  static int onIOError(Display* display);
  static void onIOErrorExit(Display* display, void* self);

  std::string displayName_;
  Display* display_ = nullptr;
  int xiOpcode_ = 0;
  int wakePipe_[2] = {-1, -1};
  std::thread thread_;
  Handler handler_;
  AnswerObserver answerObserver_;
  std::atomic<bool> broken_{false};
  int minKeycode_ = 0;
  int keysymsPerKeycode_ = 0;
  std::vector<KeySym> keysyms_;
};

}  // namespace platform::lx
