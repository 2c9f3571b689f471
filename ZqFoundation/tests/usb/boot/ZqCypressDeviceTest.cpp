#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/boot/ZqCypressDevice.h>

#include "support/ZqCypressBootImageBuilder.h"
#include "support/ZqErrorText.h"
#include "usb/access/ZqSimulatedUsbDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zq_cypress_device_test {

namespace {

using Builder = ZqCypressBootImageBuilder;
using Fault = ZqSimulatedUsbDevice::Fault;
using Kind = ZqSimulatedUsbDevice::FaultKind;

constexpr DeviceVendorAndProductId kBootLoaderId{0x04B4, 0x00F3};

std::shared_ptr<ZqSimulatedUsbDevice> DeviceWithId(DeviceVendorAndProductId id) {
  ZqSimulatedUsbDevice::Identity identity;
  identity.ids = id;
  return std::make_shared<ZqSimulatedUsbDevice>(identity);
}

// A controller in its ROM boot loader: RAM writes land in `ram`; the start request runs the
// entry, after which the controller leaves the bus.
class BootLoader {
 public:
  BootLoader() : device(DeviceWithId(kBootLoaderId)) {
    device->SetControlHandler([this](const ZqSimulatedUsbDevice::ControlRequest& r, unsigned char* data) {
      if (r.requestType != 0x40 || r.request != 0xA0) return static_cast<int>(LIBUSB_ERROR_PIPE);
      const uint32_t target = (static_cast<uint32_t>(r.index) << 16) | r.value;
      int result = r.length;
      if (r.length == 0) {
        started = target;
        result = startAnswer;
        device->Unplug();
      }
      for (uint16_t i = 0; i < r.length; ++i) ram[target + i] = data[i];
      if (++answered == unplugAfter) device->Unplug();
      return result;
    });
    device->Open();
  }
  BootLoader(const BootLoader&) = delete;
  BootLoader& operator=(const BootLoader&) = delete;

  std::shared_ptr<ZqSimulatedUsbDevice> device;
  std::map<uint32_t, uint8_t> ram;
  std::optional<uint32_t> started;
  int startAnswer = 0;   // bytes the start request reports moved
  int unplugAfter = -1;  // requests answered before the device is unplugged and marked so
  int answered = 0;
};

std::string Download(const std::shared_ptr<ZqUsbDevice>& device, const std::vector<uint8_t>& image) {
  ZqBufferIoStream stream(ZqHeapDataBlock::CreateByCopyingData(image.data(), image.size()), ZqStream::Read);
  return ZqThrownText([&] { ZqCypressDevice(device).WriteControllerImageToRam(stream); });
}

// The fields of one request: bmRequestType, bRequest, wValue, wIndex, wLength, time-out.
struct Expected {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
  uint32_t timeoutMs;

  bool operator==(const Expected&) const = default;
};

void PrintTo(const Expected& e, std::ostream* os) {
  *os << std::hex << "{0x" << int(e.requestType) << ", 0x" << int(e.request) << ", 0x" << e.value << ", 0x" << e.index
      << ", " << std::dec << e.length << ", " << e.timeoutMs << "}";
}

std::vector<Expected> Fields(const ZqSimulatedUsbDevice& device) {
  std::vector<Expected> fields;
  for (const auto& r : device.ControlRequests()) {
    fields.push_back({r.requestType, r.request, r.value, r.index, r.length, r.timeoutMs});
  }
  return fields;
}

// A RAM write of `length` bytes to `target`, or the start request when `length` is 0.
Expected RamWrite(uint32_t target, uint16_t length) {
  return {0x40, 0xA0, static_cast<uint16_t>(target & 0xFFFF), static_cast<uint16_t>(target >> 16), length, 1000};
}

std::vector<uint8_t> LittleEndianBytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint32_t word : words) Builder::Put32(bytes, word);
  return bytes;
}

// What the controller's RAM holds after the records were written.
std::map<uint32_t, uint8_t> RamOf(const Builder& image) {
  std::map<uint32_t, uint8_t> ram;
  for (const auto& record : image.records) {
    const auto bytes = LittleEndianBytes(record.words);
    for (size_t i = 0; i < bytes.size(); ++i) ram[record.address + static_cast<uint32_t>(i)] = bytes[i];
  }
  return ram;
}

