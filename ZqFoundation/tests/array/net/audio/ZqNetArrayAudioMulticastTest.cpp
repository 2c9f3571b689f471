/*
 * Runs the generation 1 and generation 2 audio streams against a simulated array that sends
 * multicast over a private network. Each test connects a callback, sets the stream up, sends all
 * the datagrams from a second thread and then reads until the expected blocks have come. The
 * callback keeps the time and first sample of a block, and the tests compare them with values
 * worked out from sample numbers. Set-up has to come before sending, because multicast is not kept
 * for a receiver that joins later. When the private network returns a reason, the test is skipped
 * with it.
 */
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen1.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_1.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_2.h>

#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen1.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_2.h>

#include <zqf/memory/ZqDataBlock.h>

#include "array/net/protocol/ZqSimulatedNetArrayAudio.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zq_net_array_audio_multicast_test {

namespace {

constexpr const char* kGroup = "239.10.0.2";
constexpr int kPort = 4711;
// One sample at 48000 Hz in whole nanoseconds (1e9 / 48000 = 20833.3). Generation 2 block times
// are expected to be the sample number times exactly this value, without the fraction.
constexpr int64_t kPeriodNs = 20833;

// Header type 0 goes with Gen1, 1 with Gen2_1 and 2 with Gen2_2. The 64 samples and the channel
// count have to agree with the shape given to the simulated array.
ArrayDescription::AudioNetworkProtocol Protocol(int headerType, int channels = 8) {
  ArrayDescription::AudioNetworkProtocol protocol;
  protocol.headerFormat = static_cast<ArrayDescription::AudioNetworkProtocol::HeaderFormat>(headerType);
  protocol.samplesPerPacket = 64;
  protocol.channelsPerPacket = channels;
  protocol.networkPort = kPort;
  return protocol;
}

// Entry i of both vectors belongs to the same block. There is no lock, so the callback has to run
// on the thread that calls ReadNextAudioBlock.
struct Received {
  std::vector<ZqTimestamp> times;
  std::vector<int16_t> firstSamples;
};

// Sends from the array side, on a thread of its own, and waits for it.
void SendFromArray(ZqPrivateNetwork& network, ZqSimulatedNetArrayAudio::Stream stream, uint64_t count,
                   const ZqSimulatedNetArrayAudio::Faults& faults) {
  // EnterArraySide comes before the sender is made, so that the sender starts out on the array's
  // side. The thread that reads the stream does not call it.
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
    ZqNetArrayAudioStreamGen2_2 stream(kGroup, "10.0.0.201", Protocol(2), 48000.0, nullptr);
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
    // The 49 packets cover samples 5130 to 8265, and blocks start where N mod 1024 = 63. The
    // first, 5183 to 6206, contains the gap (5450 to 5769) and is not handed out. 6207 to 7230 and
    // 7231 to 8254 are whole, and the last one needs packet 48.
    SendFromArray(network, shape, 49, faults);
    // The limit on attempts makes a missing block fail the size check below instead of hanging the
    // test.
    for (int attempt = 0; attempt < 500 && received.times.size() < 2; ++attempt) stream.ReadNextAudioBlock();
    stream.TeardownStream();
    // A failed ASSERT leaves only this lambda, which is enough to keep the indexing below within
    // the vectors.
    ASSERT_EQ(received.times.size(), 2u);
    EXPECT_EQ(received.times[0].GetNanoSeconds(), 6207LL * kPeriodNs);
    EXPECT_EQ(received.times[1].GetNanoSeconds(), 7231LL * kPeriodNs);
    EXPECT_EQ(received.firstSamples[0], ZqScriptedSample(6207, 0));
    // The packet number is the first sample divided by 64, rounded down: 5450 / 64 gives 85 for
    // the first lost packet, 5770 / 64 gives 90 for the one that arrives.
    EXPECT_EQ(log.Count("239.10.0.2 Packet in = 90, but should be 85. Packet lost 5"), 1u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetArrayAudioMulticast, Generation1StreamJoinsOnTheNarrowNetworkAndRestartsAfterALoss) {
  ZqPrivateNetworkOptions options;
  options.prefixLength = 24;
  const auto skipped = ZqRunInPrivateNetwork(options, [](ZqPrivateNetwork& network) {
    ZqNetArrayAudioStreamGen1 stream(kGroup, "10.0.0.201", Protocol(0), 48000.0);
    Received received;
    const auto connection = stream.ConnectToAudioBlockReady([&](ZqTimestamp time, std::shared_ptr<ZqDataBlock> block) {
      received.times.push_back(time);
      received.firstSamples.push_back(static_cast<const int16_t*>(block->Data())[0]);
    });
    stream.SetupStream({256, 8});
    const ZqTimestamp before = ZqTimestamp::Now();
    ZqSimulatedNetArrayAudio::Faults faults;
    faults.dropped = {2};
    // Packet 3 arrives after 1, so the block begun with 0 and 1 is given up. Packets 3 to 6 then
    // make 4 * 64 = 256 frames, so seven packets are just enough for one block.
    SendFromArray(network, {0, 64, 8, kPeriodNs, 6400}, 7, faults);
    EXPECT_TRUE(stream.ReadNextAudioBlock());
    stream.TeardownStream();
    ASSERT_EQ(received.times.size(), 1u);
    // 6592 mod 256 is 192: a generation 1 block starts with whichever packet comes first, not at a
    // fixed alignment.
    EXPECT_EQ(received.firstSamples[0], ZqScriptedSample(6400 + 3 * 64, 0));
    // The block time is a receive time rounded down to a multiple of the period. Rounding takes
    // off less than one period, so adding one back must reach the time taken before sending.
    EXPECT_GE(received.times[0].GetNanoSeconds() + kPeriodNs, before.GetNanoSeconds());
    EXPECT_EQ(received.times[0].GetNanoSeconds() % kPeriodNs, 0);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The hostile stream: 40 packets of the array (10 blocks of 256 frames), four of them sent twice,
// two sent again a little later, and another host on the array network sending to the group
// too, one datagram in twenty: packets of another stream that would restart the block if taken.
void SendHostileStream(ZqPrivateNetwork& network, int headerType, uint64_t firstSample) {
  std::thread array([&] {
    network.EnterArraySide();
    const ZqSimulatedNetArrayAudio::Stream shape{headerType, 64, 2, kPeriodNs, firstSample};
    ZqSimulatedNetArrayAudio sender("10.0.0.201", kGroup, kPort, shape);
    ZqSimulatedNetArrayAudio other("10.0.0.202", kGroup, kPort, {headerType, 64, 2, kPeriodNs, 900000});
    ZqSimulatedNetArrayAudio::Faults faults;
    faults.repeated = {5, 13, 22, 30};
    std::vector<uint64_t> order = ZqSimulatedNetArrayAudio::Order(0, 40, faults);
    // Gives 9 10 11 9 12 and 25 26 25 27: the first repeat comes when its block (8 to 11) is
    // already complete, the second while its block (24 to 27) is still open. The packet searched
    // for must be in the order, since end() + 1 would be invalid.
    for (const auto& [packet, after] : {std::pair<uint64_t, uint64_t>{9, 11}, {25, 26}}) {
      order.insert(std::find(order.begin(), order.end(), after) + 1, packet);
    }
    uint64_t foreign = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      sender.SendBytes(sender.Packet(order[i]));
      // With 40 + 4 + 2 = 46 sends, this happens at i = 19 and i = 39, so two foreign packets go
      // out.
      if (i % 20 == 19) other.SendBytes(other.Packet(foreign++));
    }
  });
  array.join();
}

// Every block of the array, complete and in order, and no loss logged.
void ExpectEveryBlock(const Received& received, uint64_t firstSample, bool arrayTimes, ZqLogCapture& log) {
  // 40 packets * 64 / 256 = 10 blocks. A failure here returns from this helper only; the calling
  // test goes on.
  ASSERT_EQ(received.times.size(), 10u);
  for (size_t b = 0; b < 10; ++b) {
    const uint64_t first = firstSample + 256 * b;
    EXPECT_EQ(received.firstSamples[b], ZqScriptedSample(first, 0)) << "block " << b;
    // Generation 1 callers pass false, because those times come from the receive time and cannot
    // be foretold from the sample number.
    if (arrayTimes) {
      EXPECT_EQ(received.times[b].GetNanoSeconds(), static_cast<long long>(first) * kPeriodNs) << "block " << b;
    }
  }
  // A repeated or foreign packet must not be taken for a gap in the numbering.
  EXPECT_EQ(log.Count("Packet lost"), 0u);
  EXPECT_EQ(log.Count("ReadNextAudioBlock failed"), 0u);
}

TEST(ZqNetArrayAudioMulticast, Generation2StreamsTakeOnlyTheArrayAndDropRepeatedPackets) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    // N mod 256 = 63 in packet 0: every block begins with a packet, none is carried.
    constexpr uint64_t kFirst = 10 * 256 + 63;
    for (int headerType : {2, 1}) {
      SCOPED_TRACE("header type " + std::to_string(headerType));
      ZqLogCapture log;
      std::unique_ptr<ZqArrayAudioStream> stream;
      if (headerType == 2) {
        stream = std::make_unique<ZqNetArrayAudioStreamGen2_2>(kGroup, "10.0.0.201", Protocol(2, 2), 48000.0, nullptr);
      } else {
        stream = std::make_unique<ZqNetArrayAudioStreamGen2_1>(kGroup, "10.0.0.201", Protocol(1, 2), 48000.0);
      }
      Received received;
      const auto connection =
          stream->ConnectToAudioBlockReady([&](ZqTimestamp time, std::shared_ptr<ZqDataBlock> block) {
            received.times.push_back(time);
            received.firstSamples.push_back(static_cast<const int16_t*>(block->Data())[0]);
          });
      stream->SetupStream({256, 2});
      SendHostileStream(network, headerType, kFirst);
      // Type 2 assembles on its own thread and hands out what it has (within 10 ms), type 1
      // assembles in each read (which waits up to 5 s for a datagram).
      const int attempts = headerType == 2 ? 500 : 12;
      // Type 2 may need many short reads. For type 1 a read yields a whole block, so 12 attempts
      // leave two to spare.
      for (int attempt = 0; attempt < attempts && received.times.size() < 10; ++attempt) stream->ReadNextAudioBlock();
      stream->TeardownStream();
      ExpectEveryBlock(received, kFirst, true, log);
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetArrayAudioMulticast, Generation1StreamTakesOnlyTheArrayAndDropsRepeatedPackets) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    ZqLogCapture log;
    ZqNetArrayAudioStreamGen1 stream(kGroup, "10.0.0.201", Protocol(0, 2), 48000.0);
    Received received;
    const auto connection = stream.ConnectToAudioBlockReady([&](ZqTimestamp time, std::shared_ptr<ZqDataBlock> block) {
      received.times.push_back(time);
      received.firstSamples.push_back(static_cast<const int16_t*>(block->Data())[0]);
    });
    stream.SetupStream({256, 2});
    SendHostileStream(network, 0, 6400);
    // Assembly happens inside the read, so each of the ten reads must give a block in spite of the
    // repeats and foreign packets; there is no retry.
    for (int read = 0; read < 10; ++read) EXPECT_TRUE(stream.ReadNextAudioBlock()) << "block " << read;
    stream.TeardownStream();
    ExpectEveryBlock(received, 6400, false, log);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zq_net_array_audio_multicast_test
