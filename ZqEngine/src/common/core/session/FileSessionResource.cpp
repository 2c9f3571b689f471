#include <core/session/FileSessionResource.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/error/ZqException.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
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

ZqKeyValueList FileSessionResource::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
  if (command == "SetFilePosition") {
    const ZqTimestamp position = arguments.Get("newCurrent").GetTimeStamp();
    for (const auto& source : SeekableSources(GetStreamDataSynchronizer())) {
      source->JumpToPosition(position, {});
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
  return {source->GetStartPosition(), source->GetEndPosition(), source->GetCurrentPosition()};
}

std::shared_ptr<StreamDataSynchronizer> FileSessionResource::GetStreamDataSynchronizer() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSynchronizer;
}

void FileSessionResource::SetStreamDataSynchronizer(std::shared_ptr<StreamDataSynchronizer> synchronizer) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mSynchronizer = std::move(synchronizer);
  }
  sourcesChangedSignal();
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
