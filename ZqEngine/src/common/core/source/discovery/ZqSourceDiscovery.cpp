/*
 * Runs the discoverers for arrays, simulated arrays and cameras according to the current options,
 * and answers queries for live and stored sources. A change of options first starts, stops or
 * replaces discoverers and then resets the live queries still in use, so that these follow the new
 * set. The global mutex guards options, discoverers, known array groups and live queries. It is
 * not recursive, so methods release it before calling others that lock it. The recording archive
 * has its own mutex, so stored queries do not wait for discovery.
 */
#include <core/source/discovery/ZqSourceDiscovery.h>

#include <core/array/ArrayGroup.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/recording/archive/ZqLocalSourceArchive.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/source/live/LiveSourceQueryResult.h>
#include <core/source/live/LiveStreamGroupSourceProvider.h>
#include <core/source/live/SystemSourceSetup.h>
#include <core/source/query/ExternalCameraDiscovery.h>
#include <core/source/stored/StoredSourceQueryResult.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace {

// Key of the list inside the stored value; kKnownArrayGroupsStoreKey names the store entry itself.
constexpr const char* kKnownArrayGroupsKey = "knownArrayGroups";

// Wraps the groups in the form LoadKnownArrayGroups reads back, so both must change together. Each
// pointer is dereferenced and must not be null.
ZqKeyValueList KnownArrayGroupsList(const std::vector<std::shared_ptr<const ArrayGroup>>& groups) {
  ZqValueList values;
  for (const auto& group : groups) {
    values.push_back(ZqValue(group->AsList()));
  }
  return ZqKeyValueList().Add(ZqKeyValuePair(kKnownArrayGroupsKey, ZqValue(std::move(values))));
}

}  // namespace

std::shared_ptr<ArrayDiscovery> SourceDiscovererFactory::CreateArrayDiscovery(
    ArrayDiscovery::DiscoveryMode discoveryMode, ArrayDiscovery::TimeSyncMode timeSyncMode) {
  return std::make_shared<ArrayDiscovery>(discoveryMode, timeSyncMode);
}

std::shared_ptr<ArraySimulatorDiscovery> SourceDiscovererFactory::CreateArraySimulatorDiscovery(
    AudioEndpoint* endpoint) {
  return std::make_shared<ArraySimulatorDiscovery>(endpoint);
}

std::shared_ptr<ExternalCameraDiscovery> SourceDiscovererFactory::CreateExternalCameraDiscovery(
    bool discoverIpCameras, bool discoverUsbCameras) {
  return std::make_shared<ExternalCameraDiscovery>(discoverIpCameras, discoverUsbCameras);
}

std::shared_ptr<LiveStreamGroupSourceProvider> SourceDiscovererFactory::CreateSourceProvider(
    std::vector<std::shared_ptr<const ArrayGroup>> knownArrayGroups) {
  return std::make_shared<SystemSourceSetup>(std::move(knownArrayGroups));
}

// This factory provides no cache, so callers must expect null.
std::shared_ptr<BeamformingConfigurationCache> SourceDiscovererFactory::GetStoredSourceConfigurationCache() {
  return nullptr;
}

ZqSourceDiscovery::ZqSourceDiscovery(AudioEndpoint* endpoint, ArrayDiscovery::DiscoveryMode discoveryMode,
                                     ArrayDiscovery::TimeSyncMode timeSyncMode)
    : ZqSourceDiscovery(endpoint, discoveryMode, timeSyncMode, std::make_shared<SourceDiscovererFactory>()) {}

// The factory is checked first because later methods use it without a null check. The known groups
// are loaded here, before other threads can have the object, so the loading takes no lock.
ZqSourceDiscovery::ZqSourceDiscovery(AudioEndpoint* endpoint, ArrayDiscovery::DiscoveryMode discoveryMode,
                                     ArrayDiscovery::TimeSyncMode timeSyncMode,
                                     std::shared_ptr<SourceDiscovererFactory> factory)
    : mFactory(std::move(factory)), mDiscoveryMode(discoveryMode), mTimeSyncMode(timeSyncMode), mEndpoint(endpoint) {
  if (!mFactory) {
    throw std::invalid_argument("ZqSourceDiscovery::ZqSourceDiscovery no discoverer factory");
  }
  LoadKnownArrayGroups();
}

