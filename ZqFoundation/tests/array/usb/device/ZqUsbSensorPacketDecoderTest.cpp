/*
 * Feeds hand-built byte streams to ZqUsbSensorPacketDecoder and checks the blocks, call results,
 * refusals and log lines that come out. Packets come from the simulated endpoint; Decode plays
 * them through a RingOfBytes until the bytes run out and gathers the outcome in a Decoded. Fixture
 * sets the host's clock before it builds the decoder, because a first record is judged by that
 * clock. The decoder keeps state between calls, so the order of packets matters: a faulty one put
 * first uses up the one failure that is not logged. The last test decodes nothing and checks only
 * that construction is refused.
 */
#include <zqf/array/usb/device/ZqUsbSensorPacketDecoder.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>

#include "array/usb/device/ZqSimulatedUsbSensorEndpoint.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace zq_usb_sensor_packet_decoder_test {

namespace {

using Endpoint = ZqSimulatedUsbSensorEndpoint;
using Fault = ZqSimulatedUsbSensorEndpoint::PacketFault;
using Bytes = std::vector<uint8_t>;

// Times here are counted in nanoseconds; these two constants keep the cases readable.
constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;
constexpr int64_t kNowSeconds = 1700000000;
// Records start five seconds before the host's clock, which stands still.
const ZqTimestamp kStart((kNowSeconds - 5) * kSecond);
// Has to agree with the name "usb:test" and the number 3 that Fixture hands to the decoder; if
// either changes, the counts of expected reports drop to zero.
const std::string kLossPrefix = "SENSOR Packet loss: usb:test->EP:3 : ";

// Takes an offset from kStart, which may be negative: At(-5 * kSecond) lies 10 s before the host's
// clock, At(5 * kSecond) exactly on it.
ZqTimestamp At(int64_t nanoseconds) { return ZqTimestamp(kStart.GetNanoSeconds() + nanoseconds); }

// Sensors as a generation-1 array names them; version-4 record starts are found by callback
// bytes 1 and 0.
const ZqSimulatedSensor kTemperature{10, 1, 0, 2, true};
const ZqSimulatedSensor kAccelerometerX{1, 1, 0, 2, true};
// The last two fields are the data size in bytes and whether the value is big-endian, so this is
// the six-byte, little-endian sensor of the set.
const ZqSimulatedSensor kRpm{11, 1, 0, 6, false};
// Id 99 is in none of the descriptions built here, so its records move the record time on without
// changing a value.
const ZqSimulatedSensor kUnknown{99, 1, 0, 2, true};

// The ring of a stream that holds `bytes` and then nothing more: the read after the last byte
// fails with "Cancel" and takes the stream down. Reads above 2048 bytes are refused.
class RingOfBytes : public ZqUsbSensorPacketDecoder::ByteSource {
 public:
  explicit RingOfBytes(Bytes bytes) : bytes_(std::move(bytes)) {}

  // Hands out the full length or throws; there are no short reads. Both refusals come before the
  // position moves, so a failed read consumes nothing. The returned value is the position before
  // the read, in the same units that RestoreReadPosition takes.
  int64_t ReadBytesFromEndpoint(uint8_t* destination, int64_t length) override {
    if (length > ZqUsbSensorPacketDecoder::kLargestRead) throw ZqException("read size refused");
    // Also taken when some bytes are left but fewer than asked for; those bytes are then not
    // delivered. Nothing sets running_ back to true, so a ring serves for one run only.
    if (position_ + length > static_cast<int64_t>(bytes_.size())) {
      running_ = false;
      throw ZqUsbSensorPacketDecoder::ZqUsbDataReadException("Cancel");
    }
    std::memcpy(destination, bytes_.data() + position_, static_cast<size_t>(length));
    const int64_t start = position_;
    position_ += length;
    return start;
  }
  // Rewinds to a position the decoder got from an earlier read; the value is stored without a
  // range check.
  void RestoreReadPosition(int64_t position) override { position_ = position; }
  bool IsRunning() const override { return running_; }

