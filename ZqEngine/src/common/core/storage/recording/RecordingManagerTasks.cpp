/*
 * Carries out the operations on recordings and keeps two sets of them: pending ones, which are
 * armed and gather a pre-buffer, and active ones, which write files. Starting moves a recording
 * from pending to active and opens it; stopping closes and removes it, and the rearming variants
 * then create new pending ones. A separate map holds the state last set for a source, and it is
 * updated before the matching signal so that both agree. The class also owns the encryption key,
 * which is passed to a recording when it opens. Nothing here locks the maps, so calls must not
 * overlap.
 */
#include <core/storage/recording/RecordingManagerTasks.h>

#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/recording/RecordingPreBufferStore.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

namespace {

constexpr const char* kStartRecordingSource =
    "bool RecordingManagerTasks::StartRecordingSource(const std::shared_ptr<StreamGroupSource> &, const "
    "ZqStorageManager::Partition &, Recording::IncludePreBuffer)";
constexpr const char* kStopRecording =
    "std::string RecordingManagerTasks::StopRecording(const StreamGroupSourceIdentifier &, Recording::DiscardFifo)";
constexpr const char* kSetEncryptionPassword =
    "void RecordingManagerTasks::SetEncryptionPassword(const std::string &, const RecordingSources &, const "
    "std::optional<ZqStorageManager::Partition> &)";
constexpr const char* kActivatePendingRecording =
    "void RecordingManagerTasks::ActivatePendingRecording(const std::shared_ptr<StreamGroupSource> &, const "
    "ZqStorageManager::Partition &, Recording::IncludePreBuffer)";

// Arrays with more microphones than this are recorded uncompressed where the platform cannot
// record large arrays compressed.
constexpr int kMostCompressedMicrophones = 127;

std::mutex& GeneratorMutex() {
  // A local static is made on first use, so the mutex is ready even for code that runs during
  // static initialisation.
  static std::mutex mutex;
  return mutex;
}

RecordingManagerTasks::KeyPairGenerator& GeneratorOverride() {
  // Empty unless an override is in force; GenerateKeyPair then uses the real generator.
  static RecordingManagerTasks::KeyPairGenerator generator;
  return generator;
}

void GenerateKeyPair(const ZqCryptoUtils::RsaKeyPairOptions& options) {
  RecordingManagerTasks::KeyPairGenerator generator;
  {
    std::lock_guard<std::mutex> lock(GeneratorMutex());
    // Copied under the lock and run outside it, so making a key pair, which can take long, does
    // not block setting or clearing the override.
    generator = GeneratorOverride();
  }
  if (generator) {
    generator(options);
  } else {
    ZqCryptoUtils::GenerateRsaPemKeyPair(options);
  }
}

// Where the old key pair waits while a new one is made.
std::filesystem::path PreviousKeyFolder(const std::filesystem::path& folder) {
  std::filesystem::path previous = folder;
  // Appends to the last path element without a separator: "encryption" becomes
  // "encryption.previous". It is therefore a sibling in the same parent folder, which lets a plain
  // rename move the pair.
  previous += ".previous";
  return previous;
}

// Keeps the order of the sources; StartRecording relies on equal positions in both lists.
std::vector<StreamGroupSourceIdentifier> IdentifiersOf(const RecordingSources& sources) {
  std::vector<StreamGroupSourceIdentifier> identifiers;
  identifiers.reserve(sources.size());
  for (const auto& source : sources) identifiers.push_back(source->GetUniqueIdentifier());
  return identifiers;
}

}  // namespace

RecordingManagerTasks::ScopedKeyPairGeneratorOverride::ScopedKeyPairGeneratorOverride(KeyPairGenerator generator) {
  std::lock_guard<std::mutex> lock(GeneratorMutex());
  GeneratorOverride() = std::move(generator);
}

RecordingManagerTasks::ScopedKeyPairGeneratorOverride::~ScopedKeyPairGeneratorOverride() {
  std::lock_guard<std::mutex> lock(GeneratorMutex());
  // Clears the override instead of bringing back an earlier one, so overrides do not nest.
  GeneratorOverride() = nullptr;
}

