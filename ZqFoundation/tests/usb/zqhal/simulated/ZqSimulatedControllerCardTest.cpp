#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardSerialPort.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardUsbDevice.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using testing::ElementsAre;
using testing::ElementsAreArray;
using Fault = ZqSimulatedControllerCard::Fault;

namespace {

class SimulatedCardUsb : public testing::Test {
 protected:
  SimulatedCardUsb() : device_(std::make_shared<ZqSimulatedControllerCardUsbDevice>(card_)) {
    device_->Open();
    device_->SetActiveConfig(device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread).at(0));
  }
  std::vector<uint8_t> ControlRead(uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    std::vector<uint8_t> buffer(length);
    int32_t transferred = 0;
    device_->ControlTransfer(0xC0, request, value, index, buffer.data(), length, transferred, 100);
    buffer.resize(static_cast<size_t>(transferred));
    return buffer;
  }
  void ControlWrite(uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t> data = {}) {
    int32_t transferred = 0;
    device_->ControlTransfer(0x40, request, value, index, data.empty() ? nullptr : data.data(),
                             static_cast<uint16_t>(data.size()), transferred, 100);
  }

  ZqSimulatedControllerCard card_;
  std::shared_ptr<ZqSimulatedControllerCardUsbDevice> device_;
};

TEST_F(SimulatedCardUsb, HasTheMainCardsIdentityAndItsInterface) {
  EXPECT_EQ(device_->GetVendorId(), 0x2E33);
  EXPECT_EQ(device_->GetProductId(), 0x0C02);
  const auto endpoints = device_->GetInterface(0)->endpoints.at(0);
  ASSERT_EQ(endpoints.size(), 3u);
  EXPECT_EQ(endpoints[2].address, 0x83);
  ZqSimulatedControllerCard second(ZqSimulatedControllerCard::kSecondProductId);
  EXPECT_EQ(std::make_shared<ZqSimulatedControllerCardUsbDevice>(second)->GetProductId(), 0x0C03);
  // The version record names the product it reports.
  const auto version = ControlRead(1, 0, 1, 256);
  ASSERT_EQ(version.size(), 256u);
  EXPECT_EQ(version[113] | (version[114] << 8), 0x0C02);
}

TEST_F(SimulatedCardUsb, TakesAnAnnouncedFrameInChunksOfAtMost4096Bytes) {
  std::vector<uint8_t> frame(10000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 13);
  ControlWrite(226, static_cast<uint16_t>(frame.size()), 0);
  int32_t sent = 0;
  // A chunk beyond 4096 bytes stalls the endpoint.
  EXPECT_THROW(device_->BulkTransfer(0x01, frame.data(), 4097, sent, 100), ZqUsbDeviceException);
  device_->ClearEndpointHalt(0x01);
  for (size_t at = 0; at < frame.size(); at += 4096) {
    const int32_t chunk = static_cast<int32_t>(std::min<size_t>(4096, frame.size() - at));
    device_->BulkTransfer(0x01, frame.data() + at, chunk, sent, 100);
    EXPECT_EQ(sent, chunk);
  }
  EXPECT_EQ(card_.LastScreenFrame(), frame);
}

TEST_F(SimulatedCardUsb, ShortensAControlReadAndFailsOrEmptiesABulkTransferOnRequest) {
  card_.InjectFault(Fault::ShortControlRead);
  EXPECT_EQ(ControlRead(2, 0, 0, 128).size(), 127u);
  EXPECT_EQ(ControlRead(2, 0, 0, 128).size(), 128u);
  ControlWrite(81, 17, 0);
  card_.InjectFault(Fault::ZeroByteBulk);
  uint8_t buffer[17];
  int32_t received = -1;
  device_->BulkTransfer(0x82, buffer, 17, received, 100);
  EXPECT_EQ(received, 0);
  card_.InjectFault(Fault::BulkFailure);
  EXPECT_THROW(device_->BulkTransfer(0x82, buffer, 17, received, 100), ZqUsbDeviceException);
}

