#include <gtest/gtest.h>
#include <modules/node/AboutMenuController.h>
#include <modules/node/FormatConfirmMenu.h>
#include <modules/node/HapticFeedbackMenuController.h>
#include <modules/node/SettingsController.h>
#include <modules/node/WduDebugMenuController.h>
#include <modules/node/WduMainMenuController.h>
#include <modules/node/WduScreenEnvironment.h>
#include <zqf/handheld/ProgressController.h>
#include <zqf/handheld/TextController.h>

#include "ZqNodeScreenTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Action = WduState::Action;

// The menus on a navigation rig whose screens share the display's virtual clock, with a state
// whose actions are recorded.
template <typename Hardware>
struct MenuRig {
  ZqScreenSprites sprites;
  ZqScreenRig<Hardware> rig;
  ZqScopedWduScreenEnvironment environment{
      3, [this] { return std::chrono::steady_clock::time_point(std::chrono::hours(1) + rig.display.Now()); },
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1773497127)); }};
  std::shared_ptr<WduState> state = std::make_shared<WduState>(
      [](std::function<void()> f) { f(); }, WduState::ServerInformation{"unit-7", ZqVersion(1, 4, 2, "-beta-3")}, 0);
  std::vector<Action> actions;
  ZqScopedConnection connection{state->ConnectToActionTriggered([this](Action action) { actions.push_back(action); })};

  template <typename Screen>
  std::shared_ptr<Screen> Top() const {
    return std::dynamic_pointer_cast<Screen>(rig.navigation->Current());
  }
  // Runs the row of that title.
  template <typename Menu>
  void Enter(Menu& menu, const std::string& title) {
    for (auto& item : menu.PopulateMenu()) {
      if (item.title == title) {
        item.action(rig.display);
        rig.display.RunPending();
        return;
      }
    }
    FAIL() << "no row " << title;
  }
  void Settle() { rig.display.Advance(milliseconds(300)); }
};

template <typename Menu>
std::vector<std::string> Titles(Menu& menu) {
  std::vector<std::string> titles;
  for (const auto& item : menu.PopulateMenu()) titles.push_back(item.title);
  return titles;
}

template <typename Hardware>
class WduMenuControllersTest : public ::testing::Test {};
using Units = ::testing::Types<uWDU, Fendral>;
TYPED_TEST_SUITE(WduMenuControllersTest, Units);

// Status, Settings and About; the status row and its text follow the system status.
TYPED_TEST(WduMenuControllersTest, MainMenuOpensStatusSettingsAndAbout) {
  using HW = TypeParam;
  MenuRig<HW> unit;
  auto menu = std::make_shared<WduMainMenuController<HW>>(unit.state);
  EXPECT_THROW(menu->PopulateMenu()[0].action(unit.rig.display), std::runtime_error) << "not on a stack";
  unit.rig.Push(menu);
  ExpectMatchesGolden(unit.rig.LastFrame(), "main_menu_" + std::string(std::is_same_v<HW, uWDU> ? "uwdu" : "fendral"));
  EXPECT_EQ(Titles(*menu), (std::vector<std::string>{"Status", "Settings", "About"}));
  const auto good = ZqDisplayDevice::LoadPng("Status_good_icon_16x16");
  EXPECT_EQ(menu->PopulateMenu()[0].icon.pixels, good.pixels);
  unit.state->SetSystemStatus({-1, "Storage", "The storage is almost full"});
  EXPECT_EQ(menu->PopulateMenu()[0].icon.pixels, ZqDisplayDevice::LoadPng("Status_warning_icon_16x16").pixels);

  unit.Enter(*menu, "Status");
  auto status = unit.template Top<TextController<HW>>();
  ASSERT_TRUE(status);
  unit.Settle();
  ASSERT_FALSE(status->Lines().empty());
  EXPECT_NE(status->Lines().front().find("The storage"), std::string::npos);
  unit.rig.navigation->PopController(unit.rig.display, false);
  unit.Enter(*menu, "Settings");
  EXPECT_TRUE(unit.template Top<SettingsController<HW>>());
  unit.rig.navigation->PopController(unit.rig.display, false);
  unit.Enter(*menu, "About");
  EXPECT_TRUE(unit.template Top<AboutMenuController<HW>>());
}

