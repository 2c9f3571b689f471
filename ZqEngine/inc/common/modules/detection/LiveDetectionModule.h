#pragma once

#include <core/module/ZqEngineModule.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <memory>
#include <mutex>
#include <string>

class LiveDetection;
class SourceQueryResult;
class ZqEngine;

// The product's detection module ("com.brellix.detection.LiveDetectionModule"): once the modules
// have loaded it runs a drone detector on every live source with arrays, with classified tracks
// and record-on-detect on the storage module's recording triggers, and follows the live list.
// "ZQ_LIVE_DETECTION=off" in the environment leaves the detectors out (the module still loads).
class LiveDetectionModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.detection.LiveDetectionModule";

  LiveDetectionModule();
  ~LiveDetectionModule() override;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleDependencies() override;
  void OnModulesLoaded() override;
  void OnModulesWillBeUnLoaded() override;

  // Null until the modules have loaded, and when switched off.
  LiveDetection* GetLiveDetection() const { return mDetection.get(); }

 private:
  ZqEngine* mEngine = nullptr;
  std::shared_ptr<SourceQueryResult> mLive;
  std::shared_ptr<LiveDetection> mDetection;
  ZqScopedConnection mListConnection;
};
