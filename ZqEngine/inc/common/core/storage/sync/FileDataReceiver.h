#pragma once

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/MultiplexedStreamBlockConsumer.h>

#include <functional>
#include <memory>
#include <mutex>

class ArrayConfiguration;
class BlockDecoder;
class StreamsStorageSynchronizer;
class ZqKeyValueList;

// One stored stream of a recording as a block input stream: each block the synchroniser hands
// it is passed through the transform (when one is given) and published with the delivery's
// event, on the delivering thread. It never keeps the synchroniser alive.
class FileDataReceiver : public BlockInputStream,
                         public MultiplexedStreamBlockConsumer,
                         public std::enable_shared_from_this<FileDataReceiver> {
 public:
  // Makes the block to publish from a stored one; may return an empty pointer, and the block
  // is then not published.
  using Transform = std::function<std::unique_ptr<const MultiplexedStreamBlock>(const MultiplexedStreamBlock&)>;

  // Reads the stream's attributes and sets up by its "Type": "ArrayAudio" keeps the array
  // configuration and takes the decoder of its format; "VideoStream" takes the decoder of its
  // format and, when the attributes hold "CameraCalibration", the lens it describes (with the
  // serial of the array configuration, when one is given); "GeoPosition" takes the decoder of
  // its format; "Audio" keeps the audio configuration of the attributes; "ArraySensor" takes the
  // sensor description of "SensorConfiguration" (or, with "SensorKeys", the array type's
  // default one) for the array configuration's description, none without either key or
  // without an array configuration. Then registers the
  // receiver with the synchroniser (when one is given) for its identifier. Throws
  // std::runtime_error "FileDataReceiver: unsupported stream type '<type>'" for any other type,
  // and the decoders' errors for an unsupported format; nothing is registered then.
  static std::shared_ptr<FileDataReceiver> Create(StreamIdentifier identifier,
                                                  const std::shared_ptr<StreamsStorageSynchronizer>& synchronizer,
                                                  std::shared_ptr<ArrayConfiguration> arrayConfiguration,
                                                  Transform transform);
  // Removes the registration when the synchroniser still exists.
  ~FileDataReceiver() override;

  // The synchroniser's attributes of this stream, with current keys and type names; empty once
  // the synchroniser is gone.
  ZqKeyValueList GetBlockInputStreamAttributes() const override;
  std::shared_ptr<const AudioConfiguration> GetAudioConfiguration() const override;
  std::shared_ptr<const CameraLens> GetCameraLens() const override;
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override;

  // Publishes the block (transformed) as a block of the stream's type. The first array-audio
  // block after construction or SetElementsUpdated reports updated elements.
  void MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock> block, StreamEvent event) override;

  // Makes the next array-audio block report that the configuration's microphone sets changed.
  void SetElementsUpdated();

 private:
  FileDataReceiver(StreamIdentifier identifier, const std::shared_ptr<StreamsStorageSynchronizer>& synchronizer,
                   std::shared_ptr<ArrayConfiguration> arrayConfiguration, Transform transform);

  std::weak_ptr<StreamsStorageSynchronizer> mSynchronizer;
  std::shared_ptr<ArrayConfiguration> mArrayConfiguration;
  std::shared_ptr<const AudioConfiguration> mAudioConfiguration;
  std::shared_ptr<const CameraLens> mCameraLens;
  std::shared_ptr<const SensorDescription> mSensorDescription;
  std::shared_ptr<BlockDecoder> mDecoder;
  std::string mStreamType;
  std::mutex mFlagMutex;
  bool mElementsUpdated = true;  // guarded by mFlagMutex
  Transform mTransform;
};
