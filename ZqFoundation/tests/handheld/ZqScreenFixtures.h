#pragma once

#include <zqf/handheld/MenuController.h>

#include "support/ZqScopedXdgFolders.h"

#include <filesystem>
#include <string>
#include <vector>

// The unit's pictures, made by scripts/make-unit-sprites.py, in the resources of a scoped XDG
// folder, where ZqDisplayDevice::LoadPng finds them.
class ZqScreenSprites {
 public:
  ZqScreenSprites() {
    const std::filesystem::path target = mXdg.Path() / "data" / "Brellix" / "Resources" / "RecorderUnit_gfx";
    std::filesystem::create_directories(target);
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(ZQ_TEST_DATA_DIR) / "RecorderUnit_gfx")) {
      std::filesystem::copy_file(entry.path(), target / entry.path().filename());
    }
  }

 private:
  ZqScopedXdgFolders mXdg;
};

// A menu of `rows` rows "Row 1", "Row 2", ... whose actions record their number.
template <typename Hardware>
class ZqCountingMenu : public MenuController<Hardware> {
 public:
  explicit ZqCountingMenu(size_t rows, unsigned long selected = 0)
      : MenuController<Hardware>("Settings", {"Menu_mini_icon_16x16", "", "Settings_icon_mini_16x16"}, true, selected),
        rows_(rows) {}

  std::vector<typename MenuController<Hardware>::MenuItem> PopulateMenu() override {
    ++populations;
    std::vector<typename MenuController<Hardware>::MenuItem> items;
    const char* icons[] = {"Settings_icon_16x16", "Wifi_on_icon_16x16", "SDCard_icon_16x16", "About_icon_16x16"};
    for (size_t i = 0; i < rows_; ++i) {
      items.push_back({"Row " + std::to_string(i + 1), ZqDisplayDevice::LoadPng(icons[i % 4]),
                       [this, i](ZqDisplayDevice&) { ran.push_back(int(i) + 1); }});
    }
    return items;
  }
  void SetRows(size_t rows) {
    rows_ = rows;
    this->UpdateMenu();
  }

  std::vector<int> ran;
  int populations = 0;

 private:
  size_t rows_;
};
