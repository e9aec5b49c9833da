// The program as a user starts it, on the test X server with a compositor: a temporary home, a local
// update server that offers nothing and a local analytics endpoint. It must show its tray icon, answer
// the middle button with the veil, quit through its port or on SIGTERM (posting analytics on the way
// out), and show the permission window when another program holds the middle button.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/UserDefaults.h"
#include "support/HttpTestServer.h"
#include "support/PortKnock.h"
#include "support/ProbeWindow.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "support/TestDisplay.h"
#include "support/XTestClient.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRed = 0xFF0000;
// The veil, 229 grey at alpha 0.6, over red.
constexpr uint32_t kVeilOverRed = (239u << 16) | (137u << 8) | 137u;

// Runs `command` through the shell and returns its standard output and error with its exit status.
std::pair<int, std::string> runShell(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A minimal system tray (the XEmbed protocol's manager side): it owns _NET_SYSTEM_TRAY_S0, announces
// itself, and records the icon windows that ask to be docked.
class TrayHost {
 public:
  explicit TrayHost(Display* dpy) : dpy_(dpy) {
    const int screen = DefaultScreen(dpy_);
    window_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), -10, -10, 1, 1, 0, 0, 0);
    selection_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False);
    opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(dpy_, selection_, window_, CurrentTime);
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = RootWindow(dpy_, screen);
    manager.xclient.message_type = XInternAtom(dpy_, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection_);
    manager.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(dpy_, RootWindow(dpy_, screen), False, StructureNotifyMask, &manager);
    XSync(dpy_, False);
  }
  ~TrayHost() { XDestroyWindow(dpy_, window_); XSync(dpy_, False); }

  // The first icon window that asked to be docked within `milliseconds`.
  std::optional<Window> waitForIcon(int milliseconds) {
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < end) {
      XEvent event;
      while (XCheckTypedWindowEvent(dpy_, window_, ClientMessage, &event)) {
        if (event.xclient.message_type == opcode_ && event.xclient.data.l[1] == 0 /* REQUEST_DOCK */) {
          return static_cast<Window>(event.xclient.data.l[2]);
        }
      }
      ::usleep(5000);
    }
    return std::nullopt;
  }

 private:
  Display* dpy_;
  Window window_ = 0;
  Atom selection_ = 0, opcode_ = 0;
};

