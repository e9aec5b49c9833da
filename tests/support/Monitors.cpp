#include "support/Monitors.h"

#include <X11/extensions/Xrandr.h>

#include <set>
#include <stdexcept>

#include "support/TestDisplay.h"

// How the server builds its monitor list (measured on Xvfb, X.Org 1.21): client-defined monitors come
// first, the primary one leading, and after them one automatic monitor for every active CRTC whose outputs
// no client monitor claims. Xvfb has a single output ("screen") on a single CRTC, so a client monitor
// that lists that output hides the automatic monitor, and one without outputs leaves it in place. A
// client monitor that names outputs but gives a geometry keeps its own geometry. Redefining an existing
// name is refused with BadValue on this server, so old monitors are deleted before new ones are set.

namespace testsupport {

namespace {

std::vector<RROutput> activeOutputs(Display* dpy, Window root) {
  std::vector<RROutput> outputs;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root);
  if (!resources) return outputs;
  for (int c = 0; c < resources->ncrtc; ++c) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, resources, resources->crtcs[c]);
    if (!crtc) continue;
    if (crtc->mode != None) {
      for (int o = 0; o < crtc->noutput; ++o) outputs.push_back(crtc->outputs[o]);
    }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(resources);
  return outputs;
}

void deleteClientMonitors(Display* dpy, Window root) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, False, &count);
  for (int i = 0; i < count; ++i) {
    if (!monitors[i].automatic) XRRDeleteMonitor(dpy, root, monitors[i].name);
  }
  if (monitors) XRRFreeMonitors(monitors);
}

}  // namespace

std::vector<MonitorSpec> currentMonitors(Display* dpy) {
  std::vector<MonitorSpec> result;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, XDefaultRootWindow(dpy), True, &count);
  for (int i = 0; i < count; ++i) {
    MonitorSpec spec;
    if (char* name = XGetAtomName(dpy, monitors[i].name)) {
      spec.name = name;
      XFree(name);
    }
    spec.x = monitors[i].x;
    spec.y = monitors[i].y;
    spec.width = monitors[i].width;
    spec.height = monitors[i].height;
    spec.primary = monitors[i].primary;
    result.push_back(spec);
  }
  if (monitors) XRRFreeMonitors(monitors);
  return result;
}

void resetMonitors(Display* dpy) {
  XErrorTrap trap(dpy);
  deleteClientMonitors(dpy, XDefaultRootWindow(dpy));
  trap.sync();
  if (trap.failed()) throw std::runtime_error("resetMonitors: the server refused: " + trap.describe());
}

void setMonitors(Display* dpy, const std::vector<MonitorSpec>& monitors) {
  const Window root = XDefaultRootWindow(dpy);
  std::vector<MonitorSpec> wanted = monitors;
  std::set<std::string> names;
  int primaries = 0;
  for (size_t i = 0; i < wanted.size(); ++i) {
    MonitorSpec& spec = wanted[i];
    if (spec.name.empty()) spec.name = "HP-TEST-" + std::to_string(i);
    if (!names.insert(spec.name).second) throw std::invalid_argument("setMonitors: two monitors named " + spec.name);
    if (spec.width <= 0 || spec.height <= 0) {
      // An empty monitor is left out of the active list, so it could never be read back.
      throw std::invalid_argument("setMonitors: monitor " + spec.name + " has no area");
    }
    if (spec.primary) ++primaries;
  }
  if (primaries > 1) throw std::invalid_argument("setMonitors: more than one primary monitor");

  XErrorTrap trap(dpy);
  deleteClientMonitors(dpy, root);
  const std::vector<RROutput> outputs = wanted.empty() ? std::vector<RROutput>{} : activeOutputs(dpy, root);
  for (size_t i = 0; i < wanted.size(); ++i) {
    const MonitorSpec& spec = wanted[i];
    // The first monitor takes the real outputs so the server drops its automatic monitor.
    const int outputCount = i == 0 ? static_cast<int>(outputs.size()) : 0;
    XRRMonitorInfo* info = XRRAllocateMonitor(dpy, outputCount);
    info->name = XInternAtom(dpy, spec.name.c_str(), False);
    info->primary = spec.primary;
    info->automatic = False;
    info->x = spec.x;
    info->y = spec.y;
    info->width = spec.width;
    info->height = spec.height;
    // 96 dots per inch, what the server itself assumes when it knows no physical size.
    info->mwidth = spec.width * 254 / 960;
    info->mheight = spec.height * 254 / 960;
    for (int o = 0; o < outputCount; ++o) info->outputs[o] = outputs[static_cast<size_t>(o)];
    XRRSetMonitor(dpy, root, info);
    XFree(info);
  }
  trap.sync();
  if (trap.failed()) throw std::runtime_error("setMonitors: the server refused: " + trap.describe());

  // What the server will report: the primary first, the rest in the order they were set.
  std::vector<MonitorSpec> expected;
  for (const MonitorSpec& spec : wanted) {
    if (spec.primary) expected.push_back(spec);
  }
  for (const MonitorSpec& spec : wanted) {
    if (!spec.primary) expected.push_back(spec);
  }
  const std::vector<MonitorSpec> actual = currentMonitors(dpy);
  if (!wanted.empty() && actual != expected) {
    throw std::runtime_error("setMonitors: wanted " + describeMonitors(expected) + " but the server has " +
                             describeMonitors(actual));
  }
}

std::string describeMonitors(const std::vector<MonitorSpec>& monitors) {
  std::string text = "[";
  for (const MonitorSpec& m : monitors) {
    if (text.size() > 1) text += ", ";
    text += m.name + " " + std::to_string(m.width) + "x" + std::to_string(m.height) + "+" + std::to_string(m.x) +
            "+" + std::to_string(m.y) + (m.primary ? " primary" : "");
  }
  return text + "]";
}

}  // namespace testsupport
