#pragma once

#include <zqf/handheld/MenuController.h>

#include <functional>
#include <vector>

// Asks "Are you sure?" before the storage is erased: "Cancel" closes the menu, "Erase disk" runs
// the confirm callback (the menu stays).
template <typename Hardware>
class FormatConfirmMenu : public MenuController<Hardware> {
 public:
  explicit FormatConfirmMenu(std::function<void()> confirm);
  ~FormatConfirmMenu() override;

  std::vector<typename MenuController<Hardware>::MenuItem> PopulateMenu() override;

 private:
  std::function<void()> confirm_;
};
