#include <modules/node/AboutMenuController.h>
#include <modules/node/FormatConfirmMenu.h>
#include <modules/node/HapticFeedbackMenuController.h>
#include <modules/node/SettingsController.h>
#include <modules/node/WduDebugMenuController.h>
#include <modules/node/WduMainMenuController.h>
#include <modules/node/WduScreenEnvironment.h>
#include <zqf/handheld/ProgressController.h>
#include <zqf/handheld/TextController.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace {

using std::chrono::milliseconds;

template <typename Hardware>
using Item = typename MenuController<Hardware>::MenuItem;

template <typename Hardware>
void Push(ZqViewController<Hardware>& from, ZqDisplayDevice& display, std::shared_ptr<ZqViewController<Hardware>> to) {
  from.GetNavigationItem().PushController(display, std::move(to), true);
}

std::string FixedText(double value, int decimals) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(decimals);
  out << value;
  return out.str();
}

}  // namespace

// Main menu.

template <typename Hardware>
WduMainMenuController<Hardware>::WduMainMenuController(std::shared_ptr<WduState> state)
    : MenuController<Hardware>("Main menu", {"Menu_mini_icon_16x16"}, true, 0), state_(std::move(state)) {
  stateConnection_ = state_->ConnectToStateUpdated([this] { this->UpdateMenu(); });
}

template <typename Hardware>
WduMainMenuController<Hardware>::~WduMainMenuController() = default;

template <typename Hardware>
std::vector<Item<Hardware>> WduMainMenuController<Hardware>::PopulateMenu() {
  const bool good = state_->GetSystemStatus().severity == 0;
  return {
      {"Status", ZqDisplayDevice::LoadPng(good ? "Status_good_icon_16x16" : "Status_warning_icon_16x16"),
       [this](ZqDisplayDevice& display) {
         auto& navigation = this->GetNavigationItem();
         const auto status = state_->GetSystemStatus();
         std::vector<std::string> sprites{"Menu_mini_icon_16x16", status.severity == 0
                                                                      ? "Status_good_mini_icon_16x16"
                                                                      : "Status_warning_mini_icon_16x16"};
         navigation.PushController(
             display, std::make_shared<TextController<Hardware>>(kStatusMenuEntryTitle, sprites, status.message), true);
       }},
      {"Settings", ZqDisplayDevice::LoadPng("Settings_icon_16x16"),
       [this](ZqDisplayDevice& display) {
         auto& navigation = this->GetNavigationItem();
         navigation.PushController(display, std::make_shared<SettingsController<Hardware>>(state_), true);
       }},
      {"About", ZqDisplayDevice::LoadPng("About_icon_16x16"),
       [this](ZqDisplayDevice& display) {
         auto& navigation = this->GetNavigationItem();
         navigation.PushController(display, std::make_shared<AboutMenuController<Hardware>>(state_), true);
       }},
  };
}

// Settings.

template <typename Hardware>
SettingsController<Hardware>::SettingsController(std::shared_ptr<WduState> state)
    : MenuController<Hardware>("Settings", {"Menu_mini_icon_16x16", "Settings_icon_mini_16x16"}, true, 0),
      state_(std::move(state)) {
  stateConnection_ = state_->ConnectToStateUpdated([this] { this->UpdateMenu(); });
}

template <typename Hardware>
SettingsController<Hardware>::~SettingsController() = default;

template <typename Hardware>
void SettingsController<Hardware>::ExitView(ZqDisplayDevice& display) {
  display.CancelTimeout(pollTimer_);
  pollTimer_ = -1;
}

