#include "highlight/effects/circle/CircleGL.h"

#include "highlight/effects/circle/CircleRatios.h"
#include "highlight/gl/QuadSpace.h"

CircleGeometry cCircleGeometry(float size, float dotDiameter) {
  CircleGeometry g;
  g.ringRadius = quad::radiusForPercent(size);
  if (size < circle::kTargetFullBelow) {
    g.targetRadius = g.ringRadius;
  } else if (size < circle::kTargetNoneBelow) {
    g.targetRadius = 0.0F;
  } else {
    g.targetRadius = dotDiameter != 0.0F ? circle::kTargetDotRadius : 0.0F;
  }
  return g;
}

CircleWidths cCircleWidths(const GLArgs_* args) {
  CircleWidths w;
  w.n = quad::widthUnit(args->viewWidth, args->viewHeight, args->retina != 0);
  if (w.n == 0) return w;
  w.ringWidth = quad::widthToUnits(circle::kRingWidth, w.n);
  w.outlineTargetWidth = quad::widthToUnits(circle::kOutlineTargetWidth, w.n);
  return w;
}

int32_t cglInitialize(GLArgs_* args, const char* vertexText, const char* fragmentText, uint64_t innerColor,
                      uint32_t fill, PFRect screen, float dotDiameter) {
  args->featureType = kGLFeatureCircle;
  args->circle.innerColor = innerColor;
  args->circle.dotDiameter = dotDiameter;
  args->circle.fill = fill != 0 ? 1 : 0;
  if (!CheckGLContext()) {
    args->error = 1;
    return args->error;
  }
  InitGLModel(args, screen);
  InitGLCircleShaders(args, vertexText, fragmentText);
  InitGLEnvironment();
  return args->error;
}

int32_t InitGLCircleShaders(GLArgs_* args, const char* vertexText, const char* fragmentText) {
  return BuildEffectProgram(args, vertexText, fragmentText, 0, {
      {"modelViewProjectionMatrix", &args->mvpUniformIdx,
       "\nShader did not contain the 'modelViewProjectionMatrix' uniform.\n"},
      {"uRadius", &args->radiusUniform, "\nShader did not contain the 'uRadius' uniform.\n"},
      {"uCenter", &args->centerUniform, "\nShader did not contain the 'uCenter' uniform.\n"},
      {"uInnerCircleColor", &args->circle.innerCircleColorUniform,
       "Shader did not contain the 'uInnerCircleColor' attribute."},
      {"uInnerCircleWidth", &args->circle.innerCircleWidthUniform,
       "Shader did not contain the 'uInnerCircleWidth' uniform."},
      {"uCircleWidth", &args->circle.circleWidthUniform, "Shader did not contain the 'uCircleWidth' attribute."},
      {"uTargetRadius", &args->circle.targetRadiusUniform, "Shader did not contain the 'uTargetRadius' uniform."},
  });
}

void cUpdateVAO(PFPoint center, float r) {
  GLint vertexArray = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
  if (vertexArray == 0) return;
  GLint buffer = 0;
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
  if (buffer == 0) return;
  const float px = center.x;
  const float py = center.y;
  // The quad's corner order, so the two triangles keep their winding and survive back-face culling.
  const float positions[] = {-px - r, py - r, 0.0F, r - px, py - r, 0.0F,
                             r - px,  py + r, 0.0F, -px - r, py + r, 0.0F};
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
}

void cglDrawView(GLArgs_* args, PFPoint point, float size) {
  if (args->shaderProgram == 0 || args->vertexArrayObject == 0) {
    // No program: leave a transparent frame rather than whatever the buffer held. A record never set up
    // on a usable context has no quad either and touches no GL state at all.
    if (args->vertexArrayObject != 0) glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  glBindVertexArray(args->vertexArrayObject);
  cUpdateVAO(point, circle::kSquareHalfSidePerSize * size);
  SetupGLScene(args, 0.0F, 0.0F, quad::kSceneDistance);
  const CircleWidths widths = cCircleWidths(args);
  // A record without a screen size has no line width to draw with (it would be a division by zero that
  // fills the whole ring): the cleared frame stays.
  if (widths.n == 0) return;
  const CircleGeometry geometry = cCircleGeometry(size, args->circle.dotDiameter);
  SetUniform2f(args, args->centerUniform, -point.x, point.y);
  SetUniform1f(args, args->radiusUniform, geometry.ringRadius);
  GetError();
  SetUniform1f(args, args->circle.targetRadiusUniform, geometry.targetRadius);
  GetError();
  SetUniform1f(args, args->circle.circleWidthUniform, widths.ringWidth);
  // A filled target is a ring as wide as its radius: a solid disc.
  SetUniform1f(args, args->circle.innerCircleWidthUniform,
              args->circle.fill == 1 ? geometry.targetRadius : widths.outlineTargetWidth);
  const quad::ShaderRGB ring = quad::unpackColor(args->circle.innerColor);
  SetUniform4f(args, args->circle.innerCircleColorUniform, ring.red, ring.green, ring.blue, 1.0F);
  DrawGLScene(args, 0);
}

void cglCleanup(GLArgs_* args) {
  DestroyGLVAO(args);
  if (args->shaderProgram != 0) glDeleteProgram(args->shaderProgram);
  args->shaderProgram = 0;
  args->uploaded = {};
  mdlDestroyModel(args->model);
  args->model = nullptr;
}
