/*
 * Ties the application's file-open requests to this module for as long as it is installed:
 * installing registers it as the UI module's handler, removal unregisters it. The engine pointer
 * kept between the two is what both lookups go through.
 */
#include "CameraMainModule.h"

#include <core/engine/ZqEngine.h>
#include <core/task/TaskManager.h>
#include <core/ui/ApplicationUiModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>
#include <modules/storage/StorageModule.h>

#include <zqf/log/ZqLog.h>

namespace {

// Gives null both without an engine and when the lookup finds no UI module, so one test at the
// caller covers both cases.
ApplicationUiModule* FindUiModule(ZqEngine* engine) {
  return engine == nullptr ? nullptr : FindModule<ApplicationUiModule>(*engine);
}

}  // namespace

void CameraMainModule::OnModuleInstall(ZqEngine& engine) {
  mEngine = &engine;
  if (ApplicationUiModule* ui = FindUiModule(mEngine)) {
    ui->SetFileOpenHandler(this);
  }
}

void CameraMainModule::OnModuleRemove() {
  // Looked up before mEngine is cleared: afterwards the lookup would give null and the handler
  // would stay registered.
  if (ApplicationUiModule* ui = FindUiModule(mEngine)) {
    ui->SetFileOpenHandler(nullptr);
  }
  mEngine = nullptr;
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
