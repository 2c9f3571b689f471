/*
 * Feeds simulated packet bytes through the block assembler and checks which sample sets, block
 * times, loss reports and correction counts come out. The assembling tests set up a Packets
 * signal, apply faults or timestamp steps before Make yields the bytes, and pass those to
 * Assemble. Assemble runs the assembler over a ByteRing until the bytes run out; the ring keeps
 * finished blocks and loss reasons, while a separate counters object collects inserted and dropped
 * sets. SetIndicesOf turns a block's samples back into set numbers, so one comparison with
 * Consecutive reveals a gap, a repeat or a shift.
 */
#include <zqf/array/usb/device/ZqUsbAudioBlockAssembler.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbAudioEndpoint.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"

namespace zq_usb_audio_block_assembler_test {

namespace {

using Packets = ZqSimulatedUsbAudioPackets;
using Fault = ZqSimulatedUsbAudioPackets::Fault;

constexpr int64_t kChannels = 8;
constexpr int64_t kSamplesPerBlock = 256;
// Whole nanoseconds: 1e9 / 48000 is 20833.33, so 600 T fall about 200 ns short of 600 true
// periods. Tests that add up many steps need a margin larger than that.
constexpr int64_t T = 20833;  // ns at 48 kHz

// The packet bytes as a ring that never waits: reading past them stops the assembly the way a
// teardown does. A hook may run when the reading passes a byte position.
class ByteRing : public ZqUsbAudioRing {
 public:
  explicit ByteRing(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}

  // Returns the position before the read, which SetReadPosition accepts to make the same bytes
  // readable again. Both refusals come before the copy, so a failed read leaves the position
  // alone; a read that would end past the data gets nothing rather than the bytes that remain.
  int64_t ReadFromRingBuffer(uint8_t* destination, int64_t length) override {
    if (length > ZqUsbAudioPacket::kMaxRingRead) {
      throw ZqException("Read size above '16384' is not allowed. Request size: '" + std::to_string(length) + "'");
    }
    if (mPosition + length > static_cast<int64_t>(mBytes.size())) {
      // Cleared before the throw, so IsRunning already answers false when the exception reaches
      // the assembler.
      mRunning = false;
      throw ZqUsbDataReadException("Cancel");
    }
    std::memcpy(destination, mBytes.data() + mPosition, static_cast<size_t>(length));
    const int64_t before = mPosition;
    mPosition += length;
    if (onPassing && mPosition >= passingPosition) {
      // The hook is moved out and the member cleared before the call, so it fires once and may
      // install a successor. By then the bytes are copied and the position has advanced.
      auto hook = std::move(onPassing);
      onPassing = nullptr;
      hook();
    }
    return before;
  }
  void SetReadPosition(int64_t position) override { mPosition = position; }
  void EnqueueAudioBlock(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) override {
    blocks.push_back({timestamp, std::move(block)});
  }
  void ReportPacketLoss(const std::string& reason) override { losses.push_back(reason); }
  bool IsRunning() const override { return mRunning; }

  struct Block {
    ZqTimestamp timestamp;
    std::shared_ptr<ZqDataBlock> data;
  };
  std::vector<Block> blocks;
  std::vector<std::string> losses;
  // Compared with the position after a read, so with the default 0 a hook would fire on the very
  // first read.
  int64_t passingPosition = 0;
  std::function<void()> onPassing;