 private:
  Bytes bytes_;
  int64_t position_ = 0;
  bool running_ = true;
};

struct Block {
  int64_t time;  // after kStart
  std::vector<double> values;
};

// Outcome of one run. A call that throws adds nothing to results or calls, so those two stay equal
// in length and share their index; blocks published before the throw are still in blocks.
struct Decoded {
  std::vector<Block> blocks;
  std::vector<bool> results;                // DecodeNextPacket, call by call
  std::vector<std::vector<int64_t>> calls;  // the times published by each call
  std::vector<std::string> refusals;        // texts of the exceptions other than the end
};

// Decodes the bytes until the ring runs dry. Two trailing packets without records let the last
// packet of the bytes be decoded (a packet is decoded once the next header has arrived), and the
// first of them the record carried out of it.
Decoded Decode(ZqUsbSensorPacketDecoder& decoder, const Bytes& bytes, uint8_t trailerVersion = 5) {
  // Eight zero bytes hold no record. The trailer's version matters because the record carried out
  // of the last packet is decoded with the trailer: runs that end in version-4 packets pass 4.
  const Bytes trailer = Endpoint::Packet(trailerVersion, Bytes(8, 0));
  RingOfBytes ring(Endpoint::Join({bytes, trailer, trailer}));
  Decoded run;
  // Left only through the exception that marks the end of the stream; a false result is recorded
  // like a true one and decoding goes on.
  for (;;) {
    // Declared inside the loop so that each call starts with an empty list, which lets the tests
    // tell which call published which block.
    std::vector<int64_t> published;
    try {
      const bool result = decoder.DecodeNextPacket(ring, [&](ZqTimestamp time, std::shared_ptr<ZqDataBlock> block) {
        const auto* values = static_cast<const double*>(block->Data());
        // Size counts bytes, and a block holds one double per value of the decoder. The values are
        // copied into the run, so the block need not outlive the callback.
        EXPECT_EQ(block->Size(), decoder.GetValueCount() * sizeof(double));
        run.blocks.push_back({time.GetNanoSeconds() - kStart.GetNanoSeconds(),
                              std::vector<double>(values, values + block->Size() / sizeof(double))});
        published.push_back(run.blocks.back().time);
      });
      run.results.push_back(result);
      run.calls.push_back(published);
    } catch (const ZqException& e) {
      // The ring itself throws "Cancel"; the run ends on the text the decoder raises once the ring
      // has stopped. Other texts are kept and the next call is made on the same ring, which shows
      // whether the decoder recovers.
      if (std::string(e.what()) == "Stream taken down") return run;
      run.refusals.push_back(e.what());
    }
  }
}

// Reduces a run to its block times, for tests in which the values do not matter.
std::vector<int64_t> TimesOf(const Decoded& run) {
  std::vector<int64_t> times;
  for (const Block& block : run.blocks) times.push_back(block.time);
  return times;
}

// One record of an unknown sensor per time: nothing but timing.
std::vector<ZqSimulatedSensorReading> Ticks(const std::vector<int64_t>& times) {
  std::vector<ZqSimulatedSensorReading> readings;
  for (int64_t time : times) readings.push_back({At(time), kUnknown, 0});
  return readings;
}

// An entry holds the sensor, scale, offset and raw default, published as raw * scale + offset: the
// standard entry gives -400 * 0.0625 + 25 = 0 until a record arrives.
struct Fixture {
  explicit Fixture(std::vector<ZqSimulatedSensorEntry> entries = {{kTemperature, 0.0625, 25.0, -400.0}},
                   ZqUsbSensorPacketDecoder::SteadyClock clock = {})
      : description(MakeSimulatedSensorDescription(entries)), decoder(*description, "usb:test", 3, std::move(clock)) {}

