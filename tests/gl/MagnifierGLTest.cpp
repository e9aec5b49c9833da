// The magnifier drawn with its shipped shader pair into a 1440 x 900 framebuffer and read back: the
// capture enlarged two times about the pointer inside the lens, the white border band, a transparent
// outside, the halved texture of a screen beside a scaled one, and no lens without a capture.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "highlight/effects/magnifier/MagnifierGL.h"
#include "support/EglContext.h"
#include "support/Fbo.h"
#include "support/Screenshot.h"
#include "support/QuadUnits.h"

namespace {

using testsupport::EglContext;
using testsupport::Fbo;

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
constexpr uint64_t kWhite = 0xFFFFFF;
constexpr std::array<uint8_t, 4> kBorder{255, 255, 255, 255};
constexpr std::array<uint8_t, 4> kClear{0, 0, 0, 0};
// 100 quad units of the enlarged quad are half the view height.
constexpr double kPixelsPerLensUnit = kHeight / 200.0;
// The capture is made of square blocks of one colour each, so that a sample away from a block's edge
// reads exactly that colour whatever the filtering.
constexpr int kBlock = 12;

std::string rgba(const std::array<uint8_t, 4>& p) { return testsupport::describePixel(p); }

PFPoint viewPoint(double lx, double ly) { return testsupport::quadPoint(lx, ly, kWidth, kHeight); }

// The colour of the capture's pixel (x, y), counted from the bottom-left corner.
std::array<uint8_t, 4> patternAt(int x, int y) {
  const int bx = x / kBlock, by = y / kBlock;
  return {static_cast<uint8_t>(bx * 37 % 251), static_cast<uint8_t>(by * 53 % 241),
          static_cast<uint8_t>((bx + by) % 2 == 0 ? 40 : 200), 255};
}

// The capture of a width x height screen in the magnifier's layout: RGBA, bottom row first.
std::vector<GLubyte> pattern(int width, int height) {
  std::vector<GLubyte> pixels(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto p = patternAt(x, y);
      std::copy(p.begin(), p.end(), pixels.begin() + (ptrdiff_t(y) * width + x) * 4);
    }
  }
  return pixels;
}

class MagnifierGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.ok()) << "no surfaceless EGL context: " << context_.error();
    fbo_.emplace(kWidth, kHeight);
    vertexText_ = srcReadShaderResource("magnifier", "vsh");
    fragmentText_ = srcReadShaderResource("magnifier", "fsh");
    ASSERT_TRUE(vertexText_ && fragmentText_) << "the shader resources are not in the build's share/gl";
  }
  void TearDown() override { mglCleanup(&args_); }

  std::string initialize(std::vector<GLubyte> pixels, uint32_t bufferWidth, PFRect screen,
                         const char* vertexText = nullptr, const char* fragmentText = nullptr) {
    testing::internal::CaptureStdout();
    mglInitialize(&args_, std::move(pixels), bufferWidth, vertexText ? vertexText : vertexText_->c_str(),
                  fragmentText ? fragmentText : fragmentText_->c_str(), kWhite, screen);
    fbo_->bind();
    return testing::internal::GetCapturedStdout();
  }

  // Every pixel of the frame for a lens of `radius` px around (cx, cy): the capture enlarged two times
  // about the pointer inside, the white border band `border` px wide at the edge (its outermost quarter
  // is the dark rim), transparent outside. Pixels near an edge of these, or whose sample lies near a
  // block edge of the capture, are not judged.
  void expectLens(double cx, double cy, double radius, double border) {
    const std::vector<uint8_t> pixels = fbo_->readRGBA();
    size_t wrong = 0, sampled = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
        const std::array<uint8_t, 4> p{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        std::optional<std::array<uint8_t, 4>> expected;
        if (d > radius + 0.75) {
          expected = kClear;
        } else if (d > radius - border + 0.75 && d < radius - border / 4 - 0.75) {
          expected = kBorder;
        } else if (d < radius - border - 0.75) {
          // The capture's point under this pixel: half the pixel's offset from the pointer.
          const double sx = cx + (x + 0.5 - cx) / 2, sy = cy + (y + 0.5 - cy) / 2;
          const double ex = std::fmod(sx, kBlock), ey = std::fmod(sy, kBlock);
          if (ex > 1 && ex < kBlock - 1 && ey > 1 && ey < kBlock - 1) {
            expected = patternAt(static_cast<int>(sx), static_cast<int>(sy));
            ++sampled;
          }
        }
        if (expected && p != *expected && wrong++ < 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") at " << d << " px from the pointer is " << rgba(p)
                        << ", expected " << rgba(*expected);
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "pixels off the lens pattern";
    EXPECT_GT(sampled, 1000u) << "the lens showed enough of the capture to judge";
  }

  EglContext context_;
  std::optional<Fbo> fbo_;
  std::optional<std::string> vertexText_;
  std::optional<std::string> fragmentText_;
  GLArgs_ args_;
};

TEST_F(MagnifierGLTest, ShippedShadersAreVersionlessAsciiAndSetUpCleanly) {
  for (const std::string* text : {&*vertexText_, &*fragmentText_}) {
    EXPECT_EQ(text->find("#version"), std::string::npos) << "a version line of its own";
    for (char c : *text) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
  }
  EXPECT_EQ(initialize(pattern(kWidth, kHeight), kWidth, PFRect{0, 0, kWidth, kHeight}), "");
  EXPECT_EQ(args_.error, 0);
  EXPECT_NE(args_.magnifier.texture, 0u);
  EXPECT_EQ(args_.featureType, kGLFeatureMagnifier);
  EXPECT_EQ(args_.magnifier.innerColor, kWhite);
  // The border: 7.5 / 1800 x 200 lens units, 3.75 px on a screen 900 high.
  EXPECT_NEAR(mBorderWidth(&args_), 0.8333, 1e-4);
}

struct LensCase {
  double lx, ly;  // the pointer, window pixels
  float size;     // lens radius in lens units
};

// Size 20 on a screen 900 high is a lens 180 px across; inside it, the capture's point under the
// pointer stays under the pointer and the picture around it is twice as large.
TEST_F(MagnifierGLTest, TheLensShowsTheCaptureEnlargedTwiceAboutThePointer) {
  ASSERT_EQ(initialize(pattern(kWidth, kHeight), kWidth, PFRect{0, 0, kWidth, kHeight}), "");
  const double border = mBorderWidth(&args_) * kPixelsPerLensUnit;
  const LensCase cases[] = {{720, 450, 20}, {300, 620, 20}, {1100, 200, 35}, {30, 880, 20}};
  for (const LensCase& c : cases) {
    SCOPED_TRACE("pointer (" + std::to_string(c.lx) + ", " + std::to_string(c.ly) + "), size " +
                 std::to_string(c.size));
    mglDrawView(&args_, viewPoint(c.lx, c.ly), c.size);
    glFinish();
    expectLens(c.lx, c.ly, c.size * kPixelsPerLensUnit, border);
  }
  // At the screen's centre the quad is not moved: the capture's centre is under the pointer.
  const MagnifierPlacement centre = mMagnifierPlacement(&args_, viewPoint(720, 450));
  EXPECT_EQ(centre.tx, 0.0F);
  EXPECT_EQ(centre.ty, 0.0F);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The screen without the pointer gets size 0 and a far-away point: nothing but transparency, and the
// quad's placement is held to its half extents.
TEST_F(MagnifierGLTest, SizeZeroFarAwayDrawsATransparentFrame) {
  ASSERT_EQ(initialize(pattern(kWidth, kHeight), kWidth, PFRect{0, 0, kWidth, kHeight}), "");
  const MagnifierPlacement far = mMagnifierPlacement(&args_, PFPoint{-2000, 900});
  EXPECT_FLOAT_EQ(far.tx, -1440.0F / 900 * 200 / 2);
  EXPECT_FLOAT_EQ(far.ty, 100.0F);
  mglDrawView(&args_, PFPoint{-2000, 900}, 0.0F);
  glFinish();
  for (int y = 0; y < kHeight; y += 7) {
    for (int x = 0; x < kWidth; x += 7) ASSERT_EQ(fbo_->pixel(x, y), kClear) << x << ", " << y;
  }
}

// A normal screen beside a scaled one: the view's rectangle is measured doubled (2880 x 1800) while the
// capture is 1440 x 900, so the texture takes half the rectangle and the lens shows the same picture.
TEST_F(MagnifierGLTest, AScreenBesideAScaledOneUploadsTheHalvedTexture) {
  ASSERT_EQ(initialize(pattern(kWidth, kHeight), kWidth, PFRect{0, 0, 2 * kWidth, 2 * kHeight}), "");
  args_.retina = 1;
  glBindTexture(GL_TEXTURE_2D, args_.magnifier.texture);
  GLint width = 0, height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  EXPECT_NEAR(mBorderWidth(&args_), 0.8333, 1e-4) << "the same border as on the screen alone";
  mglDrawView(&args_, viewPoint(500, 400), 20.0F);
  glFinish();
  expectLens(500, 400, 20 * kPixelsPerLensUnit, mBorderWidth(&args_) * kPixelsPerLensUnit);
}

// No capture (it failed, or no screen matched the window), or one too small for the screen: no texture
// and no lens on that screen, only a transparent frame.
TEST_F(MagnifierGLTest, WithoutAUsableCaptureTheScreenShowsNoLens) {
  struct Case {
    const char* what;
    std::vector<GLubyte> pixels;
    uint32_t bufferWidth;
  } cases[] = {{"no capture", {}, 0}, {"a capture too small", pattern(100, 100), kWidth}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    mglCleanup(&args_);
    args_ = GLArgs_{};
    initialize(std::move(c.pixels), c.bufferWidth, PFRect{0, 0, kWidth, kHeight});
    EXPECT_EQ(args_.magnifier.texture, 0u);
    glClearColor(1, 0, 0, 1);  // whatever the buffer held before must not show
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    mglDrawView(&args_, viewPoint(720, 450), 20.0F);
    glFinish();
    for (int y = 0; y < kHeight; y += 7) {
      for (int x = 0; x < kWidth; x += 7) ASSERT_EQ(fbo_->pixel(x, y), kClear) << x << ", " << y;
    }
  }
}

// A shader without the magnifier's uniforms: each missing one is reported in its own words.
TEST_F(MagnifierGLTest, MissingUniformsArePrintedAndSetTheError) {
  const char* vertex = R"(in vec3 inPosition;
in vec2 inTexcoord;
uniform mat4 modelViewProjectionMatrix;
out vec2 texcoord;
void main() { texcoord = inTexcoord; gl_Position = modelViewProjectionMatrix * vec4(inPosition, 1.0); }
)";
  const char* fragment = R"(in vec2 texcoord;
uniform sampler2D diffuseTexture;
out vec4 fragColor;
void main() { fragColor = texture(diffuseTexture, texcoord); }
)";
  EXPECT_EQ(initialize(pattern(kWidth, kHeight), kWidth, PFRect{0, 0, kWidth, kHeight}, vertex, fragment),
            "\nShader did not contain the 'uRadius' uniform.\n"
            "\nShader did not contain the 'uCenter' uniform.\n"
            "\nShader did not contain the 'uInnerMagnifierColor' attribute.\n"
            "\nShader did not contain the 'uInnerMagnifierWidth' attribute.\n"
            "\nShader did not contain the 'uOutterMagnifierColor' attribute.\n"
            "\nShader did not contain the 'uBackgroundColor' attribute.\n");
  EXPECT_EQ(args_.error, 1);
}

}  // namespace
