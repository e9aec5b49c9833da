/*
 * Creates click-through overlay windows on X11, gives them GL contexts to draw with, and keeps
 * them above every other window. X errors are caught by nested XErrorScope objects chained through
 * a global pointer to the innermost one. X11WindowSystem picks a 32-bit visual and GLX
 * configuration and follows the compositing manager through its selection's owner. It also
 * re-raises the overlays whenever another window maps or is reconfigured. Each X11Overlay
 * registers itself with the system and, only when no compositor runs, cuts its clear disc out of
 * the window shape. X11GLContext presents either the whole back buffer or just a changed
 * rectangle.
 */
#include "platform/linux/X11Overlay.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/Log.h"

namespace platform::lx {

// ---------------------------------------------------------------------------------------------
// X errors

namespace {

// The scope whose handler takes errors now; each scope keeps the one it replaced in outer_, so
// scopes must end in the reverse order of their creation.
XErrorScope* gInnermostScope = nullptr;

// Logs the error and returns, so the process goes on instead of ending as it would under Xlib's
// default handler.
int logUnexpectedError(Display* display, XErrorEvent* event) {
  char text[256] = {0};
  XGetErrorText(display, event->error_code, text, sizeof text);
  HPLogf("X error: %s (request %d.%d, resource 0x%lx)", text, event->request_code, event->minor_code,
         event->resourceid);
  return 0;
}

}  // namespace

void installErrorHandler() { XSetErrorHandler(&logUnexpectedError); }

// Syncing before taking over sends errors of requests made earlier to the previous handler, not to
// this scope.
XErrorScope::XErrorScope(Display* display) : display_(display), outer_(gInnermostScope) {
  XSync(display_, False);  // errors of earlier requests are not ours
  gInnermostScope = this;
  previous_ = XSetErrorHandler(&XErrorScope::onError);
}

// The final sync collects errors of requests made during the scope while this scope still catches
// them.
XErrorScope::~XErrorScope() {
  XSync(display_, False);
  gInnermostScope = outer_;
  XSetErrorHandler(previous_);
}

bool XErrorScope::sync() {
  XSync(display_, False);
  return firstError_ == 0;
}

// Keeps only the first error code; an error on another display, or with no scope open, is logged.
int XErrorScope::onError(Display* display, XErrorEvent* event) {
  if (gInnermostScope != nullptr && gInnermostScope->display_ == display) {
    if (gInnermostScope->firstError_ == 0) gInnermostScope->firstError_ = event->error_code;
    return 0;
  }
  return logUnexpectedError(display, event);
}

// ---------------------------------------------------------------------------------------------
// GL contexts

namespace {

class X11GLContext final : public GLContext {
 public:
  // On any failure context_ stays null and valid() answers false; a 3.2 core context needs
  // GLX_ARB_create_context_profile.
  X11GLContext(Display* display, GLXFBConfig config, ::Window window) : display_(display), window_(window) {
    if (config == nullptr || window == 0) return;
    if (!epoxy_has_glx_extension(display, XDefaultScreen(display), "GLX_ARB_create_context_profile")) return;
    const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 2,
                              GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    XErrorScope errors(display);
    context_ = glXCreateContextAttribsARB(display, config, nullptr, True, attributes);
    // A context may come back non-null even though the server reported an error; it is then
    // destroyed and counted as a failure.
    if (!errors.sync() && context_ != nullptr) {
      glXDestroyContext(display, context_);
      context_ = nullptr;
    }
    // A sub-buffer copy puts just the changed rectangle into the window, so the compositor's damage is
    // that rectangle too, and it leaves the back buffer as it was for the next partial frame. Buffer age
    // would spare the redraw but not the damage: GLX has no swap with damage, and Mesa's software GLX
    // does not offer the age anyway.
    copiesSubBuffers_ = context_ != nullptr &&
                        epoxy_has_glx_extension(display, XDefaultScreen(display), "GLX_MESA_copy_sub_buffer");
  }
  ~X11GLContext() override {
    if (context_ == nullptr) return;
    // A context that is still current is unbound first, so it is not left current after being
    // destroyed.
    if (glXGetCurrentContext() == context_) glXMakeCurrent(display_, None, nullptr);
    glXDestroyContext(display_, context_);
  }

