#include "highlight/effects/vignette/VignetteGL.h"

#include "highlight/gl/QuadSpace.h"

int32_t vglInitialize(GLArgs_* args, const char* vertexText, const char* fragmentText, uint64_t bgColor,
                      PFRect screen) {
  args->featureType = kGLFeatureVignette;
  args->vignette.bgColor = bgColor;
  if (!CheckGLContext()) {
    args->error = 1;
    return args->error;
  }
  InitGLModel(args, screen);
  InitGLVignetteShaders(args, vertexText, fragmentText);
  InitGLEnvironment();
  return args->error;
}

int32_t InitGLVignetteShaders(GLArgs_* args, const char* vertexText, const char* fragmentText) {
  return BuildEffectProgram(args, vertexText, fragmentText, 0, {
      {"modelViewProjectionMatrix", &args->mvpUniformIdx,
       "\nShader did not contain the 'modelViewProjectionMatrix' uniform.\n"},
      {"uRadius", &args->radiusUniform, "\nShader did not contain the 'uRadius' uniform.\n"},
      {"uCenter", &args->centerUniform, "\nShader did not contain the 'uCenter' uniform.\n"},
      {"uVignetteColor", &args->vignette.vignetteColorUniform,
       "Shader did not contain the 'uVignetteColor' attribute."},
      {"uBackgroundColor", &args->vignette.backgroundColorUniform,
       "Shader did not contain the 'uBackgroundColor' attribute."},
  });
}

void vglDrawView(GLArgs_* args, PFPoint point, float size) { vglDrawViewAlpha(args, point, size, 1.0F); }

void vglDrawViewAlpha(GLArgs_* args, PFPoint point, float size, float alpha) {
  if (args->shaderProgram == 0) {
    // No program: leave a transparent frame rather than whatever the buffer held. A record never set up
    // on a usable context has no quad either and touches no GL state at all.
    if (args->vertexArrayObject != 0) glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  SetupGLScene(args, 0.0F, 0.0F, quad::kSceneDistance);
  SetUniform2f(args, args->centerUniform, -point.x, point.y);
  SetUniform1f(args, args->radiusUniform, quad::radiusForPercent(size));
  GetError();
  // The disc is fully transparent; the veil is written opaque and faded by the window's opacity.
  SetUniform4f(args, args->vignette.vignetteColorUniform, 0.0F, 0.0F, 0.0F, 0.0F);
  const quad::ShaderRGB veil = quad::unpackColor(args->vignette.bgColor);
  SetUniform4f(args, args->vignette.backgroundColorUniform, veil.red, veil.green, veil.blue, alpha);
  DrawGLScene(args, 0);
}

void vglCleanup(GLArgs_* args) {
  DestroyGLVAO(args);
  if (args->shaderProgram != 0) glDeleteProgram(args->shaderProgram);
  args->shaderProgram = 0;
  args->uploaded = {};
  mdlDestroyModel(args->model);
  args->model = nullptr;
}
