/*
 * Tests the three audio streams without a network, by handing them a factory that makes scripted
 * sockets. A test pushes datagrams, receive times or failures into the socket, calls
 * ReadNextAudioBlock and checks the published blocks, the log and the recorded socket set-up. Gen1
 * and Gen2_1 take from the script during the read. Gen2_2 takes from it on its own thread, so its
 * test waits until the script is drained before it reads.
 */
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen1.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_1.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_2.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/thread/ZqThisThread.h>

#include "array/net/audio/ZqScriptedAudioSocket.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zq_net_array_audio_stream_test {

namespace {

constexpr int64_t kPeriodNs = 20833;

// The sample format keeps its default here; the set-up test changes it to provoke the error. Sizes
// and channels must match those passed to ZqAudioDatagram, or the datagram has the wrong length.
ArrayDescription::AudioNetworkProtocol Protocol(int headerType, int samplesPerPacket = 64, int channels = 2) {
  ArrayDescription::AudioNetworkProtocol protocol;
  protocol.headerFormat = static_cast<ArrayDescription::AudioNetworkProtocol::HeaderFormat>(headerType);
  protocol.samplesPerPacket = samplesPerPacket;
  protocol.channelsPerPacket = channels;
  protocol.networkPort = 4711;
  return protocol;
}

// Keeps the blocks themselves, so their samples can still be examined after the callback has
// returned.
struct Published {
  std::mutex mutex;
  std::vector<std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>> blocks;
};

// The callback refers to published, so published has to outlive the connection; the tests declare
// it first for that reason.
ZqScopedConnection Record(ZqArrayAudioStream& stream, Published& published) {
  return stream.ConnectToAudioBlockReady([&](ZqTimestamp time, std::shared_ptr<ZqDataBlock> block) {
    std::lock_guard<std::mutex> lock(published.mutex);
    published.blocks.emplace_back(time, std::move(block));
  });
}

TEST(ZqNetArrayAudioStream, SetUpBindsJoinsAndTimeStampsOnTheArrayNetwork) {
  struct Row {
    int headerType;
    std::unique_ptr<ZqArrayAudioStream> (*make)(ZqNetArrayAudioSocketFactory);
  };
  // Lambdas without captures convert to plain function pointers, which is why the socket factory
  // arrives as an argument.
  const Row rows[] = {
      {0,
       [](ZqNetArrayAudioSocketFactory f) -> std::unique_ptr<ZqArrayAudioStream> {
         return std::make_unique<ZqNetArrayAudioStreamGen1>("239.1.2.3", "10.0.0.201", Protocol(0), 48000.0, f);
       }},
      {1,
       [](ZqNetArrayAudioSocketFactory f) -> std::unique_ptr<ZqArrayAudioStream> {
         return std::make_unique<ZqNetArrayAudioStreamGen2_1>("239.1.2.3", "10.0.0.201", Protocol(1), 48000.0, f);
       }},
      {2,
       [](ZqNetArrayAudioSocketFactory f) -> std::unique_ptr<ZqArrayAudioStream> {
         return std::make_unique<ZqNetArrayAudioStreamGen2_2>("239.1.2.3", "10.0.0.201", Protocol(2), 48000.0, nullptr,
                                                              f);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("header type " + std::to_string(row.headerType));
    std::vector<std::shared_ptr<ZqScriptedAudioSocket>> sockets;
    auto stream = row.make([&] {
      // With false an idle Receive waits instead of ending, so the type 2 thread stays in it until
      // the teardown cancels the socket.
      sockets.push_back(std::make_shared<ZqScriptedAudioSocket>(false));
      return sockets.back();
    });
    // Constructing the stream must not ask for a socket; that is left to SetupStream.
    EXPECT_TRUE(sockets.empty());
    EXPECT_EQ(stream->GetAudioFormat(), BlockSourceFormat::ArrayAudio::PcmSignedInt16);
    EXPECT_EQ(stream->GetSampleRate(), 48000.0);
    stream->SetupStream({1024, 2});
    stream->TeardownStream();
    stream->SetupStream({1024, 2});
    stream->TeardownStream();
    // One socket per set-up. The second is examined, to show that a set-up after a teardown
    // configures its new socket in full.
    ASSERT_EQ(sockets.size(), 2u);
    const ZqScriptedAudioSocket& socket = *sockets[1];
    EXPECT_TRUE(socket.reuse);
    EXPECT_EQ(socket.receiveTimeoutMs, 5000);
    EXPECT_EQ(socket.sendTimeoutMs, 5000);
    EXPECT_EQ(socket.boundAddress, "239.1.2.3");
    EXPECT_EQ(socket.boundPort, 4711);
    EXPECT_EQ(socket.joinedGroup, "239.1.2.3");
    // This machine has no interface on the array network.
    EXPECT_EQ(socket.joinedInterface, "255.255.255.255");
    EXPECT_TRUE(socket.timeStamping);
    ASSERT_FALSE(socket.triedBufferSizes.empty());
    // The first request is frames * channels * 800, here 1638400 bytes.
    EXPECT_EQ(socket.triedBufferSizes.front(), 1024u * 2 * 800);
  }
  ArrayDescription::AudioNetworkProtocol other = Protocol(1);
  other.sampleFormat = static_cast<ArrayDescription::AudioNetworkProtocol::SampleFormat>(1);
  ZqNetArrayAudioStreamGen2_1 stream("239.1.2.3", "10.0.0.201", other, 48000.0,
                                     [] { return std::make_shared<ZqScriptedAudioSocket>(); });
  // The constructor call stands outside the try block: an unsupported sample format is refused by
  // SetupStream, not by the constructor.
  try {
    stream.SetupStream({1024, 2});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown sample format");
  }
}

TEST(ZqNetArrayAudioStream, ReceiveBufferShrinksBySquareRootsOfTwoToTheSystemLimitAndIsLoggedOnce) {
  ZqLogCapture log;
  ZqScriptedAudioSocket socket(true, 8 * 1024 * 1024);
  auto stream = std::make_unique<ZqNetArrayAudioStreamGen2_1>("239.1.2.3", "10.0.0.201", Protocol(1), 48000.0, [&] {
    // The socket is a local variable, so the shared_ptr gets a deleter that does nothing. It is
    // declared before the stream and therefore outlives it.
    return std::shared_ptr<ZqNetArrayAudioSocket>(&socket, [](auto*) {});
  });
  stream->SetupStream({1024, 64});
  std::vector<size_t> expected;
  // Starts at 1024 * 64 * 800 = 52428800 and multiplies by about 0.7071 each time. The sixth try,
  // about 9.27 million, is still above the 8 MiB cap of 8388608; the seventh, about 6.55 million,
  // fits and ends the search. The lower bound of 262144 is not reached.
  for (int64_t size = 52428800; size > 1024 * 64 * 4;
       size = static_cast<int64_t>(static_cast<double>(size) * 0.7071067811865475)) {
    expected.push_back(static_cast<size_t>(size));
    if (size <= 8 * 1024 * 1024) break;
  }
  EXPECT_EQ(socket.triedBufferSizes, expected);
  EXPECT_EQ(expected.size(), 7u);
  EXPECT_EQ(
      log.Count("Audio receive-buffer size = " + std::to_string(expected.back()) + " bytes (52428800 bytes requested)"),
      1u);
}

TEST(ZqNetArrayAudioStream, FailedReceivesAreLoggedAndReadingGoesOn) {
  std::shared_ptr<ZqScriptedAudioSocket> socket = std::make_shared<ZqScriptedAudioSocket>();
  ZqNetArrayAudioStreamGen2_1 stream("239.1.2.3", "10.0.0.201", Protocol(1), 48000.0, [&] { return socket; });
  Published published;
  const auto connection = Record(stream, published);
  stream.SetupStream({256, 2});
  ZqLogCapture log;
  // Carries the same first sample, 1087, as the first whole datagram pushed below, so a trace left
  // by the short one would disturb that block.
  auto shortDatagram = ZqAudioDatagram(1, 64, 2, 1087, kPeriodNs);
  shortDatagram.resize(shortDatagram.size() - 13);
  socket->Push(shortDatagram);
  socket->PushFailure(ZqScriptedAudioSocket::Failure::Timeout);
  socket->PushFailure(ZqScriptedAudioSocket::Failure::Error);
  for (uint64_t k = 0; k < 4; ++k) socket->Push(ZqAudioDatagram(1, 64, 2, 1087 + k * 64, kPeriodNs));
  // Each failing read uses up one script entry: first the short datagram, then the timeout, then
  // the error.
  EXPECT_FALSE(stream.ReadNextAudioBlock());
  EXPECT_EQ(log.CountAt(ZqPrintLevel(2), "ReadNextAudioBlock failed: ReadNextAudioBlock size is not the expected size"),
            1u);
  EXPECT_FALSE(stream.ReadNextAudioBlock());
  // Counts add up over the test: this is the size failure plus the timeout.
  EXPECT_EQ(log.CountAt(ZqPrintLevel(2), "ReadNextAudioBlock failed: "), 2u);
  EXPECT_FALSE(stream.ReadNextAudioBlock());
  EXPECT_EQ(log.Count("ReadNextAudioBlock failed: ZqUdpSocket::Receive(): scripted failure"), 1u);
  EXPECT_TRUE(stream.ReadNextAudioBlock());
  ASSERT_EQ(published.blocks.size(), 1u);
  // 1087 = 4 * 256 + 63 is a block start, so the four packets fill exactly one block and its time
  // is that of the first sample.
  EXPECT_EQ(published.blocks[0].first.GetNanoSeconds(), 1087LL * kPeriodNs);
  // Cancelled: quiet.
  stream.TeardownStream();
  EXPECT_FALSE(stream.ReadNextAudioBlock());
  // Still the size, timeout and error lines; the read after the teardown added none.
  EXPECT_EQ(log.Count("ReadNextAudioBlock failed"), 3u);
}

TEST(ZqNetArrayAudioStream, Generation1StampsWithTheFirstPacketsReceiveTimeAndNeedsOne) {
  std::shared_ptr<ZqScriptedAudioSocket> socket = std::make_shared<ZqScriptedAudioSocket>();
  ZqNetArrayAudioStreamGen1 stream("239.1.2.3", "10.0.0.201", Protocol(0), 48000.0, [&] { return socket; });
  Published published;
  const auto connection = Record(stream, published);
  stream.SetupStream({256, 2});
  ZqLogCapture log;
  // An explicit nullopt is needed here, because Push otherwise supplies a receive time.
  socket->Push(ZqAudioDatagram(0, 64, 2, 6400, kPeriodNs), std::nullopt);
  EXPECT_FALSE(stream.ReadNextAudioBlock());
  EXPECT_EQ(log.CountAt(ZqPrintLevel(2),
                        "ZqNetArrayAudioStreamGen1::ReadNextAudioBlock - Did not get network timestamp, "
                        "failing data read"),
            1u);
  const long long received = 1700000000123456789LL;
  for (uint64_t k = 1; k < 5; ++k) {
    socket->Push(ZqAudioDatagram(0, 64, 2, 6400 + k * 64, kPeriodNs),
                 ZqTimestamp(received + static_cast<long long>(k)));
  }
  EXPECT_TRUE(stream.ReadNextAudioBlock());
  ASSERT_EQ(published.blocks.size(), 1u);
  // The time of packet k = 1, rounded down to a whole number of sample periods by the integer
  // division.
  EXPECT_EQ(published.blocks[0].first.GetNanoSeconds(), (received + 1) / kPeriodNs * kPeriodNs);
  // The block starts at 6464, not 6400: the packet without a receive time was used up by the
  // failed read and is not part of it.
  EXPECT_EQ(static_cast<const int16_t*>(published.blocks[0].second->Data())[0], ZqScriptedSample(6464, 0));
}

TEST(ZqNetArrayAudioStream, Type2QueuesOnItsOwnThreadTrimsAtOverflowAndCallsBackTheTimes) {
  std::shared_ptr<ZqScriptedAudioSocket> socket;
  std::mutex mutex;
  std::vector<std::pair<ZqTimestamp, ZqTimestamp>> times;
  std::string threadName;
  ZqNetArrayAudioStreamGen2_2 stream(
      "239.1.2.3", "10.0.0.201", Protocol(2), 48000.0,
      [&](ZqTimestamp host, ZqTimestamp array) {
        // Runs on the stream's thread while the test thread reads the same variables later, hence
        // the lock.
        std::lock_guard<std::mutex> lock(mutex);
        times.emplace_back(host, array);
        threadName = ZqThisThread::GetName();
      },
      [&] {
        // Each set-up replaces socket, so pushes have to follow SetupStream. The new socket is
        // also free of the cancelled state of the old one.
        socket = std::make_shared<ZqScriptedAudioSocket>(false);
        return socket;
      });
  // Reading before the first set-up is an error for type 2, not just a read without a block.
  EXPECT_THROW(stream.ReadNextAudioBlock(), std::runtime_error);
  Published published;
  const auto connection = Record(stream, published);
  ZqLogCapture log;
  stream.SetupStream({256, 2});
  // 101 blocks of 4 packets each, aligned so that no packet is carried.
  for (uint64_t k = 0; k < 404; ++k) {
    socket->Push(ZqAudioDatagram(2, 64, 2, 1087 + k * 64, kPeriodNs), ZqTimestamp(1000000 + static_cast<long long>(k)));
  }
  // Without this wait the reads could empty the queue while blocks are still being assembled, and
  // the overflow might not occur.
  socket->WaitUntilDrained();
  EXPECT_EQ(log.Count("Trimming finished blocks, overflow"), 1u);
  int read = 0;
  while (stream.ReadNextAudioBlock()) ++read;
  // 101 blocks were assembled and one trim took 10, which leaves 91.
  EXPECT_EQ(read, 91);
  ASSERT_EQ(published.blocks.size(), 91u);
  // The 10 oldest went.
  EXPECT_EQ(published.blocks[0].first.GetNanoSeconds(), (1087LL + 10 * 256) * kPeriodNs);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The times are called back for each assembled block, including the 10 that were trimmed
    // before they could be read.
    ASSERT_EQ(times.size(), 101u);
    // Block 1 begins with packet 4, whose receive time is 1000000 + 4; the array time beside it
    // comes from the sample number, 1087 + 256 = 1343.
    EXPECT_EQ(times[1].first.GetNanoSeconds(), 1000004);
    EXPECT_EQ(times[1].second.GetNanoSeconds(), (1087LL + 256) * kPeriodNs);
    // rfind with position 0 tests whether the name starts with this text, so a longer name passes
    // too.
    EXPECT_EQ(threadName.rfind("NRThrd-239.1.2.3", 0), 0u) << threadName;
  }
  stream.TeardownStream();
  try {
    // After a teardown type 2 throws, unlike type 1, which returns false.
    stream.ReadNextAudioBlock();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Streams are not configured, aborting");
  }
  // Alignment survives a teardown: the next set-up goes on with the following packet.
  stream.SetupStream({256, 2});
  for (uint64_t k = 404; k < 408; ++k) socket->Push(ZqAudioDatagram(2, 64, 2, 1087 + k * 64, kPeriodNs));
  socket->WaitUntilDrained();
  EXPECT_TRUE(stream.ReadNextAudioBlock());
  // Packet 404 starts at sample 1087 + 404 * 64 = 26943, which is also 1087 + 101 * 256, so the
  // new block directly follows the last one before the teardown.
  EXPECT_EQ(published.blocks.back().first.GetNanoSeconds(), (1087LL + 101 * 256) * kPeriodNs);
  EXPECT_FALSE(stream.ReadNextAudioBlock());
}

}  // namespace

}  // namespace zq_net_array_audio_stream_test
