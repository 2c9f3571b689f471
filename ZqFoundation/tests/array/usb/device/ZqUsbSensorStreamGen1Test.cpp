/*
 * Checks a sensor stream from the bytes a simulated array delivers, through the ring buffer and
 * the packet decoder, to the blocks a subscriber receives. Tests work at two levels: Stream wraps
 * the public class and collects its blocks, while MakeImpl builds the shared state directly, so
 * that ring positions can be read and waits shortened. Readings makes the input, StreamOf packs it
 * and ExpectedBlocks states the outcome, so these three must change together. In bulk mode a poll
 * thread fills the ring; in isochronous mode the bytes come from simulated transfers or from
 * WriteIso. Where a bulk endpoint is simulated, it is stopped or released before the tear-down.
 */
#include <zqf/array/usb/device/ZqUsbSensorStreamGen1.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/usb/device/ZqUsbSensorStreamGen1_Impl.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "array/usb/device/ZqSimulatedUsbSensorEndpoint.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace zq_usb_sensor_stream_gen1_test {

namespace {

using Endpoint = ZqSimulatedUsbSensorEndpoint;
using Impl = ZqUsbSensorStreamGen1_Impl;
using Bytes = std::vector<uint8_t>;
using ReadException = ZqUsbSensorPacketDecoder::ZqUsbDataReadException;

constexpr int64_t kMs = 1000000;
constexpr int64_t kNowSeconds = 1700000000;
// Five seconds before the wall clock that the decoding tests set. Their longest run, 300 readings
// 10 ms apart, ends 2.995 s after this, so no reading lies in the future.
const ZqTimestamp kStart((kNowSeconds - 5) * 1000 * kMs);
const std::string kLabel = "usb:001:001:001-(0x2e33,0x0001)";
// Bit 7 of a USB endpoint address means device to host and the low four bits are the number: 0x83
// is input endpoint 3, and 0x89 is input endpoint 9, which the stream's log text shows as "EP:9".
const ZqUsbEndpoint kBulkEndpoint{0x83, true, 512, 0, 0};
const ZqUsbEndpoint kIsoEndpoint{0x89, true, 1024, 1, 0};
// The first three values are micro frames, frame count and transfers, as the log line expected in
// the set-up test shows; kOneIsoTransfer differs in the third.
const ZqUsbIsoEndpointConfig kIsoConfig{2, 8, 2, 0};
// The simulated device completes every transfer in flight with each delivery: with one transfer
// each delivery reaches the ring once.
const ZqUsbIsoEndpointConfig kOneIsoTransfer{2, 8, 1, 0};
const ZqSimulatedSensor kTemperature{10, 1, 0, 2, true};
const ZqSimulatedSensor kAccelerometerX{1, 1, 0, 2, true};

std::shared_ptr<SensorDescription> Description() {
  // Published value = raw value * factor + offset. A raw temperature of 16 gives 16 * 0.0625 + 25
  // = 26, and a raw accelerometer value of -16384 gives -1.
  return MakeSimulatedSensorDescription(
      {{kTemperature, 0.0625, 25.0, -400.0}, {kAccelerometerX, 1.0 / 16384, 0.0, 0.0}});
}

// Record i lies 10 ms after record i - 1: the temperature 25 + i, and from the second on an
// accelerometer value of (i % 3) - 1 half-way between.
std::vector<ZqSimulatedSensorReading> Readings(int count) {
  std::vector<ZqSimulatedSensorReading> readings;
  for (int i = 0; i < count; ++i) {
    const ZqTimestamp time(kStart.GetNanoSeconds() + i * 10 * kMs);
    // 16 raw steps of 0.0625 make one degree, so record i reads exactly 25 + i.
    readings.push_back({time, kTemperature, 16 * i});
    readings.push_back({ZqTimestamp(time.GetNanoSeconds() + 5 * kMs), kAccelerometerX, 16384 * ((i % 3) - 1)});
  }
  return readings;
}

// Equality compares the doubles exactly, without a tolerance. That works because both factors are
// powers of two and the raw values are whole multiples of 16 and 16384, so no rounding occurs.
struct Block {
  int64_t time;  // after kStart
  std::vector<double> values;
  bool operator==(const Block&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Block;
// failed comparisons then show milliseconds and values.
void PrintTo(const Block& block, std::ostream* out) {
  *out << block.time / kMs << " ms: " << testing::PrintToString(block.values);
}

// What the readings publish: one block per temperature record after the first.
std::vector<Block> ExpectedBlocks(int count) {
  std::vector<Block> blocks;
  // A block carries the time and value of temperature record i with the accelerometer value sent 5
  // ms earlier, which belongs to reading i - 1. For i = 1 that is 10 ms with {26, -1}, for i = 3
  // it is 30 ms with {28, 1}. A count of 0 or 1 yields no blocks.
  for (int i = 1; i < count; ++i) blocks.push_back({i * 10 * kMs, {25.0 + i, static_cast<double>(((i - 1) % 3) - 1)}});
  return blocks;
}

// The endpoint's bytes: the readings' packets, then two without records, after which the last
// reading has been decoded.
Bytes StreamOf(uint8_t version, const std::vector<ZqSimulatedSensorReading>& readings, size_t recordsPerPacket = 3) {
  // The payload is eight zero bytes. Without the trailing packets the last block would not come
  // out, and a test waiting for count - 1 blocks would run into time-outs.
  const Bytes trailer = Endpoint::Packet(version, Bytes(8, 0));
  return Endpoint::Join({Endpoint::Join(Endpoint::Packets(version, readings, recordsPerPacket)), trailer, trailer});
}

Block BlockOf(ZqTimestamp time, const std::shared_ptr<ZqDataBlock>& data) {
  const auto* values = static_cast<const double*>(data->Data());
  // Size() is in bytes and a double takes 8, hence the division. The values are copied, so a Block
  // stays valid after the data block is gone.
  return {time.GetNanoSeconds() - kStart.GetNanoSeconds(), std::vector<double>(values, values + data->Size() / 8)};
}

// A public stream whose error callback takes it down, so that a test whose data went missing
// ends (with "Stream taken down") instead of waiting for ever.
struct Stream {
  // Both lambdas capture this, so a Stream must stay where it was constructed. The error callback
  // may name the stream member inside that member's own initializer because it runs only later,
  // once reading fails.
  Stream(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint, bool isochronous,
         ZqUsbIsoEndpointConfig isoConfig = kIsoConfig)
      : stream(std::move(device), endpoint, Description(), isoConfig, isochronous,
               [this](std::string) { stream.TeardownStream(); }) {
    // Connected in the constructor's body, when blocks, declared last, already exists.
    connection = stream.ConnectToSensorBlockReady(
        [this](ZqTimestamp time, std::shared_ptr<ZqDataBlock> data) { blocks.push_back(BlockOf(time, data)); });
  }

  // Reads until `count` blocks have arrived; the text of what ended the reading early, if any.
  std::string ReadBlocks(size_t count) {
    // Gives "<no exception>" when the count was reached. The count includes blocks from earlier
    // calls, so a call whose count is already met reads nothing.
    return ZqErrorText<std::exception>([&] {
      while (blocks.size() < count) stream.ReadNextSensorBlock();
    });
  }

  // Declared before the connection, so it is destroyed after it: the subscription ends while the
  // stream still exists.
  ZqUsbSensorStreamGen1 stream;
  ZqScopedConnection connection;
  std::vector<Block> blocks;  // on the reading thread
};

// The shared state of a stream with shortened waits, read directly.
std::shared_ptr<Impl> MakeImpl(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint, bool isochronous,
                               ZqUsbSensorStreamTiming timing, ZqUsbSensorStreamGen1::ErrorCallback callback = {}) {
  // One transfer is configured in either mode; a bulk stream is given the same value. With the
  // default empty callback, a test has no notice of repeated time-outs.
  return std::make_shared<Impl>(std::move(device), endpoint, Description(), kOneIsoTransfer, isochronous,
                                std::move(callback), std::move(timing));
}

ZqUsbSensorStreamTiming NoWaits() {
  ZqUsbSensorStreamTiming timing;
  // With no wait, a read from an empty ring throws "Timeout" at once, so tests can provoke
  // time-outs without sleeping.
  timing.ringWait = std::chrono::microseconds(0);
  timing.pollErrorWait = std::chrono::microseconds(0);
  return timing;
}

// Puts bytes into the ring on the calling thread, without the simulated device, so that a test
// decides exactly where each write ends.
void WriteIso(Impl& impl, const Bytes& bytes) {
  impl.WriteIsoDataToRingBuffer(ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size()));
}

// Takes exactly `size` bytes, in pieces because a single ring read may not exceed 2048: 5000 bytes
// are read as 2048, 2048 and 904. If the ring holds fewer, the read that comes up short throws.
Bytes ReadRing(Impl& impl, size_t size) {
  Bytes bytes(size);
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min<size_t>(2048, size - done);
    impl.ReadBytesFromEndpoint(bytes.data() + done, static_cast<int64_t>(piece));
    done += piece;
  }
  return bytes;
}

TEST(ZqUsbSensorStreamGen1, RefusesASecondSetupAndASecondTeardown) {
  // The rule is the same in both modes, though the set-up differs: bulk starts a poll thread,
  // isochronous submits transfers.
  for (bool isochronous : {false, true}) {
    SCOPED_TRACE(isochronous ? "isochronous" : "bulk");
    auto array = MakeSimulatedArray();
    Endpoint endpoint;
    endpoint.ServeBulk(*array, kBulkEndpoint.address);
    endpoint.Stop();
    Stream s(array, isochronous ? kIsoEndpoint : kBulkEndpoint, isochronous);
    s.stream.SetupStream();
    EXPECT_EQ(ZqErrorText<ZqException>([&] { s.stream.SetupStream(); }), "Stream already setup");
    s.stream.TeardownStream();
    EXPECT_EQ(ZqErrorText<ZqException>([&] { s.stream.TeardownStream(); }), "Stream not configured");
  }
}

TEST(ZqUsbSensorStreamGen1, RefusesToReadUnlessSetUp) {
  const std::string refusal =
      "virtual bool ZqUsbSensorStreamGen1::ReadNextSensorBlock() Streams are not configured, aborting";
  auto array = MakeSimulatedArray();
  Stream s(array, kIsoEndpoint, true);
  // The stream was never set up here; the second refusal below comes after a tear-down. Both give
  // the same text, so a torn-down stream reads like a new one.
  EXPECT_EQ(s.ReadBlocks(1), refusal);
  s.stream.SetupStream();
  s.stream.TeardownStream();
  EXPECT_EQ(s.ReadBlocks(1), refusal);
  // The sensor description belongs to the stream and not to a run, so it still lists both sensors
  // after the tear-down.
  EXPECT_EQ(s.stream.GetSensorDescription()->GetSensorIndexes().size(), 2u);
}

TEST(ZqUsbSensorStreamGen1, SetsUpTheConfiguredIsochronousTransfersAndTearsThemDown) {
  ZqLogCapture log;
  auto array = MakeSimulatedArray();
  Stream s(array, kIsoEndpoint, true);
  s.stream.SetupStream();
  // One context per configured transfer. After the tear-down the count must be back at 0, or
  // transfers would still be pending on a stream that has ended.
  EXPECT_EQ(array->IsoContextCount(), 2u);
  // An isochronous set-up clears the halt on its endpoint once.
  EXPECT_EQ(array->ClearedHalts(), (std::vector<uint8_t>{0x89}));
  EXPECT_EQ(log.Count("[Sensor] Setting up USB iso: 2 transfers, frame count 8, micro frames 2."), 1u);
  s.stream.TeardownStream();
  EXPECT_EQ(array->IsoContextCount(), 0u);
}

TEST(ZqUsbSensorStreamGen1, DecodesTheArraysValuesOverBulkReads) {
  for (uint8_t version : {4, 5}) {
    // Cast to int so that the trace shows a number; a uint8_t would print as a character.
    SCOPED_TRACE(int(version));
    ZqScopedWallClock clock(kNowSeconds);
    ZqLogCapture log;
    auto array = MakeSimulatedArray();
    Endpoint endpoint;
    endpoint.ServeBulk(*array, kBulkEndpoint.address);
    endpoint.Queue(StreamOf(version, Readings(300)));
    Stream s(array, kBulkEndpoint, false);
    s.stream.SetupStream();
    // Reading starts once the endpoint has handed out all its bytes, so a slow poll thread cannot
    // cause time-outs in the reader.
    ASSERT_TRUE(endpoint.WaitUntilDrained());
    // 300 readings give 299 blocks, since the first temperature record publishes nothing.
    EXPECT_EQ(s.ReadBlocks(299), "<no exception>");
    EXPECT_EQ(s.blocks, ExpectedBlocks(300));
    endpoint.Stop();
    s.stream.TeardownStream();
    EXPECT_EQ(log.Count("SENSOR Packet loss"), 0u);
  }
}

TEST(ZqUsbSensorStreamGen1, DecodesTheArraysValuesOverIsochronousTransfers) {
  // Packets need not line up with transfers: a size of 1 splits every packet into single bytes,
  // while larger ones put several packets or parts of them into one transfer. The blocks must be
  // the same each time.
  for (size_t transferSize : {1, 1024, 3000, 16384}) {
    SCOPED_TRACE(transferSize);
    ZqScopedWallClock clock(kNowSeconds);
    ZqLogCapture log;
    auto array = MakeSimulatedArray();
    Stream s(array, kIsoEndpoint, true, kOneIsoTransfer);
    s.stream.SetupStream();
    Endpoint endpoint;
    endpoint.Queue(StreamOf(5, Readings(200)));
    EXPECT_GT(endpoint.DeliverIso(*array, kIsoEndpoint.address, transferSize), 0u);
    EXPECT_EQ(s.ReadBlocks(199), "<no exception>");
    EXPECT_EQ(s.blocks, ExpectedBlocks(200));
    s.stream.TeardownStream();
    EXPECT_EQ(log.Count("SENSOR Packet loss"), 0u);
  }
}

TEST(ZqUsbSensorStreamGen1, CountsOnlyTheBytesAShortBulkReadDelivered) {
  // The rest of a cut read's chunk holds stale bytes: here the stream's first packet again, which
  // would decode as a second, older copy of its records.
  const Bytes stream = StreamOf(5, Readings(150));
  const Bytes stale = Endpoint::Join(Endpoint::Packets(5, Readings(2), 3));
  // Each number is the byte count that one read delivers. {1, 2047} realigns to 2048 after two
  // reads, {0, 0, 2048, 5} starts with two empty reads, and the last case stays short four times
  // in a row.
  const std::vector<std::vector<int32_t>> cutsOfEachCase = {
      {100}, {1, 2047}, {0, 0, 2048, 5}, {1000, 1000, 1000, 1000}};
  for (const auto& cuts : cutsOfEachCase) {
    SCOPED_TRACE(testing::PrintToString(cuts));
    ZqScopedWallClock clock(kNowSeconds);
    ZqLogCapture log;
    auto array = MakeSimulatedArray();
    Endpoint endpoint;
    endpoint.ServeBulk(*array, kBulkEndpoint.address);
    // Cuts are queued before the set-up, because the poll thread may start reading as soon as the
    // stream is set up.
    for (int32_t cut : cuts) endpoint.CutNextRead(cut, stale);
    endpoint.Queue(stream);
    Stream s(array, kBulkEndpoint, false);
    s.stream.SetupStream();
    ASSERT_TRUE(endpoint.WaitUntilDrained());
    EXPECT_EQ(s.ReadBlocks(149), "<no exception>");
    EXPECT_EQ(s.blocks, ExpectedBlocks(150));
    endpoint.Stop();
    s.stream.TeardownStream();
    EXPECT_EQ(log.Count("SENSOR Packet loss"), 0u);
    EXPECT_GE(log.Count("Faulty read size"), 1u) << "repeated lines are logged once";
  }
}

TEST(ZqUsbSensorStreamGen1, KeepsBulkBytesInStreamOrderAcrossShortReadsAndWraps) {
  // Three rings' worth through reads cut at odd sizes, so that chunks stop fitting before the
  // ring's end at changing places. The reader takes exactly what the writer has stored.
  ZqLogCapture log;
  auto array = MakeSimulatedArray();
  Endpoint endpoint;
  endpoint.ServeBulk(*array, kBulkEndpoint.address);
  // Longer than three rings, so the writer has to wrap more than once. Patterned bytes reveal a
  // lost, repeated or misplaced chunk, which equal bytes would hide.
  const Bytes stream = zqtest::PatternBytes(3 * Impl::kRingCapacity + 5000, 7);
  const std::vector<int32_t> pattern = {2048, 1000, 2048, 2048, 777, 1, 2048, 0, 2048, 1500, 2047};
  // Eleven reads in a cycle deliver 15565 bytes, which is no multiple of 2048, so the place where
  // a chunk no longer fits shifts from one lap to the next.
  for (int i = 0; i < 400; ++i) endpoint.CutNextRead(pattern[i % pattern.size()], {0xEE});
  // Holds everything back until the loop grants it; otherwise the poll thread could run ahead of
  // the reader right after the set-up.
  endpoint.AllowUpTo(0);
  endpoint.Queue(stream);
  auto impl = MakeImpl(array, kBulkEndpoint, false, NoWaits());
  impl->SetupStream();
  bool wrappedShort = false;
  for (size_t taken = 0; taken < stream.size();) {
    // Grants at most 20000 more bytes and takes them all before the next grant, so the writer does
    // not overrun unread data. The last round grants what is left.
    const size_t allowed = std::min(stream.size(), taken + 20000);
    endpoint.AllowUpTo(allowed);
    ASSERT_TRUE(endpoint.WaitUntilDrained());
    {
      // The poll thread changes mRingEnd, so it is read under the ring's mutex.
      std::lock_guard<std::mutex> lock(impl->mRingCondition.GetMutex());
      // An end other than the capacity shows that the writer went back to the start early because
      // a chunk did not fit. The flag is kept over all rounds, and without it the test could pass
      // while never reaching that case.
      wrappedShort = wrappedShort || impl->mRingEnd != Impl::kRingCapacity;
    }
    const Bytes read = ReadRing(*impl, allowed - taken);
    ASSERT_TRUE(std::equal(read.begin(), read.end(), stream.begin() + static_cast<std::ptrdiff_t>(taken)))
        << "at " << taken;
    taken = allowed;
  }
  EXPECT_TRUE(wrappedShort);
  endpoint.Stop();
  impl->TeardownStream();
  EXPECT_GE(log.Count("Faulty read size"), 1u);
}

TEST(ZqUsbSensorStreamGen1, ServesRingReadsOfUpTo2048Bytes) {
  auto impl = MakeImpl(MakeSimulatedArray(), kIsoEndpoint, true, NoWaits());
  impl->SetupStream();
  const Bytes written = zqtest::PatternBytes(4096, 3);
  WriteIso(*impl, written);
  Bytes read(2049);
  // The return value is the ring position where the read began, here 0, and not a byte count.
  EXPECT_EQ(impl->ReadBytesFromEndpoint(read.data(), 2048), 0);
  EXPECT_TRUE(std::equal(read.begin(), read.begin() + 2048, written.begin()));
  EXPECT_EQ(ZqErrorText<ZqException>([&] { impl->ReadBytesFromEndpoint(read.data(), 2049); }),
            "int64_t ZqUsbSensorStreamGen1_Impl::ReadBytesFromEndpoint(uint8_t *, int64_t) Read size above '2048' is "
            "not allowed. Request size: '2049'");
  EXPECT_EQ(impl->mReadPosition, 2048) << "a refused read takes nothing";
  impl->TeardownStream();
}

TEST(ZqUsbSensorStreamGen1, ReadsAcrossTheEndOfTheRingInStreamOrder) {
  struct Case {
    int64_t before;  // bytes taken before the read that crosses the end
    int64_t length;
  };
  const int64_t ring = Impl::kRingCapacity;
  // The bytes left before the end are 100, 1, 2048 and 2047. The first read takes 100 from the end
  // and 150 from the start, leaving the position at 150. The third ends exactly at the end, and
  // the last needs one byte from the start.
  for (const Case c : {Case{ring - 100, 250}, Case{ring - 1, 2048}, Case{ring - 2048, 2048}, Case{ring - 2047, 2048}}) {
    SCOPED_TRACE(c.before);
    auto impl = MakeImpl(MakeSimulatedArray(), kIsoEndpoint, true, NoWaits());
    impl->SetupStream();
    const Bytes stream = zqtest::PatternBytes(static_cast<size_t>(c.before + c.length), 5);
    WriteIso(*impl, Bytes(stream.begin(), stream.begin() + c.before));
    // Moves the read position up to c.before, so that the next write may wrap over bytes already
    // taken.
    ReadRing(*impl, static_cast<size_t>(c.before));
    WriteIso(*impl, Bytes(stream.begin() + c.before, stream.end()));
    Bytes read(static_cast<size_t>(c.length));
    EXPECT_EQ(impl->ReadBytesFromEndpoint(read.data(), c.length), c.before % ring);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), stream.begin() + c.before));
    // A read that ends at the end of the ring leaves the position there.
    const int64_t end = c.before + c.length;
    EXPECT_EQ(impl->mReadPosition, end > ring ? end - ring : end) << "the bytes taken from the start";
    impl->TeardownStream();
  }
}

