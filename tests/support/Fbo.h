#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace testsupport {

// An offscreen framebuffer (RGBA8 colour texture, 24-bit depth) for the current GL context, bound for
// drawing with the viewport covering it once constructed. Throws std::runtime_error when incomplete.
class Fbo {
 public:
  Fbo(int width, int height);
  ~Fbo();
  Fbo(const Fbo&) = delete;
  Fbo& operator=(const Fbo&) = delete;

  // Binds it for drawing and reading and sets the viewport to all of it.
  void bind();
  int width() const { return width_; }
  int height() const { return height_; }
  unsigned texture() const { return texture_; }

  // width*height*4 bytes, rows bottom-first as glReadPixels gives them.
  std::vector<uint8_t> readRGBA() const;
  // One pixel in GL coordinates: (0, 0) is the bottom-left corner.
  std::array<uint8_t, 4> pixel(int x, int y) const;

 private:
  int width_;
  int height_;
  unsigned framebuffer_ = 0;
  unsigned texture_ = 0;
  unsigned depth_ = 0;
};

}  // namespace testsupport
