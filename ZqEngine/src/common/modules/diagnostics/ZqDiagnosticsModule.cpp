#include <modules/diagnostics/ZqDiagnosticsModule.h>

#include <modules/diagnostics/ZqDiagnosticsController.h>

ZqDiagnosticsModule::ZqDiagnosticsModule() = default;

ZqDiagnosticsModule::~ZqDiagnosticsModule() = default;

void ZqDiagnosticsModule::OnModuleInstall(ZqEngine& engine) { mEngine = &engine; }

void ZqDiagnosticsModule::OnModuleRemove() {}

void ZqDiagnosticsModule::OnModulesLoaded() {
  mDiagnosticsController = std::make_shared<ZqDiagnosticsController>(mEngine);
}

void ZqDiagnosticsModule::OnModulesWillBeUnLoaded() {}

std::shared_ptr<ZqDiagnosticsController> ZqDiagnosticsModule::GetDiagnosticsController() const {
  return mDiagnosticsController;
}

ZqConnection ZqDiagnosticsModule::ConnectToTestStateUpdated(const ZqSlot<void(RunningDiagnosticTaskInfo)>& slot) {
  return mDiagnosticsController->OnTestStateUpdated(slot);
}
