#include "highlight/effects/magnifier/MagnifierGL.h"

#include <cmath>
#include <utility>

#include "highlight/gl/QuadSpace.h"

namespace {

// At half the usual distance the quad is shown at twice the view's size.
constexpr float kSceneDistance = quad::kSceneDistance * 0.5F;
// The quad moves by half the pointer's offset: the point under the pointer stays under it.
constexpr float kTranslationPerOffset = 0.5F;
// The border's width in units of n (twice the smaller screen side in points).
constexpr float kBorderWidth = 7.5F;

float clampTo(float value, float limit) {
  return std::fabs(value) > limit ? std::copysign(limit, value) : value;
}

}  // namespace

MagnifierPlacement mMagnifierPlacement(const GLArgs_* args, PFPoint point) {
  const float halfWidth =
      args->viewHeight == 0
          ? 0.0F
          : quad::halfWidth(static_cast<float>(args->viewWidth) / static_cast<float>(args->viewHeight));
  const float halfHeight = quad::kUnitsPerHalfHeight;
  return {clampTo(point.x, halfWidth) * kTranslationPerOffset, clampTo(point.y, halfHeight) * kTranslationPerOffset};
}

float mBorderWidth(const GLArgs_* args) {
  const uint32_t n = quad::widthUnit(args->viewWidth, args->viewHeight, args->retina != 0);
  return n == 0 ? 0.0F : quad::widthToUnits(kBorderWidth, n);
}

int32_t mglInitialize(GLArgs_* args, std::vector<GLubyte> pixels, uint32_t bufferWidth, const char* vertexText,
                      const char* fragmentText, uint64_t innerColor, PFRect screen) {
  args->featureType = kGLFeatureMagnifier;
  args->magnifier.innerColor = innerColor;
  if (!CheckGLContext()) {
    args->error = 1;
    return args->error;
  }
  InitGLModel(args, screen);
  // Without a capture there is nothing to show: no texture rather than one of undefined content.
  if (!pixels.empty() && bufferWidth != 0) InitGLImage(args, std::move(pixels), bufferWidth, screen);
  InitGLMagnifierShaders(args, vertexText, fragmentText);
  InitGLEnvironment();
  return args->error;
}

void mglReplaceImage(GLArgs_* args, std::vector<GLubyte> pixels, uint32_t bufferWidth, PFRect screen) {
  if (args->magnifier.texture != 0) glDeleteTextures(1, &args->magnifier.texture);
  args->magnifier.texture = 0;
  if (!pixels.empty() && bufferWidth != 0) InitGLImage(args, std::move(pixels), bufferWidth, screen);
}

int32_t InitGLMagnifierShaders(GLArgs_* args, const char* vertexText, const char* fragmentText) {
  return BuildEffectProgram(args, vertexText, fragmentText, 1, {
      {"modelViewProjectionMatrix", &args->mvpUniformIdx, "\nNo modelViewProjectionMatrix in magnifier shader!\n"},
      {"uRadius", &args->radiusUniform, "\nShader did not contain the 'uRadius' uniform.\n"},
      {"uCenter", &args->centerUniform, "\nShader did not contain the 'uCenter' uniform.\n"},
      {"uInnerMagnifierColor", &args->magnifier.innerMagnifierColorUniform,
       "\nShader did not contain the 'uInnerMagnifierColor' attribute.\n"},
      {"uInnerMagnifierWidth", &args->magnifier.innerMagnifierWidthUniform,
       "\nShader did not contain the 'uInnerMagnifierWidth' attribute.\n"},
      {"uOutterMagnifierColor", &args->magnifier.outterMagnifierColorUniform,
       "\nShader did not contain the 'uOutterMagnifierColor' attribute.\n"},
      {"uBackgroundColor", &args->magnifier.backgroundColorUniform,
       "\nShader did not contain the 'uBackgroundColor' attribute.\n"},
  });
}

void mglDrawView(GLArgs_* args, PFPoint point, float size) {
  if (args->shaderProgram == 0 || args->magnifier.texture == 0) {
    // No program or no capture: a transparent frame, so this screen shows no lens. A record never set
    // up on a usable context has no quad either and touches no GL state at all.
    if (args->vertexArrayObject != 0) glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  const MagnifierPlacement placement = mMagnifierPlacement(args, point);
  SetupGLScene(args, placement.tx, placement.ty, kSceneDistance);
  SetUniform2f(args, args->centerUniform, -point.x, point.y);
  SetUniform1f(args, args->radiusUniform, size);
  GetError();
  SetUniform4f(args, args->magnifier.backgroundColorUniform, 0.0F, 0.0F, 0.0F, 0.0F);
  GetError();
  const quad::ShaderRGB border = quad::unpackColor(args->magnifier.innerColor);
  SetUniform4f(args, args->magnifier.innerMagnifierColorUniform, border.red, border.green, border.blue, 1.0F);
  GetError();
  SetUniform4f(args, args->magnifier.outterMagnifierColorUniform, 0.0F, 0.0F, 0.0F, 1.0F);
  GetError();
  SetUniform1f(args, args->magnifier.innerMagnifierWidthUniform, mBorderWidth(args));
  glActiveTexture(GL_TEXTURE0);
  DrawGLScene(args, 1);
}

void mglCleanup(GLArgs_* args) {
  if (args->magnifier.texture != 0) glDeleteTextures(1, &args->magnifier.texture);
  args->magnifier.texture = 0;
  DestroyGLVAO(args);
  if (args->shaderProgram != 0) glDeleteProgram(args->shaderProgram);
  args->shaderProgram = 0;
  args->uploaded = {};
  mdlDestroyModel(args->model);
  args->model = nullptr;
}
