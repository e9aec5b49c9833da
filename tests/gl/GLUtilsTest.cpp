// The GL layer on a real driver: program building with the driver's version line and its failure
// texts, GL error reporting, the projection that makes the quad fill the view, texture upload sizes,
// and the release of the quad's GL objects.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "highlight/gl/GLUtils.h"
#include "support/EglContext.h"
#include "support/Fbo.h"
#include "support/Screenshot.h"

namespace {

using testsupport::EglContext;
using testsupport::Fbo;

// A minimal pair in the dialect the layer expects: no version line, the quad at attribute 0.
constexpr const char* kPlainVertex = R"(in vec3 inPosition;
uniform mat4 modelViewProjectionMatrix;
void main() { gl_Position = modelViewProjectionMatrix * vec4(inPosition, 1.0); }
)";
constexpr const char* kPlainFragment = R"(out vec4 fragColor;
void main() { fragColor = vec4(1.0, 0.0, 0.0, 1.0); }
)";

std::string rgba(const std::array<uint8_t, 4>& p) { return testsupport::describePixel(p); }

class GLUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.ok()) << "no surfaceless EGL context: " << context_.error();
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  // Builds a program from the two texts and returns it with everything printed meanwhile.
  GLuint build(const char* vertexText, const char* fragmentText, int hasTexcoords, std::string& printed) {
    Source_* vertex = srcBuildVertexSource(vertexText);
    Source_* fragment = srcBuildFragmentSource(fragmentText);
    testing::internal::CaptureStdout();
    const GLuint program = BuildProgram(&args_, vertex, fragment, hasTexcoords);
    printed = testing::internal::GetCapturedStdout();
    srcDestroySource(vertex);
    srcDestroySource(fragment);
    return program;
  }

  // The version line the driver's shading language version calls for, worked out independently of the
  // layer: "4.50" -> "#version 450".
  static std::string driverVersionLine() {
    std::string text = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    text = text.substr(0, text.find(' '));
    text.erase(text.find('.'), 1);
    return "#version " + std::to_string(std::stoi(text)) + "\n";
  }

  EglContext context_;
  GLArgs_ args_;
};

struct VersionCase {
  const char* text;
  int32_t expected;
};

TEST(ParseGLSLVersionTest, GivesTheVersionLineNumberOfTheDriverString) {
  const VersionCase cases[] = {
      {"4.50", 450},
      {"4.10", 410},
      {"1.50", 150},
      // 4.2f * 100 in single precision is 419.99998: the number must come from the digits.
      {"4.20", 420},
      {"3.30", 330},
      {"4.60 NVIDIA", 460},
      {"4.5", 450},
      {"4", 400},
      {"", 0},
      {"OpenGL ES GLSL ES 3.20", 0},
      {nullptr, 0},
  };
  for (const VersionCase& c : cases) {
    EXPECT_EQ(ParseGLSLVersion(c.text), c.expected) << "for \"" << (c.text ? c.text : "(null)") << "\"";
  }
}

// A working pair links with the quad's attribute slots fixed, is made current, and prints nothing.
TEST_F(GLUtilsTest, BuildProgramBindsTheQuadAttributesAndMakesTheProgramCurrent) {
  InitGLModel(&args_, PFRect{0, 0, 64, 64});  // a vertex array bound, as at an effect's set-up
  const char* texturedVertex = R"(in vec3 inPosition;
in vec2 inTexcoord;
out vec2 texcoord;
void main() { texcoord = inTexcoord; gl_Position = vec4(inPosition, 1.0); }
)";
  const char* texturedFragment = R"(in vec2 texcoord;
uniform sampler2D diffuseTexture;
out vec4 fragColor;
void main() { fragColor = texture(diffuseTexture, texcoord); }
)";
  for (int hasTexcoords : {0, 1}) {
    std::string printed;
    const GLuint program = build(texturedVertex, texturedFragment, hasTexcoords, printed);
    ASSERT_NE(program, 0u) << "with hasTexcoords " << hasTexcoords << ", printed: " << printed;
    EXPECT_EQ(printed, "") << "a clean build prints nothing";
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), program);
    EXPECT_EQ(glGetAttribLocation(program, "inPosition"), 0);
    if (hasTexcoords != 0) {
      EXPECT_EQ(glGetAttribLocation(program, "inTexcoord"), 2);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glUseProgram(0);
    glDeleteProgram(program);
  }
  DestroyGLVAO(&args_);
}