RecordingManagerTasks::RecordingManagerTasks(unsigned long long memoryLimit, Recording::Options options,
                                             RecordingSignalHandler recordingSignalHandler,
                                             RecordingManagerSignalHandler managerSignalHandler)
    : mMemoryLimit(memoryLimit),
      mOptions(options),
      mRecordingSignalHandler(std::move(recordingSignalHandler)),
      mManagerSignalHandler(std::move(managerSignalHandler)),
      mKeyFolder(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "encryption") {
  // A key change cut short (the process ended) left the old pair beside the folder: take it back.
  const std::filesystem::path previous = PreviousKeyFolder(mKeyFolder);
  // If both folders hold a pair, the new one had been completed and is used. The old one then
  // stays until the next password change removes it.
  if (!ZqCryptoUtils::HasRsaKeyPair(mKeyFolder) && ZqCryptoUtils::HasRsaKeyPair(previous)) {
    // Clears what a broken-off generation may have left, since a folder cannot be renamed onto one
    // that still has files in it.
    ZqCryptoUtils::DeleteRsaKeyPair(mKeyFolder);
    std::filesystem::rename(previous, mKeyFolder);
  }
  // Stays empty without a key pair, and recordings are then written unencrypted.
  mEncryptionKey = ZqCryptoUtils::GetStoredRsaKey(mKeyFolder);
}

// Recordings still held close without writing to disk as they are destroyed.
RecordingManagerTasks::~RecordingManagerTasks() = default;

// ---- states

void RecordingManagerTasks::SetRecordingStateForSources(const std::vector<StreamGroupSourceIdentifier>& sources,
                                                        const StorageRecordingStatus& status) {
  for (const auto& source : sources) mRecordingStates.insert_or_assign(source, status);
}

void RecordingManagerTasks::SignalRecordingStateChanged(const std::vector<StreamGroupSourceIdentifier>& sources,
                                                        const StorageRecordingStatus& status) const {
  std::vector<RecordingSourceState> active;
  // The list takes its states from mRecordingStates, so callers set the new state before they
  // signal. While a source is being stopped, for example, its entry in the list already reads as
  // stopping.
  for (const RecordingInfo& info : GetActiveRecordings()) {
    active.push_back(
        {info.sourceIdentifier, GetRecordingState(info.sourceIdentifier), info.recordedLength, info.segmentLength, {}});
  }
  for (const auto& source : sources) {
    RecordingSourceState state{source, status, {}, {}, {}};
    // The lengths stay at their defaults for a source without an active recording, such as one
    // that has just been stopped.
    if (const auto found = mActiveRecordings.find(source); found != mActiveRecordings.end()) {
      const Recording::Length length = found->second->GetLength();
      state.recordedLength = length.first;
      state.segmentLength = length.second;
    }
    mManagerSignalHandler.SourceStateChangedSignal(state, active);
  }
}

// Derives the status from whether a recording is active, not from the stored state, so it reports
// neither starting nor stopping.
void RecordingManagerTasks::FireRecordingChangedEvent(const StreamGroupSourceIdentifier& source) {
  SignalRecordingStateChanged(
      {source}, SourceActive(source) ? StorageRecordingStatus::Recording() : StorageRecordingStatus::NotRecording());
}

// Without an active recording the request is dropped, and onReached is not called.
void RecordingManagerTasks::HoldRecording(const StreamGroupSourceIdentifier& source, ZqTimeInterval length,
                                          std::function<void()> onReached) {
  const auto found = mActiveRecordings.find(source);
  if (found != mActiveRecordings.end()) found->second->Hold(length, std::move(onReached));
}

bool RecordingManagerTasks::LimitRecordingLength(const StreamGroupSourceIdentifier& source, ZqTimeInterval length) {
  const auto found = mActiveRecordings.find(source);
  if (found == mActiveRecordings.end()) return false;
  found->second->LimitLength(length);
  return true;
}

void RecordingManagerTasks::ReleaseRecordingHold(const StreamGroupSourceIdentifier& source) {
  const auto found = mActiveRecordings.find(source);
  if (found != mActiveRecordings.end()) found->second->ReleaseHold();
}

