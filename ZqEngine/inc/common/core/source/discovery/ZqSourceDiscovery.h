#pragma once

#include <core/source/discovery/ArrayDiscovery.h>
#include <core/source/discovery/DiscoveryOptions.h>

#include <zqf/time/ZqTimeRange.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class ArrayGroup;
class ArraySimulatorController;
class ArraySimulatorDiscovery;
class BeamformingConfigurationCache;
class AudioEndpoint;
class ExternalCameraDiscovery;
class InputStreamGroup;
class LiveSourceQueryResult;
class LiveStreamGroupSourceProvider;
class SourceDiscoverer;
class SourceQueryResult;
class ZqLocalSourceArchive;

// Makes the discoverers of a source discovery; the default makes the real ones. Tests hand in
// their own.
class SourceDiscovererFactory {
 public:
  virtual ~SourceDiscovererFactory() = default;
  virtual std::shared_ptr<ArrayDiscovery> CreateArrayDiscovery(ArrayDiscovery::DiscoveryMode discoveryMode,
                                                               ArrayDiscovery::TimeSyncMode timeSyncMode);
  virtual std::shared_ptr<ArraySimulatorDiscovery> CreateArraySimulatorDiscovery(AudioEndpoint* endpoint);
  virtual std::shared_ptr<ExternalCameraDiscovery> CreateExternalCameraDiscovery(bool discoverIpCameras,
                                                                                 bool discoverUsbCameras);
  // The provider that turns live input stream groups into sources with these known groups. The
  // default is the system source setup without configuration cache: its sources pre-calculate
  // no beamforming configuration.
  virtual std::shared_ptr<LiveStreamGroupSourceProvider> CreateSourceProvider(
      std::vector<std::shared_ptr<const ArrayGroup>> knownArrayGroups);
  // The store that the sources of file queries pre-calculate their beamforming configurations
  // into as they are built. The default has none: they pre-calculate nothing.
  virtual std::shared_ptr<BeamformingConfigurationCache> GetStoredSourceConfigurationCache();
};

// The connections of all discoverers and the known array groups.
struct SourceSetup {
  std::vector<std::shared_ptr<InputStreamGroup>> arrayConnections;   // arrays, then simulated arrays
  std::vector<std::shared_ptr<InputStreamGroup>> cameraConnections;  // external cameras
  std::vector<std::shared_ptr<const ArrayGroup>> arrayGroups;
};

// The engine's one entry to every source of stream data. It owns up to three discoverers (arrays,
// simulated arrays, external cameras), creating, starting, stopping and dropping them as its
// options say, answers live queries (one shared result per options value while anyone holds it,
// reset whenever the discoverers or the known groups change) and file queries over the recording
// archive, and keeps the known array groups in the atomic key-value store under
// "KnownArrayGroupCombinations".
//
// Errors: misuse of start and stop throws std::runtime_error ("... already active", "... not
// active"); errors of a discoverer's creation or start reach the caller. A stored list of known
// array groups that cannot be read is logged as a warning and read as no groups.
//
// Threads: any thread. The global lock guards the options, running, the known groups and the
// discoverer members; it is taken before a discoverer's own lock, never after. The archive lock
// guards the archive reference only and is never held with the global lock. Destruction stops
// nothing; the owner stops discovery first.
class ZqSourceDiscovery {
 public:
  static constexpr const char* kKnownArrayGroupsStoreKey = "KnownArrayGroupCombinations";

  // Loads the known array groups; starts nothing.
  ZqSourceDiscovery(AudioEndpoint* endpoint, ArrayDiscovery::DiscoveryMode discoveryMode,
                    ArrayDiscovery::TimeSyncMode timeSyncMode);
  ZqSourceDiscovery(AudioEndpoint* endpoint, ArrayDiscovery::DiscoveryMode discoveryMode,
                    ArrayDiscovery::TimeSyncMode timeSyncMode, std::shared_ptr<SourceDiscovererFactory> factory);
  ~ZqSourceDiscovery();

