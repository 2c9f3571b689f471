/*
 * Feeds a camera view with blocks built in memory. A test makes a group, adds streams to it and
 * connects the view; publishing on a stream then sends out a block. A picture does not travel
 * inside its block: the video stream files it with its decoder under the block's timestamp, and
 * decoding looks it up by that same timestamp. Pictures of one stream therefore need different
 * timestamps. The decoder and the group guard their containers with a mutex, so that decoding and
 * listing can run on other threads than the test's.
 */
#pragma once

// Video and sensor streams for the camera view tests: a video stream publishes the pictures it is
// given (its decoder hands each back exactly), groups hold such streams.
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "camera/lens/ZqLensLists.h"

namespace camera_test {

// A rectilinear lens of the given horizontal field of view, at the array's origin.
inline std::shared_ptr<const CameraLens> Lens(double fieldOfViewDegrees, double rotationDegrees = 0.0) {
  ZqKeyValueList projection;
  // The opening angle is half the field of view.
  projection.Add({"Horizontal opening angle", fieldOfViewDegrees / 2.0});
  // Lens(60) thus carries an opening angle of 30. The rotation belongs to the outer list, beside
  // the projection's own list.
  return std::make_shared<const CameraLens>(
      ZqWholeLensList({{"Camera rotation", rotationDegrees}, {"LensProjetionKeyValueList", std::move(projection)}}),
      "test");
}

// A picture of one colour; pixel size 3 unless given.
inline std::shared_ptr<RawRgbImage> Picture(int width, int height, std::array<uint8_t, 3> rgb, int pixelSize = 3,
                                            int rowStride = 0) {
  // A stride of 0 means tightly packed rows: 4 pixels of 3 bytes give 12. A larger stride leaves
  // padding after each row.
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, pixelSize,
                                             rowStride > 0 ? rowStride : width * pixelSize);
  // The padding keeps 0x55, so a reader that ignores the stride picks up bytes that are not the
  // picture's colour.
  std::memset(image->Data(), 0x55, image->SizeInBytes());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image->Data() + static_cast<size_t>(y) * image->rowStride + static_cast<size_t>(x) * pixelSize;
      std::copy(rgb.begin(), rgb.end(), p);
      // The colour fills three bytes only; without this the fourth would keep 0x55 from the fill
      // above.
      if (pixelSize == 4) p[3] = 255;
    }
  }
  return image;
}

// Hands back the picture registered for a block's timestamp.
class PictureDecoder : public VideoBlockDecoder {
 public:
  PictureDecoder() : VideoBlockDecoder(BlockSourceFormat::Video::JPEG) {}
  void RegistrerBlock(const ZqTimestamp&, std::shared_ptr<const ZqDataBlock>, StreamEvent) override {}
  std::shared_ptr<const YUVImage> DecodeToYUVImage(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock>,
                                                   StreamEvent) override {
    // Counted before anything can fail, so this is the number of attempts, including those that
    // throw or return null.
    ++decoded;
    if (timestamp.GetNanoSeconds() == failAt) {
      throw std::runtime_error("damaged picture");
    }
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mPictures.find(timestamp.GetNanoSeconds());
    // An unregistered timestamp and a registered null picture both end here. The entry stays in
    // the map, so a block can be decoded repeatedly.
    if (found == mPictures.end() || !found->second) return nullptr;
    return YUVImage::CreateFromRgb(found->second, YUVImage::YUV_422);
  }
  void Register(long long timestampNs, std::shared_ptr<const RawRgbImage> picture) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Registering a timestamp again replaces its picture, also for blocks already made with it.
    mPictures[timestampNs] = std::move(picture);
  }
  std::atomic<int> decoded{0};
  // The block of this timestamp fails to decode.
  std::atomic<long long> failAt{-1};

 private:
  std::mutex mMutex;
  std::map<long long, std::shared_ptr<const RawRgbImage>> mPictures;
};

