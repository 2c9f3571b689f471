#include <core/simulation/live/ArraySimulatorImpl.h>

#include "SimulatedRecordings.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace array_simulator_impl_test {

namespace {

using SimulatedRecordings::kBlockMs;
using SimulatedRecordings::kMs;
using SimulatedRecordings::kStartNs;

// Live time of the tests: 5000 s.
constexpr long long kLiveNs = 5'000'000 * kMs;

struct Published {
  uint64_t group;
  long long timestampNs;
  int32_t event;
  int16_t firstSample;  // the block's index in the recording

  bool operator==(const Published&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Published& p) {
  return out << "{group " << p.group << ", " << p.timestampNs << " ns, event " << p.event << ", block " << p.firstSample
             << "}";
}

// Records every block the connections' first streams publish.
class PublishedBlocks {
 public:
  explicit PublishedBlocks(const std::vector<std::shared_ptr<ArrayInputStreamGroup>>& connections) {
    for (const auto& connection : connections) {
      auto stream = connection->GetBlockInputStreams().at(0);
      const uint64_t group = connection->GetGroupIndex();
      stream->Subscribe(
          "test",
          [this, group](std::shared_ptr<StreamDataBlock> block) {
            const auto* samples = static_cast<const int16_t*>(block->GetDataBlock()->Data());
            std::lock_guard<std::mutex> lock(mMutex);
            mBlocks.push_back(Published{group, block->GetSampleTimestamp().GetNanoSeconds(),
                                        block->GetStreamEvent().code, samples[0]});
          },
          BlockInputStream::Direct);
      mStreams.push_back(stream);
    }
  }
  ~PublishedBlocks() {
    for (const auto& stream : mStreams) {
      stream->UnSubscribe("test");
    }
  }
  std::vector<Published> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::exchange(mBlocks, {});
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBlocks.size();
  }

 private:
  std::mutex mMutex;
  std::vector<Published> mBlocks;
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
};

MultiplexedInputStreams::PasswordOrDecryptionKey NoPassword() {
  return MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        return MultiplexedInputStreams::PasswordCallbackCancellation{};
      });
}

class ArraySimulatorImplTest : public ::testing::Test {
 protected:
  // A started simulator over the recording, through a synchroniser the test can wait on.
  std::unique_ptr<ArraySimulatorImpl> StartSimulator(const std::filesystem::path& path) {
    mSynchronizer = StreamsStorageSynchronizer::Create(path.string(), {}, NoPassword(), {});
    auto simulator = std::make_unique<ArraySimulatorImpl>(&mEndpoint, "a1b2c3", path, mSynchronizer);
    simulator->Start();
    return simulator;
  }

  // Fires one range of the rate, once the blocks it reads are buffered.
  void Fire(long long startNs, long long lengthMs,
            StreamGroupSource::EndpointProcessingRate rate = StreamGroupSource::ArrayRate) {
    if (mSynchronizer) {
      ASSERT_TRUE(mSynchronizer->AwaitData(0.03, true));
    }
    mEndpoint.FireTrigger(rate, ZqTimeRange(ZqTimestamp(startNs), ZqTimeInterval(lengthMs * kMs)));
  }

  ZqTestTempFolder mFolder;
  AudioEndpoint mEndpoint;
  std::shared_ptr<StreamsStorageSynchronizer> mSynchronizer;
};

Published Block(int index, long long liveNs, int32_t event = StreamEvent::Continuing, uint64_t group = 0) {
  return Published{group, liveNs, event, static_cast<int16_t>(index)};
}

}  // namespace