  bool valid() const override { return context_ != nullptr; }
  bool makeCurrent() override {
    if (context_ == nullptr) return false;
    // Skips the rebinding when this context is already current on this window.
    if (glXGetCurrentContext() == context_ && glXGetCurrentDrawable() == window_) return true;
    return glXMakeCurrent(display_, window_, context_) == True;
  }
  void flush() override {
    if (context_ != nullptr) glXSwapBuffers(display_, window_);
  }
  bool presentsRegions() const override { return copiesSubBuffers_; }
  // Without the sub-buffer extension, the whole back buffer is swapped and the rectangle is
  // ignored.
  void flushRegion(int x, int y, int width, int height) override {
    if (context_ == nullptr) return;
    if (!copiesSubBuffers_) {
      glXSwapBuffers(display_, window_);
      return;
    }
    glXCopySubBufferMESA(display_, window_, x, y, width, height);
  }
  // The EXT call names the window; the MESA call takes no drawable and acts on whatever is
  // current, so it assumes makeCurrent() came first.
  void setSwapInterval(int interval) override {
    if (context_ == nullptr) return;
    const int screen = XDefaultScreen(display_);
    if (epoxy_has_glx_extension(display_, screen, "GLX_EXT_swap_control")) {
      glXSwapIntervalEXT(display_, window_, interval);
    } else if (epoxy_has_glx_extension(display_, screen, "GLX_MESA_swap_control")) {
      glXSwapIntervalMESA(static_cast<unsigned>(interval));
    }
  }

