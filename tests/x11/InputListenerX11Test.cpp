// The input listener on a real X server, with a probe window under the pointer standing for the
// applications: what the grabs swallow and pass, what the delegate hears, and the faults of the X side
// (a grab another client holds, a server that goes away).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/InputListener.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11InputSource.h"
#include "support/ProbeWindow.h"
#include "support/TestDisplay.h"
#include "support/XTestClient.h"

namespace {

using Calls = std::vector<std::string>;

class RecordingDelegate final : public InputListenerDelegate {
 public:
  void onMiddleButtonDown() override { calls.push_back("middle down"); }
  void onMiddleButtonUp() override { calls.push_back("middle up"); }
  void onMouseMoved() override { ++moves; }
  void onScrollWheel(double deltaY) override { calls.push_back("wheel " + std::to_string(int(deltaY))); }
  void onKeyDown(uint16_t keyCode) override { calls.push_back("key down " + std::to_string(keyCode)); }
  void onKeyUp(uint16_t keyCode) override { calls.push_back("key up " + std::to_string(keyCode)); }
  bool shouldForwardScrollWheel() override { return forwardWheel.load(); }

  Calls calls;
  int moves = 0;
  std::atomic<bool> forwardWheel{true};
};

// Keeps the log lines of a test, in place of standard error.
class KeptLog final : public platform::Log {
 public:
  void write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  Calls lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  Calls lines_;
};

int threadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

bool numLockOn(Display* dpy) {
  unsigned state = 0;
  XkbGetIndicatorState(dpy, XkbUseCoreKbd, &state);
  return (state & 2u) != 0;  // the second indicator is Num Lock on the server's keymap
}

constexpr uint32_t kGrey = 0x808080;

class InputListenerX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    HP_REQUIRE_DISPLAY();
    input_ = std::make_unique<testsupport::XTestClient>();
    probe_ = std::make_unique<testsupport::ProbeWindow>(input_->display(), 0, 0, 800, 600, kGrey);
    probe_->focus();
    std::string error;
    platform_ = platform::lx::LinuxPlatform::create(error);
    ASSERT_TRUE(platform_) << error;
    previous_ = platform::services();
    platform::Services services = previous_;
    services.log = &log_;
    platform::install(services);
    input_->moveTo(400, 300);
    listener_.setDelegate(&delegate_);
  }
  void TearDown() override {
    listener_.stop();
    if (platform_) platform::install(previous_);
    platform_.reset();
    if (input_ && numLockOn(input_->display())) input_->tapKey(XK_Num_Lock);
    probe_.reset();
  }

  void runFor(double seconds) {
    auto& queue = platform_->queue();
    queue.addTimer(seconds, false, [&queue] { queue.quit(); });
    queue.run();
  }
  // Runs the main loop until `done`, for at most two seconds.
  bool runUntil(const std::function<bool()>& done) {
    return testsupport::waitUntil(
        [&] {
          runFor(0.005);
          return done();
        },
        2000);
  }
  bool heard(const std::string& call) {
    return runUntil([&] { return std::find(delegate_.calls.begin(), delegate_.calls.end(), call) != delegate_.calls.end(); });
  }
  // A left click after `what`: once the probe has it, everything before it has been decided, so an
  // event the probe has not seen by then was swallowed.
  void settle() {
    input_->click(1);
    ASSERT_TRUE(probe_->waitFor(ButtonRelease, 1, 2000)) << "the left button always reaches the probe";
  }

  std::unique_ptr<testsupport::XTestClient> input_;
  std::unique_ptr<testsupport::ProbeWindow> probe_;
  std::unique_ptr<platform::lx::LinuxPlatform> platform_;
  platform::Services previous_;
  KeptLog log_;
  RecordingDelegate delegate_;
  platform::lx::X11InputSource source_;
  InputListener listener_{&source_};
};