bool RecordingManagerTasks::IsRecordingHeld(const StreamGroupSourceIdentifier& source) const {
  const auto found = mActiveRecordings.find(source);
  return found != mActiveRecordings.end() && found->second->IsHolding();
}

// Stops the recording if its hold has been reached, writing out the queued blocks. An empty result
// means either that nothing was stopped or that the stopped recording left no file.
std::string RecordingManagerTasks::StopHeldRecordingAndRearm(const StreamGroupSourceIdentifier& source,
                                                             const RecordingSources& sources,
                                                             const std::optional<StoragePartition>& partition) {
  const auto found = mActiveRecordings.find(source);
  if (found == mActiveRecordings.end() || !found->second->HoldReached()) return std::string();
  return StopRecordingAndRearm(source, Recording::DiscardFifo::No, sources, partition);
}

// ---- arming

void RecordingManagerTasks::ArmSources(const RecordingSources& sources,
                                       const std::optional<StoragePartition>& partition) {
  // All old pending recordings are closed before the first new one is made. Without a partition it
  // ends there, and the sources are left unarmed.
  for (const auto& source : sources) ClosePendingRecording(source->GetUniqueIdentifier());
  if (!partition) return;
  for (const auto& source : sources) {
    const StreamGroupSourceIdentifier identifier = source->GetUniqueIdentifier();
    std::unique_ptr<Recording> recording = CreateRecording(source, *partition);
    // The keys are free after the loop above. If a source is listed twice, try_emplace keeps the
    // first recording, and the second closes itself when it goes out of scope.
    mPendingRecordings.try_emplace(identifier, std::move(recording));
  }
}

std::unique_ptr<Recording> RecordingManagerTasks::CreateRecording(const std::shared_ptr<StreamGroupSource>& source,
                                                                  const StoragePartition& partition) {
  const StreamGroupSourceIdentifier identifier = source->GetUniqueIdentifier();
  // Arming a source ends its active recording, so callers that want to keep one running must leave
  // that source out. No state is set or signalled on this path; StopRecording does that.
  if (SourceActive(identifier)) CloseActiveRecording(identifier, Recording::DiscardFifo::No);
  if (!ZqPlatform::GetInstance()->GetCapabilitySupported(ZqPlatform::Capability::LargeArrayRecording)) {
    const auto configurations = source->GetArrayConfigurations();
    // One configuration above the limit is enough: 127 microphones are still compressed, 128 are
    // not.
    if (std::any_of(configurations.begin(), configurations.end(), [](const auto& configuration) {
          return configuration->GetMicrophoneElementCount() > kMostCompressedMicrophones;
        })) {
      mOptions.compressArrayAudio = false;
    }
  }
  const FileVersion format = ZqlFileUtils::GetStorageFormatForPartition(partition);
  // Read from the stored settings for each new recording, which is how a length saved by
  // SetPreBufferLength takes effect at the next arming.
  const ZqTimeInterval preBuffer = LoadRecordingPreBufferForSource(identifier);
  return std::make_unique<Recording>(source, Recording::PartitionAndFormat{partition, format},
                                     mRecordingSignalHandler.AddRecordingAttributesSignal, preBuffer, mMemoryLimit,
                                     mOptions);
}

void RecordingManagerTasks::ClosePendingRecording(const StreamGroupSourceIdentifier& source) {
  const auto found = mPendingRecordings.find(source);
  if (found == mPendingRecordings.end()) return;
  // Closed explicitly so that a failure reaches the caller; the destructor would only log it.
  found->second->Close(Recording::DiscardFifo::Yes, Recording::ShouldBeWrittenToDisk::No);
  mPendingRecordings.erase(found);
}

void RecordingManagerTasks::RemovePendingRecording(const StreamGroupSourceIdentifier& source) {
  // Leaves closing to the destructor, which drops the queue and keeps exceptions to itself.
  mPendingRecordings.erase(source);
}

// ---- starting

