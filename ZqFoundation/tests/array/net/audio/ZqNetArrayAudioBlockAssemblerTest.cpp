/*
 * Feeds scripted datagrams to the block assembler and checks which sample each block starts at,
 * its time and the loss lines logged. Most situations are rows of one table: a row describes a
 * packet sequence and its disturbances, and the parameterized test turns it into a send order,
 * pushes it into a scripted socket and assembles until the script runs out. Sample values are a
 * function of sample number and channel, so a block's content proves its position in the stream.
 * Separate tests cover the carry between blocks, counter wrap, refused input and overlong
 * datagrams.
 */
#include <zqf/array/net/audio/ZqNetArrayAudioBlockAssembler.h>

#include <zqf/memory/ZqDataBlock.h>

#include "array/net/audio/ZqScriptedAudioSocket.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zq_net_array_audio_block_assembler_test {

namespace {

// 1e9 / 48000 is 20833.33, cut to whole nanoseconds. Expected times are integer multiples of this
// value and so compare exactly.
constexpr int64_t kPeriodNs = 20833;  // 48 kHz
// Receive times step by 1333337 ns from here, 25 ns more than the 64 periods of one packet, so
// they drift against the sample grid and show whether a block time was rounded.
constexpr int64_t kReceiveBaseNs = 1700000000000000000LL;

// The receive time of packet k of a script.
ZqTimestamp ReceiveTimeOf(size_t k) { return ZqTimestamp(kReceiveBaseNs + static_cast<long long>(k) * 1333337); }

// Packets are named by their position k in the undisturbed sequence, also after others were
// dropped or moved. The disturbances are applied in the order dropped and repeated, swapped,
// replayed, foreign.
struct Case {
  const char* name;
  int headerType;
  int64_t samplesPerBlock;
  uint64_t firstSample;  // of packet 0; packets follow every samplesPerPacket frames
  size_t packets;
  std::vector<size_t> dropped;   // packets left out
  std::vector<size_t> repeated;  // packets sent twice
  std::vector<std::pair<size_t, size_t>> swapped;
  // One entry for each expected block. A block that was begun but not filled is not expected to
  // appear.
  std::vector<uint64_t> blockFirstSamples;
  // Needs as many entries as blockFirstSamples for header type 0; the other types do not read it.
  std::vector<size_t> blockTimePackets;  // header type 0: the packet whose receive time stamps each block
  std::vector<std::string> lossLines;
  // (packet, after packet): sent once more right after that one, in the order listed.
  std::vector<std::pair<size_t, size_t>> replayed = {};
  // Another host's datagrams (a packet of another stream, a short one) right after these packets.
  std::vector<size_t> foreignAfter = {};
};

// Marks a foreign datagram in the send order; no script is long enough to have a packet with this
// number.
constexpr size_t kForeign = SIZE_MAX;

constexpr int64_t kSpp = 64;
constexpr int64_t kChannels = 3;
// 5 * 1024 + 10: the sample number of the first packet has N mod 1024 = 10.
constexpr uint64_t kExample = 5130;

// Header types 1 and 2 start blocks on a grid: the start is 63 mod 1024 for blocks of 1024, as in
// 5183 = 5 * 1024 + 63. After a gap they wait for the next such point, 6207, which lies 53 frames
// into packet 16 (sample 6154). That takes packets 16 to 32 for one block and 33 to 48 for the
// next, hence 49 packets. Type 0 has no grid and starts at whichever packet comes next. Logged
// counters are sample number / 64: packet 5 is 5450 / 64 = 85.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // L = 64 - 1 - 10 = 53; the 17th packet runs past the block and starts the next.
      {"Type2StartsFiftyThreeFramesIntoTheAlignedPacket", 2, 1024, kExample, 33, {}, {}, {}, {5183, 6207}, {}, {}},
      {"Type1StartsFiftyThreeFramesIntoTheAlignedPacket", 1, 1024, kExample, 33, {}, {}, {}, {5183, 6207}, {}, {}},
      {"Type2PacketEndingOnTheAlignmentNeedsNoCarry", 2, 256, 1087, 8, {}, {}, {}, {1087, 1343}, {}, {}},
      {"Type2DropsPacketsUntilOneFallsBehindAMultiple", 2, 1024, kExample + 3 * 64, 30, {}, {}, {}, {6207}, {}, {}},
      {"Type2GapOfTwoRealignsQuietly", 2, 1024, kExample, 49, {5, 6}, {}, {}, {6207, 7231}, {}, {}},
      {"Type2GapOfFiveIsLoggedAndRealigns",
       2,
       1024,
       kExample,
       49,
       {5, 6, 7, 8, 9},
       {},
       {},
       {6207, 7231},
       {},
       {"239.0.0.7 Packet in = 90, but should be 85. Packet lost 5"}},
      // A repeated or overtaken packet is dropped and loses nothing; the third in a row is a restart.
      {"Type2RepeatedPacketIsDroppedAndTheBlockGoesOn", 2, 1024, kExample, 33, {}, {5, 9}, {}, {5183, 6207}, {}, {}},
      {"Type1OvertakenPacketIsDropped", 1, 1024, kExample, 33, {}, {}, {}, {5183, 6207}, {}, {}, {{3, 6}}},
      {"Type0RepeatedPacketIsDropped", 0, 256, 6400, 8, {}, {2, 4}, {}, {6400, 6656}, {0, 4}, {}, {{1, 3}}},
      {"Type2ThirdLatePacketInARowRestarts",
       2,
       1024,
       kExample,
       49,
       {},
       {},
       {},
       {6207, 7231},
       {},
       {"239.0.0.7 Packet in = 84, but should be 87. Packet lost -3"},
       {{2, 6}, {3, 6}, {4, 6}}},
      // Another host's datagrams are skipped, even those that would restart the block or fail it.
      {"Type2ForeignDatagramsAreSkipped", 2, 1024, kExample, 33, {}, {}, {}, {5183, 6207}, {}, {}, {}, {0, 3, 16, 20}},
      {"Type0ForeignDatagramsAreSkipped", 0, 256, 6400, 8, {}, {}, {}, {6400, 6656}, {0, 4}, {}, {}, {0, 2, 3}},
      {"Type1SwappedPacketsRealignQuietly", 1, 1024, kExample, 49, {}, {}, {{5, 6}}, {6207, 7231}, {}, {}},
      {"Type0BlockStartsAtItsFirstPacket", 0, 256, 6400, 8, {}, {}, {}, {6400, 6656}, {0, 4}, {}},
      {"Type0LossInTheMiddleRestartsFromTheNextPacket", 0, 256, 6400, 9, {2}, {}, {}, {6592}, {3}, {}},
      {"Type0LargeGapIsLogged",
       0,
       256,
       6400,
       13,
       {2, 3, 4, 5, 6},
       {},
       {},
       {6848},
       {7},
       {"239.0.0.7 Packet in = 107, but should be 102. Packet lost 5"}},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failures then show the name and not the raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AssemblesBlocks : public testing::TestWithParam<Case> {};

TEST_P(AssemblesBlocks, WithTheirTimesAndLosses) {
  const Case& c = GetParam();
  // Builds the send order first and the datagrams from it afterwards. Packets named in swapped,
  // replayed (as the one to follow) and foreignAfter must still be in the order, since the
  // searches do not check for a missing one.
  std::vector<size_t> order;
  for (size_t k = 0; k < c.packets; ++k) {
    if (std::find(c.dropped.begin(), c.dropped.end(), k) != c.dropped.end()) continue;
    order.push_back(k);
    if (std::find(c.repeated.begin(), c.repeated.end(), k) != c.repeated.end()) order.push_back(k);
  }
  for (const auto& [a, b] : c.swapped) {
    std::iter_swap(std::find(order.begin(), order.end(), a), std::find(order.begin(), order.end(), b));
  }
  // Counts the packets already replayed after the same one, so that 2, 3 and 4 after 6 go out as
  // 6, 2, 3, 4 and not in reverse.
  std::map<size_t, size_t> replayedAfter;
  for (const auto& [packet, after] : c.replayed) {
    const auto at =
        std::find(order.begin(), order.end(), after) + 1 + static_cast<std::ptrdiff_t>(replayedAfter[after]++);
    order.insert(at, packet);
  }
  for (size_t after : c.foreignAfter) order.insert(std::find(order.begin(), order.end(), after) + 1, kForeign);
  ZqScriptedAudioSocket socket;
  for (size_t k : order) {
    if (k == kForeign) {
      // A datagram of full size with a far-off sample number, then one of 7 bytes, shorter than a
      // packet. Accepted, the first would look like a large gap and the second would be a size
      // error.
      auto other = ZqAudioDatagram(c.headerType, kSpp, kChannels, 900000, kPeriodNs);
      socket.Push(other, ReceiveTimeOf(0), "10.0.0.66");
      other.resize(7);
      socket.Push(other, ReceiveTimeOf(0), "10.0.0.66");
      continue;
    }
    // Sample number and receive time come from k and not from the position in the order, so a
    // dropped packet leaves a jump and a repeated one is identical to the first.
    socket.Push(ZqAudioDatagram(c.headerType, kSpp, kChannels, c.firstSample + k * kSpp, kPeriodNs), ReceiveTimeOf(k));
  }
  // Must exist before the first Assemble call so that loss lines are caught.
  ZqLogCapture log;
  ZqNetArrayAudioBlockAssembler assembler("239.0.0.7", "10.0.0.201",
                                          {c.headerType, kSpp, kChannels, c.samplesPerBlock, kPeriodNs});
  std::vector<ZqNetArrayAudioBlockAssembler::Block> blocks;
  // The canceled exception is the normal end of a script; any other exception fails the test.
  try {
    while (auto block = assembler.Assemble(socket)) blocks.push_back(*block);
  } catch (const ZqUdpSocketCanceledException&) {
  }
  // Stops here on a wrong count, as the loop indexes the expected values by block.
  ASSERT_EQ(blocks.size(), c.blockFirstSamples.size());
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    const uint64_t first = c.blockFirstSamples[b];
    // Two bytes a sample: 1024 * 3 * 2 = 6144 bytes for the larger blocks.
    ASSERT_EQ(blocks[b].data->Size(), static_cast<uint64_t>(c.samplesPerBlock * kChannels * 2));
    const auto* samples = static_cast<const int16_t*>(blocks[b].data->Data());
    // Gathers the comparison into one flag, so that a shifted block gives one failure and not
    // thousands.
    bool same = true;
    for (int64_t f = 0; f < c.samplesPerBlock && same; ++f) {
      for (int64_t ch = 0; ch < kChannels; ++ch) {
        same = same && samples[f * kChannels + ch] == ZqScriptedSample(first + static_cast<uint64_t>(f), ch);
      }
    }
    EXPECT_TRUE(same) << "block does not start at sample " << first;
    if (c.headerType == 0) {
      const long long received = ReceiveTimeOf(c.blockTimePackets[b]).GetNanoSeconds();
      // The integer division rounds down to a whole sample period: 50000 ns would become 2 * 20833
      // = 41666.
      EXPECT_EQ(blocks[b].time.GetNanoSeconds(), received / kPeriodNs * kPeriodNs);
    } else {
      // The array time of the block's first sample.
      EXPECT_EQ(blocks[b].time.GetNanoSeconds(), static_cast<long long>(first) * kPeriodNs);
    }
  }
  std::vector<std::string> losses;
  for (const std::string& line : log.Lines()) {
    if (line.find("Packet lost") != std::string::npos) losses.push_back(line);
  }
  ASSERT_EQ(losses.size(), c.lossLines.size());
  // The expected text need only be part of the line, but the lines must come in the same order.
  for (size_t i = 0; i < losses.size(); ++i) EXPECT_NE(losses[i].find(c.lossLines[i]), std::string::npos) << losses[i];
}

