#pragma once

#include <modules/node/WduState.h>
#include <zqf/handheld/MenuController.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the unit is and runs: the unit (with the source on the Fendral), the connected source
// (uWDU) and the licence, each in a text screen. On the Fendral, Up and Down held together for
// five seconds open the debug menu.
template <typename Hardware>
class AboutMenuController : public MenuController<Hardware> {
 public:
  static constexpr const char* kUnitInfoMenuEntryTitle = "Unit info";
  static constexpr const char* kSourceInfoMenuEntryTitle = "Source info";
  static constexpr const char* kLicenseMenuEntryTitle = "License";
  static constexpr const char* kLicenseText =
      "This unit runs free and open source software. The licences and the source offer are on the unit's web "
      "page, reachable from a computer through USB connection.";

  explicit AboutMenuController(std::shared_ptr<WduState> state);
  ~AboutMenuController() override;

  void HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button, ZqHardwareEvent event) override;
  void ExitView(ZqDisplayDevice& display) override;
  std::vector<typename MenuController<Hardware>::MenuItem> PopulateMenu() override;

  static std::string FormatUnitInfoText(const WduState::ServerInformation& server, const StorageStatus& storage);
  static std::string FormatSourceInfoText(const WduState::ConnectedSource& source, bool withSerial);
  std::string FormatFendralUnitInfoText() const;
  int32_t HoldTimer() const { return holdTimer_; }

 private:
  void PushText(ZqDisplayDevice& display, const std::string& title, const std::string& text);

  std::shared_ptr<WduState> state_;
  ZqScopedConnection stateConnection_;
  bool upHeld_ = false;
  bool downHeld_ = false;
  int32_t holdTimer_ = -1;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // held weakly by the hold timer
};