void RecordingManagerTasks::StartRecording(const RecordingSources& sources, const StoragePartition& partition,
                                           Recording::IncludePreBuffer includePreBuffer) {
  // While recording is disabled the request has no effect: no state changes and no signal is
  // raised.
  if (mRecordingDisabled) return;
  const std::vector<StreamGroupSourceIdentifier> identifiers = IdentifiersOf(sources);
  SetRecordingStateForSources(identifiers, StorageRecordingStatus::StartingRecording());
  SignalRecordingStateChanged(identifiers, StorageRecordingStatus::StartingRecording());
  // Each source gets its own outcome: one that did not open is not reported as recording.
  std::vector<StreamGroupSourceIdentifier> started;
  std::vector<StreamGroupSourceIdentifier> failed;
  // One source that fails does not keep the others from starting, because StartRecordingSource
  // turns the exception into false.
  for (size_t index = 0; index < sources.size(); ++index) {
    (StartRecordingSource(sources[index], partition, includePreBuffer) ? started : failed)
        .push_back(identifiers[index]);
  }
  if (!started.empty()) {
    SetRecordingStateForSources(started, StorageRecordingStatus::Recording());
    SignalRecordingStateChanged(started, StorageRecordingStatus::Recording());
  }
  if (!failed.empty()) {
    SetRecordingStateForSources(failed, StorageRecordingStatus::NotRecording());
    SignalRecordingStateChanged(failed, StorageRecordingStatus::NotRecording());
  }
}

// Reports through its result whether the source is recording now. A filesystem error is also taken
// as a sign of a bad drive and raises a signal for it, if the partition's drive can be found.
bool RecordingManagerTasks::StartRecordingSource(const std::shared_ptr<StreamGroupSource>& source,
                                                 const StoragePartition& partition,
                                                 Recording::IncludePreBuffer includePreBuffer) {
  try {
    ActivatePendingRecording(source, partition, includePreBuffer);
    // The handler for filesystem_error has to come before the one for std::exception, its base
    // class, which would otherwise catch it first.
    return true;
  } catch (const std::filesystem::filesystem_error& error) {
    ZqPrintError("%s: Caught filesystem error: %s", kStartRecordingSource, error.what());
    if (const auto drive = ZqGetPlatformStorageManager()->GetParentDriveForPartition(partition)) {
      mManagerSignalHandler.MalfunctioningDriveSignal(*drive);
    }
  } catch (const std::exception& error) {
    ZqPrintError("%s: %s", kStartRecordingSource, error.what());
  }
  return false;
}

void RecordingManagerTasks::ActivatePendingRecording(const std::shared_ptr<StreamGroupSource>& source,
                                                     const StoragePartition& partition,
                                                     Recording::IncludePreBuffer includePreBuffer) {
  const StreamGroupSourceIdentifier identifier = source->GetUniqueIdentifier();
  // If a recording was pending, the active one is still untouched at this point and is closed on
  // the next line. If none was pending, CreateRecording has closed it already.
  std::unique_ptr<Recording> recording = LoosenPendingAndCreateNewPending(source, partition);
  if (SourceActive(identifier)) CloseActiveRecording(identifier, Recording::DiscardFifo::No);
  // Entered into the map before Open, so the source counts as active from here on and a failure
  // has to take the entry out again.
  Recording& entered = *(mActiveRecordings[identifier] = std::move(recording));
  try {
    // The key is passed here and not when arming, so a recording armed before a password change is
    // still written with the new key.
    entered.Open(includePreBuffer, mRecordingSignalHandler.MediaFileExceptionSignal,
                 mRecordingSignalHandler.WriteStatusChangedSignal, mEncryptionKey, mMemoryLimit);
  } catch (...) {
    // A recording that did not open writes nothing: it must not count as recording.
    std::unique_ptr<Recording> failed = RemoveActiveRecording(identifier);
    try {
      // Guarded by its own try, so that an error while closing does not replace the one from Open.
      // StartRecordingSource needs the original type to tell a filesystem error from others.
      failed->Close(Recording::DiscardFifo::Yes, Recording::ShouldBeWrittenToDisk::No);
    } catch (const std::exception& error) {
      ZqPrintWarning("%s : %s", kActivatePendingRecording, error.what());
    }
    throw;
  }
}

