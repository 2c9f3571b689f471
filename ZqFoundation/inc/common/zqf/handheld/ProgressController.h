#pragma once

#include <zqf/handheld/ZqViewController.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

// The screen shown while something takes a moment: a title, an optional icon, a bar filled to a
// percentage or, without one, moving stripes, and a message under it. Redrawn every 200 ms
// while shown. Its owner may change the message and the progress on the display's work queue
// and then ask for a frame.
template <typename Hardware>
class ProgressController : public ZqViewController<Hardware> {
 public:
  using Frame = ZqScreenFrame<Hardware>;
  using BuzzerFunction = typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction;

  // An empty icon name shows no icon.
  ProgressController(std::string title, std::string message, std::string iconName);
  ~ProgressController() override;

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override;
  void HandleEvent(ZqDisplayDevice&, typename Hardware::Button, ZqHardwareEvent) override {}
  void RenderFrame(Frame& frame, ZqDisplayDevice& display) override;
  void ExitView(ZqDisplayDevice& display) override;

  // The exit and redraw functions of the navigation controller, empty before Init and after
  // the exit.
  const std::function<void()>& ExitFunction() const { return exit_; }
  const std::function<void()>& RedrawFunction() const { return redraw_; }

  std::string message;
  // 0 to 100 fills the bar; negative draws the stripes.
  int32_t progress = -1;

 private:
  std::string title_;
  std::string iconName_;
  int32_t phase_ = 0;
  int32_t redrawTimeout_ = -1;
  std::function<void()> exit_;
  std::function<void()> redraw_;
  std::unordered_map<std::string, ZqImg::DynamicImage> icons_;
};
