#include <zqf/array/usb/protocol/MvDmaBufferConfig.h>

#include <zqf/error/ZqException.h>

#include <gtest/gtest.h>

#include <cstring>

#include "support/ZqErrorText.h"

namespace mv_dma_buffer_config_test {

namespace {

using Buffer = MvDmaBufferConfig::MvEndpointDmaBuffer;

TEST(MvEndpointDmaBuffer, ConvertsBetweenPacketsAndKilobytesPerSpeed) {
  struct Case {
    MvUsbSpeed speed;
    uint8_t packets;
    uint8_t kilobytes;
    uint16_t packetSize;
  } cases[] = {
      {MvUsbSpeedSuper, 6, 6, 1024}, {MvUsbSpeedHigh, 6, 3, 512},       {MvUsbSpeedHigh, 7, 3, 512},
      {MvUsbSpeedHigh, 1, 0, 512},   {MvUsbSpeedSuper, 255, 255, 1024}, {MvUsbSpeedHigh, 255, 127, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", " << int(c.packets) << " packets");
    Buffer buffer(c.packets, 9, c.speed);
    EXPECT_EQ(buffer.GetSizeAsPacketSize(), c.packets);
    EXPECT_EQ(buffer.GetSizeAsKilobytes(), c.kilobytes);
    EXPECT_EQ(buffer.GetCount(), 9);
    EXPECT_EQ(buffer.GetPacketSize(), c.packetSize);
  }
}

TEST(MvEndpointDmaBuffer, StoresKilobytesAsPacketsReducedToEightBits) {
  struct Case {
    MvUsbSpeed speed;
    uint8_t kilobytes;
    uint8_t packets;
  } cases[] = {
      {MvUsbSpeedHigh, 200, 144},  {MvUsbSpeedHigh, 100, 200}, {MvUsbSpeedHigh, 128, 0},
      {MvUsbSpeedSuper, 200, 200}, {MvUsbSpeedSuper, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", " << int(c.kilobytes) << " KB");
    Buffer buffer(1, 1, c.speed);
    buffer.SetSizeInKilobytes(c.kilobytes);
    EXPECT_EQ(buffer.GetSizeAsPacketSize(), c.packets);
  }
}

TEST(MvEndpointDmaBuffer, RefusesSpeedsOtherThanHighAndSuper) {
  for (MvUsbSpeed speed : {0u, 1u, 4u, 5u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(speed);
    EXPECT_EQ(ZqErrorText<ZqException>([&] { Buffer(1, 1, speed); }), "Invalid USB speed");
  }
}

_MV_DMA_CONFIG WireFromBytes(const std::array<uint8_t, 17>& bytes) {
  _MV_DMA_CONFIG wire;
  std::memcpy(&wire, bytes.data(), sizeof(wire));
  return wire;
}

TEST(MvDmaBufferConfig, DefaultHasEmptyListsAndBurstLengthEight) {
  MvDmaBufferConfig config;
  EXPECT_TRUE(config.GetUsb3Buffers().empty());
  EXPECT_TRUE(config.GetUsb2Buffers().empty());
  EXPECT_EQ(config.GetUsb3BurstLength(), 8);
}

TEST(MvDmaBufferConfig, ReadsEveryWireEntryInOrder) {
  const MvDmaBufferConfig config(WireFromBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
  const auto usb2 = config.GetUsb2Buffers();
  const auto usb3 = config.GetUsb3Buffers();
  ASSERT_EQ(usb2.size(), 4u);
  ASSERT_EQ(usb3.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(usb2[i].GetSizeAsPacketSize(), 1 + 2 * i);
    EXPECT_EQ(usb2[i].GetCount(), 2 + 2 * i);
    EXPECT_EQ(usb2[i].GetPacketSize(), 512);
    EXPECT_EQ(usb3[i].GetSizeAsPacketSize(), 9 + 2 * i);
    EXPECT_EQ(usb3[i].GetCount(), 10 + 2 * i);
    EXPECT_EQ(usb3[i].GetPacketSize(), 1024);
  }
  EXPECT_EQ(config.GetUsb3BurstLength(), 17);
}

TEST(MvDmaBufferConfig, ZeroWireFormKeepsZeroEntriesAndBurstLength) {
  const MvDmaBufferConfig config(WireFromBytes({}));
  ASSERT_EQ(config.GetUsb3Buffers().size(), 4u);
  ASSERT_EQ(config.GetUsb2Buffers().size(), 4u);
  for (const auto& buffer : config.GetUsb3Buffers()) {
    EXPECT_EQ(buffer.GetSizeAsPacketSize(), 0);
    EXPECT_EQ(buffer.GetCount(), 0);
  }
  EXPECT_EQ(config.GetUsb3BurstLength(), 0);
}

TEST(MvDmaBufferConfig, WireFormRoundTrips) {
  const std::array<uint8_t, 17> bytes{16, 4, 8, 2, 0, 0, 255, 1, 32, 3, 1, 1, 0, 0, 7, 200, 12};
  const _MV_DMA_CONFIG wire = MvDmaBufferConfig(WireFromBytes(bytes)).ToWireForm();
  std::array<uint8_t, 17> back{};
  std::memcpy(back.data(), &wire, sizeof(wire));
  EXPECT_EQ(back, bytes);
}

TEST(MvDmaBufferConfig, SettersBuildTheConfigurationThatIsSent) {
  MvDmaBufferConfig config;
  config.SetUsb3Buffers({Buffer(16, 4, 3), Buffer(8, 2, 3), Buffer(1, 1, 3), Buffer(2, 2, 3)});
  config.SetUsb2Buffers({Buffer(4, 4, 2), Buffer(3, 3, 2), Buffer(2, 2, 2), Buffer(1, 1, 2)});
  config.SetUsb3BurstLength(16);
  const _MV_DMA_CONFIG wire = config.ToWireForm();
  std::array<uint8_t, 17> bytes{};
  std::memcpy(bytes.data(), &wire, sizeof(wire));
  EXPECT_EQ(bytes, (std::array<uint8_t, 17>{4, 4, 3, 3, 2, 2, 1, 1, 16, 4, 8, 2, 1, 1, 2, 2, 16}));
  EXPECT_EQ(MvDmaBufferConfig(wire), config);
}

TEST(MvDmaBufferConfig, RefusesToSendOtherThanFourEntriesOrEntriesOfTheOtherSpeed) {
  const std::vector<Buffer> four3(4, Buffer(1, 1, 3));
  const std::vector<Buffer> four2(4, Buffer(1, 1, 2));
  struct Case {
    const char* name;
    std::vector<Buffer> usb3;
    std::vector<Buffer> usb2;
    const char* error;
  } cases[] = {
      {"empty", {}, {}, "DMA buffer configuration needs four buffers per USB speed"},
      {"three USB 3",
       {four3.begin(), four3.end() - 1},
       four2,
       "DMA buffer configuration needs four buffers per USB speed"},
      {"five USB 2", four3, {5, Buffer(1, 1, 2)}, "DMA buffer configuration needs four buffers per USB speed"},
      {"lists swapped", four2, four3, "Invalid USB speed"},
      {"four each", four3, four2, "<no exception>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MvDmaBufferConfig config;
    config.SetUsb3Buffers(c.usb3);
    config.SetUsb2Buffers(c.usb2);
    EXPECT_EQ(ZqErrorText<ZqException>([&] { config.ToWireForm(); }), c.error);
  }
}

}  // namespace

}  // namespace mv_dma_buffer_config_test