TEST(ZqUsbSensorStreamGen1, KeepsTheEndOfAnIsochronousTransferLongerThanTheRing) {
  auto impl = MakeImpl(MakeSimulatedArray(), kIsoEndpoint, true, NoWaits());
  impl->SetupStream();
  const Bytes transfer = zqtest::PatternBytes(static_cast<size_t>(Impl::kRingCapacity) + 1696, 9);
  WriteIso(*impl, transfer);
  // A transfer of capacity + 1696 bytes wraps once, so writing stops at 1696. Reading from
  // position 0 then yields the transfer's last 1696 bytes, which replaced its first ones.
  EXPECT_EQ(impl->mWritePosition, 1696);
  EXPECT_EQ(ReadRing(*impl, 1696), Bytes(transfer.end() - 1696, transfer.end()));
  impl->TeardownStream();
}

TEST(ZqUsbSensorStreamGen1, WaitsForTheFirstBytesOfEachSetupInsteadOfTakingUnwrittenOnes) {
  auto impl = MakeImpl(MakeSimulatedArray(), kIsoEndpoint, true, NoWaits());
  // The first run leaves 5000 - 3000 = 2000 unread bytes. In the second, both positions must be 0
  // again and a read must time out, and not hand out those leftovers.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    impl->SetupStream();
    EXPECT_EQ(impl->mReadPosition, 0);
    EXPECT_EQ(impl->mWritePosition, 0);
    Bytes read(1);
    EXPECT_EQ(ZqErrorText<ReadException>([&] { impl->ReadBytesFromEndpoint(read.data(), 1); }), "Timeout");
    // Leave bytes behind for the next set-up to forget.
    WriteIso(*impl, zqtest::PatternBytes(5000, 1));
    ReadRing(*impl, 3000);
    impl->TeardownStream();
  }
}

