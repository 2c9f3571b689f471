#include <core/session/FileSessionResource.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Whether both name the same live object (an expired weak pointer names none).
template <typename T>
bool SameOwner(const std::shared_ptr<T>& held, const std::weak_ptr<T>& weak) {
  return held && !weak.expired() && !held.owner_before(weak) && !weak.owner_before(held);
}

std::vector<std::shared_ptr<SeekableStreamGroupSource>> SeekableSources(
    const std::shared_ptr<StreamDataSynchronizer>& synchronizer) {
  std::vector<std::shared_ptr<SeekableStreamGroupSource>> sources;
  if (!synchronizer) {
    return sources;
  }
  for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
    if (auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced.source)) {
      sources.push_back(std::move(seekable));
    }
  }
  return sources;
}

// {"inputStreams": one entry per input group of the source ("attributes", with the array's
// "arrayOutline" for a microphone array, and "streams"), "uniqueIdentifier": identifier}.
ZqKeyValueList SourceInformation(const StreamGroupSource& source, const std::string& identifier) {
  ZqValueList groups;
  for (const auto& group : source.GetInputStreamGroups()) {
    ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
    if (group->GetType() == "MicrophoneArray") {
      const auto array = std::dynamic_pointer_cast<ArrayInputStreamGroup>(group);
      const auto configuration = array ? array->GetArrayConfiguration() : nullptr;
      if (configuration) {
        attributes.AddOrOverwrite(
            {"arrayOutline", ArrayGroup::ShapeAsList(configuration->GetArrayDescription().GetArrayOutline())});
      }
    }
    ZqValueList streams;
    for (const auto& stream : group->GetBlockInputStreams()) {
      streams.Add(stream->GetBlockInputStreamAttributes());
    }
    groups.Add(ZqKeyValueList{{"attributes", std::move(attributes)}, {"streams", std::move(streams)}});
  }
  return ZqKeyValueList{{"inputStreams", std::move(groups)}, {"uniqueIdentifier", identifier}};
}

}  // namespace

FileSessionResource::FileSessionResource(ZqEngine* engine,
                                         std::shared_ptr<BeamformingConfigurationCache> configurationCache)
    : mEngine(engine), mConfigurationCache(std::move(configurationCache)) {}

FileSessionResource::~FileSessionResource() {
  {
    std::lock_guard<std::recursive_mutex> lock(mJumpGuard->mutex);
    mJumpGuard->alive = false;
  }
  {
    std::lock_guard<std::mutex> lock(mSlotGuard->mutex);
    mSlotGuard->alive = false;
  }
  {
    std::lock_guard<std::mutex> lock(mTriggerGuard->mutex);
    mTriggerGuard->alive = false;
  }
  {
    std::lock_guard<std::mutex> lock(mTriggerMutex);
    mTriggerConnection = ZqScopedConnection();
    mTriggerToken.reset();
  }
  // A trigger that is running holds the lock shared.
  std::unique_lock<std::shared_mutex> lock(mResourceLock);
}