struct BuildFailureCase {
  const char* what;
  const char* vertex;
  const char* fragment;
  // Where the printed text must start and how it must end; the driver's log in between is its own.
  std::string start;
  std::string end;
};

TEST_F(GLUtilsTest, BuildProgramPrintsTheFailureTextsAndReturnsZero) {
  const char* brokenVertex = "in vec3 inPosition;\nvoid main() { gl_Position = inPosition; }\n";
  const char* brokenFragment = "out vec4 fragColor;\nvoid main() { fragColor = 1.0 +; }\n";
  // Each stage compiles alone; linking finds the fragment input nobody writes.
  const char* unmatchedFragment = "in vec2 nowhere;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(nowhere, 0.0, 1.0); }\n";
  const std::string version = driverVersionLine();
  const BuildFailureCase cases[] = {
      {"vertex compile error", brokenVertex, kPlainFragment, "\nVtx Shader compile log:",
       "\nFailed to compile vtx shader:\n" + version + brokenVertex + "\n"},
      {"fragment compile error", kPlainVertex, brokenFragment, "\nFrag Shader compile log:\n",
       "\nFailed to compile frag shader:\n" + version + brokenFragment + "\n"},
      {"link error", kPlainVertex, unmatchedFragment, "\nProgram link log:\n", "\nFailed to link program"},
  };
  for (const BuildFailureCase& c : cases) {
    std::string printed;
    const GLuint program = build(c.vertex, c.fragment, 0, printed);
    EXPECT_EQ(program, 0u) << c.what;
    EXPECT_EQ(printed.rfind(c.start, 0), 0u) << c.what << ": printed\n" << printed;
    ASSERT_GE(printed.size(), c.end.size()) << c.what << ": printed\n" << printed;
    EXPECT_EQ(printed.substr(printed.size() - c.end.size()), c.end) << c.what << ": printed\n" << printed;
    EXPECT_GT(printed.size(), c.start.size() + c.end.size()) << c.what << ": the driver's log is missing";
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

struct ErrorCase {
  const char* what;
  void (*provoke)();
  std::string printed;
};

// Each pending code prints its name between blank lines, or nothing for the codes outside the list;
// either way the queue is empty afterwards.
TEST_F(GLUtilsTest, GetErrorPrintsTheNamedCodesAndDrainsTheQueue) {
  const ErrorCase cases[] = {
      {"nothing pending", [] {}, ""},
      {"GL_INVALID_ENUM", [] { glEnable(0xFFFF); }, "\nGL_INVALID_ENUM\n\n"},
      {"GL_INVALID_VALUE", [] { glLineWidth(-1.0F); }, "\nGL_INVALID_VALUE\n\n"},
      {"GL_INVALID_OPERATION", [] { glBindVertexArray(0x7FFF); }, "\nGL_INVALID_OPERATION\n\n"},
      {"GL_INVALID_FRAMEBUFFER_OPERATION",
       [] {
         // A framebuffer with nothing attached is incomplete; clearing it is the error.
         GLuint framebuffer = 0;
         glGenFramebuffers(1, &framebuffer);
         glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
         glClear(GL_COLOR_BUFFER_BIT);
         glBindFramebuffer(GL_FRAMEBUFFER, 0);
         glDeleteFramebuffers(1, &framebuffer);
       },
       "\nGL_INVALID_FRAMEBUFFER_OPERATION\n\n"},
      {"GL_STACK_OVERFLOW",
       [] {
         GLint depth = 0;
         glGetIntegerv(GL_MAX_DEBUG_GROUP_STACK_DEPTH, &depth);
         for (GLint i = 0; i < depth; ++i) glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, "g");
         for (GLint i = 1; i < depth; ++i) glPopDebugGroup();
       },
       ""},
      {"GL_STACK_UNDERFLOW", [] { glPopDebugGroup(); }, ""},
  };
  for (const ErrorCase& c : cases) {
    c.provoke();
    testing::internal::CaptureStdout();
    const GLenum result = GetError();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, static_cast<GLenum>(GL_NO_ERROR)) << c.what;
    EXPECT_EQ(printed, c.printed) << c.what;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what << " left the queue non-empty";
  }
}

