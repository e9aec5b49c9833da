/*
 * Runs a private sway compositor, optionally nested inside an outer headless sway whose windows
 * act as unpluggable outputs, and drives it for tests through child processes: swaymsg for IPC and
 * output queries, grim for screenshots, halopoint-wl-pointer and wtype for input. WaylandSession's
 * constructor starts the compositor(s), waits for two active outputs and keeps a long-lived
 * pointer and keyboard on the seat; its later calls all go through run(), which gives each child
 * the client environment aimed at that compositor. WaylandProgram builds a private install and
 * home inside the session's folder and launches the program there as the session's user. A session
 * must outlive every WaylandProgram made from it, since the program keeps a reference to it.
 */
#include "support/WaylandSession.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/UserDefaults.h"
#include "support/PortKnock.h"
#include "support/TestDisplay.h"

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Each startup stage below gets this budget on its own, so a full start may take several times as
// long.
constexpr int kStartMs = 15000;  // sway's sockets, its IPC and its outputs, each

std::string tail(const std::string& text, size_t lines) {
  size_t at = text.size();
  for (size_t n = 0; n <= lines && at > 0; ++n) {
    const size_t newline = text.rfind('\n', at - 1);
    if (newline == std::string::npos) return text;
    at = newline;
    if (n == lines) return text.substr(at + 1);
  }
  return text.substr(at);
}

// An existing folder is accepted; chmod then sets the exact mode, which mkdir's umask-masked mode
// may not, and which an existing folder may lack.
void makeFolder(const std::string& path, mode_t mode, const std::optional<RunAsUser>& owner) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + path);
  ::chmod(path.c_str(), mode);
  if (owner && ::chown(path.c_str(), owner->uid, owner->gid) != 0) throw std::runtime_error("cannot chown " + path);
}

// lchown changes symbolic links themselves rather than their targets, so the walk cannot hand
// ownership of files outside the tree to the session's user.
void chownTree(const std::string& path, const RunAsUser& owner) {
  if (::lchown(path.c_str(), owner.uid, owner.gid) != 0) throw std::runtime_error("cannot chown " + path);
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (::lchown(entry.path().c_str(), owner.uid, owner.gid) != 0) {
      throw std::runtime_error("cannot chown " + entry.path().string());
    }
  }
}

// Names sorted so error messages read the same from run to run; a folder that cannot be opened
// gives an empty list.
std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& words, const char* separator = " ") {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// HP_BUILD_BIN is a macro given at build time: the folder holding the built programs.
std::string buildBin() { return HP_BUILD_BIN; }

}  // namespace

// Converts grim's binary PPM output into an opaque RGBA Image; only maxval 255 is accepted, so
// each channel is one byte.
Image imageFromPpm(const std::string& bytes) {
  // "P6", whitespace, width, whitespace, height, whitespace, maxval, one whitespace, then the pixels.
  size_t at = 0;
  auto token = [&]() -> std::string {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    const size_t from = at;
    while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    return bytes.substr(from, at - from);
  };
  // The lambda skips leading whitespace and returns the run of non-space bytes after it, leaving
  // `at` on the byte that ended it.
  if (token() != "P6") throw std::runtime_error("not a binary PPM (" + std::to_string(bytes.size()) + " bytes)");
  Image image;
  image.width = std::stoi(token());
  image.height = std::stoi(token());
  if (token() != "255") throw std::runtime_error("a PPM with a maxval other than 255");
  // Steps over the single whitespace byte after maxval; the pixel data may itself begin with a
  // byte that looks like whitespace, so token() must not be used here.
  ++at;
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  // A 2x1 image needs 6 pixel bytes; fewer means a truncated capture, and reading on would run
  // past the buffer.
  if (bytes.size() - at < pixels * 3) {
    throw std::runtime_error("a PPM of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                             " with only " + std::to_string(bytes.size() - at) + " bytes of pixels");
  }
  image.rgba.resize(pixels * 4);
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data() + at);
  for (size_t i = 0; i < pixels; ++i) {
    image.rgba[i * 4] = in[i * 3];
    image.rgba[i * 4 + 1] = in[i * 3 + 1];
    image.rgba[i * 4 + 2] = in[i * 3 + 2];
    image.rgba[i * 4 + 3] = 255;
  }
  return image;
}

