#include <gtest/gtest.h>
#include <modules/node/HapticTestController.h>
#include <modules/node/MechanicalTestController.h>
#include <modules/node/WduDebugMenuController.h>
#include <zqf/handheld/GamesMenuController.h>

#include "ZqNodeScreenTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

std::shared_ptr<WduState> MakeState() {
  return std::make_shared<WduState>([](std::function<void()> f) { f(); }, WduState::ServerInformation{"unit", {}}, 0);
}

// A unit state whose actions are recorded, the unit's pictures and a navigation rig.
template <typename Hardware>
struct ServiceScreenRig {
  ZqScreenSprites sprites;
  ZqScreenRig<Hardware> rig;
  std::shared_ptr<WduState> state = MakeState();
  std::vector<WduState::Action> actions;
  ZqScopedConnection connection{
      state->ConnectToActionTriggered([this](WduState::Action action) { actions.push_back(action); })};
  std::vector<int> Played() const {
    std::vector<int> played;
    for (auto pattern : rig.display.BuzzerLog()) played.push_back(int(pattern));
    return played;
  }
};

template <typename Hardware>
class HapticTestControllerTest : public ::testing::Test {};
using Units = ::testing::Types<uWDU, Fendral>;
TYPED_TEST_SUITE(HapticTestControllerTest, Units);

TYPED_TEST(HapticTestControllerTest, ListsThePatternsAndPlaysTheChosenOne) {
  using HW = TypeParam;
  constexpr bool kSmall = std::is_same_v<HW, uWDU>;
  ServiceScreenRig<HW> unit;
  auto screen = std::make_shared<HapticTestController<HW>>(unit.state);
  const auto rows = HapticTestController<HW>::PatternList();
  ASSERT_EQ(rows.size(), kSmall ? 3u : 124u);
  EXPECT_EQ(rows.back().name, kSmall ? "Test" : "SmoothHum5_10");
  EXPECT_EQ(int(rows.back().pattern), kSmall ? 2 : 123);
  unit.rig.Push(screen);
  const std::string name = kSmall ? "uwdu" : "fendral";
  ExpectMatchesGolden(unit.rig.LastFrame(), "haptic_" + name + "_start");

  if constexpr (kSmall) {
    // Rows are entries 1 to 3 below the back entry; the selection starts on "Confirm".
    unit.rig.Press(1);  // down to "Alert"
    unit.rig.Press(0);  // up to "Confirm", plays "Alert"
    EXPECT_EQ(unit.Played(), std::vector<int>{1});
    unit.rig.Press(0);  // up to the back entry, plays "Confirm"
    unit.rig.Press(0);  // stays there, plays "Confirm"
    EXPECT_EQ(unit.Played(), (std::vector<int>{1, 0, 0}));
    for (int i = 0; i < 3; ++i) unit.rig.Press(1);
    ExpectMatchesGolden(unit.rig.LastFrame(), "haptic_uwdu_middle");
    unit.rig.Press(2);  // enter on "Test"
    EXPECT_EQ(unit.Played(), (std::vector<int>{1, 0, 0, 2}));
  } else {
    unit.rig.Press(3);
    unit.rig.Press(3);  // "StrongClick_100"
    unit.rig.display.Button(Fendral::Button{4}, ZqHardwareEvent::Release);
    unit.rig.display.RunPending();
    EXPECT_TRUE(unit.Played().empty()) << "a release plays nothing";
    unit.rig.Press(4);
    EXPECT_EQ(unit.Played(), std::vector<int>{2});
    EXPECT_EQ(screen->GetSelectedMenuIndex(), 2u);
    ExpectMatchesGolden(unit.rig.LastFrame(), "haptic_fendral_middle");
    unit.rig.Press(2);  // enter plays it too
    EXPECT_EQ(unit.Played(), (std::vector<int>{2, 2}));
  }
  EXPECT_TRUE(unit.actions.empty()) << "vibration not switched off: the setting is left alone";

  // With vibration off a play raises level 2 around the pattern.
  unit.state->SetHapticFeedbackStatus(WduState::HapticFeedbackStatus::Off);
  screen->PlayPattern(typename HW::BuzzerPattern{0});
  EXPECT_EQ(unit.actions, (std::vector<WduState::Action>{WduState::Action::SetHapticFeedbackLevel2,
                                                         WduState::Action::DisableHapticFeedback}));
  // Leaving through the back control.
  if constexpr (kSmall) {
    for (int i = 0; i < 4; ++i) unit.rig.Press(0);
    unit.rig.Press(2);
  } else {
    unit.rig.Press(0);
  }
  unit.rig.display.Advance(milliseconds(1000));
  EXPECT_EQ(unit.rig.navigation->StackSize(), 0u);
  ExpectMatchesGolden(unit.rig.LastFrame(), "haptic_" + name + "_end");
}

struct WduDebugMenuControllerTest : ::testing::Test {
  ServiceScreenRig<Fendral> unit;
  std::shared_ptr<WduDebugMenuController<Fendral>> menu = std::make_shared<WduDebugMenuController<Fendral>>(unit.state);
};

// Four entries in order; each opens its screen, and ship mode goes to the unit as an action.
TEST_F(WduDebugMenuControllerTest, OpensItsScreensAndSendsShipMode) {
  EXPECT_THROW(menu->PopulateMenu()[0].action(unit.rig.display), std::runtime_error) << "not on a stack";
  unit.rig.Push(menu);
  ExpectMatchesGolden(unit.rig.LastFrame(), "debug_menu_fendral");
  const auto items = menu->PopulateMenu();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].title, "Mechanical test");
  EXPECT_EQ(items[1].title, "Haptic test");
  EXPECT_EQ(items[2].title, "Games");
  EXPECT_EQ(items[3].title, "Enter Ship mode");

  unit.rig.Press(2);
  unit.rig.display.Advance(milliseconds(1000));
  EXPECT_TRUE(std::dynamic_pointer_cast<MechanicalTestController<Fendral>>(unit.rig.navigation->Current()));
  unit.rig.navigation->PopController(unit.rig.display, false);
  unit.rig.display.RunPending();
  unit.rig.Press(3);
  unit.rig.Press(2);
  unit.rig.display.Advance(milliseconds(1000));
  EXPECT_TRUE(std::dynamic_pointer_cast<HapticTestController<Fendral>>(unit.rig.navigation->Current()));
  unit.rig.Press(0);
  unit.rig.display.Advance(milliseconds(1000));
  unit.rig.Press(3);
  unit.rig.Press(2);
  unit.rig.display.Advance(milliseconds(1000));
  EXPECT_TRUE(std::dynamic_pointer_cast<GamesMenuController<Fendral>>(unit.rig.navigation->Current()));
  unit.rig.Press(0);  // the games menu's back
  unit.rig.display.Advance(milliseconds(1000));
  EXPECT_EQ(unit.rig.navigation->Current(), menu);
  EXPECT_EQ(menu->GetSelectedMenuIndex(), 2u) << "Games still selected";
  ExpectMatchesGolden(unit.rig.LastFrame(), "debug_menu_fendral_games_selected");
  unit.rig.Press(3);
  unit.rig.Press(2);
  EXPECT_EQ(unit.actions, std::vector<WduState::Action>{WduState::Action::EnterShipMode});
  EXPECT_EQ(unit.rig.navigation->Current(), menu) << "the menu stays";
  ExpectMatchesGolden(unit.rig.LastFrame(), "debug_menu_fendral_ship_mode_selected");
}

}  // namespace