class FakeVideoStream : public BlockInputStream {
 public:
  FakeVideoStream(StreamIdentifier identifier, std::shared_ptr<const CameraLens> lens)
      : BlockInputStream(identifier), mLens(std::move(lens)) {}
  ZqKeyValueList GetBlockInputStreamAttributes() const override {
    ZqKeyValueList attributes;
    attributes.Add({"Type", "VideoStream"});
    return attributes;
  }
  std::shared_ptr<const CameraLens> GetCameraLens() const override { return mLens; }

  // A block of the picture (none decodes from a null picture).
  std::shared_ptr<StreamDataBlock> Block(std::shared_ptr<const RawRgbImage> picture, long long timestampNs) {
    // Registered before the block exists, so whoever receives the block can decode it at once.
    mDecoder->Register(timestampNs, std::move(picture));
    // The one byte of data is filler that the decoder ignores; only the timestamp leads to the
    // picture.
    auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{GetStreamIdentifier(), ZqTimestamp(timestampNs)},
                               ZqHeapDataBlock::CreateByCopyingData("x", 1)});
    return StreamDataBlock::Create("VideoStream", std::move(streamBlock), StreamEvent{}, mDecoder, mLens, nullptr,
                                   nullptr, false, ZqTimestamp(timestampNs), nullptr);
  }
  void Publish(std::shared_ptr<const RawRgbImage> picture, long long timestampNs) {
    PublishBlock(Block(std::move(picture), timestampNs));
  }
  // Gives a test access to the decoder's count and to failAt.
  const std::shared_ptr<PictureDecoder>& Decoder() const { return mDecoder; }

 private:
  std::shared_ptr<const CameraLens> mLens;
  // One decoder for each stream, so equal timestamps in two streams do not share a picture.
  std::shared_ptr<PictureDecoder> mDecoder = std::make_shared<PictureDecoder>();
};

// An array's sensor stream of the given description.
class FakeSensorStream : public BlockInputStream {
 public:
  FakeSensorStream(StreamIdentifier identifier, std::shared_ptr<const SensorDescription> description)
      : BlockInputStream(identifier), mDescription(std::move(description)) {}
  ZqKeyValueList GetBlockInputStreamAttributes() const override {
    ZqKeyValueList attributes;
    attributes.Add({"Type", "ArraySensor"});
    return attributes;
  }
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override { return mDescription; }
  // Unlike the video stream, this one takes a finished block, which the caller builds to fit the
  // description.
  void Publish(std::shared_ptr<StreamDataBlock> block) { PublishBlock(std::move(block)); }

 private:
  std::shared_ptr<const SensorDescription> mDescription;
};

// A group of the given type holding the streams added to it, in order.
class FakeGroup : public InputStreamGroup {
 public:
  explicit FakeGroup(std::string type = "MicrophoneArray") : mType(std::move(type)) {}
  ZqKeyValueList GetInputStreamGroupAttributes() const override {
    ZqKeyValueList attributes;
    attributes.Add({"Type", mType});
    return attributes;
  }
  // Returns a copy made under the lock, so a caller can walk the list while streams are being
  // added.
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStreams;
  }
  std::shared_ptr<FakeVideoStream> AddVideo(std::shared_ptr<const CameraLens> lens) {
    std::lock_guard<std::mutex> lock(mMutex);
    // The index is the list's size before the stream is appended: the first stream gets 0, the
    // third 2. Video and sensor streams share this numbering, and the lock covers both steps so
    // that no index is given twice.
    auto stream =
        std::make_shared<FakeVideoStream>(StreamIdentifier{GetGroupIndex(), mStreams.size()}, std::move(lens));
    mStreams.push_back(stream);
    return stream;
  }
  std::shared_ptr<FakeSensorStream> AddSensor(std::shared_ptr<const SensorDescription> description) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto stream =
        std::make_shared<FakeSensorStream>(StreamIdentifier{GetGroupIndex(), mStreams.size()}, std::move(description));
    mStreams.push_back(stream);
    return stream;
  }

 private:
  std::string mType;
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
};

}  // namespace camera_test
