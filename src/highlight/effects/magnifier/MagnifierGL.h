#pragma once
// The magnifier's GL part: a round lens around the pointer showing the screen's capture enlarged two
// times, framed by a border. The shader pair is the resource pair "magnifier" of types "vsh" and "fsh"
// in the resource folder "gl". Lengths are quad units of the enlarged quad: 100 of them are half the
// view height.

#include <cstdint>
#include <vector>

#include "highlight/PFUtils.h"
#include "highlight/gl/GLUtils.h"

// Where the quad is placed for a pointer at quad point (px, py) of a record's view: half the pointer's
// offset, clamped to the quad's half extents, so the capture's point under the pointer stays under it.
struct MagnifierPlacement {
  float tx = 0;
  float ty = 0;
};
MagnifierPlacement mMagnifierPlacement(const GLArgs_* args, PFPoint point);

// The border's width in quad units: 7.5 units of n, twice the smaller screen side in points
// (quad::widthToUnits); 0 when the record has no size.
float mBorderWidth(const GLArgs_* args);

// Sets the record up for the magnifier on the current context: the border colour packed 0xRRGGBB, the
// quad for `screen`, the capture uploaded as the texture, the program from the two texts, the uniform
// locations, the fixed GL state. `pixels` (RGBA, premultiplied, bufferWidth pixels a row, bottom row
// first) is handed on to the texture upload, which releases it. An empty buffer (no capture) makes no
// texture: the view then shows no lens. A null text (its resource could not be read; the reader has
// logged it) builds no program. Returns error.
int32_t mglInitialize(GLArgs_* args, std::vector<GLubyte> pixels, uint32_t bufferWidth, const char* vertexText,
                      const char* fragmentText, uint64_t innerColor, PFRect screen);

// Puts a new capture into a record set up before (see mglInitialize for `pixels`): the old texture goes,
// the new one is uploaded; an empty buffer leaves no texture. Call with the view's context current.
void mglReplaceImage(GLArgs_* args, std::vector<GLubyte> pixels, uint32_t bufferWidth, PFRect screen);

// Builds shaderProgram with texture coordinates and looks up its uniforms; each missing one sets error
// to 1 and prints its text. Returns error.
int32_t InitGLMagnifierShaders(GLArgs_* args, const char* vertexText, const char* fragmentText);

// Draws one frame: a lens of radius `size` quad units around the point (px, py) (the pointer in quad
// units, x mirrored) showing the capture enlarged two times about the pointer; transparent outside.
// Size 0, no texture or no program draw nothing but the clear.
void mglDrawView(GLArgs_* args, PFPoint point, float size);

// Releases the texture, the program and the quad's GL objects; call with the view's context current.
// Safe twice.
void mglCleanup(GLArgs_* args);
