#include "highlight/gl/GLUtils.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "highlight/gl/MatrixUtil.h"
#include "highlight/gl/QuadSpace.h"
#include "platform/Log.h"

namespace {

// The projection's field of view is quad space's: it and the scene distance make the quad fill the view.
constexpr float kNearPlane = 5.0F;
constexpr float kFarPlane = 10000.0F;
// The scene mirrors the model's y axis so that model y points down on the screen.
constexpr float kModelRotationX = -180.0F;

constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kNormalAttribute = 1;
constexpr GLuint kTexcoordAttribute = 2;
// Every implementation has at least 16 vertex attributes; the quad uses the first three.
constexpr GLuint kAttributeCount = 16;

// A driver that keeps reporting the same error (a lost context does) must not hold the draining loop
// forever; a real queue holds at most a handful of distinct codes.
constexpr int kMaxErrorsDrained = 64;

const char* errorName(GLenum code) {
  switch (code) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: return nullptr;
  }
}

// Truncation towards zero of a size given as a float. Negative and NaN sizes become 0 and huge ones
// the largest value, where a plain conversion would be undefined.
uint32_t truncToUInt(float value) {
  if (!(value > 0.0F)) return 0;
  if (value >= 4294967296.0F) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

uint32_t componentsOf(GLenum format) {
  switch (format) {
    case GL_RED: return 1;
    case GL_RG: return 2;
    case GL_RGB:
    case GL_BGR: return 3;
    default: return 4;
  }
}

std::string shaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  glGetShaderInfoLog(shader, length, nullptr, text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string programLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  glGetProgramInfoLog(program, length, nullptr, text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Compiles one stage with the version line in front; 0 after printing the failure. `isVertex` picks the
// texts, which differ between the stages.
GLuint compileStage(const Source_* source, int32_t version, bool isVertex) {
  const std::string text = "#version " + std::to_string(version) + "\n" + source->string;
  const GLchar* texts[] = {text.c_str()};
  const GLuint shader = glCreateShader(isVertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  glShaderSource(shader, 1, texts, nullptr);
  glCompileShader(shader);

  const std::string log = shaderLog(shader);
  if (!log.empty()) {
    if (isVertex) {
      GLPrintf("\nVtx Shader compile log:%s\n", log.c_str());
    } else {
      GLPrintf("\nFrag Shader compile log:\n%s\n", log.c_str());
    }
  }
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_FALSE) {
    if (isVertex) {
      GLPrintf("\nFailed to compile vtx shader:\n%s\n", text.c_str());
    } else {
      GLPrintf("\nFailed to compile frag shader:\n%s\n", text.c_str());
    }
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

void uploadArray(GLuint attribute, const GLubyte* data, int32_t byteCount, GLenum type, uint32_t components,
                 GLboolean normalized) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, byteCount, data, GL_STATIC_DRAW);
  glEnableVertexAttribArray(attribute);
  const auto stride = static_cast<GLsizei>(components) * GetGLTypeSize(type);
  glVertexAttribPointer(attribute, static_cast<GLint>(components), type, normalized, stride, nullptr);
}

}  // namespace

void GLPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

GLenum GetError() {
  GLenum code = glGetError();
  for (int drained = 0; code != GL_NO_ERROR && drained < kMaxErrorsDrained; ++drained) {
    if (const char* name = errorName(code)) GLPrintf("\n%s\n\n", name);
    code = glGetError();
  }
  return GL_NO_ERROR;
}

GLsizei GetGLTypeSize(GLenum type) {
  switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT: return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT: return 4;
    default: return 0;
  }
}

bool CheckGLContext() {
  // Without a current context the dispatch answers every query with nothing, so the version string is
  // the one question that tells "no context" from "a context of the wrong kind".
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (version == nullptr) {
    HPLog("No OpenGL 3.2 core context: no context is current");
    return false;
  }
  int major = 0;
  int minor = 0;
  const bool embedded = std::strncmp(version, "OpenGL ES", 9) == 0;
  if (embedded || std::sscanf(version, "%d.%d", &major, &minor) != 2 || major * 10 + minor < 32) {
    HPLogf("No OpenGL 3.2 core context: the current context is \"%s\"", version);
    return false;
  }
  return true;
}

int32_t ParseGLSLVersion(const char* versionString) {
  if (versionString == nullptr) return 0;
  const char* cursor = versionString;
  while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
  // Whole numbers, not a float times 100: in single precision 4.20 * 100 truncates to 419.
  int32_t major = 0;
  int digits = 0;
  for (; std::isdigit(static_cast<unsigned char>(*cursor)) && digits < 4; ++cursor, ++digits) {
    major = major * 10 + (*cursor - '0');
  }
  if (digits == 0) return 0;
  int32_t minor = 0;
  if (*cursor == '.') {
    ++cursor;
    for (int32_t scale = 10; scale > 0 && std::isdigit(static_cast<unsigned char>(*cursor)); scale /= 10) {
      minor += (*cursor++ - '0') * scale;
    }
  }
  return major * 100 + minor;
}

GLuint BuildVAO(const Model_* model) {
  if (model == nullptr) return 0;
  GLuint vertexArray = 0;
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);

  uploadArray(kPositionAttribute, model->positions, model->positionArraySize, model->positionType,
              model->positionSize, GL_FALSE);
  if (model->normals != nullptr) {
    uploadArray(kNormalAttribute, model->normals, model->normalArraySize, model->normalType, model->normalSize,
                GL_FALSE);
  }
  if (model->texcoords != nullptr) {
    uploadArray(kTexcoordAttribute, model->texcoords, model->texcoordArraySize, model->texcoordType,
                model->texcoordSize, GL_TRUE);
  }

  GLuint elementBuffer = 0;
  glGenBuffers(1, &elementBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, model->elementArraySize, model->elements, GL_STATIC_DRAW);

  GetError();
  return vertexArray;
}