TEST_F(InputListenerX11Test, TheMiddleButtonNeverReachesTheProbeAndIsReported) {
  listener_.start();
  ASSERT_TRUE(listener_.helperThread()) << testing::PrintToString(log_.lines());
  struct Case {
    bool numLock;
    bool effectShown;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.numLock ? "NumLock on" : "NumLock off") + (c.effectShown ? ", effect shown" : ", idle"));
    if (numLockOn(input_->display()) != c.numLock) input_->tapKey(XK_Num_Lock);
    ASSERT_EQ(numLockOn(input_->display()), c.numLock);
    delegate_.forwardWheel = !c.effectShown;
    listener_.wheelPolicyChanged();
    probe_->clear();
    delegate_.calls.clear();
    input_->click(2);
    settle();
    EXPECT_EQ(probe_->count(ButtonPress, 2), 0) << "a middle press reached the application";
    EXPECT_EQ(probe_->count(ButtonRelease, 2), 0) << "a middle release reached the application";
    EXPECT_TRUE(heard("middle up"));
    Calls buttons;  // the NumLock key itself is reported too
    for (const std::string& call : delegate_.calls) {
      if (call.starts_with("middle")) buttons.push_back(call);
    }
    EXPECT_EQ(buttons, (Calls{"middle down", "middle up"}));
  }
}

TEST_F(InputListenerX11Test, TheWheelPassesWhileIdleIsSwallowedWhileShownAndIsAlwaysReported) {
  listener_.start();
  ASSERT_TRUE(listener_.helperThread()) << testing::PrintToString(log_.lines());

  delegate_.forwardWheel = true;
  input_->wheel(1);
  input_->wheel(-1);
  EXPECT_TRUE(probe_->waitFor(ButtonPress, 4, 2000)) << "wheel up reaches the application while idle";
  EXPECT_TRUE(probe_->waitFor(ButtonPress, 5, 2000)) << "wheel down too";
  EXPECT_TRUE(probe_->waitFor(ButtonRelease, 5, 2000));
  EXPECT_TRUE(heard("wheel -1"));
  EXPECT_EQ(delegate_.calls, (Calls{"wheel 1", "wheel -1"}));

  delegate_.forwardWheel = false;
  listener_.wheelPolicyChanged();
  probe_->clear();
  delegate_.calls.clear();
  input_->wheel(1);
  input_->wheel(-1);
  settle();
  for (unsigned b : {4u, 5u}) {
    EXPECT_EQ(probe_->count(ButtonPress, b), 0) << "button " << b << " reached the application while shown";
    EXPECT_EQ(probe_->count(ButtonRelease, b), 0) << "button " << b << " released in the application";
  }
  EXPECT_TRUE(heard("wheel -1"));
  EXPECT_EQ(delegate_.calls, (Calls{"wheel 1", "wheel -1"})) << "swallowed wheel steps are still reported";
}

