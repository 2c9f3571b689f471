#pragma once

#include "stream/block/StreamGroupTestFakes.h"
#include "stream/block/StreamTestFakes.h"

#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/remote/RemoteInputStreamsAdapter.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

// For recordings in memory, whose blocks no storage reader could decode: detached paths play
// them through SelectionPlaybackCopy instead of the storage's playback groups.
// An array group with the attributes and configuration of another one and streams of its own.
class MirroredArrayGroup : public FakeGroupOf<ArrayInputStreamGroup> {
 public:
  explicit MirroredArrayGroup(const ArrayInputStreamGroup& original)
      : FakeGroupOf(original.GetInputStreamGroupAttributes()), mConfiguration(original.GetArrayConfiguration()) {
    SetGroupIndex(original.GetGroupIndex());
  }
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override { return mConfiguration; }

 private:
  std::shared_ptr<const ArrayConfiguration> mConfiguration;
};

// The playback copy that a detached path makes: it reads the recording through selections from
// a read position of its own and publishes what it read to streams of its own.
class SelectionPlaybackCopy : public PlaybackStreamGroup {
 public:
  explicit SelectionPlaybackCopy(std::shared_ptr<RemoteInputStreamsAdapter> adapter)
      : mAdapter(std::move(adapter)), mSource(mAdapter->GetSource()), mPosition(mSource->GetStartPosition()) {
    for (const auto& group : mSource->GetInputStreamGroups()) {
      auto mirrored = std::make_shared<MirroredArrayGroup>(dynamic_cast<const ArrayInputStreamGroup&>(*group));
      for (const auto& stream : group->GetBlockInputStreamsOfType("ArrayAudio")) {
        auto own = mirrored->AddStream(stream->GetType());
        mStreams.emplace(own->GetStreamIdentifier(), own);
      }
      AddInputStreamGroup(mirrored);
    }
    mArrayGroup = mSource->GetArrayGroup();
  }

  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return mSource->GetUniqueIdentifier(); }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return mSource->GetStreamGroupSourceAttributes(); }
  bool IsSeekable() const override { return true; }
  ZqTimestamp GetStartPosition() const override { return mSource->GetStartPosition(); }
  ZqTimestamp GetEndPosition() const override { return mSource->GetEndPosition(); }
  ZqTimestamp GetCurrentPosition() const override { return mPosition; }
  void Start() override {}
  void Stop() override {}
  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override {
    mPosition = position;
    if (completion) completion();
  }
  void Rewind() override { JumpToPosition(GetStartPosition(), {}); }
  bool HasLoop() const override { return false; }
  ZqTimestamp GetLoopStart() const override { return ZqTimestamp::DistantPast(); }
  ZqTimestamp GetLoopEnd() const override { return ZqTimestamp::DistantFuture(); }
  void SetLoop(ZqTimestamp, ZqTimestamp) override {}
  void ClearLoop() override {}
  bool AwaitData(ZqTimeRange, bool) override { return true; }
  bool TriggerNextAudioFrame(ZqTimeRange range) override {
    std::set<StreamIdentifier> identifiers;
    for (const auto& [identifier, stream] : mStreams) identifiers.insert(identifier);
    // The last frame of a run may reach past the recording's end: only what it holds is read.
    const ZqTimestamp end = std::min(range.GetEnd(), mSource->GetEndPosition());
    if (!(end < range.GetStart())) {
      mSource->NewSelection(identifiers, range.GetStart(), end)->ProcessBlocks([this](StreamDataBlockPtr block) {
        mStreams.at(block->GetStreamIdentifier())->PublishBlock(block);
      });
    }
    mPosition = range.GetEnd();
    return true;
  }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    return mSource->NewSelection(std::move(streams), from, to);
  }
  void AddSourceFile(ZqSourceFile) override {}
  void RemoveSourceFile(ZqSourceFile) override {}
  void UpdateSourceFile(ZqSourceFile) override {}

 private:
  std::shared_ptr<RemoteInputStreamsAdapter> mAdapter;
  std::shared_ptr<SeekableStreamGroupSource> mSource;
  ZqTimestamp mPosition;
  std::map<StreamIdentifier, std::shared_ptr<FakeBlockSource>> mStreams;
};

// Puts SelectionPlaybackCopy in place of the playback groups made over adapters while it lives.
struct SelectionPlaybackCopies {
  ZqScopedPlaybackStreamGroupReaderOpener opener{
      [](std::shared_ptr<MultiplexedInputStreams> reader, PlaybackStreamGroup::MessageFunction,
         std::optional<MicrophoneMonitorComplexity>) -> std::shared_ptr<PlaybackStreamGroup> {
        return std::make_shared<SelectionPlaybackCopy>(std::dynamic_pointer_cast<RemoteInputStreamsAdapter>(reader));
      }};
};