// Bounding box of the active outputs in layout coordinates, with x1 and y1 exclusive: outputs of
// 1280x720 at (0, 0) and 1024x768 at (1280, 0) give (0, 0) to (2304, 768). Inactive outputs are
// left out; with none active it throws.
LayoutBox layoutBox(const std::vector<WaylandOutput>& outputs) {
  LayoutBox box;
  bool first = true;
  for (const WaylandOutput& output : outputs) {
    if (!output.active) continue;
    if (first) {
      box = {output.x, output.y, output.x + output.width, output.y + output.height};
      first = false;
    }
    box.x0 = std::min(box.x0, output.x);
    box.y0 = std::min(box.y0, output.y);
    box.x1 = std::max(box.x1, output.x + output.width);
    box.y1 = std::max(box.y1, output.y + output.height);
  }
  if (first) throw std::runtime_error("no active output");
  return box;
}

// Starts one sway under its own runtime folder, config and log, returning only once its display
// socket exists and its IPC answers; otherwise it throws with the log's last 30 lines.
WaylandSession::Sway WaylandSession::startSway(const std::string& name, const std::string& config,
                                               const std::vector<std::string>& backend) {
  Sway sway;
  sway.runtimeDir = dir_.file(name + "-runtime");
  // The runtime folder belongs to the session's user when the tests run as root, since sway runs
  // as that user and must create its sockets there.
  makeFolder(sway.runtimeDir, 0700, user_);
  sway.log = dir_.file(name + ".log");
  writeFile(dir_.file(name + ".config"), config);
  Command command;
  command.argv = {"sway", "-c", dir_.file(name + ".config")};
  // A minimal environment so nothing from the test's own session (another compositor, another
  // runtime folder) leaks into sway; pixman renders in software.
  command.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir_.file("home"), "XDG_RUNTIME_DIR=" + sway.runtimeDir,
                 "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
  command.env.insert(command.env.end(), backend.begin(), backend.end());
  command.user = user_;
  command.stdoutFile = sway.log;
  sway.process = std::make_unique<ChildProcess>(command);
  const auto logTail = [&] { return tail(readFile(sway.log), 30); };

  // The display socket and the IPC socket, whatever their names.
  const bool sockets = waitUntil(
      [&] {
        // A sway that has already exited ends the wait at once instead of using the whole timeout;
        // the checks after the wait tell the two outcomes apart.
        if (!sway.process->running()) return true;
        for (const std::string& entry : listFolder(sway.runtimeDir)) {
          // The display socket is wayland-N without a dot, which leaves out its wayland-N.lock
          // file.
          if (entry.rfind("wayland-", 0) == 0 && entry.find('.') == std::string::npos) sway.displayName = entry;
          if (entry.rfind("sway-ipc.", 0) == 0) sway.socket = sway.runtimeDir + "/" + entry;
        }
        return !sway.displayName.empty() && !sway.socket.empty();
      },
      kStartMs, 10);
  if (!sway.process->running()) {
    throw std::runtime_error(name + " exited at start with status " +
                             std::to_string(sway.process->waitForExit(0).value_or(-1)) + "; its log:\n" + logTail());
  }
  if (!sockets) {
    throw std::runtime_error(name + " made no wayland-N and sway-ipc sockets within " + std::to_string(kStartMs) +
                             " ms; " + sway.runtimeDir + " holds [" + joined(listFolder(sway.runtimeDir), ", ") +
                             "]; its log:\n" + logTail());
  }
  RunResult version;
  // The socket file can exist before sway reads IPC requests, so get_version is retried until it
  // succeeds.
  if (!waitUntil([&] { return (version = run({"swaymsg", "-s", sway.socket, "-t", "get_version"}, 5000)).status == 0; },
                 kStartMs, 20)) {
    throw std::runtime_error(name + "'s IPC did not answer within " + std::to_string(kStartMs) +
                             " ms: " + version.describe() + "; its log:\n" + logTail());
  }
  return sway;
}