// Hands over the pending recording or makes a fresh one. A pending one keeps the partition it was
// armed with; the argument counts only when there was none. Nothing new becomes pending here, so
// the source stays unarmed until ArmSources runs again.
std::unique_ptr<Recording> RecordingManagerTasks::LoosenPendingAndCreateNewPending(
    const std::shared_ptr<StreamGroupSource>& source, const StoragePartition& partition) {
  const auto found = mPendingRecordings.find(source->GetUniqueIdentifier());
  if (found != mPendingRecordings.end()) {
    std::unique_ptr<Recording> recording = std::move(found->second);
    mPendingRecordings.erase(found);
    return recording;
  }
  return CreateRecording(source, partition);
}

// ---- stopping

std::string RecordingManagerTasks::StopRecording(const StreamGroupSourceIdentifier& source,
                                                 Recording::DiscardFifo discard) {
  SetRecordingStateForSources({source}, StorageRecordingStatus::StoppingRecording());
  SignalRecordingStateChanged({source}, StorageRecordingStatus::StoppingRecording());
  const std::string path = CloseActiveRecording(source, discard);
  if (!path.empty()) {
    try {
      // An exception from the handler is only logged, so the source still reaches the
      // not-recording state below.
      mManagerSignalHandler.RecordingClosedSignal(source, {path});
    } catch (const std::exception& error) {
      ZqPrintWarning("%s : RecordingClosedSignal failed: %s", kStopRecording, error.what());
    }
  }
  SetRecordingStateForSources({source}, StorageRecordingStatus::NotRecording());
  SignalRecordingStateChanged({source}, StorageRecordingStatus::NotRecording());
  return path;
}

std::string RecordingManagerTasks::CloseActiveRecording(const StreamGroupSourceIdentifier& source,
                                                        Recording::DiscardFifo discard) {
  // Out of the map before it is closed, so the list of active recordings no longer shows it while
  // its file is being finished.
  std::unique_ptr<Recording> recording = RemoveActiveRecording(source);
  if (recording == nullptr) return {};
  recording->Close(discard, Recording::ShouldBeWrittenToDisk::Yes);
  // Read after Close, which renames the file or clears the path. The recording is then destroyed,
  // and its destructor finds nothing left to close.
  return recording->GetFilePath();
}

std::unique_ptr<Recording> RecordingManagerTasks::RemoveActiveRecording(const StreamGroupSourceIdentifier& source) {
  const auto found = mActiveRecordings.find(source);
  if (found == mActiveRecordings.end()) return nullptr;
  std::unique_ptr<Recording> recording = std::move(found->second);
  mActiveRecordings.erase(found);
  return recording;
}

std::string RecordingManagerTasks::StopRecordingAndRearm(const StreamGroupSourceIdentifier& source,
                                                         Recording::DiscardFifo discard,
                                                         const RecordingSources& sources,
                                                         const std::optional<StoragePartition>& partition) {
  const std::string path = StopRecording(source, discard);
  RecordingSources inactive;
  for (const auto& candidate : sources) {
    // Sources still recording are left out because arming would close their recordings. If two
    // sources record and the first is stopped, only the first is armed again.
    if (!SourceActive(candidate->GetUniqueIdentifier())) inactive.push_back(candidate);
  }
  ArmSources(inactive, partition);
  return path;
}

std::vector<std::string> RecordingManagerTasks::StopRecordingAllSources(Recording::DiscardFifo discard) {
  std::vector<std::string> paths;
  while (!mActiveRecordings.empty()) {
    // Copied, because StopRecording erases the entry it comes from. Taking the first entry anew
    // each time avoids an iterator into a map that is shrinking.
    const StreamGroupSourceIdentifier source = mActiveRecordings.begin()->first;
    paths.push_back(StopRecording(source, discard));
  }
  return paths;
}

std::vector<std::string> RecordingManagerTasks::StopRecordingAllSourcesAndRearm(
    Recording::DiscardFifo discard, const RecordingSources& sources, const std::optional<StoragePartition>& partition) {
  std::vector<std::string> paths = StopRecordingAllSources(discard);
  // No filter is needed here, as no source is active any more.
  ArmSources(sources, partition);
  return paths;
}