// The names become part of the test names, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(ZqNetArrayAudioBlockAssembler, AssemblesBlocks, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ZqNetArrayAudioBlockAssembler, SkipsFiftyThreeFramesAndCarriesTheLastPacketInTheExample) {
  ZqScriptedAudioSocket socket;
  for (size_t k = 0; k < 17; ++k) socket.Push(ZqAudioDatagram(2, 64, 2, kExample + k * 64, kPeriodNs));
  ZqNetArrayAudioBlockAssembler assembler("239.0.0.7", "10.0.0.201", {2, 64, 2, 1024, kPeriodNs});
  const auto block = assembler.Assemble(socket);
  ASSERT_TRUE(block);
  EXPECT_EQ(assembler.SkipFrames(), 53);
  EXPECT_TRUE(assembler.Aligned());
  // The block time counts the skipped frames, while arrayTime stays at the start of the packet
  // that the block begins in.
  EXPECT_EQ(block->time.GetNanoSeconds(), static_cast<long long>(kExample) * kPeriodNs + 53 * kPeriodNs);
  EXPECT_EQ(block->arrayTime.GetNanoSeconds(), static_cast<long long>(kExample) * kPeriodNs);
  // The next block needs only the 16 packets after the carried one.
  for (size_t k = 17; k < 33; ++k) socket.Push(ZqAudioDatagram(2, 64, 2, kExample + k * 64, kPeriodNs));
  // The 17 packets hold 1088 frames; less the 53 skipped and 1024 used, 11 carry over. 16 more
  // packets make 1035, enough for the next block.
  const auto next = assembler.Assemble(socket);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->time.GetNanoSeconds(), static_cast<long long>(kExample + 53 + 1024) * kPeriodNs);
  EXPECT_EQ(static_cast<const int16_t*>(next->data->Data())[0], ZqScriptedSample(kExample + 53 + 1024, 0));
}

