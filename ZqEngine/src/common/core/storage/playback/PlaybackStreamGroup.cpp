/*
 * Chooses how a recording or reader is played. Files, and readers in general, are wrapped in a
 * StreamsStorageSynchronizer that a SynchronizedPlayback then drives; a remote adapter whose
 * source is not relayed gets a RemoteReaderPlayback instead. Opening a list of files and creating
 * from a reader first ask a replaceable global opener, while opening by path does not. The scoped
 * opener objects put such a replacement in place for as long as they live.
 */
#include <core/storage/playback/PlaybackStreamGroup.h>

#include "RemoteReaderPlayback.h"
#include "SynchronizedPlayback.h"

#include <core/health/MicrophoneMonitorOptions.h>
#include <core/storage/remote/RemoteInputStreamsAdapter.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>

#include <mutex>
#include <stdexcept>

namespace {

// Opening a recording by path or reader: bufferReadyContext 0 and 1 as the monitor options.
MicrophoneMonitorOptions OptionsOf(int32_t bufferReadyContext, std::optional<MicrophoneMonitorComplexity> complexity) {
  // The platform's default complexity is asked for only when the caller gives none.
  return MicrophoneMonitorOptions{bufferReadyContext,
                                  complexity ? *complexity : DefaultMicMonitorComplexityForPlatform()};
}

std::mutex gOpenerMutex;
PlaybackStreamGroup::Opener gOpener;              // guarded by gOpenerMutex; empty unless a test put one in place
PlaybackStreamGroup::ReaderOpener gReaderOpener;  // guarded by gOpenerMutex; the same

}  // namespace

std::shared_ptr<PlaybackStreamGroup> PlaybackStreamGroup::Open(
    std::vector<ZqSourceFile> recordings, const MultiplexedInputStreams::PasswordOrDecryptionKey& password,
    std::shared_ptr<ZqLocalSourceArchive> archive, MessageFunction messageFunction,
    std::optional<MicrophoneMonitorComplexity> complexity,
    std::shared_ptr<BeamformingConfigurationCache> configurationCache) {
  // A copy, so the call below still has a valid function if the scoped object clears the global
  // one meanwhile.
  Opener opener;
  {
    std::lock_guard<std::mutex> lock(gOpenerMutex);
    opener = gOpener;
  }
  // The opener gets all the arguments except the configuration cache.
  if (opener) {
    // Called without the lock: opening reads recordings and may take long.
    return opener(std::move(recordings), password, std::move(archive), std::move(messageFunction), complexity);
  }
  auto synchronizer =
      StreamsStorageSynchronizer::Create(recordings, std::move(archive), std::move(messageFunction), password);
  // Set for recordings opened from files, by list or by path, but not for a reader passed to
  // Create.
  synchronizer->SetFollowsClock(true);
  return std::make_shared<SynchronizedPlayback>(std::move(synchronizer), OptionsOf(0, complexity), std::string(),
                                                ProgressFunction(), std::move(configurationCache));
}

std::shared_ptr<PlaybackStreamGroup> PlaybackStreamGroup::Open(
    const std::string& path, const MultiplexedInputStreams::PasswordOrDecryptionKey& password,
    MessageFunction errorCallback, ProgressFunction progress, std::optional<MicrophoneMonitorComplexity> complexity,
    std::shared_ptr<BeamformingConfigurationCache> configurationCache) {
  // Creating the synchronizer fills the first 75 percent of the progress: a fraction of 0.4 is
  // reported as 0.3. The playback below gets the caller's function unscaled. Without a progress
  // function the wrapper stays empty too, so that it can still be tested for being set.
  ProgressFunction weighted;
  if (progress) {
    weighted = [progress](double fraction) { return progress(static_cast<double>(0.75f) * fraction); };
  }
  auto synchronizer = StreamsStorageSynchronizer::Create(path, std::move(errorCallback), password, std::move(weighted));
  synchronizer->SetFollowsClock(true);
  return std::make_shared<SynchronizedPlayback>(std::move(synchronizer), OptionsOf(0, complexity), path, progress,
                                                std::move(configurationCache));
}

// Only one replacement can be in place at a time. If the constructor throws, its destructor does
// not run, so the earlier opener stays in place.
ZqScopedPlaybackStreamGroupOpener::ZqScopedPlaybackStreamGroupOpener(PlaybackStreamGroup::Opener opener) {
  std::lock_guard<std::mutex> lock(gOpenerMutex);
  if (gOpener) {
    throw std::logic_error("ZqScopedPlaybackStreamGroupOpener: another opener is in place");
  }
  gOpener = std::move(opener);
}

// Clears the global opener instead of restoring an earlier one; the check in the constructor means
// there was none.
ZqScopedPlaybackStreamGroupOpener::~ZqScopedPlaybackStreamGroupOpener() {
  std::lock_guard<std::mutex> lock(gOpenerMutex);
  gOpener = nullptr;
}

std::shared_ptr<PlaybackStreamGroup> PlaybackStreamGroup::Create(
    std::shared_ptr<MultiplexedInputStreams> reader, MessageFunction errorCallback,
    std::optional<MicrophoneMonitorComplexity> complexity,
    std::shared_ptr<BeamformingConfigurationCache> configurationCache) {
  ReaderOpener opener;
  {
    std::lock_guard<std::mutex> lock(gOpenerMutex);
    opener = gReaderOpener;
  }
  // Asked before the check for a missing reader, so a replacement may be handed a null reader.
  if (opener) {
    return opener(std::move(reader), std::move(errorCallback), complexity);
  }
  // Casting a null reader gives null, so that case falls through to the check below. The cast
  // makes a second pointer, and the reader itself is still intact for the synchronizer when the
  // source is relayed.
  if (auto adapter = std::dynamic_pointer_cast<RemoteInputStreamsAdapter>(reader)) {
    // A relayed source is read block by block in time order through the adapter, as a recording
    // is; any other source is played through selections of the trigger's range.
    if (!adapter->ReadsRelayedSource()) {
      return std::make_shared<RemoteReaderPlayback>(std::move(adapter), std::move(errorCallback), complexity);
    }
  }
  if (!reader) {
    throw std::invalid_argument("PlaybackStreamGroup::Create: no reader");
  }
  auto synchronizer = StreamsStorageSynchronizer::Create(std::move(reader), std::move(errorCallback));
  // Context 1 here, where the file openings use 0. There is no path and no progress to pass on.
  return std::make_shared<SynchronizedPlayback>(std::move(synchronizer), OptionsOf(1, complexity), std::string(),
                                                ProgressFunction(), std::move(configurationCache));
}

// Works like the opener for files but on a global of its own, so one of each kind can be in place
// at the same time.
ZqScopedPlaybackStreamGroupReaderOpener::ZqScopedPlaybackStreamGroupReaderOpener(
    PlaybackStreamGroup::ReaderOpener opener) {
  std::lock_guard<std::mutex> lock(gOpenerMutex);
  if (gReaderOpener) {
    throw std::logic_error("ZqScopedPlaybackStreamGroupReaderOpener: another opener is in place");
  }
  gReaderOpener = std::move(opener);
}

ZqScopedPlaybackStreamGroupReaderOpener::~ZqScopedPlaybackStreamGroupReaderOpener() {
  std::lock_guard<std::mutex> lock(gOpenerMutex);
  gReaderOpener = nullptr;
}
