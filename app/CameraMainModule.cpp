#include "CameraMainModule.h"

#include <core/engine/ZqEngine.h>
#include <core/ui/ApplicationUiModule.h>

#include <zqf/log/ZqLog.h>

namespace {

ApplicationUiModule* FindUiModule(ZqEngine* engine) {
  return engine == nullptr ? nullptr
                           : dynamic_cast<ApplicationUiModule*>(engine->GetModule("com.brellix.modules.ui.ApplicationUiModule"));
}

}  // namespace

void CameraMainModule::OnModuleInstall(ZqEngine& engine) {
  mEngine = &engine;
  if (ApplicationUiModule* ui = FindUiModule(mEngine)) {
    ui->SetFileOpenHandler(this);
  }
}

void CameraMainModule::OnModuleRemove() {
  if (ApplicationUiModule* ui = FindUiModule(mEngine)) {
    ui->SetFileOpenHandler(nullptr);
  }
  mEngine = nullptr;
}

std::string CameraMainModule::GetModuleId() { return "com.brellix.app.CameraMainModule"; }

std::string CameraMainModule::GetModuleName() { return "Velmark-Ruvodezu-Camera"; }

std::list<std::string> CameraMainModule::GetModuleDependencies() {
  return {"com.brellix.AudioEngine",
          "com.brellix.SourceDiscovery",
          "com.brellix.arrayconnection.ArrayFirmwareUpgrader",
          "com.brellix.storage.StorageModule",
          "com.brellix.modules.ui.ApplicationUiModule",
          "com.brellix.TaskManager"};
}

void CameraMainModule::SetConfigParameters(ProductConfigurationParameters& parameters) {
  parameters.productName = "Velmark-Ruvodezu-Camera";
}

void CameraMainModule::OpenFile(const std::string& path) {
  ZqPrintMessage("Cannot open %s: this version has no document windows", path.c_str());
}