void InitGLModel(GLArgs_* args, PFRect screen) {
  args->defaultFBOName = 0;
  args->viewWidth = truncToUInt(screen.width);
  args->viewHeight = truncToUInt(screen.height);
  args->screen = screen;
  args->retina = 0;

  args->model = mdlLoadQuadModel(screen.width / screen.height, 1.0F);
  args->vertexArrayObject = BuildVAO(args->model);
  if (args->model != nullptr) {
    args->numElements = args->model->numElements;
    args->primType = args->model->primType;
    args->elementType = args->model->elementType;
  }
  mdlDestroyModel(args->model);
  args->model = nullptr;
}

GLuint BuildTexture(const Image_* image) {
  // GL reads width x height pixels from the buffer whatever its length: a short buffer would be read
  // past its end.
  const uint64_t needed = uint64_t{image->width} * image->height * componentsOf(image->format) *
                          static_cast<uint64_t>(GetGLTypeSize(image->type));
  if (image->data.size() < needed) {
    GLPrintf("\nImage of %u x %u needs %llu bytes, the buffer holds %llu: no texture\n", image->width,
             image->height, static_cast<unsigned long long>(needed),
             static_cast<unsigned long long>(image->data.size()));
    return 0;
  }

  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The lens shows its texture enlarged and never smaller: a mipmap chain would never be sampled, and
  // building one costs the software renderer more than the upload itself.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(image->format), static_cast<GLsizei>(image->width),
               static_cast<GLsizei>(image->height), 0, image->format, image->type,
               image->data.empty() ? nullptr : image->data.data());
  GetError();
  return texture;
}

void InitGLImage(GLArgs_* args, std::vector<GLubyte> pixels, uint32_t bufferWidth, PFRect screen) {
  float width = screen.width;
  float height = screen.height;
  if (width / static_cast<float>(bufferWidth) == 2.0F) {
    width *= 0.5F;
    height *= 0.5F;
  }
  auto* image = new Image_;
  image->data = std::move(pixels);
  image->width = truncToUInt(width);
  image->height = truncToUInt(height);
  image->rowByteSize = image->width * 4;
  image->format = GL_RGBA;
  image->type = GL_UNSIGNED_BYTE;
  args->magnifier.texture = BuildTexture(image);
  imgDestroyImage(image);
}

GLuint BuildProgram([[maybe_unused]] GLArgs_* args, const Source_* vertexSource, const Source_* fragmentSource,
                    int hasTexcoords) {
  if (vertexSource == nullptr || fragmentSource == nullptr) return 0;
  const int32_t version =
      ParseGLSLVersion(reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)));

  const GLuint program = glCreateProgram();
  glBindAttribLocation(program, kPositionAttribute, "inPosition");
  if (hasTexcoords != 0) glBindAttribLocation(program, kTexcoordAttribute, "inTexcoord");

  const GLuint vertexShader = compileStage(vertexSource, version, true);
  if (vertexShader == 0) {
    glDeleteProgram(program);
    return 0;
  }
  glAttachShader(program, vertexShader);
  glDeleteShader(vertexShader);

  const GLuint fragmentShader = compileStage(fragmentSource, version, false);
  if (fragmentShader == 0) {
    glDeleteProgram(program);
    return 0;
  }
  glAttachShader(program, fragmentShader);
  glDeleteShader(fragmentShader);

  glLinkProgram(program);
  const std::string linkLog = programLog(program);
  if (!linkLog.empty()) GLPrintf("\nProgram link log:\n%s\n", linkLog.c_str());
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == GL_FALSE) {
    GLPrintf("\nFailed to link program");
    glDeleteProgram(program);
    return 0;
  }

  glValidateProgram(program);
  GLint valid = GL_FALSE;
  glGetProgramiv(program, GL_VALIDATE_STATUS, &valid);
  if (valid == GL_FALSE) GLPrintf("\nProgram cannot run with current OpenGL State");
  const std::string validateLog = programLog(program);
  if (!validateLog.empty()) GLPrintf("\nProgram validate log:\n%s\n", validateLog.c_str());

  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "diffuseTexture"), 0);
  GetError();
  return program;
}