ZqKeyValueList FileSessionResource::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
  if (command == "OpenFile") {
    const std::string path = arguments.Get("filename").GetString();
    switch (OpenFile(path)) {
      case kOpened: {
        const auto source = SingleSource();
        if (!source) {
          return ZqKeyValueList{{"status", ZqValue("failed")}};
        }
        return ZqKeyValueList{{"status", ZqValue("opening file")},
                              {"sourceInformation", SourceInformation(*source, source->GetUniqueIdentifier())}};
      }
      case kOpenCancelled:
        return ZqKeyValueList{{"status", ZqValue("cancelled")}};
      case kOpenWrongPassword:
        return ZqKeyValueList{{"status", ZqValue("wrong password")}};
      default:
        return ZqKeyValueList{{"status", ZqValue("failed")}};
    }
  }
  if (command == "StartReading") {
    StartReading();
    return GetPlaybackStateAsList();
  }
  if (command == "StopReading") {
    StopReading();
    return GetPlaybackStateAsList();
  }
  if (command == "CloseSource") {
    CloseSource();
    return ZqKeyValueList{{"status", ZqValue("success")}};
  }
  if (command == "GetFileProgress") {
    try {
      ThrowWhenNothingOpen();
    } catch (const std::exception& error) {
      return ZqKeyValueList{{"error", ZqValue(error.what())}};
    }
    const auto [start, stop, current] = GetStartStopCurrentTimestamp();
    return ZqKeyValueList{{"currentPos", ZqValue(current.GetSecondsSince1970())},
                          {"startPos", ZqValue(start.GetSecondsSince1970())},
                          {"endPos", ZqValue(stop.GetSecondsSince1970())}};
  }
  if (command == "GetLooping") {
    const auto source = SingleSource();
    if (source && source->HasLoop()) {
      return ZqKeyValueList{{"looping", ZqValue(true)},
                            {"startTime", ZqValue(source->GetLoopStart())},
                            {"endTime", ZqValue(source->GetLoopEnd())}};
    }
    return ZqKeyValueList{{"looping", ZqValue(false)}};
  }
  if (command == "SetFilePosition") {
    ThrowWhenNothingOpen();
    const ZqValue& newCurrent = arguments.Get("newCurrent");
    try {
      JumpToPosition(newCurrent.GetTimeStamp(), true);
    } catch (const std::exception&) {
      JumpToPosition(ZqTimestamp(newCurrent.GetDouble()), true);
    }
    const auto [start, stop, current] = GetStartStopCurrentTimestamp();
    return ZqKeyValueList{{"currentPos", ZqValue(current.GetSecondsSince1970())},
                          {"startPos", ZqValue(start.GetSecondsSince1970())},
                          {"endPos", ZqValue(stop.GetSecondsSince1970())}};
  }
  if (command == "SetLooping") {
    ThrowWhenNothingOpen();
    const auto [start, stop, current] = GetStartStopCurrentTimestamp();
    const bool looping = arguments.Get("looping").ConvertToBoolean();
    const auto sources = SeekableSources(GetStreamDataSynchronizer());
    const auto loop = [&sources](ZqTimestamp from, ZqTimestamp to) {
      for (const auto& source : sources) {
        source->SetLoop(from, to);
      }
    };
    if (!looping) {
      loop(start, stop);
      return ZqKeyValueList{{"loopState", ZqValue(0)}};
    }
    ZqTimestamp loopStart;
    ZqTimestamp loopEnd;
    if (arguments.HasKey("startTime") && arguments.HasKey("endTime")) {
      loopStart = std::max(arguments.Get("startTime").GetTimeStamp(), start);
      loopEnd = std::min(arguments.Get("endTime").GetTimeStamp(), stop);
      if (loopEnd < loopStart) {
        throw ZqException(ZqErrorKind::InvalidInput, "start must be before end");
      }
    } else {
      // The last 5 s played.
      loopEnd = current;
      loopStart = std::max(current - 5.0, start);
    }
    ZqKeyValueList reply{{"start", ZqValue(loopStart.GetSecondsSince1970())},
                         {"end", ZqValue(loopEnd.GetSecondsSince1970())}};
    loop(loopStart, loopEnd);
    reply.Add({"loopState", ZqValue(1)});
    return reply;
  }
  if (command == "PlayTimeRange") {
    const bool playing =
        PlayTimeRange(arguments.Get("startRange").GetTimeStamp(), arguments.Get("endRange").GetTimeStamp());
    return ZqKeyValueList{{"status", ZqValue(playing ? "opening" : "failed")}};
  }
  if (command == "GetSourceAttributes") {
    if (!arguments.HasKey("uniqueIdentifier")) {
      throw ZqException(ZqErrorKind::InvalidInput, "Missing argument uniqueIdentifier");
    }
    const std::string identifier = arguments.Get("uniqueIdentifier").ConvertToString();
    if (const auto synchronizer = GetStreamDataSynchronizer()) {
      for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
        if (synced.source && synced.source->GetUniqueIdentifier() == identifier) {
          return SourceInformation(*synced.source, identifier);
        }
      }
    }
    return ZqKeyValueList();
  }
  return SessionResource::HandleCommand(command, arguments);
}

void FileSessionResource::ThrowWhenNothingOpen() const {
  std::shared_lock<std::shared_mutex> lock(mResourceLock);
  if (!mSingleSource && mSourceList.empty()) {
    throw ZqException(ZqErrorKind::Unavailable, kNoSources);
  }
}

std::tuple<ZqTimestamp, ZqTimestamp, ZqTimestamp> FileSessionResource::GetStartStopCurrentTimestamp() const {
  std::shared_lock<std::shared_mutex> lock(mResourceLock);
  if (!mSingleSource && !mSourceList.empty()) {
    ZqTimestamp start = ZqTimestamp::DistantFuture();
    ZqTimestamp stop = ZqTimestamp::DistantPast();
    for (const auto& source : mSourceList) {
      start = std::min(start, source->GetStartPosition());
      stop = std::max(stop, source->GetEndPosition());
    }
    return {start, stop, ZqTimestamp(mReadPositionNs.load())};
  }
  if (!mSingleSource) {
    return {ZqTimestamp(), ZqTimestamp(), ZqTimestamp()};
  }
  // A stopped jump reports its target until the trigger has read up to it.
  const ZqTimestamp current =
      mPendingJump.load() ? ZqTimestamp(mJumpTargetNs.load()) : mSingleSource->GetCurrentPosition();
  return {mSingleSource->GetStartPosition(), mSingleSource->GetEndPosition(), current};
}