template <typename Hardware>
void SettingsController<Hardware>::WaitForChange(ZqDisplayDevice& display, const std::string& title,
                                                 const std::string& message, const std::string& icon,
                                                 milliseconds period, std::function<bool()> changed,
                                                 WduState::Action action) {
  auto& navigation = this->GetNavigationItem();
  navigation.PresentModalViewController(display, std::make_shared<ProgressController<Hardware>>(title, message, icon));
  display.CancelTimeout(pollTimer_);
  const auto start = WduScreenEnvironment::SteadyNow();
  std::weak_ptr<int> life = life_;
  pollTimer_ = display.SetTimeout(period, true, [this, life, start, changed](ZqDisplayDevice& d) {
    if (!life.lock()) return;
    if (!changed() && WduScreenEnvironment::SteadyNow() - start < kSwitchTimeout) return;
    d.CancelTimeout(pollTimer_);
    pollTimer_ = -1;
    this->GetNavigationItem().DismissModalViewController(d);
    this->UpdateMenu();
  });
  state_->RunAction(action);
}

template <typename Hardware>
std::vector<Item<Hardware>> SettingsController<Hardware>::PopulateMenu() {
  std::vector<Item<Hardware>> items;
  const auto recordOnBoot = state_->GetRecordOnBootState();
  if (recordOnBoot != WduState::RecordOnBoot::NotSupported) {
    items.push_back(
        {"Rec on boot",
         ZqDisplayDevice::LoadPng(recordOnBoot == WduState::RecordOnBoot::Enabled ? "Rec_on_boot_icon_16x16"
                                                                                  : "Rec_on_boot_off_icon_16x16"),
         [this](ZqDisplayDevice& display) {
           const auto old = state_->GetRecordOnBootState();
           const bool on = old == WduState::RecordOnBoot::Enabled;
           WaitForChange(
               display, "Record on boot", on ? "Disabling..." : "Enabling...", "", milliseconds(1000),
               [this, old] { return state_->GetRecordOnBootState() != old; },
               on ? WduState::Action::DisableRecordOnBoot : WduState::Action::EnableRecordOnBoot);
         }});
  }
  const auto wifi = state_->GetWifiStatus();
  if (wifi == WduState::WifiStatus::NeedsConfiguration) {
    items.push_back({kNetworkSettingsMenuEntryTitle, ZqDisplayDevice::LoadPng("Status_warning_icon_16x16"),
                     [this](ZqDisplayDevice& display) {
                       Push<Hardware>(*this, display,
                                      std::make_shared<TextController<Hardware>>(
                                          kNetworkSettingsMenuEntryTitle,
                                          std::vector<std::string>{"Settings_icon_16x16", "Status_warning_icon_16x16"},
                                          kInvalidWifiSettingsWarning));
                     }});
  } else if (wifi == WduState::WifiStatus::Enabled || wifi == WduState::WifiStatus::Disabled) {
    items.push_back(
        {kNetworkSettingsMenuEntryTitle,
         ZqDisplayDevice::LoadPng(wifi == WduState::WifiStatus::Enabled ? "Wifi_on_icon_16x16" : "Wifi_off_icon_16x16"),
         [this](ZqDisplayDevice& display) {
           const auto old = state_->GetWifiStatus();
           const bool on = old == WduState::WifiStatus::Enabled;
           WaitForChange(
               display, "Wifi", on ? "Disabling..." : "Enabling...", on ? "Wifi_off_icon_16x16" : "Wifi_on_icon_16x16",
               milliseconds(500), [this, old] { return state_->GetWifiStatus() != old; },
               on ? WduState::Action::DisableWifi : WduState::Action::EnableWifi);
         }});
  }
  const auto haptic = static_cast<int32_t>(state_->GetHapticFeedbackStatus());
  if (haptic != 0) {
    static const char* const kVibrationSprites[] = {"Rec_vibr_icon_l1_16x16", "Rec_vibr_icon_l2_16x16",
                                                    "Rec_vibr_icon_l3_16x16", "Rec_vibr_off_icon_16x16"};
    if (haptic < 0 || haptic > 4) throw std::runtime_error("Unhandled state value");
    items.push_back({"Record button vibration", ZqDisplayDevice::LoadPng(kVibrationSprites[haptic - 1]),
                     [this](ZqDisplayDevice& display) {
                       Push<Hardware>(*this, display, std::make_shared<HapticFeedbackMenuController<Hardware>>(state_));
                     }});
  }
  constexpr bool kSmall = std::is_same_v<Hardware, uWDU>;
  items.push_back({kSmall ? "Format disk" : "Format SD card", ZqDisplayDevice::LoadPng("SDCard_icon_16x16"),
                   [this](ZqDisplayDevice& display) {
                     std::weak_ptr<WduState> weak = state_;
                     Push<Hardware>(*this, display, std::make_shared<FormatConfirmMenu<Hardware>>([weak] {
                       if (auto state = weak.lock()) state->RunAction(WduState::Action::FormatDisk);
                     }));
                   }});
  return items;
}

