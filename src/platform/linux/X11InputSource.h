#pragma once
// Desktop-wide input on X11: a helper thread with an X connection of its own. It observes through
// XInput 2.2 raw events on the root (motion, keys, buttons, wheel steps; raw events keep coming while
// other clients hold grabs) and swallows with grabs:
// - The middle button: a passive synchronous grab with any modifiers. Its press freezes the pointer until
//   the thread answers; the answer lets the pointer go on while the grab stays until the release, so the
//   release is ours too. Whatever else happens during a hold (another button, a move beyond a few
//   pixels) ends the grab, so it reaches the applications as it would without us; the release is then
//   read from the raw events.
// - The wheel (buttons 4 to 7): an asynchronous passive grab, held only while the wheel is to be
//   swallowed. Nothing is ever frozen for the wheel: the X server drops a press that arrives while the
//   pointer is still frozen on the previous step, so answering each step as it came lost steps of a fast
//   wheel. Steps are counted from the raw events, grabbed or not.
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
  // Takes or lets go of the wheel grab on the calling thread; the grab is in place when this returns.
  void setWheelSwallowed(bool swallowed) override;
  // Selects raw motion again or stops it on the calling thread: while no one wants motion the server
  // sends none, and neither it nor the helper thread spends anything on it.
  void setMotionWanted(bool wanted) override;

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
  void handleButton(XEvent& event);
  void handleHoldMotion(const XMotionEvent& motion);
  // Ends our grab of the middle button during a hold, so what follows reaches the applications.
  void endHoldGrab();
  bool grabWheel(bool grab);
  void selectRawEvents(bool motion);
  int findMasterPointer() const;
  void wake();
  // Xlib ends the process on a broken connection unless told otherwise; these make it return for our
  // connection, so the thread can end instead.
  static int onIOError(Display* display);
  static void onIOErrorExit(Display* display, void* self);

  std::string displayName_;
  Display* display_ = nullptr;
  int xiOpcode_ = 0;
  int wakePipe_[2] = {-1, -1};
  int masterPointer_ = 0;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> wheelSwallowed_{false};
  std::atomic<bool> motionWanted_{true};
  // The middle button's hold, helper thread only: held with our grab active, or held after we let go of
  // the grab (its release then comes from the raw events). The press position tells a move from jitter.
  enum class Hold { Idle, Grabbed, Released };
  Hold hold_ = Hold::Idle;
  int holdX_ = 0;
  int holdY_ = 0;
  std::thread thread_;
  Handler handler_;
  AnswerObserver answerObserver_;
  std::atomic<bool> broken_{false};
  int minKeycode_ = 0;
  int keysymsPerKeycode_ = 0;
  std::vector<KeySym> keysyms_;
};

}  // namespace platform::lx