void FileSessionResource::JumpToPosition(ZqTimestamp position, bool readUpToTarget) {
  std::shared_ptr<SeekableStreamGroupSource> source;
  std::vector<std::shared_ptr<SeekableStreamGroupSource>> listed;
  {
    std::shared_lock<std::shared_mutex> lock(mResourceLock);
    source = mSingleSource;
    if (!source) {
      listed = mSourceList;
    }
  }
  if (!source && !listed.empty()) {
    {
      std::lock_guard<std::mutex> countLock(mJumpCountMutex);
      StopReading();
      mPendingJumpCount += static_cast<int>(listed.size());
    }
    const std::shared_ptr<SourceQueryResult> result = [this] {
      std::shared_lock<std::shared_mutex> lock(mResourceLock);
      return mTimeRangeResult;
    }();
    // The completions hold the range and its sources weakly: the sources keep their pending
    // commands, so a strong hold would keep a closed range's readers running for ever.
    const std::weak_ptr<SourceQueryResult> weakResult = result;
    for (const auto& each : listed) {
      each->JumpToPosition(position, [this, guard = mJumpGuard, weakResult, position] {
        std::lock_guard<std::recursive_mutex> running(guard->mutex);
        if (!guard->alive) {
          return;
        }
        bool last = false;
        {
          std::lock_guard<std::mutex> countLock(mJumpCountMutex);
          last = mPendingJumpCount <= 1;
          --mPendingJumpCount;
          if (last) {
            mPendingJumpCount = 0;
          }
        }
        // Only the last one restarts playback, and only of the range it was made for.
        {
          std::shared_lock<std::shared_mutex> lock(mResourceLock);
          if (!last || !SameOwner(mTimeRangeResult, weakResult)) {
            return;
          }
          mReadPositionNs = position.GetNanoSeconds();
        }
        mFilePositionChanged();
        StartReading();
        ZqPrintMessage("Started reading");
      });
    }
    return;
  }
  if (!source) {
    return;
  }
  if (mPlaying.load()) {
    StopReading();
    const uint64_t stops = mStopCount.load();
    // The completion holds the recording weakly: the recording keeps its pending commands.
    source->JumpToPosition(position, [this, guard = mJumpGuard,
                                      weakSource = std::weak_ptr<SeekableStreamGroupSource>(source), position, stops] {
      std::lock_guard<std::recursive_mutex> running(guard->mutex);
      // Nothing when the resource or the recording went meanwhile.
      if (!guard->alive || !IsSingleSource(weakSource)) {
        return;
      }
      mReadPositionNs = position.GetNanoSeconds();
      mFilePositionChanged();
      // A stop asked for while the jump was under way holds.
      if (mStopCount.load() == stops) {
        StartReading();
      }
    });
    return;
  }
  // A stopped jump lands on the audio pull grid (anchored at 1970) and is read from a pre-roll
  // before it, so that the buffers hold the data up to the target.
  const int64_t ns = position.GetNanoSeconds();
  int64_t target = (ns + kPullPeriodNs / 2) / kPullPeriodNs * kPullPeriodNs;
  if (source->HasLoop() && source->GetLoopStart() <= source->GetLoopEnd()) {
    target =
        std::clamp<int64_t>(target, source->GetLoopStart().GetNanoSeconds(), source->GetLoopEnd().GetNanoSeconds());
  }
  ZqPrintMessage("Jumping to %s", ZqTimestamp(target).GetFormattedString(9, false, false).c_str());
  const int64_t preRoll = std::max<int64_t>(target - kPreRollNs, source->GetStartPosition().GetNanoSeconds());
  source->JumpToPosition(ZqTimestamp(preRoll),
                         [this, guard = mJumpGuard, weakSource = std::weak_ptr<SeekableStreamGroupSource>(source),
                          preRoll, target, readUpToTarget] {
                           std::lock_guard<std::recursive_mutex> running(guard->mutex);
                           const std::shared_ptr<SeekableStreamGroupSource> held = weakSource.lock();
                           if (!guard->alive || !held || !IsSingleSource(weakSource)) {
                             return;
                           }
                           mReadPositionNs = preRoll;
                           mJumpTargetNs = target;
                           mPreRollStartNs = ZqMonotonicClock::NowNanoseconds();
                           mPendingJump = readUpToTarget;
                           held->Start();
                           mFilePositionChanged();
                         });
}

