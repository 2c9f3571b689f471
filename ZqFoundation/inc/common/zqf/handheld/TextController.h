#pragma once

#include <zqf/handheld/ZqViewController.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// A read-only text under a title, scrolled line by line. A text without line feeds is wrapped at
// its spaces to the screen's width; a text with line feeds is shown line for line, with its
// "key: value" lines in two aligned columns.
template <typename Hardware>
class TextController : public ZqViewController<Hardware> {
 public:
  using Frame = ZqScreenFrame<Hardware>;
  using BuzzerFunction = typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction;
  // The button column that holds the chevrons.
  enum class Side : int32_t { Left = 0, Right = 1 };
  // 0 draws the position track and dot; any other value only the chevrons.
  enum class PositionIndicator : int32_t { TrackAndDot = 0, ChevronsOnly = 1 };

  TextController(const std::string& title, std::vector<std::string> headerSprites, const std::string& text);
  ~TextController() override;

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override;
  // Presses only. uWDU: 0 up, 1 down, 2 back. Fendral: 0 back, 1 up, 3 down.
  void HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button, ZqHardwareEvent event) override;
  void RenderFrame(Frame& frame, ZqDisplayDevice& display) override;

  void ParseAllText();
  void GoUpInMenu();
  void GoDownInMenu();
  void Redraw();

  const std::vector<std::string>& Lines() const { return lines_; }
  int32_t FirstVisibleLine() const { return firstVisibleLine_; }
  int32_t VisibleLineCount() const { return visibleLineCount_; }
  bool HasExplicitLineBreaks() const { return explicitLineBreaks_; }

 private:
  void RenderUpDownIndicator(Frame& frame, const ScreenLayout& layout, int32_t upY, int32_t downY, Side side,
                             PositionIndicator indicator);
  void RenderText(Frame& frame, const ScreenLayout& layout);
  void RenderBackButton(Frame& frame, const ScreenLayout& layout, int32_t y);

  std::string title_;
  std::vector<std::string> headerSprites_;
  std::string text_;
  int32_t firstVisibleLine_ = 0;
  int32_t visibleLineCount_ = 0;
  bool explicitLineBreaks_ = false;
  std::unordered_map<std::string, ZqImg::DynamicImage> sprites_;
  std::function<void()> close_;
  std::function<void()> redraw_;
  std::vector<std::string> lines_;
};
