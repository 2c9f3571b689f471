#include <zqf/array/net/sensor/ZqNetSensorStreamGen2_1.h>
#include <zqf/array/net/sensor/ZqNetSensorStreamGen2_2.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/net/sensor/ZqNetSensorDatagram.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/socket/ZqUdpSocket.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "array/net/protocol/ZqSimulatedNetSensorArray.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqPrivateNetwork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zq_net_sensor_stream_test {

namespace {

namespace Bytes = ZqNetSensorDatagramBytes;

constexpr const char* kGroup = "239.192.0.202";
constexpr const char* kArrayAddress = "10.0.0.202";
constexpr uint64_t kArrayTimeNs = 1700000000000000000ULL;

std::shared_ptr<SensorDescription> Description() {
  return std::make_shared<SensorDescription>(std::set<ZqSensorStreamIndex>{}, ZqKeyValueList(), ArrayDescription());
}

// The blocks a stream published, in order.
struct Published {
  struct Block {
    long long arrayTimeNs;
    std::vector<uint8_t> bytes;
  };
  ZqScopedConnection connection;
  std::vector<Block> blocks;

  explicit Published(ZqArraySensorStream& stream)
      : connection(stream.ConnectToSensorBlockReady([this](ZqTimestamp time, std::shared_ptr<ZqDataBlock> block) {
          blocks.push_back({time.GetNanoSeconds(), zqtest::ByteVectorOf(*block)});
        })) {}
};

std::vector<uint8_t> Tail(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

long long ArrayTimeOf(const std::vector<uint8_t>& datagram) {
  uint64_t time = 0;
  for (size_t i = 14; i > 6; --i) time = time << 8 | datagram[i - 1];
  return static_cast<long long>(time);
}

std::vector<uint8_t> Concat(std::vector<uint8_t> bytes, const std::vector<uint8_t>& tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

TEST(ZqNetSensorStream, RecordStreamHoldsItsDescriptionAndRefusesUseWhenIdle) {
  const auto description = Description();
  ZqNetSensorStreamGen2_1 records(kGroup, ZqNetSensorDatagram::kPort, description);
  ZqNetSensorStreamGen2_2 readings(kGroup, ZqNetSensorDatagram::kPort);
  EXPECT_EQ(records.GetSensorDescription(), description);
  EXPECT_EQ(
      ZqErrorText<ZqArraySensorStream::ArraySensorAPINotSupportedException>([&] { readings.GetSensorDescription(); }),
      "'GetSensorDescription' not implemented");
  for (ZqArraySensorStream* stream : std::vector<ZqArraySensorStream*>{&records, &readings}) {
    EXPECT_EQ(ZqErrorText<ZqException>([&] { stream->TeardownStream(); }), "Stream not configured");
    EXPECT_EQ(ZqErrorText<ZqException>([&] { stream->ReadNextSensorBlock(); }), "Stream not configured");
  }
}

TEST(ZqNetSensorStream, RecordStreamPublishesTimedRecordBlocksFromTheArrayMulticast) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqSimulatedNetSensorArray array(network, kArrayAddress, kGroup);
    array.Start();
    ZqNetSensorStreamGen2_1 stream(kGroup, ZqNetSensorDatagram::kPort, Description());
    Published published(stream);
    stream.SetupStream();
    EXPECT_EQ(ZqErrorText<ZqException>([&] { stream.SetupStream(); }), "Stream already configured");

    // Each row is one datagram and one read.
    struct Case {
      const char* name;
      std::vector<uint8_t> datagram;
      std::vector<uint8_t> block;  // empty: nothing published
      std::string error;
    };
    const auto three = Bytes::Records(kArrayTimeNs + 1, Bytes::CountingRecords(3));
    const auto fitting = Bytes::Records(kArrayTimeNs + 2, Bytes::CountingRecords(300));
    const auto cut = Concat(Bytes::Records(kArrayTimeNs + 3, Bytes::CountingRecords(339)), {0, 0});
    const Case cases[] = {
        {"three records", three, Tail(three, 14, 20), ""},
        {"16 bytes", std::vector<uint8_t>(three.begin(), three.begin() + 16), {}, ""},
        {"count 0", Concat(Bytes::Records(kArrayTimeNs + 4, {}), {0x99}), {0, 0}, ""},
        // A long datagram before a short one: the short one's records beyond its end are refused
        // rather than taken from whatever the buffer held.
        {"a count beyond the datagram",
         Bytes::Records(kArrayTimeNs + 5, Bytes::CountingRecords(2), 3),
         {},
         "Mismatch in sensor stream sensor readLength 34 != bytesToRead 28"},
        {"a datagram cut to 2048 bytes", Concat(fitting, std::vector<uint8_t>(400, 0x42)), Tail(fitting, 14, 1802), ""},
        {"a count beyond the cut", cut, {}, "Mismatch in sensor stream sensor readLength 2050 != bytesToRead 2048"},
        {"the reading protocol",
         Bytes::Readings(kArrayTimeNs, {{3, 1, true, true, 0xFFFE}}),
         {},
         "Wrong protocol for this implementation"},
    };
    std::vector<std::vector<uint8_t>> expected;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      array.Send(c.datagram);
      if (!c.error.empty()) {
        EXPECT_EQ(ZqErrorText<ZqException>([&] { stream.ReadNextSensorBlock(); }), c.error);
      } else {
        stream.ReadNextSensorBlock();
        if (!c.block.empty()) expected.push_back(c.block);
      }
      ASSERT_EQ(published.blocks.size(), expected.size());
      if (!c.block.empty()) {
        EXPECT_EQ(published.blocks.back().bytes, c.block);
        EXPECT_EQ(published.blocks.back().arrayTimeNs, ArrayTimeOf(c.datagram));
      }
    }

    // Torn down and set up again, the stream reads on.
    stream.TeardownStream();
    EXPECT_EQ(ZqErrorText<ZqException>([&] { stream.TeardownStream(); }), "Stream not configured");
    stream.SetupStream();
    array.Send(three);
    stream.ReadNextSensorBlock();
    ASSERT_EQ(published.blocks.size(), expected.size() + 1);
    EXPECT_EQ(published.blocks.back().bytes, Tail(three, 14, 20));
    stream.TeardownStream();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetSensorStream, ReadingStreamPublishesTimedKeyValueBlocksFromTheArrayMulticast) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqSimulatedNetSensorArray array(network, kArrayAddress, kGroup);
    array.Start();
    ZqNetSensorStreamGen2_2 stream(kGroup, ZqNetSensorDatagram::kPort);
    Published published(stream);
    stream.SetupStream();
    EXPECT_EQ(ZqErrorText<ZqException>([&] { stream.SetupStream(); }), "Stream already configured");