TEST(ZqCypressDeviceTest, AcceptsOnlyTheBootLoaderOfTheController) {
  struct Case {
    DeviceVendorAndProductId id;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{0x04B4, 0x00F3}, true},  {{0x04B4, 0x00F4}, false}, {{0x2E33, 0x0001}, false},
      {{0x9988, 0x0000}, false}, {{0x04B3, 0x00F3}, false}, {{0x0000, 0x0000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id.vendorId << ":" << c.id.productId);
    auto device = DeviceWithId(c.id);
    EXPECT_EQ(ZqCypressDevice::IsCypressFx3Device(device), c.accepted);
    EXPECT_EQ(ZqThrownText([&] { ZqCypressDevice{device}; }),
              c.accepted ? "(nothing thrown)"
                         : "runtime_error: This implementation should only be run with a Cypress FX3 USB device");
  }
  EXPECT_FALSE(ZqCypressDevice::IsCypressFx3Device(nullptr));
  auto device = DeviceWithId(kBootLoaderId);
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
  Builder odd;  // a piece of one word after two full ones
  odd.AddRecord(0x00001000, 1025).entryAddress = 0x00001000;
  const std::vector<Case> cases = {
      {"crossing a 64 KiB boundary",
       crossing,
       {{0x40, 0xA0, 0xF800, 0x4000, 2048, 1000},
        {0x40, 0xA0, 0x0000, 0x4001, 1952, 1000},
        {0x40, 0xA0, 0x3050, 0x0010, 0, 1000}}},
      {"whole pieces",
       exact,
       {RamWrite(0x40000000, 2048), RamWrite(0x10000000, 2048), RamWrite(0x10000800, 2048), RamWrite(0x40000000, 0)}},
      {"single words at both ends of the address space",
       small,
       {RamWrite(0x00000004, 4), RamWrite(0xFFFFFFFC, 4), RamWrite(0xFFFF0000, 0)}},
      {"a short last piece",
       odd,
       {RamWrite(0x00001000, 2048), RamWrite(0x00001800, 2048), RamWrite(0x00002000, 4), RamWrite(0x00001000, 0)}},
      {"no records", Builder{}, {RamWrite(0, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BootLoader loader;
    EXPECT_EQ(Download(loader.device, c.image.Build()), "(nothing thrown)");
    EXPECT_EQ(Fields(*loader.device), c.requests);

    // Each piece carries its share of the records' bytes, in order; the start request none.
    const auto log = loader.device->ControlRequests();
    std::vector<uint8_t> expected;
    for (const auto& record : c.image.records) {
      const auto bytes = LittleEndianBytes(record.words);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    size_t at = 0;
    for (const auto& r : log) {
      ASSERT_LE(at + r.length, expected.size());
      EXPECT_EQ(r.data, std::vector<uint8_t>(expected.begin() + at, expected.begin() + at + r.length));
      at += r.length;
    }
    EXPECT_EQ(at, expected.size());
    EXPECT_EQ(loader.ram, RamOf(c.image));
    EXPECT_EQ(loader.started, c.image.entryAddress);
    EXPECT_TRUE(loader.device->IsDisconnected()) << "the started controller leaves the bus";
  }
}

TEST(ZqCypressDeviceTest, BytesAfterTheChecksumDoNotChangeTheDownload) {
  Builder image;
  image.AddRecord(0x40000000, 600).entryAddress = 0x40000010;
  BootLoader plain;
  BootLoader padded;
  auto bytes = image.Build();
  EXPECT_EQ(Download(plain.device, bytes), "(nothing thrown)");
  bytes.insert(bytes.end(), 100, 0xEE);
  EXPECT_EQ(Download(padded.device, bytes), "(nothing thrown)");
  const auto plainLog = plain.device->ControlRequests();
  const auto paddedLog = padded.device->ControlRequests();
  EXPECT_EQ(Fields(*plain.device), Fields(*padded.device));
  ASSERT_EQ(plainLog.size(), paddedLog.size());
  for (size_t i = 0; i < plainLog.size(); ++i) EXPECT_EQ(plainLog[i].data, paddedLog[i].data);
  EXPECT_EQ(plain.ram, padded.ram);
}

TEST(ZqCypressDeviceTest, ADamagedImageSendsNothing) {
  Builder offByOne;
  offByOne.AddRecord(0x40000000, 700).AddRecord(0x40001000, 3).checksumOffset = 1;
  const auto good = Builder{}.AddRecord(0x40000000, 4).Build();
  auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
  // Its first record is whole; the image ends inside the second one's data.
  const auto twoRecords = Builder{}.AddRecord(0x40000000, 4).AddRecord(0x40001000, 4).Build();
  const std::vector<uint8_t> secondCut(twoRecords.begin(), twoRecords.begin() + 44);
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
      {"second record cut inside its data", secondCut, "runtime_error: Not enough image data for a complete record."},
      {"terminating record without checksum", cut(36),
       "runtime_error: Not enough image data for the terminating checksum."},
      {"not executable",
       {'C', 'Y', 0x01, 0xB0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "runtime_error: Image does not contain executable code."},
      {"image type 0xB1",
       {'C', 'Y', 0x00, 0xB1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "runtime_error: Not a normal firmware binary with checksum."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BootLoader loader;
    EXPECT_EQ(Download(loader.device, c.bytes), c.expected);
    EXPECT_TRUE(loader.device->ControlRequests().empty());
    EXPECT_FALSE(loader.started);
  }
}

TEST(ZqCypressDeviceTest, TheFirstFailingRequestEndsTheDownload) {
  Builder image;  // pieces: 2048, 952, then the start request
  image.AddRecord(0x40000000, 750).entryAddress = 0x40000000;
  const std::string ramWrite = "runtime_error: FX3 RAM write control request ";
  const std::string start = "runtime_error: Final write to FX3 RAM ";
  struct Case {
    const char* name;
    std::vector<Fault> faults;  // on the control endpoint, counted from the first request
    int unplugAfter;            // -1: stays on the bus
    int startAnswer;
    std::string expected;
    size_t requests;  // that reached the device, the failing one included when it did
    bool started;
  };
  const std::vector<Case> cases = {
      {"short first piece",
       {{Kind::ShortTransfer, 0x00, 2000}},
       -1,
       0,
       ramWrite + "returned an unexpected number of bytes (2000).",
       1,
       false},
      {"nothing moved by the second piece",
       {{Kind::ShortTransfer, 0x00, 0, 1}},
       -1,
       0,
       ramWrite + "returned an unexpected number of bytes (0).",
       2,
       false},
      {"time-out", {{Kind::Timeout, 0x00, 0}}, -1, 0, ramWrite + "libusb error (-7: LIBUSB_ERROR_TIMEOUT).", 1, false},
      {"time-out after part of a piece",
       {{Kind::Timeout, 0x00, 1000, 1}},
       -1,
       0,
       ramWrite + "libusb error (-7: LIBUSB_ERROR_TIMEOUT).",
       2,
       false},
      {"stall of the second piece",
       {{Kind::Stall, 0x00, 0, 1}},
       -1,
       0,
       ramWrite + "libusb error (-9: LIBUSB_ERROR_PIPE).",
       2,
       false},
      // Marked by the discovery: the device refuses the request without sending it.
      {"unplugged and marked", {}, 1, 0, ramWrite + "libusb error (-4: Device removed).", 1, false},
      {"unplugged, not yet marked",
       {{Kind::Removed, 0x00, 0, 1}},
       -1,
       0,
       ramWrite + "libusb error (-4: LIBUSB_ERROR_NO_DEVICE).",
       2,
       false},
      {"start request moves bytes", {}, -1, 1, start + "returned an unexpected number of bytes (1).", 3, true},
      {"start request stalls",
       {{Kind::Stall, 0x00, 0, 2}},
       -1,
       0,
       start + "control request libusb error (-9: LIBUSB_ERROR_PIPE).",
       3,
       false},
      // The controller starts its program at once and may leave the bus before answering.
      {"start request times out",
       {{Kind::Timeout, 0x00, 0, 2}},
       -1,
       0,
       start + "control request libusb error (-7: LIBUSB_ERROR_TIMEOUT).",
       3,
       false},
      {"start request finds the device gone",
       {{Kind::Removed, 0x00, 0, 2}},
       -1,
       0,
       start + "control request libusb error (-4: LIBUSB_ERROR_NO_DEVICE).",
       3,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BootLoader loader;
    loader.unplugAfter = c.unplugAfter;
    loader.startAnswer = c.startAnswer;
    for (const auto& fault : c.faults) loader.device->InjectFault(fault);
    EXPECT_EQ(Download(loader.device, image.Build()), c.expected);
    EXPECT_EQ(loader.device->ControlRequests().size(), c.requests);
    EXPECT_EQ(loader.started.has_value(), c.started);
  }
}

TEST(ZqCypressDeviceTest, AFailedDownloadCanBeRepeated) {
  // No retry inside: the controller stays in its boot loader and the caller starts again.
  Builder image;
  image.AddRecord(0x40000000, 750).AddRecord(0x40010000, 3).entryAddress = 0x40000100;
  BootLoader loader;
  loader.device->InjectFault({Kind::Stall, 0x00, 0, 1});
  EXPECT_EQ(Download(loader.device, image.Build()),
            "runtime_error: FX3 RAM write control request libusb error (-9: LIBUSB_ERROR_PIPE).");
  EXPECT_FALSE(loader.started);
  loader.device->ClearControlRequests();
  EXPECT_EQ(Download(loader.device, image.Build()), "(nothing thrown)");
  EXPECT_EQ(Fields(*loader.device), (std::vector<Expected>{RamWrite(0x40000000, 2048), RamWrite(0x40000800, 952),
                                                           RamWrite(0x40010000, 12), RamWrite(0x40000100, 0)}));
  EXPECT_EQ(loader.ram, RamOf(image));
  EXPECT_EQ(loader.started, 0x40000100u);
}

TEST(ZqCypressDeviceTest, OtherDeviceFailuresPassUnchanged) {
  auto device = DeviceWithId(kBootLoaderId);  // not opened
  device->SetControlHandler(
      [](const ZqSimulatedUsbDevice::ControlRequest& r, unsigned char*) { return static_cast<int>(r.length); });
  EXPECT_EQ(Download(device, Builder{}.AddRecord(0x100, 1).Build()), "runtime_error: Not opened");
  EXPECT_TRUE(device->ControlRequests().empty());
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

}  // namespace zq_cypress_device_test
