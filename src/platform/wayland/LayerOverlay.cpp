/*
 * Puts the effects' pictures on layer-shell surfaces and turns those surfaces' GTK events into the
 * input source's events. A GL context renders into an offscreen framebuffer. Its present reads the
 * changed rectangle back into the SurfacePicture it shares with the overlay. The picture's stored
 * callback then makes LayerOverlay show that rectangle, either through its ShmSubsurface or by
 * queueing a GTK redraw that onDraw paints. LayerWindowSystem decides once whether subsurfaces can
 * be used, keeps the set of live overlays, and reapplies their input regions when capture changes.
 * The framebuffer follows the picture's size, so setFrame decides what the GL draws into.
 */
#include "platform/wayland/LayerOverlay.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/Log.h"
#include "platform/wayland/WaylandPlatform.h"

namespace platform::wl {

// ---------------------------------------------------------------------------------------------
// The picture

SurfacePicture::~SurfacePicture() {
  if (image != nullptr) cairo_surface_destroy(image);
}

// Keeps the existing image when the size is unchanged, so repeated setFrame calls keep the last
// picture. Otherwise the image is replaced and its pixels are lost. Sizes below 1, such as a 0x0
// frame, become 1x1, so cairo always gets a valid surface.
void SurfacePicture::resize(int newWidth, int newHeight) {
  if (image != nullptr && newWidth == width && newHeight == height) return;
  if (image != nullptr) cairo_surface_destroy(image);
  width = std::max(1, newWidth);
  height = std::max(1, newHeight);
  // A new image surface is all zero: transparent.
  image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

// Copies a GL read-back into the image and flips its rows, because GL counts rows from the bottom.
// With height 100, a rectangle at y=10 with h=20 has its top at surface row 100-10-20=70, and
// read-back row 0 (the lowest) lands on surface row 70+19=89. Each source row is exactly w*4
// bytes.
void SurfacePicture::store(int x, int y, int w, int h, const unsigned char* bottomUpRows) {
  if (image == nullptr || w <= 0 || h <= 0) return;
  // Cairo needs a flush before its pixels are written directly, and mark_dirty afterwards, or it
  // may keep using stale cached data.
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const int top = height - y - h;  // the rectangle's top row in the surface's rows (top down)
  for (int row = 0; row < h; ++row) {
    unsigned char* target = data + static_cast<ptrdiff_t>(top + (h - 1 - row)) * stride + static_cast<ptrdiff_t>(x) * 4;
    std::memcpy(target, bottomUpRows + static_cast<ptrdiff_t>(row) * w * 4, static_cast<size_t>(w) * 4);
  }
  cairo_surface_mark_dirty_rectangle(image, x, top, w, h);
  // The callback gets the top-down rectangle. After close it is empty, so later presents only
  // update the image.
  if (stored) stored(x, top, w, h);
}

// ---------------------------------------------------------------------------------------------
// GL: a framebuffer object in a surfaceless EGL context

namespace {

// The process-wide EGL display and RGBA config; ready is true only when a context can be made
// current without any surface.
struct EglDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool ready = false;
};

// The function-local static initialises this once. A failure is logged once and then remembered,
// so every later context simply comes out invalid.
const EglDisplay& eglDisplay() {
  static const EglDisplay shared = [] {
    EglDisplay egl;
    // The EXT entry point: through libepoxy the EGL 1.5 eglGetPlatformDisplay aborts on some Mesa builds.
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
      egl.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    // Falls back to the default display when the surfaceless platform is missing or gives no
    // display.
    if (egl.display == EGL_NO_DISPLAY) egl.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (egl.display == EGL_NO_DISPLAY || !eglInitialize(egl.display, &major, &minor)) {
      HPLogf("OpenGL: no EGL display (EGL error 0x%04x)", static_cast<unsigned>(eglGetError()));
      return egl;
    }
    if (!epoxy_has_egl_extension(egl.display, "EGL_KHR_surfaceless_context") || !eglBindAPI(EGL_OPENGL_API)) {
      HPLog("OpenGL: the EGL display cannot make a context current without a surface");
      return egl;
    }
    // Eight bits per channel, alpha included, so the read-back carries transparency.
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(egl.display, attributes, &egl.config, 1, &count) || count < 1) {
      HPLog("OpenGL: no RGBA EGL configuration");
      return egl;
    }
    egl.ready = true;
    return egl;
  }();
  return shared;
}

class FramebufferGLContext final : public GLContext {
 public:
  // Makes a 3.2 core context that shares with no other. On failure context_ stays EGL_NO_CONTEXT,
  // valid() reports false, and makeCurrent and present do nothing.
  FramebufferGLContext(std::shared_ptr<SurfacePicture> picture) : picture_(std::move(picture)) {
    const EglDisplay& egl = eglDisplay();
    if (!egl.ready) return;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(egl.display, egl.config, EGL_NO_CONTEXT, attributes);
    if (context_ == EGL_NO_CONTEXT) {
      HPLogf("OpenGL: no 3.2 core context (EGL error 0x%04x)", static_cast<unsigned>(eglGetError()));
    }
  }
  // GL objects can be deleted only while their context is current, so the context is bound first.
  // It is unbound before being destroyed so the thread is not left holding it.
  ~FramebufferGLContext() override {
    if (context_ == EGL_NO_CONTEXT) return;
    const EGLDisplay display = eglDisplay().display;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
      if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
      if (colour_ != 0) glDeleteRenderbuffers(1, &colour_);
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context_);
  }

