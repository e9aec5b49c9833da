// The circle drawn with its shipped shader pair into a 1440 x 900 framebuffer and read back: the ring
// and the target at the sizes the effect computes for each ring size, nothing at size 0, and the texts of
// a shader without the circle's uniforms.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "highlight/effects/circle/CircleGL.h"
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
constexpr std::array<uint8_t, 4> kRingColour{255, 255, 255, 255};
constexpr std::array<uint8_t, 4> kClear{0, 0, 0, 0};
// 200 quad units are half the view height.
constexpr double kPixelsPerQuadUnit = kHeight / 400.0;
// Pixels this close to an edge of the pattern may fall either way.
constexpr double kEdgeSlack = 0.75;

std::string rgba(const std::array<uint8_t, 4>& p) { return testsupport::describePixel(p); }

// The point the view passes for a pointer at window point (lx, ly), in quad units.
PFPoint viewPoint(double lx, double ly) { return testsupport::quadPoint(lx, ly, kWidth, kHeight); }

// A band of distances from the pointer, in pixels, drawn in the ring colour.
struct Band {
  double inner;
  double outer;
};

class CircleGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.ok()) << "no surfaceless EGL context: " << context_.error();
    fbo_.emplace(kWidth, kHeight);
    vertexText_ = srcReadShaderResource("circle", "vsh");
    fragmentText_ = srcReadShaderResource("circle", "fsh");
    ASSERT_TRUE(vertexText_ && fragmentText_) << "the shader resources are not in the build's share/gl";
  }
  void TearDown() override { cglCleanup(&args_); }

  std::string initialize(const char* vertexText, const char* fragmentText, uint32_t fill, float dotDiameter) {
    testing::internal::CaptureStdout();
    cglInitialize(&args_, vertexText, fragmentText, kWhite, fill, PFRect{0, 0, kWidth, kHeight}, dotDiameter);
    return testing::internal::GetCapturedStdout();
  }

  // Every pixel: the ring colour inside one of the bands around (cx, cy), transparent elsewhere; pixels
  // near a band's edge may be either. Returns how many pixels were coloured.
  size_t expectBands(double cx, double cy, const std::vector<Band>& bands) {
    const std::vector<uint8_t> pixels = fbo_->readRGBA();
    size_t coloured = 0, wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
        const std::array<uint8_t, 4> p{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        bool inside = false, nearEdge = false;
        for (const Band& b : bands) {
          inside = inside || (d >= b.inner && d <= b.outer);
          nearEdge = nearEdge || std::fabs(d - b.inner) < kEdgeSlack || std::fabs(d - b.outer) < kEdgeSlack;
        }
        coloured += p == kRingColour ? 1 : 0;
        const bool ok = nearEdge ? (p == kRingColour || p == kClear) : p == (inside ? kRingColour : kClear);
        if (!ok && wrong++ < 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") at " << d << " px from the pointer is " << rgba(p);
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "pixels off the ring pattern";
    return coloured;
  }

  EglContext context_;
  std::optional<Fbo> fbo_;
  std::optional<std::string> vertexText_;
  std::optional<std::string> fragmentText_;
  GLArgs_ args_;
};

TEST_F(CircleGLTest, ShippedShadersAreVersionlessAsciiAndSetUpCleanly) {
  for (const std::string* text : {&*vertexText_, &*fragmentText_}) {
    EXPECT_EQ(text->find("#version"), std::string::npos) << "a version line of its own";
    for (char c : *text) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
  }
  EXPECT_EQ(initialize(vertexText_->c_str(), fragmentText_->c_str(), 1, 18.0F), "") << "no missing uniform";
  EXPECT_EQ(args_.error, 0);
  EXPECT_NE(args_.shaderProgram, 0u);
  EXPECT_EQ(args_.featureType, kGLFeatureCircle);
  EXPECT_EQ(args_.circle.innerColor, kWhite);
  EXPECT_EQ(args_.circle.fill, 1);
  EXPECT_EQ(args_.circle.dotDiameter, 18.0F);
  // A 1440 x 900 screen without a scaled one: n is twice the smaller side.
  const CircleWidths widths = cCircleWidths(&args_);
  EXPECT_EQ(widths.n, 1800u);
  EXPECT_NEAR(widths.ringWidth, 1.6667, 1e-4);
  EXPECT_NEAR(widths.outlineTargetWidth, 3.3333, 1e-4);
  // With a scaled screen the record holds the doubled size and retina is 1: the same n.
  GLArgs_ scaled;
  scaled.viewWidth = 2880;
  scaled.viewHeight = 1800;
  scaled.retina = 1;
  EXPECT_EQ(cCircleWidths(&scaled).n, 1800u);
}

struct SizeCase {
  float size;
  float dotDiameter;
  uint32_t fill;
  float ringRadius;    // quad units
  float targetRadius;  // quad units
};

// The ring's outer edge is s percent of the view height across; the target follows the size: as large
// as the ring below 4, none from 4 to 10, a dot of radius 5 from 10 up when a dot diameter was given.
// A filled target is a solid disc, an unfilled one a ring twice the ring's width.
TEST_F(CircleGLTest, RingAndTargetFollowTheSizeAndTheDotDiameter) {
  const SizeCase cases[] = {
      {3, 0, 1, 6, 6},    {3, 18, 0, 6, 6},  {5, 0, 1, 10, 0},  {5, 18, 1, 10, 0},
      {12, 0, 1, 24, 0},  {12, 18, 1, 24, 5}, {12, 18, 0, 24, 5}, {40, 18, 1, 80, 5},
  };
  struct Pointer {
    double lx, ly;
  } pointers[] = {{720, 450}, {300, 620}};
  const double ringWidth = 15.0 / 1800 * 200 * kPixelsPerQuadUnit;      // 3.75 px
  const double outlineWidth = 30.0 / 1800 * 200 * kPixelsPerQuadUnit;   // 7.5 px
  for (const SizeCase& c : cases) {
    for (const Pointer& pointer : pointers) {
      SCOPED_TRACE("size " + std::to_string(c.size) + ", dot " + std::to_string(c.dotDiameter) + ", fill " +
                   std::to_string(c.fill) + ", pointer (" + std::to_string(pointer.lx) + ", " +
                   std::to_string(pointer.ly) + ")");
      cglCleanup(&args_);
      args_ = GLArgs_{};
      ASSERT_EQ(initialize(vertexText_->c_str(), fragmentText_->c_str(), c.fill, c.dotDiameter), "");
      const CircleGeometry g = cCircleGeometry(c.size, args_.circle.dotDiameter);
      EXPECT_FLOAT_EQ(g.ringRadius, c.ringRadius);
      EXPECT_FLOAT_EQ(g.targetRadius, c.targetRadius);

      cglDrawView(&args_, viewPoint(pointer.lx, pointer.ly), c.size);
      glFinish();
      const double ring = c.ringRadius * kPixelsPerQuadUnit;
      const double target = c.targetRadius * kPixelsPerQuadUnit;
      std::vector<Band> bands{{ring - ringWidth, ring}};
      if (target > 0) bands.push_back({c.fill == 1 ? 0.0 : target - outlineWidth, target});
      EXPECT_GT(expectBands(pointer.lx, pointer.ly, bands), 0u);
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Size 0 (the pointer on another screen) leaves an empty square: the frame is transparent, also where
// the previous frame had a ring.
TEST_F(CircleGLTest, SizeZeroDrawsNothing) {
  ASSERT_EQ(initialize(vertexText_->c_str(), fragmentText_->c_str(), 1, 18.0F), "");
  cglDrawView(&args_, viewPoint(720, 450), 12.0F);
  glFinish();
  ASSERT_EQ(fbo_->pixel(720 + 54 - 1, 450), kRingColour) << "a ring before";
  for (const PFPoint point : {viewPoint(720, 450), viewPoint(-900, 450)}) {
    cglDrawView(&args_, point, 0.0F);
    glFinish();
    EXPECT_EQ(expectBands(0, 0, {}), 0u) << "no pixel coloured";
  }
}

// A shader without the circle's uniforms: each missing one is reported in its own words and error is 1.
TEST_F(CircleGLTest, MissingUniformsArePrintedAndSetTheError) {
  const char* vertex = R"(in vec3 inPosition;
uniform mat4 modelViewProjectionMatrix;
void main() { gl_Position = modelViewProjectionMatrix * vec4(inPosition, 1.0); }
)";
  const char* fragment = "out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n";
  EXPECT_EQ(initialize(vertex, fragment, 0, 0),
            "\nShader did not contain the 'uRadius' uniform.\n"
            "\nShader did not contain the 'uCenter' uniform.\n"
            "Shader did not contain the 'uInnerCircleColor' attribute."
            "Shader did not contain the 'uInnerCircleWidth' uniform."
            "Shader did not contain the 'uCircleWidth' attribute."
            "Shader did not contain the 'uTargetRadius' uniform.");
  EXPECT_EQ(args_.error, 1);
  EXPECT_NE(args_.shaderProgram, 0u);
}

// A record without a screen size (no screen matched the view) has no line width: a transparent frame
// rather than a ring as wide as its radius.
TEST_F(CircleGLTest, ARecordWithoutAScreenSizeDrawsNothing) {
  testing::internal::CaptureStdout();
  cglInitialize(&args_, vertexText_->c_str(), fragmentText_->c_str(), kWhite, 1, PFRect{0, 0, 0, 0}, 0);
  testing::internal::GetCapturedStdout();
  fbo_->bind();
  cglDrawView(&args_, viewPoint(720, 450), 12.0F);
  glFinish();
  EXPECT_EQ(expectBands(0, 0, {}), 0u);
}

}  // namespace
