// A frame that redraws only the boxes of the disc where it was and where it is now must leave exactly the
// picture a whole redraw gives: drawn with the shipped shaders into a framebuffer, for discs at the
// window's edges and corners, half outside it, and leaving or entering it (a disc whose centre is on
// another monitor is drawn at size 0 there).
#include <gtest/gtest.h>

#include <algorithm>

#include <epoxy/gl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "highlight/FrameRegion.h"
#include "highlight/effects/circle/CircleGL.h"
#include "highlight/effects/magnifier/MagnifierGL.h"
#include "highlight/effects/vignette/VignetteGL.h"
#include "support/EglContext.h"
#include "support/Fbo.h"
#include "support/QuadUnits.h"

namespace {

using frame_region::PixelBox;

constexpr int kWidth = 480;
constexpr int kHeight = 270;
constexpr CGSize kWindow{kWidth, kHeight};

struct Effect {
  const char* name;
  void (*initialize)(GLArgs_* args, const char* vertexText, const char* fragmentText);
  void (*draw)(GLArgs_* args, PFPoint point, float size);
  void (*cleanup)(GLArgs_* args);
};

const Effect kEffects[] = {
    {"vignette",
     [](GLArgs_* args, const char* v, const char* f) { vglInitialize(args, v, f, 0xE5E5E5, PFRect{0, 0, kWidth, kHeight}); },
     vglDrawView, vglCleanup},
    {"circle",
     [](GLArgs_* args, const char* v, const char* f) {
       cglInitialize(args, v, f, 0xFFFFFF, 0, PFRect{0, 0, kWidth, kHeight}, 10.0F);
     },
     cglDrawView, cglCleanup},
};

// The effects that show nothing outside their disc: a view draws their whole frames as a clear and the
// disc's box alone.
const Effect kClearOutside[] = {
    kEffects[1],
    {"magnifier",
     [](GLArgs_* args, const char* v, const char* f) {
       // A capture that differs at every pixel, so that a lens showing the wrong part would be seen.
       std::vector<GLubyte> pixels(size_t{kWidth} * kHeight * 4);
       for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<GLubyte>(i % 4 == 3 ? 255 : (i * 37) % 251);
       mglInitialize(args, std::move(pixels), kWidth, v, f, 0xFFFFFF, PFRect{0, 0, kWidth, kHeight});
     },
     mglDrawView, mglCleanup},
};

// Where the view would put the disc: its box when the centre is on this window, nothing otherwise.
PixelBox shownBox(CGPoint center, double size) {
  const bool onWindow = center.x >= 0 && center.x < kWidth && center.y >= 0 && center.y < kHeight;
  return onWindow ? frame_region::discBox(center, size, kWindow) : PixelBox{};
}

struct Move {
  const char* what;
  CGPoint from;
  CGPoint to;
  double size;
};

const Move kMoves[] = {
    {"within the window", {200, 120}, {230, 110}, 20},
    {"into the bottom left corner", {40, 40}, {0, 0}, 20},
    {"into the top right corner, the last pixel", {430, 250}, {kWidth - 1, kHeight - 1}, 20},
    {"from the top left corner to the bottom right one", {0, kHeight - 1}, {kWidth - 1, 0}, 30},
    {"along the left edge, mostly outside", {1, 60}, {1, 200}, 50},
    {"along the top edge", {100, kHeight - 2}, {300, kHeight - 2}, 20},
    {"off the window to the right (another monitor)", {kWidth - 5, 135}, {kWidth + 40, 135}, 20},
    {"onto the window from below", {240, -30}, {240, 3}, 20},
    {"a disc larger than the window at a corner", {0, 0}, {3, 2}, 250},
    {"jumping across the window", {20, 20}, {460, 250}, 10},
};

class FrameRegionGLTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(context_.ok()) << "no surfaceless EGL context: " << context_.error(); }

  testsupport::EglContext context_;
};

}  // namespace

// The box of a disc: its radius (size percent of the height, as a diameter) plus the margin, clipped to
// the window, and nothing for a disc of no size or wholly outside.
TEST(FrameRegion, DiscBoxesAreClippedToTheWindow) {
  const int r = 27;  // 20 % of 270, halved
  const int m = frame_region::kMarginPixels;
  struct Case {
    const char* what;
    CGPoint center;
    double size;
    PixelBox expected;
  };
  const Case cases[] = {
      {"inside", {240, 135}, 20, {240 - r - m, 135 - r - m, 240 + r + m, 135 + r + m}},
      {"bottom left corner", {0, 0}, 20, {0, 0, r + m, r + m}},
      {"top right corner", {kWidth, kHeight}, 20, {kWidth - r - m, kHeight - r - m, kWidth, kHeight}},
      {"fractional centre rounds outwards", {100.5, 100.25}, 20, {73 - m, 73 - m, 128 + m, 128 + m}},
      {"larger than the window", {240, 135}, 400, {0, 0, kWidth, kHeight}},
      {"no size", {240, 135}, 0, {}},
      {"wholly outside", {-100, 135}, 20, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_region::discBox(c.center, c.size, kWindow), c.expected) << c.what;
  }
  EXPECT_EQ(frame_region::unite({}, {1, 2, 3, 4}), (PixelBox{1, 2, 3, 4})) << "an empty box does not count";
  EXPECT_EQ(frame_region::unite({0, 0, 10, 10}, {5, 20, 30, 25}), (PixelBox{0, 0, 30, 25}));
}