ZqSourceDiscovery::~ZqSourceDiscovery() = default;

void ZqSourceDiscovery::LoadKnownArrayGroups() {
  // One damaged store must not stop all discovery: it reads as no known groups.
  try {
    // A store without an entry yields an empty list, so a first run counts as no known groups and
    // not as an error.
    const ZqKeyValueList stored = ZqKeyValueAtomicStore().LoadWithDefault(
        kKnownArrayGroupsStoreKey, ZqKeyValueList().Add(ZqKeyValuePair(kKnownArrayGroupsKey, ZqValue(ZqValueList()))));
    std::vector<std::shared_ptr<const ArrayGroup>> groups;
    for (const auto& value : stored.Get(kKnownArrayGroupsKey).GetValueList()) {
      groups.push_back(std::make_shared<const ArrayGroup>(value.GetKeyValueList(), std::vector<std::string>()));
    }
    // Replaced only after every entry was read, so one bad entry gives no known groups instead of
    // a part of them.
    mKnownArrayGroups = std::move(groups);
  } catch (const std::exception& error) {
    ZqPrintWarning("ZqSourceDiscovery: the known array groups cannot be read, none are known: %s", error.what());
    mKnownArrayGroups.clear();
  }
}

// Throws when already running, before the options are touched. Discoverers are updated before the
// queries, because the reset hands the queries the discoverers that exist by then.
void ZqSourceDiscovery::StartDiscovery(DiscoveryOptions options) {
  {
    std::lock_guard<std::mutex> lock(mGlobalMutex);
    if (mRunning) {
      throw std::runtime_error("ZqSourceDiscovery::StartDiscovery discovery already active");
    }
    mRunning = true;
    UpdateOptionsInternal(options);
  }
  UpdateWithoutGlobalLock();
  UpdateDistantFutureQueries();
}

void ZqSourceDiscovery::UpdateOptions(DiscoveryOptions options) {
  {
    std::lock_guard<std::mutex> lock(mGlobalMutex);
    UpdateOptionsInternal(options);
  }
  // Both calls lock the global mutex themselves, so the block above has to end first.
  UpdateWithoutGlobalLock();
  UpdateDistantFutureQueries();
}

// Caller holds the global mutex.
void ZqSourceDiscovery::UpdateOptionsInternal(DiscoveryOptions options) { mOptions = options; }

void ZqSourceDiscovery::UpdateWithoutGlobalLock() {
  UpdateArrayDiscovery();
  UpdateSimulatedArrayDiscovery();
  UpdateExternalCameraDiscovery();
}

// Throws when not running. The discoverers are stopped but kept, so a later StartDiscovery with
// the same options starts the same objects again.
void ZqSourceDiscovery::StopDiscovery() {
  std::lock_guard<std::mutex> lock(mGlobalMutex);
  if (!mRunning) {
    throw std::runtime_error("ZqSourceDiscovery::StopDiscovery discovery not active");
  }
  if (mArrayDiscovery && mArrayDiscovery->IsDiscovering()) {
    mArrayDiscovery->StopDiscovering();
  }
  if (mExternalCameraDiscovery && mExternalCameraDiscovery->IsDiscovering()) {
    mExternalCameraDiscovery->StopDiscovering();
  }
  if (mArraySimulatorDiscovery && mArraySimulatorDiscovery->IsDiscovering()) {
    mArraySimulatorDiscovery->StopDiscovering();
  }
  mRunning = false;
  // The map holds weak references, so results that callers still own live on, but later resets no
  // longer reach them.
  mLiveQueries.clear();
}

