#include "highlight/gl/SourceUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/Bundle.h"
#include "platform/Log.h"

namespace {

// The resource folder the shaders live in.
constexpr const char* kShaderFolder = "gl";

// Shader texts are plain ASCII: GLSL has no use for other bytes, and a NUL would cut the text short
// where GL reads it as a C string.
bool isPlainAsciiText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' || byte == '\r' ||
           byte == '\f' || byte == '\v';
  });
}

}  // namespace

Source_* srcBuildSource(std::string_view text, GLenum shaderType) {
  auto* source = new Source_;
  source->shaderType = shaderType;
  source->byteSize = static_cast<int32_t>(text.size() + 1);
  source->string = new GLchar[text.size() + 1];
  std::memcpy(source->string, text.data(), text.size());
  source->string[text.size()] = '\0';
  return source;
}

Source_* srcBuildVertexSource(std::string_view text) { return srcBuildSource(text, GL_VERTEX_SHADER); }

Source_* srcBuildFragmentSource(std::string_view text) { return srcBuildSource(text, GL_FRAGMENT_SHADER); }

void srcDestroySource(Source_* source) {
  if (source == nullptr) return;
  delete[] source->string;
  delete source;
}

std::optional<std::string> srcReadShaderResource(const std::string& name, const std::string& type) {
  const std::optional<std::string> path = platform::pathForResource(name, type, kShaderFolder);
  if (!path) {
    const std::filesystem::path expected =
        std::filesystem::path(platform::resourceDirectory()) / kShaderFolder / (name + "." + type);
    HPLogf("Shader resource %s is missing", expected.c_str());
    return std::nullopt;
  }
  return srcReadShaderFile(*path);
}

std::optional<std::string> srcReadShaderFile(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    HPLogf("Shader resource %s is missing", path.c_str());
    return std::nullopt;
  }
  // A folder opens like a file on Linux and then reads as empty, so only regular files are read.
  std::FILE* file = std::filesystem::is_regular_file(status) ? std::fopen(path.c_str(), "rb") : nullptr;
  std::string text;
  bool readable = file != nullptr;
  if (file != nullptr) {
    char chunk[4096];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, count);
    readable = std::ferror(file) == 0;
    std::fclose(file);
  }
  if (!readable) {
    HPLogf("Shader resource %s cannot be read", path.c_str());
    return std::nullopt;
  }
  if (!isPlainAsciiText(text)) {
    HPLogf("Shader resource %s is not plain ASCII text", path.c_str());
    return std::nullopt;
  }
  return text;
}
