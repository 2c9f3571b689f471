#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/input/usb/boot/ZqCypressDevice.h>

#include "support/ZqCypressBootImageBuilder.h"
#include "support/ZqScriptedUsbDevice.h"
#include "support/ZqThrownText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Builder = ZqCypressBootImageBuilder;
using Reply = ZqScriptedUsbDevice::Reply;

constexpr DeviceVendorAndProductId kBootLoader{0x04B4, 0x00F3};

// The shape of one RAM write request: wValue, wIndex and wLength.
struct Expected {
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

std::shared_ptr<ZqScriptedUsbDevice> OpenedBootLoader() {
  auto device = std::make_shared<ZqScriptedUsbDevice>(kBootLoader);
  device->Open();
  return device;
}

std::string Download(const std::shared_ptr<ZqUsbDevice>& device,
                     const std::vector<uint8_t>& image) {
  ZqBufferIoStream stream(ZqHeapDataBlock::CreateByCopyingData(image.data(), image.size()), ZqStream::Read);
  return ZqThrownText([&] { ZqCypressDevice(device).WriteControllerImageToRam(stream); });
}

std::vector<Expected> Shapes(const ZqScriptedUsbDevice& device) {
  std::vector<Expected> shapes;
  for (const auto& r : device.Requests()) shapes.push_back({r.value, r.index, r.length});
  return shapes;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.value == b.value && a.index == b.index && a.length == b.length;
}

void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{0x" << std::hex << e.value << ", 0x" << e.index << ", " << std::dec << e.length << "}";
}

std::vector<uint8_t> LittleEndianBytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint32_t word : words) Builder::Put32(bytes, word);
  return bytes;
}

TEST(ZqCypressDeviceTest, AcceptsOnlyTheBootLoaderOfTheController) {
  struct Case {
    DeviceVendorAndProductId id;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{0x04B4, 0x00F3}, true},  {{0x04B4, 0x00F4}, false}, {{0x2E33, 0x0001}, false},
      {{0x04B3, 0x00F3}, false}, {{0x0000, 0x0000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id.vendorId << ":" << c.id.productId);
    auto device = std::make_shared<ZqScriptedUsbDevice>(c.id);
    EXPECT_EQ(ZqCypressDevice::IsCypressFx3Device(device), c.accepted);
    EXPECT_EQ(ZqThrownText([&] { ZqCypressDevice{device}; }),
              c.accepted ? "(nothing thrown)"
                         : "runtime_error: This implementation should only be run with a Cypress FX3 USB device");
  }
  auto device = std::make_shared<ZqScriptedUsbDevice>(kBootLoader);
  const ZqCypressDevice cypress(device);
  const ZqCypressDevice copy = cypress;
  EXPECT_EQ(copy.GetUsbDevice(), device);
}

