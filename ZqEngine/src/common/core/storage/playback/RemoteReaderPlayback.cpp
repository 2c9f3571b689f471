/*
 * Plays a remote source in steps that the caller sets, with no thread or buffer of its own. The
 * constructor builds a mirror of each group and stream of the source, and listeners attach to
 * those mirrors. Each TriggerNextAudioFrame selects its time range from the source and publishes
 * the blocks on the mirrored streams with the same identifiers. The mutex guards the position, the
 * running flag and the loop. The loop is only stored and reported here; keeping to it is left to
 * whoever chooses the ranges.
 */
#include "RemoteReaderPlayback.h"

#include <core/storage/remote/RemoteInputStreamsAdapter.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>
#include <core/stream/block/VideoInputStreamGroup.h>

#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// A stream under the identifier of a stream of the source, answering with its description.
class MirroredStream : public BlockInputStream {
 public:
  // The base class is initialised before the member, so the pointer is still set when its
  // identifier is read, and the move comes after.
  explicit MirroredStream(std::shared_ptr<BlockInputStream> original)
      : BlockInputStream(original->GetStreamIdentifier()), mOriginal(std::move(original)) {}
  ZqKeyValueList GetBlockInputStreamAttributes() const override { return mOriginal->GetBlockInputStreamAttributes(); }
  std::shared_ptr<const CameraLens> GetCameraLens() const override { return mOriginal->GetCameraLens(); }
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override {
    return mOriginal->GetSensorDescription();
  }
  std::shared_ptr<const AudioConfiguration> GetAudioConfiguration() const override {
    return mOriginal->GetAudioConfiguration();
  }

 private:
  std::shared_ptr<BlockInputStream> mOriginal;
};

// A group with the attributes and index of a group of the source and mirrored streams.
template <typename Base>
class MirroredGroupOf : public Base {
 public:
  explicit MirroredGroupOf(std::shared_ptr<InputStreamGroup> original) : mOriginal(std::move(original)) {
    // The qualifier is needed because the base class depends on the template parameter.
    this->SetGroupIndex(mOriginal->GetGroupIndex());
    for (const auto& stream : mOriginal->GetBlockInputStreams()) {
      mStreams.push_back(std::make_shared<MirroredStream>(stream));
    }
  }
  ZqKeyValueList GetInputStreamGroupAttributes() const override { return mOriginal->GetInputStreamGroupAttributes(); }
  // Hands out the same stream objects on each call. Blocks are published on exactly these, so
  // mirrors made anew per call would receive nothing.
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override { return mStreams; }

 protected:
  std::shared_ptr<InputStreamGroup> mOriginal;
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
};

class MirroredArrayGroup : public MirroredGroupOf<ArrayInputStreamGroup> {
 public:
  using MirroredGroupOf::MirroredGroupOf;
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override {
    // The static cast relies on Mirror, which builds this class only after checking that the
    // original is an array group.
    return std::static_pointer_cast<ArrayInputStreamGroup>(mOriginal)->GetArrayConfiguration();
  }
};

class MirroredVideoGroup : public MirroredGroupOf<VideoInputStreamGroup> {
 public:
  using MirroredGroupOf::MirroredGroupOf;
  CameraDescription GetCameraDescription() const override {
    return std::static_pointer_cast<VideoInputStreamGroup>(mOriginal)->GetCameraDescription();
  }
};

// Keeps the kind of the group, so code that tests a mirrored group for array or video gets the
// same answer as for the original. A group that is neither gets a plain mirror with attributes and
// streams only.
std::shared_ptr<InputStreamGroup> Mirror(const std::shared_ptr<InputStreamGroup>& group) {
  if (std::dynamic_pointer_cast<ArrayInputStreamGroup>(group)) {
    return std::make_shared<MirroredArrayGroup>(group);
  }
  if (std::dynamic_pointer_cast<VideoInputStreamGroup>(group)) {
    return std::make_shared<MirroredVideoGroup>(group);
  }
  return std::make_shared<MirroredGroupOf<InputStreamGroup>>(group);
}

}  // namespace

// The source is taken from the member mAdapter, as the parameter has already been moved from; the
// class must therefore declare mAdapter before mSource. A missing adapter and an adapter without a
// source both end in the exception below, so the other methods can use mSource without a check.
RemoteReaderPlayback::RemoteReaderPlayback(std::shared_ptr<RemoteInputStreamsAdapter> adapter,
                                           MessageFunction errorCallback,
                                           std::optional<MicrophoneMonitorComplexity> complexity)
    : mAdapter(std::move(adapter)),
      mSource(mAdapter ? mAdapter->GetSource() : nullptr),
      mErrorCallback(std::move(errorCallback)),
      mComplexity(complexity) {
  if (mSource == nullptr) {
    throw std::invalid_argument(kNotOpened);
  }
  for (const auto& group : mSource->GetInputStreamGroups()) {
    auto mirrored = Mirror(group);
    for (const auto& stream : mirrored->GetBlockInputStreams()) {
      // The map leads from a block's identifier to the mirror that publishes it. If two streams
      // share an identifier, the first one stays.
      mStreams.emplace(stream->GetStreamIdentifier(), stream);
    }
    AddInputStreamGroup(std::move(mirrored));
  }
  mArrayGroup = mSource->GetArrayGroup();
  mPosition = mSource->GetStartPosition();
}

