#include "support/EglContext.h"

#include <epoxy/egl.h>

#include <cstdio>

namespace testsupport {

namespace {

std::string eglFailure(const char* what) {
  char text[128];
  std::snprintf(text, sizeof(text), "%s failed (EGL error 0x%04x)", what, static_cast<unsigned>(eglGetError()));
  return text;
}

}  // namespace

EglContext::EglContext() {
  // The EXT entry point: through libepoxy the EGL 1.5 eglGetPlatformDisplay aborts on this Mesa.
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    error_ = eglFailure("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)");
    return;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    error_ = eglFailure("eglInitialize");
    return;
  }
  display_ = display;
  if (!epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context")) {
    error_ = "EGL_KHR_surfaceless_context is missing: a context can't be made current without a surface";
    return;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error_ = eglFailure("eglBindAPI(EGL_OPENGL_API)");
    return;
  }

  const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                     EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configCount = 0;
  if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount < 1) {
    error_ = configCount < 1 ? std::string("eglChooseConfig found no RGBA8 OpenGL config")
                             : eglFailure("eglChooseConfig");
    return;
  }

  // Asking for 3.2 core gets the newest core profile the driver has (4.5 on llvmpipe).
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    error_ = eglFailure("eglCreateContext(OpenGL 3.2 core)");
    return;
  }
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    error_ = eglFailure("eglMakeCurrent(no surface)");
    eglDestroyContext(display, context);
    return;
  }
  context_ = context;
}

EglContext::~EglContext() {
  if (!display_) return;
  if (context_) {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  // No eglTerminate: Mesa leaks a little in it and LeakSanitizer would fail every GL test; the display
  // lives until the process ends anyway.
}

}  // namespace testsupport