TEST(ZqUsbSensorStreamGen1, DecodesTheNewRunAfterASecondSetup) {
  // The first run ends inside a packet; the second starts with a packet of its own.
  ZqScopedWallClock clock(kNowSeconds);
  ZqLogCapture log;
  // A ring that runs dry takes the stream down, which ends a read that would wait for ever.
  std::shared_ptr<Impl> impl;
  // Declared first and assigned afterwards, because the callback refers to impl. It captures the
  // variable by reference; a copy of the pointer inside the callback would keep the object alive
  // through itself.
  impl = MakeImpl(MakeSimulatedArray(), kIsoEndpoint, true, NoWaits(), [&](std::string) { impl->TeardownStream(); });
  std::vector<Block> blocks;
  auto readBlocks = [&](size_t count) {
    return ZqErrorText<std::exception>([&] {
      while (blocks.size() < count) {
        impl->ReadNextSensorBlock(
            [&](ZqTimestamp time, std::shared_ptr<ZqDataBlock> data) { blocks.push_back(BlockOf(time, data)); });
      }
    });
  };
  impl->SetupStream();
  const Bytes first = StreamOf(5, Readings(20));
  // Half the stream leaves a partial packet behind. If it outlived the tear-down, the second run's
  // first packet would be joined to it and fail to decode.
  WriteIso(*impl, Endpoint::Cut(first, first.size() / 2));
  ASSERT_EQ(readBlocks(5), "<no exception>");
  impl->TeardownStream();

  blocks.clear();
  impl->SetupStream();
  // The same readings again, so the time stamps go back to the start; nothing remembered from the
  // first run may reject them as old.
  WriteIso(*impl, StreamOf(5, Readings(20)));
  EXPECT_EQ(readBlocks(19), "<no exception>");
  EXPECT_EQ(blocks, ExpectedBlocks(20));
  // The error callback may already have taken the stream down if the ring ran dry.
  if (impl->IsRunning()) impl->TeardownStream();
  EXPECT_EQ(log.Count("SENSOR Packet loss"), 0u);
}

