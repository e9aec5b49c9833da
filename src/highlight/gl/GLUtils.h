#pragma once
// The GL layer every effect view draws through: its per-view state record, the quad's vertex array,
// textures, shader programs with the driver's version prefix, the fixed GL state, the per-frame scene
// and its projection, and GL error reporting. Plain functions on records passed by pointer; they work on
// whatever context the calling view made current and keep no state of their own.
//
// Diagnostics (GL errors, shader logs, missing uniforms) go to standard output, flushed at once; only
// failures a user could act on (no usable context, a broken shader resource) go to the system log.

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "highlight/PFUtils.h"
#include "highlight/gl/ImageUtil.h"
#include "highlight/gl/ModelUtil.h"
#include "highlight/gl/SourceUtil.h"

// featureType values.
inline constexpr int32_t kGLFeatureVignette = 0;
inline constexpr int32_t kGLFeatureCircle = 1;
inline constexpr int32_t kGLFeatureMagnifier = 2;

struct GLVignetteArgs_ {
  uint64_t bgColor = 0;  // packed 0xRRGGBB
  int32_t vignetteColorUniform = -1;
  int32_t backgroundColorUniform = -1;
};

struct GLMagnifierArgs_ {
  uint64_t innerColor = 0;  // packed 0xRRGGBB
  uint32_t texture = 0;
  int32_t innerMagnifierColorUniform = -1;
  int32_t innerMagnifierWidthUniform = -1;
  int32_t outterMagnifierColorUniform = -1;
  int32_t outterMagnifierWidthUniform = -1;  // never looked up
  int32_t backgroundColorUniform = -1;
};

struct GLCircleArgs_ {
  uint64_t innerColor = 0;  // packed 0xRRGGBB
  float dotDiameter = 0;
  int32_t fill = 0;
  int32_t innerCircleColorUniform = -1;
  int32_t innerCircleWidthUniform = -1;
  int32_t circleWidthUniform = -1;
  int32_t targetRadiusUniform = -1;
};

// The GL state of one effect view. A uniform location of -1 means "not found": uploads to it do nothing.
// The three effect groups are separate members rather than one shared storage: a view only ever reads
// its own, and separate members keep every read well defined.
struct GLArgs_ {
  int32_t error = 0;  // 1 once a shader set-up found a required uniform missing
  uint32_t defaultFBOName = 0;
  uint32_t shaderProgram = 0;  // 0 when building failed
  int32_t mvpUniformIdx = -1;
  uint32_t vertexArrayObject = 0;
  Model_* model = nullptr;  // only while InitGLModel runs
  uint32_t primType = 0;
  uint32_t elementType = 0;
  uint32_t numElements = 0;
  int32_t radiusUniform = -1;
  int32_t centerUniform = -1;
  uint32_t viewWidth = 0;  // from the screen rectangle at set-up; a resize keeps them
  uint32_t viewHeight = 0;
  PFRect screen;
  int32_t retina = 0;
  int32_t featureType = kGLFeatureVignette;
  GLVignetteArgs_ vignette;
  GLMagnifierArgs_ magnifier;
  GLCircleArgs_ circle;
  // What this record's program was last given, so that a frame sends only what changed. It assumes the
  // context serves this record alone, as every view's own context does; a new program starts it afresh.
  struct Uploaded {
    uint32_t program = 0;  // the program made current by SetupGLScene; 0 before the first frame
    std::array<float, 3> translation{};
    std::map<int32_t, std::array<float, 4>> uniforms;
  } uploaded;
};

// printf to standard output, flushed at once so that the texts keep their order with other output.
void GLPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Drains the GL error queue and returns 0 (GL_NO_ERROR). Each of GL_INVALID_ENUM, GL_INVALID_VALUE,
// GL_INVALID_OPERATION, GL_OUT_OF_MEMORY and GL_INVALID_FRAMEBUFFER_OPERATION prints "\n<name>\n\n";
// other codes are dropped silently.
GLenum GetError();

// Byte size of GL_(UNSIGNED_)BYTE, GL_(UNSIGNED_)SHORT, GL_(UNSIGNED_)INT and GL_FLOAT; 0 for others.
GLsizei GetGLTypeSize(GLenum type);