// Closes every active recording and starts those of the given sources again in new files, for
// instance to bring in a changed key. Active sources missing from the list are stopped and stay
// stopped.
void RecordingManagerTasks::RestartRecording(const RecordingSources& sources, const StoragePartition& partition) {
  RecordingSources recording;
  for (const auto& source : sources) {
    // Collected before the stop, after which no source would count as active.
    if (SourceActive(source->GetUniqueIdentifier())) recording.push_back(source);
  }
  StopRecordingAllSourcesAndRearm(Recording::DiscardFifo::Yes, sources, partition);
  // The recordings were armed a moment ago, so including the pre-buffer picks up what came in
  // since then.
  StartRecording(recording, partition, Recording::IncludePreBuffer::Yes);
}

// Ends the recordings of sources that are no longer in the given list. Active ones go through
// StopRecording with its signals, while pending ones are dropped silently.
void RecordingManagerTasks::StopRecordingExpiredSources(const std::vector<StreamGroupSourceIdentifier>& existing) {
  const auto gone = [&existing](const StreamGroupSourceIdentifier& source) {
    return std::find(existing.begin(), existing.end(), source) == existing.end();
  };
  // Gathered first, since stopping erases from the map and must not happen while the loop walks
  // through it.
  std::vector<StreamGroupSourceIdentifier> stop;
  for (const auto& entry : mActiveRecordings) {
    if (gone(entry.first)) stop.push_back(entry.first);
  }
  for (const auto& source : stop) StopRecording(source, Recording::DiscardFifo::Yes);
  std::vector<StreamGroupSourceIdentifier> drop;
  for (const auto& entry : mPendingRecordings) {
    if (gone(entry.first)) drop.push_back(entry.first);
  }
  for (const auto& source : drop) RemovePendingRecording(source);
}

// ---- swapping

bool RecordingManagerTasks::SwapToNewFile(const StreamGroupSourceIdentifier& source) {
  const auto found = mActiveRecordings.find(source);
  if (found == mActiveRecordings.end()) return false;
  // The closed signal comes when the old file is finished, not when this returns, so the
  // identifier is captured by value. Recording catches and logs an exception from the signal.
  return found->second->SwapToNewFile([this, source](std::string closedPath) {
    mManagerSignalHandler.RecordingClosedSignal(source, {std::move(closedPath)});
  });
}

// Same as SwapToNewFile, but hands the interval to the writer along with the request to cut.
bool RecordingManagerTasks::SliceToNewFile(const StreamGroupSourceIdentifier& source, ZqTimeInterval interval) {
  const auto found = mActiveRecordings.find(source);
  if (found == mActiveRecordings.end()) return false;
  return found->second->SwapToNewFile(
      [this, source](std::string closedPath) {
        mManagerSignalHandler.RecordingClosedSignal(source, {std::move(closedPath)});
      },
      interval);
}

bool RecordingManagerTasks::SwapToNewPartition(const StreamGroupSourceIdentifier& source,
                                               const StoragePartition& partition) {
  const auto found = mActiveRecordings.find(source);
  if (found == mActiveRecordings.end()) return false;
  // The format follows from the new partition, so a move may change the file version as well. The
  // result is also false if partition and format stay the same.
  return found->second->SwapToNewPartition({partition, ZqlFileUtils::GetStorageFormatForPartition(partition)});
}

// ---- disabling

bool RecordingManagerTasks::TemporarilyDisableRecording() {
  // Succeeds only while nothing records. Pending recordings stay armed, and StartRecording returns
  // at once until ReenableRecording is called.
  mRecordingDisabled = mActiveRecordings.empty();
  return mRecordingDisabled;
}

void RecordingManagerTasks::ReenableRecording() { mRecordingDisabled = false; }

// ---- queries

std::vector<RecordingInfo> RecordingManagerTasks::GetActiveRecordings() const {
  std::vector<RecordingInfo> infos;
  infos.reserve(mActiveRecordings.size());
  for (const auto& [source, recording] : mActiveRecordings) {
    const Recording::Length length = recording->GetLength();
    infos.push_back({recording->GetSourceIdentifier(), recording->GetFilePath(), length.first, length.second});
  }
  return infos;
}