class ProgramE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    HP_REQUIRE_DISPLAY();
    runtime_ = home_.file("runtime");
    ::mkdir(runtime_.c_str(), 0700);
    for (const char* name : {"config", "data", "cache"}) ::mkdir(home_.file(name).c_str(), 0700);
    server_.serveBytes("/mac/manifest.json", R"({"type":0,"version":1,"items":[]})");
    server_.setDefaultStatus(200);  // the analytics endpoint takes every batch
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The preferences of a user who answered the analytics question (`optIn` -1: never asked).
  void writeDefaults(int optIn) {
    ::mkdir(home_.file("config/halopoint").c_str(), 0700);
    platform::UserDefaults defaults(home_.file("config/halopoint/defaults"));
    defaults.setString("updateURL", server_.url("/mac/manifest.json"));
    defaults.setString("analyticsEndpoint", server_.url("/ingest"));
    if (optIn >= 0) {
      defaults.setInteger("analyticsPrompt", 1);
      defaults.setInteger("analyticsOptIn", optIn);
    }
    ASSERT_TRUE(defaults.synchronize());
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      for (const char* drop : {"HOME=", "XDG_", "DBUS_SESSION_BUS_ADDRESS=", "HALOPOINT_ROOT=", "WAYLAND_DISPLAY="}) {
        if (entry.rfind(drop, 0) == 0) goto skip;
      }
      env.push_back(entry);
    skip:;
    }
    env.push_back("HOME=" + home_.path());
    env.push_back("XDG_CONFIG_HOME=" + home_.file("config"));
    env.push_back("XDG_DATA_HOME=" + home_.file("data"));
    env.push_back("XDG_CACHE_HOME=" + home_.file("cache"));
    env.push_back("XDG_RUNTIME_DIR=" + runtime_);
    env.push_back("HALOPOINT_ROOT=" + home_.file("root"));
    env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
    return env;
  }

  void start() {
    std::vector<std::string> env = environment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = std::string(HP_BUILD_BIN) + "/halopoint";
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The program as a shell line with this test's environment: `halopoint ARGS` as a user types it.
  std::string commandLine(const std::string& arguments = "") const {
    return "env HOME=" + home_.path() + " XDG_CONFIG_HOME=" + home_.file("config") + " XDG_RUNTIME_DIR=" + runtime_ +
           " XDG_CACHE_HOME=" + home_.file("cache") + " XDG_DATA_HOME=" + home_.file("data") +
           " WEBKIT_DISABLE_DMABUF_RENDERER=1 " + HP_BUILD_BIN + "/halopoint" + (arguments.empty() ? "" : " " + arguments);
  }

  std::string log() const { return home_.file("halopoint.log"); }
  std::string portPath() const { return runtime_ + "/Pallux"; }

  // Connects to the port; sends `message` when it is not empty. True when someone answered.
  bool knock(const std::string& message = "") const { return testsupport::knockPort(portPath(), message); }

  // The port answers once the launch is complete.
  bool waitUntilReady() const { return testsupport::waitUntil([&] { return knock(); }, 20000, 10); }

  // The exit status once the program has ended within `milliseconds`; absent when it still runs.
  std::optional<int> waitForExit(int milliseconds) {
    std::optional<int> result;
    testsupport::waitUntil(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          pid_ = -1;
          return true;
        },
        milliseconds, 5);
    return result;
  }

  size_t ingestPosts() const {
    size_t count = 0;
    for (const auto& request : server_.requests()) {
      if (request.method == "POST" && request.target == "/ingest") ++count;
    }
    return count;
  }

  void expectQuitsWithinASecond(const std::function<void()>& how) {
    const auto began = Clock::now();
    how();
    const std::optional<int> status = waitForExit(1000);
    ASSERT_TRUE(status.has_value()) << "still running a second later\n" << testsupport::readFile(log());
    EXPECT_EQ(*status, 0) << testsupport::readFile(log());
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(1000));
    EXPECT_GE(ingestPosts(), 1u) << "termination posts analytics";
    EXPECT_FALSE(knock()) << "the port is gone";
    struct stat info {};
    EXPECT_NE(::lstat(portPath().c_str(), &info), 0) << "the socket file is removed";
  }

  testsupport::TempDir home_;
  testsupport::HttpTestServer server_;
  std::string runtime_;
  pid_t pid_ = -1;
};

TEST_F(ProgramE2ETest, TrayIconVeilAndQuitThroughThePort) {
  writeDefaults(1);
  testsupport::XTestClient user;
  Display* dpy = user.display();
  TrayHost tray(dpy);
  testsupport::ProbeWindow red(dpy, 100, 100, 800, 600, kRed);
  start();
  ASSERT_TRUE(waitUntilReady()) << testsupport::readFile(log());

  const std::optional<Window> icon = tray.waitForIcon(10000);
  ASSERT_TRUE(icon.has_value()) << "no tray icon asked to be docked\n" << testsupport::readFile(log());
  XWindowAttributes attributes{};
  EXPECT_NE(XGetWindowAttributes(dpy, *icon, &attributes), 0);

  // The user: a middle click over the red window shows the veil, Escape fades it.
  user.moveTo(500, 400);
  user.click(2);
  const auto veiled = [&] {
    return testsupport::colourNear(testsupport::captureScreen(dpy, 150, 150, 1, 1).pixel(0, 0), kVeilOverRed, 6);
  };
  EXPECT_TRUE(testsupport::waitUntil(veiled, 3000, 20)) << "no veil: "
      << testsupport::describePixel(testsupport::captureScreen(dpy, 150, 150, 1, 1).pixel(0, 0));
  user.tapKey(XK_Escape);
  const auto clear = [&] {
    return testsupport::colourNear(testsupport::captureScreen(dpy, 150, 150, 1, 1).pixel(0, 0), kRed, 6);
  };
  EXPECT_TRUE(testsupport::waitUntil(clear, 3000, 20)) << "the veil stayed";

  // A probe of the port is no message: the program keeps running.
  ASSERT_TRUE(knock());
  EXPECT_FALSE(waitForExit(300).has_value());

  expectQuitsWithinASecond([&] { ASSERT_TRUE(knock("quit")); });
  const std::string output = testsupport::readFile(log());
  EXPECT_EQ(output.find("halopoint["), 0u) << output;
  EXPECT_EQ(output.find("halopoint: "), std::string::npos) << "one shape for every line of ours: " << output;
  EXPECT_NE(output.find("PALLUXVER:1.1.2         \n"), std::string::npos) << output;
}