// The matrix SetupGLScene uploads, applied to the quad InitGLModel built, puts the quad's corners on
// the viewport's corners at distance 200 and at twice the size at distance 100; the model's y axis
// points down the screen.
TEST_F(GLUtilsTest, SetupGLSceneMakesTheQuadFillTheViewport) {
  Fbo fbo(192, 108);  // 16:9 like the screen; the quad fills whatever viewport it is given
  InitGLModel(&args_, PFRect{0, 0, 1920, 1080});
  EXPECT_EQ(args_.viewWidth, 1920u);
  EXPECT_EQ(args_.viewHeight, 1080u);
  EXPECT_EQ(args_.numElements, 6u);
  EXPECT_EQ(args_.elementType, static_cast<uint32_t>(GL_UNSIGNED_SHORT));
  EXPECT_EQ(args_.model, nullptr) << "the model is released once uploaded";

  std::string printed;
  args_.shaderProgram = build(kPlainVertex, kPlainFragment, 0, printed);
  ASSERT_NE(args_.shaderProgram, 0u) << printed;
  args_.mvpUniformIdx = glGetUniformLocation(args_.shaderProgram, "modelViewProjectionMatrix");
  ASSERT_GE(args_.mvpUniformIdx, 0);

  Model_* quad = mdlLoadQuadModel(1920.0F / 1080.0F, 1.0F);
  ASSERT_NE(quad, nullptr);
  const auto* positions = reinterpret_cast<const float*>(quad->positions);
  EXPECT_NEAR(positions[3] - positions[0], 400.0F * 1920.0F / 1080.0F, 1e-3) << "about 711.1 wide";
  EXPECT_NEAR(positions[7] - positions[1], 400.0F, 1e-4) << "400 high";

  struct Distance {
    float z;
    float cornerNdc;
  };
  for (const Distance& d : {Distance{-200.0F, 1.0F}, Distance{-100.0F, 2.0F}}) {
    SetupGLScene(&args_, 0.0F, 0.0F, d.z);
    float mvp[16];
    glGetUniformfv(args_.shaderProgram, args_.mvpUniformIdx, mvp);
    // Model corners: 0 bottom left, 1 bottom right, 2 top right, 3 top left (model y up); on screen the
    // model's y is mirrored.
    const float expectedX[] = {-1, 1, 1, -1};
    const float expectedY[] = {1, 1, -1, -1};
    for (int v = 0; v < 4; ++v) {
      const float* p = positions + 3 * v;
      float clip[4];
      for (int row = 0; row < 4; ++row) {
        clip[row] = mvp[row] * p[0] + mvp[4 + row] * p[1] + mvp[8 + row] * p[2] + mvp[12 + row];
      }
      EXPECT_NEAR(clip[0] / clip[3], expectedX[v] * d.cornerNdc, 1e-5) << "corner " << v << " at z " << d.z;
      EXPECT_NEAR(clip[1] / clip[3], expectedY[v] * d.cornerNdc, 1e-5) << "corner " << v << " at z " << d.z;
    }
  }
  mdlDestroyModel(quad);

  // Drawn with culling on, the quad covers every pixel up to the corners: its triangles face the viewer.
  testing::internal::CaptureStdout();
  InitGLEnvironment();
  SetupGLScene(&args_, 0.0F, 0.0F, -200.0F);
  DrawGLScene(&args_, 0);
  glFinish();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no GL error";
  const std::array<uint8_t, 4> red{255, 0, 0, 255};
  for (auto [x, y] : {std::array{0, 0}, std::array{191, 0}, std::array{0, 107}, std::array{191, 107}}) {
    EXPECT_EQ(fbo.pixel(x, y), red) << "corner (" << x << ", " << y << ") is " << rgba(fbo.pixel(x, y));
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDeleteProgram(args_.shaderProgram);
  DestroyGLVAO(&args_);
}

// A screen rectangle of zero size (no screen matched the view) sets up and draws without a fault and
// leaves the frame clear.
TEST_F(GLUtilsTest, AZeroScreenRectangleDrawsNothing) {
  Fbo fbo(32, 32);
  std::string printed;
  InitGLModel(&args_, PFRect{0, 0, 0, 0});
  EXPECT_EQ(args_.viewWidth, 0u);
  EXPECT_EQ(args_.viewHeight, 0u);
  args_.shaderProgram = build(kPlainVertex, kPlainFragment, 0, printed);
  ASSERT_NE(args_.shaderProgram, 0u) << printed;
  args_.mvpUniformIdx = glGetUniformLocation(args_.shaderProgram, "modelViewProjectionMatrix");
  InitGLEnvironment();
  SetupGLScene(&args_, 0.0F, 0.0F, -200.0F);
  DrawGLScene(&args_, 0);
  glFinish();
  const std::vector<uint8_t> pixels = fbo.readRGBA();
  size_t drawn = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) drawn += pixels[i + 3] != 0 ? 1 : 0;
  EXPECT_EQ(drawn, 0u);
  glDeleteProgram(args_.shaderProgram);
  DestroyGLVAO(&args_);
}

