// A mouse for the wayland tier: a virtual pointer on the compositor's seat that moves, clicks and turns
// the wheel as a real one does, so the input takes the compositor's own path (bindings, focus, the
// surfaces' input regions).
//
//   halopoint-wl-pointer COMMAND...
//     abs X Y W H      move to (X, Y) of a layout W x H logical pixels large
//     rel DX DY        move by (DX, DY)
//     press B | release B | click B    B: left, middle, right or a linux button code
//     wheel N          N wheel steps, negative away from the user (up)
//     sleep MS         wait MS milliseconds
// Every command is one event group; the compositor has read it when the next command starts.
//
//   halopoint-wl-pointer --stdin
//     reads the same commands, one or more per line, from standard input and answers each line with
//     "ok" (or "error: ...") once the compositor has read it. The device lives as long as the process:
//     a seat whose last pointer goes away loses its pointer, and its clients with it, so a session
//     without a real mouse keeps one of these running.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

wl_seat* gSeat = nullptr;
zwlr_virtual_pointer_manager_v1* gManager = nullptr;

void onGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && gSeat == nullptr) {
    gSeat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    gManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {onGlobal, onGlobalRemove};

uint32_t now() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool parseButton(const char* text, uint32_t& button) {
  if (std::strcmp(text, "left") == 0) button = BTN_LEFT;
  else if (std::strcmp(text, "middle") == 0) button = BTN_MIDDLE;
  else if (std::strcmp(text, "right") == 0) button = BTN_RIGHT;
  else {
    char* end = nullptr;
    const long code = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || code <= 0) return false;
    button = static_cast<uint32_t>(code);
  }
  return true;
}

int usage(const char* why) {
  std::fprintf(stderr, "halopoint-wl-pointer: %s\n", why);
  return 2;
}

// Runs the commands in `args`; false with `error` set at the first that cannot run.
bool run(wl_display* display, zwlr_virtual_pointer_v1* pointer, const std::vector<std::string>& args, std::string& error) {
  const int argc = static_cast<int>(args.size());
  for (int i = 0; i < argc; ++i) {
    const std::string& command = args[i];
    const int needed = command == "abs" ? 4 : command == "rel" ? 2 : 1;
    if (i + needed >= argc) {
      error = command + " needs more arguments";
      return false;
    }
    auto number = [&](int offset) { return std::strtod(args[i + offset].c_str(), nullptr); };
    if (command == "abs") {
      zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), static_cast<uint32_t>(number(1)),
                                              static_cast<uint32_t>(number(2)), static_cast<uint32_t>(number(3)),
                                              static_cast<uint32_t>(number(4)));
      i += 4;
    } else if (command == "rel") {
      zwlr_virtual_pointer_v1_motion(pointer, now(), wl_fixed_from_double(number(1)), wl_fixed_from_double(number(2)));
      i += 2;
    } else if (command == "press" || command == "release" || command == "click") {
      uint32_t button = 0;
      if (!parseButton(args[i + 1].c_str(), button)) {
        error = "a button is left, middle, right or a code";
        return false;
      }
      if (command != "release") {
        zwlr_virtual_pointer_v1_button(pointer, now(), button, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(pointer);
      }
      if (command == "click") wl_display_roundtrip(display);
      if (command != "press") {
        zwlr_virtual_pointer_v1_button(pointer, now(), button, WL_POINTER_BUTTON_STATE_RELEASED);
      }
      i += 1;
    } else if (command == "wheel") {
      const int steps = static_cast<int>(number(1));
      // One notch of a wheel is 15 units of scroll distance, as libinput reports it.
      zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
      zwlr_virtual_pointer_v1_axis_discrete(pointer, now(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                            wl_fixed_from_int(15 * steps), steps);
      i += 1;
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(number(1))));
      i += 1;
      continue;
    } else {
      error = "unknown command " + command;
      return false;
    }
    zwlr_virtual_pointer_v1_frame(pointer);
    if (wl_display_roundtrip(display) < 0) {
      error = "the compositor went away";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return usage("cannot connect to the wayland display");
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(display);
  if (gManager == nullptr) return usage("the compositor offers no virtual pointer");
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(gManager, gSeat);

  if (argc == 2 && std::string(argv[1]) == "--stdin") {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::vector<std::string> words;
      std::istringstream split(line);
      for (std::string word; split >> word;) words.push_back(word);
      std::string error;
      if (!run(display, pointer, words, error)) {
        std::printf("error: %s\n", error.c_str());
      } else {
        std::printf("ok\n");
      }
      std::fflush(stdout);
    }
  } else {
    std::string error;
    if (!run(display, pointer, std::vector<std::string>(argv + 1, argv + argc), error)) return usage(error.c_str());
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