// True when the current context is desktop OpenGL 3.2 or newer. Otherwise (no context, OpenGL ES, an
// older version) writes one log line saying what was found and returns false.
bool CheckGLContext();

// The number for the "#version" line from a GL_SHADING_LANGUAGE_VERSION string: "4.50" gives 450,
// "1.50 NVIDIA ..." gives 150, "4.2" gives 420. 0 when the text does not start with a number.
int32_t ParseGLSLVersion(const char* versionString);

// Uploads the model into a new vertex array (positions at attribute 0, normals at 1, texcoords at 2
// normalised, indices in an element buffer) and returns its name; the vertex array stays bound.
GLuint BuildVAO(const Model_* model);

// Records the screen rectangle and the view size taken from it, builds the quad at the screen's aspect
// ratio into vertexArrayObject and releases the model again.
void InitGLModel(GLArgs_* args, PFRect screen);

// A new GL_TEXTURE_2D from the image (clamped, linear, a single level: it is only ever enlarged), bound
// on return.
GLuint BuildTexture(const Image_* image);

// Uploads the screen capture `pixels` (RGBA, bufferWidth pixels a row, first row at the bottom) as
// magnifier.texture. When the screen rectangle is exactly twice as wide as the buffer, it was measured
// at twice the capture's scale and the texture takes half its width and height. A buffer too small for
// the texture is not uploaded: texture stays 0 and a diagnostic is printed.
void InitGLImage(GLArgs_* args, std::vector<GLubyte> pixels, uint32_t bufferWidth, PFRect screen);

// Compiles both stages with "#version N" (from the driver) put in front of each text, links them with
// "inPosition" at attribute 0 (and "inTexcoord" at 2 when hasTexcoords is non-zero), makes the program
// current with the sampler "diffuseTexture" on unit 0, and returns it. 0 after a compile or link
// failure, with the logs printed. A null source counts as a failure and prints nothing.
GLuint BuildProgram(GLArgs_* args, const Source_* vertexSource, const Source_* fragmentSource,
                    int hasTexcoords);

// A uniform an effect's program must have: where its location goes, and the text printed when it is
// missing.
struct GLUniformLookUp {
  const char* name;
  int32_t* location;
  const char* missingText;
};

// An effect's shader set-up: builds shaderProgram from the two texts (hasTexcoords as for BuildProgram),
// then looks up every uniform in order, calling GetError after each; a missing one sets error to 1 and
// prints its text, and every look-up runs whatever the earlier ones gave. A null text (its resource
// could not be read, which its reader has logged) builds no program and looks nothing up. Returns error.
int32_t BuildEffectProgram(GLArgs_* args, const char* vertexText, const char* fragmentText, int hasTexcoords,
                           std::initializer_list<GLUniformLookUp> uniforms);

// Blending for premultiplied output on a transparent clear colour, back-face culling. No depth test:
// every effect draws one flat quad, so a depth buffer would only cost a clear per frame.
GLenum InitGLEnvironment();

// Starts a frame: clears the colour (within the scissor box when one is set), and on the first frame,
// or when the translation changed, uses the program and uploads the model-view-projection matrix that
// places the quad translated by (tx, ty, tz) with its y axis pointing down; (0, 0, quad::kSceneDistance)
// makes it fill the view.
void SetupGLScene(GLArgs_* args, float tx, float ty, float tz);

// Uniform uploads to the record's program that skip a value the program already holds from an earlier
// upload through the same record. Locations of -1 are ignored, as GL ignores them.
void SetUniform1f(GLArgs_* args, int32_t location, float x);
void SetUniform2f(GLArgs_* args, int32_t location, float x, float y);
void SetUniform4f(GLArgs_* args, int32_t location, float x, float y, float z, float w);

// Draws the quad's triangles, with magnifier.texture bound when useTexture is non-zero.
void DrawGLScene(GLArgs_* args, int useTexture);

// Deletes the vertex array and every buffer bound to it; vertexArrayObject becomes 0.
void DestroyGLVAO(GLArgs_* args);
