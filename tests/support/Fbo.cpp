/*
 * Builds an offscreen RGBA8 framebuffer with a 24-bit depth renderbuffer in the current GL
 * context, and reads its pixels back. The constructor leaves the framebuffer bound to
 * GL_FRAMEBUFFER with a matching viewport, so drawing right after construction lands in it; bind()
 * restores that after other framebuffers were used. Each read goes through ReadBinding, which
 * borrows the read framebuffer binding and the pack alignment for a single glReadPixels call and
 * then restores both.
 */
#include "support/Fbo.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

// Reading must not disturb the framebuffer a test has bound for drawing.
class ReadBinding {
 public:
  // Saves the current read binding and pack alignment before changing them; the destructor
  // restores them.
  explicit ReadBinding(GLuint framebuffer) {
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous_);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
  }
  ~ReadBinding() {
    glPixelStorei(GL_PACK_ALIGNMENT, alignment_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous_));
  }
  ReadBinding(const ReadBinding&) = delete;
  ReadBinding& operator=(const ReadBinding&) = delete;

 private:
  GLint previous_ = 0;
  GLint alignment_ = 4;
};

}  // namespace

Fbo::Fbo(int width, int height) : width_(width), height_(height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("Fbo: empty size");
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // A null data pointer allocates the storage without uploading anything.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Nearest filtering for both min and mag: with the default mipmapping min filter, a texture with
  // only level 0 would be incomplete when sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);

  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);

  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // The three objects are deleted here because the destructor does not run when the constructor
  // throws.
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &depth_);
    glDeleteTextures(1, &texture_);
    char message[64];
    std::snprintf(message, sizeof(message), "Fbo: framebuffer incomplete, status 0x%04x", status);
    throw std::runtime_error(message);
  }
  glViewport(0, 0, width, height);
}

Fbo::~Fbo() {
  GLint bound = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  // Unbinds only when this framebuffer is the current draw target, so another framebuffer a test
  // bound stays bound.
  if (static_cast<GLuint>(bound) == framebuffer_) glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer_);
  glDeleteRenderbuffers(1, &depth_);
  glDeleteTextures(1, &texture_);
}

void Fbo::bind() {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width_, height_);
}

std::vector<uint8_t> Fbo::readRGBA() const {
  // The size is computed in size_t: 100x50 gives 100*50*4 = 20000 bytes.
  std::vector<uint8_t> pixels(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
  ReadBinding binding(framebuffer_);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

std::array<uint8_t, 4> Fbo::pixel(int x, int y) const {
  // Bounds are checked before any GL call, so a bad coordinate throws instead of reading nothing.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    throw std::out_of_range("Fbo::pixel(" + std::to_string(x) + ", " + std::to_string(y) + ") outside " +
                            std::to_string(width_) + "x" + std::to_string(height_));
  }
  std::array<uint8_t, 4> value{};
  ReadBinding binding(framebuffer_);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, value.data());
  return value;
}

}  // namespace testsupport
