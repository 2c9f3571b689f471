// The device set-up tasks of the diagnostics controller.
#include <modules/diagnostics/DiagnosticsDiscovery.h>
#include <modules/diagnostics/ZqDiagnosticsController.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqVersion.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Mode = ZqDiagnosticsController::DeviceSetupMode;

std::shared_ptr<ZqMicrophoneArray> ArrayWithIdentifier(const std::string& identifier) {
  std::shared_ptr<ZqMicrophoneArray> array = DiagnosticsDiscovery::FindArrayWithIdentifier(identifier);
  if (!array) throw std::runtime_error("No array was found with identifier " + identifier);
  return array;
}

std::shared_ptr<ZqProductionMicrophoneArray> ProductionViewOf(ZqMicrophoneArray& array) {
  std::shared_ptr<ZqProductionMicrophoneArray> production = array.GetProductionMicrophoneArray();
  if (!production) {
    throw std::runtime_error("Array " + array.GetArrayIdentifier() + " has no production interface");
  }
  return production;
}

DiagnosticTaskInfo TaskOf(Mode mode) {
  switch (mode) {
    case Mode::Full:
      return {"Morvane setup", "Write firmware and factory settings to array", DiagnosticTaskType::Action};
    case Mode::VitalizeOnly:
      return {"Network array setup", "Vitalize array", DiagnosticTaskType::Action};
    case Mode::FirmwareOnly:
      return {"Network array setup", "Write firmware to array", DiagnosticTaskType::Action};
    case Mode::FactoryOnly:
      return {"Network array setup", "Write factory settings to array", DiagnosticTaskType::Action};
  }
  throw std::runtime_error("Unknown device setup mode description");
}

void VerifyFactorySettings(ZqDiagnosticsController& controller, ZqDiagnosticsPhaseInfo& info,
                           const std::string& identifier, const ZqKeyValueList& settings) {
  const std::shared_ptr<ZqMicrophoneArray> array = ArrayWithIdentifier(identifier);
  const std::shared_ptr<ZqProductionMicrophoneArray> production = ProductionViewOf(*array);
  ZqKeyValueList schema;
  try {
    schema = production->GetFactorySettingsSchema().ToKeyValueList();
  } catch (const std::exception&) {
    ZqPrintWarning("Could not retrieve legal factory options: Skipping factory data validation");
    // The operator sees that the settings go in unchecked; a warning does not fail the phase.
    controller.LogMeasurement(info, {"Validate factory settings", "Factory settings not validated",
                                     "Factory settings validated", MeasurementResult::Warning});
    return;
  }
  const Json::Schema::ValidateResult result = Json::Schema::Validate(settings, schema);
  if (!result.Passed()) {
    throw std::runtime_error("Factory settings validation error:\n " + JsonSchemaValidationReport(result));
  }
}

}  // namespace

DiagnosticError ZqDiagnosticsController::StartDeviceSetup(std::string identifier, ZqKeyValueList factorySettings,
                                                          DeviceSetupMode mode, const std::string& firmwareFamily) {
  {
    std::lock_guard<std::mutex> lock(mRunMutex);
    if (!Claim()) return {DiagnosticErrorType::AlreadyRunning, "A diagnostics procedure is already running."};
    DiagnosticTaskInfo task;
    try {
      task = TaskOf(mode);
    } catch (...) {
      mRunning = false;
      throw;
    }
    PrepareNewTask(task);
    // Each set-up starts without a serial number: until its own factory write, its phases find
    // the array by the identifier given here, never by what an earlier set-up wrote.
    mSetupSerialNumber.clear();
    ZqDiagnosticsController* controller = this;
    // The array the later phases act on: the one just written by its serial number, else the
    // one named at the start.
    auto waitForSetupArray = [controller, identifier] {
      if (!controller->mSetupSerialNumber.empty()) {
        return DiagnosticsDiscovery::WaitForArrayWithWholeSerial(controller->mSetupSerialNumber);
      }
      return DiagnosticsDiscovery::WaitForArrayWithIdentifier(identifier);
    };
    const bool factory = mode == DeviceSetupMode::Full || mode == DeviceSetupMode::FactoryOnly;
    const bool vitalize = mode == DeviceSetupMode::Full || mode == DeviceSetupMode::VitalizeOnly;
    const bool firmware = mode == DeviceSetupMode::Full || mode == DeviceSetupMode::FirmwareOnly;
    if (factory) {
      AddPhase(ZqDiagnosticsPhase("verify_array_factory", "Verify factory settings",
                                  [controller, identifier, factorySettings](ZqDiagnosticsPhaseInfo& info) {
                                    VerifyFactorySettings(*controller, info, identifier, factorySettings);
                                  }));
    }
    if (vitalize) {
      AddPhase(ZqDiagnosticsPhase("vitalize_array", "Vitalize microphone array", [identifier](ZqDiagnosticsPhaseInfo&) {
        ProductionViewOf(*ArrayWithIdentifier(identifier))->VitalizeArray();
      }));
    }
    if (factory) {
      AddPhase(ZqDiagnosticsPhase("write_array_factory", "Write factory settings",
                                  [controller, identifier, factorySettings](ZqDiagnosticsPhaseInfo&) {
                                    // After a vitalize the array comes back without a serial number: wait for it by
                                    // name.
                                    const std::shared_ptr<ZqMicrophoneArray> array =
                                        DiagnosticsDiscovery::WaitForArrayWithIdentifier(identifier);
                                    std::map<std::string, std::string> settings;
                                    for (const auto& [key, value] : factorySettings) settings[key] = value.GetString();
                                    controller->mSetupSerialNumber =
                                        ProductionViewOf(*array)->WriteFactorySettings(settings);
                                  }));
    }
    if (firmware) {
      AddPhase(ZqDiagnosticsPhase(
          "upload_array_firmware", "Upload firmware",
          [controller, waitForSetupArray, firmwareFamily](ZqDiagnosticsPhaseInfo& info) {
            controller->SetProgress(info, 0.0f);
            controller->OnRunningTaskStateChanged();
            const std::shared_ptr<ZqMicrophoneArray> array = waitForSetupArray();
            ZqVersion version;
            if (!firmwareFamily.empty()) {
              for (const ZqMicrophoneArrayFirmware& candidate : array->ListAvailableFirmwares()) {
                if (candidate.GetFileName().find(firmwareFamily) != std::string::npos && version < candidate.version) {
                  version = candidate.version;
                }
              }
            }
            array->PerformFirmwareUpgrade(
                [controller, &info](double fraction, const std::string&) {
                  controller->SetProgress(info, static_cast<float>(fraction));
                  controller->OnRunningTaskStateChanged();
                },
                nullptr, version);
          }));
    }
    AddPhase(ZqDiagnosticsPhase("reboot_array", "Reboot array", [waitForSetupArray](ZqDiagnosticsPhaseInfo& info) {
      const std::shared_ptr<ZqMicrophoneArray> array = waitForSetupArray();
      if (!array->FullRebootSupported()) {
        info.SetManualActionRequired();
        return;
      }
      array->Reboot();
      waitForSetupArray();
    }));
  }
  try {
    StartWorkerThread();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mRunMutex);
    mRunning = false;
    throw;
  }
  return {};
}
