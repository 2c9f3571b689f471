#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/jsonschema/Builder.h>

#include <modules/diagnostics/ZqDiagnosticsController.h>

#include "support/ZqFakeMicrophoneArrayDiscovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// An array of the production line: identifier and serial number, factory settings with a schema
// ("Array serial number": five digits; "Array article number": any text), firmware files,
// upgrade and reboot. Every change is noted in Events().
class DiagnosticsTestArray : public ZqMicrophoneArray {
 public:
  DiagnosticsTestArray(std::string identifier, std::string serial)
      : mIdentifier(std::move(identifier)), mSerial(std::move(serial)) {}

  std::string GetArrayIdentifier() const override { return mIdentifier; }
  ArrayInformation GetArrayInformation() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    ArrayInformation information;
    information.identifier = mIdentifier;
    information.serialNumber = mSerial;
    information.firmwareVersion = mFirmware;
    return information;
  }
  const ArrayDescription& GetArrayDescription() const override { return description; }
  bool FullRebootSupported() const override { return rebootSupported; }
  void Reboot() override { Note("reboot"); }
  ZqMicrophoneArrayFirmware::Set ListAvailableFirmwares() const override { return firmwares; }
  void PerformFirmwareUpgrade(ProgressFunction progress, std::shared_ptr<ZqInputStream>, ZqVersion version) override {
    progress(0.5, "Uploading");
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mFirmware = version;
    }
    Note("upgrade " + version.ToString(ZqVersion::NumbersOnly));
  }
  std::shared_ptr<ZqProductionMicrophoneArray> GetProductionMicrophoneArray() override {
    if (!hasProductionView) return nullptr;
    return std::make_shared<Production>(*this);
  }

  std::string Serial() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSerial;
  }
  std::map<std::string, std::string> Settings() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSettings;
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }

  // Takes over what another array held (its serial number, factory settings and firmware): the
  // same unit, found again under another identifier.
  void TakeStateOf(const DiagnosticsTestArray& other) {
    std::scoped_lock lock(mMutex, other.mMutex);
    mSerial = other.mSerial;
    mSettings = other.mSettings;
    mFirmware = other.mFirmware;
  }

  // Set before the array is used.
  bool rebootSupported = true;
  // Called with each change's text once it is noted, on the thread that made the change.
  std::function<void(const std::string&)> onEvent;
  bool hasProductionView = true;
  bool schemaAvailable = true;
  ZqMicrophoneArrayFirmware::Set firmwares;
  // Without components: no cameras.
  ArrayDescription description;

 private:
  class Production : public ZqProductionMicrophoneArray {
   public:
    explicit Production(DiagnosticsTestArray& array) : mArray(array) {}
    std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() override { return {}; }
    void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>>) override {}
    std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() override { return {}; }
    Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() override {
      if (!mArray.schemaAvailable) throw std::runtime_error("The array cannot list its factory settings");
      Json::Schema::Schema<Json::Schema::Object> schema("factorySettings");
      schema.AddStringProperty("Array serial number", true).SetPattern("^[0-9]{5}$");
      schema.AddStringProperty("Array article number", false);
      return schema;
    }
    std::map<std::string, std::string> ReadFactorySettings() override { return mArray.Settings(); }
    std::string WriteFactorySettings(std::map<std::string, std::string> settings) override {
      {
        std::lock_guard<std::mutex> lock(mArray.mMutex);
        mArray.mSettings = settings;
        mArray.mSerial = settings.at("Array serial number");
      }
      mArray.Note("write " + settings.at("Array serial number"));
      return settings.at("Array serial number");
    }
    void VitalizeArray() override {
      {
        std::lock_guard<std::mutex> lock(mArray.mMutex);
        mArray.mSerial.clear();
        mArray.mSettings.clear();
      }
      mArray.Note("vitalize");
    }

   private:
    DiagnosticsTestArray& mArray;
  };

  void Note(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(event);
    }
    if (onEvent) onEvent(event);
  }

  const std::string mIdentifier;
  mutable std::mutex mMutex;
  std::string mSerial;
  ZqVersion mFirmware{1, 0, 0, ""};
  std::map<std::string, std::string> mSettings;
  std::vector<std::string> mEvents;
};

// The process-wide discovery over a fake driver whose arrays the test adds.
class DiagnosticsTestDiscovery {
 public:
  DiagnosticsTestDiscovery()
      : mDriver(std::make_shared<ZqFakeMicrophoneArrayDriver>()),
        mDrivers({mDriver}),
        mDiscovery(ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true)) {}

  void Add(const std::shared_ptr<ZqMicrophoneArray>& array) { mDriver->LastDiscovery()->Add(array); }
  void Remove(const std::shared_ptr<ZqMicrophoneArray>& array) { mDriver->LastDiscovery()->Remove(array); }

 private:
  std::shared_ptr<ZqFakeMicrophoneArrayDriver> mDriver;
  ZqScopedMicrophoneArrayDrivers mDrivers;
  std::shared_ptr<ZqMicrophoneArrayDiscovery> mDiscovery;
};

// What a controller published: every snapshot and error, and the end of the task (the snapshot
// in which every phase has finished).
class DiagnosticsRecorder {
 public:
  explicit DiagnosticsRecorder(ZqDiagnosticsController& controller)
      : mController(controller),
        mState(ZqScopedConnection(controller.OnTestStateUpdated([this](RunningDiagnosticTaskInfo info) {
          std::lock_guard<std::mutex> lock(mMutex);
          mSnapshots.push_back(info);
          mChanged.notify_all();
        }))),
        mErrors(ZqScopedConnection(controller.OnDiagnosticError([this](DiagnosticError error) {
          std::lock_guard<std::mutex> lock(mMutex);
          mErrorList.push_back(error);
        }))) {}

  // Waits for the final snapshot of a task with phases, then until the controller is idle.
  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(mMutex);
    const bool ended = mChanged.wait_for(lock, std::chrono::seconds(30), [this] {
      if (mSnapshots.empty() || mSnapshots.back().phases.empty()) return false;
      for (const auto& phase : mSnapshots.back().phases) {
        if (phase.GetState() != ZqDiagnosticsPhaseInfo::PhaseStatus::Finished) return false;
      }
      return true;
    });
    lock.unlock();
    // The flag is cleared right after the final snapshot, on the worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ended && mController.IsCurrentlyRunning() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return ended && !mController.IsCurrentlyRunning();
  }

  std::vector<RunningDiagnosticTaskInfo> Snapshots() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSnapshots;
  }
  std::vector<DiagnosticError> Errors() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrorList;
  }

 private:
  ZqDiagnosticsController& mController;
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<RunningDiagnosticTaskInfo> mSnapshots;
  std::vector<DiagnosticError> mErrorList;
  ZqScopedConnection mState;
  ZqScopedConnection mErrors;
};
