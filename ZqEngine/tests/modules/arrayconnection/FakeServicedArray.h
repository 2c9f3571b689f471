/*
 * Adds maintenance features to the connected array and records how they are used. The debug and
 * production views are small objects that refer back to the array, so settings and records live in
 * the array and outlast a view. The service settings are public and read at the time of each call,
 * which lets a test change them after the connection was made. An upgrade or reboot leaves its
 * trace in a shared event list, where its order against other steps can be checked.
 */
#pragma once

// A connected array with the service side a test sets up: debug commands, a production view
// with factory settings, clock regulation figures and a firmware upgrade that records what it
// was given; and an array discovery that lists the connections a test hands it.

#include <modules/arrayconnection/ArrayConnection.h>

#include <core/source/discovery/ArrayDiscovery.h>
#include <core/stream/block/InputStreamGroup.h>

#include <zqf/array/description/ZqDebugMicrophoneArray.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/memory/ZqDataBlock.h>

#include "FakeConnectedArray.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct FakeServiceSettings {
  // Debug command name -> its text; ExecuteCommand answers {"command": name, "parameters": given}.
  std::map<std::string, std::string> debugCommands;
  // When false, GetProductionMicrophoneArray returns null, as for an array without a production
  // view.
  bool productionView = false;
  std::map<std::string, std::string> factorySettings;
  bool timing = false;
  ZqMicrophoneArray::RegulationParameters regulation{0.0, 0.0, 0.0};
  bool supportsUpgrade = true;
  bool singleArrayUpgrade = false;
  bool fullReboot = false;
  std::optional<std::string> upgradeError;
};

// Declared ahead because the views hold a reference to the array, while the array's inline methods
// create the views. The view methods that reach into the array are defined after its class, where
// it is complete.
class FakeServicedArray;

class FakeDebugView : public ZqDebugMicrophoneArray {
 public:
  explicit FakeDebugView(FakeServicedArray& array) : mArray(array) {}
  std::shared_ptr<ZqDataBlock> ReadMemory(Memory, uint64_t, uint64_t) const override { return nullptr; }
  void WriteMemory(Memory, uint64_t, std::shared_ptr<const ZqDataBlock>) override {}
  std::map<std::string, std::string> ListCommands() const override;
  ZqKeyValueList ExecuteCommand(std::string name, ZqKeyValueList arguments) override;

 private:
  // A plain reference, so a view must not be used after its array is gone.
  FakeServicedArray& mArray;
};

class FakeProductionView : public ZqProductionMicrophoneArray {
 public:
  explicit FakeProductionView(FakeServicedArray& array) : mArray(array) {}
  std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() override { return {}; }
  void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>>) override {}
  std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() override { return {}; }
  Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() override {
    return Json::Schema::Schema<Json::Schema::Object>("factorySettings");
  }
  std::map<std::string, std::string> ReadFactorySettings() override;
  // Records the settings and leaves service.factorySettings as it was, so a following
  // ReadFactorySettings returns the test's values and not those just written.
  std::string WriteFactorySettings(std::map<std::string, std::string> settings) override;
  void VitalizeArray() override {}

 private:
  FakeServicedArray& mArray;
};

class FakeServicedArray : public FakeConnectedArray {
 public:
  // Inside the parentheses, service names the parameter and not the member, so the argument is
  // what gets moved.
  FakeServicedArray(FakeArraySettings settings, FakeServiceSettings service)
      : FakeConnectedArray(std::move(settings)), service(std::move(service)) {}