RemoteReaderPlayback::~RemoteReaderPlayback() = default;

StreamGroupSourceIdentifier RemoteReaderPlayback::GetUniqueIdentifier() const { return mSource->GetUniqueIdentifier(); }

ZqKeyValueList RemoteReaderPlayback::GetStreamGroupSourceAttributes() const {
  return mSource->GetStreamGroupSourceAttributes();
}

// Needs no lock: the mutex covers the playback state, not mSource, which is set at construction.
ZqTimestamp RemoteReaderPlayback::GetStartPosition() const { return mSource->GetStartPosition(); }

ZqTimestamp RemoteReaderPlayback::GetEndPosition() const { return mSource->GetEndPosition(); }

ZqTimestamp RemoteReaderPlayback::GetCurrentPosition() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPosition;
}

void RemoteReaderPlayback::Start() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRunning = true;
}

void RemoteReaderPlayback::Stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRunning = false;
}

// Only records the position, as nothing is buffered that would have to be dropped. The completion
// has already run when the method returns.
void RemoteReaderPlayback::JumpToPosition(ZqTimestamp position, CompletionFunction completion) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mPosition = position;
  }
  // Called after the lock is released: the mutex is not recursive, so a completion that asks for
  // the current position would otherwise block forever.
  if (completion) {
    completion();
  }
}

void RemoteReaderPlayback::Rewind() { JumpToPosition(GetStartPosition(), {}); }

bool RemoteReaderPlayback::HasLoop() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHasLoop;
}

ZqTimestamp RemoteReaderPlayback::GetLoopStart() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // Without a loop, the start lies in the distant past and the end in the distant future, so the
  // two together enclose any position.
  return mHasLoop ? mLoopStart : ZqTimestamp::DistantPast();
}

ZqTimestamp RemoteReaderPlayback::GetLoopEnd() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHasLoop ? mLoopEnd : ZqTimestamp::DistantFuture();
}

void RemoteReaderPlayback::SetLoop(ZqTimestamp loopStart, ZqTimestamp loopEnd) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHasLoop = true;
  mLoopStart = loopStart;
  mLoopEnd = loopEnd;
}

void RemoteReaderPlayback::ClearLoop() {
  std::lock_guard<std::mutex> lock(mMutex);
  // The old bounds stay stored, but the getters hide them until SetLoop replaces them.
  mHasLoop = false;
}

// Answers at once: nothing is loaded ahead, and the reading happens in TriggerNextAudioFrame.
bool RemoteReaderPlayback::AwaitData(ZqTimeRange, bool) { return true; }

// Reads and publishes one range. While stopped it returns false, reads nothing and leaves the
// position alone. The running flag is tested only at the start, so a Stop that comes later does
// not cut the current range short.
bool RemoteReaderPlayback::TriggerNextAudioFrame(ZqTimeRange range) {
  {
    // Released before any block is published, so a listener can call Stop or ask for the position
    // without blocking itself.
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mRunning) {
      return false;
    }
  }
  std::set<StreamIdentifier> identifiers;
  for (const auto& entry : mStreams) {
    identifiers.insert(entry.first);
  }
  // The last frame of a run may reach past the source's end: only what the source holds is read.
  const ZqTimestamp end = std::min(range.GetEnd(), mSource->GetEndPosition());
  // With a source that ends at 10.0 s, the range 9.9 to 10.1 is read up to 10.0. The range 10.1 to
  // 10.2 lies wholly behind the end and selects nothing, yet still counts as played.
  if (!identifiers.empty() && !(end < range.GetStart())) {
    mSource->NewSelection(identifiers, range.GetStart(), end)->ProcessBlocks([this](StreamDataBlockPtr block) {
      const auto stream = mStreams.find(block->GetStreamIdentifier());
      // A block whose identifier has no mirrored stream is dropped.
      if (stream != mStreams.end()) {
        stream->second->PublishBlock(std::move(block));
      }
    });
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // Takes the end of the requested range, not the shortened one, so the position can pass the end
  // of the source. It also replaces a position set by a jump while the blocks were being read.
  mPosition = range.GetEnd();
  return true;
}

// Goes straight to the source: it neither depends on the running flag nor moves the position or
// publishes on the mirrored streams.
std::shared_ptr<StreamsSelection> RemoteReaderPlayback::NewSelection(std::set<StreamIdentifier> streams,
                                                                     ZqTimestamp from, ZqTimestamp to) {
  return mSource->NewSelection(std::move(streams), from, to);
}

// This playback is tied to the one source of its adapter, so adding, removing and updating source
// files have no effect.
void RemoteReaderPlayback::AddSourceFile(ZqSourceFile) {}

void RemoteReaderPlayback::RemoveSourceFile(ZqSourceFile) {}

void RemoteReaderPlayback::UpdateSourceFile(ZqSourceFile) {}
