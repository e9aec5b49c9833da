// The gl tier's ground: a core-profile context without X, an offscreen framebuffer, and exact read-back.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <string>
#include <vector>

#include "support/EglContext.h"
#include "support/Fbo.h"
#include "support/Screenshot.h"

namespace {

using testsupport::EglContext;
using testsupport::Fbo;

std::string rgba(const std::array<uint8_t, 4>& p) { return testsupport::describePixel(p); }

// Returns the shader name, or 0 on a failed compile; the driver's info log (at most 1023
// characters plus the terminator) is appended to log, so messages from several calls pile up.
GLuint compile(GLenum type, const char* source, std::string& log) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    char text[1024] = {0};
    glGetShaderInfoLog(shader, sizeof(text), nullptr, text);
    log += text;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Both stages are compiled before the check, so log can hold the errors of both; the result is 0
// when either compile or the link fails.
GLuint link(const char* vertexSource, const char* fragmentSource, std::string& log) {
  const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource, log);
  const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, log);
  if (!vertex || !fragment) return 0;
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // Shaders still attached are only flagged for deletion here; GL frees them when the program is
  // deleted, so the program does not need them kept.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char text[1024] = {0};
    glGetProgramInfoLog(program, sizeof(text), nullptr, text);
    log += text;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

class EglContextTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp skips the test body, so no GL call runs without a context.
  void SetUp() override { ASSERT_TRUE(context_.ok()) << "no surfaceless EGL context: " << context_.error(); }

  EglContext context_;
};

TEST_F(EglContextTest, IsACoreProfileOfAtLeast32) {
  GLint major = 0, minor = 0, profile = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr) << "glGetString(GL_VERSION) gave nothing: is the context current?";
  // Folds the version into one number: 3.3 gives 33 and 4.6 gives 46, both passing, while 3.1
  // gives 31 and fails. This holds while the minor version stays below 10.
  EXPECT_GE(major * 10 + minor, 32) << "expected OpenGL 3.2 or newer, got " << version;
  EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT) << "expected a core profile, mask is " << profile;
  EXPECT_FALSE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << "expected no compatibility profile";
  // The string check comes on top of the mask check, so both the queried profile and the reported
  // text must name the core profile.
  EXPECT_NE(std::string(version).find("Core Profile"), std::string::npos) << "GL_VERSION is " << version;
}

// A 150 shader pair draws a half-transparent triangle with the blending the overlays use; the pixels read
// back are exact: blended inside the triangle, the untouched clear colour outside it.
TEST_F(EglContextTest, DrawsABlendedTriangleIntoAnFboAndReadsExactPixels) {
  constexpr int kSize = 64;
  Fbo fbo(kSize, kSize);
  EXPECT_EQ(fbo.width(), kSize);
  EXPECT_EQ(fbo.height(), kSize);

  std::string log;
  const GLuint program = link(R"(#version 150
in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)",
                              R"(#version 150
uniform vec4 colour;
out vec4 fragColour;
void main() { fragColour = colour; }
)",
                              log);
  ASSERT_NE(program, 0u) << "shader build failed: " << log;

  // The lower-left half of the framebuffer, below the diagonal from (-1, 1) to (1, -1).
  const GLfloat triangle[] = {-1.0F, -1.0F, 1.0F, -1.0F, -1.0F, 1.0F};
  GLuint vao = 0, vbo = 0;
  // A core profile has no default vertex array object, so one must be bound before the attribute
  // setup below.
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(triangle), triangle, GL_STATIC_DRAW);
  const GLint position = glGetAttribLocation(program, "position");
  ASSERT_GE(position, 0) << "attribute 'position' not found";
  glEnableVertexAttribArray(static_cast<GLuint>(position));
  // Stride 0 means tightly packed pairs of floats; nullptr is an offset of 0 into the buffer bound
  // to GL_ARRAY_BUFFER.
  glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);

  // Binding comes first so that the clear and the draw both land in the offscreen framebuffer.
  fbo.bind();
  glClearColor(0.0F, 0.0F, 0.0F, 0.0F);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(program);
  // Exactly representable in 8 bits: 1.0 and 0.2 (51/255), alpha 0.6 (153/255).
  glUniform4f(glGetUniformLocation(program, "colour"), 1.0F, 0.2F, 0.0F, 153.0F / 255.0F);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glFinish();
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Colour: src * a + dst * (1 - a) with dst 0 gives 255*0.6 = 153 and 51*0.6 = 30.6 -> 31.
  // Alpha blends the same way: 0.6 * 0.6 = 0.36 -> 92.
  const std::array<uint8_t, 4> inside = fbo.pixel(8, 8);
  EXPECT_EQ(inside, (std::array<uint8_t, 4>{153, 31, 0, 92})) << "inside the triangle: " << rgba(inside);
  // (56, 56) lies above the diagonal, because the triangle covers only pixels with x + y below 64.
  const std::array<uint8_t, 4> outside = fbo.pixel(kSize - 8, kSize - 8);
  EXPECT_EQ(outside, (std::array<uint8_t, 4>{0, 0, 0, 0})) << "outside the triangle: " << rgba(outside);

  // The whole read-back agrees and is bottom-first: row 2 near the right edge is inside the triangle only
  // when rows count from the bottom.
  const std::vector<uint8_t> all = fbo.readRGBA();
  ASSERT_EQ(all.size(), static_cast<size_t>(kSize * kSize * 4));
  const auto at = [&](int x, int y) {
    // Rows are tightly packed, 4 bytes to a pixel: (8, 8) starts at (8 * 64 + 8) * 4 = 2080.
    const size_t i = static_cast<size_t>((y * kSize + x) * 4);
    return std::array<uint8_t, 4>{all[i], all[i + 1], all[i + 2], all[i + 3]};
  };
  EXPECT_EQ(at(8, 8), inside);
  EXPECT_EQ(at(kSize - 8, kSize - 8), outside);
  // Counting rows from the bottom, (56, 2) has 56.5 + 2.5 = 59, which is below 64, so it lies
  // inside. Counting from the top, that row would be row 61, and 56.5 + 61.5 = 118 lies outside.
  EXPECT_EQ(at(kSize - 8, 2), inside) << "bottom row, right side, is inside the triangle";

  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgram(program);
}

}  // namespace