WaylandSession::WaylandSession(Outputs kind) {
  // Running as root, sway and the program run as nobody, so the folders they write are made and
  // chowned for that user.
  if (::geteuid() == 0) user_ = nobodyUser();
  // The session's user must reach its folders inside ours.
  ::chmod(dir_.path().c_str(), 0755);
  makeFolder(dir_.file("home"), 0700, user_);
  clientRuntimeDir_ = dir_.file("client-runtime");
  // The clients run as the test's own user, so their runtime folder is not chowned.
  makeFolder(clientRuntimeDir_, 0700, std::nullopt);

  std::vector<std::string> backend;
  if (kind == Outputs::Headless) {
    outputNames_ = {"HEADLESS-1", "HEADLESS-2"};
    // The headless backend gives two fixed outputs, which cannot be disabled; the other branch
    // exists to allow unplugging.
    backend = {"WLR_BACKENDS=headless", "WLR_HEADLESS_OUTPUTS=2"};
  } else {
    // The outputs are windows of an outer headless sway, floating where the inner layout has them, on an
    // output large enough that each stays in view (the outer one paces their frames only while visible).
    outer_ = std::make_unique<Sway>(startSway("outer-sway",
                       "xwayland disable\n"
                       "output HEADLESS-1 resolution 4224x1080 position 0 0\n"
                       "default_border none\n"
                       "default_floating_border none\n"
                       "for_window [app_id=\"^wlroots$\"] floating enable\n",
                       {"WLR_BACKENDS=headless", "WLR_HEADLESS_OUTPUTS=1"}));
    // The wayland backend names its outputs WL-N, each a window of the outer sway.
    outputNames_ = {"WL-1", "WL-2"};
    backend = {"WLR_BACKENDS=wayland", "WLR_WL_OUTPUTS=2",
               "WAYLAND_DISPLAY=" + outer_->runtimeDir + "/" + outer_->displayName};
  }
  // Each red window goes to the output its app_id names; the first window on an output fills it.
  std::string config = "xwayland disable\n"
                       "output " + outputNames_[0] + " resolution 1280x720 position 0 0\n"
                       "output " + outputNames_[1] + " resolution 1024x768 position 1280 0\n"
                       "default_border none\n"
                       "default_floating_border none\n"
                       "focus_follows_mouse no\n"
                       // The pointer goes only where the test moves it: no warp to an output that gets focus.
                       "mouse_warping none\n";
  // The name minus its last digit, "HEADLESS-" or "WL-"; the assignments cover numbers 1 to 5, so
  // outputs added later by plugOutput also receive their red window.
  const std::string prefix = outputNames_[0].substr(0, outputNames_[0].size() - 1);
  for (int n = 1; n <= 5; ++n) {
    config += "assign [app_id=\"^halopoint-red-" + prefix + std::to_string(n) + "$\"] output " + prefix +
              std::to_string(n) + "\n";
  }
  sway_ = std::make_unique<Sway>(startSway("sway", config, backend));
  runtimeDir_ = sway_->runtimeDir;
  displayName_ = sway_->displayName;
  swaySocket_ = sway_->socket;
  log_ = sway_->log;

  std::vector<WaylandOutput> seen;
  if (!waitUntil(
          [&] {
            seen = outputs();
            // Exactly two active outputs, the ones the config set up, must be up before any test
            // runs.
            return std::count_if(seen.begin(), seen.end(), [](const WaylandOutput& o) { return o.active; }) == 2;
          },
          kStartMs, 20)) {
    std::string names;
    for (const WaylandOutput& output : seen) names += " " + output.name + (output.active ? "" : "(inactive)");
    throw std::runtime_error("sway did not bring up two outputs within " + std::to_string(kStartMs) +
                             " ms; it has:" + names + "; its log:\n" + logTail());
  }
  // The outer windows exist only once the inner outputs are up, so they are placed after the wait.
  if (outer_) placeOuterWindows();
  // The seat's mouse, there for the whole session as a real one is. Each halopoint-wl-pointer run adds a
  // device of its own for its moves and clicks; without this one the seat would lose and regain its
  // pointer capability at every run, and a click could reach a client before it has its wl_pointer again.
  Command keeper;
  // (A motion by nothing first: it sends the new device to the compositor before the long sleep.)
  keeper.argv = {buildBin() + "/halopoint-wl-pointer", "rel", "0", "0", "sleep", "1000000000"};
  // The keeper is a client of the inner sway, so it gets the same environment as every other
  // client.
  keeper.env = clientEnvironment();
  keeper.stdoutFile = dir_.file("pointer.log");
  mouse_ = std::make_unique<ChildProcess>(keeper);
  // The same for the keyboard: each `wtype -k` adds a keyboard of its own, and a key sent while the seat
  // gains its keyboard capability can reach a client before it has its wl_keyboard.
  Command keys;
  keys.argv = {"wtype", "-s", "1000000000"};
  keys.env = clientEnvironment();
  keys.stdoutFile = dir_.file("keyboard.log");
  keyboard_ = std::make_unique<ChildProcess>(keys);
  std::string seats;
  if (!waitUntil(
          [&] {
            seats = swaymsg({"-r", "-t", "get_seats"});
            for (const auto& seat : nlohmann::json::parse(seats)) {
              // In the seat's capability bits, 1 is pointer and 2 is keyboard; both must be
              // present.
              if ((seat.value("capabilities", 0) & 3) == 3) return true;
            }
            // Either keeper exiting ends the wait early; the check after the wait then reports the
            // failure along with what each one printed.
            return !mouse_->running() || !keyboard_->running();
          },
          kStartMs, 10) ||
      !mouse_->running() || !keyboard_->running()) {
    throw std::runtime_error("the seat did not get its pointer (halopoint-wl-pointer) and keyboard (wtype) within " +
                             std::to_string(kStartMs) + " ms; seats: " + seats + "; the pointer said: " +
                             readFile(dir_.file("pointer.log")) + "; wtype said: " + readFile(dir_.file("keyboard.log")));
  }
}