namespace {

// The pixels where two RGBA pictures of the test window differ; the first of them is reported.
size_t differingPixels(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  size_t differing = 0;
  for (size_t i = 0; i + 3 < want.size() && i + 3 < got.size(); i += 4) {
    if (std::equal(got.begin() + static_cast<ptrdiff_t>(i), got.begin() + static_cast<ptrdiff_t>(i + 4),
                   want.begin() + static_cast<ptrdiff_t>(i))) {
      continue;
    }
    if (differing++ == 0) {
      const size_t pixel = i / 4;
      ADD_FAILURE() << "first differing pixel (" << pixel % kWidth << ", " << pixel / kWidth << ")";
    }
  }
  return differing;
}

}  // namespace

TEST_F(FrameRegionGLTest, RedrawingTheRegionGivesTheWholeRedrawsPicture) {
  testsupport::Fbo fbo(kWidth, kHeight);
  for (const Effect& effect : kEffects) {
    const std::optional<std::string> vertex = srcReadShaderResource(effect.name, "vsh");
    const std::optional<std::string> fragment = srcReadShaderResource(effect.name, "fsh");
    ASSERT_TRUE(vertex && fragment) << "the shader resources are not in the build's share/gl";
    GLArgs_ args;
    effect.initialize(&args, vertex->c_str(), fragment->c_str());
    ASSERT_NE(args.shaderProgram, 0u) << effect.name;
    auto draw = [&](CGPoint at, double size) {
      const bool onWindow = at.x >= 0 && at.x < kWidth && at.y >= 0 && at.y < kHeight;
      effect.draw(&args, testsupport::quadPoint(at.x, at.y, kWidth, kHeight), onWindow ? static_cast<float>(size) : 0.0F);
    };
    for (const Move& move : kMoves) {
      SCOPED_TRACE(std::string(effect.name) + ": " + move.what);
      glDisable(GL_SCISSOR_TEST);
      draw(move.from, move.size);
      const PixelBox region = frame_region::unite(shownBox(move.from, move.size), shownBox(move.to, move.size));
      ASSERT_FALSE(region.empty());
      glEnable(GL_SCISSOR_TEST);
      glScissor(region.x0, region.y0, region.width(), region.height());
      draw(move.to, move.size);
      glFinish();
      const std::vector<uint8_t> partial = fbo.readRGBA();

      glDisable(GL_SCISSOR_TEST);
      draw(move.to, move.size);
      glFinish();
      const std::vector<uint8_t> whole = fbo.readRGBA();
      EXPECT_EQ(differingPixels(partial, whole), 0u) << "pixels the region missed";
    }
    effect.cleanup(&args);
  }
}

// A whole frame of the circle or the magnifier, drawn as a clear and then the disc's box alone, must be
// the picture of the effect's quad drawn over the whole window: for discs inside, at the corners, half
// outside, larger than the window and on another monitor (size 0 here).
TEST_F(FrameRegionGLTest, AClearAndTheDiscsBoxGiveTheWholeFrameOfEffectsClearOutsideTheDisc) {
  testsupport::Fbo fbo(kWidth, kHeight);
  for (const Effect& effect : kClearOutside) {
    const std::optional<std::string> vertex = srcReadShaderResource(effect.name, "vsh");
    const std::optional<std::string> fragment = srcReadShaderResource(effect.name, "fsh");
    ASSERT_TRUE(vertex && fragment) << "the shader resources are not in the build's share/gl";
    GLArgs_ args;
    effect.initialize(&args, vertex->c_str(), fragment->c_str());
    ASSERT_NE(args.shaderProgram, 0u) << effect.name;
    for (const Move& move : kMoves) {
      SCOPED_TRACE(std::string(effect.name) + ": " + move.what);
      const CGPoint at = move.to;
      const bool onWindow = at.x >= 0 && at.x < kWidth && at.y >= 0 && at.y < kHeight;
      const PFPoint point = testsupport::quadPoint(at.x, at.y, kWidth, kHeight);
      const float size = onWindow ? static_cast<float>(move.size) : 0.0F;
      // Something else in the buffer first: the clear must not depend on what was there.
      glDisable(GL_SCISSOR_TEST);
      glClearColor(0.3F, 0.6F, 0.9F, 1.0F);
      glClear(GL_COLOR_BUFFER_BIT);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      const PixelBox box = shownBox(at, move.size);
      if (!box.empty()) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(box.x0, box.y0, box.width(), box.height());
        effect.draw(&args, point, size);
      }
      glFinish();
      const std::vector<uint8_t> cheap = fbo.readRGBA();

      glDisable(GL_SCISSOR_TEST);
      effect.draw(&args, point, size);
      glFinish();
      const std::vector<uint8_t> whole = fbo.readRGBA();
      size_t shown = 0;
      for (size_t i = 3; i < whole.size(); i += 4) shown += whole[i] != 0 ? 1 : 0;
      EXPECT_EQ(differingPixels(cheap, whole), 0u) << "pixels the clear and the box got wrong";
      EXPECT_EQ(shown > 0, onWindow) << "the effect shows on the window exactly when its centre is there";
    }
    effect.cleanup(&args);
  }
}
