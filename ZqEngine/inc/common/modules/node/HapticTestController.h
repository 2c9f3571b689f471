#pragma once

#include <modules/node/WduState.h>
#include <zqf/handheld/MenuController.h>

#include <memory>
#include <string>
#include <vector>

// Runs `play` with the vibration on: while the unit's setting is off it is raised to level 2 for
// the call and switched off again after it.
void RunWithVibrationEnabled(WduState& state, const std::function<void()>& play);

// Lists the unit's buzzer and vibration patterns and plays the chosen one: with the menu's enter
// button, or with the upper-left button (uWDU 0, Fendral 4), which plays the selected row.
template <typename Hardware>
class HapticTestController : public MenuController<Hardware> {
 public:
  using BuzzerFunction = typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction;
  using Pattern = typename Hardware::BuzzerPattern;
  struct PatternRow {
    std::string name;
    Pattern pattern;
  };

  explicit HapticTestController(std::shared_ptr<WduState> state);
  ~HapticTestController() override;

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override;
  void HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button, ZqHardwareEvent event) override;
  bool InterceptsAllEvents() const override { return true; }
  bool IsTemporary() const override { return false; }
  std::vector<typename MenuController<Hardware>::MenuItem> PopulateMenu() override;

  static std::vector<PatternRow> PatternList();
  void PlayPattern(Pattern pattern);

 private:
  BuzzerFunction buzzer_;
  std::shared_ptr<WduState> state_;
};
