/*
 * Walks through the games menu on a virtual display: it enters each entry, checks by dynamic cast
 * which game came up, and goes back. Button presses and clock advances on the rig drive
 * everything, and the navigation controller's current screen and stack size show the result. The
 * loop relies on the selection it left behind, since each round ends by moving one entry down.
 */
#include <zqf/handheld/BreakoutGame.h>
#include <zqf/handheld/GamesMenuController.h>
#include <zqf/handheld/KeytarHeroGame.h>
#include <zqf/handheld/SnakeGame.h>
#include <zqf/handheld/ZqGameEnvironment.h>

#include "handheld/ZqScreenTestSupport.h"

namespace {

using std::chrono::milliseconds;

struct GamesMenuControllerTest : ::testing::Test {
  ZqScreenSprites sprites;
  ZqScreenRig<Fendral> rig;
  // The games read the display's virtual clock, so Advance moves them and the slides together. The
  // rig has to be declared first because the lambda reads it.
  ZqScopedGameEnvironment environment{5, [this] { return std::chrono::steady_clock::time_point(rig.display.Now()); }};
  std::shared_ptr<GamesMenuController<Fendral>> menu = std::make_shared<GamesMenuController<Fendral>>();
};

// Each entry opens its game on a 32 x 24 board of 10-pixel cells; the game's back button (0 on its
// start screen) returns to the menu with the entry still selected.
TEST_F(GamesMenuControllerTest, OpensEachGameAndTheGamesBackButtonReturns) {
  rig.Push(menu);
  ExpectMatchesGolden(rig.LastFrame(), "games_menu_fendral");
  const auto items = menu->PopulateMenu();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].title, "Zqnake");
  EXPECT_EQ(items[1].title, "ZqBreakout");
  EXPECT_EQ(items[2].title, "ZqeytarHero");
  EXPECT_EQ(items[2].icon.pixels, ZqDisplayDevice::LoadPng("Games_icon_16x16").pixels);

  // In menu order, since the loop uses the same index for the entry and its check.
  const std::vector<std::function<bool(const std::shared_ptr<ZqViewController<Fendral>>&)>> isGame = {
      [](const auto& screen) {
        auto snake = std::dynamic_pointer_cast<SnakeGame<Fendral>>(screen);
        // 320 / 10 = 32 columns and 240 / 10 = 24 rows.
        return snake && snake->Grid().columns == 32 && snake->Grid().rows == 24 && snake->Grid().cellSize == 10;
      },
      [](const auto& screen) { return std::dynamic_pointer_cast<BreakoutGame<Fendral>>(screen) != nullptr; },
      [](const auto& screen) { return std::dynamic_pointer_cast<KeytarHeroGame<Fendral>>(screen) != nullptr; },
  };
  for (size_t entry = 0; entry < isGame.size(); ++entry) {
    rig.Press(2);  // enter
    rig.display.Advance(milliseconds(1000));
    EXPECT_TRUE(isGame[entry](rig.navigation->Current())) << entry;
    // The menu and the game; the root is not counted, which is why leaving the menu ends at 0.
    EXPECT_EQ(rig.navigation->StackSize(), 2u);
    rig.Press(0);  // the game's start screen: back
    rig.display.Advance(milliseconds(1000));
    EXPECT_EQ(rig.navigation->Current(), menu) << entry;
    EXPECT_EQ(menu->GetSelectedMenuIndex(), entry);
    // After the last entry there is no further row, and the golden below the loop shows where the
    // selection stays.
    rig.Press(3);  // down
    if (entry == 0) ExpectMatchesGolden(rig.LastFrame(), "games_menu_fendral_breakout_selected");
  }
  ExpectMatchesGolden(rig.LastFrame(), "games_menu_fendral_end");
  rig.Press(0);  // the menu's back
  rig.display.Advance(milliseconds(1000));
  EXPECT_EQ(rig.navigation->StackSize(), 0u);
}

}  // namespace