StorageRecordingStatus RecordingManagerTasks::GetRecordingState(const StreamGroupSourceIdentifier& source) const {
  const auto found = mRecordingStates.find(source);
  // A source whose state was never set counts as not recording.
  return found != mRecordingStates.end() ? found->second : StorageRecordingStatus::NotRecording();
}

bool RecordingManagerTasks::SourceActive(const StreamGroupSourceIdentifier& source) const {
  return mActiveRecordings.count(source) != 0;
}

ZqTimeInterval RecordingManagerTasks::GetPreBufferLength(const StreamGroupSourceIdentifier& source) const {
  return LoadRecordingPreBufferForSource(source);
}

bool RecordingManagerTasks::HasEncryptionEnabled() const { return mEncryptionKey.has_value(); }

// ---- pre-buffer length

void RecordingManagerTasks::SetPreBufferLength(ZqTimeInterval length, const std::shared_ptr<StreamGroupSource>& source,
                                               const std::optional<StoragePartition>& partition) {
  const StreamGroupSourceIdentifier identifier = source->GetUniqueIdentifier();
  // Stored before the early returns, so the new length is kept even when a running recording does
  // not take it up.
  StoreRecordingPreBufferForSource(identifier, length);
  if (SourceActive(identifier)) return;
  const auto pending = mPendingRecordings.find(identifier);
  // A pending recording on the wanted partition is adjusted in place. In all other cases the
  // source is armed afresh, or merely disarmed if there is no partition.
  if (pending != mPendingRecordings.end() && partition &&
      pending->second->GetPartitionAndFormat().partition == *partition) {
    pending->second->SetPreBufferLength(length);
    return;
  }
  ArmSources({source}, partition);
}

// ---- encryption

void RecordingManagerTasks::SetEncryptionPassword(const std::string& password, const RecordingSources& sources,
                                                  const std::optional<StoragePartition>& partition) {
  // The old pair waits beside the folder until the new one is made and read back, so that a
  // failure can put it back: recordings never lose their key, and never go on unencrypted.
  const std::filesystem::path previous = PreviousKeyFolder(mKeyFolder);
  const bool hadKeyPair = ZqCryptoUtils::HasRsaKeyPair(mKeyFolder);
  if (hadKeyPair) {
    // A leftover from an earlier change would make the rename fail.
    std::filesystem::remove_all(previous);
    std::filesystem::rename(mKeyFolder, previous);
  }
  std::optional<ZqCryptoUtils::StoredRsaKey> key;
  try {
    GenerateKeyPair({password, mKeyFolder});
    key = ZqCryptoUtils::GetStoredRsaKey(mKeyFolder);
    if (!key) {
      throw ZqException(ZqErrorKind::Internal,
                        std::string(kSetEncryptionPassword) + ": The new RSA key pair cannot be read back");
    }
  } catch (...) {
    // Removes a half-made pair first, so that the old folder can take its place again.
    // mEncryptionKey has not been touched, and the recordings go on with the old key.
    ZqCryptoUtils::DeleteRsaKeyPair(mKeyFolder);
    if (hadKeyPair) std::filesystem::rename(previous, mKeyFolder);
    throw;
  }
  std::error_code ignored;
  // Failing to clean up does no harm to the change: the constructor takes the old pair back only
  // when the key folder has none.
  std::filesystem::remove_all(previous, ignored);
  // Set before the restart, because the new recordings receive it in Open. Without a partition
  // nothing is restarted, and the key is used from the next start on.
  mEncryptionKey = std::move(key);
  if (partition) RestartRecording(sources, *partition);
}

void RecordingManagerTasks::RemoveEncryptionPassword(const RecordingSources& sources,
                                                     const std::optional<StoragePartition>& partition) {
  ZqCryptoUtils::DeleteRsaKeyPair(mKeyFolder);
  // Cleared after the pair has been deleted, so an exception from the deletion leaves encryption
  // on. It comes before the restart, which makes the new files unencrypted.
  mEncryptionKey.reset();
  if (partition) RestartRecording(sources, *partition);
}
