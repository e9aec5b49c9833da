#pragma once
// Recorded overlay windows for unit tests: every property the effect code sets is kept and readable.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/Overlay.h"

namespace platform::headless {

class HeadlessWindowSystem;

class HeadlessOverlay final : public OverlaySurface {
 public:
  explicit HeadlessOverlay(HeadlessWindowSystem& system);
  ~HeadlessOverlay() override;

  CGRect frame() const override { return frame_; }
  void setFrame(CGRect frame) override { frame_ = frame; }
  void setVisible(bool visible) override { visible_ = visible && !closed_; }
  bool isVisible() const override { return visible_; }
  void setOpacity(double opacity) override;
  double opacity() const override { return opacity_; }
  void setIgnoresMouseEvents(bool ignores) override { ignoresMouse_ = ignores; }
  bool ignoresMouseEvents() const override { return ignoresMouse_; }
  void setClearDisc(std::optional<ClearDisc> disc) override { disc_ = disc; }
  std::optional<ClearDisc> clearDisc() const { return disc_; }
  std::unique_ptr<GLContext> createGLContext() override;
  void close() override;
  bool isClosed() const override { return closed_; }

  // Every opacity the window was given, in order.
  const std::vector<double>& opacityHistory() const { return opacityHistory_; }

 private:
  HeadlessWindowSystem& system_;
  CGRect frame_{};
  bool visible_ = false;
  double opacity_ = 1.0;
  bool ignoresMouse_ = false;
  bool closed_ = false;
  std::optional<ClearDisc> disc_;
  std::vector<double> opacityHistory_;
};

class HeadlessWindowSystem final : public WindowSystem {
 public:
  std::unique_ptr<OverlaySurface> createOverlay() override;
  bool compositorActive() const override { return compositor_; }
  ObserverId addCompositorObserver(std::function<void(bool)> observer) override;
  void removeCompositorObserver(ObserverId id) override;

  // Tests: the compositor comes or goes.
  void setCompositorActive(bool active);
  // Tests that want real pixels give a factory of contexts (an EGL one in the gl tier); without one,
  // contexts are invalid and views draw nothing.
  void setGLContextFactory(std::function<std::unique_ptr<GLContext>(HeadlessOverlay&)> factory) {
    glFactory_ = std::move(factory);
  }

  // The overlays that exist now, in creation order.
  std::vector<HeadlessOverlay*> overlays() const { return live_; }
  size_t created() const { return created_; }

 private:
  friend class HeadlessOverlay;
  bool compositor_ = true;
  std::map<ObserverId, std::function<void(bool)>> observers_;
  ObserverId nextObserver_ = 1;
  std::vector<HeadlessOverlay*> live_;
  size_t created_ = 0;
  std::function<std::unique_ptr<GLContext>(HeadlessOverlay&)> glFactory_;
};

}  // namespace platform::headless