  bool valid() const override { return context_ != EGL_NO_CONTEXT; }
  // Skips rebinding when this context is already current. ensureTarget then binds the framebuffer
  // object, because a surfaceless context has no default framebuffer to draw into.
  bool makeCurrent() override {
    if (context_ == EGL_NO_CONTEXT) return false;
    if (eglGetCurrentContext() != context_ &&
        !eglMakeCurrent(eglDisplay().display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
      return false;
    }
    return ensureTarget();
  }
  // Hands over the whole framebuffer.
  void flush() override { present(0, 0, width_, height_); }
  // The framebuffer keeps the whole picture between frames, and a rectangle alone can be handed over.
  bool presentsRegions() const override { return true; }
  void flushRegion(int x, int y, int width, int height) override { present(x, y, width, height); }
  // Frames are paced by the effects' own clock; the compositor's frame callbacks are not waited for.
  void setSwapInterval(int) override {}

 private:
  // The framebuffer follows the surface's size; a new size starts transparent.
  bool ensureTarget() {
    const int width = std::max(1, picture_->width);
    const int height = std::max(1, picture_->height);
    if (framebuffer_ == 0) {
      glGenFramebuffers(1, &framebuffer_);
      glGenRenderbuffers(1, &colour_);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // Storage is reallocated only when the size changes. New renderbuffer contents are undefined,
    // so they are cleared to transparent. width_ and height_ are set before the completeness
    // check, so a later call at the same size does not allocate again.
    if (width != width_ || height != height_) {
      glBindRenderbuffer(GL_RENDERBUFFER, colour_);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
      width_ = width;
      height_ = height;
      if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        HPLog("OpenGL: the overlay's framebuffer is incomplete");
        return false;
      }
      // The scissor test is disabled so the clear covers the whole buffer, whatever the effects
      // left set.
      glDisable(GL_SCISSOR_TEST);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    return true;
  }

  // Clamps the rectangle to the framebuffer: x=-5 with width=20 on a 100-wide buffer gives x0=0
  // and x1=15. An empty result returns. Reading needs this context to be current, because
  // glReadPixels works on the current context.
  void present(int x, int y, int width, int height) {
    if (context_ == EGL_NO_CONTEXT || eglGetCurrentContext() != context_ || width_ == 0) return;
    const int x0 = std::clamp(x, 0, width_), y0 = std::clamp(y, 0, height_);
    const int x1 = std::clamp(x + width, x0, width_), y1 = std::clamp(y + height, y0, height_);
    if (x1 == x0 || y1 == y0) return;
    if (picture_->width != width_ || picture_->height != height_) return;  // resized meanwhile: a whole frame follows
    pixels_.resize(static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    // Rows are packed with no padding, which matches store's w*4 bytes per row.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // BGRA bytes are cairo's premultiplied ARGB32 on a little-endian machine.
    glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_BGRA, GL_UNSIGNED_BYTE, pixels_.data());
    picture_->store(x0, y0, x1 - x0, y1 - y0, pixels_.data());
  }

  // Shared with the overlay, so a context that outlives it still writes into a live picture whose
  // stored callback is by then empty.
  std::shared_ptr<SurfacePicture> picture_;
  EGLContext context_ = EGL_NO_CONTEXT;
  GLuint framebuffer_ = 0;
  GLuint colour_ = 0;
  // Zero until the first ensureTarget; present does nothing before that.
  int width_ = 0, height_ = 0;
  // Reused between frames, so a frame resizes it rather than allocating anew.
  std::vector<unsigned char> pixels_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The surface

LayerOverlay::LayerOverlay(LayerWindowSystem& system)
    : system_(system), picture_(std::make_shared<SurfacePicture>()) {
  // gtk_layer_init_for_window must run before the window is realized, so the whole layer setup
  // happens here, before any show.
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, "Halopoint highlight");
  gtk_window_set_decorated(window, FALSE);
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "halopoint");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  for (const GtkLayerShellEdge edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                                       GTK_LAYER_SHELL_EDGE_BOTTOM}) {
    gtk_layer_set_anchor(window, edge, TRUE);
  }
  gtk_layer_set_exclusive_zone(window, -1);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  // With an RGBA visual, transparent pixels of the picture let what lies below show through.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
    gtk_widget_set_visual(window_, visual);
  }
  gtk_widget_set_app_paintable(window_, TRUE);
  // These masks let the handlers connected below receive pointer, wheel and key events.
  gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK);
  // Every handler gets this overlay as its data. close disconnects them all by that data before
  // destroying the window.
  g_signal_connect(window_, "draw", G_CALLBACK(&LayerOverlay::onDraw), this);
  g_signal_connect(window_, "motion-notify-event", G_CALLBACK(&LayerOverlay::onMotion), this);
  g_signal_connect(window_, "enter-notify-event", G_CALLBACK(&LayerOverlay::onEnter), this);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(&LayerOverlay::onButton), this);
  g_signal_connect(window_, "button-release-event", G_CALLBACK(&LayerOverlay::onButton), this);
  g_signal_connect(window_, "scroll-event", G_CALLBACK(&LayerOverlay::onScroll), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&LayerOverlay::onKey), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(&LayerOverlay::onKey), this);
  // A compositor closes a layer surface whose output goes away; GTK would then destroy the window under
  // us. It is hidden instead, and shown again on the next start.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
    auto* overlay = static_cast<LayerOverlay*>(self);
    overlay->visible_ = false;
    overlay->middlePressed_ = false;
    overlay->subsurface_.reset();
    gtk_widget_hide(widget);
    return TRUE;
  }), this);
  // The callback captures this. close clears it, so a GL context that outlives the overlay never
  // calls back into it.
  picture_->stored = [this](int x, int y, int w, int h) { showStored(x, y, w, h); };
  // Registering lets captureChanged reach this overlay. takesInput_ starts empty, so this first
  // applyInput always sets the input region and keyboard mode.
  system_.overlays_.insert(this);
  applyInput();
}

