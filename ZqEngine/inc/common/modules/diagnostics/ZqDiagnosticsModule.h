#pragma once

#include <core/module/ZqEngineModule.h>

#include <zqf/signal/ZqSignal.h>

#include <list>
#include <memory>
#include <string>

class WduDiagnosticsController;
class ZqCalibrationController;
class ZqCameraTestController;
class ZqDiagnosticsController;
class ZqMicrophoneTestController;
class ZqServerDiscovery;
struct RunningDiagnosticTaskInfo;

// The engine module through which the diagnostics are reached: once every module has loaded it
// creates the diagnostics, handheld unit, calibration, microphone test and camera test
// controllers and a running
// discovery of recording servers, and hands out shares of them. No roles, no dependencies, no
// command handler. The hooks run on the engine's loading thread; the getters afterwards from any
// thread (empty pointers before the modules have loaded).
class ZqDiagnosticsModule final : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.ZqDiagnosticsModule";

  ZqDiagnosticsModule();
  // Waits for a diagnostic task still running when this held the last share of the controller.
  ~ZqDiagnosticsModule() override;

  static std::string ModuleId() { return kModuleId; }

  void OnModuleInstall(ZqEngine& engine) override;
  // Stops the server discovery; the controllers stay.
  void OnModuleRemove() override;
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "ZqDiagnosticsModule"; }
  std::list<std::string> GetModuleDependencies() override { return {}; }
  void OnModulesLoaded() override;
  void OnModulesWillBeUnLoaded() override;

  std::shared_ptr<ZqDiagnosticsController> GetDiagnosticsController() const;
  std::shared_ptr<WduDiagnosticsController> GetWduDiagnosticsController() const;
  std::shared_ptr<ZqCalibrationController> GetCalibrationController() const;
  std::shared_ptr<ZqMicrophoneTestController> GetMicrophoneTestController() const;
  std::shared_ptr<ZqCameraTestController> GetCameraTestController() const;
  std::shared_ptr<ZqServerDiscovery> GetWduDiscovery() const;
  // The controller's task-state signal; only after the modules have loaded.
  ZqConnection ConnectToTestStateUpdated(const ZqSlot<void(RunningDiagnosticTaskInfo)>& slot);

 private:
  ZqEngine* mEngine = nullptr;
  // Released in reverse order: the discovery first, the diagnostics controller last.
  std::shared_ptr<ZqDiagnosticsController> mDiagnosticsController;
  std::shared_ptr<WduDiagnosticsController> mWduDiagnosticsController;
  std::shared_ptr<ZqCalibrationController> mCalibrationController;
  std::shared_ptr<ZqMicrophoneTestController> mMicrophoneTestController;
  std::shared_ptr<ZqCameraTestController> mCameraTestController;
  std::shared_ptr<ZqServerDiscovery> mWduDiscovery;
};
