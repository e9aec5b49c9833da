#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11FrontApplication.h"
#include "platform/linux/X11Overlay.h"
#include "platform/linux/X11ScreenCapture.h"

#include <X11/extensions/Xrandr.h>
#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace platform::lx {

// ---------------------------------------------------------------------------------------------
// Main queue

struct GLibMainQueue::TimerRecord {
  GLibMainQueue* queue;
  TimerId id;
  bool repeats;
  std::function<void()> fire;
};

GLibMainQueue::GLibMainQueue() : mainThread_(std::this_thread::get_id()) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  wakeSource_ = g_unix_fd_add(wakeFd_, G_IO_IN, &GLibMainQueue::onWake, this);
  loop_ = g_main_loop_new(nullptr, FALSE);
}

GLibMainQueue::~GLibMainQueue() {
  for (const auto& [id, source] : timers_) g_source_remove(source);
  timers_.clear();
  if (wakeSource_ != 0) g_source_remove(wakeSource_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

void GLibMainQueue::post(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  const uint64_t one = 1;
  // A full counter (EAGAIN) already means "wake up"; nothing else can go wrong here.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

gboolean GLibMainQueue::onWake(gint fd, GIOCondition, gpointer self) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
  static_cast<GLibMainQueue*>(self)->drain();
  return G_SOURCE_CONTINUE;
}

void GLibMainQueue::drain() {
  // Only what was queued when the wake-up came runs now; blocks posted meanwhile wait for the next
  // pass, so a block that keeps posting cannot starve the rest of the loop.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(blocks_);
  }
  while (!batch.empty()) {
    std::function<void()> block = std::move(batch.front());
    batch.pop_front();
    if (block) block();
  }
}

TimerId GLibMainQueue::addTimer(double seconds, bool repeats, std::function<void()> fire) {
  const TimerId id = nextTimerId_++;
  auto* record = new TimerRecord{this, id, repeats, std::move(fire)};
  const double ms = std::max(0.0, std::ceil(seconds * 1000.0));
  const guint interval = ms > 4e9 ? 4000000000u : static_cast<guint>(ms);
  const guint source =
      g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &GLibMainQueue::onTimer, record, &GLibMainQueue::onTimerDestroyed);
  timers_.emplace(id, source);
  return id;
}

gboolean GLibMainQueue::onTimer(gpointer data) {
  auto* record = static_cast<TimerRecord*>(data);
  if (!record->repeats) {
    // Forget the id first: the callback may add timers, and cancelling it afterwards is a no-op.
    record->queue->timers_.erase(record->id);
  }
  if (record->fire) {
    // A repeating timer may cancel itself from its callback, which destroys the record: call a copy.
    if (record->repeats) {
      const std::function<void()> fire = record->fire;
      fire();
    } else {
      record->fire();
    }
  }
  return record->repeats ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void GLibMainQueue::onTimerDestroyed(gpointer data) { delete static_cast<TimerRecord*>(data); }

void GLibMainQueue::cancelTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  const guint source = it->second;
  timers_.erase(it);
  g_source_remove(source);
}

void GLibMainQueue::sleep(double seconds) {
  if (seconds <= 0) return;
  struct timespec remaining;
  remaining.tv_sec = static_cast<time_t>(seconds);
  remaining.tv_nsec = static_cast<long>((seconds - static_cast<double>(remaining.tv_sec)) * 1e9);
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void GLibMainQueue::run() { g_main_loop_run(loop_); }
void GLibMainQueue::quit() { g_main_loop_quit(loop_); }
bool GLibMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

// ---------------------------------------------------------------------------------------------
// Clock and log

int64_t SystemClock::time() const { return static_cast<int64_t>(::time(nullptr)); }

double SystemClock::monotonic() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void StderrLog::write(std::string_view line) { writeStderrLine(line); }

// ---------------------------------------------------------------------------------------------
// Screens

CGPoint desktopPointFromX(int x, int y, const X11Screens::XRect& primary) {
  return {static_cast<double>(x - primary.x), static_cast<double>((primary.y + primary.height) - y)};
}

CGRect desktopRectFromX(int x, int y, int width, int height, const X11Screens::XRect& primary) {
  return {{static_cast<double>(x - primary.x), static_cast<double>((primary.y + primary.height) - (y + height))},
          {static_cast<double>(width), static_cast<double>(height)}};
}

namespace {

double gdkScale() {
  // GDK on X11 scales by whole factors, taken from GDK_SCALE when the user sets it.
  const char* text = std::getenv("GDK_SCALE");
  if (text == nullptr) return 1.0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 8) return 1.0;
  return static_cast<double>(value);
}

}  // namespace

