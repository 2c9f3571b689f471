/*
 * Turns multiplexed blocks handed to it into typed data blocks and publishes them through its own
 * work queue. The constructor reads the stream's attributes and prepares what its type needs, such
 * as a decoder, lens or sensor description. RelayBlock() then builds each block on the calling
 * thread and leaves only the publishing to the queue. Changes to the array configuration arrive by
 * signal and are passed on as a flag with the next array block.
 */
#include <core/storage/remote/RelayedBlockInputStream.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/AudioConfiguration.h>
#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/remote/RelayedInputStreamGroup.h>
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
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <utility>

RelayedBlockInputStream::RelayedBlockInputStream(std::shared_ptr<StreamMetaData_4_X> metaData,
                                                 RelayedInputStreamGroup* group, StreamIdentifier identifier)
    : BlockInputStream(identifier), mMetaData(std::move(metaData)) {
  // metaData must not be null, as the attributes are read through it here.
  const ZqKeyValueList attributes = GetBlockInputStreamAttributes();
  mStreamType = attributes.HasKey("Type") ? attributes.Get("Type").GetString() : std::string();
  // The group may be null; the stream is then set up without an array configuration.
  std::shared_ptr<ArrayConfiguration> arrayConfiguration = group ? group->GetMutableArrayConfiguration() : nullptr;
  if (mStreamType == ArrayDataBlock::kStreamType) {
    // Only array streams keep the configuration in the member; sensor streams use the local
    // pointer just to build their description.
    mArrayConfiguration = arrayConfiguration;
    if (mArrayConfiguration) {
      mUpdateConnection =
          mArrayConfiguration->ConnectToUpdateSignal([this](ArrayConfiguration*) { ElementsUpdated(); });
    }
    mDecoder = ArrayAudioBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(attributes),
                                                       mArrayConfiguration);
  } else if (mStreamType == VideoDataBlock::kStreamType) {
    if (attributes.HasKey("CameraCalibration")) {
      const ZqKeyValueList groupAttributes = group ? group->GetInputStreamGroupAttributes() : ZqKeyValueList();
      // With no group or no such attribute, the lens is built with an empty serial.
      const std::string serial =
          groupAttributes.HasKey("ArraySerial") ? groupAttributes.Get("ArraySerial").GetString() : std::string();
      mCameraLens = std::make_shared<const CameraLens>(attributes.Get("CameraCalibration").GetKeyValueList(), serial);
    }
    mDecoder = VideoBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(attributes));
  } else if (mStreamType == SensorDataBlock::kStreamType) {
    // Without an array configuration there is no array description to describe the sensors with.
    if (arrayConfiguration && attributes.HasKey("SensorConfiguration")) {
      mSensorDescription = std::make_shared<const SensorDescription>(
          attributes.Get("SensorConfiguration").GetKeyValueList(), arrayConfiguration->GetArrayDescription());
    } else if (arrayConfiguration && attributes.HasKey("SensorKeys")) {
      mSensorDescription = std::make_shared<const SensorDescription>(arrayConfiguration->GetArrayDescription());
    }
  } else if (mStreamType == AudioDataBlock::kStreamType) {
    // Audio streams get a configuration instead of a decoder; MakeBlock() passes both on for every
    // type.
    mAudioConfiguration = std::make_shared<const AudioConfiguration>(attributes);
  } else if (mStreamType == PositionDataBlock::kStreamType) {
    mDecoder = GeoPositionBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(attributes));
  }
  // Group 0, stream 2 gives "RelayBIS(0,2)".
  mQueueName = "RelayBIS(" + std::to_string(identifier.groupIndex) + "," + std::to_string(identifier.streamIndex) + ")";
  mQueue = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateQueue(mQueueName, 1);
}

RelayedBlockInputStream::~RelayedBlockInputStream() {
  // Queued work captures this, so the queue is released first. The update connection is then
  // replaced by an empty one while the flag and its mutex still exist, because the handler uses
  // both.
  mQueue.reset();
  mUpdateConnection = ZqScopedConnection();
}

ZqKeyValueList RelayedBlockInputStream::GetBlockInputStreamAttributes() const { return mMetaData->GetAttributes(); }

// Only sets a flag, so the signalling thread does no block work. Several updates before the next
// block merge into one.
void RelayedBlockInputStream::ElementsUpdated() {
  std::lock_guard<std::mutex> lock(mFlagMutex);
  mElementsChanged = true;
}

std::shared_ptr<StreamDataBlock> RelayedBlockInputStream::MakeBlock(std::shared_ptr<const MultiplexedStreamBlock> block,
                                                                    int event) {
  bool elementsChanged = false;
  if (mStreamType == ArrayDataBlock::kStreamType) {
    std::lock_guard<std::mutex> lock(mFlagMutex);
    // Reading and clearing in one step under the lock means an update is reported with one block,
    // and one that arrives just afterwards is kept for the next.
    elementsChanged = std::exchange(mElementsChanged, false);
  }
  return StreamDataBlock::Create(mStreamType, std::move(block), StreamEvent{event}, mDecoder, mCameraLens,
                                 mSensorDescription, mArrayConfiguration, elementsChanged, ZqTimestamp(),
                                 mAudioConfiguration);
}

// Failures are logged and not passed to the caller. The two try blocks are separate because a
// failure to build the block is reported once per stream, while a failure to queue it is reported
// each time.
void RelayedBlockInputStream::RelayBlock(std::shared_ptr<const MultiplexedStreamBlock> block) {
  static constexpr const char* kSignature =
      "void RelayedBlockInputStream::RelayBlock(std::shared_ptr<MultiplexedStreamBlock>)";
  std::shared_ptr<StreamDataBlock> data;
  try {
    data = MakeBlock(std::move(block), StreamEvent::Continuing);
  } catch (const std::exception& e) {
    // A stream type without a block kind: its blocks cannot be published; say so once.
    if (!mReportedUnpublishable.exchange(true)) {
      // exchange() returns the previous value, so even if several threads fail together only one
      // of them gets here.
      ZqPrintError("%s: %s", kSignature, e.what());
    }
    return;
  }
  // The block is moved into the work item, and the lambda is mutable so that it can move it on to
  // PublishBlock(). This try covers the hand-over to the queue.
  try {
    (void)mQueue->EmplaceWork([this, data = std::move(data)]() mutable { PublishBlock(std::move(data)); });
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", kSignature, e.what());
  }
}