  // Members are initialised in this order, whatever the initialiser list says: the clock has to
  // stand still before the decoder exists, and the decoder is built from the description.
  // Destruction runs the other way round, so the description outlives the decoder.
  ZqScopedWallClock wallClock{kNowSeconds};
  std::shared_ptr<SensorDescription> description;
  ZqUsbSensorPacketDecoder decoder;
};

// A packet that fails silently, so that the reports of the checks under test are logged.
Bytes SilentFirstFailure() { return Endpoint::Packet(5, Bytes(30, 0x11), Fault::PacketChecksum); }

// Both versions should give the same scaling: raw -16 becomes -16 * 0.0625 + 25 = 24, raw -8192
// becomes -8192 / 16384 = -0.5. The block at 10 ms already holds the value of the record that
// triggers it. The record at 25 ms comes 4 ms after the block at 21 ms, so its 32767 must not
// appear.
TEST(ZqUsbSensorPacketDecoder, DecodesVersion4And5PacketsIntoScaledBlocks) {
  const std::vector<ZqSimulatedSensorEntry> entries = {
      {kTemperature, 0.0625, 25.0, -400.0}, {kAccelerometerX, 1.0 / 16384, 0.0, 0.0}, {kRpm, 1.0, 0.0, 0.0}};
  struct Case {
    uint8_t version;
    std::vector<ZqSimulatedSensorReading> readings;
    std::vector<Block> expected;
  };
  const std::vector<Case> cases = {
      {5,
       {{At(0), kTemperature, 400},
        {At(2 * kMs), kAccelerometerX, 16384},
        {At(4 * kMs), kRpm, 1000},
        {At(10 * kMs), kTemperature, -16},
        {At(15 * kMs), kAccelerometerX, -8192},
        {At(21 * kMs), kRpm, int64_t(1) << 40},
        {At(25 * kMs), kTemperature, 32767}},
       {{10 * kMs, {24.0, 1.0, 1000.0}}, {21 * kMs, {24.0, -0.5, std::ldexp(1.0, 40)}}}},
      // Version-4 value fields hold 4 bytes: the 6-byte sensor keeps its default.
      {4,
       {{At(0), kTemperature, 400},
        {At(2 * kMs), kAccelerometerX, 16384},
        {At(4 * kMs), kRpm, 1000},
        {At(10 * kMs), kTemperature, -16},
        {At(15 * kMs), kAccelerometerX, -8192},
        {At(21 * kMs), kTemperature, 8},
        {At(25 * kMs), kTemperature, 32767}},
       {{10 * kMs, {24.0, 1.0, 0.0}}, {21 * kMs, {25.5, -0.5, 0.0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.version));
    // The way records are spread over packets must not change the result: 1 puts each in its own
    // packet, 7 puts the whole list into one.
    for (size_t recordsPerPacket : {1, 2, 3, 7}) {
      SCOPED_TRACE(recordsPerPacket);
      ZqLogCapture log;
      Fixture fixture(entries);
      const Decoded run = Decode(fixture.decoder,
                                 Endpoint::Join(Endpoint::Packets(c.version, c.readings, recordsPerPacket)), c.version);
      ASSERT_EQ(run.blocks.size(), c.expected.size());
      for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(run.blocks[i].time, c.expected[i].time) << i;
        // Exact comparison of doubles works because the scales are powers of two, so the products
        // carry no rounding error.
        EXPECT_EQ(run.blocks[i].values, c.expected[i].values) << i;
      }
      EXPECT_EQ(log.Count("SENSOR Packet loss"), 0u);
    }
  }
}

// The first record only opens the period. The next period counts from the published record, not
// from a fixed grid: after 12 ms the record at 20 ms is just 8 ms later and is passed over, and 24
// ms publishes.
TEST(ZqUsbSensorPacketDecoder, PublishesAtMostOneBlockPer10MsOfRecordTime) {
  struct Case {
    std::vector<int64_t> records;
    std::vector<int64_t> published;
  };
  const std::vector<Case> cases = {
      {{0}, {}},
      {{0, 10 * kMs - 1}, {}},
      {{0, 10 * kMs}, {10 * kMs}},
      {{0, 0, 0}, {}},
      {{0, 4 * kMs, 8 * kMs, 12 * kMs, 16 * kMs, 20 * kMs, 24 * kMs}, {12 * kMs, 24 * kMs}},
      {{0, 9 * kMs, 10 * kMs, 19 * kMs, 20 * kMs, 31 * kMs}, {10 * kMs, 20 * kMs, 31 * kMs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.records));
    Fixture fixture;
    EXPECT_EQ(TimesOf(Decode(fixture.decoder, Endpoint::Join(Endpoint::Packets(5, Ticks(c.records), 2)))), c.published);
  }
}

TEST(ZqUsbSensorPacketDecoder, ARecordWellBeforeThePublishedOneStartsANewPeriod) {
  // A record time failure (2 s after the previous record) makes the next record count against
  // the host's clock again, which lets it lie before the last published block (10 ms); the
  // period then starts from it (5 ms), so that 15 ms publishes. One record to a packet: each is
  // decoded with the next packet, and the failure costs the packet after the failing record.
  Fixture fixture;
  // Traced: 0 opens the period, 10 ms publishes, the first 2 s record fails and the second is lost
  // with its packet. 5 ms is accepted and reopens the period, so 15 ms is a full 10 ms later. Were
  // the period still counted from 10 ms, 15 ms would publish nothing.
  const auto packets =
      Endpoint::Packets(5, Ticks({0, 10 * kMs, 2 * kSecond, 2 * kSecond, 5 * kMs, 6 * kMs, 15 * kMs, 16 * kMs}), 1);
  EXPECT_EQ(TimesOf(Decode(fixture.decoder, Endpoint::Join(packets))), (std::vector<int64_t>{10 * kMs, 15 * kMs}));
}

// Pins both sides of each limit to the nanosecond. Two records are compared with each other, where
// equal times and a gap of exactly 1 s pass; a first record is compared with the host's clock,
// where anything from 10 s before it up to the clock itself passes.
TEST(ZqUsbSensorPacketDecoder, AcceptsRecordTimesThatFollowWithinOneSecond) {
  const std::string failure = "Timestamp is not strictly increasing and within 1 second margin: ";
  auto text = [](int64_t time) { return At(time).GetFormattedString(9, false, false); };
  struct Case {
    const char* name;
    int64_t first;  // after kStart, which lies 5 s before the host's clock
    int64_t second;
    std::string report;  // empty: both accepted
  };
  const std::vector<Case> cases = {
      {"equal times", 0, 0, ""},
      {"one second later", 0, kSecond, ""},
      {"a nanosecond more", 0, kSecond + 1, failure + "last: " + text(0) + ", new: " + text(kSecond + 1)},
      {"earlier", kMs, kMs - 1, failure + "last: " + text(kMs) + ", new: " + text(kMs - 1)},
      {"first at the host's time", 5 * kSecond, 5 * kSecond, ""},
      {"first after the host's time", 5 * kSecond + 1, 5 * kSecond + 1, failure + "erronous: " + text(5 * kSecond + 1)},
      {"first 10 s before the host's time", -5 * kSecond, -5 * kSecond, ""},
      {"first more than 10 s before", -5 * kSecond - 1, -5 * kSecond - 1,
       failure + "erronous: " + text(-5 * kSecond - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqLogCapture log;
    Fixture fixture;
    // At three records to a packet both readings fit into one, so element 0 is the whole list. The
    // failing packet in front makes a time failure the second failure, which is logged.
    const Bytes bytes = Endpoint::Join({SilentFirstFailure(), Endpoint::Packets(5, Ticks({c.first, c.second}), 3)[0]});
    Decode(fixture.decoder, bytes);
    // The total is checked besides the exact text, so that an additional report of another kind
    // would fail the case.
    EXPECT_EQ(log.Count("SENSOR Packet loss"), c.report.empty() ? 0u : 1u);
    if (!c.report.empty()) {
      EXPECT_EQ(log.Count(kLossPrefix + c.report), 1u);
    }
  }
}

TEST(ZqUsbSensorPacketDecoder, JudgesTheRecordAfterATimeFailureByTheHostsClock) {
  // 3 s after the previous record is refused; the record after it lies 4 s after that previous
  // record but within 10 s of the host's clock, and is accepted.
  ZqLogCapture log;
  Fixture fixture;
  // The 3 s time appears twice because the packet after the failing record is lost; without the
  // duplicate, the 4 s record would be the one lost.
  const auto packets =
      Endpoint::Packets(5, Ticks({0, 3 * kSecond, 3 * kSecond, 4 * kSecond, 4 * kSecond + 10 * kMs}), 1);
  const Decoded run = Decode(fixture.decoder, Endpoint::Join({SilentFirstFailure(), Endpoint::Join(packets)}));
  // The text stops at "last: ", so the two times in the report are not compared here.
  EXPECT_EQ(log.Count(kLossPrefix + "Timestamp is not strictly increasing and within 1 second margin: last: "), 1u);
  // The period opened by the record at 0 survives the failure: 4 s is more than 10 ms later and
  // publishes at once, and the record 10 ms after it publishes again.
  EXPECT_EQ(TimesOf(run), (std::vector<int64_t>{4 * kSecond, 4 * kSecond + 10 * kMs}));
}

// One damaged packet sits between good ones. The expected reports show which check catches the
// damage and that decoding goes on without an exception reaching the caller.
TEST(ZqUsbSensorPacketDecoder, ReportsAFailedCheckAndResynchronisesInTheSameCall) {
  auto recordsAt = [](std::vector<int64_t> times) { return Endpoint::Join(Endpoint::Packets(5, Ticks(times), 3)); };
  // The payload is made of version-5 records whatever version the header states, so the cases with
  // versions 0, 3 and 10 differ from a good packet only in the version.
  auto faulty = [](uint8_t version, Fault fault) {
    return Endpoint::Packet(version,
                            Endpoint::Join({Endpoint::Record(5, {At(35 * kMs), kUnknown, 0}),
                                            Endpoint::Record(5, {At(36 * kMs), kUnknown, 0})}),
                            fault);
  };
  // Overwrites the last byte of the record and repeats that record three times, leaving no intact
  // record in the payload. The packet is built after the change and without a fault, so the record
  // check is the one that objects.
  auto badBracket = [](uint8_t version) {
    Bytes record = Endpoint::Record(version, {At(35 * kMs), kUnknown, 0});
    record.back() = ')';
    return Endpoint::Packet(version, Endpoint::Join({record, record, record}));
  };
  struct Case {
    const char* name;
    Bytes packet;
    std::vector<std::string> reports;
  };
  // A header is checked first as the next header, while the packet before it is handled, and again
  // as the current one once the search has found its sync word. Damage behind the sync word is
  // therefore reported twice; a damaged sync word is not found again and is reported once.
  const std::vector<Case> cases = {
      {"header checksum",
       faulty(5, Fault::HeaderChecksum),
       {"Next header not verified", "Current header not verified"}},
      {"header zero field",
       faulty(5, Fault::HeaderZeroField),
       {"Next header not verified", "Current header not verified"}},
      {"content version 0", faulty(0, Fault::None), {"Next header not verified", "Current header not verified"}},
      {"content version 10", faulty(10, Fault::None), {"Next header not verified", "Current header not verified"}},
      {"sync word", faulty(5, Fault::SyncWord), {"Next header not verified"}},
      {"tail zero field", faulty(5, Fault::TailZeroField), {"Current tail not verified"}},
      {"packet checksum",
       faulty(5, Fault::PacketChecksum),
       {"Data checksum failed, STATE: Filling audio buffer, resyncing."}},
      {"content version 3", faulty(3, Fault::None), {"Sensor Content version not supported"}},
      {"version-5 record", badBracket(5), {"Sensor Content(5) not verified"}},
      {"version-4 record", badBracket(4), {"Sensor Content(4) not verified"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqLogCapture log;
    Fixture fixture;
    const Bytes bytes = Endpoint::Join({SilentFirstFailure(), recordsAt({0, 10 * kMs, 20 * kMs}), c.packet,
                                        recordsAt({50 * kMs, 60 * kMs, 70 * kMs}), recordsAt({75 * kMs})});
    const Decoded run = Decode(fixture.decoder, bytes);
    // Counting the bare prefix makes sure that no reports come besides those listed.
    EXPECT_EQ(log.Count(kLossPrefix), c.reports.size());
    for (const std::string& report : c.reports) EXPECT_EQ(log.Count(kLossPrefix + report), 1u) << report;
    // Every call ended with a decoded packet, and the packets after the fault were decoded.
    ASSERT_FALSE(run.blocks.empty());
    // The record at 70 ms ends its payload and is decoded with the packet that holds 75 ms. 75 ms
    // is only 5 ms later and publishes nothing, so 70 ms is the last block.
    EXPECT_EQ(run.blocks.back().time, 70 * kMs);
    EXPECT_TRUE(run.refusals.empty());
  }
}

// Both runs use the same decoder with a new ring. The good packet after the first failure does not
// bring the silence back: the second run reports its failure.
TEST(ZqUsbSensorPacketDecoder, ReportsOnlyFromTheSecondFailureOn) {
  ZqLogCapture log;
  Fixture fixture;
  const Bytes bad = Endpoint::Packet(5, Bytes(30, 0x11), Fault::PacketChecksum);
  Decode(fixture.decoder, Endpoint::Join({bad, Endpoint::Packets(5, Ticks({0}), 1)[0]}));
  EXPECT_EQ(log.Count("SENSOR Packet loss"), 0u);
  Decode(fixture.decoder, Endpoint::Join({bad, Endpoint::Packets(5, Ticks({0}), 1)[0]}));
  EXPECT_EQ(log.Count(kLossPrefix + "Data checksum failed, STATE: Filling audio buffer, resyncing."), 1u);
}

TEST(ZqUsbSensorPacketDecoder, FindsTheSyncWordWhereverTheReadsCutIt) {
  // The block at 10 ms depends on the first packet. If that were lost, the record at 10 ms would
  // open the period and only 20 ms would be published.
  const Bytes packets = Endpoint::Join(Endpoint::Packets(5, Ticks({0, 10 * kMs, 20 * kMs}), 1));
  // 0 to 40 bytes in front cover more than two passes of 18 bytes, so the sync word starts at
  // every offset within a pass.
  for (size_t garbage = 0; garbage <= 40; ++garbage) {
    SCOPED_TRACE(garbage);
    Fixture fixture;
    Bytes bytes(garbage, 0x53);
    bytes.insert(bytes.end(), packets.begin(), packets.end());
    EXPECT_EQ(TimesOf(Decode(fixture.decoder, bytes)), (std::vector<int64_t>{10 * kMs, 20 * kMs}));
  }
}

TEST(ZqUsbSensorPacketDecoder, GivesUpSynchronisingAfter250MsAndStartsAgain) {
  // The clock advances by `step` at every reading; the sync word of the first packet lies in the
  // given pass of 18 bytes. A pass that ends more than 250 ms after its search began ends the
  // search with "Timeout", match or not, and a new search starts behind it. Losing the first
  // packet loses the block at 10 ms.
  struct Case {
    int64_t stepMs;
    size_t pass;
    std::vector<int64_t> published;
  };
  // With one reading at the start of a search and one after each pass, the second pass ends at
  // twice the step: 2 * 125 = 250 ms is still in time, 2 * 126 = 252 ms is not. At 251 ms the
  // first pass of a search is already late, so the ring runs dry without a decoded packet.
  const std::vector<Case> cases = {
      {0, 3, {10 * kMs, 20 * kMs, 30 * kMs}},
      {100, 2, {10 * kMs, 20 * kMs, 30 * kMs}},
      {125, 2, {10 * kMs, 20 * kMs, 30 * kMs}},
      // Each search keeps one pass: it finds the second packet's sync word in its first pass.
      {126, 2, {20 * kMs, 30 * kMs}},
      {251, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stepMs);
    SCOPED_TRACE(c.pass);
    // Captured by reference and advanced by the clock function, so it has to be declared before
    // the fixture and outlive it. A step of 0 gives a clock that stands still.
    auto now = std::chrono::steady_clock::time_point();
    Fixture fixture({{kTemperature, 1.0, 0.0, 0.0}}, [&] { return now += std::chrono::milliseconds(c.stepMs); });
    // Whole passes of zero bytes in front put the start of the first packet at the start of the
    // chosen pass.
    const Bytes bytes =
        Endpoint::Join({Bytes(18 * (c.pass - 1), 0x00),
                        Endpoint::Join(Endpoint::Packets(5, Ticks({0, 10 * kMs, 20 * kMs, 30 * kMs}), 1))});
    EXPECT_EQ(TimesOf(Decode(fixture.decoder, bytes)), c.published);
  }
}

TEST(ZqUsbSensorPacketDecoder, CarriesTheRecordThatEndsAPayloadIntoTheNextPacket) {
  // Records 10 ms apart, each publishing but the first; a payload of exactly three records
  // decodes two of them and hands the third on.
  for (uint8_t version : {4, 5}) {
    SCOPED_TRACE(int(version));
    Fixture fixture;
    std::vector<int64_t> times;
    for (int i = 0; i < 9; ++i) times.push_back(i * 10 * kMs);
    const Decoded run = Decode(fixture.decoder, Endpoint::Join(Endpoint::Packets(version, Ticks(times), 3)), version);
    ASSERT_GE(run.calls.size(), 3u);
    // Packet one holds 0, 10 and 20 ms: 0 opens the period, 10 publishes and 20 is handed on. The
    // second call then starts with 20 and goes on with 30 and 40, keeping 50 back in turn.
    EXPECT_EQ(run.calls[0], (std::vector<int64_t>{10 * kMs}));
    EXPECT_EQ(run.calls[1], (std::vector<int64_t>{20 * kMs, 30 * kMs, 40 * kMs}));
    EXPECT_EQ(run.calls[2], (std::vector<int64_t>{50 * kMs, 60 * kMs, 70 * kMs}));
    EXPECT_EQ(run.results[0], true);
  }
}

// Here the payload length, not the record length, decides where a packet ends, so a record can
// begin in one packet and finish in another. The records lie 10 ms apart and publish one by one
// after the first, so a lost record would show as a missing time.
TEST(ZqUsbSensorPacketDecoder, DecodesRecordsThatRunAcrossPackets) {
  std::vector<int64_t> times;
  for (int i = 0; i < 40; ++i) times.push_back(i * 10 * kMs);
  for (size_t payload : {23, 37, 50, 101}) {
    SCOPED_TRACE(payload);
    Fixture one;
    const Decoded run = Decode(one.decoder, Endpoint::Join(Endpoint::PacketsOfRecordRun(5, Ticks(times), payload)));
    std::vector<int64_t> expected(times.begin() + 1, times.end());
    EXPECT_EQ(TimesOf(run), expected);
  }
}

TEST(ZqUsbSensorPacketDecoder, ReadsValuesInTheirSensorsByteOrder) {
  struct Case {
    bool bigEndian;
    uint8_t dataSize;
    Bytes field;
    double raw;
  };
  // Two-byte values are signed: FF FE read big-endian is -2. Six-byte values are unsigned: six FF
  // bytes give 2^48 - 1 = 281474976710655, which a double holds exactly.
  const std::vector<Case> cases = {
      {true, 2, {0xFF, 0xFE}, -2.0},
      {false, 2, {0xFE, 0xFF}, -2.0},
      {true, 2, {0x7F, 0xFF}, 32767.0},
      {true, 6, {0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 256.0},
      {false, 6, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, 256.0},
      {false, 6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 281474976710655.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.field));
    const ZqSimulatedSensor sensor{11, 1, 0, c.dataSize, c.bigEndian};
    // Scale 1 and offset 0 publish the raw value itself. The default of 7 equals none of the
    // expected values, so a record that was not read would be noticed.
    Fixture fixture({{sensor, 1.0, 0.0, 7.0}});
    // The record at 10 ms triggers the block. The one at 11 ms is there to be last in the payload,
    // so that it is carried over instead of the 10 ms record.
    const Bytes payload =
        Endpoint::Join({Endpoint::Record(5, At(0), sensor, c.field), Endpoint::Record(5, {At(10 * kMs), kUnknown, 0}),
                        Endpoint::Record(5, {At(11 * kMs), kUnknown, 0})});
    const Decoded run = Decode(fixture.decoder, Endpoint::Packet(5, payload));
    ASSERT_EQ(run.blocks.size(), 1u);
    EXPECT_EQ(run.blocks[0].values, (std::vector<double>{c.raw}));
  }
}

TEST(ZqUsbSensorPacketDecoder, PublishesTheScaledDefaultOfASensorWithoutRecords) {
  Fixture fixture({{kTemperature, 0.5, 10.0, 4.0}, {kAccelerometerX, 2.0, 1.0, 3.0}});
  const Decoded run = Decode(fixture.decoder, Endpoint::Join(Endpoint::Packets(5, Ticks({0, 10 * kMs}), 5)));
  ASSERT_EQ(run.blocks.size(), 1u);
  // Scale and offset apply to defaults as well: 4 * 0.5 + 10 = 12 and 3 * 2 + 1 = 7.
  EXPECT_EQ(run.blocks[0].values, (std::vector<double>{12.0, 7.0}));
}

TEST(ZqUsbSensorPacketDecoder, KeepsTheValueOfRecordsItCannotRead) {
  struct Case {
    const char* name;
    uint8_t version;
    ZqSimulatedSensor sensor;
    double published;
    size_t warnings;
  };
  // The field E8 03 is 1000 in little-endian order. The six-byte sensor in version 4 stays at its
  // default, 4 * 0.5 + 10 = 12, without a warning; data size 4 gives raw 0, so 10, with one
  // warning; the two-byte sensor is read normally and gives 510.
  const std::vector<Case> cases = {
      {"a six-byte value in a version-4 record", 4, {11, 1, 0, 6, false}, 4.0 * 0.5 + 10.0, 0},
      {"an unsupported data size", 5, {11, 1, 0, 4, false}, 0.0 * 0.5 + 10.0, 1},
      {"a two-byte value in a version-4 record", 4, {11, 1, 0, 2, false}, 1000.0 * 0.5 + 10.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqLogCapture log;
    Fixture fixture({{c.sensor, 0.5, 10.0, 4.0}});
    const Bytes payload =
        Endpoint::Join({Endpoint::Record(c.version, At(0), c.sensor, {0xE8, 0x03, 0x00, 0x00, 0x00, 0x00}),
                        Endpoint::Record(c.version, {At(10 * kMs), kUnknown, 0}),
                        Endpoint::Record(c.version, {At(11 * kMs), kUnknown, 0})});
    const Decoded run = Decode(fixture.decoder, Endpoint::Packet(c.version, payload), c.version);
    ASSERT_EQ(run.blocks.size(), 1u) << "the record still counts for timing";
    EXPECT_EQ(run.blocks[0].values, (std::vector<double>{c.published}));
    EXPECT_EQ(log.Count("Unsupported datasize"), c.warnings);
    EXPECT_EQ(log.Count("SENSOR Packet loss"), 0u);
  }
}

TEST(ZqUsbSensorPacketDecoder, ALongPayloadLeavesTheCallAndTheNextResynchronises) {
  ZqLogCapture log;
  Fixture fixture;
  // The pair brackets the ring's limit of 2048 bytes: 2042 passes and 2043 is refused, which fits
  // a read of the payload plus six bytes. The zero payload of the accepted packet has no record
  // start, so it publishes nothing.
  const Bytes longest = Endpoint::Packet(5, Bytes(2042, 0x00));
  const Bytes tooLong = Endpoint::Packet(5, Bytes(2043, 0x00));
  const Bytes bytes = Endpoint::Join({SilentFirstFailure(), longest, tooLong,
                                      Endpoint::Join(Endpoint::Packets(5, Ticks({0, 10 * kMs, 20 * kMs}), 1))});
  const Decoded run = Decode(fixture.decoder, bytes);
  EXPECT_EQ(run.refusals, (std::vector<std::string>{"read size refused"}));
  // The refused read leaves the ring's position where it was, so the next call does not start on a
  // header; it reports that once and searches for the next sync word.
  EXPECT_EQ(log.Count(kLossPrefix + "Current header not verified"), 1u);
  EXPECT_EQ(TimesOf(run), (std::vector<int64_t>{10 * kMs, 20 * kMs}));
}

TEST(ZqUsbSensorPacketDecoder, SkipsAPayloadWithoutARecordStart) {
  // Version-4 records are found by callback bytes 1 and 0; with other bytes the packet is skipped.
  ZqLogCapture log;
  // The second sensor field is 2 here where the other sensors have 1, so the search for a
  // version-4 record start finds nothing in these payloads.
  Fixture fixture({{{10, 2, 0, 2, true}, 1.0, 0.0, 0.0}});
  const Bytes skipped = Endpoint::Join(Endpoint::Packets(4, {{At(0), {10, 2, 0, 2, true}, 5}}, 1));
  const Bytes bytes = Endpoint::Join({skipped, skipped, Endpoint::Join(Endpoint::Packets(4, Ticks({0, 10 * kMs}), 1))});
  const Decoded run = Decode(fixture.decoder, bytes, 4);
  EXPECT_EQ(log.Count("SENSOR Packet loss"), 0u);
  EXPECT_EQ(TimesOf(run), (std::vector<int64_t>{10 * kMs}));
  // The three calls are the two tick packets and the first trailer, which decodes the carried
  // record at 10 ms. The second trailer is not decoded, as no header follows it.
  EXPECT_EQ(run.results.size(), 3u) << "the skipped packets end no call";
}

// Timing does not depend on there being sensors: 10 ms and 20 ms still publish, each with a block
// of zero bytes.
TEST(ZqUsbSensorPacketDecoder, PublishesEmptyBlocksForADescriptionWithoutSensors) {
  Fixture fixture(std::vector<ZqSimulatedSensorEntry>{});
  const Decoded run = Decode(fixture.decoder, Endpoint::Join(Endpoint::Packets(5, Ticks({0, 10 * kMs, 20 * kMs}), 1)));
  ASSERT_EQ(run.blocks.size(), 2u);
  EXPECT_TRUE(run.blocks[0].values.empty());
}

TEST(ZqUsbSensorPacketDecoder, RefusesADescriptionWithoutLiveDecodingData) {
  // The description is built directly, with an empty key-value list and a default
  // ArrayDescription, instead of through the helper that Fixture uses.
  std::set<ZqSensorStreamIndex> indexes{{1, 0, ZqSensorType::Gyro, 0}};
  const SensorDescription description(indexes, ZqKeyValueList(), ArrayDescription());
  // The refusal comes from the constructor, as a std::runtime_error, before a byte is read.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqUsbSensorPacketDecoder decoder(description, "usb:test", 3); }),
            "AValue: Live use only api");
}

}  // namespace

}  // namespace zq_usb_sensor_packet_decoder_test