struct X11EventSource::Source {
  GSource base;
  X11EventSource* owner;
  gpointer tag;
};

X11EventSource::X11EventSource(Display* display) : display_(display) {
  static GSourceFuncs funcs = {
      // prepare: ready at once when Xlib already holds events
      [](GSource* source, gint* timeout) -> gboolean {
        *timeout = -1;
        return XPending(reinterpret_cast<Source*>(source)->owner->display_) > 0;
      },
      // check
      [](GSource* source) -> gboolean {
        auto* s = reinterpret_cast<Source*>(source);
        const GIOCondition revents = g_source_query_unix_fd(source, s->tag);
        return (revents & G_IO_IN) != 0 || XPending(s->owner->display_) > 0;
      },
      // dispatch
      [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        reinterpret_cast<Source*>(source)->owner->dispatchPending();
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(Source));
  auto* s = reinterpret_cast<Source*>(source_);
  s->owner = this;
  s->tag = g_source_add_unix_fd(source_, XConnectionNumber(display_), G_IO_IN);
  g_source_attach(source_, nullptr);
}

X11EventSource::~X11EventSource() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

X11EventSource::HandlerId X11EventSource::addHandler(std::function<void(XEvent&)> handler) {
  const HandlerId id = nextHandler_++;
  handlers_.emplace(id, std::move(handler));
  return id;
}

void X11EventSource::removeHandler(HandlerId id) { handlers_.erase(id); }

void X11EventSource::dispatchPending() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    const auto handlers = handlers_;
    for (const auto& [id, handler] : handlers) {
      if (handlers_.count(id) != 0) handler(event);
    }
  }
}

namespace {

// The refresh rate of the mode a CRTC shows, from its timings; 0 when they are not given (a virtual
// server's modes have no pixel clock).
double crtcRefreshRate(Display* display, XRRScreenResources* resources, RRCrtc crtc) {
  XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, crtc);
  if (info == nullptr) return 0;
  double rate = 0;
  for (int i = 0; i < resources->nmode; ++i) {
    const XRRModeInfo& mode = resources->modes[i];
    if (mode.id != info->mode) continue;
    double lines = mode.vTotal;
    if ((mode.modeFlags & RR_DoubleScan) != 0) lines *= 2;
    if ((mode.modeFlags & RR_Interlace) != 0) lines /= 2;
    if (mode.dotClock != 0 && mode.hTotal != 0 && lines > 0) {
      rate = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * lines);
    }
    break;
  }
  XRRFreeCrtcInfo(info);
  return rate;
}

}  // namespace

X11Screens::X11Screens(Display* display, X11EventSource& events) : display_(display), events_(events) {
  const ::Window root = XDefaultRootWindow(display_);
  if (XRRQueryExtension(display_, &rrEventBase_, &rrErrorBase_)) {
    XRRSelectInput(display_, root, RRScreenChangeNotifyMask);
  }
  handler_ = events_.addHandler([this](XEvent& event) { handleEvent(event); });
  current_ = readMonitors();
  XFlush(display_);
}

X11Screens::~X11Screens() { events_.removeHandler(handler_); }

void X11Screens::handleEvent(XEvent& event) {
  if (rrEventBase_ != 0 && event.type == rrEventBase_ + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&event);
    refresh();
  }
}

