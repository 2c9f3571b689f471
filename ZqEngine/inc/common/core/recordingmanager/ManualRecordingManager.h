#pragma once

#include <core/storage/recording/RecordingTrigger.h>
#include <core/storage/recording/RecordingTriggerManager.h>
#include <core/stream/block/StreamGroupSource.h>

#include <memory>
#include <mutex>
#include <unordered_map>

class SourceQueryResult;

// The user's switch for recording a source (or, with the empty identifier, every live source).
class ManualRecordingManagerInterface {
 public:
  virtual ~ManualRecordingManagerInterface() = default;
  virtual void StartManualRecording(const StreamGroupSourceIdentifier& source) = 0;
  virtual void StopManualRecording(const StreamGroupSourceIdentifier& source) = 0;
};

// Switches each source's manual trigger ("manual") and keeps every choice in the persisted
// recording states, from which recording resumes after a crash or power loss. A source's trigger
// is made at its first start and kept until the manager goes; destruction forgets the persisted
// states and turns the triggers off.
//
// Threads: any. One lock serialises the operations (the API's command thread and pool threads
// meet here), held while the trigger's report reaches the recording manager and the state is
// stored; a trigger callback must not call back into this manager.
class ManualRecordingManager : public ManualRecordingManagerInterface {
 public:
  ManualRecordingManager(std::shared_ptr<RecordingTriggerManager> triggerManager,
                         std::shared_ptr<SourceQueryResult> liveSources);
  ~ManualRecordingManager() override;
  ManualRecordingManager(const ManualRecordingManager&) = delete;
  ManualRecordingManager& operator=(const ManualRecordingManager&) = delete;

  // The empty identifier addresses every live source, in the list's order; a failure for one
  // ends the loop.
  void StartManualRecording(const StreamGroupSourceIdentifier& source) override;
  void StopManualRecording(const StreamGroupSourceIdentifier& source) override;
  void StartManualRecordingForSingleSource(const StreamGroupSourceIdentifier& source);
  // Nothing for a source never started.
  void StopManualRecordingForSingleSource(const StreamGroupSourceIdentifier& source);
  // Forgets the persisted states only; triggers and recordings stay as they are.
  void StopAllRecordings();

 private:
  RecordingTrigger& AddManualTrigger(const StreamGroupSourceIdentifier& source);
  void StartSingleSource(const StreamGroupSourceIdentifier& source);
  void StopSingleSource(const StreamGroupSourceIdentifier& source);

  std::shared_ptr<RecordingTriggerManager> mTriggerManager;
  std::shared_ptr<SourceQueryResult> mLiveSources;
  std::mutex mMutex;
  std::unordered_map<StreamGroupSourceIdentifier, RecordingTrigger> mTriggers;
};