std::shared_ptr<StreamDataSynchronizer> FileSessionResource::GetStreamDataSynchronizer() const {
  std::shared_lock<std::shared_mutex> lock(mResourceLock);
  return mSynchronizer;
}

void FileSessionResource::SetStreamDataSynchronizer(std::shared_ptr<StreamDataSynchronizer> synchronizer) {
  std::shared_ptr<StreamDataSynchronizer> released;
  std::shared_ptr<SourceQueryResult> releasedResult;
  std::vector<std::shared_ptr<SeekableStreamGroupSource>> releasedList;
  ZqScopedConnection listUpdated;
  {
    std::lock_guard<std::mutex> lock(mTriggerMutex);
    listUpdated = std::move(mListUpdatedConnection);
  }
  listUpdated = ZqScopedConnection();
  {
    std::unique_lock<std::shared_mutex> lock(mResourceLock);
    released = std::exchange(mSynchronizer, std::move(synchronizer));
    releasedResult = std::exchange(mTimeRangeResult, nullptr);
    releasedList = std::exchange(mSourceList, {});
    mTimeRangeOpen = false;
    mPlayingRelay = false;
    const auto sources = SeekableSources(mSynchronizer);
    mSingleSource = sources.empty() ? nullptr : sources.front();
    mReadPositionNs = mSingleSource ? mSingleSource->GetStartPosition().GetNanoSeconds() : 0;
    mFlushOnce = false;
    mPendingJump = false;
    if (mSynchronizer) {
      mCancelled = false;
    }
  }
  // Released outside the lock: the synchroniser unsubscribes its buffers from their streams.
  released.reset();
  releasedList.clear();
  releasedResult.reset();
  ConnectTrigger();
  sourcesChangedSignal();
}

void FileSessionResource::CloseSource() {
  // Set before the lock is waited for, so that an open that holds it stops at its next step.
  mCancelled = true;
  SetStreamDataSynchronizer(nullptr);
  SetFilePath("");
}

int FileSessionResource::OpenFile(const std::string& path) {
  try {
    CloseSource();
  } catch (const std::exception&) {
  }
  mCancelled = false;
  std::shared_ptr<ZqServerConnection> connection;
  ZqPasswordCallback password;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    connection = mServerConnection;
    password = mPasswordCallback;
  }
  int result = kOpened;
  try {
    std::unique_lock<std::shared_mutex> lock(mResourceLock);
    SetFilePath(path);
    if (connection) {
      if (!connection->SupportsFileRelay()) {
        return kOpenFailed;
      }
      auto relay = ServerStreamsConnection::Open(connection->GetHostName(), connection->GetSessionId(), path);
      {
        std::lock_guard<std::mutex> relayLock(mMutex);
        mRelaySource = relay;
      }
      AdoptSourceLocked(std::move(relay));
      mPlayingRelay = true;
      ZqPrintMessage("Opened remote file: %s from %s", path.c_str(), connection->GetHostName().c_str());
    } else {
      // The reader's error function may outlive this resource; it holds the hook, not us.
      const std::shared_ptr<ErrorHook> hook = mErrorHook;
      auto onError = [hook](const std::string& message) {
        std::lock_guard<std::mutex> hookLock(hook->mutex);
        if (!hook->handler) {
          throw std::runtime_error(message);
        }
        try {
          hook->handler(message);
        } catch (const std::exception& error) {
          ZqPrintError("FileSessionResource::OpenFile mPlaybackErrorHandler got exception :%s", error.what());
        }
      };
      auto group = PlaybackStreamGroup::Open(
          path, ZqPasswordOrDecryptionKey(password), onError,
          [this](double progress) { return CheckCancellation(progress); }, std::nullopt, mConfigurationCache);
      AdoptSourceLocked(std::move(group));
      ZqPrintMessage("Opened local file: %s", path.c_str());
    }
    result = mCancelled.load() ? kOpenCancelled : kOpened;
  } catch (const InvalidPasswordException& error) {
    SetFilePath("");
    if (error.cancelledByUser) {
      return kOpenCancelled;
    }
    ZqPrintError("FileSessionResource::OpenFile wrong password");
    return kOpenWrongPassword;
  } catch (const std::exception& error) {
    SetFilePath("");
    ZqPrintError("FileSessionResource::OpenFile got exception :%s", error.what());
    return kOpenFailed;
  }
  ConnectTrigger();
  sourcesChangedSignal();
  return result;
}

