/*
 * Keeps live detection running on the sources that discovery currently finds. Once the modules are
 * loaded, it builds the detection, asks discovery for a live list and feeds the list's stream
 * groups to the detection, first directly and then upon list updates. Unloading cuts the update
 * connection before it drops the detection and the list. Without an engine, without source
 * discovery or when switched off by the environment, nothing is started.
 */
#include <modules/detection/LiveDetectionModule.h>

#include <core/detection/classification/LiveDetection.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/storage/StorageModule.h>

#include <zqf/log/ZqLog.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// Only the exact lower-case value off counts; unset, empty or OFF leaves detection on.
bool SwitchedOff() {
  const char* value = std::getenv("ZQ_LIVE_DETECTION");
  return value != nullptr && std::strcmp(value, "off") == 0;
}

}  // namespace

LiveDetectionModule::LiveDetectionModule() = default;
LiveDetectionModule::~LiveDetectionModule() = default;

void LiveDetectionModule::OnModuleInstall(ZqEngine& engine) { mEngine = &engine; }

// Runs the unload step itself, so removal also works when no unload came first; running it twice
// changes nothing.
void LiveDetectionModule::OnModuleRemove() {
  OnModulesWillBeUnLoaded();
  mEngine = nullptr;
}

std::string LiveDetectionModule::GetModuleId() { return kModuleId; }

std::string LiveDetectionModule::GetModuleName() { return "Live detection"; }

std::list<std::string> LiveDetectionModule::GetModuleDependencies() {
  return {SourceDiscoveryModule::kModuleId, StorageModule::kModuleId};
}

void LiveDetectionModule::OnModulesLoaded() {
  if (mEngine == nullptr) return;
  if (SwitchedOff()) {
    ZqPrintMessage("LiveDetectionModule: live detection is switched off (ZQ_LIVE_DETECTION=off)");
    return;
  }
  SourceDiscoveryModule* discovery = FindModule<SourceDiscoveryModule>(*mEngine);
  if (discovery == nullptr || !discovery->GetSourceDiscovery()) {
    ZqPrintWarning("LiveDetectionModule: no source discovery, no live detection");
    return;
  }
  StorageModule* storage = FindModule<StorageModule>(*mEngine);
  // Storage is optional here: without it or its recording manager, detection gets a null trigger
  // manager.
  const std::shared_ptr<RecordingManager> recordings = storage == nullptr ? nullptr : storage->GetRecordingManager();
  try {
    mDetection = std::make_shared<LiveDetection>(recordings ? recordings->GetRecordingTriggerManager() : nullptr,
                                                 LiveDetection::Options{});
    mLive = discovery->GetSourceDiscovery()->AskForLiveSources(DiscoveryOptions{true, false, false, true});
    // Weak pointers, since the callback is connected to the list: a strong pointer to the list
    // could keep it alive through itself. An update that arrives after the release finds nothing
    // to lock and does nothing.
    const std::weak_ptr<LiveDetection> detection = mDetection;
    const std::weak_ptr<SourceQueryResult> live = mLive;
    mListConnection = mLive->ConnectToListUpdated([detection, live] {
      const std::shared_ptr<LiveDetection> running = detection.lock();
      const std::shared_ptr<SourceQueryResult> list = live.lock();
      if (running && list) running->UpdateSources(list->GetStreamGroupSources());
    });
    // Hands over the sources already listed, which no later update need announce.
    mDetection->UpdateSources(mLive->GetStreamGroupSources());
  } catch (const std::exception& error) {
    ZqPrintError("LiveDetectionModule: live detection could not start: %s", error.what());
    mListConnection = ZqScopedConnection();
    mDetection.reset();
  }
}

void LiveDetectionModule::OnModulesWillBeUnLoaded() {
  mListConnection = ZqScopedConnection();
  mDetection.reset();
  mLive.reset();
}
