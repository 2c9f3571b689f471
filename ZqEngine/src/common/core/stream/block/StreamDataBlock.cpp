#include <core/stream/block/StreamDataBlock.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/AudioConfiguration.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/AudioDataBlock.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/PositionDataBlock.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/memory/ZqDataBlock.h>

#include <stdexcept>

namespace {

constexpr const char* kCreateSignature =
    "static std::shared_ptr<StreamDataBlock> StreamDataBlock::Create(const std::string &, std::shared_ptr<const "
    "MultiplexedStreamBlock>, const StreamEvent &, std::shared_ptr<BlockDecoder>, std::shared_ptr<const CameraLens>, "
    "std::shared_ptr<const SensorDescription>, std::shared_ptr<ArrayConfiguration>, bool, ZqTimestamp, "
    "std::shared_ptr<const AudioConfiguration>)";

// The decoder as the kind's interface; a missing or foreign decoder would crash the first
// consumer that asks for a decoded result, so the block is refused at once.
template <typename Decoder>
std::shared_ptr<Decoder> RequireDecoder(const std::shared_ptr<BlockDecoder>& decoder, const std::string& streamType) {
  auto typed = std::dynamic_pointer_cast<Decoder>(decoder);
  if (!typed) {
    throw std::runtime_error(std::string(kCreateSignature) + ": no decoder for stream type " + streamType);
  }
  return typed;
}

}  // namespace

StreamDataBlock::StreamDataBlock(std::string streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
                                 const StreamEvent& streamEvent)
    : mStreamType(std::move(streamType)), mStreamEvent(streamEvent), mStreamBlock(std::move(streamBlock)) {}

StreamDataBlock::~StreamDataBlock() = default;

const void* StreamDataBlock::GetRawData() const { return mStreamBlock->data ? mStreamBlock->data->Data() : nullptr; }

uint64_t StreamDataBlock::GetSize() const { return mStreamBlock->data ? mStreamBlock->data->Size() : 0; }

std::shared_ptr<StreamDataBlock> StreamDataBlock::Create(
    const std::string& streamType, std::shared_ptr<const MultiplexedStreamBlock> streamBlock,
    const StreamEvent& streamEvent, std::shared_ptr<BlockDecoder> decoder, std::shared_ptr<const CameraLens> cameraLens,
    std::shared_ptr<const SensorDescription> sensorDescription, std::shared_ptr<ArrayConfiguration> arrayConfiguration,
    bool elementsUpdated, ZqTimestamp networkTimestamp, std::shared_ptr<const AudioConfiguration> audioConfiguration) {
  if (!streamBlock) {
    throw std::invalid_argument(std::string(kCreateSignature) + ": no stream block");
  }
  if (streamType == AudioDataBlock::kStreamType) {
    return std::make_shared<AudioDataBlock>(streamType, std::move(streamBlock), streamEvent,
                                            std::move(audioConfiguration));
  }
  if (streamType == VideoDataBlock::kStreamType) {
    return std::make_shared<VideoDataBlock>(streamType, RequireDecoder<VideoBlockDecoder>(decoder, streamType),
                                            std::move(streamBlock), streamEvent, std::move(cameraLens));
  }
  if (streamType == SensorDataBlock::kStreamType) {
    return std::make_shared<SensorDataBlock>(streamType, std::move(streamBlock), streamEvent,
                                             std::move(sensorDescription));
  }
  if (streamType == PositionDataBlock::kStreamType) {
    return std::make_shared<PositionDataBlock>(streamType, std::move(streamBlock), streamEvent,
                                               RequireDecoder<GeoPositionBlockDecoder>(decoder, streamType));
  }
  if (streamType == ArrayDataBlock::kStreamType) {
    return std::make_shared<ArrayDataBlock>(streamType, RequireDecoder<ArrayAudioBlockDecoder>(decoder, streamType),
                                            std::move(streamBlock), streamEvent, std::move(arrayConfiguration),
                                            elementsUpdated, networkTimestamp);
  }
  throw std::runtime_error(std::string(kCreateSignature) + ": can not create StreamDataBlock for type " + streamType);
}