ScreenList X11Screens::readMonitors() {
  const ::Window root = XDefaultRootWindow(display_);
  ScreenList list;
  std::vector<XRect> rects;
  int count = 0;
  XRRMonitorInfo* monitors = rrEventBase_ != 0 ? XRRGetMonitors(display_, root, True, &count) : nullptr;
  XRRScreenResources* resources = monitors != nullptr ? XRRGetScreenResourcesCurrent(display_, root) : nullptr;

  int primaryIndex = 0;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    if (m.primary) primaryIndex = i;
  }
  // Primary first, the others in the server's order.
  std::vector<int> order;
  if (count > 0) order.push_back(primaryIndex);
  for (int i = 0; i < count; ++i) {
    if (i != primaryIndex) order.push_back(i);
  }

  struct Raw {
    XRect rect;
    uint32_t id;
    bool builtin;
    std::string name;
    double refreshRate = 0;
  };
  std::vector<Raw> raws;
  for (int i : order) {
    const XRRMonitorInfo& m = monitors[i];
    Raw raw{{m.x, m.y, m.width, m.height}, static_cast<uint32_t>(m.name), false, {}};
    if (char* name = XGetAtomName(display_, m.name)) {
      raw.name = name;
      XFree(name);
    }
    if (m.noutput > 0) raw.id = static_cast<uint32_t>(m.outputs[0]);
    for (int o = 0; o < m.noutput && resources != nullptr; ++o) {
      if (XRROutputInfo* info = XRRGetOutputInfo(display_, resources, m.outputs[o])) {
        if (isBuiltinOutputName(std::string_view(info->name, static_cast<size_t>(info->nameLen)))) raw.builtin = true;
        if (raw.refreshRate == 0 && info->crtc != 0) raw.refreshRate = crtcRefreshRate(display_, resources, info->crtc);
        XRRFreeOutputInfo(info);
      }
    }
    if (isBuiltinOutputName(raw.name)) raw.builtin = true;
    raws.push_back(std::move(raw));
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  if (monitors != nullptr) XRRFreeMonitors(monitors);

  if (raws.empty()) {
    // No RandR monitors: the whole root window is one screen.
    raws.push_back({{0, 0, XDisplayWidth(display_, XDefaultScreen(display_)),
                     XDisplayHeight(display_, XDefaultScreen(display_))},
                    0, false, "default"});
  }

  primary_ = raws.front().rect;
  const double scale = gdkScale();
  for (const Raw& raw : raws) {
    auto screen = std::make_shared<Screen>();
    screen->frame = desktopRectFromX(raw.rect.x, raw.rect.y, raw.rect.width, raw.rect.height, primary_);
    screen->displayId = raw.id;
    screen->scale = scale;
    screen->builtin = raw.builtin;
    screen->name = raw.name;
    screen->refreshRate = raw.refreshRate;
    list.push_back(std::move(screen));
  }
  return list;
}

void X11Screens::refresh() {
  ScreenList fresh = readMonitors();
  if (sameScreens(fresh, current_)) return;
  current_ = std::move(fresh);
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) {
    if (observers_.count(id) != 0) observer();
  }
}

CGPoint X11Screens::pointerLocation() {
  ::Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, XDefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return desktopPointFromX(rootX, rootY, primary_);
}

Screens::ObserverId X11Screens::addChangeObserver(std::function<void()> observer) {
  const ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void X11Screens::removeChangeObserver(ObserverId id) { observers_.erase(id); }

// ---------------------------------------------------------------------------------------------
// The platform

std::unique_ptr<LinuxPlatform> LinuxPlatform::create(std::string& error) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    error = "no X display: DISPLAY is not set (Halopoint needs an X11 session)";
    return nullptr;
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    error = std::string("cannot open the X display \"") + name + "\"";
    return nullptr;
  }
  std::unique_ptr<LinuxPlatform> platform(new LinuxPlatform());
  platform->display_ = display;
  platform->previous_ = services();
  installErrorHandler();
  platform->queue_ = std::make_unique<GLibMainQueue>();
  platform->events_ = std::make_unique<X11EventSource>(display);
  platform->screens_ = std::make_unique<X11Screens>(display, *platform->events_);
  X11Screens* screens = platform->screens_.get();
  platform->windows_ = std::make_unique<X11WindowSystem>(display, *platform->events_, [screens] { return screens->primaryXRect(); });
  platform->previousWindows_ = windowSystemOrNull();
  setWindowSystem(platform->windows_.get());
  platform->capture_ = std::make_unique<X11ScreenCapture>(display, [screens] { return screens->primaryXRect(); });
  platform->previousCapture_ = setScreenCapture(platform->capture_.get());

  Services mine;
  mine.queue = platform->queue_.get();
  mine.clock = &platform->clock_;
  mine.screens = platform->screens_.get();
  mine.log = &platform->log_;
  install(mine);  // the defaults may log while loading
  platform->defaults_ = std::make_unique<UserDefaults>(defaultUserDefaultsPath());
  mine.defaults = platform->defaults_.get();
  install(mine);
  std::string frontError;
  platform->front_ = X11FrontApplication::create(frontError);
  if (!platform->front_) HPLogf("The application in front cannot be followed: %s", frontError.c_str());
  platform->previousFront_ = setFrontApplication(platform->front_.get());
  return platform;
}

LinuxPlatform::~LinuxPlatform() {
  install(previous_);
  setWindowSystem(previousWindows_);
  setFrontApplication(previousFront_);
  front_.reset();
  // The capture detaches its shared memory on our display: before the display closes.
  setScreenCapture(previousCapture_);
  capture_.reset();
  windows_.reset();
  screens_.reset();
  events_.reset();
  queue_.reset();
  if (display_ != nullptr) XCloseDisplay(display_);
}

}  // namespace platform::lx