// The input keepers go first, then the inner sway before the outer one whose windows are its
// outputs.
WaylandSession::~WaylandSession() {
  mouse_.reset();
  keyboard_.reset();
  if (sway_) sway_->process->stop();
  if (outer_) outer_->process->stop();
}

// Moves each inner output's window, titled "wlroots - NAME" in the outer sway, to that output's
// layout position, so the outer sway's layout matches the inner one.
void WaylandSession::placeOuterWindows() const {
  for (const WaylandOutput& output : outputs()) {
    if (!output.active) continue;
    const std::string criteria = "[app_id=\"^wlroots$\" title=\"^wlroots - " + output.name + "$\"] ";
    const RunResult result = run({"swaymsg", "-s", outer_->socket, "--",
                                  criteria + "move position " + std::to_string(output.x) + " " +
                                      std::to_string(output.y)});
    if (result.status != 0) throw std::runtime_error("placing " + output.name + "'s window: " + result.describe());
  }
}

// Closing an output's window in the outer sway makes the inner sway lose that output; the call
// returns once get_outputs no longer lists it at all.
void WaylandSession::unplugOutput(const std::string& name) {
  if (!outer_) {
    throw std::runtime_error("unplugging needs a WaylandSession(Outputs::Unpluggable): sway 1.7 on wlroots "
                             "0.15's headless backend cannot disable an output");
  }
  const RunResult result = run({"swaymsg", "-s", outer_->socket, "--",
                                "[app_id=\"^wlroots$\" title=\"^wlroots - " + name + "$\"] kill"});
  if (result.status != 0) throw std::runtime_error("closing " + name + "'s window: " + result.describe());
  std::vector<WaylandOutput> now;
  const bool gone = waitUntil(
      [&] {
        now = outputs();
        return std::none_of(now.begin(), now.end(), [&](const WaylandOutput& o) { return o.name == name; });
      },
      kStartMs, 10);
  if (!gone) throw std::runtime_error(name + " still there after its window closed; sway's log:\n" + logTail());
}

// A folder under the session's folder, 0755 and left owned by the test's user.
std::string WaylandSession::scratch(const std::string& name) const {
  const std::string path = dir_.file(name);
  makeFolder(path, 0755, std::nullopt);
  return path;
}

