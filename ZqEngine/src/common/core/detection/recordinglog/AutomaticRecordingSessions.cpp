#include <core/detection/recordinglog/AutomaticRecordingSessions.h>

#include <core/detection/recordinglog/AutomaticRecordingManagerLog.h>
#include <core/recordingmanager/RecordingManager.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <optional>

struct AutomaticRecordingSessions::Shared {
  struct Open {
    ZqTimestamp start;
    bool recording = true;
  };
  std::mutex mutex;
  std::map<std::string, Open> open;
  std::shared_ptr<AutomaticRecordingManagerLogInterface> log;

  void OnState(const RecordingSourceState& state) {
    const bool recording = state.recordingState == StorageRecordingStatus::Recording() ||
                           state.recordingState == StorageRecordingStatus::StartingRecording();
    const bool automatic = std::any_of(
        state.triggerStates.begin(), state.triggerStates.end(),
        [](const TriggerStateSnapshot& trigger) { return trigger.active && trigger.type != TriggerType::Manual; });
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = open.find(state.sourceIdentifier);
    if (found == open.end()) {
      if (recording && automatic) open.emplace(state.sourceIdentifier, Open{ZqTimestamp::Now(), true});
    } else {
      found->second.recording = recording;
    }
  }

  void OnClosed(const std::string& source, const std::vector<std::string>& paths) {
    std::optional<ScopedRecordingDescription> session;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const auto found = open.find(source);
      if (found == open.end()) return;
      const ZqTimestamp now = ZqTimestamp::Now();
      session = ScopedRecordingDescription{paths, found->second.start, now};
      // A recording that goes on in a new file starts the next session.
      if (found->second.recording) {
        found->second.start = now;
      } else {
        open.erase(found);
      }
    }
    try {
      log->OnRecordingDone(*session);
    } catch (const std::exception& error) {
      ZqPrintError("Could not log the automatic recording session of %s: %s", source.c_str(), error.what());
    }
  }
};

AutomaticRecordingSessions::AutomaticRecordingSessions(RecordingManagerInterface& recordings,
                                                       std::shared_ptr<AutomaticRecordingManagerLogInterface> log)
    : mShared(std::make_shared<Shared>()) {
  mShared->log = std::move(log);
  std::weak_ptr<Shared> weak = mShared;
  mConnections.emplace_back(recordings.ConnectToRecordingSourceStateChanged(
      [weak](const RecordingSourceState& state, const std::vector<RecordingSourceState>&) {
        if (const auto shared = weak.lock()) shared->OnState(state);
      }));
  mConnections.emplace_back(recordings.ConnectToRecordingsClosed(
      [weak](const StreamGroupSourceIdentifier& source, const std::vector<std::string>& paths) {
        if (const auto shared = weak.lock()) shared->OnClosed(source, paths);
      }));
}

AutomaticRecordingSessions::~AutomaticRecordingSessions() = default;