// Rows only for what the unit supports; the format row always last.
TYPED_TEST(WduMenuControllersTest, SettingsOfferWhatTheUnitSupports) {
  using HW = TypeParam;
  MenuRig<HW> unit;
  auto menu = std::make_shared<SettingsController<HW>>(unit.state);
  const std::string format = std::is_same_v<HW, uWDU> ? "Format disk" : "Format SD card";
  unit.state->SetRecordOnBootState(WduState::RecordOnBoot::NotSupported);
  unit.state->SetWifiStatus(WduState::WifiStatus::NotSupported);
  unit.state->SetHapticFeedbackStatus(WduState::HapticFeedbackStatus::NotSupported);
  EXPECT_EQ(Titles(*menu), std::vector<std::string>{format});
  unit.state->SetRecordOnBootState(WduState::RecordOnBoot::Enabled);
  unit.state->SetWifiStatus(WduState::WifiStatus::Disabled);
  unit.state->SetHapticFeedbackStatus(WduState::HapticFeedbackStatus::Level2);
  EXPECT_EQ(Titles(*menu), (std::vector<std::string>{"Rec on boot", "Wifi", "Record button vibration", format}));
  const auto items = menu->PopulateMenu();
  EXPECT_EQ(items[0].icon.pixels, ZqDisplayDevice::LoadPng("Rec_on_boot_icon_16x16").pixels);
  EXPECT_EQ(items[1].icon.pixels, ZqDisplayDevice::LoadPng("Wifi_off_icon_16x16").pixels);
  EXPECT_EQ(items[2].icon.pixels, ZqDisplayDevice::LoadPng("Rec_vibr_icon_l2_16x16").pixels);
  unit.state->SetHapticFeedbackStatus(WduState::HapticFeedbackStatus(5));
  EXPECT_THROW(menu->PopulateMenu(), std::runtime_error);
  unit.state->SetHapticFeedbackStatus(WduState::HapticFeedbackStatus::Off);

  // Invalid wifi settings open the warning instead of switching.
  unit.rig.Push(menu);
  ExpectMatchesGolden(unit.rig.LastFrame(), "settings_" + std::string(std::is_same_v<HW, uWDU> ? "uwdu" : "fendral"));
  unit.state->SetWifiStatus(WduState::WifiStatus::NeedsConfiguration);
  unit.Enter(*menu, "Wifi");
  auto warning = unit.template Top<TextController<HW>>();
  ASSERT_TRUE(warning);
  EXPECT_TRUE(unit.actions.empty());
  unit.rig.navigation->PopController(unit.rig.display, false);

  unit.Enter(*menu, "Record button vibration");
  EXPECT_TRUE(unit.template Top<HapticFeedbackMenuController<HW>>());
  unit.rig.navigation->PopController(unit.rig.display, false);

  // Format: cancel returns, erase asks the unit (and the menu stays).
  unit.Enter(*menu, format);
  auto confirm = unit.template Top<FormatConfirmMenu<HW>>();
  ASSERT_TRUE(confirm);
  unit.Settle();
  ExpectMatchesGolden(unit.rig.LastFrame(),
                      "format_confirm_" + std::string(std::is_same_v<HW, uWDU> ? "uwdu" : "fendral"));
  EXPECT_EQ(Titles(*confirm), (std::vector<std::string>{"Cancel", "Erase disk"}));
  unit.Enter(*confirm, "Erase disk");
  EXPECT_EQ(unit.actions, std::vector<Action>{Action::FormatDisk});
  EXPECT_EQ(unit.rig.navigation->Current(), confirm);
  unit.Enter(*confirm, "Cancel");
  unit.rig.display.Advance(milliseconds(500));
  EXPECT_EQ(unit.rig.navigation->Current(), menu);
}

