#pragma once

#include <zqf/handheld/MenuController.h>

#include <vector>

// The menu of the unit's small games; each entry starts its game on a new screen above it.
template <typename Hardware>
class GamesMenuController : public MenuController<Hardware> {
 public:
  GamesMenuController();
  ~GamesMenuController() override;

  std::vector<typename MenuController<Hardware>::MenuItem> PopulateMenu() override;
};
