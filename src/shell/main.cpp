// The program: the platform, GTK, the application delegate, and the main loop until termination.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Platform.h"
#include "platform/gtk/GtkShell.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11InputSource.h"
#include "platform/wayland/WaylandPlatform.h"
#include "shell/AppDelegate.h"
#include "shell/Control.h"

namespace {

gboolean onTerminationSignal(gpointer delegate) {
  // The same way out as the menu's Quit: the gestures' grabs released, analytics posted, the port removed.
  static_cast<AppDelegate*>(delegate)->terminate();
  return G_SOURCE_CONTINUE;
}

// A Wayland session, unless the user sent GTK to another backend (GDK_BACKEND=x11 runs us on XWayland).
bool waylandSession() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  const char* backend = std::getenv("GDK_BACKEND");
  return backend == nullptr || *backend == '\0' || std::string_view(backend).substr(0, 7) == "wayland" ||
         std::string_view(backend) == "*";
}

}  // namespace

int main(int argc, char** argv) {
  const control::Invocation invocation = control::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  switch (invocation.kind) {
    case control::Invocation::Kind::Version:
      std::printf("Halopoint %s\n", platform::bundleVersion().c_str());
      return control::kExitDone;
    case control::Invocation::Kind::Help:
      std::fputs(control::usageText().c_str(), stdout);
      return control::kExitDone;
    case control::Invocation::Kind::Usage:
      std::fprintf(stderr, "halopoint: %s\nTry 'halopoint --help' for the options.\n", invocation.error.c_str());
      return control::kExitUsage;
    case control::Invocation::Kind::Send:
      return control::sendToRunningInstance(invocation.command);
    case control::Invocation::Kind::Run:
      break;
  }

  // Our windows' WM_CLASS (app id on Wayland) and the name desktops group them under.
  g_set_prgname("halopoint");
  g_set_application_name("Halopoint");
  std::string error;
  std::unique_ptr<platform::wl::WaylandPlatform> wayland;
  std::unique_ptr<platform::lx::LinuxPlatform> linux;
  std::unique_ptr<platform::lx::X11InputSource> x11Input;
  platform::InputSource* input = nullptr;
  if (waylandSession()) {
    // GTK first: the outputs, the surfaces and the capture all live on GDK's Wayland connection.
    if (!gtk_init_check(&argc, &argv)) {
      HPLog("GTK cannot open the Wayland display");
      return 1;
    }
    if (platform::wl::gdkOnWayland()) {
      wayland = platform::wl::WaylandPlatform::create(error);
      if (!wayland) {
        HPLog(error);
        return 1;
      }
      input = &wayland->input();
    }
  }
  if (!wayland) {
    // The platform before GTK: its X error handler is then the one GDK hands our connections' errors to.
    linux = platform::lx::LinuxPlatform::create(error);
    if (!linux) {
      HPLog(error);
      return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
      HPLog("GTK cannot open the X display");
      return 1;
    }
    x11Input = std::make_unique<platform::lx::X11InputSource>();
    input = x11Input.get();
  }
  platform::InputSource* previousInput = platform::setInputSource(input);

  {
    platform::gtk::GtkShell shell;
    AppDelegate delegate(AppDelegate::productionSeams(shell, [] { platform::mainQueue().quit(); }));
    const guint term = g_unix_signal_add(SIGTERM, &onTerminationSignal, &delegate);
    const guint interrupt = g_unix_signal_add(SIGINT, &onTerminationSignal, &delegate);

    delegate.applicationDidFinishLaunching();
    // Termination during the launch (the updater took over, another instance runs) ends it here.
    if (!delegate.terminated()) platform::mainQueue().run();

    g_source_remove(term);
    g_source_remove(interrupt);
  }
  platform::setInputSource(previousInput);
  return 0;
}