GLenum InitGLEnvironment() {
  // With a transparent clear colour and the shaders writing alpha 0 or 1, this blending leaves valid
  // premultiplied pixels, which is how compositors read ARGB windows.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glClearColor(0.0F, 0.0F, 0.0F, 0.0F);
  return GetError();
}

void SetupGLScene(GLArgs_* args, float tx, float ty, float tz) {
  glClear(GL_COLOR_BUFFER_BIT);
  GLArgs_::Uploaded& uploaded = args->uploaded;
  const std::array<float, 3> translation{tx, ty, tz};
  if (uploaded.program == args->shaderProgram && args->shaderProgram != 0 && uploaded.translation == translation) {
    return;
  }
  if (uploaded.program != args->shaderProgram) uploaded.uniforms.clear();
  glUseProgram(args->shaderProgram);
  uploaded.program = args->shaderProgram;
  uploaded.translation = translation;

  float projection[16];
  const float aspect = static_cast<float>(args->viewWidth) / static_cast<float>(args->viewHeight);
  mtxLoadPerspective(projection, quad::kFieldOfView, aspect, kNearPlane, kFarPlane);
  float modelView[16];
  mtxLoadTranslate(modelView, tx, ty, tz);
  mtxRotateXApply(modelView, kModelRotationX);
  float modelViewProjection[16];
  mtxMultiply(modelViewProjection, projection, modelView);
  glUniformMatrix4fv(args->mvpUniformIdx, 1, GL_FALSE, modelViewProjection);
}

namespace {

// True when the value differs from what the record last sent to this location; remembers it.
bool changesUniform(GLArgs_* args, int32_t location, const std::array<float, 4>& value) {
  if (location < 0) return false;
  // Values belong to a program: a record whose program changed since its last frame starts afresh.
  if (args->uploaded.program != args->shaderProgram) {
    args->uploaded.uniforms.clear();
    args->uploaded.program = 0;
  }
  if (args->uploaded.program == 0) return true;  // not yet in use through SetupGLScene: no memory
  auto [it, inserted] = args->uploaded.uniforms.try_emplace(location, value);
  if (!inserted && it->second == value) return false;
  it->second = value;
  return true;
}

}  // namespace

void SetUniform1f(GLArgs_* args, int32_t location, float x) {
  if (changesUniform(args, location, {x, 0, 0, 0})) glUniform1f(location, x);
}

void SetUniform2f(GLArgs_* args, int32_t location, float x, float y) {
  if (changesUniform(args, location, {x, y, 0, 0})) glUniform2f(location, x, y);
}

void SetUniform4f(GLArgs_* args, int32_t location, float x, float y, float z, float w) {
  if (changesUniform(args, location, {x, y, z, w})) glUniform4f(location, x, y, z, w);
}

void DrawGLScene(GLArgs_* args, int useTexture) {
  // Without the quad's vertex array there is nothing to draw, and an index offset of 0 with no element
  // buffer would be read as a client pointer on a compatibility context.
  if (args->vertexArrayObject == 0) return;
  if (useTexture != 0) glBindTexture(GL_TEXTURE_2D, args->magnifier.texture);
  glBindVertexArray(args->vertexArrayObject);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(args->numElements), args->elementType, nullptr);
}

void DestroyGLVAO(GLArgs_* args) {
  if (args->vertexArrayObject == 0) return;
  glBindVertexArray(args->vertexArrayObject);
  for (GLuint attribute = 0; attribute < kAttributeCount; ++attribute) {
    GLint buffer = 0;
    glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    if (buffer != 0) {
      const auto name = static_cast<GLuint>(buffer);
      glDeleteBuffers(1, &name);
    }
  }
  GLint elementBuffer = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
  if (elementBuffer != 0) {
    const auto name = static_cast<GLuint>(elementBuffer);
    glDeleteBuffers(1, &name);
  }
  glDeleteVertexArrays(1, &args->vertexArrayObject);
  args->vertexArrayObject = 0;
}

int32_t BuildEffectProgram(GLArgs_* args, const char* vertexText, const char* fragmentText, int hasTexcoords,
                           std::initializer_list<GLUniformLookUp> uniforms) {
  // Looking uniforms up in no program would only add noise to what the reader already said.
  if (vertexText == nullptr || fragmentText == nullptr) {
    args->shaderProgram = 0;
    args->error = 1;
    return args->error;
  }
  Source_* vertexSource = srcBuildVertexSource(vertexText);
  Source_* fragmentSource = srcBuildFragmentSource(fragmentText);
  args->shaderProgram = BuildProgram(args, vertexSource, fragmentSource, hasTexcoords);
  args->uploaded = {};
  srcDestroySource(vertexSource);
  srcDestroySource(fragmentSource);
  for (const GLUniformLookUp& uniform : uniforms) {
    *uniform.location = glGetUniformLocation(args->shaderProgram, uniform.name);
    GetError();
    if (*uniform.location < 0) {
      args->error = 1;
      GLPrintf("%s", uniform.missingText);
    }
  }
  return args->error;
}