// Two threads that keep both cores busy while they live: a listener slow to answer is where steps were lost.
class BusyMachine {
 public:
  BusyMachine() {
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] {
        while (!done_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyMachine() {
    done_.store(true);
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// Can a user lose wheel steps? Not any more: a burst sent faster than the listener can answer, on a busy
// machine, is counted step by step and reaches the application whole, or not at all, as the policy says.
// (Each step used to freeze the pointer until answered, and the X server dropped a step that arrived
// while the previous one was still frozen.)
TEST_F(InputListenerX11Test, AFastWheelOnABusyMachineLosesNoStep) {
  listener_.start();
  ASSERT_TRUE(listener_.helperThread()) << testing::PrintToString(log_.lines());
  BusyMachine busy;
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "swallowed while an effect is shown" : "passed while idle");
    delegate_.forwardWheel = !shown;
    listener_.wheelPolicyChanged();
    probe_->clear();
    delegate_.calls.clear();
    input_->wheel(20);
    input_->wheel(-20);
    settle();
    const auto steps = [&](const char* call) { return std::count(delegate_.calls.begin(), delegate_.calls.end(), call); };
    EXPECT_TRUE(runUntil([&] { return steps("wheel -1") == 20; }));
    EXPECT_EQ(steps("wheel 1"), 20);
    EXPECT_EQ(steps("wheel -1"), 20);
    EXPECT_EQ(probe_->count(ButtonPress, 4), shown ? 0 : 20);
    EXPECT_EQ(probe_->count(ButtonPress, 5), shown ? 0 : 20);
  }
}

// A middle-button hold swallows the middle button and nothing else: a click of another button or a move
// during the hold reaches the application as it would without the listener, and the release is still
// reported. A click that only jitters leaves no trace in the application.
TEST_F(InputListenerX11Test, DuringAMiddleHoldOtherClicksAndMovesReachTheApplication) {
  listener_.start();
  ASSERT_TRUE(listener_.helperThread()) << testing::PrintToString(log_.lines());
  struct Case {
    const char* name;
    std::function<void()> during;
    int type;  // what the application must get; 0: nothing at all
    unsigned detail;
  };
  const Case cases[] = {
      {"a left click", [&] { input_->click(1); }, ButtonRelease, 1},
      {"a right click", [&] { input_->click(3); }, ButtonRelease, 3},
      // A user's move is a stream of motion: it goes on until the application has some of it.
      {"a move",
       [&] {
         for (int i = 0; i < 400 && !probe_->waitFor(MotionNotify, 0, 5); ++i) input_->moveTo(420 + i % 40, 320);
       },
       MotionNotify, 0},
      {"a jitter of three pixels", [&] { input_->moveTo(403, 302); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input_->moveTo(400, 300);
    settle();
    probe_->clear();
    delegate_.calls.clear();
    input_->press(2);
    ASSERT_TRUE(heard("middle down"));
    c.during();
    if (c.type != 0) {
      EXPECT_TRUE(probe_->waitFor(c.type, c.detail, 2000)) << "it did not reach the application";
    }
    input_->release(2);
    EXPECT_TRUE(heard("middle up"));
    EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "middle up"), 1);
    settle();
    EXPECT_EQ(probe_->count(ButtonPress, 2), 0) << "the middle press reached the application";
    if (c.type == 0) {
      EXPECT_EQ(probe_->count(ButtonRelease, 2), 0);
      EXPECT_EQ(probe_->count(MotionNotify), 0) << "the jitter of a click is swallowed with it";
    }
  }
}

TEST_F(InputListenerX11Test, OtherButtonsAndEveryKeyReachTheProbe) {
  listener_.start();
  ASSERT_TRUE(listener_.helperThread()) << testing::PrintToString(log_.lines());
  delegate_.forwardWheel = false;  // an effect shown changes nothing for them
  listener_.wheelPolicyChanged();

  for (unsigned b : {1u, 3u, 8u}) {
    input_->click(b);
    EXPECT_TRUE(probe_->waitFor(ButtonPress, b, 2000)) << "button " << b;
    EXPECT_TRUE(probe_->waitFor(ButtonRelease, b, 2000)) << "button " << b;
  }
  input_->tapKey(XK_Escape);
  input_->tapKey(XK_a);
  const unsigned escape = XKeysymToKeycode(input_->display(), XK_Escape);
  const unsigned a = XKeysymToKeycode(input_->display(), XK_a);
  EXPECT_TRUE(probe_->waitFor(KeyPress, escape, 2000)) << "Escape reaches the application";
  EXPECT_TRUE(probe_->waitFor(KeyRelease, escape, 2000));
  EXPECT_TRUE(probe_->waitFor(KeyRelease, a, 2000));

  EXPECT_TRUE(heard("key up 0"));
  // Buttons other than the middle one are not reported; keys carry their classic codes.
  EXPECT_EQ(delegate_.calls, (Calls{"key down 53", "key up 53", "key down 0", "key up 0"}));

  // Pointer motion through XTest is seen as raw motion. Motion that comes while an earlier one still
  // waits for the main thread is merged into it, so each move is awaited before the next.
  const int before = delegate_.moves;
  input_->moveTo(500, 400);
  EXPECT_TRUE(runUntil([&] { return delegate_.moves >= before + 1; }));
  input_->moveTo(510, 410);
  EXPECT_TRUE(runUntil([&] { return delegate_.moves >= before + 2; }));
}

TEST_F(InputListenerX11Test, StartTwiceMakesOneThreadAndStopOnAStoppedListenerDoesNothing) {
  listener_.stop();
  listener_.start();
  // Counted after the first start: a sanitizer's runtime may start a thread of its own with the first.
  const int afterFirst = threadCount();
  listener_.start();
  EXPECT_TRUE(listener_.helperThread());
  EXPECT_EQ(threadCount(), afterFirst) << "a second start makes no thread";
  listener_.stop();
  EXPECT_EQ(threadCount(), afterFirst - 1) << "stop ends the helper thread";
  listener_.stop();
  EXPECT_FALSE(listener_.helperThread());

  // Stopped, the grabs are gone: the middle button reaches the application again.
  probe_->clear();
  input_->click(2);
  EXPECT_TRUE(probe_->waitFor(ButtonPress, 2, 2000));
}

TEST_F(InputListenerX11Test, AMiddleButtonHeldByAnotherClientLeavesTheListenerOffWithOneLine) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabButton(other, 2, AnyModifier, XDefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
              0, 0);
  XSync(other, False);
  const int before = threadCount();
  listener_.start();
  EXPECT_FALSE(listener_.helperThread());
  EXPECT_EQ(threadCount(), before) << "no thread without the grabs";
  ASSERT_EQ(log_.lines().size(), 1u) << testing::PrintToString(log_.lines());
  EXPECT_NE(log_.lines()[0].find("BadAccess"), std::string::npos) << log_.lines()[0];

  // The wheel grabs taken before the refusal were let go: the wheel still reaches the application.
  input_->wheel(1);
  EXPECT_TRUE(probe_->waitFor(ButtonPress, 4, 2000));

  XCloseDisplay(other);
  listener_.start();  // once the other client has gone, a later start succeeds
  EXPECT_TRUE(listener_.helperThread()) << testing::PrintToString(log_.lines());
}

// Passive grabs are never taken away from us, but while another client holds an active pointer grab (an
// open menu, a drag, a screen locker) ours cannot activate: the middle button goes to that client and
// the listener neither swallows nor reports it. Once that grab ends, everything is as before.
TEST_F(InputListenerX11Test, WhileAnotherClientHoldsThePointerTheMiddleButtonIsItsAndNotReported) {
  listener_.start();
  ASSERT_TRUE(listener_.helperThread()) << testing::PrintToString(log_.lines());
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const ::Window menu = XCreateWindow(other, XDefaultRootWindow(other), 900, 700, 100, 100, 0, CopyFromParent,
                                      InputOnly, nullptr, CWOverrideRedirect, &attributes);
  XMapWindow(other, menu);
  XSync(other, False);
  ASSERT_EQ(XGrabPointer(other, menu, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync, 0, 0,
                         CurrentTime),
            GrabSuccess);
  XSync(other, False);

  input_->click(2);
  input_->tapKey(XK_b);  // keys are reported in the order seen: once "b" is heard, the click was decided
  EXPECT_TRUE(heard("key up 11"));
  EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "middle up"), 0);
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        XEvent event;
        return XCheckTypedWindowEvent(other, menu, ButtonPress, &event) && event.xbutton.button == 2;
      },
      2000))
      << "the grabbing client gets the middle button";

  XUngrabPointer(other, CurrentTime);
  XSync(other, False);
  delegate_.calls.clear();
  probe_->clear();
  input_->click(2);
  settle();
  EXPECT_TRUE(heard("middle up")) << "swallowed and reported again once the other grab has ended";
  EXPECT_EQ(probe_->count(ButtonPress, 2), 0);
  XCloseDisplay(other);
}

