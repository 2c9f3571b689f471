#pragma once

#include <core/stream/block/BlockInputStream.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class ArrayConfiguration;
class BlockDecoder;
class RelayedInputStreamGroup;
class StreamMetaData_4_X;
struct MultiplexedStreamBlock;
template <typename Pool>
class BasicWorkQueue;
class ZqSharedThreadPool;

// One stream of a relayed source: turns the blocks the relay reader hands it into typed stream
// data blocks and publishes them, in arrival order, from a serial queue of the internal pool
// named "RelayBIS(<group>,<stream>)".
class RelayedBlockInputStream : public BlockInputStream {
 public:
  // Sets up by the stream's "Type" as a stored stream does: decoder, camera lens, sensor
  // description and audio configuration. Unknown types get none; their blocks still flow.
  RelayedBlockInputStream(std::shared_ptr<StreamMetaData_4_X> metaData, RelayedInputStreamGroup* group,
                          StreamIdentifier identifier);
  // Waits for queued publications to finish.
  ~RelayedBlockInputStream() override;

  ZqKeyValueList GetBlockInputStreamAttributes() const override;
  std::shared_ptr<const CameraLens> GetCameraLens() const override { return mCameraLens; }
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override { return mSensorDescription; }
  std::shared_ptr<const AudioConfiguration> GetAudioConfiguration() const override { return mAudioConfiguration; }

  // Builds the block (stream event 1) and queues its publication; returns at once. Blocks of a
  // type no block kind exists for are dropped (logged once).
  void RelayBlock(std::shared_ptr<const MultiplexedStreamBlock> block);
  // The next array-audio block reports changed microphone sets.
  void ElementsUpdated();

  // Builds a block of this stream with the given event without publishing it (selection blocks).
  std::shared_ptr<StreamDataBlock> MakeBlock(std::shared_ptr<const MultiplexedStreamBlock> block, int event);

  const std::string& GetQueueName() const { return mQueueName; }

 private:
  std::shared_ptr<StreamMetaData_4_X> mMetaData;
  std::string mStreamType;
  std::shared_ptr<ArrayConfiguration> mArrayConfiguration;
  std::shared_ptr<const AudioConfiguration> mAudioConfiguration;
  std::shared_ptr<const CameraLens> mCameraLens;
  std::shared_ptr<const SensorDescription> mSensorDescription;
  std::shared_ptr<BlockDecoder> mDecoder;
  ZqScopedConnection mUpdateConnection;
  std::mutex mFlagMutex;
  bool mElementsChanged = false;  // guarded by mFlagMutex
  std::atomic<bool> mReportedUnpublishable{false};
  std::string mQueueName;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mQueue;
};