// Closes first, so the window and subsurface are gone before the overlay leaves the system's set.
LayerOverlay::~LayerOverlay() {
  close();
  system_.overlays_.erase(this);
}

// The picture takes the frame size rounded, so 1919.6 becomes 1920. The monitor changes only when
// monitorForFrame finds one that differs, so a frame on no known monitor keeps the last one.
void LayerOverlay::setFrame(CGRect frame) {
  frame_ = frame;
  picture_->resize(static_cast<int>(std::lround(frame.size.width)), static_cast<int>(std::lround(frame.size.height)));
  if (window_ == nullptr) return;
  GdkMonitor* monitor = system_.screens().monitorForFrame(frame);
  if (monitor != nullptr && monitor != monitor_) {
    monitor_ = monitor;
    gtk_layer_set_monitor(GTK_WINDOW(window_), monitor);
  }
  gtk_widget_queue_draw(window_);
}

// A call with the current value does nothing, so shows and hides never repeat.
void LayerOverlay::setVisible(bool visible) {
  if (window_ == nullptr || visible == visible_) return;
  visible_ = visible;
  if (visible) {
    gtk_widget_show(window_);
    // GDK makes the window's Wayland surface when it is shown, and destroys it when it is hidden.
    GdkWindow* gdkWindow = gtk_widget_get_window(window_);
    wl_surface* parent = gdkWindow != nullptr ? gdk_wayland_window_get_wl_surface(gdkWindow) : nullptr;
    // The subsurface can be made only after show, because its parent wl_surface exists only from
    // then on.
    if (OwnGlobals* globals = system_.subsurfaceGlobals(); globals != nullptr && parent != nullptr) {
      subsurface_ = std::make_unique<ShmSubsurface>(*globals, parent, [this] { showStored(0, 0, 0, 0); });
      // Pushes the whole current picture, so the new subsurface does not start empty.
      if (picture_->image != nullptr) showStored(0, 0, picture_->width, picture_->height);
    }
  } else {
    hideSurface();
  }
}