// A server of its own that the test can take away under the helper thread. Xvfb picks a free number
// itself (-displayfd), so a lock file left by some earlier crash neither blocks it nor makes the test
// fall back to the session's display.
class PrivateServer {
 public:
  PrivateServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its number once it listens; end of file means it exited.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && ::poll(&wait, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (c != '\n' || number.empty()) return;
    number_ = number;
    Display* d = XOpenDisplay(name().c_str());
    if (d != nullptr) XCloseDisplay(d);
    ready_ = d != nullptr;
  }
  ~PrivateServer() { kill(); }
  // Takes the server away as a crash would; what it cannot remove itself, its lock and socket files, go too.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (number_.empty()) return;
    unlink(("/tmp/.X" + number_ + "-lock").c_str());
    unlink(("/tmp/.X11-unix/X" + number_).c_str());
  }
  bool ready() const { return ready_; }
  std::string name() const { return ":" + number_; }

 private:
  std::string number_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST_F(InputListenerX11Test, AServerThatGoesAwayEndsTheThreadWithOneLineAndStopStillReturns) {
  PrivateServer server;
  ASSERT_TRUE(server.ready()) << "Xvfb " << server.name() << " did not start";
  platform::lx::X11InputSource source(server.name());
  InputListener listener(&source);
  listener.setDelegate(&delegate_);
  listener.start();
  ASSERT_TRUE(listener.helperThread()) << testing::PrintToString(log_.lines());

  server.kill();
  EXPECT_TRUE(runUntil([&] { return !log_.lines().empty(); })) << "the helper thread says so";
  runFor(0.1);
  ASSERT_EQ(log_.lines().size(), 1u) << testing::PrintToString(log_.lines());
  EXPECT_NE(log_.lines()[0].find("connection of the input thread was lost"), std::string::npos);
  listener.stop();
  EXPECT_FALSE(listener.helperThread());
}

}  // namespace