TEST_F(ArraySimulatorImplTest, TriggersPublishTheirWindowShiftedToLiveTime) {
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 50));
  EXPECT_EQ(simulator->GetCurrentTimeOffset(), ZqTimeInterval());
  PublishedBlocks published(simulator->GetConnections());

  struct Case {
    long long rangeStartNs;
    std::vector<int> blocks;  // published by this range, by index in the recording
    long long offsetNs;
  };
  const long long offset = kLiveNs - kStartNs;
  // The first 10 ms range reads [S, S + 10.1 ms]: the blocks at S and S + 10 ms.
  const Case cases[] = {
      {kLiveNs, {0, 1}, offset},
      {kLiveNs + 10 * kMs, {2}, offset},
      {kLiveNs + 20 * kMs, {3}, offset},
      // A late range: the recording goes on where it was, at a new offset.
      {kLiveNs + 500 * kMs, {4}, offset + 470 * kMs},
  };
  for (const Case& c : cases) {
    Fire(c.rangeStartNs, kBlockMs);
    EXPECT_EQ(simulator->GetCurrentTimeOffset().GetNanoSeconds(), c.offsetNs);
    const auto blocks = published.Take();
    ASSERT_EQ(blocks.size(), c.blocks.size()) << c.rangeStartNs;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const long long recordedNs = kStartNs + c.blocks[i] * kBlockMs * kMs;
      EXPECT_EQ(blocks[i].firstSample, c.blocks[i]);
      EXPECT_EQ(blocks[i].timestampNs, recordedNs + c.offsetNs);
    }
  }
}

TEST_F(ArraySimulatorImplTest, WrapsAtTheEndWithANewOffset) {
  // Blocks 0 to 10: the recording runs from S to S + 100 ms, so the tenth 10 ms range reaches
  // its end and the eleventh starts it again.
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 11));
  PublishedBlocks published(simulator->GetConnections());
  std::vector<int> indices;
  std::vector<long long> liveMs;
  for (int trigger = 0; trigger < 13; ++trigger) {
    Fire(kLiveNs + trigger * kBlockMs * kMs, kBlockMs);
    for (const Published& block : published.Take()) {
      indices.push_back(block.firstSample);
      liveMs.push_back((block.timestampNs - kLiveNs) / kMs);
    }
  }
  // Every block is played once per pass; the second pass starts at the eleventh range's start,
  // so the last block and the first share that time.
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1, 2, 3}));
  EXPECT_EQ(liveMs, (std::vector<long long>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100, 110, 120, 130}));
  EXPECT_EQ(simulator->GetCurrentTimeOffset().GetNanoSeconds(), kLiveNs + 100 * kMs - kStartNs);
}

TEST_F(ArraySimulatorImplTest, EachStreamGroupIsOneConnectionInGroupOrder) {
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 2, 20));
  const auto connections = simulator->GetConnections();
  ASSERT_EQ(connections.size(), 2u);
  for (uint64_t group = 0; group < connections.size(); ++group) {
    EXPECT_EQ(connections[group]->GetGroupIndex(), group);
    EXPECT_EQ(connections[group]->GetInputStreamGroupAttributes().Get("SerialNumber").GetString(),
              "rec-" + std::to_string(group));
  }
  PublishedBlocks published(connections);
  Fire(kLiveNs, kBlockMs);
  const long long offset = kLiveNs - kStartNs;
  std::vector<Published> blocks = published.Take();
  std::sort(blocks.begin(), blocks.end(), [](const Published& a, const Published& b) {
    return std::tie(a.group, a.timestampNs) < std::tie(b.group, b.timestampNs);
  });
  ASSERT_EQ(blocks.size(), 4u);
  for (const Published& block : blocks) {
    EXPECT_EQ(block.timestampNs, kStartNs + block.firstSample * kBlockMs * kMs + offset) << block;
  }
  EXPECT_EQ(blocks[0].group, 0u);
  EXPECT_EQ(blocks[3].group, 1u);
}

TEST_F(ArraySimulatorImplTest, AStreamWithoutReceiverIsLoggedAndTheOthersPlay) {
  ZqLogCapture log;
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 2, 20, {1}));
  EXPECT_EQ(log.Count("void ArraySimulatorImpl::Start(): Failed to add file receiver"), 2u);
  const auto connections = simulator->GetConnections();
  ASSERT_EQ(connections.size(), 2u);
  for (const auto& connection : connections) {
    EXPECT_EQ(connection->GetBlockInputStreams().size(), 1u);
  }
  PublishedBlocks published(connections);
  Fire(kLiveNs, kBlockMs);
  EXPECT_EQ(published.Count(), 4u);
}