// A switch waits behind a progress screen for another value, 10 s at most, then shows the value
// read.
TYPED_TEST(WduMenuControllersTest, SettingsWaitForTheSwitch) {
  using HW = TypeParam;
  MenuRig<HW> unit;
  unit.state->SetRecordOnBootState(WduState::RecordOnBoot::Disabled);
  unit.state->SetWifiStatus(WduState::WifiStatus::Enabled);
  auto menu = std::make_shared<SettingsController<HW>>(unit.state);
  unit.rig.Push(menu);

  unit.Enter(*menu, "Rec on boot");
  EXPECT_EQ(unit.actions, std::vector<Action>{Action::EnableRecordOnBoot});
  auto progress = unit.template Top<ProgressController<HW>>();
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->message, "Enabling...");
  unit.rig.display.Advance(milliseconds(3000));
  EXPECT_TRUE(unit.template Top<ProgressController<HW>>()) << "still waiting";
  unit.state->SetRecordOnBootState(WduState::RecordOnBoot::Enabled);
  unit.rig.display.Advance(milliseconds(1000));
  EXPECT_EQ(unit.rig.navigation->Current(), menu);
  EXPECT_EQ(menu->PollTimer(), -1);

  unit.Enter(*menu, "Rec on boot");
  EXPECT_EQ(unit.actions.back(), Action::DisableRecordOnBoot);
  EXPECT_EQ(unit.template Top<ProgressController<HW>>()->message, "Disabling...");
  unit.rig.display.Advance(milliseconds(9000));
  EXPECT_TRUE(unit.template Top<ProgressController<HW>>());
  unit.rig.display.Advance(milliseconds(1000));
  EXPECT_EQ(unit.rig.navigation->Current(), menu) << "the wait ends after 10 s";
  EXPECT_EQ(menu->PopulateMenu()[0].icon.pixels, ZqDisplayDevice::LoadPng("Rec_on_boot_icon_16x16").pixels)
      << "the value read";

  unit.Enter(*menu, "Wifi");
  EXPECT_EQ(unit.actions.back(), Action::DisableWifi);
  EXPECT_EQ(unit.template Top<ProgressController<HW>>()->message, "Disabling...");
  unit.state->SetWifiStatus(WduState::WifiStatus::Disabled);
  unit.rig.display.Advance(milliseconds(500));
  EXPECT_EQ(unit.rig.navigation->Current(), menu);
  unit.Enter(*menu, "Wifi");
  EXPECT_EQ(unit.actions.back(), Action::EnableWifi);
  unit.rig.display.Advance(milliseconds(10000));
  EXPECT_EQ(unit.rig.navigation->Current(), menu);

  // A menu that has left its navigation is never called back by its poll.
  unit.Enter(*menu, "Wifi");
  std::weak_ptr<SettingsController<HW>> watch = menu;
  menu.reset();
  unit.rig.navigation->PopToRootController(unit.rig.display);
  unit.rig.display.Advance(milliseconds(500));
  EXPECT_TRUE(watch.expired());
  unit.state->SetWifiStatus(WduState::WifiStatus::Enabled);
  unit.rig.display.Advance(milliseconds(12000));
  EXPECT_EQ(unit.rig.navigation->Current(), unit.rig.root);
}

