#pragma once

// Storage locations in temporary folders, 5.1 fixture recordings with array audio and motion
// JPEG video written into them, and an archive over them.

#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace archive_test {

constexpr long long kNs = 1'000'000'000LL;
// Well after 1970.
constexpr long long kBaseSeconds = 1'700'000'000LL;

class FixedLocations : public StorageLocationManagerInterface {
 public:
  explicit FixedLocations(std::vector<StoragePartition> partitions) : mPartitions(std::move(partitions)) {}
  std::vector<StoragePartition> ListRecordingPartitions(ZqStorageManager::Query) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPartitions;
  }
  std::optional<StoragePartition> GetHighestPriorityValidPartition(UseCase) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPartitions.empty()) return std::nullopt;
    return mPartitions.front();
  }
  void Set(std::vector<StoragePartition> partitions) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPartitions = std::move(partitions);
  }

 private:
  mutable std::mutex mMutex;
  std::vector<StoragePartition> mPartitions;
};

inline std::shared_ptr<const ZqDataBlock> PictureJpeg() {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{160, 120}, 3, 160 * 3);
  for (int i = 0; i < 160 * 120 * 3; ++i) image->Data()[i] = static_cast<uint8_t>(i * 7);
  return JpegCodec::EncodeRawToJpeg(image, 0.8f);
}

// A 5.1 recording of one array group (array audio and motion JPEG video, a block of each every
// 100 ms) from startSeconds (after kBaseSeconds) to endSeconds; without video when video is false.
inline void WriteRecording(const std::filesystem::path& path, const std::shared_ptr<const ZqDataBlock>& description,
                           double startSeconds, double endSeconds, bool video = true) {
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, video ? 2 : 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                                              {"ArraySampleRate", ZqValue(44100.0)},
                                              {"ArraySerial", ZqValue("SIM-0001")},
                                              {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                              {"ArrayDeviceConfiguration", ZqValue(description)}});
  writer.SetStreamAttributes(
      {0, 0}, ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}});
  if (video) {
    writer.SetStreamAttributes(
        {0, 1}, ZqKeyValueList{{"Type", ZqValue("VideoStream")}, {"VideoFormat", ZqValue("MotionJpeg")}});
  }
  const auto jpeg = PictureJpeg();
  const long long first = kBaseSeconds * kNs + static_cast<long long>(startSeconds * kNs);
  const long long last = kBaseSeconds * kNs + static_cast<long long>(endSeconds * kNs);
  for (long long t = first; t <= last; t += kNs / 10) {
    const int64_t n = t;
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(t)}, ZqHeapDataBlock::CreateByCopyingData(&n, sizeof n)}));
    if (video) {
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
          MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 1}, ZqTimestamp(t)}, jpeg}));
    }
  }
  writer.Close();
}

inline ZqTimestamp At(double seconds) {
  return ZqTimestamp(kBaseSeconds * kNs + static_cast<long long>(seconds * kNs));
}

// Runs one full rebuild and waits for it.
inline void Rebuild(RecordingArchive& archive) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  archive.TriggerIndexUpdate([&] {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    done.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [&] { return finished; });
}

inline std::vector<std::string> FileNames(const std::vector<ZqSourceFile>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(std::filesystem::path(file.filePath).filename().string());
  return names;
}

}  // namespace archive_test