bool ZqSourceDiscovery::IsRunning() const {
  std::lock_guard<std::mutex> lock(mGlobalMutex);
  return mRunning;
}

DiscoveryOptions ZqSourceDiscovery::GetDiscoveryOptions() const {
  std::lock_guard<std::mutex> lock(mGlobalMutex);
  return mOptions;
}

// Brings the array discoverer in line with the options: created when first wanted, restarted if
// stopped, and released when no longer wanted.
void ZqSourceDiscovery::UpdateArrayDiscovery() {
  std::shared_ptr<ArrayDiscovery> current;
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(mGlobalMutex);
    current = mArrayDiscovery;
    wanted = mOptions.discoverArrays;
  }
  if (wanted) {
    // A running discoverer is left alone, since ArrayDiscovery throws when started twice.
    if (!current || !current->IsDiscovering()) {
      std::lock_guard<std::mutex> lock(mGlobalMutex);
      if (!mArrayDiscovery) {
        mArrayDiscovery = mFactory->CreateArrayDiscovery(mDiscoveryMode, mTimeSyncMode);
      }
      mArrayDiscovery->StartDiscovering();
    }
  } else if (current) {
    if (current->IsDiscovering()) {
      // Stopped through the local share, without the global mutex; the member is released
      // afterwards under the lock.
      current->StopDiscovering();
    }
    std::lock_guard<std::mutex> lock(mGlobalMutex);
    mArrayDiscovery.reset();
  }
}

// Works like UpdateArrayDiscovery, for simulators.
void ZqSourceDiscovery::UpdateSimulatedArrayDiscovery() {
  std::shared_ptr<ArraySimulatorDiscovery> current;
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(mGlobalMutex);
    current = mArraySimulatorDiscovery;
    wanted = mOptions.discoverSimulatedArrays;
  }
  if (wanted) {
    if (!current || !current->IsDiscovering()) {
      std::lock_guard<std::mutex> lock(mGlobalMutex);
      if (!mArraySimulatorDiscovery) {
        mArraySimulatorDiscovery = mFactory->CreateArraySimulatorDiscovery(mEndpoint);
      }
      mArraySimulatorDiscovery->StartDiscovering();
    }
  } else if (current) {
    if (current->IsDiscovering()) {
      // This stops the running simulators and reports their connections as removed, so it must not
      // happen under the global mutex: a listener may call back into this object.
      current->StopDiscovering();
    }
    std::lock_guard<std::mutex> lock(mGlobalMutex);
    mArraySimulatorDiscovery.reset();
  }
}

// The two camera flags are fixed when the discoverer is created, so a change of either means a new
// object instead of a changed one.
void ZqSourceDiscovery::UpdateExternalCameraDiscovery() {
  std::shared_ptr<ExternalCameraDiscovery> current;
  DiscoveryOptions options;
  {
    std::lock_guard<std::mutex> lock(mGlobalMutex);
    current = mExternalCameraDiscovery;
    options = mOptions;
  }
  const bool wanted = options.discoverIpCameras || options.discoverUsbCameras;
  // With IP and USB cameras running, a change to IP only makes the USB flags differ, so the old
  // discoverer is stopped and a new one created. If neither is wanted, it is stopped and not
  // replaced.
  const bool stale = current && (!wanted || current->DiscoverIpCameras() != options.discoverIpCameras ||
                                 current->DiscoverUsbCameras() != options.discoverUsbCameras);
  if (stale) {
    if (current->IsDiscovering()) {
      current->StopDiscovering();
    }
    // This lock ends with the block, before the same mutex is taken again below.
    std::lock_guard<std::mutex> lock(mGlobalMutex);
    mExternalCameraDiscovery.reset();
    current.reset();
  }
  if (!wanted) {
    return;
  }
  std::lock_guard<std::mutex> lock(mGlobalMutex);
  if (!mExternalCameraDiscovery) {
    mExternalCameraDiscovery =
        mFactory->CreateExternalCameraDiscovery(options.discoverIpCameras, options.discoverUsbCameras);
  }
  if (!mExternalCameraDiscovery->IsDiscovering()) {
    mExternalCameraDiscovery->StartDiscovering();
  }
}