std::string WaylandSession::logTail() const { return tail(readFile(log_), 30); }

// The test's own environment with every variable that points at a display, a compositor or a
// runtime folder replaced by ones for the inner sway.
std::vector<std::string> WaylandSession::clientEnvironment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool keep = true;
    for (const char* drop :
         {"DISPLAY=", "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", "SWAYSOCK=", "GDK_BACKEND=", "XDG_RUNTIME_DIR="}) {
      if (entry.rfind(drop, 0) == 0) keep = false;
    }
    if (keep) env.push_back(entry);
  }
  // The socket by its path; GTK still wants a runtime folder, one of the test's own user.
  env.push_back("WAYLAND_DISPLAY=" + runtimeDir_ + "/" + displayName_);
  env.push_back("XDG_RUNTIME_DIR=" + clientRuntimeDir_);
  env.push_back("SWAYSOCK=" + swaySocket_);
  env.push_back("GDK_BACKEND=wayland");
  env.push_back("NO_AT_BRIDGE=1");
  env.push_back("GSETTINGS_BACKEND=memory");
  return env;
}

// Every helper command runs as the test's user with the client environment.
RunResult WaylandSession::run(std::vector<std::string> argv, int timeoutMs) const {
  Command command;
  command.argv = std::move(argv);
  command.env = clientEnvironment();
  return runCommand(command, timeoutMs);
}

