#pragma once

#include <core/module/ZqEngineModule.h>

#include <zqf/signal/ZqSignal.h>

#include <list>
#include <memory>
#include <string>

class ZqDiagnosticsController;
struct RunningDiagnosticTaskInfo;

// The engine module through which the diagnostics are reached: it creates the diagnostics
// controller once every module has loaded and hands out shares of it. No roles, no
// dependencies, no command handler. The hooks run on the engine's loading thread; the getters
// afterwards from any thread (an empty pointer before the modules have loaded).
class ZqDiagnosticsModule final : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.ZqDiagnosticsModule";

  ZqDiagnosticsModule();
  // Waits for a diagnostic task still running when this held the last share of the controller.
  ~ZqDiagnosticsModule() override;

  static std::string ModuleId() { return kModuleId; }

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "ZqDiagnosticsModule"; }
  std::list<std::string> GetModuleDependencies() override { return {}; }
  void OnModulesLoaded() override;
  void OnModulesWillBeUnLoaded() override;

  std::shared_ptr<ZqDiagnosticsController> GetDiagnosticsController() const;
  // The controller's task-state signal; only after the modules have loaded.
  ZqConnection ConnectToTestStateUpdated(const ZqSlot<void(RunningDiagnosticTaskInfo)>& slot);

 private:
  ZqEngine* mEngine = nullptr;
  std::shared_ptr<ZqDiagnosticsController> mDiagnosticsController;
};
