/*
 * Feeds one stream of a recording into the block stream interface: multiplexed blocks handed out
 * by a StreamsStorageSynchronizer come in and leave as StreamDataBlocks. Construction reads the
 * stream's attributes and builds, by stream type, the decoder and descriptions that are later
 * attached to the published blocks. The synchroniser and the receiver refer to each other weakly,
 * so neither keeps the other alive. A change of the array elements is noted in a flag that travels
 * with a following block of an array stream.
 */
#include <core/storage/sync/FileDataReceiver.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/AudioConfiguration.h>
#include <core/array/DeprecatedStreamKeys.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/AudioDataBlock.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/PositionDataBlock.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>
#include <utility>

std::shared_ptr<FileDataReceiver> FileDataReceiver::Create(
    StreamIdentifier identifier, const std::shared_ptr<StreamsStorageSynchronizer>& synchronizer,
    std::shared_ptr<ArrayConfiguration> arrayConfiguration, Transform transform) {
  // Built and registered in two steps because registration needs a shared_ptr to the receiver,
  // which its constructor cannot supply. The synchroniser keeps only a weak reference, so the
  // caller must hold the returned pointer or blocks stop arriving.
  std::shared_ptr<FileDataReceiver> receiver(
      new FileDataReceiver(identifier, synchronizer, std::move(arrayConfiguration), std::move(transform)));
  if (synchronizer) {
    synchronizer->AddMultiplexedStreamConsumer(receiver, identifier);
  }
  return receiver;
}

FileDataReceiver::FileDataReceiver(StreamIdentifier identifier,
                                   const std::shared_ptr<StreamsStorageSynchronizer>& synchronizer,
                                   std::shared_ptr<ArrayConfiguration> arrayConfiguration, Transform transform)
    : BlockInputStream(identifier), mSynchronizer(synchronizer), mTransform(std::move(transform)) {
  // Works here only because the initialiser list has already set the identifier and mSynchronizer,
  // which the call reads.
  const ZqKeyValueList attributes = GetBlockInputStreamAttributes();
  mStreamType = attributes.Get("Type").GetString();
  if (mStreamType == ArrayDataBlock::kStreamType) {
    // Only array streams keep the configuration. Video and sensor streams use it below just to
    // build their lens or sensor description, and their blocks go out with a null one.
    mArrayConfiguration = std::move(arrayConfiguration);
    mDecoder = ArrayAudioBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(attributes),
                                                       mArrayConfiguration);
  } else if (mStreamType == VideoDataBlock::kStreamType) {
    if (attributes.HasKey("CameraCalibration")) {
      const std::string serial =
          arrayConfiguration ? arrayConfiguration->GetArrayDescription().GetArraySerial() : std::string();
      mCameraLens = std::make_shared<const CameraLens>(attributes.Get("CameraCalibration").GetKeyValueList(), serial);
    }
    mDecoder = VideoBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(attributes));
  } else if (mStreamType == PositionDataBlock::kStreamType) {
    mDecoder = GeoPositionBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(attributes));
  } else if (mStreamType == AudioDataBlock::kStreamType) {
    // Plain audio gets no decoder: mDecoder stays null and the blocks carry the AudioConfiguration
    // instead.
    mAudioConfiguration = std::make_shared<const AudioConfiguration>(attributes);
  } else if (mStreamType == SensorDataBlock::kStreamType) {
    // SensorConfiguration wins over SensorKeys when both exist. With neither key, or without an
    // array configuration, the stream is still accepted and its blocks carry no sensor
    // description.
    if (arrayConfiguration && attributes.HasKey("SensorConfiguration")) {
      mSensorDescription = std::make_shared<const SensorDescription>(
          attributes.Get("SensorConfiguration").GetKeyValueList(), arrayConfiguration->GetArrayDescription());
    } else if (arrayConfiguration && attributes.HasKey("SensorKeys")) {
      mSensorDescription = std::make_shared<const SensorDescription>(arrayConfiguration->GetArrayDescription());
    }
  } else {
    // A block of any other type could not be published.
    throw std::runtime_error("FileDataReceiver: unsupported stream type '" + mStreamType + "'");
  }
}

FileDataReceiver::~FileDataReceiver() {
  if (auto synchronizer = mSynchronizer.lock()) {
    // The removal throws when nothing is registered for the identifier, and an exception leaving a
    // destructor would end the program.
    try {
      synchronizer->RemoveMultiplexedStreamConsumer(GetStreamIdentifier());
    } catch (const std::exception& e) {
      ZqPrintError("%s: %s", "FileDataReceiver::~FileDataReceiver()", e.what());
    }
  }
}

ZqKeyValueList FileDataReceiver::GetBlockInputStreamAttributes() const {
  auto synchronizer = mSynchronizer.lock();
  if (!synchronizer) {
    return ZqKeyValueList();
  }
  ZqKeyValueList attributes = synchronizer->GetBlockInputStreamAttributes(GetStreamIdentifier());
  deprecated::ReplaceStreamDeprecatedKeys(attributes);
  return attributes;
}

std::shared_ptr<const AudioConfiguration> FileDataReceiver::GetAudioConfiguration() const {
  return mAudioConfiguration;
}

std::shared_ptr<const CameraLens> FileDataReceiver::GetCameraLens() const { return mCameraLens; }

std::shared_ptr<const SensorDescription> FileDataReceiver::GetSensorDescription() const { return mSensorDescription; }

void FileDataReceiver::SetElementsUpdated() {
  std::lock_guard<std::mutex> lock(mFlagMutex);
  mElementsUpdated = true;
}

void FileDataReceiver::MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock> block,
                                                   StreamEvent event) {
  bool elementsUpdated = false;
  if (mStreamType == ArrayDataBlock::kStreamType) {
    // Read and cleared under one lock, so an update arriving meanwhile either goes with this block
    // or stays set for a later one.
    std::lock_guard<std::mutex> lock(mFlagMutex);
    elementsUpdated = std::exchange(mElementsUpdated, false);
  }
  if (mTransform) {
    std::unique_ptr<const MultiplexedStreamBlock> transformed = mTransform(*block);
    // A transform that returns null drops the block; nothing is published for it.
    if (!transformed) {
      return;
    }
    block = std::move(transformed);
  }
  // Copied before the call because the arguments below are evaluated in an unspecified order:
  // reading the timestamp there could dereference a block already moved from.
  const ZqTimestamp sampleTimestamp = block->blockIdentifier.sampleTimestamp;
  PublishBlock(StreamDataBlock::Create(mStreamType, std::move(block), event, mDecoder, mCameraLens, mSensorDescription,
                                       mArrayConfiguration, elementsUpdated, sampleTimestamp, mAudioConfiguration));
}
