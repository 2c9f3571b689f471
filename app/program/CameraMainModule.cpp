/*
 * Starts the simulated array on a pool thread after the modules have loaded and ends that start
 * before they go. OnModulesLoaded leaves a future in mStarting that becomes ready when
 * StartSimulatedArray returns; StopStarting raises a shared flag, which the opening polls through
 * a callback, and then waits on that future. The pool thread reads mEngine, so installation must
 * come before loading, and removal waits before it clears the pointer.
 */
#include "CameraMainModule.h"

#include <core/engine/ZqEngine.h>
#include <core/task/TaskManager.h>
#include <core/ui/ApplicationUiModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/DemoSimulation.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>
#include <modules/storage/StorageModule.h>

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <exception>
#include <filesystem>
#include <utility>

namespace {

ApplicationUiModule* FindUiModule(ZqEngine* engine) {
  return engine == nullptr ? nullptr : FindModule<ApplicationUiModule>(*engine);
}

// The program's read-only data, beside its executable's folder as the build and the
// installation lay it out.
std::filesystem::path ProgramDataFolder() {
  const std::filesystem::path executable = ZqPlatform::GetInstance()->GetProductExecutablePath("");
  // The path is joined and tidied as text only, without touching the disk: with a relative part
  // such as ../data, /opt/app/bin/../data becomes /opt/app/data.
  return (executable.parent_path() / ZQ_APP_DATA_FROM_BIN).lexically_normal();
}

}  // namespace

CameraMainModule::CameraMainModule(SimulatorOptions simulator) : mSimulator(std::move(simulator)) {}

void CameraMainModule::OnModuleInstall(ZqEngine& engine) {
  mEngine = &engine;
  if (ApplicationUiModule* ui = FindUiModule(mEngine)) {
    ui->SetFileOpenHandler(this);
  }
}

void CameraMainModule::OnModuleRemove() {
  StopStarting();
  if (ApplicationUiModule* ui = FindUiModule(mEngine)) {
    ui->SetFileOpenHandler(nullptr);
  }
  mEngine = nullptr;
}

void CameraMainModule::OnModulesLoaded() {
  // Shared so that the lambda stays copyable: it is passed to the pool and must still be there for
  // the fallback call below.
  auto started = std::make_shared<std::promise<void>>();
  mStarting = started->get_future();
  auto start = [this, started] {
    StartSimulatedArray();
    started->set_value();
  };
  try {
    ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).RunFunction(start, "Simulated array start");
  } catch (const std::exception& error) {
    // Without a pool thread the start runs here and holds up the caller until it is done; the
    // future is then already ready when StopStarting waits.
    ZqPrintError("Cannot start the simulated array in the background (%s): starting it here", error.what());
    start();
  }
}

void CameraMainModule::OnModulesWillBeUnLoaded() { StopStarting(); }

void CameraMainModule::StopStarting() {
  // Raised before the wait, which would otherwise last until the whole opening is done.
  mGiveUpStarting->store(true);
  // The future is invalid when no start was made or an earlier call already waited, so a second
  // call, from OnModuleRemove after OnModulesWillBeUnLoaded, passes straight through.
  if (mStarting.valid()) {
    mStarting.wait();
    mStarting = {};
  }
}

void CameraMainModule::StartSimulatedArray() {
  if (!mSimulator.enabled) {
    ZqPrintMessage("Simulated array turned off (--no-simulator)");
    return;
  }
  SourceDiscoveryModule* sources = mEngine == nullptr ? nullptr : FindModule<SourceDiscoveryModule>(*mEngine);
  if (sources == nullptr) {
    return;
  }
  std::filesystem::path recording;
  if (mSimulator.recording) {
    recording = *mSimulator.recording;
  } else {
    try {
      recording = DemoSimulation::Install(ProgramDataFolder() / DemoSimulation::kFolderName);
    } catch (const std::exception& error) {
      ZqPrintError("Cannot install the demo simulation: %s", error.what());
      return;
    }
  }
  ZqPrintMessage("Starting the simulated array on %s", recording.c_str());
  // The callback holds the flag itself and not this module, so it stays valid however long the
  // receiver keeps it; true means give up.
  const std::shared_ptr<std::atomic<bool>> giveUp = mGiveUpStarting;
  sources->StartSimulator(recording, [giveUp](double) { return giveUp->load(); });
}

std::string CameraMainModule::GetModuleId() { return kModuleId; }

std::string CameraMainModule::GetModuleName() { return "Velmark-Ruvodezu-Camera"; }

std::list<std::string> CameraMainModule::GetModuleDependencies() {
  return {AudioEngine::kModuleId,
          SourceDiscoveryModule::kModuleId,
          ArrayFirmwareUpgraderModule::kModuleId,
          StorageModule::kModuleId,
          ApplicationUiModule::kModuleId,
          TaskManager::kModuleId};
}

void CameraMainModule::SetConfigParameters(ProductConfigurationParameters& parameters) {
  parameters.productName = "Velmark-Ruvodezu-Camera";
}

void CameraMainModule::OpenFile(const std::string& path) {
  ZqPrintMessage("Cannot open %s: this version has no document windows", path.c_str());
}