    array.Send(Bytes::Readings(kArrayTimeNs, {{3, 1, true, true, 0xFFFE}, {7, 2, false, false, 0x010203}}));
    array.Send(Bytes::Readings(kArrayTimeNs, {}));
    array.Send(Bytes::Records(kArrayTimeNs, Bytes::CountingRecords(1)));
    array.Send(Concat(Bytes::Readings(kArrayTimeNs, {{3, 1, true, true, 0xFFFE}}), {0}));
    array.Send(Bytes::Readings(kArrayTimeNs + 7, {{5, 3, true, true, 0xFFFFFFFF}, {1, 0, true, true, 0xFF}}));
    stream.ReadNextSensorBlock();
    stream.ReadNextSensorBlock();
    EXPECT_EQ(ZqErrorText<ZqException>([&] { stream.ReadNextSensorBlock(); }),
              "Wrong protocol for this implementation");
    EXPECT_EQ(ZqErrorText<ZqException>([&] { stream.ReadNextSensorBlock(); }),
              "Mismatch in sensor stream sensor readLength 20 != bytesToRead 21");
    stream.ReadNextSensorBlock();
    stream.TeardownStream();

    ASSERT_EQ(published.blocks.size(), 2u);
    EXPECT_EQ(published.blocks[0].arrayTimeNs, static_cast<long long>(kArrayTimeNs));
    EXPECT_EQ(ZqBinaryParser::ParseAsZqValue(published.blocks[0].bytes.data(), published.blocks[0].bytes.size()),
              ZqValue(ZqKeyValueList("sensors", ZqValue(ZqValueList{ZqValue(ZqKeyValueList("3", -2))}))));
    EXPECT_EQ(published.blocks[1].arrayTimeNs, static_cast<long long>(kArrayTimeNs + 7));
    EXPECT_EQ(ZqBinaryParser::ParseAsZqValue(published.blocks[1].bytes.data(), published.blocks[1].bytes.size()),
              ZqValue(ZqKeyValueList("sensors", ZqValue(ZqValueList{ZqValue(ZqKeyValueList("5", 4294967295LL)),
                                                                    ZqValue(ZqKeyValueList("1", -1))}))));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetSensorStream, TeardownEndsAWaitingReadAndEveryLaterOneAsACancellation) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqSimulatedNetSensorArray array(network, kArrayAddress, kGroup);
    array.Start();
    for (const bool records : {true, false}) {
      SCOPED_TRACE(records ? "records" : "readings");
      std::unique_ptr<ZqArraySensorStream> stream;
      if (records) {
        stream = std::make_unique<ZqNetSensorStreamGen2_1>(kGroup, ZqNetSensorDatagram::kPort, Description());
      } else {
        stream = std::make_unique<ZqNetSensorStreamGen2_2>(kGroup, ZqNetSensorDatagram::kPort);
      }
      Published published(*stream);
      stream->SetupStream();
      // The reader either waits when the tear-down comes or starts after it: both end the same way.
      std::string ended = "<no exception>";
      std::thread reader([&] {
        try {
          stream->ReadNextSensorBlock();
        } catch (const ZqUdpSocketCanceledException&) {
          ended = "cancelled";
        }
      });
      stream->TeardownStream();
      reader.join();
      EXPECT_EQ(ended, "cancelled");
      EXPECT_THROW(stream->ReadNextSensorBlock(), ZqUdpSocketCanceledException);
      EXPECT_TRUE(published.blocks.empty());

      // A new set-up gets a new socket on the same group and port.
      stream->SetupStream();
      array.Send(records ? Bytes::Records(kArrayTimeNs, Bytes::CountingRecords(1))
                         : Bytes::Readings(kArrayTimeNs, {{2, 0, false, true, 4}}));
      stream->ReadNextSensorBlock();
      EXPECT_EQ(published.blocks.size(), 1u);
      stream->TeardownStream();
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetSensorStream, SetupFailsWithoutAHostAddressOnTheWideArrayNetworkAndCanBeRetried) {
  ZqPrivateNetworkOptions narrow;
  narrow.prefixLength = 24;
  narrow.arrayAddresses = {"10.0.0.201"};
  const auto skipped = ZqRunInPrivateNetwork(narrow, [](ZqPrivateNetwork&) {
    ZqNetSensorStreamGen2_2 stream(kGroup, ZqNetSensorDatagram::kPort);
    EXPECT_THAT(ZqErrorText<std::runtime_error>([&] { stream.SetupStream(); }),
                testing::StartsWith("ZqUdpSocket::JoinGroup  '"));
    // Still idle: not half set up.
    EXPECT_EQ(ZqErrorText<ZqException>([&] { stream.TeardownStream(); }), "Stream not configured");
    EXPECT_EQ(ZqErrorText<ZqException>([&] { stream.ReadNextSensorBlock(); }), "Stream not configured");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zq_net_sensor_stream_test
