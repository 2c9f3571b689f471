#pragma once

#include <modules/node/WduState.h>
#include <zqf/handheld/MenuController.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Chooses how strongly the record button vibrates: off or level 1 to 3. A choice is asked of the
// unit, waited for behind a progress screen (5 s at most) and closes the menu.
template <typename Hardware>
class HapticFeedbackMenuController : public MenuController<Hardware> {
 public:
  // Throws std::runtime_error "Haptic feedback status is not supported" while the unit has no
  // vibration and "Invalid haptic feedback status" for a status above 4.
  explicit HapticFeedbackMenuController(std::shared_ptr<WduState> state);
  ~HapticFeedbackMenuController() override;

  void ExitView(ZqDisplayDevice& display) override;
  std::vector<typename MenuController<Hardware>::MenuItem> PopulateMenu() override;

  void ChangeHapticFeedback(const std::string& title, const std::string& message, ZqDisplayDevice& display,
                            WduState::HapticFeedbackStatus target, std::chrono::milliseconds timeout);
  int32_t PollTimer() const { return pollTimer_; }

 private:
  std::shared_ptr<WduState> state_;
  ZqScopedConnection stateConnection_;
  int32_t pollTimer_ = -1;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // held weakly by the poll
};
