#pragma once

#include <zqf/platform/TrunnelFactorySetup.h>

#include <filesystem>
#include <functional>
#include <memory>

class FendralHardwareController;

// The Fendral unit's factory setup. The settings (without the request keys "command" and "id")
// are kept as one JSON object in a file, written whole, read back and compared key by key. Four
// keys are the main controller card's and go to it through the hardware controller's factory
// operations (FendralHardwareController::GetFactoryApi) while a card is on the bus:
//   "defaultData"             card ids (integers) whose default data is written
//   "factoryData"             [{"cardId": integer, "version": "<major>.<minor>", "data": Base64}],
//                             each card's board version and production data
//   "minimumFirmwareVersion"  "<major>.<minor>", the lowest firmware the card may run
//   "productionRelease"       bool, the production release flag
// Their setup first shows the operator "Factory data setup in progress..." on the unit's display
// and at its end "Factory data setup done" (a hard reboot is needed: the writes take the card's
// live connection down). The card's factory data is read back from the card.
class FendralFactorySetup final : public TrunnelFactorySetup {
 public:
  static constexpr const char* kFileName = "factory_settings.json";
  // The unit's hardware controller, or none.
  using HardwareAccess = std::function<std::shared_ptr<FendralHardwareController>()>;

  // The file lies in the folder (the unit's settings folder); `hardware` gives the unit's
  // hardware controller (a setup without one keeps the file only).
  explicit FendralFactorySetup(std::filesystem::path folder, HardwareAccess hardware = {});

  // Without card keys one task, "write_factory_settings", which writes the file and answers the
  // number of keys. With them, in this order: "show_setup_in_progress", "write_default_data",
  // "write_factory_data", "write_minimum_firmware_version", "write_production_release_flag" (each
  // for its key only), "write_factory_settings" and "show_setup_done". A card task without a card
  // on the bus fails with std::runtime_error "No main controller card is connected"; the card's
  // own errors pass. A card key of the wrong form throws std::runtime_error "Factory setting
  // '<key>' ..." before any task is made.
  std::vector<FactorySetupTask> GetSetupTasks(const ZqKeyValueList& settings) const override;
  // Throws std::runtime_error "Factory setting '<key>' differs: expected <json>, found <json>" or
  // "Factory setting '<key>' is missing" for the first key that does not match: every key against
  // the file, except "factoryData" while a card is on the bus, whose entries must each be among
  // the card's.
  void VerifySettings(const ZqKeyValueList& settings) const override;
  // The file's settings, with "factoryData" as the card holds it while a card is on the bus.
  // Throws std::runtime_error "No factory settings on this unit" before the first write.
  ZqKeyValueList ReadSettings() const override;
  // An object of any keys; the card keys of their forms.
  ZqKeyValueList GetSettingsSchema() const override;

 private:
  // The hardware controller while a main controller card is on the bus, else none.
  std::shared_ptr<FendralHardwareController> ConnectedCard() const;

  std::filesystem::path mFile;
  HardwareAccess mHardware;
};