  std::shared_ptr<ZqDebugMicrophoneArray> GetDebugMicrophoneArray() override {
    return std::make_shared<FakeDebugView>(*this);
  }
  std::shared_ptr<ZqProductionMicrophoneArray> GetProductionMicrophoneArray() override {
    return service.productionView ? std::make_shared<FakeProductionView>(*this) : nullptr;
  }
  bool TimingSupported() const override { return service.timing; }
  RegulationParameters GetRegulationParameters() const override { return service.regulation; }
  bool SupportsFirmwareUpgrade() const override { return service.supportsUpgrade; }
  bool RequiresSingleArrayFirmwareUpgrade() const override { return service.singleArrayUpgrade; }
  bool FullRebootSupported() const override { return service.fullReboot; }
  void Reboot() override { events.push_back("reboot"); }
  // The event and the image are recorded first, then progress is reported, then the hook runs, and
  // the error comes last. A failing upgrade therefore still leaves its "upgrade" event, its image
  // and one progress report at 0.5 behind.
  void PerformFirmwareUpgrade(ProgressFunction progress, std::shared_ptr<ZqInputStream> image,
                              ZqVersion version) override {
    events.push_back("upgrade " + version.ToString(ZqVersion::Full));
    upgradeImage = std::move(image);
    progress(0.5, "Writing");
    // Runs on the upgrading thread while the upgrade is unfinished, so a test can look at the
    // state in between. The upgrade does not go on until the hook returns.
    if (duringUpgrade) {
      duringUpgrade();
    }
    if (service.upgradeError) {
      throw std::runtime_error(*service.upgradeError);
    }
  }

  FakeServiceSettings service;
  // What was asked of the array, in order; shared with the test's discovery hooks.
  std::vector<std::string> events;
  std::shared_ptr<ZqInputStream> upgradeImage;
  std::function<void()> duringUpgrade;
  // Arguments of the debug commands that were known, in call order; the names are not kept here.
  std::vector<ZqKeyValueList> executed;
  std::vector<std::map<std::string, std::string>> writtenSettings;
};

// Defined outside the class in a header, so it has to be inline to be included by several source
// files.
inline std::map<std::string, std::string> FakeDebugView::ListCommands() const { return mArray.service.debugCommands; }

inline ZqKeyValueList FakeDebugView::ExecuteCommand(std::string name, ZqKeyValueList arguments) {
  // An unknown name is left to the base class and not recorded. With a command "led" configured,
  // ExecuteCommand("led", x) records x and answers {"command": "led", "parameters": x}.
  if (mArray.service.debugCommands.count(name) == 0) {
    return ZqDebugMicrophoneArray::ExecuteCommand(name, arguments);
  }
  mArray.executed.push_back(arguments);
  return ZqKeyValueList{{"command", name}, {"parameters", arguments}};
}

inline std::map<std::string, std::string> FakeProductionView::ReadFactorySettings() {
  return mArray.service.factorySettings;
}

inline std::string FakeProductionView::WriteFactorySettings(std::map<std::string, std::string> settings) {
  mArray.writtenSettings.push_back(settings);
  return "written";
}

// Lists the connections it is given, as the engine's array discovery lists its active ones.
class FakeListingDiscovery : public ArrayDiscovery {
 public:
  explicit FakeListingDiscovery(TimeSyncMode mode = TimeSyncMode::ServerAutoSelect)
      : ArrayDiscovery(DiscoveryMode::Normal, mode) {}
  std::vector<std::shared_ptr<InputStreamGroup>> GetConnections() const override { return connections; }

  // Filled by the test directly; GetConnections returns a copy, so later changes do not affect a
  // list already handed out.
  std::vector<std::shared_ptr<InputStreamGroup>> connections;
};

// A connected array of that identifier and serial number (inactive: nothing streams).
inline std::pair<std::shared_ptr<FakeServicedArray>, std::shared_ptr<ArrayConnection>> MakeServicedConnection(
    const std::string& identifier, const std::string& serial, FakeServiceSettings service = {}) {
  // Everything but identifier and serial keeps its default: four channels, audio on, no cameras,
  // sensors or position.
  FakeArraySettings settings;
  settings.identifier = identifier;
  settings.serial = serial;
  auto array = std::make_shared<FakeServicedArray>(settings, std::move(service));
  // Both halves refer to the same array, so the test can change its settings and read its records
  // while the connection uses it.
  return {array, std::make_shared<ArrayConnection>(array)};
}
