#pragma once
// The circle's GL part: a ring around the pointer with an inner target whose size depends on the ring
// size. The shader pair is the resource pair "circle" of types "vsh" and "fsh" in the resource folder
// "gl". Lengths are quad units (gl/QuadSpace.h).

#include <cstdint>

#include "highlight/PFUtils.h"
#include "highlight/gl/GLUtils.h"

// The ring's geometry for a size s (percent of the view height) and the record's dot diameter: the ring
// radius R and the target radius T, in quad units (the sizes are in CircleRatios.h).
struct CircleGeometry {
  float ringRadius = 0;    // R: s as a diameter in percent of the view height
  float targetRadius = 0;  // T: R for a small ring, none for a middle one, a dot for a large one
};
CircleGeometry cCircleGeometry(float size, float dotDiameter);

// The line widths in quad units for a record: the ring's, and the target's when it is not filled.
// n is twice the smaller screen side in points (the record's smaller side, doubled unless it was
// already measured doubled on a system with a scaled screen); 0 when the record has no size.
struct CircleWidths {
  uint32_t n = 0;
  float ringWidth = 0;           // circle::kRingWidth units of n
  float outlineTargetWidth = 0;  // circle::kOutlineTargetWidth units of n
};
CircleWidths cCircleWidths(const GLArgs_* args);

// Sets the record up for the circle on the current context: the ring colour packed 0xRRGGBB, the fill
// flag (1 or 0) and the dot diameter kept in the record, the quad for `screen`, the program from the
// two texts, the uniform locations, the fixed GL state. A null text (its resource could not be read;
// the reader has logged it) builds no program, so the view draws a transparent frame. Returns error.
int32_t cglInitialize(GLArgs_* args, const char* vertexText, const char* fragmentText, uint64_t innerColor,
                      uint32_t fill, PFRect screen, float dotDiameter);

// Builds shaderProgram (no texture coordinates) and looks up its seven uniforms; each missing one sets
// error to 1 and prints its text. Returns error.
int32_t InitGLCircleShaders(GLArgs_* args, const char* vertexText, const char* fragmentText);

// Replaces the positions of the quad in the vertex array bound now by the square of half side r around
// the quad point (-px, py). A half side of 0 leaves an empty square: nothing is drawn.
void cUpdateVAO(PFPoint center, float r);

// Draws one frame: the ring of size `size` (percent of the view height) around the point (px, py) (the
// pointer in quad units, x mirrored), the target inside it. Size 0 draws nothing but the clear.
void cglDrawView(GLArgs_* args, PFPoint point, float size);

// Releases the program and the quad's GL objects; call with the view's context current. Safe twice.
void cglCleanup(GLArgs_* args);
