#pragma once

#include <modules/node/WduState.h>
#include <zqf/handheld/MenuController.h>

#include <memory>
#include <vector>

// The unit's hidden service menu: the mechanical test, the haptic test, the games and ship mode.
template <typename Hardware>
class WduDebugMenuController : public MenuController<Hardware> {
 public:
  explicit WduDebugMenuController(std::shared_ptr<WduState> state);
  ~WduDebugMenuController() override;

  std::vector<typename MenuController<Hardware>::MenuItem> PopulateMenu() override;

 private:
  std::shared_ptr<WduState> state_;
};