// The current level is selected; a choice waits up to 5 s for the state, then closes the menu.
TYPED_TEST(WduMenuControllersTest, VibrationMenuChangesTheLevel) {
  using HW = TypeParam;
  MenuRig<HW> unit;
  EXPECT_THROW(HapticFeedbackMenuController<HW>{unit.state}, std::runtime_error) << "not supported";
  unit.state->SetHapticFeedbackStatus(WduState::HapticFeedbackStatus(5));
  EXPECT_THROW(HapticFeedbackMenuController<HW>{unit.state}, std::runtime_error);
  unit.state->SetHapticFeedbackStatus(WduState::HapticFeedbackStatus::Level2);
  auto menu = std::make_shared<HapticFeedbackMenuController<HW>>(unit.state);
  EXPECT_EQ(Titles(*menu), (std::vector<std::string>{"No vibration", "Level 1", "Level 2", "Level 3"}));
  unit.rig.Push(menu);
  EXPECT_EQ(menu->GetSelectedMenuIndex(), (std::is_same_v<HW, uWDU> ? 3u : 2u)) << "Level 2";

  unit.Enter(*menu, "Level 2");
  unit.rig.display.Advance(milliseconds(500));
  EXPECT_TRUE(unit.actions.empty()) << "the current setting";
  EXPECT_EQ(unit.rig.navigation->Current(), unit.rig.root);

  menu = std::make_shared<HapticFeedbackMenuController<HW>>(unit.state);
  unit.rig.Push(menu);
  unit.Enter(*menu, "Level 3");
  EXPECT_EQ(unit.actions, std::vector<Action>{Action::SetHapticFeedbackLevel3});
  EXPECT_EQ(unit.template Top<ProgressController<HW>>()->message, "Changing to level 3 vibration...");
  unit.rig.display.Advance(milliseconds(1500));
  unit.state->SetHapticFeedbackStatus(WduState::HapticFeedbackStatus::Level3);
  unit.rig.display.Advance(milliseconds(500));
  unit.Settle();
  EXPECT_EQ(unit.rig.navigation->Current(), unit.rig.root) << "closed at the next poll";

  menu = std::make_shared<HapticFeedbackMenuController<HW>>(unit.state);
  unit.rig.Push(menu);
  EXPECT_EQ(menu->GetSelectedMenuIndex(), (std::is_same_v<HW, uWDU> ? 4u : 3u)) << "Level 3";
  unit.Enter(*menu, "No vibration");
  EXPECT_EQ(unit.actions.back(), Action::DisableHapticFeedback);
  unit.rig.display.Advance(milliseconds(4000));
  EXPECT_TRUE(unit.template Top<ProgressController<HW>>());
  unit.rig.display.Advance(milliseconds(1000));
  unit.Settle();
  EXPECT_EQ(unit.rig.navigation->Current(), unit.rig.root) << "gave up after 5 s";

  // A menu that has left while its poll runs is never called back by it.
  menu = std::make_shared<HapticFeedbackMenuController<HW>>(unit.state);
  unit.rig.Push(menu);
  unit.Enter(*menu, "Level 1");
  std::weak_ptr<HapticFeedbackMenuController<HW>> watch = menu;
  menu.reset();
  unit.rig.navigation->PopToRootController(unit.rig.display);
  unit.Settle();
  EXPECT_TRUE(watch.expired());
  unit.rig.display.Advance(milliseconds(6000));
  EXPECT_EQ(unit.rig.navigation->Current(), unit.rig.root);
}

TYPED_TEST(WduMenuControllersTest, AboutShowsUnitSourceAndLicence) {
  using HW = TypeParam;
  constexpr bool kSmall = std::is_same_v<HW, uWDU>;
  MenuRig<HW> unit;
  StorageStatus storage;
  storage.bytesTotal = 64000000000;
  storage.bytesFree = 500000000;
  unit.state->SetStorageStatus(storage);
  auto menu = std::make_shared<AboutMenuController<HW>>(unit.state);
  unit.rig.Push(menu);
  ExpectMatchesGolden(unit.rig.LastFrame(), "about_" + std::string(kSmall ? "uwdu" : "fendral"));
  EXPECT_EQ(Titles(*menu), (std::vector<std::string>{"Unit info", "License"}));
  const std::string unitText = "Serial: unit-7\nSW: 1.4.2-beta\nCapacity: 64 GB\nAvailable: 0 GB\n";
  EXPECT_EQ(AboutMenuController<HW>::FormatUnitInfoText(unit.state->GetServerInformation(), storage), unitText);
  EXPECT_NE(AboutMenuController<HW>::FormatUnitInfoText(unit.state->GetServerInformation(), StorageStatus{})
                .find("\nAvailable: 0 GB\n"),
            std::string::npos)
      << "a storage that has not reported yet (-1 bytes free) shows 0, not -0";

  WduState::ConnectedSource source;
  source.serial = "ZQ-0042";
  source.sampleRate = 48000.0;
  source.firmwareVersion = ZqVersion(2, 1, 0, "-rc1");
  source.partNumber = "P-100";
  source.revisionNumber = "B";
  WduState::ConnectedSource second;
  second.serial = "ZQ-0043";
  unit.state->SetConnectedSources({source, second});
  const std::string sourceText = "Rate: 48000.0 Hz\nFW: 2.1.0\nPart: P-100\nRev: B\n";
  EXPECT_EQ(AboutMenuController<HW>::FormatSourceInfoText(source, true), "Serial: ZQ-0042\n" + sourceText);
  if constexpr (kSmall) {
    EXPECT_EQ(Titles(*menu), (std::vector<std::string>{"Unit info", "Source info", "License"}));
    unit.Enter(*menu, "Source info");
    auto text = unit.template Top<TextController<HW>>();
    ASSERT_TRUE(text);
    unit.Settle();
    EXPECT_EQ(text->Lines().front().find("Serial"), 0u);
    unit.rig.navigation->PopController(unit.rig.display, false);
  } else {
    EXPECT_EQ(Titles(*menu), (std::vector<std::string>{"Unit info", "License"}));
    EXPECT_EQ(menu->FormatFendralUnitInfoText(), unitText + sourceText);
  }
  unit.Enter(*menu, "Unit info");
  auto info = unit.template Top<TextController<HW>>();
  ASSERT_TRUE(info);
  unit.Settle();
  EXPECT_EQ(info->Lines().size(), kSmall ? 5u : 9u) << "each line, and the empty one after the last line feed";
  unit.rig.navigation->PopController(unit.rig.display, false);
  unit.Enter(*menu, "License");
  auto licence = unit.template Top<TextController<HW>>();
  ASSERT_TRUE(licence);
  unit.Settle();
  EXPECT_FALSE(licence->HasExplicitLineBreaks());
}