// Arguments follow "-s socket"; a non-zero exit throws with the tail of sway's log, and stdout
// comes back as text.
std::string WaylandSession::swaymsg(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {"swaymsg", "-s", swaySocket_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const RunResult result = run(argv);
  if (result.status != 0) throw std::runtime_error(result.describe() + "; sway's log:\n" + logTail());
  return result.out;
}

// "--" keeps a command that starts with a dash from being read as a swaymsg option.
void WaylandSession::command(const std::string& text) const { swaymsg({"--", text}); }

// Parses get_outputs; a missing "active" counts as inactive and a missing rect leaves the position
// and size at zero.
std::vector<WaylandOutput> WaylandSession::outputs() const {
  const std::string text = swaymsg({"-r", "-t", "get_outputs"});
  std::vector<WaylandOutput> outputs;
  const nlohmann::json json = nlohmann::json::parse(text);
  for (const auto& entry : json) {
    WaylandOutput output;
    output.name = entry.at("name").get<std::string>();
    output.active = entry.value("active", false);
    if (entry.contains("rect")) {
      const auto& rect = entry["rect"];
      output.x = rect.value("x", 0);
      output.y = rect.value("y", 0);
      output.width = rect.value("width", 0);
      output.height = rect.value("height", 0);
    }
    outputs.push_back(output);
  }
  return outputs;
}

// Asks sway for a new output and returns the name of the first active output that was not listed
// before the request.
std::string WaylandSession::plugOutput() {
  std::vector<std::string> before;
  for (const WaylandOutput& output : outputs()) before.push_back(output.name);
  command("create_output");
  std::vector<WaylandOutput> now;
  std::string added;
  const bool plugged = waitUntil(
      [&] {
        now = outputs();
        for (const WaylandOutput& output : now) {
          if (output.active && std::find(before.begin(), before.end(), output.name) == before.end()) {
            added = output.name;
          }
        }
        return !added.empty();
      },
      kStartMs, 10);
  if (!plugged) throw std::runtime_error("create_output brought no new active output; sway's log:\n" + logTail());
  // A new output in the nested setup is a new outer window, so every window is placed again.
  if (outer_) placeOuterWindows();
  return added;
}

WaylandOutput WaylandSession::output(const std::string& name) const {
  for (const WaylandOutput& output : outputs()) {
    if (output.name == name) return output;
  }
  throw std::runtime_error("sway has no output " + name);
}

// The whole layout, captured by grim as PPM on stdout.
Image WaylandSession::screenshot() const {
  const RunResult result = run({"grim", "-t", "ppm", "-"});
  if (result.status != 0) throw std::runtime_error(result.describe());
  return imageFromPpm(result.out);
}

Image WaylandSession::screenshot(const std::string& output) const {
  const RunResult result = run({"grim", "-o", output, "-t", "ppm", "-"});
  if (result.status != 0) throw std::runtime_error(result.describe());
  return imageFromPpm(result.out);
}

// halopoint-wl-pointer takes a position relative to the layout's box and the box's size: with the
// box from (0, 0) to (2304, 768), moveTo(1300, 10) sends "abs 1300 10 2304 768".
void WaylandSession::moveTo(int x, int y) const {
  const LayoutBox box = layoutBox(outputs());
  pointer({"abs", std::to_string(x - box.x0), std::to_string(y - box.y0), std::to_string(box.x1 - box.x0),
           std::to_string(box.y1 - box.y0)});
}

void WaylandSession::pointer(const std::vector<std::string>& commands) const {
  std::vector<std::string> argv = {buildBin() + "/halopoint-wl-pointer"};
  argv.insert(argv.end(), commands.begin(), commands.end());
  const RunResult result = run(argv);
  if (result.status != 0) throw std::runtime_error(result.describe());
}

// SIGSTOP freezes sway for the given time so tests can watch clients while the compositor does not
// answer; SIGCONT resumes it.
void WaylandSession::stallCompositor(int milliseconds) const {
  const pid_t pid = sway_->process->pid();
  if (::kill(pid, SIGSTOP) != 0) throw std::runtime_error("cannot stop sway");
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  if (::kill(pid, SIGCONT) != 0) throw std::runtime_error("cannot let sway go on");
}

void WaylandSession::key(const std::string& name) const {
  const RunResult result = run({"wtype", "-k", name});
  if (result.status != 0) throw std::runtime_error(result.describe());
}

// Opens a window whose app_id the config assigns to outputName, and returns it once it has been
// resized to that output's size and the output's screenshot shows it in red.
std::unique_ptr<ChildProcess> WaylandSession::startRedWindow(const std::string& outputName) {
  const WaylandOutput target = output(outputName);
  Command command;
  command.argv = {buildBin() + "/halopoint-wl-red-window", "halopoint-red-" + outputName};
  command.env = clientEnvironment();
  command.stderrFile = dir_.file("red-" + outputName + ".log");
  auto window = std::make_unique<ChildProcess>(command);
  const std::string size = "size " + std::to_string(target.width) + " " + std::to_string(target.height);
  // The red window prints "size W H" on each configure; the wait is for the output's own size, say
  // "size 1280 720".
  if (!window->waitForLine([&](const std::string& line) { return line == size; }, 10000)) {
    throw std::runtime_error("the red window for " + outputName + " never became " + size + "; it said:\n" +
                             window->transcript() + readFile(command.stderrFile) + "sway's log:\n" + logTail());
  }
  // Corners and inside of the output in red: the window is drawn where it belongs.
  Image shot;
  std::string seen;
  const bool red = waitUntil(
      [&] {
        shot = screenshot(outputName);
        seen.clear();
        // Corners and two inner points as fractions of the image: on a 1280x720 output, 0.25 gives
        // (319, 179) and 1.0 gives 1279 or 719. The tolerance is zero, so only pure red counts.
        for (const auto& [fx, fy] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.25, 0.25}, {0.75, 0.75}, {0.0, 1.0}, {1.0, 1.0}}) {
          const int x = static_cast<int>(fx * (shot.width - 1)), y = static_cast<int>(fy * (shot.height - 1));
          if (!colourNear(shot.pixel(x, y), 0xFF0000, 0)) {
            seen += " (" + std::to_string(x) + ", " + std::to_string(y) + ") " + describePixel(shot.pixel(x, y));
          }
        }
        return seen.empty();
      },
      10000, 20);
  if (!red) {
    // When HALOPOINT_TEST_SHOTS names a folder, the last capture is kept there for inspection.
    if (const char* shots = std::getenv("HALOPOINT_TEST_SHOTS")) shot.savePng(std::string(shots) + "/red-" + outputName + ".png");
    throw std::runtime_error("the red window does not cover " + outputName + ": not red at" + seen);
  }
  return window;
}

