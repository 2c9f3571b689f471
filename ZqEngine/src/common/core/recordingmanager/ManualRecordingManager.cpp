/*
 * Switches manual recording on and off per source and stores each change, so that it can be picked
 * up again later. Each source gets one manual trigger, created and registered on its first start
 * and then kept for reuse. The public methods take mMutex and leave the work to helpers that do
 * not lock, as a std::mutex must not be locked twice by the same thread. For the same reason, code
 * called from the helpers must not call back into these methods on that thread.
 */
#include <core/recordingmanager/ManualRecordingManager.h>

#include <core/source/query/SourceQueryResult.h>
#include <core/storage/recording/PersistedRecordingStates.h>
#include <zqf/error/ZqException.h>

#include <utility>

ManualRecordingManager::ManualRecordingManager(std::shared_ptr<RecordingTriggerManager> triggerManager,
                                               std::shared_ptr<SourceQueryResult> liveSources)
    : mTriggerManager(std::move(triggerManager)), mLiveSources(std::move(liveSources)) {
  if (!mTriggerManager || !mLiveSources) {
    throw ZqException(ZqErrorKind::InvalidInput, "ManualRecordingManager got nullptr in ctor");
  }
  mTriggers.max_load_factor(1.0F);
}

ManualRecordingManager::~ManualRecordingManager() {
  PersistedRecordingStates::ResetAllStates();
  // The triggers still on turn themselves off as they go; the recording manager has stopped.
  mTriggers.clear();
}

void ManualRecordingManager::StartManualRecording(const StreamGroupSourceIdentifier& source) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!source.empty()) {
    StartSingleSource(source);
    return;
  }
  // An empty identifier stands for all sources that are live at this moment; sources that appear
  // later are not included.
  for (const auto& live : mLiveSources->GetStreamGroupSources()) StartSingleSource(live->GetUniqueIdentifier());
}

void ManualRecordingManager::StopManualRecording(const StreamGroupSourceIdentifier& source) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!source.empty()) {
    StopSingleSource(source);
    return;
  }
  for (const auto& live : mLiveSources->GetStreamGroupSources()) StopSingleSource(live->GetUniqueIdentifier());
}

// Unlike StartManualRecording, this does not expand an empty identifier to all live sources.
void ManualRecordingManager::StartManualRecordingForSingleSource(const StreamGroupSourceIdentifier& source) {
  std::lock_guard<std::mutex> lock(mMutex);
  StartSingleSource(source);
}

void ManualRecordingManager::StopManualRecordingForSingleSource(const StreamGroupSourceIdentifier& source) {
  std::lock_guard<std::mutex> lock(mMutex);
  StopSingleSource(source);
}

void ManualRecordingManager::StopAllRecordings() {
  std::lock_guard<std::mutex> lock(mMutex);
  PersistedRecordingStates::ResetAllStates();
}

// Call with mMutex held. The returned reference points into mTriggers, so it is only good while
// the entry stays there.
RecordingTrigger& ManualRecordingManager::AddManualTrigger(const StreamGroupSourceIdentifier& source) {
  auto [entry, inserted] =
      mTriggers.try_emplace(source, RecordingTrigger(TriggerType::Manual, TriggerIdentifier("manual")));
  // The observer is taken from the trigger stored in the map, not from the temporary passed to
  // try_emplace, and only a new entry is registered.
  if (inserted) mTriggerManager->AddRecordingTrigger(entry->first, entry->second.GetTriggerObserver());
  return entry->second;
}

void ManualRecordingManager::StartSingleSource(const StreamGroupSourceIdentifier& source) {
  auto found = mTriggers.find(source);
  RecordingTrigger& trigger = found != mTriggers.end() ? found->second : AddManualTrigger(source);
  // The trigger is switched before the state is stored, so if switching throws, no recording state
  // is saved.
  trigger.ToggleRecording(true);
  PersistedRecordingStates::Store(source, StorageRecordingStatus::Recording());
}

void ManualRecordingManager::StopSingleSource(const StreamGroupSourceIdentifier& source) {
  auto found = mTriggers.find(source);
  // A source never started here has no trigger, and its stored state is left as it is.
  if (found == mTriggers.end()) return;
  found->second.ToggleRecording(false);
  PersistedRecordingStates::Store(source, StorageRecordingStatus::NotRecording());
}
