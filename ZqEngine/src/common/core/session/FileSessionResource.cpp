#include <core/session/FileSessionResource.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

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

bool IsOn(const ZqValue& value) {
  return value.GetValueType() == ZqValue::ZqValueType::Boolean ? value.GetBoolean() : value.GetDouble() != 0;
}

}  // namespace

FileSessionResource::FileSessionResource(ZqEngine* engine) : mEngine(engine) {}

FileSessionResource::~FileSessionResource() {
  {
    std::lock_guard<std::mutex> lock(mTriggerMutex);
    mTriggerConnection = ZqScopedConnection();
    mTriggerToken.reset();
  }
  // A trigger that is running holds the lock shared.
  std::unique_lock<std::shared_mutex> lock(mResourceLock);
}

ZqKeyValueList FileSessionResource::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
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
    if (!SingleSource()) {
      return ZqKeyValueList{
          {"error",
           ZqValue("StartStopCurrentTimestamp FileSessionResource::GetStartStopCurrentTimestamp() No sources.")}};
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
    // A timestamp, or a number of seconds since 1970.
    const ZqValue& newCurrent = arguments.Get("newCurrent");
    ZqTimestamp position;
    try {
      position = newCurrent.GetTimeStamp();
    } catch (const std::exception&) {
      position = ZqTimestamp(std::llround(newCurrent.GetDouble() * 1e9));
    }
    {
      std::shared_lock<std::shared_mutex> lock(mResourceLock);
      for (const auto& source : SeekableSources(mSynchronizer)) {
        source->JumpToPosition(position, {});
      }
      if (mSingleSource) {
        mReadPositionNs = position.GetNanoSeconds();
      }
    }
    mFilePositionChanged();
    return ZqKeyValueList();
  }
  if (command == "SetLooping") {
    const bool looping = IsOn(arguments.Get("looping"));
    ZqTimestamp start;
    ZqTimestamp end;
    const auto sources = SeekableSources(GetStreamDataSynchronizer());
    if (looping) {
      start = arguments.Get("startTime").GetTimeStamp();
      end = arguments.Get("endTime").GetTimeStamp();
      if (!sources.empty()) {
        start = std::max(start, sources.front()->GetStartPosition());
        end = std::min(end, sources.front()->GetEndPosition());
      }
      if (start > end) {
        throw ZqException(ZqErrorKind::InvalidInput, "start must be before end");
      }
    } else if (!sources.empty()) {
      start = sources.front()->GetStartPosition();
      end = sources.front()->GetEndPosition();
    }
    for (const auto& source : sources) {
      if (looping) {
        source->SetLoop(start, end);
      } else {
        source->ClearLoop();
      }
    }
    ZqKeyValueList reply;
    reply.Add({"start", ZqValue(start)});
    reply.Add({"end", ZqValue(end)});
    reply.Add({"loopState", ZqValue(looping)});
    return reply;
  }
  return SessionResource::HandleCommand(command, arguments);
}

std::tuple<ZqTimestamp, ZqTimestamp, ZqTimestamp> FileSessionResource::GetStartStopCurrentTimestamp() const {
  const auto sources = SeekableSources(GetStreamDataSynchronizer());
  if (sources.empty()) {
    return {ZqTimestamp(), ZqTimestamp(), ZqTimestamp()};
  }
  const auto& source = sources.front();
  // A stopped jump reports its target until the trigger has read up to it.
  const ZqTimestamp current = mPendingJump.load() ? ZqTimestamp(mJumpTargetNs.load()) : source->GetCurrentPosition();
  return {source->GetStartPosition(), source->GetEndPosition(), current};
}