// Record button vibration.

namespace {

struct VibrationRow {
  const char* text;
  const char* sprite;
  WduState::HapticFeedbackStatus target;
  WduState::Action action;
  const char* message;
};

constexpr VibrationRow kVibrationRows[] = {
    {"No vibration", "Rec_vibr_off_icon_16x16", WduState::HapticFeedbackStatus::Off,
     WduState::Action::DisableHapticFeedback, "Changing to no vibration..."},
    {"Level 1", "Rec_vibr_icon_l1_16x16", WduState::HapticFeedbackStatus::Level1,
     WduState::Action::SetHapticFeedbackLevel1, "Changing to level 1 vibration..."},
    {"Level 2", "Rec_vibr_icon_l2_16x16", WduState::HapticFeedbackStatus::Level2,
     WduState::Action::SetHapticFeedbackLevel2, "Changing to level 2 vibration..."},
    {"Level 3", "Rec_vibr_icon_l3_16x16", WduState::HapticFeedbackStatus::Level3,
     WduState::Action::SetHapticFeedbackLevel3, "Changing to level 3 vibration..."},
};

unsigned long CurrentVibrationEntry(const WduState& state) {
  const auto status = static_cast<int32_t>(state.GetHapticFeedbackStatus());
  if (status == 0) throw std::runtime_error("Haptic feedback status is not supported");
  if (status < 0 || status > 4) throw std::runtime_error("Invalid haptic feedback status");
  return status == 4 ? 0 : static_cast<unsigned long>(status);
}

}  // namespace

template <typename Hardware>
HapticFeedbackMenuController<Hardware>::HapticFeedbackMenuController(std::shared_ptr<WduState> state)
    : MenuController<Hardware>("Record button vibration", {"Menu_mini_icon_16x16", "Settings_icon_mini_16x16", ""},
                               true, CurrentVibrationEntry(*state)),
      state_(std::move(state)) {
  stateConnection_ = state_->ConnectToStateUpdated([this] { this->UpdateMenu(); });
}

template <typename Hardware>
HapticFeedbackMenuController<Hardware>::~HapticFeedbackMenuController() = default;

template <typename Hardware>
void HapticFeedbackMenuController<Hardware>::ExitView(ZqDisplayDevice& display) {
  display.CancelTimeout(pollTimer_);
  pollTimer_ = -1;
}

template <typename Hardware>
std::vector<Item<Hardware>> HapticFeedbackMenuController<Hardware>::PopulateMenu() {
  std::vector<Item<Hardware>> items;
  for (const VibrationRow& row : kVibrationRows) {
    items.push_back({row.text, ZqDisplayDevice::LoadPng(row.sprite), [this, row](ZqDisplayDevice& display) {
                       if (state_->GetHapticFeedbackStatus() == row.target) {
                         this->GetNavigationItem().PopController(display, true);
                         return;
                       }
                       ChangeHapticFeedback("Changing record button vibration", row.message, display, row.target,
                                            milliseconds(5000));
                       state_->RunAction(row.action);
                     }});
  }
  return items;
}