 private:
  Display* display_;
  ::Window window_;
  GLXContext context_ = nullptr;
  bool copiesSubBuffers_ = false;
};

// With False, the atom is created when the server does not know it yet.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Overlay windows

X11Overlay::X11Overlay(X11WindowSystem& system) : system_(system) {
  // The window starts at 1x1 at the origin and is only placed and sized by setFrame.
  Display* display = system_.display_;
  const ::Window root = XDefaultRootWindow(display);
  XSetWindowAttributes attributes{};
  // Override-redirect keeps the window manager from reparenting, decorating or moving the window.
  attributes.override_redirect = True;
  attributes.background_pixel = 0;  // transparent until the first frame
  attributes.border_pixel = 0;
  attributes.colormap = system_.colormap_;
  // Exposure: frames draw only what changed, so a part the server lost must be asked for whole again.
  attributes.event_mask = StructureNotifyMask | ExposureMask;
  unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask;
  if (system_.colormap_ != 0) mask |= CWColormap;
  // With no 32-bit visual found, depth and visual fall back to the root's, and the window then has
  // no alpha.
  window_ = XCreateWindow(display, root, 0, 0, 1, 1, 0, system_.depth_ != 0 ? system_.depth_ : CopyFromParent,
                          InputOutput, system_.visual_ != nullptr ? system_.visual_ : CopyFromParent, mask, &attributes);

  XClassHint hint{const_cast<char*>("halopoint"), const_cast<char*>("Halopoint")};
  XSetClassHint(display, window_, &hint);
  XStoreName(display, window_, "Halopoint highlight");
  // The two window types are listed in order of preference.
  const Atom types[] = {atom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION"), atom(display, "_NET_WM_WINDOW_TYPE_UTILITY")};
  XChangeProperty(display, window_, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(types), 2);
  // Ask compositors never to unredirect it: a full-screen overlay must stay blended.
  const long bypass = 2;
  XChangeProperty(display, window_, atom(display, "_NET_WM_BYPASS_COMPOSITOR"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&bypass), 1);
  // Registration lets compositor changes, restacking and Expose events reach this overlay; the
  // destructor removes it.
  system_.overlays_.insert(this);
  XFlush(display);
}

X11Overlay::~X11Overlay() {
  close();
  system_.overlays_.erase(this);
}

// The frame is stored even after close(). appliedDisc_ is reset because the shape depends on the
// window size, so updateShape must rebuild it.
void X11Overlay::setFrame(CGRect frame) {
  frame_ = frame;
  if (window_ == 0) return;
  const XRectangle r = system_.toX(frame);
  XMoveResizeWindow(system_.display_, window_, r.x, r.y, r.width, r.height);
  appliedDisc_.reset();
  if (shaped_) updateShape();
  XFlush(system_.display_);
}

void X11Overlay::setVisible(bool visible) {
  // A repeated call is a no-op; mapping with XMapRaised also puts the window on top.
  if (window_ == 0 || visible == visible_) return;
  visible_ = visible;
  if (visible) {
    XMapRaised(system_.display_, window_);
  } else {
    XUnmapWindow(system_.display_, window_);
  }
  XFlush(system_.display_);
}

void X11Overlay::setOpacity(double opacity) {
  opacity_ = std::clamp(opacity, 0.0, 1.0);
  if (window_ == 0) return;
  const Atom property = system_.opacityAtom_;
  if (opacity_ >= 1.0) {
    XDeleteProperty(system_.display_, window_, property);
  } else {
    // Scales opacity to the full 32-bit range: 0.5 gives 2147483647. A fully opaque window carries
    // no property at all.
    const unsigned long value = static_cast<unsigned long>(opacity_ * 0xFFFFFFFFu);
    XChangeProperty(system_.display_, window_, property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  }
  XFlush(system_.display_);
}

void X11Overlay::setIgnoresMouseEvents(bool ignores) {
  ignoresMouse_ = ignores;
  if (window_ == 0) return;
  if (ignores) {
    // An empty input shape: every click, motion and wheel event goes to the window below.
    const XserverRegion empty = XFixesCreateRegion(system_.display_, nullptr, 0);
    XFixesSetWindowShapeRegion(system_.display_, window_, ShapeInput, 0, 0, empty);
    XFixesDestroyRegion(system_.display_, empty);
  } else {
    // None restores the default input shape, the whole window.
    XFixesSetWindowShapeRegion(system_.display_, window_, ShapeInput, 0, 0, None);
  }
  XFlush(system_.display_);
}

void X11Overlay::setClearDisc(std::optional<ClearDisc> disc) {
  disc_ = disc;
  updateShape();
}

// Called on every disc change, frame change and compositor change.
void X11Overlay::updateShape() {
  if (window_ == 0) return;
  // With a compositor, the disc is left to the drawing's alpha and the window stays unshaped;
  // without one, the shape itself cuts the hole.
  const std::optional<ClearDisc> wanted = system_.compositor_ ? std::nullopt : disc_;
  // Nothing to do when this disc is already applied and the shape state agrees with it.
  if (wanted == appliedDisc_ && shaped_ == wanted.has_value()) return;
  Display* display = system_.display_;
  if (!wanted) {
    if (shaped_) XShapeCombineMask(display, window_, ShapeBounding, 0, 0, None, ShapeSet);
    shaped_ = false;
    appliedDisc_.reset();
    XFlush(display);
    return;
  }
  const XRectangle bounds = system_.toX(frame_);
  const int width = bounds.width;
  const int height = bounds.height;
  const double cx = wanted->center.x;
  // Example: height 100 and center.y 30 give cy 70.
  const double cy = height - wanted->center.y;  // window coordinates grow downwards in X
  const double r = wanted->radius;
  std::vector<XRectangle> rects;
  // Rows from top to bottom may cross the disc and get per-row rectangles; the rows above and
  // below it are each covered by one rectangle.
  const int top = std::clamp(static_cast<int>(std::floor(cy - r)), 0, height);
  const int bottom = std::clamp(static_cast<int>(std::ceil(cy + r)), top, height);
  if (top > 0) rects.push_back({0, 0, static_cast<unsigned short>(width), static_cast<unsigned short>(top)});
  for (int y = top; y < bottom; ++y) {
    // Each row is tested at its pixel centre. With r 10, cx 50, cy 50 and y 45: dy is -4.5 and
    // half is 8.93, so x0 = 41 and x1 = 59. The row keeps columns 0–40 and 59 onward, and the hole
    // is 41–58.
    const double dy = y + 0.5 - cy;
    // A row within the rounded bounds whose centre lies outside the disc is kept whole.
    if (std::fabs(dy) >= r) {
      rects.push_back({0, static_cast<short>(y), static_cast<unsigned short>(width), 1});
      continue;
    }
    const double half = std::sqrt(r * r - dy * dy);
    const int x0 = std::clamp(static_cast<int>(std::lround(cx - half)), 0, width);
    const int x1 = std::clamp(static_cast<int>(std::lround(cx + half)), x0, width);
    if (x0 > 0) rects.push_back({0, static_cast<short>(y), static_cast<unsigned short>(x0), 1});
    if (x1 < width) rects.push_back({static_cast<short>(x1), static_cast<short>(y), static_cast<unsigned short>(width - x1), 1});
  }
  if (bottom < height) {
    rects.push_back({0, static_cast<short>(bottom), static_cast<unsigned short>(width), static_cast<unsigned short>(height - bottom)});
  }
  // ShapeSet replaces the previous bounding shape completely.
  XShapeCombineRectangles(display, window_, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                          Unsorted);
  shaped_ = true;
  appliedDisc_ = wanted;
  XFlush(display);
}

// When the system found no GL configuration, the config is null and the context is invalid from
// the start.
std::unique_ptr<GLContext> X11Overlay::createGLContext() {
  return std::make_unique<X11GLContext>(system_.display_, system_.fbConfig_, window_);
}

// A zero window_ turns every setter into a no-op and makes isClosed() true.
void X11Overlay::close() {
  if (window_ == 0) return;
  XDestroyWindow(system_.display_, window_);
  XFlush(system_.display_);
  window_ = 0;
  visible_ = false;
}

// ---------------------------------------------------------------------------------------------
// The window system

X11WindowSystem::X11WindowSystem(Display* display, X11EventSource& events, PrimaryRect primary)
    : display_(display), events_(events), primary_(std::move(primary)) {
  // The visual must be chosen before any overlay is created, because windows take their visual and
  // colormap from it.
  chooseVisual();
  const ::Window root = XDefaultRootWindow(display_);
  // A compositing manager owns the selection _NET_WM_CM_S followed by the screen number.
  const std::string selection = "_NET_WM_CM_S" + std::to_string(XDefaultScreen(display_));
  cmSelection_ = atom(display_, selection.c_str());
  opacityAtom_ = atom(display_, "_NET_WM_WINDOW_OPACITY");
  int fixesError = 0;
  // XFixes reports owner changes of the selection. Without it, fixesEventBase_ is -1, handleEvent
  // never matches, and the compositor state is read only here.
  if (XFixesQueryExtension(display_, &fixesEventBase_, &fixesError)) {
    XFixesSelectSelectionInput(display_, root, cmSelection_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  } else {
    fixesEventBase_ = -1;
  }
  // Windows mapped or restacked later would cover the overlays: watch for them.
  XSelectInput(display_, root, SubstructureNotifyMask);
  // Events are handled only after this handler is registered, and the handler is removed in the
  // destructor.
  handler_ = events_.addHandler([this](XEvent& event) { handleEvent(event); });
  readCompositor();
  XFlush(display_);
}

X11WindowSystem::~X11WindowSystem() {
  events_.removeHandler(handler_);
  if (colormap_ != 0) XFreeColormap(display_, colormap_);
}

// The first pass wants a configuration without depth and the second accepts any; both take the
// first one whose visual is 32 bits deep.
void X11WindowSystem::chooseVisual() {
  const int screen = XDefaultScreen(display_);
  const ::Window root = XDefaultRootWindow(display_);
  int glxError = 0, glxEvent = 0;
  if (glXQueryExtension(display_, &glxError, &glxEvent)) {
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8,
                              GLX_DOUBLEBUFFER, True, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display_, screen, attributes, &count);
    // The effects draw one flat quad and never test depth: a configuration without a depth buffer spares
    // the software renderer a buffer per window. One with depth still does where there is no other.
    for (const bool needNoDepth : {true, false}) {
      // The loop ends once fbConfig_ is set, so the second pass does nothing after a success in
      // the first.
      for (int i = 0; configs != nullptr && i < count && fbConfig_ == nullptr; ++i) {
        int depthBits = 0;
        glXGetFBConfigAttrib(display_, configs[i], GLX_DEPTH_SIZE, &depthBits);
        if (needNoDepth && depthBits != 0) continue;
        XVisualInfo* info = glXGetVisualFromFBConfig(display_, configs[i]);
        // Only a 32-bit visual carries the alpha a compositor blends with.
        if (info != nullptr && info->depth == 32) {
          fbConfig_ = configs[i];
          visual_ = info->visual;
          depth_ = info->depth;
        }
        if (info != nullptr) XFree(info);
      }
    }
    if (configs != nullptr) XFree(configs);
  }
  // This fallback gives a 32-bit TrueColor window without GL, so hasGL() answers false.
  if (visual_ == nullptr) {
    XVisualInfo info{};
    if (XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) {
      visual_ = info.visual;
      depth_ = 32;
    }
  }
  // A window whose visual differs from its parent's needs a colormap of that visual, or creating
  // it fails.
  if (visual_ != nullptr) colormap_ = XCreateColormap(display_, root, visual_, AllocNone);
}

// Desktop coordinates start at the primary monitor's bottom-left corner and grow upwards. With
// primary {0,0,1920,1080}, origin (100,200) and size 300x400 give x 100 and y 1080−600 = 480.
// Width and height are kept at least 1.
XRectangle X11WindowSystem::toX(CGRect frame) const {
  const X11Screens::XRect p = primary_();
  // The inverse of desktopRectFromX.
  const double x = frame.origin.x + p.x;
  const double y = (p.y + p.height) - (frame.origin.y + frame.size.height);
  XRectangle r;
  r.x = static_cast<short>(std::lround(x));
  r.y = static_cast<short>(std::lround(y));
  r.width = static_cast<unsigned short>(std::max(1L, std::lround(frame.size.width)));
  r.height = static_cast<unsigned short>(std::max(1L, std::lround(frame.size.height)));
  return r;
}

std::unique_ptr<OverlaySurface> X11WindowSystem::createOverlay() { return std::make_unique<X11Overlay>(*this); }

// Ids start at 1 and only increase, so a removed id is never handed out again.
WindowSystem::ObserverId X11WindowSystem::addCompositorObserver(std::function<void(bool)> observer) {
  const ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void X11WindowSystem::removeCompositorObserver(ObserverId id) { observers_.erase(id); }

// A live owner of the selection means a compositor runs. The log line is written once, the first
// time none is found.
void X11WindowSystem::readCompositor() {
  const bool active = XGetSelectionOwner(display_, cmSelection_) != None;
  const bool changed = active != compositor_;
  compositor_ = active;
  if (!active && !reportedNoCompositor_) {
    reportedNoCompositor_ = true;
    HPLog("No compositing manager is running: the veil is drawn opaque, with the disc cut out of it");
  }
  if (!changed) return;
  // Overlays are reshaped before observers hear of the change.
  for (X11Overlay* overlay : overlays_) overlay->updateShape();
  // Observers run on a copy, so one may add or remove others; the count check skips any removed
  // during the loop.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) {
    if (observers_.count(id) != 0) observer(active);
  }
}

void X11WindowSystem::raiseOverlays() {
  for (X11Overlay* overlay : overlays_) {
    if (overlay->isVisible()) XRaiseWindow(display_, overlay->xWindow());
  }
  XFlush(display_);
}

// Only the first overlay with this window is told.
void X11WindowSystem::pictureLost(::Window window) {
  for (X11Overlay* overlay : overlays_) {
    if (overlay->xWindow() != window) continue;
    overlay->reportLostPicture();
    return;
  }
}

void X11WindowSystem::handleEvent(XEvent& event) {
  if (fixesEventBase_ >= 0 && event.type == fixesEventBase_ + XFixesSelectionNotify) {
    readCompositor();
    return;
  }
  if (event.type == Expose) {
    // Only the last Expose of a series has count zero, so each series triggers one report.
    if (event.xexpose.count == 0) pictureLost(event.xexpose.window);
    return;
  }
  ::Window subject = 0;
  if (event.type == MapNotify) subject = event.xmap.window;
  else if (event.type == ConfigureNotify) subject = event.xconfigure.window;
  else return;
  for (X11Overlay* overlay : overlays_) {
    // Raising an overlay itself produces a ConfigureNotify; reacting to it would raise the
    // overlays again without end.
    if (overlay->xWindow() == subject) return;  // our own restacking
  }
  raiseOverlays();
}

}  // namespace platform::lx
