// The program: the platform, GTK, the application delegate, and the main loop until termination.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Platform.h"
#include "platform/gtk/GtkShell.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11InputSource.h"
#include "shell/AppDelegate.h"
#include "shell/Control.h"

namespace {

gboolean onTerminationSignal(gpointer delegate) {
  // The same way out as the menu's Quit: the gestures' grabs released, analytics posted, the port removed.
  static_cast<AppDelegate*>(delegate)->terminate();
  return G_SOURCE_CONTINUE;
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

  // The platform first: its X error handler is then the one GDK hands our connections' errors to.
  std::string error;
  auto linux = platform::lx::LinuxPlatform::create(error);
  if (!linux) {
    HPLog(error);
    return 1;
  }
  // Our windows' WM_CLASS and the name desktops group them under.
  g_set_prgname("halopoint");
  g_set_application_name("Halopoint");
  if (!gtk_init_check(&argc, &argv)) {
    HPLog("GTK cannot open the X display");
    return 1;
  }
  platform::lx::X11InputSource input;
  platform::InputSource* previousInput = platform::setInputSource(&input);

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
