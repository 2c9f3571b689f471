#pragma once

#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/storage/recording/Recording.h>
#include <core/storage/recording/RecordingTrigger.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/storage/writer/StreamsWriterSynchronizer.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/time/ZqTimeInterval.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// One open recording.
struct RecordingInfo {
  StreamGroupSourceIdentifier sourceIdentifier;
  std::string filePath;           // the current file
  ZqTimeInterval recordedLength;  // all files of the recording together
  ZqTimeInterval segmentLength;   // the current file
};

// The announced recording state of one source. The lengths are zero without an open recording;
// the recording manager fills in the trigger states.
struct RecordingSourceState {
  StreamGroupSourceIdentifier sourceIdentifier;
  StorageRecordingStatus recordingState = StorageRecordingStatus::NotRecording();
  ZqTimeInterval recordedLength;
  ZqTimeInterval segmentLength;
  std::vector<TriggerStateSnapshot> triggerStates;
};

// What the recordings themselves call: handed on to every recording, run on the thread that
// raises them (the recording tasks' queue for the attributes, a writer's thread for the others).
struct RecordingSignalHandler {
  std::function<void(ZqKeyValueList&)> AddRecordingAttributesSignal;
  std::function<void(const std::exception&)> MediaFileExceptionSignal;
  std::function<void(const StreamGroupSourceIdentifier&, WriteStatus)> WriteStatusChangedSignal;
};

// What the recording tasks tell the recording manager.
struct RecordingManagerSignalHandler {
  // A file of the source was closed: the list holds its path.
  std::function<void(const StreamGroupSourceIdentifier&, const std::vector<std::string>&)> RecordingClosedSignal;
  // Once per announced source, with the states of all open recordings.
  std::function<void(const RecordingSourceState&, std::vector<RecordingSourceState>)> SourceStateChangedSignal;
  // Starting a recording failed with a file-system error on a partition of this drive.
  std::function<void(const ZqStorageManager::StorageDrive&)> MalfunctioningDriveSignal;
};

using RecordingSources = std::vector<std::shared_ptr<StreamGroupSource>>;

// The per-source recording machinery: for each source at most one armed recording (made ahead
// of time so that it already keeps the source's pre-buffer) and at most one open recording; the
// recording state of every source seen, announced at each change; the temporary-disable switch;
// the recording-encryption key, kept as a key pair in "encryption" of the platform's settings
// folder so that encryption stays on across restarts.
//
// Threads: no lock. Every operation runs on the recording task executor's serial queue, one at a
// time; the manager callbacks are called on that thread in the middle of the operation.
// Errors: a source that cannot start is logged and counts as not started; errors of arming and
// of closing end the operation and reach its caller.
class RecordingManagerTasks {
 public:
  // The key pair maker SetEncryptionPassword uses (a 4096-bit pair into the options' folder).
  using KeyPairGenerator = std::function<void(const ZqCryptoUtils::RsaKeyPairOptions&)>;

  // Makes SetEncryptionPassword use `generator` while it lives (tests). One at a time.
  class ScopedKeyPairGeneratorOverride {
   public:
    explicit ScopedKeyPairGeneratorOverride(KeyPairGenerator generator);
    ~ScopedKeyPairGeneratorOverride();
    ScopedKeyPairGeneratorOverride(const ScopedKeyPairGeneratorOverride&) = delete;
    ScopedKeyPairGeneratorOverride& operator=(const ScopedKeyPairGeneratorOverride&) = delete;
  };

  // All six callbacks must be set. Loads the stored key pair, when there is one.
  RecordingManagerTasks(unsigned long long memoryLimit, Recording::Options options,
                        RecordingSignalHandler recordingSignalHandler,
                        RecordingManagerSignalHandler managerSignalHandler);
  ~RecordingManagerTasks();
  RecordingManagerTasks(const RecordingManagerTasks&) = delete;
  RecordingManagerTasks& operator=(const RecordingManagerTasks&) = delete;

  // Nothing while recording is disabled. Announces "StartingRecording" for every source, opens
  // each one's armed recording (or a new one on the partition), then announces "Recording" for
  // the sources that opened and "Not recording" for those that did not; a source that failed
  // keeps no open recording.
  void StartRecording(const RecordingSources& sources, const StoragePartition& partition,
                      Recording::IncludePreBuffer includePreBuffer);
  // Stops the source ("StoppingRecording", then "Not recording", also when it had no recording)
  // and arms the given sources that are not recording, when a partition is given. The closed
  // file's path; empty when there was none or it was deleted for having no recorded time.
  std::string StopRecordingAndRearm(const StreamGroupSourceIdentifier& source, Recording::DiscardFifo discard,
                                    const RecordingSources& sources, const std::optional<StoragePartition>& partition);
  // The paths of the closed files, one per stopped recording (empty ones included).
  std::vector<std::string> StopRecordingAllSources(Recording::DiscardFifo discard);
  std::vector<std::string> StopRecordingAllSourcesAndRearm(Recording::DiscardFifo discard,
                                                           const RecordingSources& sources,
                                                           const std::optional<StoragePartition>& partition);
  // Stops every recording, arms the given sources anew on the partition and starts again those of
  // them that were recording, with their pre-buffers.
  void RestartRecording(const RecordingSources& sources, const StoragePartition& partition);
  // Stops the recordings and drops the armed ones of the sources not in the list.
  void StopRecordingExpiredSources(const std::vector<StreamGroupSourceIdentifier>& existing);
  // Announces the source's state again: "Recording" with an open recording, else "Not recording".
  void FireRecordingChangedEvent(const StreamGroupSourceIdentifier& source);