void FileSessionResource::AdoptSourceLocked(std::shared_ptr<SeekableStreamGroupSource> source) {
  mSynchronizer = StreamDataSynchronizer::Create({source});
  mReadPositionNs = source->GetStartPosition().GetNanoSeconds();
  mSingleSource = std::move(source);
  mFlushOnce = false;
  mPendingJump = false;
}

bool FileSessionResource::CheckCancellation(double progress) {
  mFileOpenProgress(progress);
  return mCancelled.load();
}

void FileSessionResource::SetFilePath(std::string path) {
  std::lock_guard<std::mutex> lock(mPathMutex);
  mFilePath = std::move(path);
}

std::string FileSessionResource::GetFilePath() const {
  std::lock_guard<std::mutex> lock(mPathMutex);
  return mFilePath;
}

std::string FileSessionResource::GetFileName() const {
  const std::string path = GetFilePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void FileSessionResource::SetFilePlaybackErrorHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(mErrorHook->mutex);
  mErrorHook->handler = std::move(handler);
}

void FileSessionResource::SetDecryptionPasswordCallback(ZqPasswordCallback callback) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPasswordCallback = std::move(callback);
}

bool FileSessionResource::IsRelaying() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mServerConnection != nullptr;
}

bool FileSessionResource::SourceIsEncrypted() const {
  const auto synchronizer = GetStreamDataSynchronizer();
  if (!synchronizer) {
    return false;
  }
  const auto synced = synchronizer->GetSyncedSources();
  if (synced.size() != 1) {
    return false;
  }
  const auto group = std::dynamic_pointer_cast<PlaybackStreamGroup>(synced.front().source);
  return group && group->GetDecryptionKey() != nullptr;
}

void FileSessionResource::SetupForSession(Session& session) {
  const std::shared_ptr<SignalPathSessionResource> signalPath = session.GetSessionResource<SignalPathSessionResource>();
  if (!signalPath) {
    return;
  }
  const std::shared_ptr<SlotGuard> guard = mSlotGuard;
  ZqScopedConnection connection =
      signalPath->ConnectToSelectedSourceChangedSignal([this, guard](ZqKeyValueList selection) {
        std::lock_guard<std::mutex> alive(guard->mutex);
        if (guard->alive) {
          SelectedSourceChanged(selection);
        }
      });
  std::lock_guard<std::mutex> lock(mSessionMutex);
  mSessionConnections.push_back(std::move(connection));
}

void FileSessionResource::SelectedSourceChanged(const ZqKeyValueList& selection) {
  if (!selection.HasKey("selectedsource") || selection.Get("selectedsource").GetString() == GetId()) {
    return;
  }
  // A time-range playback stays open. Read without the lock: an open that runs is cancelled.
  if (!mTimeRangeOpen.load()) {
    CloseSource();
  }
}

void FileSessionResource::SessionWillTerminate() {
  std::vector<ZqScopedConnection> connections;
  {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    connections = std::move(mSessionConnections);
    mSessionConnections.clear();
  }
  connections.clear();
  std::lock_guard<std::mutex> lock(mTriggerMutex);
  mTriggerConnection = ZqScopedConnection();
}

std::shared_ptr<SeekableStreamGroupSource> FileSessionResource::SingleSource() const {
  std::shared_lock<std::shared_mutex> lock(mResourceLock);
  return mSingleSource;
}

bool FileSessionResource::IsSingleSource(const std::weak_ptr<SeekableStreamGroupSource>& source) const {
  std::shared_lock<std::shared_mutex> lock(mResourceLock);
  return SameOwner(mSingleSource, source);
}

StreamGroupSource::EndpointProcessingRate FileSessionResource::GetProcessingRate() const {
  std::shared_lock<std::shared_mutex> lock(mResourceLock);
  if (mSingleSource) {
    return mSingleSource->GetAudioEndpointProcessingSamplerate() == StreamGroupSource::OmniAudioRate
               ? StreamGroupSource::OmniAudioRate
               : StreamGroupSource::ArrayRate;
  }
  for (const auto& source : mSourceList) {
    if (source->GetAudioEndpointProcessingSamplerate() == StreamGroupSource::OmniAudioRate) {
      return StreamGroupSource::OmniAudioRate;
    }
  }
  return StreamGroupSource::ArrayRate;
}