TEST_F(SimulatedCardUsb, PacksQueuedEventsIntoPacketsOfTheEndpointSize) {
  card_.RaiseButton(4, 1);
  card_.RaisePower(5, 0xFFFF);
  card_.RaiseLog(ZqSimulatedControllerCard::LogRecord(1, 2, 3, 4, 5));
  uint8_t packet[64];
  int32_t received = 0;
  device_->InterruptTransfer(0x83, packet, 64, received, 20);
  // The button (18 bytes) and power (19) messages fit; the log message (28) waits.
  EXPECT_EQ(received, 37);
  EXPECT_THAT(std::vector<uint8_t>(packet, packet + 18),
              ElementsAre(0xFF, 0xFF, 0x53, 0x71, 1, 0, 0, 0, 0, 0, 0x01, 0x80, 0, 0, 2, 0, 4, 1));
  device_->InterruptTransfer(0x83, packet, 64, received, 20);
  EXPECT_EQ(received, 28);
  card_.InjectFault(Fault::InterruptStall);
  EXPECT_THROW(device_->InterruptTransfer(0x83, packet, 64, received, 20), ZqUsbDeviceException);
}

// The serial face, spoken to by hand: one read request of the screen brightness.
TEST(SimulatedCardSerial, AnswersOnlyAnAuthenticatedSession) {
  ZqSimulatedControllerCard card;
  const std::vector<uint8_t> block(64, 0x42);
  card.SetAuthenticationBlock(block);
  ZqSimulatedControllerCardSerialPort port(card);
  const int fd = ::open(port.GetPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  auto crc = [](const std::vector<uint8_t>& bytes) {
    uint32_t value = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
      value ^= byte;
      for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0);
    }
    return ~value;
  };
  auto frame = [&](uint8_t command, uint8_t flags, uint32_t length, const std::vector<uint8_t>& requestData) {
    std::vector<uint8_t> bytes = {0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  'U',
                                  'a',
                                  'r',
                                  't',
                                  command,
                                  flags,
                                  0,
                                  0,
                                  0,
                                  0,
                                  static_cast<uint8_t>(length),
                                  static_cast<uint8_t>(length >> 8),
                                  0,
                                  0};
    bytes.insert(bytes.end(), requestData.begin(), requestData.end());
    bytes[6] = static_cast<uint8_t>(bytes.size() - 8);
    bytes[7] = static_cast<uint8_t>((bytes.size() - 8) >> 8);
    const uint32_t value = crc(bytes);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    // Stuffing: no block here is longer than 254 bytes.
    std::vector<uint8_t> stuffed(1, 0);
    size_t code = 0;
    for (uint8_t byte : bytes) {
      if (byte == 0) {
        stuffed[code] = static_cast<uint8_t>(stuffed.size() - code);
        code = stuffed.size();
        stuffed.push_back(0);
      } else {
        stuffed.push_back(byte);
      }
    }
    stuffed[code] = static_cast<uint8_t>(stuffed.size() - code);
    stuffed.push_back(0);
    return stuffed;
  };
  auto readFrame = [&](int timeoutMs) {
    std::vector<uint8_t> bytes;
    uint8_t byte = 0;
    pollfd wait{fd, POLLIN, 0};
    while (poll(&wait, 1, timeoutMs) == 1 && ::read(fd, &byte, 1) == 1) {
      bytes.push_back(byte);
      if (byte == 0) break;
    }
    return bytes;
  };
  const auto brightness = frame(224, 1, 1, {});
  ASSERT_EQ(::write(fd, brightness.data(), brightness.size()), static_cast<ssize_t>(brightness.size()));
  const auto authentication = frame(129, 2, 0, block);
  ASSERT_EQ(::write(fd, authentication.data(), authentication.size()), static_cast<ssize_t>(authentication.size()));
  // The first answer is the acknowledgement of the authentication: the brightness got none.
  const auto acknowledgement = readFrame(5000);
  ASSERT_FALSE(acknowledgement.empty());
  EXPECT_TRUE(card.IsAuthenticated());
  ASSERT_EQ(::write(fd, brightness.data(), brightness.size()), static_cast<ssize_t>(brightness.size()));
  const auto reply = readFrame(5000);
  // A response packet of sequence 1 with one byte, 15.
  ASSERT_GE(reply.size(), 10u);
  EXPECT_EQ(reply.back(), 0);
  ::close(fd);
  const auto requests = card.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, 129);
  EXPECT_EQ(requests[1].command, 224);
  EXPECT_TRUE(requests[1].read);
}

}  // namespace