TEST(ZqCypressDeviceTest, SendsEachRecordInPiecesThenStartsTheEntry) {
  struct Case {
    const char* name;
    Builder image;
    std::vector<Expected> requests;
  };
  Builder crossing;  // 1000 words, 2048 bytes below a 64 KiB boundary
  crossing.AddRecord(0x4000F800, 1000).entryAddress = 0x00103050;
  Builder exact;  // exactly one full piece, then exactly two
  exact.AddRecord(0x40000000, 512).AddRecord(0x10000000, 1024).entryAddress = 0x40000000;
  Builder small;
  small.AddRecord(0x00000004, 1).AddRecord(0xFFFFFFFC, 1).entryAddress = 0xFFFF0000;
  const std::vector<Case> cases = {
      {"crossing a 64 KiB boundary", crossing,
       {{0xF800, 0x4000, 2048}, {0x0000, 0x4001, 1952}, {0x3050, 0x0010, 0}}},
      {"whole pieces", exact,
       {{0x0000, 0x4000, 2048}, {0x0000, 0x1000, 2048}, {0x0800, 0x1000, 2048}, {0x0000, 0x4000, 0}}},
      {"single words at both ends of the address space", small,
       {{0x0004, 0x0000, 4}, {0xFFFC, 0xFFFF, 4}, {0x0000, 0xFFFF, 0}}},
      {"no records", Builder{}, {{0x0000, 0x0000, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = OpenedBootLoader();
    EXPECT_EQ(Download(device, c.image.Build()), "(nothing thrown)");
    EXPECT_EQ(Shapes(*device), c.requests);

    // Every request is the vendor RAM write with a 1000 ms time-out, and the pieces carry the
    // records' bytes in order.
    std::vector<uint8_t> sent;
    for (const auto& r : device->Requests()) {
      EXPECT_EQ(r.requestType, 0x40);
      EXPECT_EQ(r.request, 0xA0);
      EXPECT_EQ(r.timeoutMs, 1000u);
      sent.insert(sent.end(), r.data.begin(), r.data.end());
    }
    std::vector<uint8_t> expected;
    for (const auto& record : c.image.records) {
      const auto bytes = LittleEndianBytes(record.words);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(sent, expected);
  }
}

TEST(ZqCypressDeviceTest, BytesAfterTheChecksumDoNotChangeTheDownload) {
  Builder image;
  image.AddRecord(0x40000000, 600).entryAddress = 0x40000010;
  auto plain = OpenedBootLoader();
  auto padded = OpenedBootLoader();
  auto bytes = image.Build();
  EXPECT_EQ(Download(plain, bytes), "(nothing thrown)");
  bytes.insert(bytes.end(), 100, 0xEE);
  EXPECT_EQ(Download(padded, bytes), "(nothing thrown)");
  ASSERT_EQ(plain->Requests().size(), padded->Requests().size());
  for (size_t i = 0; i < plain->Requests().size(); ++i) {
    EXPECT_EQ(plain->Requests()[i].data, padded->Requests()[i].data);
    EXPECT_EQ(plain->Requests()[i].value, padded->Requests()[i].value);
    EXPECT_EQ(plain->Requests()[i].index, padded->Requests()[i].index);
  }
}

TEST(ZqCypressDeviceTest, ADamagedImageSendsNothing) {
  Builder offByOne;
  offByOne.AddRecord(0x40000000, 700).AddRecord(0x40001000, 3).checksumOffset = 1;
  const auto good = Builder{}.AddRecord(0x40000000, 4).Build();
  auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"checksum off by one", offByOne.Build(), "runtime_error: Wrong firmware binary checksum."},
      {"shorter than the header", {'C', 'Y', 0x00}, "runtime_error: Image is shorter than its header."},
      {"header alone", cut(4), "runtime_error: Not enough image data for a complete record."},
      {"last data record ends at the end", cut(28), "runtime_error: Not enough image data for a complete record."},
      {"terminating record without checksum", cut(36),
       "runtime_error: Not enough image data for the terminating checksum."},
      {"not executable", {'C', 'Y', 0x01, 0xB0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "runtime_error: Image does not contain executable code."},
      {"image type 0xB1", {'C', 'Y', 0x00, 0xB1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "runtime_error: Not a normal firmware binary with checksum."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = OpenedBootLoader();
    EXPECT_EQ(Download(device, c.bytes), c.expected);
    EXPECT_TRUE(device->Requests().empty());
  }
}

TEST(ZqCypressDeviceTest, TheFirstFailingRequestEndsTheDownload) {
  Builder image;  // pieces: 2048, 952, then the start request
  image.AddRecord(0x40000000, 750).entryAddress = 0x40000000;
  struct Case {
    const char* name;
    std::vector<Reply> script;
    std::string expected;
    size_t requests;  // sent, the failing one included
  };
  using D = ZqScriptedUsbDevice;
  const std::vector<Case> cases = {
      {"short first piece", {D::Moves(2000)},
       "runtime_error: FX3 RAM write control request returned an unexpected number of bytes (2000).", 1},
      {"nothing moved by the second piece", {D::Moves(2048), D::Moves(0)},
       "runtime_error: FX3 RAM write control request returned an unexpected number of bytes (0).", 2},
      {"time-out", {D::Fails(-7, "LIBUSB_ERROR_TIMEOUT")},
       "runtime_error: FX3 RAM write control request libusb error (-7: LIBUSB_ERROR_TIMEOUT).", 1},
      {"stall of the second piece", {D::Moves(2048), D::Fails(-9, "LIBUSB_ERROR_PIPE")},
       "runtime_error: FX3 RAM write control request libusb error (-9: LIBUSB_ERROR_PIPE).", 2},
      {"unplugged and marked", {D::Moves(2048), D::Fails(-4, "Device removed")},
       "runtime_error: FX3 RAM write control request libusb error (-4: Device removed).", 2},
      {"unplugged, not yet marked", {D::Moves(2048), D::Fails(-4, "LIBUSB_ERROR_NO_DEVICE")},
       "runtime_error: FX3 RAM write control request libusb error (-4: LIBUSB_ERROR_NO_DEVICE).", 2},
      {"start request moves bytes", {D::Moves(2048), D::Moves(952), D::Moves(1)},
       "runtime_error: Final write to FX3 RAM returned an unexpected number of bytes (1).", 3},
      {"start request stalls", {D::Moves(2048), D::Moves(952), D::Fails(-9, "LIBUSB_ERROR_PIPE")},
       "runtime_error: Final write to FX3 RAM control request libusb error (-9: LIBUSB_ERROR_PIPE).", 3},
      // The controller starts its program at once and may leave the bus before answering.
      {"start request times out", {D::Moves(2048), D::Moves(952), D::Fails(-7, "LIBUSB_ERROR_TIMEOUT")},
       "runtime_error: Final write to FX3 RAM control request libusb error (-7: LIBUSB_ERROR_TIMEOUT).", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = OpenedBootLoader();
    device->Script(c.script);
    EXPECT_EQ(Download(device, image.Build()), c.expected);
    EXPECT_EQ(device->Requests().size(), c.requests);
  }
}

TEST(ZqCypressDeviceTest, OtherDeviceFailuresPassUnchanged) {
  auto device = std::make_shared<ZqScriptedUsbDevice>(kBootLoader);  // not opened
  EXPECT_EQ(Download(device, Builder{}.AddRecord(0x100, 1).Build()), "runtime_error: Not opened");
  EXPECT_TRUE(device->Requests().empty());
}

TEST(ZqCypressDeviceTest, ReadsTheImageFromTheStreamStart) {
  const auto bytes = Builder{}.AddRecord(0x100, 2).Build();
  ZqBufferIoStream stream(ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size()), ZqStream::Read);
  stream.SetReadPosition(5);
  const auto block = ZqCypressDevice::GetControllerBinaryImage(stream);
  const auto* data = static_cast<const uint8_t*>(block->Data());
  EXPECT_EQ(std::vector<uint8_t>(data, data + block->Size()), bytes);
}

}  // namespace
