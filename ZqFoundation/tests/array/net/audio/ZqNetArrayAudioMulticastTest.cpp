#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen1.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_2.h>

#include <zqf/memory/ZqDataBlock.h>

#include "array/net/protocol/ZqSimulatedNetArrayAudio.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr const char* kGroup = "239.10.0.2";
constexpr int kPort = 4711;
constexpr int64_t kPeriodNs = 20833;

ArrayDescription::AudioNetworkProtocol Protocol(int headerType) {
  ArrayDescription::AudioNetworkProtocol protocol;
  protocol.headerFormat = static_cast<ArrayDescription::AudioNetworkProtocol::HeaderFormat>(headerType);
  protocol.samplesPerPacket = 64;
  protocol.channelsPerPacket = 8;
  protocol.networkPort = kPort;
  return protocol;
}

struct Received {
  std::vector<ZqTimestamp> times;
  std::vector<int16_t> firstSamples;
};

// Sends from the array side, on a thread of its own, and waits for it.
void SendFromArray(ZqPrivateNetwork& network, ZqSimulatedNetArrayAudio::Stream stream, uint64_t count,
                   const ZqSimulatedNetArrayAudio::Faults& faults) {
  std::thread array([&] {
    network.EnterArraySide();
    ZqSimulatedNetArrayAudio sender("10.0.0.201", kGroup, kPort, stream);
    sender.Send(0, count, faults);
  });
  array.join();
}

TEST(ZqNetArrayAudioMulticast, Type2StreamAssemblesTheArraysMulticastAndLogsALoss) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqLogCapture log;
    ZqNetArrayAudioStreamGen2_2 stream(kGroup, Protocol(2), 48000.0, nullptr);
    Received received;
    const auto connection = stream.ConnectToAudioBlockReady([&](ZqTimestamp time, std::shared_ptr<ZqDataBlock> block) {
      received.times.push_back(time);
      received.firstSamples.push_back(static_cast<const int16_t*>(block->Data())[0]);
    });
    stream.SetupStream({1024, 8});
    // The example: N mod 1024 = 10 in packet 0; packets 5 to 9 are lost.
    ZqSimulatedNetArrayAudio::Stream shape{2, 64, 8, kPeriodNs, 5130};
    ZqSimulatedNetArrayAudio::Faults faults;
    faults.dropped = {5, 6, 7, 8, 9};
    SendFromArray(network, shape, 49, faults);
    for (int attempt = 0; attempt < 500 && received.times.size() < 2; ++attempt) stream.ReadNextAudioBlock();
    stream.TeardownStream();
    ASSERT_EQ(received.times.size(), 2u);
    EXPECT_EQ(received.times[0].GetNanoSeconds(), 6207LL * kPeriodNs);
    EXPECT_EQ(received.times[1].GetNanoSeconds(), 7231LL * kPeriodNs);
    EXPECT_EQ(received.firstSamples[0], ZqScriptedSample(6207, 0));
    EXPECT_EQ(log.Count("239.10.0.2 Packet in = 90, but should be 85. Packet lost 5"), 1u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetArrayAudioMulticast, Generation1StreamJoinsOnTheNarrowNetworkAndRestartsAfterALoss) {
  ZqPrivateNetworkOptions options;
  options.prefixLength = 24;
  const auto skipped = ZqRunInPrivateNetwork(options, [](ZqPrivateNetwork& network) {
    ZqNetArrayAudioStreamGen1 stream(kGroup, Protocol(0), 48000.0);
    Received received;
    const auto connection = stream.ConnectToAudioBlockReady([&](ZqTimestamp time, std::shared_ptr<ZqDataBlock> block) {
      received.times.push_back(time);
      received.firstSamples.push_back(static_cast<const int16_t*>(block->Data())[0]);
    });
    stream.SetupStream({256, 8});
    const ZqTimestamp before = ZqTimestamp::Now();
    ZqSimulatedNetArrayAudio::Faults faults;
    faults.dropped = {2};
    SendFromArray(network, {0, 64, 8, kPeriodNs, 6400}, 7, faults);
    EXPECT_TRUE(stream.ReadNextAudioBlock());
    stream.TeardownStream();
    ASSERT_EQ(received.times.size(), 1u);
    EXPECT_EQ(received.firstSamples[0], ZqScriptedSample(6400 + 3 * 64, 0));
    EXPECT_GE(received.times[0].GetNanoSeconds() + kPeriodNs, before.GetNanoSeconds());
    EXPECT_EQ(received.times[0].GetNanoSeconds() % kPeriodNs, 0);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
