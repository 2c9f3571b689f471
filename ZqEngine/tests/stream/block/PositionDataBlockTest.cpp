#include "StreamTestFakes.h"

#include <core/stream/block/PositionDataBlock.h>

#include <zqf/geopos/ZqGnssPacketGen1.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <thread>
#include <vector>

namespace position_data_block_test {

namespace {

std::shared_ptr<PositionDataBlock> PositionBlock(std::shared_ptr<GeoPositionBlockDecoder> decoder,
                                                 const std::vector<uint8_t>& payload) {
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
      BlockIdentifier{{3, 1}, ZqTimestamp(5)}, ZqHeapDataBlock::CreateByCopyingData(payload.data(), payload.size())});
  auto block = StreamDataBlock::Create("GeoPosition", std::move(streamBlock), StreamEvent{}, std::move(decoder),
                                       nullptr, nullptr, nullptr, false, ZqTimestamp(5), nullptr);
  return StreamDataBlock::CastDataBlockTo<PositionDataBlock>(block);
}

TEST(PositionDataBlockTest, DecodesOnceForAllCallers) {
  auto decoder = std::make_shared<FakePositionDecoder>();
  auto block = PositionBlock(decoder, std::vector<uint8_t>(90));
  EXPECT_EQ(decoder->calls, 0) << "nothing is decoded before it is asked for";

  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        EXPECT_EQ(block->GetUpdateType(), ZqGnssMessage::Heading);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(decoder->calls, 1);
  const ZqGnssMessage& first = block->GetUpdate();
  EXPECT_EQ(&first, &block->GetUpdate()) << "one kept message";
  EXPECT_NEAR(block->GetHeadingUpdate().heading->Deg(), 90.0, 1e-9);
  EXPECT_EQ(decoder->calls, 1);
}

TEST(PositionDataBlockTest, DecoderErrorLeavesTheBlockUndecoded) {
  auto decoder = std::make_shared<FakePositionDecoder>();
  decoder->fail = true;
  auto block = PositionBlock(decoder, {1, 2, 3});
  EXPECT_EQ(ZqThrownText([&] { block->GetUpdate(); }), "runtime_error: fake position decoding failed");
  EXPECT_EQ(ZqThrownText([&] { block->GetUpdateType(); }), "runtime_error: fake position decoding failed");
  EXPECT_EQ(decoder->calls, 2) << "every call tries again";
  decoder->fail = false;
  EXPECT_EQ(block->GetUpdateType(), ZqGnssMessage::Heading);
  EXPECT_EQ(block->GetUpdateType(), ZqGnssMessage::Heading);
  EXPECT_EQ(decoder->calls, 3);
}

TEST(PositionDataBlockTest, HandsOutTheUpdateOfItsKindOnly) {
  ZqGnssPacketGen1::PositionPacket packet;
  packet.fix = 2;
  packet.latitude = 59.5;
  packet.longitude = 10.25;
  packet.altitude = 12.34;
  auto block = PositionBlock(GeoPositionBlockDecoder::CreateForFormat(BlockSourceFormat::GeoPosition::GNSS_1_0),
                             ZqGnssPacketGen1::GetBytes(packet));
  EXPECT_EQ(block->GetBlockFormat().Text(), "GNSS_1_0");
  EXPECT_EQ(block->GetUpdateType(), ZqGnssMessage::Position);
  EXPECT_EQ(std::string(block->GetPositionUpdate()), "59.500000, 10.250000, altitude: 12.3m");
  EXPECT_EQ(ZqThrownText([&] { block->GetHeadingUpdate(); }), "runtime_error: GetHeadingUpdate type assert failed");
  EXPECT_EQ(ZqThrownText([&] { block->GetSatelliteVisibilityUpdate(); }),
            "runtime_error: GetSatelliteVisibilityUpdate type assert failed");
}

TEST(PositionDataBlockTest, RefusedPacketReachesEveryCaller) {
  // A position packet cut short: the GNSS decoder refuses it on every call.
  std::vector<uint8_t> bytes = ZqGnssPacketGen1::GetBytes(ZqGnssPacketGen1::PositionPacket{});
  bytes.resize(30);
  auto block = PositionBlock(GeoPositionBlockDecoder::CreateForFormat(BlockSourceFormat::GeoPosition::GNSS_1_0), bytes);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ZqThrownText([&] { block->GetPositionUpdate(); }).rfind("out_of_range: ", 0), 0u);
  }
  // A gpsd report that cannot be read is the "other" message.
  const std::string text = R"({"class":"TPV","mode":)";
  auto gpsd = PositionBlock(GeoPositionBlockDecoder::CreateForFormat(BlockSourceFormat::GeoPosition::Gpsd_Json_v_3_9),
                            std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(gpsd->GetUpdateType(), ZqGnssMessage::Other);
  EXPECT_EQ(ZqThrownText([&] { gpsd->GetPositionUpdate(); }), "runtime_error: GetPositionUpdate type assert failed");
}

}  // namespace

}  // namespace position_data_block_test