void FileSessionResource::ConnectTrigger() {
  const bool open = GetStreamDataSynchronizer() != nullptr;
  const StreamGroupSource::EndpointProcessingRate rate = GetProcessingRate();
  std::lock_guard<std::mutex> lock(mTriggerMutex);
  mTriggerConnection = ZqScopedConnection();
  AudioEndpoint* endpoint = mEngine != nullptr ? FindRole<AudioEndpoint>(*mEngine) : nullptr;
  if (!open || endpoint == nullptr || !mTriggerToken) {
    return;
  }
  // A trigger holds the guard for its whole run, the calls it makes after the resource lock too;
  // it only tries it, as the audio thread never waits.
  ZqSlot<void(ZqTimeRange)> slot([this, guard = mTriggerGuard](ZqTimeRange range) {
    std::unique_lock<std::mutex> running(guard->mutex, std::try_to_lock);
    if (running.owns_lock() && guard->alive) {
      TriggerFileLoop(range);
    }
  });
  slot.track_foreign(std::weak_ptr<int>(mTriggerToken));
  mTriggerConnection = ZqScopedConnection(endpoint->ConnectToTrigger(slot, rate));
}

void FileSessionResource::TriggerFileLoop(ZqTimeRange range) {
  std::optional<ZqTimestamp> played;
  std::function<void()> selectionDone;
  bool selectionFinished = false;
  std::optional<int64_t> rangeJumpNs;
  {
    // The audio thread never waits: while the sources are swapped this block is skipped.
    std::shared_lock<std::shared_mutex> lock(mResourceLock, std::try_to_lock);
    if (!lock.owns_lock() || !mSynchronizer) {
      return;
    }
    const int64_t blockNs = range.GetNanoSeconds();
    const int64_t readNs = mReadPositionNs.load();
    // 1 % longer than the block, so that the buffers never run short at its end.
    ZqTimeRange stretch(ZqTimestamp(readNs), ZqTimestamp(readNs + blockNs + blockNs / 100));
    const std::shared_ptr<SeekableStreamGroupSource>& source = mSingleSource;
    const bool pending = mPendingJump.load();
    const int64_t targetNs = mJumpTargetNs.load();
    if (source && pending && stretch.TimestampWithinRange(ZqTimestamp(targetNs + 1))) {
      stretch = ZqTimeRange(stretch.GetStart(), ZqTimestamp(targetNs + 1));
    }
    // A stopped jump's pre-roll is read whole: a stretch not buffered yet is asked for again at
    // the next trigger, so that the position and the buffers reach the target with its blocks.
    if (source && pending && !mPlaying.load() && !source->IsBufferedUpTo(stretch.GetEnd()) &&
        ZqMonotonicClock::NowNanoseconds() - mPreRollStartNs.load() < kPreRollWaitNs) {
      return;
    }
    const bool step = mPlaying.load() || pending || mFlushOnce.exchange(false);
    try {
      if (source && step) {
        if (mSelectionActive.load() && SelectionFinishes(*source, readNs)) {
          // Only the trigger that ends it runs the callback.
          if (mSelectionActive.exchange(false)) {
            std::lock_guard<std::mutex> selectionLock(mSelectionMutex);
            selectionDone = std::exchange(mSelectionDone, nullptr);
            selectionFinished = true;
          }
        } else {
          source->TriggerNextAudioFrame(stretch);
        }
        if (pending && stretch.GetEnd().GetNanoSeconds() >= targetNs) {
          // Read up to the target: a stopped recording stops there.
          mPendingJump = false;
          if (!mPlaying.load()) {
            source->Stop();
          }
        }
        int64_t next = readNs + blockNs;
        if (source->HasLoop() &&
            !ZqTimeRange(source->GetLoopStart(), source->GetLoopEnd()).TimestampWithinRange(ZqTimestamp(next))) {
          next = source->GetLoopStart().GetNanoSeconds();
        }
        if (next >= source->GetEndPosition().GetNanoSeconds()) {
          next = source->GetStartPosition().GetNanoSeconds();
        }
        // A jump made meanwhile on another thread keeps its position.
        int64_t expected = readNs;
        mReadPositionNs.compare_exchange_strong(expected, next);
        played = source->GetCurrentPosition();
      } else if (mTimeRangeResult && step) {
        for (const auto& listed : mSourceList) {
          listed->TriggerNextAudioFrame(stretch);
        }
        int64_t next = readNs + blockNs;
        const auto& first = mSourceList.empty() ? nullptr : mSourceList.front();
        if (first && first->HasLoop() &&
            !ZqTimeRange(first->GetLoopStart(), first->GetLoopEnd()).TimestampWithinRange(ZqTimestamp(next))) {
          next = first->GetLoopStart().GetNanoSeconds();
        }
        const ZqTimeRange asked = mTimeRangeResult->GetTimeRange();
        if (!asked.TimestampWithinRange(ZqTimestamp(next))) {
          next = asked.GetStart().GetNanoSeconds();
          rangeJumpNs = next;
        }
        int64_t expected = readNs;
        mReadPositionNs.compare_exchange_strong(expected, next);
      }
    } catch (const std::exception& error) {
      ZqPrintError("FileSessionResource::TriggerFileLoop: %s", error.what());
    }
    try {
      mSynchronizer->TriggerTimerange(
          stretch, mPlayingRelay.load() ? BeamformerBuffer::Sequential : BeamformerBuffer::ByTimeRange);
    } catch (const std::exception& error) {
      ZqPrintError("FileSessionResource::TriggerFileLoop: %s", error.what());
    }
  }
  // Outside the lock: these call back into the resource.
  if (selectionFinished) {
    if (selectionDone) {
      selectionDone();
    }
    StopReading();
  }
  if (rangeJumpNs) {
    JumpToPosition(ZqTimestamp(*rangeJumpNs), true);
  }
  if (played) {
    mAudioBlockTimeChanged(*played);
  }
}

