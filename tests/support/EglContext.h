#pragma once
#include <string>

namespace testsupport {

// An OpenGL 3.2+ core context without any window system: EGL on Mesa's surfaceless platform, made current
// on the calling thread with no surface. Draw into an Fbo. ok() is false (and error() says why) when the
// machine can't give one.
class EglContext {
 public:
  EglContext();
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  bool ok() const { return context_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
  std::string error_;
};

}  // namespace testsupport