struct ImageCase {
  const char* what;
  PFRect screen;
  uint32_t bufferWidth;
  uint32_t bufferHeight;
  GLint expectedWidth;  // 0: nothing uploaded
  GLint expectedHeight;
};

// The texture takes the capture's size: half the screen rectangle when that was measured at twice the
// capture's scale. A buffer too short for the texture is refused instead of read past its end.
TEST_F(GLUtilsTest, InitGLImageUploadsAtTheCapturesSize) {
  const ImageCase cases[] = {
      {"rectangle at twice the capture", PFRect{0, 0, 2880, 1800}, 1440, 900, 1440, 900},
      {"rectangle at the capture's scale", PFRect{0, 0, 2880, 1800}, 2880, 1800, 2880, 1800},
      {"buffer too short", PFRect{0, 0, 2880, 1800}, 2880, 10, 0, 0},
  };
  for (const ImageCase& c : cases) {
    // Every pixel distinct enough to show a row or channel mix-up: (x, y, 7, 255) by bytes.
    std::vector<GLubyte> pixels(size_t{c.bufferWidth} * c.bufferHeight * 4);
    for (uint32_t y = 0; y < c.bufferHeight; ++y) {
      for (uint32_t x = 0; x < c.bufferWidth; ++x) {
        GLubyte* p = &pixels[(size_t{y} * c.bufferWidth + x) * 4];
        p[0] = static_cast<GLubyte>(x);
        p[1] = static_cast<GLubyte>(y);
        p[2] = 7;
        p[3] = 255;
      }
    }
    GLArgs_ args;
    args.featureType = kGLFeatureMagnifier;
    testing::internal::CaptureStdout();
    InitGLImage(&args, std::move(pixels), c.bufferWidth, c.screen);
    const std::string printed = testing::internal::GetCapturedStdout();

    if (c.expectedWidth == 0) {
      EXPECT_EQ(args.magnifier.texture, 0u) << c.what;
      EXPECT_NE(printed.find("no texture"), std::string::npos) << c.what << ": printed " << printed;
      continue;
    }
    ASSERT_NE(args.magnifier.texture, 0u) << c.what;
    EXPECT_EQ(printed, "") << c.what;
    glBindTexture(GL_TEXTURE_2D, args.magnifier.texture);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, c.expectedWidth) << c.what;
    EXPECT_EQ(height, c.expectedHeight) << c.what;
    std::vector<GLubyte> texels(size_t(width) * size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    const size_t last = (size_t(height - 1) * size_t(width) + size_t(width - 1)) * 4;
    EXPECT_EQ(texels[last], static_cast<GLubyte>(width - 1)) << c.what << ": last texel's x";
    EXPECT_EQ(texels[last + 1], static_cast<GLubyte>(height - 1)) << c.what << ": last texel's y";
    EXPECT_EQ(texels[last + 2], 7) << c.what;
    glDeleteTextures(1, &args.magnifier.texture);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Releasing the quad deletes its vertex array and every buffer it had, and is harmless a second time.
TEST_F(GLUtilsTest, DestroyGLVAODeletesTheVertexArrayAndItsBuffers) {
  InitGLModel(&args_, PFRect{0, 0, 800, 600});
  ASSERT_NE(args_.vertexArrayObject, 0u);
  glBindVertexArray(args_.vertexArrayObject);
  std::vector<GLuint> buffers;
  for (GLuint attribute = 0; attribute < 3; ++attribute) {
    GLint buffer = 0;
    glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    EXPECT_NE(buffer, 0) << "attribute " << attribute << " (position, normal, texcoord) has no buffer";
    buffers.push_back(static_cast<GLuint>(buffer));
  }
  GLint elements = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
  buffers.push_back(static_cast<GLuint>(elements));
  const GLuint vertexArray = args_.vertexArrayObject;

  DestroyGLVAO(&args_);
  EXPECT_EQ(args_.vertexArrayObject, 0u);
  EXPECT_FALSE(glIsVertexArray(vertexArray));
  for (GLuint buffer : buffers) EXPECT_FALSE(glIsBuffer(buffer)) << "buffer " << buffer << " survived";
  DestroyGLVAO(&args_);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