void FileSessionResource::JumpToPosition(ZqTimestamp position, bool readUpToTarget) {
  const auto source = SingleSource();
  if (!source) {
    return;
  }
  if (mPlaying.load()) {
    StopReading();
    source->JumpToPosition(position, [this, token = std::weak_ptr<int>(mTriggerToken), source, position] {
      // Nothing when the resource or the recording went meanwhile.
      if (token.expired() || SingleSource() != source) {
        return;
      }
      mReadPositionNs = position.GetNanoSeconds();
      mFilePositionChanged();
      StartReading();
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
                         [this, token = std::weak_ptr<int>(mTriggerToken), source, preRoll, target, readUpToTarget] {
                           if (token.expired() || SingleSource() != source) {
                             return;
                           }
                           mReadPositionNs = preRoll;
                           mJumpTargetNs = target;
                           mPendingJump = readUpToTarget;
                           source->Start();
                           mFilePositionChanged();
                         });
}

std::shared_ptr<StreamDataSynchronizer> FileSessionResource::GetStreamDataSynchronizer() const {
  std::shared_lock<std::shared_mutex> lock(mResourceLock);
  return mSynchronizer;
}

void FileSessionResource::SetStreamDataSynchronizer(std::shared_ptr<StreamDataSynchronizer> synchronizer) {
  std::shared_ptr<StreamDataSynchronizer> released;
  {
    std::unique_lock<std::shared_mutex> lock(mResourceLock);
    released = std::exchange(mSynchronizer, std::move(synchronizer));
    const auto sources = SeekableSources(mSynchronizer);
    mSingleSource = sources.empty() ? nullptr : sources.front();
    mReadPositionNs = mSingleSource ? mSingleSource->GetStartPosition().GetNanoSeconds() : 0;
    mFlushOnce = false;
    mPendingJump = false;
  }
  // Released outside the lock: the synchroniser unsubscribes its buffers from their streams.
  released.reset();
  ConnectTrigger();
  sourcesChangedSignal();
}

void FileSessionResource::CloseSource() { SetStreamDataSynchronizer(nullptr); }

void FileSessionResource::SessionWillTerminate() {
  std::lock_guard<std::mutex> lock(mTriggerMutex);
  mTriggerConnection = ZqScopedConnection();
}

std::shared_ptr<SeekableStreamGroupSource> FileSessionResource::SingleSource() const {
  std::shared_lock<std::shared_mutex> lock(mResourceLock);
  return mSingleSource;
}

StreamGroupSource::EndpointProcessingRate FileSessionResource::GetProcessingRate() const {
  const auto source = SingleSource();
  return source && source->GetAudioEndpointProcessingSamplerate() == StreamGroupSource::OmniAudioRate
             ? StreamGroupSource::OmniAudioRate
             : StreamGroupSource::ArrayRate;
}

void FileSessionResource::ConnectTrigger() {
  const bool open = SingleSource() != nullptr;
  const StreamGroupSource::EndpointProcessingRate rate = GetProcessingRate();
  std::lock_guard<std::mutex> lock(mTriggerMutex);
  mTriggerConnection = ZqScopedConnection();
  AudioEndpoint* endpoint = mEngine != nullptr ? FindRole<AudioEndpoint>(*mEngine) : nullptr;
  if (!open || endpoint == nullptr || !mTriggerToken) {
    return;
  }
  ZqSlot<void(ZqTimeRange)> slot([this](ZqTimeRange range) { TriggerFileLoop(range); });
  slot.track_foreign(std::weak_ptr<int>(mTriggerToken));
  mTriggerConnection = ZqScopedConnection(endpoint->ConnectToTrigger(slot, rate));
}

void FileSessionResource::TriggerFileLoop(ZqTimeRange range) {
  std::optional<ZqTimestamp> played;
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
    if (pending && stretch.TimestampWithinRange(ZqTimestamp(targetNs + 1))) {
      stretch = ZqTimeRange(stretch.GetStart(), ZqTimestamp(targetNs + 1));
    }
    if (source && (mPlaying.load() || pending || mFlushOnce.exchange(false))) {
      try {
        source->TriggerNextAudioFrame(stretch);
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
      } catch (const std::exception& error) {
        ZqPrintError("FileSessionResource::TriggerFileLoop: %s", error.what());
      }
    }
    try {
      mSynchronizer->TriggerTimerange(stretch, BeamformerBuffer::ByTimeRange);
    } catch (const std::exception& error) {
      ZqPrintError("FileSessionResource::TriggerFileLoop: %s", error.what());
    }
  }
  if (played) {
    mAudioBlockTimeChanged(*played);
  }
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
    if (!mSynchronizer) {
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
  mServerConnection = std::move(connection);
}

void FileSessionResource::ClearServerConnection() {
  std::lock_guard<std::mutex> lock(mMutex);
  mServerConnection.reset();
}

void FileSessionResource::SetPlaySelection(std::shared_ptr<StreamsSelection> selection) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPlaySelection = std::move(selection);
}

void FileSessionResource::CancelPlaySelection() {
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
