#pragma once
// Shader sources: the text of one shader stage held with its type, and the reading of the shader
// resources that the effect views build their programs from.

#include <epoxy/gl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Source_ {
  GLchar* string = nullptr;  // owned, NUL-terminated copy of the text
  int32_t byteSize = 0;      // text length + 1
  GLenum shaderType = 0;     // GL_VERTEX_SHADER or GL_FRAGMENT_SHADER
};

// A new record holding a copy of `text`; release it with srcDestroySource.
Source_* srcBuildSource(std::string_view text, GLenum shaderType);
Source_* srcBuildVertexSource(std::string_view text);
Source_* srcBuildFragmentSource(std::string_view text);
// Null is accepted.
void srcDestroySource(Source_* source);

// The text of the shader resource `name`.`type` in the resource folder "gl" (for example "vignette",
// "vsh"). Absent when the file is missing, cannot be read, or is not plain ASCII text (printable
// characters, tab, line breaks, form feed); each of those writes one log line naming the file.
std::optional<std::string> srcReadShaderResource(const std::string& name, const std::string& type);
// The same checks for a file given by its path.
std::optional<std::string> srcReadShaderFile(const std::string& path);
