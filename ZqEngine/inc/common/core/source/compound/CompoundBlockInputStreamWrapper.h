#pragma once

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <cstdint>
#include <memory>
#include <mutex>

class CompoundBlockInputStreamWrapper;
class CompoundInputStreamGroupWrapper;
class CompoundStreamGroupSource;
class PlaybackStreamGroup;
class StreamDataBlock;

// The consumer that a block stream wrapper attaches to the stream of the underlying group:
// hands array audio to the group wrapper's beamformer buffer, then publishes the block on the
// wrapper. Runs on the thread that published the block in the underlying group.
class CompoundBlockInputStreamConsumer : public BlockInputStream::StreamBlockConsumer {
 public:
  explicit CompoundBlockInputStreamConsumer(CompoundBlockInputStreamWrapper& wrapper) : mWrapper(wrapper) {}
  CompoundBlockInputStreamConsumer(const CompoundBlockInputStreamConsumer&) = delete;
  CompoundBlockInputStreamConsumer& operator=(const CompoundBlockInputStreamConsumer&) = delete;

  void DataReady(std::shared_ptr<StreamDataBlock> block) override;

 private:
  CompoundBlockInputStreamWrapper& mWrapper;
};

// One block stream of a CompoundStreamGroupSource, identified by (group index, stream index)
// for its whole life, while the source's underlying group comes and goes: it follows the
// source's UnderlyingSourceChanged, moving its consumer from the stream with its identifier in
// the old group to the one in the new group (an empty pointer detaches it), and republishes
// every block it receives unchanged. Its own consumers stay subscribed through every change
// and receive nothing while it is detached.
//
// Attributes come from the source's stored attributes; the camera lens, sensor description and
// audio configuration from the stream of the underlying group (empty without one).
// Threads: SetUnderlyingSource runs on the thread that ran the source's presence (the source
// serialises those); the queries may run on any thread.
class CompoundBlockInputStreamWrapper : public BlockInputStream {
 public:
  // Connects to the source's UnderlyingSourceChanged and attaches to the source's current
  // underlying group, if any.
  CompoundBlockInputStreamWrapper(const std::shared_ptr<CompoundStreamGroupSource>& source, uint64_t groupIndex,
                                  uint64_t streamIndex);
  // Disconnects, then detaches from its underlying group, if any.
  ~CompoundBlockInputStreamWrapper() override;

  // Moves the consumer to the stream with the wrapper's identifier in group (or detaches it for
  // an empty pointer); the same group again changes nothing. A group without such a stream
  // fails with the lookup's error (StreamGroupSource::GetBlockInputStreamWithIdentifier) and
  // leaves the wrapper detached.
  void SetUnderlyingSource(std::shared_ptr<PlaybackStreamGroup> group);
  // The group the consumer sits on now, or empty.
  std::shared_ptr<PlaybackStreamGroup> GetUnderlyingSource() const;

  // The source's stream attributes for (group index, stream index); std::runtime_error "No
  // source" once the source is gone, and the attribute lookup's std::out_of_range.
  ZqKeyValueList GetBlockInputStreamAttributes() const override;
  std::shared_ptr<const CameraLens> GetCameraLens() const override;
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override;
  std::shared_ptr<const AudioConfiguration> GetAudioConfiguration() const override;

  // Hands the block to the group wrapper's BeamformerDistribute, when it has a group wrapper.
  void BeamformerDistribute(std::shared_ptr<StreamDataBlock> block);
  // Set by the group wrapper after creating it, cleared by its destructor (waiting for a
  // distribution in progress); may be empty.
  void SetGroupWrapper(CompoundInputStreamGroupWrapper* groupWrapper);

 private:
  friend class CompoundBlockInputStreamConsumer;

  // The stream with the wrapper's identifier in the underlying group; throws the lookup's errors.
  std::shared_ptr<BlockInputStream> UnderlyingStream() const;

  const std::weak_ptr<CompoundStreamGroupSource> mSource;
  // The identifier in the underlying groups, kept apart from the stream's own identifier.
  const StreamIdentifier mWrappedIdentifier;
  // Whether the stream's type is "ArrayAudio", read once at construction.
  bool mIsArrayAudio = false;
  CompoundBlockInputStreamConsumer mConsumer;

  mutable std::mutex mGroupMutex;  // guards mUnderlyingGroup; held only to read or write it
  std::shared_ptr<PlaybackStreamGroup> mUnderlyingGroup;
  std::mutex mGroupWrapperMutex;  // guards mGroupWrapper; held while distributing to it
  CompoundInputStreamGroupWrapper* mGroupWrapper = nullptr;

  std::shared_ptr<ZqScopedConnection> mConnection;
};