// Installs a copy of the built program with its share folder next to bin, and an empty home with
// the XDG folders the environment points at.
WaylandProgram::WaylandProgram(WaylandSession& session) : session_(session) {
  root_ = session_.scratch("program");
  home_ = session_.scratch("program-home");
  log_ = session_.scratch("logs") + "/halopoint.log";
  fs::create_directories(root_ + "/bin");
  fs::copy_file(buildBin() + "/halopoint", root_ + "/bin/halopoint");
  // The share folder is copied to the same place relative to bin as in the build tree.
  fs::copy(buildBin() + "/../share", root_ + "/share", fs::copy_options::recursive);
  for (const char* name : {"config", "data", "cache", "root"}) makeFolder(home_ + "/" + name, 0700, std::nullopt);
  ::chmod(home_.c_str(), 0700);
}

WaylandProgram::~WaylandProgram() {
  if (process_) process_->stop();
}

// Preferences as of a user past the first launch: analytics already asked and accepted, and the
// endpoints under test.
void WaylandProgram::writeDefaults(const std::string& updateURL, const std::string& analyticsEndpoint) {
  makeFolder(home_ + "/config/halopoint", 0700, std::nullopt);
  platform::UserDefaults defaults(home_ + "/config/halopoint/defaults");
  defaults.setString("updateURL", updateURL);
  defaults.setString("analyticsEndpoint", analyticsEndpoint);
  defaults.setInteger("analyticsPrompt", 1);
  defaults.setInteger("analyticsOptIn", 1);
  // A user who has been through the first launch: the window explaining the compositor's binding was
  // shown once and is not in the way of the screenshots.
  defaults.setInteger("waylandTriggerShown", 1);
  if (!defaults.synchronize()) throw std::runtime_error("cannot write the program's preferences");
}

// WAYLAND_DISPLAY here is the socket's bare name, found inside sway's runtime folder, which the
// program's user can reach.
std::vector<std::string> WaylandProgram::environment() const {
  return {"PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + home_,
          "XDG_CONFIG_HOME=" + home_ + "/config",
          "XDG_DATA_HOME=" + home_ + "/data",
          "XDG_CACHE_HOME=" + home_ + "/cache",
          "XDG_RUNTIME_DIR=" + session_.runtimeDir(),
          "WAYLAND_DISPLAY=" + session_.displayName(),
          "SWAYSOCK=" + session_.swaySocket(),
          "HALOPOINT_ROOT=" + home_ + "/root",
          "WEBKIT_DISABLE_DMABUF_RENDERER=1",
          "NO_AT_BRIDGE=1"};
}

void WaylandProgram::start() {
  // The home and everything the test placed in it must belong to the user the program runs as.
  if (session_.user()) chownTree(home_, *session_.user());
  Command command;
  command.argv = {executable()};
  command.env = environment();
  command.user = session_.user();
  command.stdoutFile = log_;
  process_ = std::make_unique<ChildProcess>(command);
}

bool WaylandProgram::waitUntilReady(int milliseconds) const {
  const std::string port = session_.runtimeDir() + "/Pallux";
  // Ends early when the process exits, and then returns false, since success also requires the
  // process to still be running.
  return waitUntil([&] { return knockPort(port) || !process_->running(); }, milliseconds, 10) && process_->running();
}

// Runs the program once more with the given arguments, as the same user and in the same
// environment as the started instance.
RunResult WaylandProgram::verb(const std::vector<std::string>& arguments, int timeoutMs) const {
  Command command;
  command.argv = {executable()};
  command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
  command.env = environment();
  command.user = session_.user();
  return runCommand(command, timeoutMs);
}

void WaylandProgram::bindToggle(const std::string& button) const {
  // --whole-window makes sway's binding fire anywhere in a window, not only on its border.
  session_.command("bindsym --whole-window " + button + " exec " + executable() + " --toggle");
}

std::string WaylandProgram::log() const { return readFile(log_); }

std::optional<int> WaylandProgram::waitForExit(int milliseconds) {
  // A program that was never started counts as having exited with status 0.
  return process_ ? process_->waitForExit(milliseconds) : std::optional<int>(0);
}

}  // namespace testsupport
