#include <modules/diagnostics/ZqDiagnosticsModule.h>

#include <modules/diagnostics/WduDiagnosticsController.h>
#include <modules/diagnostics/ZqCalibrationController.h>
#include <modules/diagnostics/ZqCameraTestController.h>
#include <modules/diagnostics/ZqDiagnosticsController.h>
#include <modules/diagnostics/ZqMicrophoneTestController.h>

#include <core/serverclient/facade/ZqServerDiscovery.h>

ZqDiagnosticsModule::ZqDiagnosticsModule() = default;

ZqDiagnosticsModule::~ZqDiagnosticsModule() = default;

void ZqDiagnosticsModule::OnModuleInstall(ZqEngine& engine) { mEngine = &engine; }

void ZqDiagnosticsModule::OnModuleRemove() {
  if (mWduDiscovery && mWduDiscovery->IsRunning()) mWduDiscovery->StopServerDiscovery();
}

void ZqDiagnosticsModule::OnModulesLoaded() {
  // A constructor that throws leaves the objects made before it in place.
  mDiagnosticsController = std::make_shared<ZqDiagnosticsController>(mEngine);
  mWduDiagnosticsController = std::make_shared<WduDiagnosticsController>();
  // A QA run interrupted by a reboot resumes from the backup staged at this start.
  mWduDiagnosticsController->StageTrunnelBackup();
  mCalibrationController = std::make_shared<ZqCalibrationController>(mEngine);
  mMicrophoneTestController = std::make_shared<ZqMicrophoneTestController>(mEngine);
  mCameraTestController = std::make_shared<ZqCameraTestController>(mEngine);
  mWduDiscovery = std::make_shared<ZqServerDiscovery>();
  mWduDiscovery->StartServerDiscovery();
}

void ZqDiagnosticsModule::OnModulesWillBeUnLoaded() {}

std::shared_ptr<ZqDiagnosticsController> ZqDiagnosticsModule::GetDiagnosticsController() const {
  return mDiagnosticsController;
}

std::shared_ptr<WduDiagnosticsController> ZqDiagnosticsModule::GetWduDiagnosticsController() const {
  return mWduDiagnosticsController;
}

std::shared_ptr<ZqCalibrationController> ZqDiagnosticsModule::GetCalibrationController() const {
  return mCalibrationController;
}

std::shared_ptr<ZqMicrophoneTestController> ZqDiagnosticsModule::GetMicrophoneTestController() const {
  return mMicrophoneTestController;
}

std::shared_ptr<ZqCameraTestController> ZqDiagnosticsModule::GetCameraTestController() const {
  return mCameraTestController;
}

std::shared_ptr<ZqServerDiscovery> ZqDiagnosticsModule::GetWduDiscovery() const { return mWduDiscovery; }

ZqConnection ZqDiagnosticsModule::ConnectToTestStateUpdated(const ZqSlot<void(RunningDiagnosticTaskInfo)>& slot) {
  return mDiagnosticsController->OnTestStateUpdated(slot);
}
