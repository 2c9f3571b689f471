#include <zqf/handheld/GamesMenuController.h>

#include <zqf/handheld/BreakoutGame.h>
#include <zqf/handheld/KeytarHeroGame.h>
#include <zqf/handheld/SnakeGame.h>

#include <memory>

template <typename Hardware>
GamesMenuController<Hardware>::GamesMenuController()
    : MenuController<Hardware>("Games", {"Menu_mini_icon_16x16", "Games_icon_16x16"}, true, 0) {}

template <typename Hardware>
GamesMenuController<Hardware>::~GamesMenuController() = default;

template <typename Hardware>
std::vector<typename MenuController<Hardware>::MenuItem> GamesMenuController<Hardware>::PopulateMenu() {
  // A board of 32 columns over the display, as many whole rows as fit.
  const auto start = [this](ZqDisplayDevice& display, auto make) {
    const unsigned long cell = display.GetWidth() / 32;
    const unsigned long rows = display.GetHeight() / cell;
    auto& navigation = this->GetNavigationItem();
    navigation.PushController(display, make(32 * cell, rows * cell, cell), true);
  };
  return {
      {"Zqnake", ZqDisplayDevice::LoadPng("Zqnake_icon_16x16"),
       [start](ZqDisplayDevice& display) {
         start(display, [](unsigned long w, unsigned long h, unsigned long c) {
           return std::make_shared<SnakeGame<Hardware>>(0, 0, w, h, c);
         });
       }},
      {"ZqBreakout", ZqDisplayDevice::LoadPng("Zqbrakeout_icon_16x16"),
       [start](ZqDisplayDevice& display) {
         start(display, [](unsigned long w, unsigned long h, unsigned long c) {
           return std::make_shared<BreakoutGame<Hardware>>(0, 0, w, h, c);
         });
       }},
      {"ZqeytarHero", ZqDisplayDevice::LoadPng("Games_icon_16x16"),
       [start](ZqDisplayDevice& display) {
         start(display, [](unsigned long w, unsigned long h, unsigned long) {
           return std::make_shared<KeytarHeroGame<Hardware>>(int32_t(w), int32_t(h));
         });
       }},
  };
}

template class GamesMenuController<Fendral>;
