#pragma once

// Helpers of the writer synchroniser's tests: an engine whose main module keeps the system
// events, blocks with content that tells where they came from, and a writer factory that hands
// out fake writers.

#include <core/engine/ZqEngine.h>
#include <core/storage/writer/StreamsWriterSynchronizer.h>

#include "recording/format/RecordingFakeWriter.h"
#include "source/query/RecordingMainModule.h"
#include "stream/block/StreamTestFakes.h"
#include "support/ZqScopedXdgFolders.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace writertest {

constexpr long long kMs = 1'000'000;
constexpr long long kSecond = 1'000'000'000;

// Now, rounded down to the second: blocks near it pass the one-day check.
inline long long Base() { return ZqTimestamp::Now().GetNanoSeconds() / kSecond * kSecond; }

// 2 to 40 samples that differ from block to block.
inline std::vector<int16_t> Samples(uint64_t seed) {
  uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  std::vector<int16_t> samples(2 + seed % 39);
  for (int16_t& sample : samples) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    sample = static_cast<int16_t>(state >> 48);
  }
  return samples;
}

inline std::shared_ptr<StreamDataBlock> Block(StreamIdentifier stream, long long timestampNs, uint64_t seed = 0) {
  static const auto decoder = std::make_shared<FakeArrayDecoder>();
  static const auto configuration = MakeArrayConfiguration(2, 1);
  return MakeArrayBlock(decoder, configuration, Samples(seed), stream, timestampNs);
}

// The layout the tests record: group 0 with streams 0 and 1, group 1 with stream 0.
inline void Describe(StreamsWriterSynchronizer& synchronizer) {
  synchronizer.SetStreamGroupCount(2);
  synchronizer.SetSourceAttributes(ZqKeyValueList{{"Name", "test source"}, {"Type", "MicrophoneArray"}});
  synchronizer.SetStreamCount(0, 2);
  synchronizer.SetGroupAttributes(0, ZqKeyValueList{{"Group", "array"}});
  synchronizer.SetStreamAttributes({0, 0}, ZqKeyValueList{{"Type", "ArrayAudio"}});
  synchronizer.SetStreamAttributes({0, 1}, ZqKeyValueList{{"Type", "Audio"}});
  synchronizer.SetStreamCount(1, 1);
  synchronizer.SetGroupAttributes(1, ZqKeyValueList{{"Group", "camera"}});
  synchronizer.SetStreamAttributes({1, 0}, ZqKeyValueList{{"Type", "VideoStream"}});
}

// Hands out a new fake writer for every file and keeps them by path.
class FakeWriters {
 public:
  StreamsWriterSynchronizer::WriterFactory Factory() {
    return [this](const std::string& path, FileVersion, const StreamsWriterSynchronizer::FormatMap&) {
      auto writer = std::make_shared<RecordingFakeWriter>();
      writer->delayPerBlock = delayPerBlock;
      writer->Open(path);
      std::lock_guard<std::mutex> lock(mMutex);
      mWriters.emplace_back(path, writer);
      return writer;
    };
  }

  std::shared_ptr<RecordingFakeWriter> At(size_t index) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return index < mWriters.size() ? mWriters[index].second : nullptr;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWriters.size();
  }

  std::chrono::microseconds delayPerBlock{0};

 private:
  mutable std::mutex mMutex;
  std::vector<std::pair<std::string, std::shared_ptr<RecordingFakeWriter>>> mWriters;
};

// An engine whose main module keeps every system event.
class EngineWithEvents {
 public:
  // `identifiersInFileNames`: the product's choice of source identifiers in recording file names.
  explicit EngineWithEvents(bool identifiersInFileNames = false) {
    auto module = std::make_unique<RecordingMainModule>(identifiersInFileNames);
    module->Setup(nullptr);
    mModule = module.get();
    mEngine = std::make_unique<ZqEngine>(std::move(module), false);
  }
  std::vector<RecordingMainModule::Event> Events() const { return mModule->Events(); }

 private:
  ZqScopedXdgFolders mFolders;
  RecordingMainModule* mModule;
  std::unique_ptr<ZqEngine> mEngine;
};

}  // namespace writertest