bool FileSessionResource::SelectionFinishes(const SeekableStreamGroupSource& source, int64_t readNs) {
  const int64_t midpointNs = mSelectionMidpointNs.load();
  if (mSelectionArmed.load()) {
    const ZqTimestamp current = source.GetCurrentPosition();
    const bool reached = current >= ZqTimestamp(mSelectionEndNs.load()) - 0.005 || current >= source.GetEndPosition();
    if (midpointNs < readNs) {
      mPassedMidpoint = true;
    }
    // Back before the middle after passing it: the playback went round a loop.
    return reached || (mPassedMidpoint.load() && readNs < midpointNs);
  }
  if (source.GetCurrentPosition() < ZqTimestamp(midpointNs)) {
    mPassedMidpoint = false;
    mSelectionArmed = true;
  }
  return false;
}

void FileSessionResource::SetFileSourcesQuery(FileSourcesQuery query) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFileSourcesQuery = std::move(query);
}

void FileSessionResource::SetRecordingArchiveUpdate(std::function<void()> update) {
  std::lock_guard<std::mutex> lock(mMutex);
  mRecordingArchiveUpdate = std::move(update);
}

void FileSessionResource::TriggerRecordingArchive() {
  std::function<void()> update;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    update = mRecordingArchiveUpdate;
  }
  if (update) update();
}

bool FileSessionResource::PlayTimeRange(ZqTimestamp start, ZqTimestamp end) {
  CloseSource();
  mCancelled = false;
  FileSourcesQuery query;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    query = mFileSourcesQuery;
  }
  if (!query) {
    return false;
  }
  {
    std::unique_lock<std::shared_mutex> lock(mResourceLock);
    std::shared_ptr<SourceQueryResult> result = query(ZqTimeRange(start, end));
    if (!result) {
      return false;
    }
    ZqSlot<void()> slot([this] { FirePlayTimeRangeUpdatedSignal(); });
    slot.track_foreign(std::weak_ptr<int>(mTriggerToken));
    ZqScopedConnection listUpdated(result->ConnectToListUpdated(slot));
    {
      std::lock_guard<std::mutex> triggerLock(mTriggerMutex);
      mListUpdatedConnection = std::move(listUpdated);
    }
    const auto sources = result->GetStreamGroupSources();
    mSynchronizer = StreamDataSynchronizer::Create(sources);
    for (const auto& source : sources) {
      if (auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(source)) {
        mSourceList.push_back(std::move(seekable));
      }
    }
    mTimeRangeResult = std::move(result);
    mTimeRangeOpen = !mSourceList.empty();
    mReadPositionNs = start.GetNanoSeconds();
    mFlushOnce = false;
    mPendingJump = false;
  }
  ConnectTrigger();
  sourcesChangedSignal();
  return true;
}

void FileSessionResource::FirePlayTimeRangeUpdatedSignal() {
  std::shared_ptr<StreamDataSynchronizer> released;
  {
    std::unique_lock<std::shared_mutex> lock(mResourceLock);
    if (!mTimeRangeResult) {
      return;
    }
    const auto sources = mTimeRangeResult->GetStreamGroupSources();
    released = std::exchange(mSynchronizer, StreamDataSynchronizer::Create(sources));
    mSourceList.clear();
    for (const auto& source : sources) {
      if (auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(source)) {
        mSourceList.push_back(std::move(seekable));
      }
    }
    mTimeRangeOpen = !mSourceList.empty();
  }
  released.reset();
  mPlayTimeRangeUpdated();
  sourcesChangedSignal();
}