template <typename Hardware>
void HapticFeedbackMenuController<Hardware>::ChangeHapticFeedback(const std::string& title, const std::string& message,
                                                                  ZqDisplayDevice& display,
                                                                  WduState::HapticFeedbackStatus target,
                                                                  milliseconds timeout) {
  auto& navigation = this->GetNavigationItem();
  navigation.PresentModalViewController(display, std::make_shared<ProgressController<Hardware>>(title, message, ""));
  const auto start = WduScreenEnvironment::SteadyNow();
  display.CancelTimeout(pollTimer_);
  std::weak_ptr<int> life = life_;
  pollTimer_ = display.SetTimeout(milliseconds(1000), true, [this, life, start, target, timeout](ZqDisplayDevice& d) {
    if (!life.lock()) return;
    if (state_->GetHapticFeedbackStatus() != target && WduScreenEnvironment::SteadyNow() - start < timeout) return;
    d.CancelTimeout(pollTimer_);
    pollTimer_ = -1;
    auto& item = this->GetNavigationItem();
    item.DismissModalViewController(d);
    item.PopController(d, true);
  });
}

// Format confirmation.

template <typename Hardware>
FormatConfirmMenu<Hardware>::FormatConfirmMenu(std::function<void()> confirm)
    : MenuController<Hardware>("Are you sure?", {"Menu_mini_icon_16x16", "Settings_icon_mini_16x16", ""},
                               !std::is_same_v<Hardware, uWDU>, 0),
      confirm_(std::move(confirm)) {}

template <typename Hardware>
FormatConfirmMenu<Hardware>::~FormatConfirmMenu() = default;

template <typename Hardware>
std::vector<Item<Hardware>> FormatConfirmMenu<Hardware>::PopulateMenu() {
  return {
      {"Cancel", ZqDisplayDevice::LoadPng("Cancel_icon_16x16"),
       [this](ZqDisplayDevice& display) { this->GetNavigationItem().PopController(display, true); }},
      {"Erase disk", ZqDisplayDevice::LoadPng("Confirm_icon_16x16"), [this](ZqDisplayDevice&) { confirm_(); }},
  };
}

// About.

template <typename Hardware>
AboutMenuController<Hardware>::AboutMenuController(std::shared_ptr<WduState> state)
    : MenuController<Hardware>("About", {"Menu_mini_icon_16x16", "About_mini_icon_16x16"}, true, 0),
      state_(std::move(state)) {
  stateConnection_ = state_->ConnectToStateUpdated([this] { this->UpdateMenu(); });
}

template <typename Hardware>
AboutMenuController<Hardware>::~AboutMenuController() = default;

template <typename Hardware>
std::string AboutMenuController<Hardware>::FormatUnitInfoText(const WduState::ServerInformation& server,
                                                              const StorageStatus& storage) {
  return "Serial: " + server.hostName + "\n" + "SW: " + server.softwareVersion.ToString(ZqVersion::TrimmedDescription) +
         "\n" + "Capacity: " + FixedText(static_cast<double>(storage.bytesTotal) * 1e-9, 0) + " GB\n" +
         "Available: " + FixedText(static_cast<double>(std::max<int64_t>(storage.bytesFree, 0)) * 1e-9, 0) + " GB\n";
}

template <typename Hardware>
std::string AboutMenuController<Hardware>::FormatSourceInfoText(const WduState::ConnectedSource& source,
                                                                bool withSerial) {
  std::string text;
  if (withSerial) text += "Serial: " + source.serial + "\n";
  text += "Rate: " + FixedText(source.sampleRate, 1) + " Hz\n";
  text += "FW: " + source.firmwareVersion.ToString(ZqVersion::NumbersOnly) + "\n";
  text += "Part: " + source.partNumber + "\n";
  text += "Rev: " + source.revisionNumber + "\n";
  return text;
}

