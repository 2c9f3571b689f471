/*
 * Represents one stream of a compound source whose underlying playback group can change or
 * disappear. A consumer is attached to the matching stream of the current group and republishes
 * its blocks here, so subscribers stay connected while the group behind them is exchanged. Array
 * audio also goes to the group wrapper for beamforming. Attributes come from the source itself,
 * whereas lens, sensor and audio configuration are asked of the underlying stream and are null
 * while there is no group.
 */
#include <core/source/compound/CompoundBlockInputStreamWrapper.h>

#include <core/recording/format/ZqSourceAttributes.h>
#include <core/source/compound/CompoundInputStreamGroupWrapper.h>
#include <core/source/compound/CompoundStreamGroupSource.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <stdexcept>

void CompoundBlockInputStreamConsumer::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (mWrapper.mIsArrayAudio) {
    // Passes a copy of the pointer, since the block is still needed for publishing. The beamformer
    // side is served before the subscribers.
    mWrapper.BeamformerDistribute(block);
  }
  mWrapper.PublishBlock(std::move(block));
}

CompoundBlockInputStreamWrapper::CompoundBlockInputStreamWrapper(
    const std::shared_ptr<CompoundStreamGroupSource>& source, uint64_t groupIndex, uint64_t streamIndex)
    : BlockInputStream(StreamIdentifier{groupIndex, streamIndex}),
      mSource(source),
      mWrappedIdentifier{groupIndex, streamIndex},
      mConsumer(*this) {
  try {
    // Settled before any group is attached, because DataReady reads the flag on delivery.
    mIsArrayAudio = GetType() == "ArrayAudio";
  } catch (const std::exception&) {
    // A stream without a readable type is no array audio; GetType tells the error to whoever asks.
  }
  // Connected before the current group is fetched, so a change in between is not missed. Being
  // told of a group that is already stored returns early in SetUnderlyingSource.
  mConnection = std::make_shared<ZqScopedConnection>(source->ConnectToUnderlyingSourceChanged(
      [this](std::shared_ptr<PlaybackStreamGroup> group) { SetUnderlyingSource(std::move(group)); }));
  if (auto group = source->GetUnderlyingSource()) {
    SetUnderlyingSource(std::move(group));
  }
}

CompoundBlockInputStreamWrapper::~CompoundBlockInputStreamWrapper() {
  // No change may reach the wrapper once it has started to go.
  mConnection.reset();
  std::shared_ptr<PlaybackStreamGroup> group;
  {
    std::lock_guard<std::mutex> lock(mGroupMutex);
    group = std::move(mUnderlyingGroup);
  }
  if (group) {
    try {
      group->GetBlockInputStreamWithIdentifier(mWrappedIdentifier)->RemoveConsumer(mConsumer);
    } catch (const std::exception&) {
      // The consumer was never attached to a group without the stream.
    }
  }
}

// Null means there is no group at present. A group that lacks this index makes at() throw
// std::out_of_range instead.
std::shared_ptr<BlockInputStream> CompoundBlockInputStreamWrapper::UnderlyingStream() const {
  auto group = GetUnderlyingSource();
  if (!group) {
    return nullptr;
  }
  return group->GetInputStreamGroups()
      .at(mWrappedIdentifier.groupIndex)
      ->GetBlockInputStreams()
      .at(mWrappedIdentifier.streamIndex);
}

void CompoundBlockInputStreamWrapper::SetUnderlyingSource(std::shared_ptr<PlaybackStreamGroup> group) {
  std::shared_ptr<PlaybackStreamGroup> old;
  {
    // Held just for the exchange: RemoveConsumer waits for a running delivery, and a consumer that
    // asks for the lens during it needs this same mutex. Keeping it locked would deadlock.
    std::lock_guard<std::mutex> lock(mGroupMutex);
    if (mUnderlyingGroup == group) {
      return;
    }
    old = std::move(mUnderlyingGroup);
    mUnderlyingGroup = nullptr;
  }
  if (old) {
    // Waits for a delivery of the old stream running on another thread.
    old->GetBlockInputStreamWithIdentifier(mWrappedIdentifier)->RemoveConsumer(mConsumer);
  }
  if (group) {
    // The group is stored after attaching succeeded, so an exception here leaves none recorded.
    // Blocks may therefore arrive while GetUnderlyingSource still returns null.
    group->GetBlockInputStreamWithIdentifier(mWrappedIdentifier)->AddConsumer(mConsumer, BlockInputStream::Direct);
    std::lock_guard<std::mutex> lock(mGroupMutex);
    mUnderlyingGroup = std::move(group);
  }
}

std::shared_ptr<PlaybackStreamGroup> CompoundBlockInputStreamWrapper::GetUnderlyingSource() const {
  std::lock_guard<std::mutex> lock(mGroupMutex);
  return mUnderlyingGroup;
}

ZqKeyValueList CompoundBlockInputStreamWrapper::GetBlockInputStreamAttributes() const {
  // The source is held weakly and may be gone; that is an error here, unlike a missing group in
  // the getters below.
  auto source = mSource.lock();
  if (!source) {
    throw std::runtime_error("No source");
  }
  return source->GetSourceAttributes().GetStreamAttributes(mWrappedIdentifier.groupIndex,
                                                           mWrappedIdentifier.streamIndex);
}

std::shared_ptr<const CameraLens> CompoundBlockInputStreamWrapper::GetCameraLens() const {
  auto stream = UnderlyingStream();
  return stream ? stream->GetCameraLens() : nullptr;
}

std::shared_ptr<const SensorDescription> CompoundBlockInputStreamWrapper::GetSensorDescription() const {
  auto stream = UnderlyingStream();
  return stream ? stream->GetSensorDescription() : nullptr;
}

std::shared_ptr<const AudioConfiguration> CompoundBlockInputStreamWrapper::GetAudioConfiguration() const {
  auto stream = UnderlyingStream();
  return stream ? stream->GetAudioConfiguration() : nullptr;
}

void CompoundBlockInputStreamWrapper::BeamformerDistribute(std::shared_ptr<StreamDataBlock> block) {
  // Held during the call, so SetGroupWrapper(nullptr) returns only after a running distribution
  // has ended.
  std::lock_guard<std::mutex> lock(mGroupWrapperMutex);
  if (mGroupWrapper) {
    mGroupWrapper->BeamformerDistribute(std::move(block));
  }
}

// The pointer is not owned: the group wrapper has to pass null before it is destroyed.
void CompoundBlockInputStreamWrapper::SetGroupWrapper(CompoundInputStreamGroupWrapper* groupWrapper) {
  std::lock_guard<std::mutex> lock(mGroupWrapperMutex);
  mGroupWrapper = groupWrapper;
}
