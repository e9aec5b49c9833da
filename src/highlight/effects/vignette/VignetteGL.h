#pragma once
// The vignette's GL part: a veil over the whole view with a clear disc around the pointer. The shader
// pair is the resource pair "vignette" of types "vsh" and "fsh" in the resource folder "gl".

#include <cstdint>

#include "highlight/PFUtils.h"
#include "highlight/gl/GLUtils.h"

// Sets the record up for the vignette on the current context: the quad for `screen`, the program from
// the two texts, the uniform locations, the fixed GL state. `bgColor` is the veil colour packed 0xRRGGBB.
// A null text (its resource could not be read; the reader has logged it) builds no program, so the view
// draws nothing but a transparent frame. Without a usable context it logs one line and touches no GL
// state. Returns the record's error: 1 when the context, a text or a uniform was missing.
int32_t vglInitialize(GLArgs_* args, const char* vertexText, const char* fragmentText, uint64_t bgColor,
                      PFRect screen);

// Builds shaderProgram from the texts and looks up its uniforms; each missing one sets error to 1 and
// prints a diagnostic. Returns error.
int32_t InitGLVignetteShaders(GLArgs_* args, const char* vertexText, const char* fragmentText);

// Draws one frame: the veil everywhere but a disc of diameter `size` percent of the view height around
// the point (px, py) (the pointer, in quad units with x mirrored: the disc's centre is (-px, py)). Size 0
// draws an unbroken veil. With no program only the transparent clear happens.
void vglDrawView(GLArgs_* args, PFPoint point, float size);
// The same with the veil's alpha given.
void vglDrawViewAlpha(GLArgs_* args, PFPoint point, float size, float alpha);

// Releases the program and the quad's GL objects; call with the view's context current. Safe to call
// twice.
void vglCleanup(GLArgs_* args);
