#pragma once

#include <zqf/handheld/ZqViewController.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The menu screen of a handheld unit and the base of every menu: a header of small icons and a
// title, a list of rows with an icon and a text, a frame round the selected row, and chevrons
// and a back control by the buttons that act on them. A subclass supplies the rows; they are
// fetched at the next frame after Init and after UpdateMenu. The selection survives a
// repopulation, kept on the last row when the list has become shorter.
template <typename Hardware>
class MenuController : public ZqViewController<Hardware> {
 public:
  using Frame = ZqScreenFrame<Hardware>;
  using BuzzerFunction = typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction;

  struct MenuItem {
    std::string title;
    ZqImg::DynamicImage icon;  // 16x16
    std::function<void(ZqDisplayDevice&)> action;
  };

  // Title, the names of the header's sprites (empty ones draw nothing), whether a back control
  // is offered (on the uWDU a "Back" row above the entries) and the entry selected first.
  MenuController(std::string_view title, std::vector<std::string> titleSprites, bool showBack,
                 unsigned long selectedIndex);
  ~MenuController() override;

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override;
  // Presses only. uWDU: 0 up, 1 down, 2 enter. Fendral: 0 back, 1 up, 2 enter, 3 down.
  void HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button, ZqHardwareEvent event) override;
  void RenderFrame(Frame& frame, ZqDisplayDevice& display) override;

  virtual std::vector<MenuItem> PopulateMenu() = 0;

  void GoUpInMenu(bool redraw);
  void GoDownInMenu(bool redraw);
  // Runs the selected row; with `backRow` row 0 is the back row.
  void EnterMenuItem(ZqDisplayDevice& display, bool backRow);
  // Fetches the rows again before the next frame, and asks for it.
  void UpdateMenu();
  void Redraw();
  // On the uWDU the back row counts.
  uint64_t GetSelectedMenuIndex() const { return selectedIndex_.load(); }
  void AddSprite(std::string_view name);
  bool ShouldRenderBackButton() const { return close_ && showBack_; }

 protected:
  const ZqImg::DynamicImage& Sprite(const std::string& name) const { return sprites_.at(name); }

 private:
  void RenderMenu(Frame& frame);
  // The anchor (y, x) at the right end of the selected row.
  std::pair<int32_t, int32_t> RenderTextualMenuSection(Frame& frame);
  void RenderLeftMenuControls(Frame& frame);
  void RenderRightMenuControls(Frame& frame, int32_t y, int32_t x);
  void RenderBackButton(Frame& frame);
  void RenderChevrons(Frame& frame, int32_t x, int32_t upY, int32_t downY);
  bool HasBackRow() const;
  void RunEntry(ZqDisplayDevice& display, uint64_t entry);

  uint64_t scrollOffset_ = 0;
  uint64_t mNumberOfMenuEntries = 0;
  uint64_t lastVisibleRow_ = 0;
  std::string title_;
  std::vector<std::string> titleSprites_;
  bool showBack_;
  std::atomic<uint64_t> selectedIndex_;
  std::function<void()> close_;
  std::function<void()> redraw_;
  std::unordered_map<std::string, ZqImg::DynamicImage> sprites_;
  std::vector<MenuItem> entries_;
  std::atomic<bool> repopulate_{true};
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // held weakly by the menu's timeouts
};