// Fendral: Up and Down held five seconds open the debug menu; a release cancels; one alone never.
TEST(WduAboutMenuFendralTest, HeldUpAndDownOpenTheDebugMenu) {
  MenuRig<Fendral> unit;
  auto menu = std::make_shared<AboutMenuController<Fendral>>(unit.state);
  unit.rig.Push(menu);
  auto& display = unit.rig.display;
  const auto event = [&](int button, ZqHardwareEvent kind) {
    display.Button(Fendral::Button{button}, kind);
    display.RunPending();
  };
  event(1, ZqHardwareEvent::Press);
  display.Advance(milliseconds(6000));
  EXPECT_EQ(unit.rig.navigation->Current(), menu) << "Up alone";
  event(3, ZqHardwareEvent::Press);
  display.Advance(milliseconds(4000));
  event(3, ZqHardwareEvent::Release);
  display.Advance(milliseconds(2000));
  EXPECT_EQ(unit.rig.navigation->Current(), menu) << "released early";
  EXPECT_EQ(menu->HoldTimer(), -1);
  event(3, ZqHardwareEvent::Press);
  display.Advance(milliseconds(5000));
  unit.Settle();
  EXPECT_TRUE(unit.Top<WduDebugMenuController<Fendral>>());
  unit.rig.navigation->PopController(display, false);
  event(1, ZqHardwareEvent::Release);
  event(3, ZqHardwareEvent::Release);

  // The back key while both are held: the closed menu's hold never fires.
  event(1, ZqHardwareEvent::Press);
  event(3, ZqHardwareEvent::Press);
  std::weak_ptr<AboutMenuController<Fendral>> watch = menu;
  menu.reset();
  event(0, ZqHardwareEvent::Press);
  unit.Settle();
  EXPECT_TRUE(watch.expired());
  display.Advance(milliseconds(6000));
  EXPECT_EQ(unit.rig.navigation->Current(), unit.rig.root);
}

// On the uWDU the same buttons only move the selection.
TEST(WduAboutMenuUwduTest, UpAndDownOnlyMove) {
  MenuRig<uWDU> unit;
  auto menu = std::make_shared<AboutMenuController<uWDU>>(unit.state);
  unit.rig.Push(menu);
  unit.rig.display.Button(uWDU::Button{0}, ZqHardwareEvent::Press);
  unit.rig.display.Button(uWDU::Button{1}, ZqHardwareEvent::Press);
  unit.rig.display.Advance(milliseconds(6000));
  EXPECT_EQ(unit.rig.navigation->Current(), menu);
  EXPECT_EQ(menu->HoldTimer(), -1);
}

}  // namespace