TEST_F(ProgramE2ETest, SigtermTerminatesTheSameWay) {
  writeDefaults(1);
  start();
  ASSERT_TRUE(waitUntilReady()) << testsupport::readFile(log());
  expectQuitsWithinASecond([&] { ::kill(pid_, SIGTERM); });
}

// An update server that accepts and never answers, or one that sends a byte now and then: the launch
// waits a few seconds for the manifest at most, then the program is ready as always. SIGTERM while it
// waits ends the program at once.
TEST_F(ProgramE2ETest, AHungOrTricklingUpdateServerHoldsTheLaunchOnlyAFewSeconds) {
  constexpr double kBound = 6.0;  // the manifest's total limit, and the launch's own time around it
  for (const bool trickles : {false, true}) {
    SCOPED_TRACE(trickles ? "trickling" : "hung");
    testsupport::HttpTestServer updates;
    if (trickles) {
      updates.serveTrickling("/manifest.json", 100000, 200);
    } else {
      updates.setNeverAnswer(true);
    }
    writeDefaults(1);
    {
      platform::UserDefaults defaults(home_.file("config/halopoint/defaults"));
      defaults.setString("updateURL", updates.url("/manifest.json"));
      ASSERT_TRUE(defaults.synchronize());
    }
    auto began = Clock::now();
    start();
    ASSERT_TRUE(waitUntilReady()) << testsupport::readFile(log());
    const double ready = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("FIGURE launch to ready with a %s update server: %.2f s\n", trickles ? "trickling" : "hung", ready);
    EXPECT_LT(ready, kBound) << testsupport::readFile(log());
    ASSERT_TRUE(knock("quit"));
    ASSERT_TRUE(waitForExit(5000).has_value());

    const size_t asked = updates.requests().size();
    start();
    ASSERT_TRUE(updates.waitForRequests(asked + 1, 5000)) << "the launch asks for the manifest";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    began = Clock::now();
    ::kill(pid_, SIGTERM);
    const std::optional<int> status = waitForExit(1000);
    ASSERT_TRUE(status.has_value()) << "still checking a second after SIGTERM\n" << testsupport::readFile(log());
    EXPECT_EQ(*status, 0) << testsupport::readFile(log());
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(500));
  }
}

TEST_F(ProgramE2ETest, AStalePortIsReplacedAndASecondInstanceLeaves) {
  writeDefaults(1);
  // A socket nobody listens on, as a crashed run leaves it.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, portPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  start();
  ASSERT_TRUE(waitUntilReady()) << testsupport::readFile(log());
  struct stat info {};
  ASSERT_EQ(::lstat(portPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto [status, output] = runShell("timeout 20 " + commandLine());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("already running"), std::string::npos) << output;
  EXPECT_TRUE(knock()) << "the first instance still runs and keeps its port";
  expectQuitsWithinASecond([&] { ASSERT_TRUE(knock("q")); });
}

TEST_F(ProgramE2ETest, WithoutGlobalInputThePermissionWindowShowsAndThePortStillWorks) {
  writeDefaults(1);
  testsupport::XTestClient other;
  Display* dpy = other.display();
  // Another program holds the middle button: our grab is refused, so global input is missing.
  XGrabButton(dpy, Button2, AnyModifier, DefaultRootWindow(dpy), False, ButtonPressMask | ButtonReleaseMask,
              GrabModeAsync, GrabModeAsync, 0, 0);
  XSync(dpy, False);
  start();
  ASSERT_TRUE(waitUntilReady()) << testsupport::readFile(log());

  const auto promptShown = [&] {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) == 0) return false;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes{};
      if (XFetchName(dpy, children[i], &name) != 0 && name != nullptr) {
        found = std::strcmp(name, "Halopoint needs global input") == 0 &&
                XGetWindowAttributes(dpy, children[i], &attributes) != 0 && attributes.map_state == IsViewable;
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  };
  EXPECT_TRUE(testsupport::waitUntil(promptShown, 10000, 20)) << testsupport::readFile(log());

  ASSERT_TRUE(knock("quit"));
  const std::optional<int> status = waitForExit(5000);
  ASSERT_TRUE(status.has_value()) << testsupport::readFile(log());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ingestPosts(), 0u) << "no analytics without global input";
  XUngrabButton(dpy, Button2, AnyModifier, DefaultRootWindow(dpy));
  XSync(dpy, False);
}

