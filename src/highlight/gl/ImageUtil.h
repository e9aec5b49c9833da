#pragma once
// Pixel data on its way into a texture.

#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

struct Image_ {
  std::vector<GLubyte> data;  // owned; rows as GL reads them, the first row at the bottom
  uint32_t size = 0;          // not filled: data.size() holds the byte count
  uint32_t width = 0;         // pixels
  uint32_t height = 0;        // pixels
  GLenum format = 0;          // GL_RGBA
  GLenum type = 0;            // GL_UNSIGNED_BYTE
  uint32_t rowByteSize = 0;
};

// Releases the record together with its pixels; null is accepted.
void imgDestroyImage(Image_* image);