void LayerOverlay::hideSurface() {
  // Ours first: its parent goes with GTK's hiding.
  subsurface_.reset();
  gtk_widget_hide(window_);
  // A release that arrives after the surface is shown again must not pair with a press from before
  // the hide.
  middlePressed_ = false;
}

// The rectangle is in top-down surface pixels, as store reports it. With the subsurface it is
// presented with the current opacity. Without one, only that area of the GTK window is redrawn.
void LayerOverlay::showStored(int x, int y, int w, int h) {
  if (window_ == nullptr) return;
  if (subsurface_) {
    subsurface_->present(picture_->image, {x, y, x + w, y + h}, opacity_);
    return;
  }
  gtk_widget_queue_draw_area(window_, x, y, w, h);
}

// Clamped, so 1.3 becomes 1.0 and -0.2 becomes 0. Without a subsurface the whole window is
// redrawn, because onDraw applies the opacity while painting.
void LayerOverlay::setOpacity(double opacity) {
  opacity_ = std::clamp(opacity, 0.0, 1.0);
  if (window_ == nullptr) return;
  if (subsurface_) {
    subsurface_->present(picture_->image, {}, opacity_);
  } else {
    gtk_widget_queue_draw(window_);
  }
}

void LayerOverlay::setIgnoresMouseEvents(bool ignores) {
  ignoresMouse_ = ignores;
  applyInput();
}

// Input is taken when the mouse is not ignored, or whenever the input source is capturing;
// ignores=true during a capture still takes input. Only a real change reaches GTK and layer-shell.
void LayerOverlay::applyInput() {
  if (window_ == nullptr) return;
  const bool takes = !ignoresMouse_ || system_.input().capturing();
  if (takes == takesInput_) return;
  takesInput_ = takes;
  if (!takes) {
    // An empty input region: the pointer passes through to whatever lies below.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, empty);
    cairo_region_destroy(empty);
    gtk_layer_set_keyboard_mode(GTK_WINDOW(window_), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  } else {
    // A null region restores the default, in which the whole window takes input.
    gtk_widget_input_shape_combine_region(window_, nullptr);
    // Escape must reach us wherever the keyboard's focus was.
    gtk_layer_set_keyboard_mode(GTK_WINDOW(window_), GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  }
}

// Every context made here draws into this overlay's picture.
std::unique_ptr<GLContext> LayerOverlay::createGLContext() {
  return std::make_unique<FramebufferGLContext>(picture_);
}

// Order matters. The callback and subsurface go before the window. window_ is nulled before the
// destroy, so isClosed turns true and the other methods return early. The handlers are
// disconnected, so signals sent during destruction never reach this object. A second call does
// nothing.
void LayerOverlay::close() {
  if (window_ == nullptr) return;
  picture_->stored = nullptr;
  subsurface_.reset();
  GtkWidget* window = window_;
  window_ = nullptr;
  visible_ = false;
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_widget_destroy(window);
}

// SOURCE replaces whatever the window holds with transparent pixels; the picture is then
// composited OVER them. Returning TRUE stops any further draw handlers.
gboolean LayerOverlay::onDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* overlay = static_cast<LayerOverlay*>(self);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  SurfacePicture& picture = *overlay->picture_;
  // With our subsurface the window's own surface stays transparent under it.
  if (!overlay->subsurface_ && picture.image != nullptr && overlay->opacity_ > 0) {
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, picture.image, 0, 0);
    // No window opacity on Wayland: the fade scales the premultiplied picture itself.
    if (overlay->opacity_ >= 1.0) {
      cairo_paint(cr);
    } else {
      cairo_paint_with_alpha(cr, overlay->opacity_);
    }
  }
  return TRUE;
}

// The surface is anchored to every edge of its monitor, so adding the monitor's origin turns
// surface coordinates into desktop ones: (10, 20) on a monitor at x=1920 gives (1930, 20). Events
// that arrive before any monitor is known are not reported.
void LayerOverlay::pointerAt(double surfaceX, double surfaceY) {
  if (monitor_ == nullptr) return;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor_, &geometry);
  system_.screens().pointerSeenAt(geometry.x + surfaceX, geometry.y + surfaceY);
}

gboolean LayerOverlay::onMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* overlay = static_cast<LayerOverlay*>(self);
  overlay->pointerAt(event->x, event->y);
  // The position went to the screens through pointerAt; the event itself carries only zeros.
  overlay->system_.input().deliver({InputEventType::MouseMoved, 0, 0, 0, 0});
  return TRUE;
}

