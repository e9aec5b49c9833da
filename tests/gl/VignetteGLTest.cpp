// The vignette drawn with its shipped shader pair into a 1440 x 900 framebuffer and read back: a clear
// disc at the pointer, the veil everywhere else, the diagnostics of a broken shader, and the failures a
// user's machine can bring (unreadable resources, no usable context) handled without a fault.
#include <gtest/gtest.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "highlight/effects/vignette/VignetteGL.h"
#include "platform/Platform.h"
#include "support/EglContext.h"
#include "support/Fbo.h"
#include "support/TempDir.h"
#include "support/LogCapture.h"
#include "support/Screenshot.h"
#include "support/QuadUnits.h"

namespace {

using testsupport::EglContext;
using testsupport::Fbo;

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
// The coordinator's colour (0.9, 0.9, 0.9) packed: 229 in each channel.
constexpr uint64_t kVeilColor = 0xE5E5E5;
constexpr std::array<uint8_t, 4> kVeil{229, 229, 229, 255};
constexpr std::array<uint8_t, 4> kClear{0, 0, 0, 0};

std::string rgba(const std::array<uint8_t, 4>& p) { return testsupport::describePixel(p); }

using testsupport::LogCapture;

// The point the view passes for a pointer at window point (lx, ly) of a w x h view, in quad units.
PFPoint viewPoint(double lx, double ly, double w = kWidth, double h = kHeight) {
  return testsupport::quadPoint(lx, ly, w, h);
}

class VignetteGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.ok()) << "no surfaceless EGL context: " << context_.error();
    fbo_.emplace(kWidth, kHeight);
    vertexText_ = srcReadShaderResource("vignette", "vsh");
    fragmentText_ = srcReadShaderResource("vignette", "fsh");
    ASSERT_TRUE(vertexText_ && fragmentText_) << "the shader resources are not in the build's share/gl";
  }

  void TearDown() override { vglCleanup(&args_); }

  // Sets up with the given texts; returns what was printed.
  std::string initialize(const char* vertexText, const char* fragmentText) {
    testing::internal::CaptureStdout();
    vglInitialize(&args_, vertexText, fragmentText, kVeilColor, PFRect{0, 0, kWidth, kHeight});
    return testing::internal::GetCapturedStdout();
  }

  std::string initializeWithResources() { return initialize(vertexText_->c_str(), fragmentText_->c_str()); }

  // Every pixel of the frame: the clear disc within `radius` pixels of (cx, cy), the veil outside.
  // Pixels whose centre lies within half a pixel of the edge may be either. Returns the disc's pixels.
  size_t expectDisc(double cx, double cy, double radius) {
    const std::vector<uint8_t> pixels = fbo_->readRGBA();
    size_t clear = 0, wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
        const std::array<uint8_t, 4> p{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        const bool isClear = p == kClear;
        clear += isClear ? 1 : 0;
        const bool ok = d < radius - 0.5 ? isClear : d > radius + 0.5 ? p == kVeil : (isClear || p == kVeil);
        if (!ok && wrong++ < 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") at " << d << " px from the pointer is " << rgba(p);
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "pixels off the disc-and-veil pattern";
    return clear;
  }

  // The run of clear pixels along row y through x0.
  int clearRunThrough(int x0, int y) {
    int left = x0, right = x0;
    while (left > 0 && fbo_->pixel(left - 1, y) == kClear) --left;
    while (right < kWidth - 1 && fbo_->pixel(right + 1, y) == kClear) ++right;
    return fbo_->pixel(x0, y) == kClear ? right - left + 1 : 0;
  }
  int clearRunThroughColumn(int x, int y0) {
    int bottom = y0, top = y0;
    while (bottom > 0 && fbo_->pixel(x, bottom - 1) == kClear) --bottom;
    while (top < kHeight - 1 && fbo_->pixel(x, top + 1) == kClear) ++top;
    return fbo_->pixel(x, y0) == kClear ? top - bottom + 1 : 0;
  }

  EglContext context_;
  std::optional<Fbo> fbo_;
  std::optional<std::string> vertexText_;
  std::optional<std::string> fragmentText_;
  GLArgs_ args_;
};

// The resources obey the rules the program builds them by: plain ASCII, no version line of their own.
TEST_F(VignetteGLTest, ShippedShadersAreVersionlessAsciiAndSetUpCleanly) {
  for (const std::string* text : {&*vertexText_, &*fragmentText_}) {
    EXPECT_NE(text->rfind("#version", 0), 0u) << "a version line of its own";
    EXPECT_EQ(text->find("\n#version"), std::string::npos) << "a version line of its own";
    for (char c : *text) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
  }
  LogCapture log;
  const std::string printed = initializeWithResources();
  EXPECT_EQ(printed, "") << "no missing uniform, no GL error";
  EXPECT_EQ(args_.error, 0);
  EXPECT_NE(args_.shaderProgram, 0u);
  EXPECT_EQ(args_.featureType, kGLFeatureVignette);
  EXPECT_EQ(args_.vignette.bgColor, kVeilColor);
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

struct PointerCase {
  double lx;
  double ly;
};

// Size 20 on a screen 900 high is a disc 180 px across around the pointer; the veil is opaque
// (229, 229, 229) everywhere else, and each frame replaces the one before.
TEST_F(VignetteGLTest, DrawsAClearDiscAtThePointerInsideTheVeil) {
  ASSERT_EQ(initializeWithResources(), "");
  const PointerCase pointers[] = {{720, 450}, {500, 300}, {1200, 700}, {0, 0}, {1439.5, 899.5}};
  for (const PointerCase& pointer : pointers) {
    SCOPED_TRACE("pointer at (" + std::to_string(pointer.lx) + ", " + std::to_string(pointer.ly) + ")");
    vglDrawView(&args_, viewPoint(pointer.lx, pointer.ly), 20.0F);
    glFinish();
    const size_t clear = expectDisc(pointer.lx, pointer.ly, 90.0);
    EXPECT_GT(clear, 0u);
    const int x = static_cast<int>(pointer.lx);
    const int y = static_cast<int>(pointer.ly);
    if (x >= 90 && x + 90 <= kWidth && y >= 90 && y + 90 <= kHeight) {
      EXPECT_EQ(clearRunThrough(x, y), 180) << "disc width";
      EXPECT_EQ(clearRunThroughColumn(x, y), 180) << "disc height";
      EXPECT_NEAR(static_cast<double>(clear), M_PI * 90 * 90, 2 * M_PI * 90) << "disc area";
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The views of the screens without the pointer get size 0 and a far-away point: an unbroken veil.
TEST_F(VignetteGLTest, ScreenWithoutThePointerShowsAnUnbrokenVeil) {
  ASSERT_EQ(initializeWithResources(), "");
  for (const PFPoint point : {viewPoint(-700, 450), viewPoint(720, 450)}) {
    vglDrawView(&args_, point, 0.0F);
    glFinish();
    EXPECT_EQ(expectDisc(point.x, point.y, 0.0), 0u) << "no pixel is clear";
  }
}

// A shader without the disc's uniforms: each missing one is reported in its own words, error becomes 1,
// and the view still draws the veil with the locations it found.
TEST_F(VignetteGLTest, MissingUniformsArePrintedAndSetTheError) {
  const char* vertex = R"(in vec3 inPosition;
uniform mat4 modelViewProjectionMatrix;
void main() { gl_Position = modelViewProjectionMatrix * vec4(inPosition, 1.0); }
)";
  const char* fragment = "out vec4 fragColor;\nvoid main() { fragColor = vec4(0.5, 0.5, 0.5, 1.0); }\n";
  EXPECT_EQ(initialize(vertex, fragment),
            "\nShader did not contain the 'uRadius' uniform.\n"
            "\nShader did not contain the 'uCenter' uniform.\n"
            "Shader did not contain the 'uVignetteColor' attribute."
            "Shader did not contain the 'uBackgroundColor' attribute.");
  EXPECT_EQ(args_.error, 1);
  EXPECT_NE(args_.shaderProgram, 0u);
  testing::internal::CaptureStdout();
  vglDrawView(&args_, viewPoint(720, 450), 20.0F);
  glFinish();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(fbo_->pixel(720, 450), (std::array<uint8_t, 4>{128, 128, 128, 255}));
}

// A shader that does not compile leaves no program: every uniform is reported missing and the view
// draws a transparent frame.
TEST_F(VignetteGLTest, AFailedBuildReportsEveryUniformAndDrawsNothing) {
  const std::string printed = initialize(vertexText_->c_str(), "this is not a shader\n");
  EXPECT_EQ(args_.shaderProgram, 0u);
  EXPECT_EQ(args_.error, 1);
  for (const char* text : {"\nFailed to compile frag shader:\n", "'modelViewProjectionMatrix'",
                           "\nShader did not contain the 'uRadius' uniform.\n",
                           "\nShader did not contain the 'uCenter' uniform.\n",
                           "Shader did not contain the 'uVignetteColor' attribute.",
                           "Shader did not contain the 'uBackgroundColor' attribute."}) {
    EXPECT_NE(printed.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << printed;
  }
  glClearColor(1, 0, 0, 1);  // whatever the buffer held before must not show
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  vglDrawView(&args_, viewPoint(720, 450), 20.0F);
  glFinish();
  EXPECT_EQ(expectDisc(0, 0, 1e9), size_t{kWidth} * kHeight) << "every pixel transparent";
}

struct BrokenFileCase {
  const char* what;
  std::string contents;  // written to the file; empty with `folder` set for a folder in its place
  bool folder;
  bool create;
  const char* logged;
};

// A missing, unreadable or non-ASCII shader file is refused with one log line naming it.
TEST_F(VignetteGLTest, BrokenShaderFilesAreRefusedWithOneLogLine) {
  testsupport::TempDir dir;
  const BrokenFileCase cases[] = {
      {"missing", "", false, false, "is missing"},
      {"a folder", "", true, true, "cannot be read"},
      {"UTF-8 text", "// veil colour \xC2\xB7 grey\nvoid main() {}\n", false, true, "is not plain ASCII text"},
      {"a NUL byte", std::string("void main() {}\n\0\n", 17), false, true, "is not plain ASCII text"},
  };
  int index = 0;
  for (const BrokenFileCase& c : cases) {
    const std::string path = dir.file("shader" + std::to_string(index++) + ".fsh");
    if (c.create && c.folder) std::filesystem::create_directory(path);
    if (c.create && !c.folder) testsupport::writeFile(path, c.contents);
    LogCapture log;
    EXPECT_FALSE(srcReadShaderFile(path).has_value()) << c.what;
    ASSERT_EQ(log.lines.size(), 1u) << c.what;
    EXPECT_NE(log.lines[0].find(path), std::string::npos) << c.what << ": " << log.lines[0];
    EXPECT_NE(log.lines[0].find(c.logged), std::string::npos) << c.what << ": " << log.lines[0];
  }

  LogCapture log;
  EXPECT_FALSE(srcReadShaderResource("no-such-shader", "vsh").has_value());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("/gl/no-such-shader.vsh"), std::string::npos) << log.lines[0];
}

// Without a shader text the view sets up without a program, prints nothing more and draws a
// transparent frame.
TEST_F(VignetteGLTest, AMissingShaderTextDrawsNothing) {
  LogCapture log;
  EXPECT_EQ(initialize(nullptr, fragmentText_->c_str()), "");
  EXPECT_EQ(args_.error, 1);
  EXPECT_EQ(args_.shaderProgram, 0u);
  EXPECT_TRUE(log.lines.empty()) << "the reader logs the file, not the set-up";
  glClearColor(1, 0, 0, 1);  // whatever the buffer held before must not show
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  vglDrawView(&args_, viewPoint(720, 450), 20.0F);
  glFinish();
  EXPECT_EQ(expectDisc(0, 0, 1e9), size_t{kWidth} * kHeight) << "every pixel transparent";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// An OpenGL ES context on the surfaceless display, made current in place of the test's own context
// until it goes.
class EsContext {
 public:
  EsContext() : display_(eglGetCurrentDisplay()), previous_(eglGetCurrentContext()) {
    // The surfaceless platform has no window configs: ask for pbuffer ones, as the test's own context does.
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display_, configAttributes, &config, 1, &count) || count < 1) return;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
    if (context_ != EGL_NO_CONTEXT && !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
      eglDestroyContext(display_, context_);
      context_ = EGL_NO_CONTEXT;
    }
  }
  ~EsContext() {
    if (context_ == EGL_NO_CONTEXT) {
      eglBindAPI(EGL_OPENGL_API);
      return;
    }
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, previous_);
  }
  EsContext(const EsContext&) = delete;
  EsContext& operator=(const EsContext&) = delete;
  bool ok() const { return context_ != EGL_NO_CONTEXT; }

 private:
  EGLDisplay display_;
  EGLContext previous_;
  EGLContext context_ = EGL_NO_CONTEXT;
};

// No current context, or one that is not desktop OpenGL 3.2: one log line, no GL work, and drawing and
// releasing the record afterwards are harmless.
TEST_F(VignetteGLTest, WithoutAUsableContextLogsOnceAndDoesNoHarm) {
  EGLDisplay display = eglGetCurrentDisplay();
  EGLContext ours = eglGetCurrentContext();
  {
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    LogCapture log;
    GLArgs_ args;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vglInitialize(&args, vertexText_->c_str(), fragmentText_->c_str(), kVeilColor,
                            PFRect{0, 0, kWidth, kHeight}),
              1);
    vglDrawView(&args, viewPoint(720, 450), 20.0F);
    vglCleanup(&args);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("No OpenGL 3.2 core context"), std::string::npos) << log.lines[0];
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, ours));
  }
  {
    EsContext es;
    ASSERT_TRUE(es.ok()) << "no OpenGL ES context on this display";
    LogCapture log;
    GLArgs_ args;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vglInitialize(&args, vertexText_->c_str(), fragmentText_->c_str(), kVeilColor,
                            PFRect{0, 0, kWidth, kHeight}),
              1);
    vglDrawView(&args, viewPoint(720, 450), 20.0F);
    vglCleanup(&args);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("OpenGL ES"), std::string::npos) << log.lines[0];
  }
  // The test's own context is current again and unharmed.
  EXPECT_EQ(eglGetCurrentContext(), ours);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
