#pragma once

#include <core/storage/recording/RecordingTrigger.h>
#include <core/stream/block/StreamGroupSource.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

enum class ShouldRecord : int { No = 0, Yes = 1 };

// The triggers of one source. On every toggle of any of them the callback gets whether at least
// one is active (a level, sent also when it did not change), on the toggling thread. Must not
// move while it has connections.
class SourceRecordingTriggerManager {
 public:
  explicit SourceRecordingTriggerManager(std::function<void(ShouldRecord)> callback);
  SourceRecordingTriggerManager(const SourceRecordingTriggerManager&) = delete;
  SourceRecordingTriggerManager& operator=(const SourceRecordingTriggerManager&) = delete;

  // True when an observer, in order of registration, answers true; false without observers.
  bool ShouldBeRecording() const;
  // The longest hold when every active trigger holds; none while one is on without a hold or
  // none is on.
  std::optional<ZqTimeInterval> GetRecordingHold() const;
  // Evaluates and calls the callback; its exceptions pass on.
  void ToggleRecording();
  void RemoveExpiredTriggers();
  // Drops expired observers first. Evaluates nothing: an active trigger counts from the next toggle.
  void AddRecordingTrigger(RecordingTriggerObserver observer);
  // Reports again when a trigger asks for a recording (one the source could not start while it
  // was not live); nothing otherwise, so that nothing running stops. The callback's exceptions are
  // logged.
  void AskAgainIfRecordingWanted();
  // One per observer in order of registration, expired ones not yet removed included.
  std::vector<TriggerStateSnapshot> GetTriggerStates() const;

 private:
  void HandleToggle();

  std::function<void(ShouldRecord)> mCallback;
  // Guards the lists; never held while the callback runs or while connecting.
  mutable std::mutex mMutex;
  std::vector<RecordingTriggerObserver> mObservers;
  std::vector<ZqScopedConnection> mConnections;
};

// The triggers of every source. Each report goes to the callback with the source's identifier.
// Registration, snapshots and toggles may come from any thread.
class RecordingTriggerManager {
 public:
  explicit RecordingTriggerManager(std::function<void(StreamGroupSourceIdentifier, ShouldRecord)> callback);
  RecordingTriggerManager(const RecordingTriggerManager&) = delete;
  RecordingTriggerManager& operator=(const RecordingTriggerManager&) = delete;

  // The source's entry, made when missing. Entries are never removed.
  SourceRecordingTriggerManager& AddSource(StreamGroupSourceIdentifier source);
  void AddRecordingTrigger(StreamGroupSourceIdentifier source, RecordingTriggerObserver observer);
  // For a source that has become live: SourceRecordingTriggerManager::AskAgainIfRecordingWanted.
  // Nothing for a source never added.
  void AskAgainIfRecordingWanted(const StreamGroupSourceIdentifier& source);
  // Throws std::out_of_range "unordered_map::at: key not found" for a source never added.
  std::vector<TriggerStateSnapshot> GetTriggerStates(const StreamGroupSourceIdentifier& source) const;
  // None for a source never added.
  std::optional<ZqTimeInterval> GetRecordingHold(const StreamGroupSourceIdentifier& source) const;

 private:
  std::function<void(StreamGroupSourceIdentifier, ShouldRecord)> mCallback;
  mutable std::mutex mMutex;  // guards the map (its nodes stay in place)
  std::unordered_map<StreamGroupSourceIdentifier, SourceRecordingTriggerManager> mSources;
};
