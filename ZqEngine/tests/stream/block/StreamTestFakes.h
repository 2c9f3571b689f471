#pragma once

// Fake decoders, a fake block source and a recording consumer for stream pipeline tests.

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

inline std::shared_ptr<const MultiplexedStreamBlock> MakeStreamBlock(StreamIdentifier stream, long long timestampNs,
                                                                     const std::vector<int16_t>& samples = {}) {
  auto data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t));
  return std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{stream, ZqTimestamp(timestampNs)}, std::move(data)});
}

// Hands the payload back as the decoded samples; counts its calls; can fail.
class FakeArrayDecoder : public ArrayAudioBlockDecoder {
 public:
  FakeArrayDecoder() : ArrayAudioBlockDecoder(BlockSourceFormat::ArrayAudio::PcmSignedInt16) {}

  std::shared_ptr<const ZqDataBlock> DecodeToPcmSignedInt16(const ZqTimestamp&,
                                                            std::shared_ptr<const ZqDataBlock> block,
                                                            StreamEvent) override {
    ++calls;
    if (fail) {
      throw std::runtime_error("fake decoding failed");
    }
    return block;
  }

  std::atomic<int> calls{0};
  bool fail = false;
};

class FakeVideoDecoder : public VideoBlockDecoder {
 public:
  FakeVideoDecoder() : VideoBlockDecoder(BlockSourceFormat::Video::JPEG) {}
  void RegistrerBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock>, StreamEvent) override {
    registered.push_back(timestamp.GetNanoSeconds());
  }
  std::shared_ptr<const YUVImage> DecodeToYUVImage(const ZqTimestamp&, std::shared_ptr<const ZqDataBlock>,
                                                   StreamEvent) override {
    return nullptr;
  }
  std::vector<long long> registered;
};

// Gives a heading of the payload's size in degrees; counts its calls; can fail. (The real
// decoders come from GeoPositionBlockDecoder::CreateForFormat.)
class FakePositionDecoder : public GeoPositionBlockDecoder {
 public:
  FakePositionDecoder() : GeoPositionBlockDecoder(BlockSourceFormat::GeoPosition::GNSS_1_0) {}
  ZqGnssMessage DecodeToUpdate(const ZqTimestamp&, std::shared_ptr<const ZqDataBlock> block, StreamEvent) override {
    ++calls;
    if (fail) {
      throw std::runtime_error("fake position decoding failed");
    }
    ZqGnssMessage::HeadingUpdate update;
    update.heading = ZqAngle<double>::Deg(static_cast<double>(block ? block->Size() : 0));
    return update;
  }

  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
};

// An array configuration of `channels` elements at 48 kHz with `samples` per block.
inline std::shared_ptr<ArrayConfiguration> MakeArrayConfiguration(int channels, int samples) {
  ArrayDescription description;
  description.SetElementCount(channels);
  description.SetGood(true);
  return std::make_shared<ArrayConfiguration>(description, 48000.0, samples);
}

inline std::shared_ptr<StreamDataBlock> MakeArrayBlock(std::shared_ptr<FakeArrayDecoder> decoder,
                                                       std::shared_ptr<ArrayConfiguration> configuration,
                                                       const std::vector<int16_t>& samples,
                                                       StreamIdentifier stream = {}, long long timestampNs = 0) {
  return StreamDataBlock::Create("ArrayAudio", MakeStreamBlock(stream, timestampNs, samples), StreamEvent{},
                                 std::move(decoder), nullptr, nullptr, std::move(configuration), false,
                                 ZqTimestamp(timestampNs), nullptr);
}

// A producer of array audio blocks: publishes blocks with the timestamps it is given.
class FakeBlockSource : public BlockInputStream {
 public:
  // extraAttributes are added to the attributes besides "Type" (left out for an empty type).
  explicit FakeBlockSource(StreamIdentifier identifier, std::string type = "ArrayAudio",
                           ZqKeyValueList extraAttributes = ZqKeyValueList())
      : BlockInputStream(identifier), type_(std::move(type)), extraAttributes_(std::move(extraAttributes)) {}
  ~FakeBlockSource() override = default;

  ZqKeyValueList GetBlockInputStreamAttributes() const override {
    ++attributeCalls;
    ZqKeyValueList attributes = extraAttributes_;
    if (!type_.empty()) {
      attributes.Add(ZqKeyValuePair("Type", ZqValue(type_)));
    }
    return attributes;
  }

  // A block of this stream at the sample time.
  std::shared_ptr<StreamDataBlock> Block(long long timestampNs) const {
    return MakeArrayBlock(decoder_, configuration_, {1, 2}, GetStreamIdentifier(), timestampNs);
  }
  void Publish(long long timestampNs) { PublishBlock(Block(timestampNs)); }

  mutable std::atomic<int> attributeCalls{0};

 private:
  std::string type_;
  ZqKeyValueList extraAttributes_;
  std::shared_ptr<FakeArrayDecoder> decoder_ = std::make_shared<FakeArrayDecoder>();
  std::shared_ptr<ArrayConfiguration> configuration_ = MakeArrayConfiguration(2, 1);
};

// Records the sample times it receives and the names of the threads that delivered them.
class RecordingConsumer : public BlockInputStream::StreamBlockConsumer {
 public:
  void DataReady(std::shared_ptr<StreamDataBlock> block) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timestamps_.push_back(block->GetSampleTimestamp().GetNanoSeconds());
    threads_.push_back(ZqThisThread::GetName());
    added_.notify_all();
  }

  // Waits (with a guard against a hanging test) until count blocks arrived.
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, std::chrono::seconds(20), [&] { return timestamps_.size() >= count; });
  }
  std::vector<long long> Timestamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timestamps_;
  }
  std::vector<std::string> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<long long> timestamps_;
  std::vector<std::string> threads_;
};