void FileSessionResource::PlaySelection(ZqTimestamp start, ZqTimestamp end, std::function<void()> done) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable condition;
    bool woken = false;
  };
  const auto waiter = std::make_shared<Waiter>();
  const auto wake = [waiter] {
    std::lock_guard<std::mutex> lock(waiter->mutex);
    waiter->woken = true;
    waiter->condition.notify_all();
  };
  const auto source = SingleSource();
  if (!source) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mSelectionMutex);
    mSelectionDone = std::move(done);
  }
  mPassedMidpoint = false;
  mSelectionArmed = false;
  mSelectionEndNs = end.GetNanoSeconds();
  mSelectionMidpointNs = start.GetNanoSeconds() + (end.GetNanoSeconds() - start.GetNanoSeconds()) / 2;
  mSelectionActive = true;
  // Connected before the jump, so that a completion on another thread is never missed. A close
  // of the recording meanwhile (whose jump then never completes) wakes the caller too.
  ZqScopedConnection jumped = ZqScopedConnection::Create(mFilePositionChanged.connect([this, wake] {
    StartReading();
    wake();
  }));
  ZqScopedConnection closed = ZqScopedConnection::Create(sourcesChangedSignal.connect([this, source, wake] {
    if (SingleSource() != source) {
      wake();
    }
  }));
  JumpToPosition(start, false);
  std::unique_lock<std::mutex> lock(waiter->mutex);
  waiter->condition.wait(lock, [&] { return waiter->woken; });
}

void FileSessionResource::PlaybackStateChanged(const std::string& state) {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mPlaybackState = state;
  }
  mPlaybackStateChanged(state);
}

void FileSessionResource::StartReading() {
  std::vector<std::shared_ptr<SeekableStreamGroupSource>> sources;
  {
    std::shared_lock<std::shared_mutex> lock(mResourceLock);
    if (!mSynchronizer || mCancelled.load()) {
      return;
    }
    sources = SeekableSources(mSynchronizer);
    mPlaying = true;
  }
  // Signals fire outside the lock: their receivers may call back in.
  PlaybackStateChanged(kPlaying);
  for (const auto& source : sources) {
    source->Start();
  }
}

void FileSessionResource::StopReading() {
  std::vector<std::shared_ptr<SeekableStreamGroupSource>> sources;
  {
    std::shared_lock<std::shared_mutex> lock(mResourceLock);
    sources = SeekableSources(mSynchronizer);
    mPlaying = false;
    ++mStopCount;
  }
  PlaybackStateChanged(kNotPlaying);
  for (const auto& source : sources) {
    source->Stop();
  }
  // The next trigger passes the stop on to the consumers.
  mFlushOnce = true;
}

std::string FileSessionResource::GetPlaybackState() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mPlaybackState;
}

ZqKeyValueList FileSessionResource::GetPlaybackStateAsList() const {
  return ZqKeyValueList{{"playbackstate", ZqValue(GetPlaybackState())}};
}

void FileSessionResource::SetServerConnection(std::shared_ptr<ZqServerConnection> connection) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (connection == mServerConnection) {
    return;
  }
  mServerConnection = std::move(connection);
  // The relay of the previous server is dropped, not closed.
  mRelaySource.reset();
}

std::shared_ptr<ZqServerConnection> FileSessionResource::GetServerConnection() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mServerConnection;
}

void FileSessionResource::ClearServerConnection() {
  StopRelay();
  std::shared_ptr<ServerStreamsConnection> relay;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    relay = std::exchange(mRelaySource, nullptr);
    mServerConnection.reset();
  }
  if (relay) {
    relay->Close();
  }
}

void FileSessionResource::StartRelay() {
  std::shared_ptr<ServerStreamsConnection> relay;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mRelaySource || !mServerConnection || mServerConnection->IsRunning()) {
      return;
    }
    relay = mRelaySource;
  }
  relay->Start();
}

void FileSessionResource::StopRelay() {
  std::shared_ptr<ServerStreamsConnection> relay;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mRelaySource || !mServerConnection || !mServerConnection->IsRunning()) {
      return;
    }
    relay = mRelaySource;
  }
  relay->Stop();
}

void FileSessionResource::SetPlaySelection(std::shared_ptr<StreamsSelection> selection) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPlaySelection = std::move(selection);
}

void FileSessionResource::CancelPlaySelection() {
  mSelectionActive = false;
  mSelectionArmed = false;
  std::function<void()> dropped;
  {
    std::lock_guard<std::mutex> lock(mSelectionMutex);
    dropped = std::exchange(mSelectionDone, nullptr);
  }
  if (GetPlaybackState() == kPlaying) {
    try {
      StopReading();
    } catch (const std::exception&) {
    }
  }
  std::shared_ptr<StreamsSelection> selection;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    selection = std::move(mPlaySelection);
    mPlaySelection.reset();
  }
  // Outside the lock: a selection may call back into its player while it ends.
  if (selection) {
    selection->Cancel();
  }
}