  ZqSourceDiscovery(const ZqSourceDiscovery&) = delete;
  ZqSourceDiscovery& operator=(const ZqSourceDiscovery&) = delete;

  // Sets running and the options, then updates the discoverers and the live results. Throws
  // "ZqSourceDiscovery::StartDiscovery discovery already active".
  void StartDiscovery(DiscoveryOptions options);
  // Stops the discoverers (they are kept), clears running and forgets the live results. Throws
  // "ZqSourceDiscovery::StopDiscovery discovery not active".
  void StopDiscovery();
  bool IsRunning() const;
  // Sets the options and updates the discoverers and the live results; running is neither checked nor changed. A
  // change of either camera flag replaces the camera discoverer.
  void UpdateOptions(DiscoveryOptions options);
  DiscoveryOptions GetDiscoveryOptions() const;

  // The live result for these options: the one still held by someone, else a new one.
  std::shared_ptr<SourceQueryResult> AskForLiveSources(const DiscoveryOptions& options);
  // A new stored result for the range. Throws std::runtime_error "No RecordingArchive" without a
  // live archive, then the start-after-end text for a negative range.
  std::shared_ptr<SourceQueryResult> AskForFileSources(ZqTimeRange range);
  // The store that recorded sources pre-calculate their beamforming configurations into (the
  // factory's); null when they pre-calculate nothing.
  std::shared_ptr<BeamformingConfigurationCache> GetStoredSourceConfigurationCache() const;
  // Keeps a weak reference.
  void SetRecordingArchive(std::shared_ptr<ZqLocalSourceArchive> archive);

  SourceSetup GetCurrentSourceSetup() const;
  // Stores and replaces the known array groups, then resets the live results; a store error
  // reaches the caller and leaves the known groups as they were.
  SourceSetup UpdateSourceSetup(std::vector<std::shared_ptr<const ArrayGroup>> groups);

  // The discoverers a query with these options uses; the caller holds the global lock.
  std::vector<std::shared_ptr<SourceDiscoverer>> GetSourceDiscoverers(const DiscoveryOptions& query) const;
  std::shared_ptr<ArrayDiscovery> GetArrayDiscovery() const;
  std::shared_ptr<ArraySimulatorDiscovery> GetArraySimulatorDiscovery();
  std::shared_ptr<ArraySimulatorController> GetArraySimulatorController();
  std::shared_ptr<ExternalCameraDiscovery> GetExternalCameraDiscovery() const;

 private:
  void UpdateArrayDiscovery();
  void UpdateSimulatedArrayDiscovery();
  void UpdateExternalCameraDiscovery();
  void UpdateWithoutGlobalLock();
  // Resets every live result still held with a fresh provider and discoverer list.
  void UpdateDistantFutureQueries();
  void UpdateOptionsInternal(DiscoveryOptions options);
  void LoadKnownArrayGroups();

  const std::shared_ptr<SourceDiscovererFactory> mFactory;
  DiscoveryOptions mOptions;
  bool mRunning = false;
  std::vector<std::shared_ptr<const ArrayGroup>> mKnownArrayGroups;
  std::shared_ptr<ArrayDiscovery> mArrayDiscovery;
  std::shared_ptr<ArraySimulatorDiscovery> mArraySimulatorDiscovery;
  std::shared_ptr<ExternalCameraDiscovery> mExternalCameraDiscovery;
  std::unordered_map<DiscoveryOptions, std::weak_ptr<LiveSourceQueryResult>, DiscoveryOptionsHash> mLiveQueries;
  std::weak_ptr<ZqLocalSourceArchive> mRecordingArchive;
  mutable std::mutex mArchiveMutex;  // guards mRecordingArchive only
  const ArrayDiscovery::DiscoveryMode mDiscoveryMode;
  const ArrayDiscovery::TimeSyncMode mTimeSyncMode;
  mutable std::mutex mGlobalMutex;  // guards the options to the discoverer members
  AudioEndpoint* const mEndpoint;
};
