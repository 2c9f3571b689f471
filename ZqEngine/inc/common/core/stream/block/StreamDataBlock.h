#pragma once

#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamEvent.h>

#include <zqf/debug/ZqPrecondition.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <string>

class ArrayConfiguration;
struct AudioConfiguration;
class BlockDecoder;
class CameraLens;
class SensorDescription;
class ZqDataBlock;

// One timestamped block of stream data of one kind: array audio, video, sensor, position or
// plain audio. A block is created by Create, published on a block input stream and read by any
// number of consumers at once; every const operation may be called concurrently. Decoded
// results are computed on demand, once per block, and kept with it. Apart from those results
// and the debugging data (set before publication, not guarded) a block never changes.
class StreamDataBlock {
 public:
  virtual ~StreamDataBlock();

  // The stream type text, one of the kinds' kStreamType.
  virtual const std::string& GetStreamType() const { return mStreamType; }
  // The text naming the payload's encoding.
  virtual BlockSourceFormat::FormatType GetBlockFormat() const = 0;

  // The block of the kind that streamType names ("ArrayAudio", "VideoStream", "ArraySensor",
  // "GeoPosition", "Audio"); each kind takes only its own arguments, the others are ignored.
  // Throws std::runtime_error "<signature>: can not create StreamDataBlock for type <type>" for
  // any other type, and "<signature>: no decoder for stream type <type>" when an array, video
  // or position block is given no decoder of its interface. A video block registers its frame
  // with the decoder here, on the calling thread.
  static std::shared_ptr<StreamDataBlock> Create(const std::string& streamType,
                                                 std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                                                 const StreamEvent& streamEvent, std::shared_ptr<BlockDecoder> decoder,
                                                 std::shared_ptr<const CameraLens> cameraLens,
                                                 std::shared_ptr<const SensorDescription> sensorDescription,
                                                 std::shared_ptr<ArrayConfiguration> arrayConfiguration,
                                                 bool elementsUpdated, ZqTimestamp networkTimestamp,
                                                 std::shared_ptr<const AudioConfiguration> audioConfiguration);

  const StreamEvent& GetStreamEvent() const { return mStreamEvent; }
  const ZqTimestamp& GetSampleTimestamp() const { return mStreamBlock->blockIdentifier.sampleTimestamp; }
  const StreamIdentifier& GetStreamIdentifier() const { return mStreamBlock->blockIdentifier.streamIdentifier; }
  const BlockIdentifier& GetBlockIdentifier() const { return mStreamBlock->blockIdentifier; }
  const std::shared_ptr<const MultiplexedStreamBlock>& GetStreamBlock() const { return mStreamBlock; }
  const std::shared_ptr<const ZqDataBlock>& GetDataBlock() const { return mStreamBlock->data; }
  const void* GetRawData() const;
  uint64_t GetSize() const;

  void SetDebuggingData(const ZqKeyValueList& data) { mDebuggingData = data; }
  const ZqKeyValueList& GetDebuggingData() const { return mDebuggingData; }

  // True exactly when the stream type is that of kind T.
  template <typename T>
  bool Is() const {
    return GetStreamType() == T::kStreamType;
  }

  // The block as kind T, sharing ownership with the argument. The block must be of kind T
  // (checked: a violation stops the program); an object of another class under T's type text
  // gives an empty pointer.
  template <typename T>
  static std::shared_ptr<T> CastDataBlockTo(const std::shared_ptr<StreamDataBlock>& block) {
    CheckCast<T>(block.get());
    return std::dynamic_pointer_cast<T>(block);
  }
  template <typename T>
  static std::shared_ptr<const T> CastDataBlockTo(const std::shared_ptr<const StreamDataBlock>& block) {
    CheckCast<T>(block.get());
    return std::dynamic_pointer_cast<const T>(block);
  }

 protected:
  StreamDataBlock(std::string streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                  const StreamEvent& streamEvent);

 private:
  template <typename T>
  static void CheckCast(const StreamDataBlock* block) {
    if (block == nullptr || !block->Is<T>()) [[unlikely]] {
      ZqPreconditionFailed("StreamDataBlock::CastDataBlockTo", __FILE__, T::kCastCondition);
    }
  }

  const std::string mStreamType;
  const StreamEvent mStreamEvent;
  const std::shared_ptr<const MultiplexedStreamBlock> mStreamBlock;
  ZqKeyValueList mDebuggingData;
};
