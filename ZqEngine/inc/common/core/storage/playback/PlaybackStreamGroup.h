#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BeamformingConfigurationCache;
class ZqCryptoValue;
class ZqLocalSourceArchive;

// The microphone-monitor complexity levels; the levels are defined with the array health.
enum class MicrophoneMonitorComplexity : int32_t;

// A seekable stream group source that plays stored recordings through a storage synchroniser.
// While it is built it adds one input stream group per stream group of its recordings (group
// index 0, 1, ...), each with one block input stream per stream identified by (group index,
// stream index), builds its array group from the recordings' attributes and computes its unique
// identifier from its streams.
//
// This is the interface that the stream pipeline plays recordings through. Open and Create
// play recordings through a storage synchroniser of their own; tests may put openers of their
// own in place (ZqScopedPlaybackStreamGroupOpener, ZqScopedPlaybackStreamGroupReaderOpener).
// Given a configuration cache, Open and Create have it store the beamforming configurations of
// a recording with an array group before they return (the last fifth of the opening's
// progress); without one they compute none.
class PlaybackStreamGroup : public SeekableStreamGroupSource {
 public:
  using MessageFunction = std::function<void(const std::string&)>;
  using Opener = std::function<std::shared_ptr<PlaybackStreamGroup>(
      std::vector<ZqSourceFile> recordings, const MultiplexedInputStreams::PasswordOrDecryptionKey& password,
      std::shared_ptr<ZqLocalSourceArchive> archive, MessageFunction messageFunction,
      std::optional<MicrophoneMonitorComplexity> complexity)>;

  // A playback group over the recordings, read one after the other as one recording (a
  // CombinedInputStreams: by start time, each opened when reading reaches it, all of the first
  // one's stream layout). The password variant is used for encrypted recordings (whatever its
  // callback throws passes out); an empty message function is allowed; an empty complexity
  // means the platform's default. The archive is kept for the recordings' owner. Failures while
  // opening the first recording pass out as exceptions; those of later recordings go to the
  // message function when reading reaches them. The groups Open makes are played at the audio
  // clock: a reader slower than the clock skips the stretches the clock has passed
  // (StreamsStorageSynchronizer::SetFollowsClock).
  static std::shared_ptr<PlaybackStreamGroup> Open(
      std::vector<ZqSourceFile> recordings, const MultiplexedInputStreams::PasswordOrDecryptionKey& password,
      std::shared_ptr<ZqLocalSourceArchive> archive, MessageFunction messageFunction,
      std::optional<MicrophoneMonitorComplexity> complexity,
      std::shared_ptr<BeamformingConfigurationCache> configurationCache = nullptr);

  // Told the fraction of the opening done, in [0, 1]; answers true to stop the opening.
  using ProgressFunction = std::function<bool(double)>;
  // A playback group over the recording at path, opened with the reader its format calls for.
  // The progress function (may be empty) is told the opening's progress scaled to [0, 0.75],
  // then 0.75, 0.8f, the configuration cache's progress scaled to 0.8 to 1.0 (when it works)
  // and 1.0 while the groups are built; a true answer while opening stops the opening (its error
  // passes out), afterwards it leaves the group with what was built so far (one while the cache
  // works is not honoured). The opening's errors pass out (an unknown or unreadable recording, a
  // throwing password callback); so do those of building the groups (a group of an unsupported
  // type) and of the cache.
  static std::shared_ptr<PlaybackStreamGroup> Open(
      const std::string& path, const MultiplexedInputStreams::PasswordOrDecryptionKey& password,
      MessageFunction errorCallback, ProgressFunction progress, std::optional<MicrophoneMonitorComplexity> complexity,
      std::shared_ptr<BeamformingConfigurationCache> configurationCache = nullptr);

  // How a playback group over a recording reader is made; see Create.
  using ReaderOpener = std::function<std::shared_ptr<PlaybackStreamGroup>(
      std::shared_ptr<MultiplexedInputStreams> reader, MessageFunction errorCallback,
      std::optional<MicrophoneMonitorComplexity> complexity)>;
  // A playback group that plays what the reader reads, through a storage synchroniser of its
  // own. The error callback may be empty; an empty complexity means the platform's default.
  // A RemoteInputStreamsAdapter over a relayed source is read the same way, block by block in
  // time order. One over any other source is played from a read position of its own: each
  // trigger reads the range from the adapter's source and publishes it to the group's own
  // streams (it takes the source's array group and leaves the configuration cache alone). Either
  // way the source itself does not move. Throws std::invalid_argument for an empty reader or an
  // adapter without source; the errors of building the groups pass out.
  static std::shared_ptr<PlaybackStreamGroup> Create(
      std::shared_ptr<MultiplexedInputStreams> reader, MessageFunction errorCallback,
      std::optional<MicrophoneMonitorComplexity> complexity,
      std::shared_ptr<BeamformingConfigurationCache> configurationCache = nullptr);

  // Hand the descriptor to the storage synchroniser, which adds, removes or updates that
  // recording in its reader.
  virtual void AddSourceFile(ZqSourceFile sourceFile) = 0;
  virtual void RemoveSourceFile(ZqSourceFile sourceFile) = 0;
  virtual void UpdateSourceFile(ZqSourceFile sourceFile) = 0;
  // The key an encrypted recording was opened with; null for an unencrypted one.
  virtual std::shared_ptr<ZqCryptoValue> GetDecryptionKey() const { return nullptr; }
  // The recording's streams that cannot be played (their type, or values such as a channel
  // count of 0), each as "stream <i> of group <g> (<type>): <reason>"; the group plays without
  // them.
  virtual std::vector<std::string> GetLeftOutStreams() const { return {}; }
};

// Makes PlaybackStreamGroup::Open call the opener while it lives (tests). One at a time: a
// second one throws std::logic_error "ZqScopedPlaybackStreamGroupOpener: another opener is in
// place".
class ZqScopedPlaybackStreamGroupOpener {
 public:
  explicit ZqScopedPlaybackStreamGroupOpener(PlaybackStreamGroup::Opener opener);
  ~ZqScopedPlaybackStreamGroupOpener();
  ZqScopedPlaybackStreamGroupOpener(const ZqScopedPlaybackStreamGroupOpener&) = delete;
  ZqScopedPlaybackStreamGroupOpener& operator=(const ZqScopedPlaybackStreamGroupOpener&) = delete;
};

// Makes PlaybackStreamGroup::Create call the opener while it lives (tests). One at a time: a
// second one throws std::logic_error "ZqScopedPlaybackStreamGroupReaderOpener: another opener is
// in place".
class ZqScopedPlaybackStreamGroupReaderOpener {
 public:
  explicit ZqScopedPlaybackStreamGroupReaderOpener(PlaybackStreamGroup::ReaderOpener opener);
  ~ZqScopedPlaybackStreamGroupReaderOpener();
  ZqScopedPlaybackStreamGroupReaderOpener(const ZqScopedPlaybackStreamGroupReaderOpener&) = delete;
  ZqScopedPlaybackStreamGroupReaderOpener& operator=(const ZqScopedPlaybackStreamGroupReaderOpener&) = delete;
};