TEST(ZqUsbSensorStreamGen1, CallsTheErrorCallbackFromTheFourthTimeOutWithinFiveSeconds) {
  struct Case {
    const char* name;
    std::vector<int> secondsBefore;   // before each time-out
    std::vector<size_t> callingBack;  // the time-outs (from 1) that call back
  };
  // The count goes up with each time-out and starts again when more than five seconds have passed
  // since the previous one; exactly five still counts on. In the third case the pause makes the
  // fourth time-out the first of a new count, so the seventh is its fourth. A callback does not
  // reset the count: in the first case the fifth and sixth call back too.
  const std::vector<Case> cases = {
      {"one second apart", {1, 1, 1, 1, 1, 1}, {4, 5, 6}},
      {"five seconds apart", {5, 5, 5, 5}, {4}},
      {"a pause of six seconds", {1, 1, 1, 6, 1, 1, 1}, {7}},
      {"after construction", {6, 1, 1, 1}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqLogCapture log;
    auto now = std::chrono::steady_clock::time_point();
    ZqUsbSensorStreamTiming timing = NoWaits();
    // The stream reads this variable through the lambda, so advancing it moves the stream's clock
    // without sleeping. It is declared before impl and so outlives it.
    timing.steadyNow = [&] { return now; };
    std::vector<std::string> callbacks;
    // Unlike in Stream, this callback does not take the stream down, so the time-outs after the
    // first call can be observed as well.
    auto impl = MakeImpl(MakeSimulatedArray(), kIsoEndpoint, true, timing,
                         [&](std::string text) { callbacks.push_back(text); });
    impl->SetupStream();
    std::vector<size_t> calledBack;
    for (size_t i = 0; i < c.secondsBefore.size(); ++i) {
      now += std::chrono::seconds(c.secondsBefore[i]);
      const size_t before = callbacks.size();
      Bytes read(1);
      EXPECT_EQ(ZqErrorText<ReadException>([&] { impl->ReadBytesFromEndpoint(read.data(), 1); }), "Timeout");
      if (callbacks.size() > before) calledBack.push_back(i + 1);
    }
    EXPECT_EQ(calledBack, c.callingBack);
    for (const std::string& text : callbacks) EXPECT_EQ(text, "Too many SENSOR read ring buffer errors, " + kLabel);
    EXPECT_EQ(log.Count("SENSOR read ring buffer error: " + kLabel + "->EP:9 : Timed out"), c.secondsBefore.size());
    impl->TeardownStream();
  }
}

TEST(ZqUsbSensorStreamGen1, EndsAWaitingReadWithCancelAtTeardown) {
  // With the ring wait of 2 s, "Cancel" (not "Timeout") shows that the reader did not wait it
  // out, whether it was waiting when the tear-down came or began to wait afterwards.
  auto impl = MakeImpl(MakeSimulatedArray(), kIsoEndpoint, true, ZqUsbSensorStreamTiming());
  impl->SetupStream();
  std::string ended;
  std::thread reader([&] {
    Bytes read(10);
    // Written by the reader and examined after join, so it needs no lock.
    ended = ZqErrorText<ReadException>([&] { impl->ReadBytesFromEndpoint(read.data(), 10); });
  });
  impl->TeardownStream();
  reader.join();
  EXPECT_EQ(ended, "Cancel");
}

TEST(ZqUsbSensorStreamGen1, TellsTheReadingThreadsErrorCallbackWhenTheRingStaysEmpty) {
  ZqLogCapture log;
  std::shared_ptr<Impl> impl;
  std::vector<std::thread::id> callingThreads;
  // Runs inside ReadNextSensorBlock, on the thread that is reading. The tear-down must therefore
  // work from within a read, without waiting for that read to end.
  impl = MakeImpl(MakeSimulatedArray(), kIsoEndpoint, true, NoWaits(), [&](std::string) {
    callingThreads.push_back(std::this_thread::get_id());
    impl->TeardownStream();
  });
  impl->SetupStream();
  EXPECT_EQ(
      ZqErrorText<ZqException>([&] { impl->ReadNextSensorBlock([](ZqTimestamp, std::shared_ptr<ZqDataBlock>) {}); }),
      "Stream taken down");
  EXPECT_EQ(callingThreads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
  // Three time-outs are retried inside the one call; the fourth calls back, and the tear-down
  // turns the read into "Stream taken down".
  EXPECT_EQ(log.Count("SENSOR read ring buffer error"), 4u);
  EXPECT_EQ(log.Count("SENSOR Packet loss"), 0u) << "read failures are no packet loss";
}

// A bulk endpoint that fails every read with an I/O error until `failures` reads have failed,
// and then holds the next read until released. The wall clock jumps by `jumpSeconds` at the
// read given.
class FailingEndpoint {
 public:
  FailingEndpoint(ZqSimulatedArrayController& array, int failures, int jumpAt, int jumpSeconds,
                  ZqScopedWallClock& clock) {
    // The handler keeps this and a reference to the clock, so both must outlive the stream's
    // polling. reads_ counts from 1, so a jumpAt of 0 means that the clock never jumps.
    array.OnBulk(kBulkEndpoint.address, [=, this, &clock](uint8_t, unsigned char*, int32_t) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++reads_;
      if (reads_ == jumpAt) clock.Advance(jumpSeconds);
      if (reads_ <= failures) return static_cast<int>(LIBUSB_ERROR_IO);
      // The one condition variable serves both directions: it tells the test that a read is held,
      // and later tells that read that it was released. Reads after the release return a time-out
      // at once.
      held_.notify_all();
      held_.wait(lock, [&] { return released_; });
      return static_cast<int>(LIBUSB_ERROR_TIMEOUT);
    });
  }
  // Waits until the read after the failures is held: every failure has been handled.
  bool WaitUntilHeld(int failures) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives false after 20 s, so that a poll thread that stopped reading fails the test and does
    // not hang it.
    return held_.wait_for(lock, std::chrono::seconds(20), [&] { return reads_ > failures; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    held_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable held_;
  int reads_ = 0;
  bool released_ = false;
};

TEST(ZqUsbSensorStreamGen1, ReportsTheEleventhPollErrorOfAMinute) {
  struct Case {
    const char* name;
    int failures;
    int jumpAt;  // the read before which the clock jumps
    int jumpSeconds;
    size_t reports;
  };
  // A report comes with the eleventh error and restarts the count, so 22 errors give two. A jump
  // of 61 s at read 5 drops the first four errors: of 11, seven remain, too few, while of 16,
  // twelve remain, enough for one. At exactly 60 s the old errors still count.
  const std::vector<Case> cases = {
      {"eleven errors", 11, 0, 0, 1},
      {"ten errors", 10, 0, 0, 0},
      {"twenty-two errors", 22, 0, 0, 2},
      {"eleven errors over more than a minute", 11, 5, 61, 0},
      {"eleven errors over exactly a minute", 11, 5, 60, 1},
      {"sixteen errors after a minute", 16, 5, 61, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqScopedWallClock clock(kNowSeconds);
    ZqLogCapture log;
    auto array = MakeSimulatedArray();
    FailingEndpoint endpoint(*array, c.failures, c.jumpAt, c.jumpSeconds, clock);
    auto impl = MakeImpl(array, kBulkEndpoint, false, NoWaits());
    impl->SetupStream();
    // The next read begins only after the previous failure was handled, so all log lines exist by
    // the time they are counted.
    ASSERT_TRUE(endpoint.WaitUntilHeld(c.failures));
    EXPECT_EQ(log.Count("Too many sensor errors"), c.reports);
    EXPECT_EQ(log.Count("Too many sensor errors : 11"), c.reports);
    EXPECT_EQ(log.Count("void ZqUsbSensorStreamGen1_Impl::SensorPollThread(): Sensor endpoint failed because: "
                        "LIBUSB_ERROR_IO"),
              static_cast<size_t>(c.failures));
    // Must come before the tear-down, or the poll thread would still be blocked in the held read.
    endpoint.Release();
    impl->TeardownStream();
  }
}

TEST(ZqUsbSensorStreamGen1, ClearsAStalledEndpointAndReadsOn) {
  ZqScopedWallClock clock(kNowSeconds);
  ZqLogCapture log;
  auto array = MakeSimulatedArray();
  Endpoint endpoint;
  endpoint.ServeBulk(*array, kBulkEndpoint.address);
  endpoint.Queue(StreamOf(5, Readings(300)));
  Endpoint::StallRead(*array, kBulkEndpoint.address, 2);
  auto impl = MakeImpl(array, kBulkEndpoint, false, NoWaits());
  impl->SetupStream();
  ASSERT_TRUE(endpoint.WaitUntilDrained());
  std::vector<Block> blocks;
  while (blocks.size() < 299) {
    impl->ReadNextSensorBlock(
        [&](ZqTimestamp time, std::shared_ptr<ZqDataBlock> data) { blocks.push_back(BlockOf(time, data)); });
  }
  // Complete and in order: the stalled read costs no bytes, because polling goes on where it
  // stopped.
  EXPECT_EQ(blocks, ExpectedBlocks(300));
  endpoint.Stop();
  impl->TeardownStream();
  EXPECT_EQ(
      log.Count("void ZqUsbSensorStreamGen1_Impl::SensorPollThread(): Sensor endpoint is stalled: LIBUSB_ERROR_PIPE"),
      1u);
  EXPECT_EQ(log.Count("Sensor endpoint stall cleared."), 1u);
  // The single entry is the answer to the stall. Unlike the isochronous set-up, the bulk set-up
  // adds none of its own.
  EXPECT_EQ(array->ClearedHalts(), (std::vector<uint8_t>{kBulkEndpoint.address}));
  EXPECT_FALSE(array->IsHalted(kBulkEndpoint.address));
}

TEST(ZqUsbSensorStreamGen1, RetriesAfterTheArrayLeftTheBusUntilTornDown) {
  ZqLogCapture log;
  auto array = MakeSimulatedArray();
  // The array is gone before the set-up, which must succeed nevertheless; the poll thread is the
  // one that meets the error.
  Endpoint::Unplug(*array);
  auto impl = MakeImpl(array, kBulkEndpoint, false, NoWaits());
  impl->SetupStream();
  const std::string warning =
      "void ZqUsbSensorStreamGen1_Impl::SensorPollThread(): Device seems to have been disconnected: Device removed";
  // Twenty warnings are well beyond the eleven errors that would otherwise bring a report, so the
  // zero expected below means something.
  ASSERT_TRUE(ZqWaitUntil([&] { return log.Count(warning) >= 20; }));
  impl->TeardownStream();
  EXPECT_EQ(log.Count("Too many sensor errors"), 0u) << "a missing device restarts the error count";
}

}  // namespace

}  // namespace zq_usb_sensor_stream_gen1_test