gboolean LayerOverlay::onEnter(GtkWidget*, GdkEventCrossing* event, gpointer self) {
  auto* overlay = static_cast<LayerOverlay*>(self);
  overlay->pointerAt(event->x, event->y);
  overlay->system_.input().deliver({InputEventType::MouseMoved, 0, 0, 0, 0});
  return TRUE;
}

gboolean LayerOverlay::onButton(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* overlay = static_cast<LayerOverlay*>(self);
  const bool press = event->type == GDK_BUTTON_PRESS;
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;  // double clicks
  const unsigned button = event->button;
  // Left, right and buttons 4 to 7 deliver nothing, but they are still consumed.
  if (button == 2) {
    if (press) {
      overlay->middlePressed_ = true;
    } else if (!overlay->middlePressed_) {
      return TRUE;
    } else {
      overlay->middlePressed_ = false;
    }
    overlay->system_.input().deliver({press ? InputEventType::OtherMouseDown : InputEventType::OtherMouseUp, 2, 0, 0, 0});
  } else if (button >= 8) {
    // The extra buttons take the classic numbers, as on X11: 8 is 3, 9 is 4...
    overlay->system_.input().deliver({press ? InputEventType::OtherMouseDown : InputEventType::OtherMouseUp,
                                      static_cast<int32_t>(button - 8 + 3), 0, 0, 0});
  }
  return TRUE;
}

gboolean LayerOverlay::onScroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  auto* overlay = static_cast<LayerOverlay*>(self);
  // GDK reports a frame's wheel steps once without their number (UP, DOWN...) and again as a smooth
  // delta of 1.5 per step (the compositor's 15 units, over 10): only the delta tells two steps from one.
  if (event->direction != GDK_SCROLL_SMOOTH) return TRUE;
  for (auto [delta, rest, vertical] : {std::tuple{event->delta_y, &overlay->wheelRestY_, true},
                                       std::tuple{event->delta_x, &overlay->wheelRestX_, false}}) {
    if (delta == 0) continue;
    if ((delta > 0) != (*rest > 0)) *rest = 0;  // a turn the other way starts afresh
    *rest += delta;
    while (std::fabs(*rest) >= kWheelStep - 1e-6) {
      // Down (a positive delta) is one step of -1, as on X11.
      const double step = *rest > 0 ? -1 : 1;
      *rest += step * kWheelStep;
      InputEvent wheel{InputEventType::ScrollWheel, 0, 0, 0, 0};
      (vertical ? wheel.deltaY : wheel.deltaX) = step;
      overlay->system_.input().deliver(wheel);
    }
  }
  return TRUE;
}

// Every press and release is delivered and consumed. Codes other than Escape's are
// kVirtualKeyOther plus the hardware keycode, truncated to 16 bits.
gboolean LayerOverlay::onKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* overlay = static_cast<LayerOverlay*>(self);
  const bool press = event->type == GDK_KEY_PRESS;
  // Only Escape has a meaning for the effects; every other key keeps the system's own code.
  const uint16_t code = event->keyval == GDK_KEY_Escape
                            ? kVirtualKeyEscape
                            : static_cast<uint16_t>(kVirtualKeyOther + event->hardware_keycode);
  overlay->system_.input().deliver({press ? InputEventType::KeyDown : InputEventType::KeyUp, 0, code, 0, 0});
  return TRUE;
}

// The new overlay registers itself with this system in its constructor.
std::unique_ptr<OverlaySurface> LayerWindowSystem::createOverlay() { return std::make_unique<LayerOverlay>(*this); }

// Subsurfaces are used only when all three globals exist; compositor() is already null below
// version 4.
LayerWindowSystem::LayerWindowSystem(GdkScreens& screens, SurfaceInputSource& input, OwnGlobals* globals)
    : screens_(screens), input_(input) {
  if (globals != nullptr && globals->compositor() != nullptr && globals->subcompositor() != nullptr &&
      globals->shm() != nullptr) {
    subsurfaces_ = globals;
  } else {
    HPLog("Overlay: the compositor lacks subsurfaces or buffer damage; GTK paints the pictures");
  }
}

// applyInput recomputes each overlay's input and passes on only the ones that changed.
void LayerWindowSystem::captureChanged() {
  for (LayerOverlay* overlay : overlays_) overlay->applyInput();
}

}  // namespace platform::wl
