/*
 * Checks how ZqNetSensorDatagram turns raw sensor stream bytes into an array time and a block, for
 * the record protocol through ReadRecords and the reading protocol through ReadReadings. The
 * datagrams come from the builders in ZqNetSensorDatagramBytes; Concat and Cut then lengthen or
 * shorten them, and no socket is involved. Record datagrams first go through ReceiveBuffer,
 * because ReadRecords takes a shared buffer plus a received length and its block points into that
 * buffer. Reading datagrams are passed as plain bytes, and their block is parsed back into a value
 * before it is compared. The larger tests are tables whose rows separate three outcomes: a block,
 * no block, or an exception with an exact text.
 */
#include <zqf/array/net/sensor/ZqNetSensorDatagram.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "array/net/protocol/ZqSimulatedNetSensorArray.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zq_net_sensor_datagram_test {

namespace {

namespace Bytes = ZqNetSensorDatagramBytes;
using Reading = Bytes::Reading;

// Below 2^63, so the casts to long long in the expectations keep the value.
constexpr uint64_t kArrayTimeNs = 1700000000123456789ULL;

// A 2048-byte receive buffer whose bytes after the datagram are stale.
std::shared_ptr<ZqDataBlock> ReceiveBuffer(const std::vector<uint8_t>& datagram) {
  // The 0xEE fill makes a read beyond the received length show up as wrong bytes instead of
  // plausible zeros. The copy is capped at the buffer size, so a 2050-byte datagram loses its last
  // 2 bytes, as it would in a receive into 2048 bytes.
  auto buffer = ZqHeapDataBlock::Create(ZqNetSensorDatagram::kLargestDatagram);
  std::memset(buffer->Data(), 0xEE, buffer->Size());
  std::memcpy(buffer->Data(), datagram.data(), std::min(datagram.size(), buffer->Size()));
  return buffer;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> bytes, const std::vector<uint8_t>& tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// Takes its bytes by value, so a datagram shared between rows stays whole. The size must not
// exceed the current one, since resize would then pad with zeros instead of cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(ZqNetSensorDatagram, RecordDatagramsGiveTheCountAndRecordsAsAWindowOrAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    std::optional<size_t> received;  // the whole datagram when empty
    std::vector<uint8_t> expected;   // the block's bytes; empty for none
    // When not empty, the row expects a refusal with exactly this text and `expected` is not
    // looked at.
    std::string error;
  };
  // 28 bytes: the 16-byte header, whose bytes 14 and 15 hold the count, and two records of 6
  // bytes. The expected block starts at byte 14, so it holds the count followed by the records.
  const auto two = Bytes::Records(kArrayTimeNs, Bytes::CountingRecords(2));
  const auto fitting = Bytes::Records(kArrayTimeNs, Bytes::CountingRecords(300));  // 1816 bytes
  const auto many = Bytes::Records(kArrayTimeNs, Bytes::CountingRecords(339));     // 2050 bytes
  // The lengths in the error texts are 16 + 6 * count against the bytes received: a count of 3
  // gives 34 against 28, and 0xFFFF gives 393226, which a 16-bit length could not hold. In the row
  // with 27 the buffer does contain all 28 bytes, so the check has to use the received length and
  // not the buffer's size. The last row has filler 0x8877 where the count would be, so its text
  // also shows that the protocol is checked before the count.
  const Case cases[] = {
      {"16 bytes carry no block", Cut(Bytes::Records(kArrayTimeNs, {}), 16), {}, {}, ""},
      {"17 bytes with count 0 give the count alone",
       Concat(Bytes::Records(kArrayTimeNs, {}), {0x99}),
       {},
       {0x00, 0x00},
       ""},
      {"two records", two, {}, std::vector<uint8_t>(two.begin() + 14, two.end()), ""},
      {"bytes after the records are left out",
       Concat(two, {1, 2, 3}),
       {},
       std::vector<uint8_t>(two.begin() + 14, two.end()),
       ""},
      {"a datagram cut to 2048 bytes keeps the records that fit",
       Concat(fitting, std::vector<uint8_t>(300, 0x42)),
       {},
       std::vector<uint8_t>(fitting.begin() + 14, fitting.end()),
       ""},
      {"a count beyond the bytes received",
       Bytes::Records(kArrayTimeNs, Bytes::CountingRecords(2), 3),
       {},
       {},
       "Mismatch in sensor stream sensor readLength 34 != bytesToRead 28"},
      {"a count beyond the bytes received within the buffer",
       two,
       27,
       {},
       "Mismatch in sensor stream sensor readLength 28 != bytesToRead 27"},
      {"a count beyond a datagram cut to 2048 bytes",
       many,
       2048,
       {},
       "Mismatch in sensor stream sensor readLength 2050 != bytesToRead 2048"},
      {"the largest count in 17 bytes",
       Concat(Bytes::Records(kArrayTimeNs, {}, 0xFFFF), {0}),
       {},
       {},
       "Mismatch in sensor stream sensor readLength 393226 != bytesToRead 17"},
      {"the reading protocol",
       Bytes::Readings(kArrayTimeNs, {{3, 1, true, true, 0xFFFE}}),
       {},
       {},
       "Wrong protocol for this implementation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capped like the copy in ReceiveBuffer: 1816 + 300 = 2116 bytes become 2048, which still
    // covers all 300 records.
    const size_t received = std::min(c.received.value_or(c.datagram.size()), ZqNetSensorDatagram::kLargestDatagram);
    const auto buffer = ReceiveBuffer(c.datagram);
    if (!c.error.empty()) {
      EXPECT_EQ(ZqErrorText<ZqException>([&] { ZqNetSensorDatagram::ReadRecords(buffer, received); }), c.error);
      continue;
    }
    const auto sensorBlock = ZqNetSensorDatagram::ReadRecords(buffer, received);
    // No error and no expected bytes means that the call succeeds but returns no block. A count of
    // 0 is different: with a 17th byte present it gives the two count bytes.
    if (c.expected.empty()) {
      EXPECT_FALSE(sensorBlock);
      continue;
    }
    ASSERT_TRUE(sensorBlock);
    EXPECT_EQ(sensorBlock->arrayTime.GetNanoSeconds(), static_cast<long long>(kArrayTimeNs));
    EXPECT_EQ(zqtest::ByteVectorOf(*sensorBlock->block), c.expected);
    EXPECT_EQ(sensorBlock->block->Data(), static_cast<uint8_t*>(buffer->Data()) + 14) << "a window, not a copy";
  }
}

TEST(ZqNetSensorDatagram, RecordRefusalsCarryTheirKind) {
  // The count claims 3 records (34 bytes) while only 28 bytes are received.
  const auto buffer = ReceiveBuffer(Bytes::Records(kArrayTimeNs, Bytes::CountingRecords(2), 3));
  try {
    ZqNetSensorDatagram::ReadRecords(buffer, 28);
    // Reached only if ReadRecords returns normally; without it the test would pass when nothing is
    // thrown.
    FAIL() << "not refused";
  } catch (const ZqException& error) {
    EXPECT_EQ(error.GetKind(), ZqErrorKind::InvalidInput);
  }
}

TEST(ZqNetSensorDatagram, TheArrayTimeIsTakenAsUnsignedNanoseconds) {
  for (const uint64_t time : {uint64_t{0}, uint64_t{1}, kArrayTimeNs, uint64_t{0x0102030405060708}}) {
    // The datagram itself has 16 bytes, which would give no block, so 17 is passed and the extra
    // byte is stale filler from the buffer. The time 0x0102030405060708 has eight different bytes,
    // so a wrong byte order or offset would change it.
    const auto sensorBlock = ZqNetSensorDatagram::ReadRecords(ReceiveBuffer(Bytes::Records(time, {}, 0)), 17);
    ASSERT_TRUE(sensorBlock);
    EXPECT_EQ(static_cast<uint64_t>(sensorBlock->arrayTime.GetNanoSeconds()), time);
  }
}

// Builds one key "sensors" holding a list of single-entry key-value lists. The list keeps datagram
// order and lets a sensor number occur twice, as in 9, 0, 9.
ZqKeyValueList Sensors(std::initializer_list<std::pair<const char*, ZqValue>> readings) {
  ZqValueList list;
  for (const auto& [sensor, value] : readings) list.push_back(ZqValue(ZqKeyValueList(sensor, value)));
  return ZqKeyValueList("sensors", ZqValue(std::move(list)));
}

TEST(ZqNetSensorDatagram, ReadingDatagramsGiveTheIncludedReadingsAsAKeyValueList) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    std::optional<ZqKeyValueList> expected;  // none: no block
  };
  // The initializers are sensor, size code, signed, included, value and bit 10, so {3, 1, true,
  // true, 0xFFFE} is sensor 3 with 2 signed bytes, giving -2. Sign extension is expected for 1, 2,
  // 3 and 8 bytes but not for 4, where 0xFFFFFFFF stays 4294967295. An unsigned 2^63 does not fit
  // a signed 64-bit integer and is expected as a double.
  const Case cases[] = {
      {"16 bytes carry no block", Bytes::Readings(kArrayTimeNs, {}), std::nullopt},
      {"signed 2 bytes kept, unsigned 3 bytes left out",
       Bytes::Readings(kArrayTimeNs, {{3, 1, true, true, 0xFFFE}, {7, 2, false, false, 0x010203}}),
       Sensors({{"3", -2}})},
      {"no reading included", Bytes::Readings(kArrayTimeNs, {{7, 2, false, false, 0x010203}}), Sensors({})},
      {"1 byte signed", Bytes::Readings(kArrayTimeNs, {{1, 0, true, true, 0x80}}), Sensors({{"1", -128}})},
      {"1 byte unsigned", Bytes::Readings(kArrayTimeNs, {{1, 0, false, true, 0x80}}), Sensors({{"1", 128}})},
      {"2 bytes signed positive", Bytes::Readings(kArrayTimeNs, {{2, 1, true, true, 0x7FFF}}), Sensors({{"2", 32767}})},
      {"2 bytes unsigned", Bytes::Readings(kArrayTimeNs, {{2, 1, false, true, 0xFFFE}}), Sensors({{"2", 65534}})},
      {"3 bytes signed", Bytes::Readings(kArrayTimeNs, {{4, 2, true, true, 0x800000}}), Sensors({{"4", -8388608}})},
      {"3 bytes signed positive", Bytes::Readings(kArrayTimeNs, {{4, 2, true, true, 0x010203}}),
       Sensors({{"4", 0x010203}})},
      {"3 bytes unsigned", Bytes::Readings(kArrayTimeNs, {{4, 2, false, true, 0xFFFFFF}}), Sensors({{"4", 16777215}})},
      {"4 bytes signed are taken unsigned", Bytes::Readings(kArrayTimeNs, {{5, 3, true, true, 0xFFFFFFFF}}),
       Sensors({{"5", 4294967295LL}})},
      {"8 bytes signed", Bytes::Readings(kArrayTimeNs, {{6, 7, true, true, ~uint64_t{0}}}), Sensors({{"6", -1}})},
      {"8 bytes unsigned", Bytes::Readings(kArrayTimeNs, {{6, 7, false, true, (uint64_t{1} << 40) + 5}}),
       Sensors({{"6", (1LL << 40) + 5}})},
      {"8 bytes unsigned with the top bit", Bytes::Readings(kArrayTimeNs, {{6, 7, false, true, uint64_t{1} << 63}}),
       Sensors({{"6", 9223372036854775808.0}})},
      {"the sensor number has ten bits; bit 10 is not read",
       Bytes::Readings(kArrayTimeNs, {{1023, 0, false, true, 9, true}}), Sensors({{"1023", 9}})},
      {"datagram order, repeated sensors kept",
       Bytes::Readings(
           kArrayTimeNs,
           {{9, 0, false, true, 1}, {2, 1, false, false, 5}, {0, 3, false, true, 70000}, {9, 0, false, true, 2}}),
       Sensors({{"9", 1}, {"0", 70000}, {"9", 2}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sensorBlock = ZqNetSensorDatagram::ReadReadings(c.datagram.data(), c.datagram.size());
    // A bare header gives no block, whereas a datagram whose readings are all left out gives a
    // block with an empty list.
    if (!c.expected) {
      EXPECT_FALSE(sensorBlock);
      continue;
    }
    ASSERT_TRUE(sensorBlock);
    EXPECT_EQ(sensorBlock->arrayTime.GetNanoSeconds(), static_cast<long long>(kArrayTimeNs));
    const ZqValue parsed = ZqBinaryParser::ParseAsZqValue(std::shared_ptr<const ZqDataBlock>(sensorBlock->block));
    EXPECT_EQ(parsed, ZqValue(*c.expected)) << parsed;
  }
}

TEST(ZqNetSensorDatagram, ReadingDatagramsAreRefusedWhole) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    std::string error;
  };
  // 20 bytes: the header, a 2-byte descriptor and a 2-byte value. Rows that append to it show that
  // a good reading does not save a datagram with a bad one after it.
  const auto one = Bytes::Readings(kArrayTimeNs, {{3, 1, true, true, 0xFFFE}});
  // The readLength in a mismatch is where the incomplete reading starts: a 21-byte datagram cut to
  // 20 reports 16, and a cut second reading reports 20. The unknown size is the size code plus 1.
  // In the last row the value is both cut and of an unknown size, and the mismatch is the error
  // expected, so the length check comes first.
  const Case cases[] = {
      {"the record protocol", Bytes::Records(kArrayTimeNs, Bytes::CountingRecords(1)),
       "Wrong protocol for this implementation"},
      {"size code 4", Bytes::Readings(kArrayTimeNs, {{1, 4, false, true, 0}}), "unknown size, 5"},
      {"size code 5", Bytes::Readings(kArrayTimeNs, {{1, 5, false, true, 0}}), "unknown size, 6"},
      {"size code 6 after a good reading", Concat(one, Bytes::ReadingBytes({1, 6, false, true, 0})), "unknown size, 7"},
      {"one stray byte after the last reading", Concat(one, {0}),
       "Mismatch in sensor stream sensor readLength 20 != bytesToRead 21"},
      {"a descriptor cut", Cut(one, 17), "Mismatch in sensor stream sensor readLength 16 != bytesToRead 17"},
      {"a value cut", Cut(Bytes::Readings(kArrayTimeNs, {{4, 2, false, true, 1}}), 20),
       "Mismatch in sensor stream sensor readLength 16 != bytesToRead 20"},
      {"a value cut after a good reading", Concat(one, Cut(Bytes::ReadingBytes({6, 7, false, true, 1}), 9)),
       "Mismatch in sensor stream sensor readLength 20 != bytesToRead 29"},
      {"a cut value of an unknown size", Cut(Bytes::Readings(kArrayTimeNs, {{1, 5, false, true, 0}}), 20),
       "Mismatch in sensor stream sensor readLength 16 != bytesToRead 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = [&] { ZqNetSensorDatagram::ReadReadings(c.datagram.data(), c.datagram.size()); };
    EXPECT_EQ(ZqErrorText<ZqException>(read), c.error);
  }
}

}  // namespace

}  // namespace zq_net_sensor_datagram_test
