#pragma once

#include <modules/node/WduState.h>
#include <zqf/handheld/MenuController.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// The unit's settings: record on boot, wifi, the record button's vibration and formatting the
// storage. Only what the unit supports is offered; a switch is asked of the unit and waited for
// behind a progress screen until the state reports another value, 10 s at most.
template <typename Hardware>
class SettingsController : public MenuController<Hardware> {
 public:
  static constexpr const char* kNetworkSettingsMenuEntryTitle = "Wifi";
  static constexpr const char* kInvalidWifiSettingsWarning =
      "Please set a valid SSID and password on the network settings page from a computer through USB connection.";
  // The longest wait for a switch to show in the state.
  static constexpr std::chrono::milliseconds kSwitchTimeout{10000};

  explicit SettingsController(std::shared_ptr<WduState> state);
  ~SettingsController() override;

  void ExitView(ZqDisplayDevice& display) override;
  std::vector<typename MenuController<Hardware>::MenuItem> PopulateMenu() override;

  int32_t PollTimer() const { return pollTimer_; }

 private:
  // Presents the progress screen, polls every `period` until `changed` or the timeout, then
  // sends nothing more: the action goes out after the poll is armed.
  void WaitForChange(ZqDisplayDevice& display, const std::string& title, const std::string& message,
                     const std::string& icon, std::chrono::milliseconds period, std::function<bool()> changed,
                     WduState::Action action);

  std::shared_ptr<WduState> state_;
  ZqScopedConnection stateConnection_;
  int32_t pollTimer_ = -1;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // held weakly by the poll
};