// Returns the discoverers that are both enabled in the current options and asked for by the query.
// Takes no lock: the caller must hold the global mutex.
std::vector<std::shared_ptr<SourceDiscoverer>> ZqSourceDiscovery::GetSourceDiscoverers(
    const DiscoveryOptions& query) const {
  std::vector<std::shared_ptr<SourceDiscoverer>> discoverers;
  if (mOptions.discoverArrays && query.discoverArrays && mArrayDiscovery) {
    discoverers.push_back(mArrayDiscovery);
  }
  if (mOptions.discoverSimulatedArrays && query.discoverSimulatedArrays && mArraySimulatorDiscovery) {
    discoverers.push_back(std::static_pointer_cast<SourceDiscoverer>(mArraySimulatorDiscovery));
  }
  if ((mOptions.discoverIpCameras || mOptions.discoverUsbCameras) && query.discoverIpCameras &&
      mExternalCameraDiscovery) {
    discoverers.push_back(mExternalCameraDiscovery);
  }
  return discoverers;
}

std::shared_ptr<ArrayDiscovery> ZqSourceDiscovery::GetArrayDiscovery() const {
  std::lock_guard<std::mutex> lock(mGlobalMutex);
  return mArrayDiscovery;
}

std::shared_ptr<ArraySimulatorDiscovery> ZqSourceDiscovery::GetArraySimulatorDiscovery() {
  std::lock_guard<std::mutex> lock(mGlobalMutex);
  return mArraySimulatorDiscovery;
}

// The same object as GetArraySimulatorDiscovery returns, seen through its controller interface.
// Null while simulated arrays are not enabled.
std::shared_ptr<ArraySimulatorController> ZqSourceDiscovery::GetArraySimulatorController() {
  std::lock_guard<std::mutex> lock(mGlobalMutex);
  return mArraySimulatorDiscovery;
}

std::shared_ptr<ExternalCameraDiscovery> ZqSourceDiscovery::GetExternalCameraDiscovery() const {
  std::lock_guard<std::mutex> lock(mGlobalMutex);
  return mExternalCameraDiscovery;
}

std::shared_ptr<BeamformingConfigurationCache> ZqSourceDiscovery::GetStoredSourceConfigurationCache() const {
  return mFactory->GetStoredSourceConfigurationCache();
}

// Throws if no archive is set, if its owner has released it, or if the range starts after its end.
// Equal start and end are accepted. The local share keeps the archive alive while the result is
// created.
std::shared_ptr<SourceQueryResult> ZqSourceDiscovery::AskForFileSources(ZqTimeRange range) {
  std::shared_ptr<ZqLocalSourceArchive> archive;
  {
    std::lock_guard<std::mutex> lock(mArchiveMutex);
    archive = mRecordingArchive.lock();
  }
  if (!archive) {
    throw std::runtime_error("No RecordingArchive");
  }
  if (range.GetDuration().GetNanoSeconds() < 0) {
    throw std::runtime_error(
        "std::shared_ptr<SourceQueryResult> ZqSourceDiscovery::AskForFileSources(ZqTimeRange): "
        "start timestamp > end timestamp (" +
        range.GetStart().GetFormattedString(9, false, false) + " > " +
        range.GetEnd().GetFormattedString(9, false, false) + ")");
  }
  return StoredSourceQueryResult::Create(range, std::move(archive), mFactory->GetStoredSourceConfigurationCache());
}

void ZqSourceDiscovery::SetRecordingArchive(std::shared_ptr<ZqLocalSourceArchive> archive) {
  std::lock_guard<std::mutex> lock(mArchiveMutex);
  // Kept as a weak reference, so the caller must own the archive for as long as stored sources are
  // wanted.
  mRecordingArchive = archive;
}