  // The source's open recording ends `length` of its own time after its newest block (see
  // Recording::Hold); nothing without an open recording or while it holds already.
  void HoldRecording(const StreamGroupSourceIdentifier& source, ZqTimeInterval length, std::function<void()> onReached);
  void ReleaseRecordingHold(const StreamGroupSourceIdentifier& source);
  // The source's open recording holds at most `length` from its first block (see
  // Recording::LimitLength); false, with nothing done, without an open recording.
  bool LimitRecordingLength(const StreamGroupSourceIdentifier& source, ZqTimeInterval length);
  // An open recording whose hold is set and not yet reached.
  bool IsRecordingHeld(const StreamGroupSourceIdentifier& source) const;
  // Stops the source's open recording as StopRecordingAndRearm does when its hold was reached;
  // empty and nothing done otherwise.
  std::string StopHeldRecordingAndRearm(const StreamGroupSourceIdentifier& source, const RecordingSources& sources,
                                        const std::optional<StoragePartition>& partition);

  // False without an open recording. The closed file goes to RecordingClosedSignal.
  bool SwapToNewFile(const StreamGroupSourceIdentifier& source);
  // SwapToNewFile for a slice: a current file that has received more than the interval ends
  // where it reached it.
  bool SliceToNewFile(const StreamGroupSourceIdentifier& source, ZqTimeInterval interval);
  bool SwapToNewPartition(const StreamGroupSourceIdentifier& source, const StoragePartition& partition);

  // True (disabled) only while nothing records; a call while recording lifts an earlier disable.
  bool TemporarilyDisableRecording();
  void ReenableRecording();

  std::vector<RecordingInfo> GetActiveRecordings() const;
  // "Not recording" for a source never seen.
  StorageRecordingStatus GetRecordingState(const StreamGroupSourceIdentifier& source) const;
  ZqTimeInterval GetPreBufferLength(const StreamGroupSourceIdentifier& source) const;
  // Stores the length; an armed recording on the same partition takes it at once, any other
  // arming is redone (or dropped without a partition); an open recording keeps its length.
  void SetPreBufferLength(ZqTimeInterval length, const std::shared_ptr<StreamGroupSource>& source,
                          const std::optional<StoragePartition>& partition);

  // Makes a new key pair under the password and encrypts every recording opened afterwards with
  // it; running recordings go on in new files when a partition is given. The old pair stays, in
  // the folder and in use, until the new one is made and read back: a failure throws and leaves
  // encryption as it was.
  void SetEncryptionPassword(const std::string& password, const RecordingSources& sources,
                             const std::optional<StoragePartition>& partition);
  void RemoveEncryptionPassword(const RecordingSources& sources, const std::optional<StoragePartition>& partition);
  bool HasEncryptionEnabled() const;

  // The folder of the stored key pair.
  const std::filesystem::path& GetKeyFolder() const { return mKeyFolder; }

 private:
  void ArmSources(const RecordingSources& sources, const std::optional<StoragePartition>& partition);
  void SignalRecordingStateChanged(const std::vector<StreamGroupSourceIdentifier>& sources,
                                   const StorageRecordingStatus& status) const;
  void SetRecordingStateForSources(const std::vector<StreamGroupSourceIdentifier>& sources,
                                   const StorageRecordingStatus& status);
  bool StartRecordingSource(const std::shared_ptr<StreamGroupSource>& source, const StoragePartition& partition,
                            Recording::IncludePreBuffer includePreBuffer);
  void ActivatePendingRecording(const std::shared_ptr<StreamGroupSource>& source, const StoragePartition& partition,
                                Recording::IncludePreBuffer includePreBuffer);
  std::unique_ptr<Recording> LoosenPendingAndCreateNewPending(const std::shared_ptr<StreamGroupSource>& source,
                                                              const StoragePartition& partition);
  std::unique_ptr<Recording> CreateRecording(const std::shared_ptr<StreamGroupSource>& source,
                                             const StoragePartition& partition);
  std::string StopRecording(const StreamGroupSourceIdentifier& source, Recording::DiscardFifo discard);
  std::string CloseActiveRecording(const StreamGroupSourceIdentifier& source, Recording::DiscardFifo discard);
  std::unique_ptr<Recording> RemoveActiveRecording(const StreamGroupSourceIdentifier& source);
  void ClosePendingRecording(const StreamGroupSourceIdentifier& source);
  void RemovePendingRecording(const StreamGroupSourceIdentifier& source);
  bool SourceActive(const StreamGroupSourceIdentifier& source) const;

  unsigned long long mMemoryLimit;
  Recording::Options mOptions;
  RecordingSignalHandler mRecordingSignalHandler;
  RecordingManagerSignalHandler mManagerSignalHandler;
  std::filesystem::path mKeyFolder;
  std::optional<ZqCryptoUtils::StoredRsaKey> mEncryptionKey;
  bool mRecordingDisabled = false;
  std::unordered_map<StreamGroupSourceIdentifier, std::unique_ptr<Recording>> mPendingRecordings;
  std::unordered_map<StreamGroupSourceIdentifier, std::unique_ptr<Recording>> mActiveRecordings;
  std::unordered_map<StreamGroupSourceIdentifier, StorageRecordingStatus> mRecordingStates;
};