TEST_F(ProgramE2ETest, VersionAndNoDisplay) {
  const auto [versionStatus, version] = runShell(std::string(HP_BUILD_BIN) + "/halopoint --version");
  EXPECT_EQ(versionStatus, 0);
  EXPECT_EQ(version, "Halopoint 1.1.2\n");

  const auto [status, output] = runShell("env -u DISPLAY HOME=" + home_.path() + " XDG_RUNTIME_DIR=" + runtime_ +
                                         " " + HP_BUILD_BIN + "/halopoint");
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("no X display"), std::string::npos) << output;
  // Nothing else started: no port.
  struct stat info {};
  EXPECT_NE(::lstat(portPath().c_str(), &info), 0);
}

}  // namespace

TEST_F(ProgramE2ETest, VerbsFromTheCommandLineDriveTheRunningInstance) {
  writeDefaults(1);
  // No instance yet: a verb says so at once.
  {
    const auto began = Clock::now();
    const auto [status, output] = runShell("timeout 10 " + commandLine("--show"));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "halopoint: Halopoint is not running\n");
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(1000));
  }
  testsupport::XTestClient user;
  Display* dpy = user.display();
  testsupport::ProbeWindow red(dpy, 100, 100, 800, 600, kRed);
  user.moveTo(500, 400);
  start();
  ASSERT_TRUE(waitUntilReady()) << testsupport::readFile(log());
  const auto pixel = [&](int x, int y) { return testsupport::captureScreen(dpy, x, y, 1, 1).pixel(0, 0); };
  const auto becomes = [&](int x, int y, uint32_t colour) {
    return testsupport::waitUntil([&] { return testsupport::colourNear(pixel(x, y), colour, 6); }, 3000, 20);
  };
  const auto verb = [&](const std::string& arguments) { return runShell("timeout 20 " + commandLine(arguments)); };

  // The veil around the pointer, its disc 20 percent of 1080 (radius 108).
  EXPECT_EQ(verb("--show"), (std::pair<int, std::string>{0, ""}));
  EXPECT_TRUE(becomes(150, 150, kVeilOverRed)) << "no veil: " << testsupport::describePixel(pixel(150, 150));
  EXPECT_TRUE(becomes(500 + 150, 400, kVeilOverRed)) << "outside the disc";
  EXPECT_TRUE(becomes(500, 400, kRed)) << "the disc around the pointer";

  // 40 percent: radius 216.
  EXPECT_EQ(verb("--size 40"), (std::pair<int, std::string>{0, ""}));
  EXPECT_TRUE(becomes(500 + 150, 400, kRed)) << "inside the grown disc: " << testsupport::describePixel(pixel(650, 400));
  EXPECT_TRUE(becomes(500 + 240, 400, kVeilOverRed)) << "outside the grown disc";
  EXPECT_EQ(verb("--size 41").first, 2) << "refused before anything is sent";

  const auto [status, json] = verb("--status");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(json, "{\"effect\":\"veil\",\"input\":true,\"session\":\"x11\",\"size\":40,\"version\":\"1.1.2\"}\n");

  EXPECT_EQ(verb("--toggle"), (std::pair<int, std::string>{0, ""}));
  EXPECT_TRUE(becomes(150, 150, kRed)) << "the veil faded";
  EXPECT_NE(verb("--status").second.find("\"effect\":\"none\""), std::string::npos);

  // The verb ends the instance through the normal termination, and returns once it has ended.
  expectQuitsWithinASecond([&] { EXPECT_EQ(verb("--quit"), (std::pair<int, std::string>{0, ""})); });
}