 private:
  std::vector<uint8_t> mBytes;
  int64_t mPosition = 0;
  bool mRunning = true;
};

struct Assembly {
  std::vector<ByteRing::Block> blocks;
  std::vector<std::string> losses;
  ZqUsbAudioSampleSetCorrections corrections;
};

// Run returns once the ring has run dry, so the length of the byte vector decides how much is
// assembled, and the ring's exception does not leave Run. The result outlives the local ring
// because it copies the shared pointers to the blocks. The counters are read after Run and hold
// the totals of the whole stream.
Assembly Assemble(std::vector<uint8_t> bytes, int64_t channels = kChannels, int64_t samplesPerBlock = kSamplesPerBlock,
                  const std::function<void(ByteRing&)>& prepare = nullptr) {
  ByteRing ring(std::move(bytes));
  // Has to happen before Run, which consumes the whole stream in one call and leaves no later
  // chance to install a hook.
  if (prepare) prepare(ring);
  ZqUsbAudioSampleSetCounters counters;
  ZqUsbAudioBlockAssembler assembler(ring, channels, samplesPerBlock, 48000.0, counters);
  assembler.Run();
  return {ring.blocks, ring.losses, counters.Snapshot()};
}

Packets MakePackets(int64_t firstSampleSet = 0) {
  Packets::Signal signal;
  signal.channels = kChannels;
  signal.firstSampleSet = firstSampleSet;
  return Packets(signal);
}

// Consecutive(3, 256) gives 3 to 258, the content of a first block without gap or repeat.
std::vector<int64_t> Consecutive(int64_t first, int64_t count) {
  std::vector<int64_t> sets(static_cast<size_t>(count));
  std::iota(sets.begin(), sets.end(), first);
  return sets;
}

// Losses are compared as whole strings and in order, so rewording a message in the assembler
// breaks the tests below.
const std::string kNextHeader = "Next header not verified, STATE: Filling audio buffer, resyncing.";
const std::string kCurrentTail = "Current tail not verified, STATE: Filling audio buffer, resyncing.";
const std::string kTiming = "static sampling assert off, resyncing";

// The accepted shapes have at least one channel and a positive multiple of four sets. 1022 and 6
// both leave a remainder of 2; -4 divides evenly but is refused for its sign, as is 0. The check
// belongs to the constructor, so an empty ring is enough.
TEST(ZqUsbAudioBlockAssembler, RefusesBlockShapesItCannotAssemble) {
  struct Case {
    int64_t channels;
    int64_t samplesPerBlock;
    bool accepted;
  };
  for (const Case c : {Case{8, 256, true}, Case{1, 4, true}, Case{8, 0, false}, Case{8, -4, false},
                       Case{8, 1022, false}, Case{8, 6, false}, Case{0, 256, false}, Case{-1, 256, false}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.samplesPerBlock));
    ByteRing ring({});
    ZqUsbAudioSampleSetCounters counters;
    if (c.accepted) {
      EXPECT_NO_THROW(ZqUsbAudioBlockAssembler(ring, c.channels, c.samplesPerBlock, 48000.0, counters));
    } else {
      try {
        // Written as try and catch because both the text and the kind of the exception are
        // checked. The line after the constructor is reached when nothing was thrown.
        ZqUsbAudioBlockAssembler(ring, c.channels, c.samplesPerBlock, 48000.0, counters);
        ADD_FAILURE() << "accepted";
      } catch (const ZqException& e) {
        EXPECT_STREQ(e.what(), "Invalid stream parameters");
        EXPECT_EQ(e.GetKind(), ZqErrorKind::InvalidInput);
      }
    }
  }
}

// Blocks begin 3 sets after a multiple of S on the array's counter: a packet found with a
// remainder r below 4 opens one at offset 3 - r, later remainders wait for the next block start.
TEST(ZqUsbAudioBlockAssembler, OpensTheFirstBlockThreeSetsAfterAMultipleOfTheBlockLength) {
  struct Case {
    int64_t firstSampleSet;
    int64_t firstBlockSet;
  };
  // With S = 256, a first set of 2 opens at offset 1, which is set 3. A first set of 4 has missed
  // that start and waits for 256 + 3 = 259. 511 has remainder 255 and waits for 512 + 3 = 515.
  for (const Case c : {Case{0, 3}, Case{1, 3}, Case{2, 3}, Case{3, 3}, Case{4, 259}, Case{252, 259}, Case{256 + 2, 259},
                       Case{511, 515}}) {
    SCOPED_TRACE(c.firstSampleSet);
    Packets packets = MakePackets(c.firstSampleSet);
    // 200 packets of 4 sets are 800 sets. Starting at 4, that leaves 545 sets from 259 on, still
    // enough for the two blocks checked below.
    const Assembly assembly = Assemble(packets.Make(200));
    ASSERT_GE(assembly.blocks.size(), 2u);
    EXPECT_TRUE(assembly.losses.empty());
    for (size_t i = 0; i < 2; ++i) {
      const int64_t first = c.firstBlockSet + static_cast<int64_t>(i) * kSamplesPerBlock;
      EXPECT_EQ(packets.SetIndicesOf(*assembly.blocks[i].data), Consecutive(first, kSamplesPerBlock)) << i;
      EXPECT_EQ(assembly.blocks[i].timestamp.GetNanoSeconds(), packets.NominalTimestamp(first)) << i;
    }
  }
}

TEST(ZqUsbAudioBlockAssembler, FindsTheSyncWordWhereverTheSearchWindowsCutIt) {
  // Here 4 * 8 + 21 = 53 bytes. With 50 bytes of garbage the sync word's first three bytes end the
  // first window and its fourth begins the second.
  const int64_t window = 4 * kChannels + 21;  // the bytes each search read takes
  struct Case {
    const char* name;
    int64_t garbage;
  };
  for (const Case c : {Case{"at the start", 0}, Case{"one byte in", 1}, Case{"split 3 | 1", window - 3},
                       Case{"split 2 | 2", window - 2}, Case{"split 1 | 3", window - 1},
                       Case{"at the second window's start", window}, Case{"several windows in", 5 * window + 7}}) {
    SCOPED_TRACE(c.name);
    Packets packets = MakePackets();
    std::vector<uint8_t> bytes(static_cast<size_t>(c.garbage), 0xAA);
    const auto stream = packets.Make(200);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    const Assembly assembly = Assemble(bytes);
    ASSERT_FALSE(assembly.blocks.empty());
    // The result has to be the same for any amount of garbage: the stream starts at set 0, so the
    // first block starts at set 3.
    EXPECT_EQ(packets.SetIndicesOf(*assembly.blocks[0].data), Consecutive(3, kSamplesPerBlock));
    EXPECT_TRUE(assembly.losses.empty()) << "skipped bytes are not reported";
  }
}

TEST(ZqUsbAudioBlockAssembler, LosesSynchronisationOnEveryFailedPacketCheck) {
  struct Case {
    const char* name;
    std::function<void(Packets&)> spoil;
    std::vector<std::string> losses;
  };
  // Each spoiled packet costs exactly one report. A cut tail shows up as a failed next header,
  // whereas a complete but non-zero tail fails the current tail check. The timing limit is
  // exclusive: 4 T + 1 ns loses the synchronisation, while exactly 4 T is still corrected, as the
  // next test shows.
  const std::vector<Case> cases = {
      {"intact", [](Packets&) {}, {}},
      {"wrong header checksum", [](Packets& p) { p.InjectFault(100, Fault::BadChecksum); }, {kNextHeader}},
      {"cut tail", [](Packets& p) { p.InjectFault(100, Fault::CutTail); }, {kNextHeader}},
      {"non-zero tail word", [](Packets& p) { p.InjectFault(100, Fault::NonZeroTail); }, {kCurrentTail}},
      {"timestamp 4T + 1 late", [](Packets& p) { p.StepTimestamps(100, 4 * T + 1); }, {kTiming}},
      {"timestamp 4T + 1 early", [](Packets& p) { p.StepTimestamps(100, -(4 * T + 1)); }, {kTiming}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packets packets = MakePackets();
    c.spoil(packets);
    // 1000 packets hold 4000 sets, or about 15 blocks, so the minimum of ten also proves that
    // assembly went on after the loss at packet 100.
    const Assembly assembly = Assemble(packets.Make(1000));
    EXPECT_EQ(assembly.losses, c.losses);
    // Whatever was lost, every block is an unbroken run of the signal.
    ASSERT_GE(assembly.blocks.size(), 10u);
    for (const auto& block : assembly.blocks) {
      const auto sets = packets.SetIndicesOf(*block.data);
      // The start is taken from the block itself, since a resync may open the next block anywhere;
      // what must hold is that no block spans the break.
      EXPECT_EQ(sets, Consecutive(sets[0], kSamplesPerBlock));
    }
  }
}

// d = expected time - packet time; at 48 kHz the tolerance is 20 ns around 0 and T.
TEST(ZqUsbAudioBlockAssembler, CorrectsOneSampleSetOnlyBeyondTheTolerance) {
  struct Case {
    int64_t deviation;
    int64_t inserted;
    int64_t dropped;
  };
  // A drop lowers d by one period and an insert raises it, until d lies within -20 to 20853. 4 T =
  // 83332 needs three drops, as 20833 is then within the range. -4 T needs four inserts, as -20833
  // after the third is still below -20.
  for (const Case c : {Case{-21, 1, 0}, Case{-20, 0, 0}, Case{20853, 0, 0}, Case{20854, 0, 1}, Case{-T / 2, 1, 0},
                       Case{4 * T, 0, 3}, Case{-4 * T, 4, 0}}) {
    SCOPED_TRACE(c.deviation);
    Packets packets = MakePackets();
    // Negated because d is expected minus packet time: moving the packets 21 ns later gives d =
    // -21.
    packets.StepTimestamps(100, -c.deviation);
    const Assembly assembly = Assemble(packets.Make(400));
    EXPECT_TRUE(assembly.losses.empty());
    EXPECT_EQ(assembly.corrections.inserted, c.inserted);
    EXPECT_EQ(assembly.corrections.dropped, c.dropped);
  }
}

TEST(ZqUsbAudioBlockAssembler, RepeatsOrSkipsTheSampleSetsAtTheBlockStart) {
  struct Case {
    const char* name;
    int64_t firstSampleSet;  // 3: the block starts at offset 0, 0: at offset 3
    int64_t deviation;       // of packet 1 and those after it
    std::vector<int64_t> firstSets;
    int64_t firstSet;  // whose nominal time the block has, less one period per repeated set
    int64_t earlier;
  };
  // Starting at set 3, packet 0 holds 3 to 6 and the block begins at its offset 0; the insert
  // doubles set 3 and moves the block time one period back. Starting at set 0, the block would
  // take just set 3 from packet 0. Dropping that one set leaves the block to begin with set 4, and
  // its time follows.
  const std::vector<Case> cases = {
      {"insert at offset 0 repeats the first set", 3, -T / 2, {3, 3, 4, 5}, 3, T},
      {"no correction at offset 0", 3, 0, {3, 4, 5, 6}, 3, 0},
      {"drop at offset 3 skips the first packet", 0, 3 * T / 2, {4, 5, 6, 7}, 4, 0},
      {"no correction at offset 3", 0, 0, {3, 4, 5, 6}, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packets packets = MakePackets(c.firstSampleSet);
    packets.StepTimestamps(1, -c.deviation);
    const Assembly assembly = Assemble(packets.Make(200));
    ASSERT_FALSE(assembly.blocks.empty());
    const auto sets = packets.SetIndicesOf(*assembly.blocks[0].data);
    EXPECT_EQ(std::vector<int64_t>(sets.begin(), sets.begin() + 4), c.firstSets);
    EXPECT_EQ(assembly.blocks[0].timestamp.GetNanoSeconds(), packets.NominalTimestamp(c.firstSet) - c.earlier);
    EXPECT_TRUE(assembly.losses.empty());
  }
}

// The net correction of 60 s of wall-clock time, in sets per second, is reported above 5.
TEST(ZqUsbAudioBlockAssembler, ReportsTheRateDifferenceOfEachMinute) {
  struct Case {
    int64_t steps;
    int64_t stepNs;  // + timestamps run ahead (inserts), - behind (drops)
    std::vector<std::string> losses;
  };
  // 600 corrections in 60 s make 10 per second. 300 make exactly 5, which is not reported, and 301
  // make 5.01667. Drops count as positive and inserts as negative.
  for (const Case& c : {Case{600, -T, {"Sample rate diff from requested is: 10"}}, Case{300, -T, {}},
                        Case{301, -T, {"Sample rate diff from requested is: 5.01667"}},
                        Case{600, T, {"Sample rate diff from requested is: -10"}}}) {
    SCOPED_TRACE(std::to_string(c.steps) + " x " + std::to_string(c.stepNs));
    ZqScopedWallClock wall(1700000000);
    Packets packets = MakePackets();
    // The first step leaves d at T/2 after its correction (a drop needs d above T + 20, an insert
    // below -20); each further step of one period then costs one correction.
    packets.StepTimestamps(100, c.stepNs < 0 ? c.stepNs * 3 / 2 : c.stepNs / 2);
    for (int64_t i = 1; i < c.steps; ++i) packets.StepTimestamps(100 + i, c.stepNs);
    // The clock jumps ten packets after the last step, so every correction is already counted when
    // the minute ends.
    const int64_t stepped = 100 + c.steps + 10;
    const Assembly assembly = Assemble(packets.Make(stepped + 200), kChannels, kSamplesPerBlock, [&](ByteRing& ring) {
      ring.passingPosition = stepped * packets.PacketSize();
      // The jump is 61 s, yet the expected rates are the counts divided by 60.
      ring.onPassing = [&wall] { wall.Set(1700000061); };
    });
    EXPECT_EQ(assembly.corrections.inserted + assembly.corrections.dropped, c.steps);
    EXPECT_EQ(assembly.losses, c.losses);
  }
}

// Right after the search a block of 4 sets at offset 0 already holds two packets: an insert has
// no room to move them and costs the synchronisation instead of writing past the buffer.
TEST(ZqUsbAudioBlockAssembler, GivesUpAnInsertThatDoesNotFitTheBlockBuffer) {
  ZqLogCapture log;
  Packets::Signal signal;
  signal.channels = 2;
  signal.firstSampleSet = 3;
  Packets packets(signal);
  // Makes d about -T/2 at the second packet, which calls for an insert.
  packets.StepTimestamps(1, T / 2);
  const Assembly assembly = Assemble(packets.Make(40), 2, 4);
  // 16 bytes are one packet's samples here: 4 sets x 2 channels x 2 bytes. The insert is
  // abandoned, so it must not appear in the correction count either.
  EXPECT_EQ(log.Count("Outside of block by 16 bytes"), 1u);
  EXPECT_EQ(assembly.corrections.inserted, 0);
  ASSERT_GE(assembly.blocks.size(), 30u);
  for (const auto& block : assembly.blocks) {
    const auto sets = packets.SetIndicesOf(*block.data);
    EXPECT_EQ(sets, Consecutive(sets[0], 4));
  }
}

// Covers blocks as short as one packet (4 sets) and as long as 256 packets (1024 sets), with 1 to
// 64 channels.
TEST(ZqUsbAudioBlockAssembler, CutsBlocksOfEveryShapeOutOfTheSameStream) {
  struct Case {
    int64_t channels;
    int64_t samplesPerBlock;
  };
  for (const Case c : {Case{1, 8}, Case{2, 4}, Case{3, 12}, Case{4, 4}, Case{8, 1024}, Case{64, 64}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.samplesPerBlock));
    Packets::Signal signal;
    signal.channels = c.channels;
    Packets packets(signal);
    const int64_t blockCount = 6;
    // The 8 packets beyond six blocks' worth leave room for the three sets skipped at the start.
    // One block fewer than blockCount is accepted at the end of the stream.
    const Assembly assembly =
        Assemble(packets.Make(blockCount * c.samplesPerBlock / 4 + 8), c.channels, c.samplesPerBlock);
    EXPECT_TRUE(assembly.losses.empty());
    ASSERT_GE(assembly.blocks.size(), static_cast<size_t>(blockCount - 1));
    for (size_t i = 0; i < assembly.blocks.size(); ++i) {
      const auto& block = *assembly.blocks[i].data;
      ASSERT_EQ(block.Size(), static_cast<uint64_t>(2 * c.channels * c.samplesPerBlock));
      const int64_t first = 3 + static_cast<int64_t>(i) * c.samplesPerBlock;
      EXPECT_EQ(assembly.blocks[i].timestamp.GetNanoSeconds(), packets.NominalTimestamp(first));
      const auto* samples = static_cast<const int16_t*>(block.Data());
      for (int64_t set = 0; set < c.samplesPerBlock; ++set) {
        for (int64_t channel = 0; channel < c.channels; ++channel) {
          // Samples are 16 bit and interleaved by set: with 4 channels, channel 1 of set 2 is at
          // index 9. ASSERT stops at the first mismatch instead of printing thousands.
          ASSERT_EQ(samples[set * c.channels + channel], Packets::Sample(1, first + set, channel))
              << "block " << i << " set " << set << " channel " << channel;
        }
      }
    }
  }
}

}  // namespace

}  // namespace zq_usb_audio_block_assembler_test
