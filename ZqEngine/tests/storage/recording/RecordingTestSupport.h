#pragma once

// Helpers of the recording tests: the demo simulated array as a live source, and readers and
// checkers of the files recorded.

#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <zqf/io/ZqIoException.h>

#include "recording/format/Recording51TestSupport.h"
#include "storage/writer/WriterTestSupport.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqTestCache.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rectest {

constexpr long long kSecond = 1'000'000'000;

// The demo array as a live source: one "MicrophoneArray" group with its audio and video streams.
class DemoSource {
 public:
  // `seconds`: the length of the demo's simulation; `smallPictures`: its camera's pictures at
  // 64 x 48 instead of 1280 x 720, for tests that never look at them.
  explicit DemoSource(const std::filesystem::path& folder, StreamGroupSourceIdentifier identifier = "demo-array",
                      double seconds = 30.0, bool smallPictures = false) {
    const std::filesystem::path demo = folder / "Demo.zqsimulation";
    std::filesystem::copy(std::filesystem::path(ZQ_SOURCE_DIR) / "app" / "resources" / "Demo.zqsimulation", demo,
                          std::filesystem::copy_options::recursive);
    const SimulationFolder simulation(demo);
    ZqKeyValueList description = simulation.LoadDescription();
    description.AddOrOverwrite({"fileDuration", seconds});
    if (smallPictures) {
      ZqKeyValueList video = description.Get("video").GetKeyValueList();
      video.AddOrOverwrite({"dimensions", ZqValueList{ZqValue(64), ZqValue(48)}});
      description.AddOrOverwrite({"video", video});
    }
    simulation.StoreDescription(description);
    mReader.Open(demo.string());
    mConfiguration = ArrayConfiguration::Create(mReader.GetGroupAttributes(0));
    source = std::make_shared<FakeStreamGroupSource>(std::move(identifier));
    auto group = std::make_shared<FakeInputStreamGroup>(mReader.GetGroupAttributes(0));
    source->AddInputStreamGroup(group);
    for (uint64_t index = 0; index < 2; ++index) {
      ZqKeyValueList attributes = mReader.GetStreamAttributes({0, index});
      const std::string type = attributes.Get("Type").GetString();
      attributes.Remove("Type");
      mStreams.push_back(group->AddStream(type, attributes));
    }
    mBase = writertest::Base();
    mStart = mReader.GetStartTimestamp().GetNanoSeconds();
  }

  // Publishes the blocks of the demo's first `seconds` not published yet; returns their identifiers.
  std::vector<BlockIdentifier> PublishUntil(double seconds) {
    std::vector<BlockIdentifier> published;
    while (true) {
      if (mNext == nullptr) {
        try {
          mNext = mReader.ReadNextBlock();
        } catch (const ZqEndOfStreamException&) {
          break;
        }
      }
      const long long offset = mNext->blockIdentifier.sampleTimestamp.GetNanoSeconds() - mStart;
      if (offset > static_cast<long long>(seconds * kSecond)) break;
      auto block = std::make_shared<MultiplexedStreamBlock>(*mNext);
      block->blockIdentifier.sampleTimestamp = ZqTimestamp(mBase + offset);
      mNext = nullptr;
      const uint64_t stream = block->blockIdentifier.streamIdentifier.streamIndex;
      published.push_back(block->blockIdentifier);
      mStreams[stream]->PublishBlock(
          stream == 0 ? StreamDataBlock::Create("ArrayAudio", block, StreamEvent{}, mAudioDecoder, nullptr, nullptr,
                                                mConfiguration, false, ZqTimestamp(), nullptr)
                      : StreamDataBlock::Create("VideoStream", block, StreamEvent{}, mVideoDecoder, nullptr, nullptr,
                                                nullptr, false, ZqTimestamp(), nullptr));
    }
    return published;
  }

  long long Base() const { return mBase; }
  // The sample time of the demo's start from now on (whole seconds, as the demo's own), so that two
  // demos can publish the same times.
  void SetBase(long long baseNs) { mBase = baseNs; }
  std::shared_ptr<FakeStreamGroupSource> source;

 private:
  SimulatedMultiplexedInputStreams mReader;
  std::shared_ptr<ArrayConfiguration> mConfiguration;
  std::vector<std::shared_ptr<FakeBlockSource>> mStreams;
  std::shared_ptr<const MultiplexedStreamBlock> mNext;
  std::shared_ptr<FakeArrayDecoder> mAudioDecoder = std::make_shared<FakeArrayDecoder>();
  std::shared_ptr<FakeVideoDecoder> mVideoDecoder = std::make_shared<FakeVideoDecoder>();
  long long mBase = 0;
  long long mStart = 0;
};

// The demo array with its camera's pictures at 64 x 48: the video stream stays, cheaply.
class DemoSourceWithSmallPictures : public DemoSource {
 public:
  explicit DemoSourceWithSmallPictures(const std::filesystem::path& folder,
                                       StreamGroupSourceIdentifier identifier = "demo-array", double seconds = 30.0)
      : DemoSource(folder, std::move(identifier), seconds, true) {}
};

inline std::vector<BlockIdentifier> ReadIdentifiers(const std::string& path, const std::string& password = "") {
  StreamsStorageReader_5_1 reader;
  if (!password.empty()) reader.SetDecryptionKeyPasswordCallback(rec51::Password(password));
  reader.Open(path);
  std::vector<BlockIdentifier> identifiers;
  while (true) {
    try {
      identifiers.push_back(reader.ReadNextBlock()->blockIdentifier);
    } catch (const ZqEndOfStreamException&) {
      return identifiers;
    }
  }
}

// Requires what scripts/check-recording-5-1.py runs on: Debian's python3 (a python3 first on PATH
// may be a slow shim) with python3-cryptography, and openssl.
#define ZQ_REQUIRE_RECORDING_CHECKER()        \
  do {                                        \
    ZQ_REQUIRE_TOOL("/usr/bin/python3");      \
    ZQ_REQUIRE_TOOL("openssl");               \
    ZQ_REQUIRE_PYTHON_MODULE("cryptography"); \
  } while (0)

inline zqtest::CommandResult RunChecker(const std::string& path, const std::string& password) {
  return zqtest::Run("ZQ_PASSWORD=" + zqtest::Quoted(password) + " /usr/bin/python3 " +
                     zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts/check-recording-5-1.py") + " " +
                     zqtest::Quoted(path) + " --password-env ZQ_PASSWORD");
}

inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace rectest