TEST_F(ArraySimulatorImplTest, OnlyTheArrayRateTriggerPacesTheSimulator) {
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 20));
  PublishedBlocks published(simulator->GetConnections());
  for (int i = 0; i < 3; ++i) {
    Fire(kLiveNs + i * kBlockMs * kMs, kBlockMs, StreamGroupSource::OmniAudioRate);
  }
  EXPECT_EQ(published.Count(), 0u);
  EXPECT_EQ(simulator->GetCurrentTimeOffset(), ZqTimeInterval());
  Fire(kLiveNs, kBlockMs, StreamGroupSource::ArrayRate);
  EXPECT_EQ(published.Take(), (std::vector<Published>{Block(0, kLiveNs, StreamEvent::PlaybackStarted),
                                                      Block(1, kLiveNs + 10 * kMs, StreamEvent::PlaybackStarted)}));
}

TEST_F(ArraySimulatorImplTest, StopEndsPublishingOnceAndKeepsHeldConnections) {
  ZqLogCapture log;
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 20));
  const auto held = simulator->GetConnections();
  PublishedBlocks published(held);
  Fire(kLiveNs, kBlockMs);
  EXPECT_EQ(published.Take().size(), 2u);
  EXPECT_NE(simulator->GetCurrentTimeOffset(), ZqTimeInterval());

  simulator->Stop();
  EXPECT_TRUE(simulator->GetConnections().empty());
  EXPECT_EQ(simulator->GetCurrentTimeOffset(), ZqTimeInterval());
  mSynchronizer.reset();  // the connections still hold it
  for (int i = 1; i < 4; ++i) {
    Fire(kLiveNs + i * kBlockMs * kMs, kBlockMs);
  }
  EXPECT_TRUE(published.Take().empty());
  EXPECT_EQ(held.at(0)->GetBlockInputStreams().size(), 1u);

  simulator->Stop();
  simulator.reset();
  EXPECT_EQ(log.Count("ArraySimulatorImpl::Stop"), 1u);
  EXPECT_EQ(log.Count("ArraySimulatorImpl::Start"), 1u);
}

TEST_F(ArraySimulatorImplTest, StopWhileTheTriggerFiresOnAnotherThread) {
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 30));
  PublishedBlocks published(simulator->GetConnections());
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (long long i = 0; !done; ++i) {
      mEndpoint.FireTrigger(StreamGroupSource::ArrayRate,
                            ZqTimeRange(ZqTimestamp(kLiveNs + i * kMs), ZqTimeInterval(kMs)));
      (void)simulator->GetCurrentTimeOffset();
    }
  });
  EXPECT_TRUE(ZqWaitUntil([&] { return published.Count() >= 3; }));
  simulator->Stop();
  mSynchronizer.reset();
  done = true;
  audio.join();
  // The slot is gone: later triggers publish nothing.
  const size_t afterStop = published.Count();
  Fire(kLiveNs + 1000 * kMs, kBlockMs);
  EXPECT_EQ(published.Count(), afterStop);
}

TEST_F(ArraySimulatorImplTest, RefusesWhatItCannotPlay) {
  const auto recording = SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 5);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ArraySimulatorImpl(nullptr, "id", recording); }),
            "ArraySimulatorImpl::ArraySimulatorImpl: No audio endpoint");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              ArraySimulatorImpl(&mEndpoint, "id", recording, std::shared_ptr<StreamsStorageSynchronizer>());
            }),
            "ArraySimulatorImpl::ArraySimulatorImpl: No synchronizer");
  EXPECT_THROW(ArraySimulatorImpl(&mEndpoint, "id", mFolder / "missing.zqlint16"), std::exception);

  ArraySimulatorImpl simulator(&mEndpoint, "0f0f0f", recording);
  EXPECT_EQ(simulator.GetIdentifier(), "0f0f0f");
  EXPECT_EQ(simulator.GetFilepath(), recording);
  EXPECT_TRUE(simulator.GetConnections().empty());
  simulator.Start();
  EXPECT_EQ(simulator.GetConnections().size(), 1u);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { simulator.Start(); }),
            "void ArraySimulatorImpl::Start(): The simulator has started already");
  simulator.Stop();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { simulator.Start(); }),
            "void ArraySimulatorImpl::Start(): The simulator has stopped");
}

}  // namespace array_simulator_impl_test