// Takes connections, discoverers and known groups under one lock, so they belong to the same
// options. Real and simulated arrays end up in one list, real ones first. The discoverers lock
// their own mutexes inside this one, so they must not call back here while holding them.
SourceSetup ZqSourceDiscovery::GetCurrentSourceSetup() const {
  std::lock_guard<std::mutex> lock(mGlobalMutex);
  SourceSetup setup;
  if (mOptions.discoverArrays && mArrayDiscovery) {
    setup.arrayConnections = mArrayDiscovery->GetConnections();
  }
  if (mOptions.discoverSimulatedArrays && mArraySimulatorDiscovery) {
    for (auto& connection : mArraySimulatorDiscovery->GetConnections()) {
      setup.arrayConnections.push_back(std::move(connection));
    }
  }
  if ((mOptions.discoverIpCameras || mOptions.discoverUsbCameras) && mExternalCameraDiscovery) {
    setup.cameraConnections = mExternalCameraDiscovery->GetConnections();
  }
  setup.arrayGroups = mKnownArrayGroups;
  return setup;
}

// Stores the new groups, then resets the live queries so that their providers use them. The lock
// ends before that, as both calls below take it again.
SourceSetup ZqSourceDiscovery::UpdateSourceSetup(std::vector<std::shared_ptr<const ArrayGroup>> groups) {
  {
    std::lock_guard<std::mutex> lock(mGlobalMutex);
    // Stored first: a failed store leaves the known groups as they are stored.
    ZqKeyValueAtomicStore().Store(kKnownArrayGroupsStoreKey, KnownArrayGroupsList(groups));
    mKnownArrayGroups = std::move(groups);
  }
  UpdateDistantFutureQueries();
  return GetCurrentSourceSetup();
}

// Callers with equal options share one result for as long as somebody holds it. After the last
// holder lets go, the next call creates a new one.
std::shared_ptr<SourceQueryResult> ZqSourceDiscovery::AskForLiveSources(const DiscoveryOptions& options) {
  std::lock_guard<std::mutex> lock(mGlobalMutex);
  // Unknown options get an empty weak reference here, whose lock fails just like that of an
  // expired result, so both cases continue below.
  auto& entry = mLiveQueries[options];
  if (auto result = entry.lock()) {
    return result;
  }
  auto result =
      LiveSourceQueryResult::Create(mFactory->CreateSourceProvider(mKnownArrayGroups), GetSourceDiscoverers(options));
  entry = result;
  return result;
}

// Gives every live result still in use a new provider, built from the current known groups, and
// the discoverers that now match its options.
void ZqSourceDiscovery::UpdateDistantFutureQueries() {
  std::vector<std::tuple<std::shared_ptr<LiveSourceQueryResult>, std::shared_ptr<LiveStreamGroupSourceProvider>,
                         std::vector<std::shared_ptr<SourceDiscoverer>>>>
      resets;
  {
    std::lock_guard<std::mutex> lock(mGlobalMutex);
    for (auto entry = mLiveQueries.begin(); entry != mLiveQueries.end();) {
      if (auto result = entry->second.lock()) {
        // The result's strong reference moves into the list, so it stays alive until its reset
        // even if its last user lets go meanwhile.
        resets.emplace_back(std::move(result), mFactory->CreateSourceProvider(mKnownArrayGroups),
                            GetSourceDiscoverers(entry->first));
        ++entry;
      } else {
        // Nobody holds this result any more, so its entry goes. The erase returns the next entry,
        // as the old iterator is no longer valid.
        entry = mLiveQueries.erase(entry);
      }
    }
  }
  // Resets run without the global lock: a result's own lock is never taken before it.
  for (auto& [result, provider, discoverers] : resets) {
    LiveSourceQueryResult::Reset(result, std::move(provider), discoverers);
  }
}
