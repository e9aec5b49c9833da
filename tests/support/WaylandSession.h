#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"

namespace testsupport {

// An output as the compositor lays it out, in layout coordinates.
struct WaylandOutput {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool active = false;
};

// A sway of its own for one test: two outputs, the first 1280x720 at (0, 0) and the second 1024x768 at
// (1280, 0), no borders, no Xwayland, pixman rendering, and a virtual mouse and keyboard that last as
// long as the session. As root it runs as nobody (sway refuses root); the test's own clients
// (screenshots, the virtual pointer, the red windows) connect to its socket by path. Every wait is
// bounded; a failure says what was waited for and what was seen, as a std::runtime_error (GoogleTest
// reports it with the test).
class WaylandSession {
 public:
  enum class Outputs {
    // Outputs of sway's headless backend, HEADLESS-1 and HEADLESS-2. They cannot be unplugged: sway 1.7
    // on wlroots 0.15's headless backend cannot disable an output (the commit fails while the command
    // still reports success).
    Headless,
    // Outputs of sway's wayland backend, WL-1 and WL-2: windows of a second, outer headless sway. Closing
    // such a window unplugs its output for real (the output is destroyed); create_output plugs one in.
    Unpluggable,
  };
  explicit WaylandSession(Outputs kind = Outputs::Headless);
  ~WaylandSession();  // stops the compositor and removes its folders
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // The user sway and the program run as: nobody when the tests run as root.
  const std::optional<RunAsUser>& user() const { return user_; }
  // Sway's runtime folder (its sockets; the program's port when it runs in this session).
  const std::string& runtimeDir() const { return runtimeDir_; }
  // The socket's name in runtimeDir(), as sway gives it to its children ("wayland-1").
  const std::string& displayName() const { return displayName_; }
  // Sway's IPC socket, as sway gives it to its children in SWAYSOCK.
  const std::string& swaySocket() const { return swaySocket_; }
  // A folder of this session's that the session's user may read and write in.
  std::string scratch(const std::string& name) const;
  // The last lines of sway's log, for messages.
  std::string logTail() const;

  // The environment of a client of ours: the test's own without X, with this compositor's socket.
  std::vector<std::string> clientEnvironment() const;

  // `swaymsg ARGS`; throws when it fails.
  std::string swaymsg(const std::vector<std::string>& arguments) const;
  // One sway command, as swaymsg takes it ("output HEADLESS-2 disable").
  void command(const std::string& text) const;
  std::vector<WaylandOutput> outputs() const;
  // The first and the second output's names: HEADLESS-1 and -2, or WL-1 and -2.
  const std::string& outputName(size_t index) const { return outputNames_.at(index); }
  // Plugs in a new output (sway's create_output, right of the others: HEADLESS-3 1920x1080 or WL-3
  // 1280x720) and returns its name once it is active.
  std::string plugOutput();
  // Unplugs `name` and returns once sway no longer lists it. Only with Outputs::Unpluggable.
  void unplugOutput(const std::string& name);
  WaylandOutput output(const std::string& name) const;

  // What the outputs show, read with grim. The whole layout, or one output in its own pixels.
  Image screenshot() const;
  Image screenshot(const std::string& output) const;

  // The virtual pointer (halopoint-wl-pointer): moveTo in layout coordinates, the rest as its commands.
  void moveTo(int x, int y) const;
  void pointer(const std::vector<std::string>& commands) const;
  // A key tapped through a virtual keyboard (wtype -k NAME).
  void key(const std::string& name) const;

  // Stops sway (SIGSTOP) for `milliseconds`, then lets it go on: a compositor too busy to take frames or
  // release buffers for a while, as on a loaded machine.
  void stallCompositor(int milliseconds) const;

  // A red window filling `output` (halopoint-wl-red-window), once it covers the output in red.
  std::unique_ptr<ChildProcess> startRedWindow(const std::string& output);

 private:
  struct Sway {
    std::unique_ptr<ChildProcess> process;
    std::string runtimeDir, displayName, socket, log;
  };
  // Starts sway with `config` and the backend's variables, and returns once its IPC answers.
  Sway startSway(const std::string& name, const std::string& config, const std::vector<std::string>& backend);
  // Unpluggable: each output's window in the outer sway where the output lies in the inner layout.
  void placeOuterWindows() const;
  RunResult run(std::vector<std::string> argv, int timeoutMs = 10000) const;

  TempDir dir_;
  std::optional<RunAsUser> user_;
  std::string runtimeDir_, clientRuntimeDir_, displayName_, swaySocket_, log_;
  std::vector<std::string> outputNames_;
  std::unique_ptr<Sway> sway_, outer_;
  std::unique_ptr<ChildProcess> mouse_, keyboard_;
};

// The program as the session's user runs it: a copy of bin/halopoint and share/ that this user can
// read (the build tree may not be reachable by nobody), a home and XDG folders of its own, the session's
// runtime folder (so a binding's `halopoint --toggle` finds the port), WAYLAND_DISPLAY and no DISPLAY.
class WaylandProgram {
 public:
  explicit WaylandProgram(WaylandSession& session);
  ~WaylandProgram();  // kills the instance if it still runs

  // Preferences written before start(): the update server and the analytics endpoint.
  void writeDefaults(const std::string& updateURL, const std::string& analyticsEndpoint);
  void start();
  // The port answers once the launch is complete.
  bool waitUntilReady(int milliseconds = 20000) const;
  // `halopoint ARGS` as the session's user with the program's environment.
  RunResult verb(const std::vector<std::string>& arguments, int timeoutMs = 20000) const;
  std::string executable() const { return root_ + "/bin/halopoint"; }
  // Binds BUTTON (sway's name, "button2") over every window to `halopoint --toggle`, run by sway.
  void bindToggle(const std::string& button) const;
  std::string log() const;
  std::optional<int> waitForExit(int milliseconds);
  ChildProcess* process() { return process_.get(); }

 private:
  std::vector<std::string> environment() const;

  WaylandSession& session_;
  std::string root_, home_, log_;
  std::unique_ptr<ChildProcess> process_;
};

// Layout extent of the active outputs: (minX, minY, maxX, maxY).
struct LayoutBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
LayoutBox layoutBox(const std::vector<WaylandOutput>& outputs);

// Image from a binary PPM (P6, maxval 255), as grim -t ppm writes it; throws on anything else.
Image imageFromPpm(const std::string& bytes);

}  // namespace testsupport