TEST(ZqNetArrayAudioBlockAssembler, ExpectedCounterZeroAcceptsAnyPacket) {
  ZqScriptedAudioSocket socket;
  // Counters 0xFFFFFFFE and 0xFFFFFFFF, then the expected counter wraps to 0 and 7 is taken.
  auto datagram = [](uint32_t counter) {
    auto bytes = ZqAudioDatagram(0, 64, 1, 0, kPeriodNs);
    // Overwrites the four counter bytes, lowest first, which are the whole header of type 0.
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(counter >> (8 * i));
    return bytes;
  };
  for (uint32_t counter : {0xFFFFFFFEu, 0xFFFFFFFFu, 7u, 8u}) socket.Push(datagram(counter));
  ZqLogCapture log;
  ZqNetArrayAudioBlockAssembler assembler("239.0.0.7", "10.0.0.201", {0, 64, 1, 256, kPeriodNs});
  EXPECT_TRUE(assembler.Assemble(socket));
  // All four packets were needed for the 256 frames, so 7 was taken without a restart, and 8
  // leaves 9 as the next counter.
  EXPECT_EQ(assembler.ExpectedPacketCounter(), 9u);
  EXPECT_EQ(log.Count("Packet lost"), 0u);
}

TEST(ZqNetArrayAudioBlockAssembler, RefusesShortDatagramsAndShapesItCannotCut) {
  ZqScriptedAudioSocket socket;
  auto bytes = ZqAudioDatagram(2, 64, 2, 0, kPeriodNs);
  // The full datagram has 14 + 64 * 2 * 2 = 270 bytes; 257 remain, still more than the header.
  bytes.resize(bytes.size() - 13);
  socket.Push(bytes);
  ZqNetArrayAudioBlockAssembler assembler("239.0.0.7", "10.0.0.201", {2, 64, 2, 1024, kPeriodNs});
  try {
    assembler.Assemble(socket);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "ReadNextAudioBlock size is not the expected size");
  }
  // 1000 frames are not a whole number of 64-frame packets: 15 * 64 is 960.
  EXPECT_THROW(ZqNetArrayAudioBlockAssembler("a", "10.0.0.201", {2, 64, 2, 1000, kPeriodNs}), std::invalid_argument);
  EXPECT_THROW(ZqNetArrayAudioBlockAssembler("a", "10.0.0.201", {2, 64, 0, 1024, kPeriodNs}), std::invalid_argument);
  EXPECT_EQ(ZqNetArrayAudioBlockAssembler::HeaderLength(0), 4u);
  EXPECT_EQ(ZqNetArrayAudioBlockAssembler::HeaderLength(2), 14u);
  // A header type without a known length gives 0 instead of an error.
  EXPECT_EQ(ZqNetArrayAudioBlockAssembler::HeaderLength(3), 0u);
}

TEST(ZqNetArrayAudioBlockAssembler, LongerDatagramsAreCut) {
  ZqScriptedAudioSocket socket;
  for (size_t k = 0; k < 4; ++k) {
    auto bytes = ZqAudioDatagram(0, 64, 2, 6400 + k * 64, kPeriodNs);
    // Nine surplus bytes of a recognisable value follow the samples of each packet.
    bytes.resize(bytes.size() + 9, 0x55);
    socket.Push(bytes);
  }
  ZqNetArrayAudioBlockAssembler assembler("239.0.0.7", "10.0.0.201", {0, 64, 2, 256, kPeriodNs});
  const auto block = assembler.Assemble(socket);
  ASSERT_TRUE(block);
  const auto* samples = static_cast<const int16_t*>(block->data->Data());
  // The last sample of the block comes from the fourth packet, so surplus bytes copied from an
  // earlier one would have shifted it.
  EXPECT_EQ(samples[255 * 2 + 1], ZqScriptedSample(6400 + 255, 1));
}

}  // namespace

}  // namespace zq_net_array_audio_block_assembler_test
