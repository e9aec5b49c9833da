#pragma once
#include <string>
#include <vector>

#include "support/TestDisplay.h"

namespace testsupport {

struct MonitorSpec {
  std::string name;  // empty: a name is made up ("HP-TEST-<index>")
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;

  bool operator==(const MonitorSpec&) const = default;
};

// Replaces every monitor of the default screen by exactly `monitors`, so that XRRGetMonitors afterwards
// lists these and nothing else (primary first, then the others in the given order). At most one may be
// primary. A name must not be the name of an output ("screen" on Xvfb). Throws std::runtime_error when
// the server refuses or the result differs. Monitors defined this way outlive the connection (on a
// -noreset server they stay until reset) and the server sends no RandR event for them.
void setMonitors(Display* dpy, const std::vector<MonitorSpec>& monitors);

// Deletes every client-defined monitor: the server's own monitor of its output comes back.
void resetMonitors(Display* dpy);

// The monitors XRRGetMonitors reports for the default screen, in its order (primary first).
std::vector<MonitorSpec> currentMonitors(Display* dpy);

// "name 1920x1080+0+0 primary, ..." for assertion messages.
std::string describeMonitors(const std::vector<MonitorSpec>& monitors);

}  // namespace testsupport
