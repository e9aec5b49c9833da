#pragma once
// The front application from the X root's _NET_ACTIVE_WINDOW, which a window manager keeps up to
// date: the application from the active window's WM_CLASS, _NET_WM_PID and its desktop entry, and a
// browser's page title from its window's _NET_WM_NAME without the browser's own name.

#include <X11/Xlib.h>
#include <glib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/FrontApplication.h"
#include "platform/linux/LinuxPlatform.h"

namespace platform::lx {

class X11FrontApplication final : public FrontApplication {
 public:
  // Opens its own connection to the display named by DISPLAY and watches the root on the default GLib
  // main context. Returns null, with the reason in `error`, when there is no display.
  static std::unique_ptr<X11FrontApplication> create(std::string& error);
  ~X11FrontApplication() override;
  X11FrontApplication(const X11FrontApplication&) = delete;
  X11FrontApplication& operator=(const X11FrontApplication&) = delete;

  std::optional<RunningApplication> frontmostApplication() override;
  ObserverId addSwitchObserver(std::function<void()> observer) override;
  void removeSwitchObserver(ObserverId id) override;
  std::optional<std::string> activeTabTitle(const RunningApplication& browser) override;

 private:
  explicit X11FrontApplication(Display* display);
  // Reads the active window again; tells the observers when another application came to the front.
  void activeWindowChanged();
  ::Window readActiveWindow();
  std::optional<RunningApplication> applicationOf(::Window window);
  std::string nameForWindowClass(const std::string& instance, const std::string& windowClass);

  Display* display_;
  ::Window root_ = 0;
  std::unique_ptr<X11EventSource> events_;
  std::optional<RunningApplication> front_;
  // The window of each application (by process identifier, or bundle identifier when it has none)
  // that was active last: where its page title is read while another application is in front.
  std::map<std::string, ::Window> lastWindowOf_;
  std::map<std::string, std::string> nameCache_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId nextObserver_ = 1;
};

// The application a window class stands for: the browsers we know get the identifiers the analytics
// expect; any other class is its own identifier.
std::string bundleIdentifierForWindowClass(const std::string& instance, const std::string& windowClass);
// A browser window title without the browser's own name (" - Google Chrome", " — Mozilla Firefox", ...).
// A title that is only the browser's name has no page title: empty.
std::string stripBrowserSuffix(const std::string& title);

}  // namespace platform::lx