template <typename Hardware>
std::string AboutMenuController<Hardware>::FormatFendralUnitInfoText() const {
  std::string text = FormatUnitInfoText(state_->GetServerInformation(), state_->GetStorageStatus());
  const auto sources = state_->GetConnectedSources();
  if (!sources.empty()) text += FormatSourceInfoText(sources.front(), false);
  return text;
}

template <typename Hardware>
void AboutMenuController<Hardware>::PushText(ZqDisplayDevice& display, const std::string& title,
                                             const std::string& text) {
  auto& navigation = this->GetNavigationItem();
  navigation.PushController(
      display,
      std::make_shared<TextController<Hardware>>(
          title, std::vector<std::string>{"Menu_mini_icon_16x16", "About_mini_icon_16x16", ""}, text),
      true);
}

template <typename Hardware>
std::vector<Item<Hardware>> AboutMenuController<Hardware>::PopulateMenu() {
  constexpr bool kSmall = std::is_same_v<Hardware, uWDU>;
  std::vector<Item<Hardware>> items;
  items.push_back(
      {kUnitInfoMenuEntryTitle, ZqDisplayDevice::LoadPng("About_icon_16x16"), [this](ZqDisplayDevice& display) {
         const std::string text = kSmall
                                      ? FormatUnitInfoText(state_->GetServerInformation(), state_->GetStorageStatus())
                                      : FormatFendralUnitInfoText();
         PushText(display, kUnitInfoMenuEntryTitle, text);
       }});
  if (kSmall && !state_->GetConnectedSources().empty()) {
    items.push_back(
        {kSourceInfoMenuEntryTitle, ZqDisplayDevice::LoadPng("About_icon_16x16"), [this](ZqDisplayDevice& display) {
           const auto sources = state_->GetConnectedSources();
           PushText(display, kSourceInfoMenuEntryTitle,
                    sources.empty() ? std::string() : FormatSourceInfoText(sources.front(), true));
         }});
  }
  items.push_back({kLicenseMenuEntryTitle, ZqDisplayDevice::LoadPng("About_icon_16x16"),
                   [this](ZqDisplayDevice& display) { PushText(display, kLicenseMenuEntryTitle, kLicenseText); }});
  return items;
}

template <typename Hardware>
void AboutMenuController<Hardware>::ExitView(ZqDisplayDevice& display) {
  display.CancelTimeout(holdTimer_);
  holdTimer_ = -1;
  upHeld_ = downHeld_ = false;
}

template <typename Hardware>
void AboutMenuController<Hardware>::HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button,
                                                ZqHardwareEvent event) {
  MenuController<Hardware>::HandleEvent(display, button, event);
  if constexpr (std::is_same_v<Hardware, Fendral>) {
    if (!this->HasNavigationItem()) return;  // the base's back control closed the menu
    const int32_t index = static_cast<int32_t>(button);
    if (index == 1) upHeld_ = event == ZqHardwareEvent::Press;
    if (index == 3) downHeld_ = event == ZqHardwareEvent::Press;
    if (!(upHeld_ && downHeld_)) {
      if (holdTimer_ != -1) {
        display.CancelTimeout(holdTimer_);
        holdTimer_ = -1;
      }
    } else if (holdTimer_ == -1) {
      std::weak_ptr<int> life = life_;
      holdTimer_ = display.SetTimeout(milliseconds(5000), false, [this, life](ZqDisplayDevice& d) {
        if (!life.lock()) return;
        this->GetNavigationItem().PushController(d, std::make_shared<WduDebugMenuController<Fendral>>(state_), true);
      });
    }
  }
}

template class WduMainMenuController<uWDU>;
template class WduMainMenuController<Fendral>;
template class SettingsController<uWDU>;
template class SettingsController<Fendral>;
template class HapticFeedbackMenuController<uWDU>;
template class HapticFeedbackMenuController<Fendral>;
template class FormatConfirmMenu<uWDU>;
template class FormatConfirmMenu<Fendral>;
template class AboutMenuController<uWDU>;
template class AboutMenuController<Fendral>;
