#pragma once

#include <modules/node/WduState.h>
#include <zqf/handheld/MenuController.h>

#include <memory>
#include <vector>

// The unit's first menu: the system status, the settings and the about information.
template <typename Hardware>
class WduMainMenuController : public MenuController<Hardware> {
 public:
  static constexpr const char* kStatusMenuEntryTitle = "Status";

  explicit WduMainMenuController(std::shared_ptr<WduState> state);
  ~WduMainMenuController() override;

  std::vector<typename MenuController<Hardware>::MenuItem> PopulateMenu() override;

 private:
  std::shared_ptr<WduState> state_;
  ZqScopedConnection stateConnection_;
};
