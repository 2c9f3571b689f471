#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_4.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <gtest/gtest.h>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/production/ZqMemoryFlashProductionDevice.h"
#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqBlockBytes.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zq_morvane_production_images_test {

// The controller and FPGA images: written into a flash in memory by generation 1.0, loaded into
// the FPGA of a simulated array by generation 1.4.

namespace {

using Strings = std::vector<std::string>;

Strings Joined(std::initializer_list<Strings> parts) {
  Strings all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ProductionImages : public testing::Test, public ZqMemoryFlashRig {
 public:
  ProductionImages() {
    auto map = device.CreateDefaultDynamicDataMap();
    map->firmwareVersion = 0x0300;
    device.SetDynamicDataMap(map, false);
    device.ClearEvents();
  }
};

TEST_F(ProductionImages, WritesTheControllerImageWithItsBootHeaderLast) {
  // Whatever its first four bytes hold, flash gets the boot header.
  auto image = zqtest::PatternBytes(5000, 1);
  image[0] = 'X';
  image[3] = 0;
  device._WriteControllerImageToFlash(zqtest::BlockOf(image), false);

  EXPECT_EQ(device.Calls(), Joined({{"check dynamic"},
                                    ZqMapWriteCalls(false, false),
                                    {"erase 0x0", "erase 0x1", "write 0x4+4996", "checksum 0x4+4996", "write 0x0+4"},
                                    ZqMapWriteCalls(false, true)}));
  auto expected = image;
  expected[0] = 0x43;
  expected[1] = 0x59;
  expected[2] = 0x00;
  expected[3] = 0xB0;
  EXPECT_EQ(Flash(0, 5000), expected);
  const auto map = device._GetDynamicDataMap();
  // The size counts the header, the checksum does not.
  EXPECT_EQ(map->controllerImageSize, 5000u);
  EXPECT_EQ(map->controllerImageChecksum, FlashCrc(4, 4996));
  device._VerifyDeviceControllerImageHash(zqtest::BlockOf(image), nullptr, 0x0100);
  EXPECT_EQ(zqtest::ByteVectorOf(*device.GetControllerImage()), expected);
}

TEST_F(ProductionImages, WritesTheFpgaImageAtTheSectorTheMapNames) {
  struct Case {
    uint32_t sector;
    uint32_t size;
    Strings erases;
  } cases[] = {
      {0x080, 4096, {"erase 0x80"}}, {0x080, 4097, {"erase 0x80", "erase 0x81"}}, {0x123, 10, {"erase 0x123"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto map = std::make_shared<DynamicDataMap>(*device._GetDynamicDataMap());
    map->fpgaImageSector = c.sector;
    device.SetDynamicDataMap(map, false);
    device.ClearEvents();
    const auto image = zqtest::PatternBytes(c.size, 3);
    device._WriteFpgaImageToFlash({zqtest::BlockOf(image)}, false);
    char address[16];
    std::snprintf(address, sizeof(address), "0x%X", c.sector * 4096);
    const std::string area = std::string(address) + "+" + std::to_string(c.size);
    EXPECT_EQ(device.Calls(), Joined({{"check dynamic"},
                                      ZqMapWriteCalls(false, false),
                                      c.erases,
                                      {"write " + area, "checksum " + area},
                                      ZqMapWriteCalls(false, true)}));
    EXPECT_EQ(Flash(c.sector * 4096, c.size), image);
    EXPECT_EQ(device._GetDynamicDataMap()->fpgaImageSize, c.size);
    EXPECT_EQ(device._GetDynamicDataMap()->fpgaImageChecksum, ZqTestCrc32(image.data(), image.size()));
    EXPECT_EQ(zqtest::ByteVectorOf(*device.GetFpgaImage()), image);
  }
}

TEST_F(ProductionImages, RefusesAControllerImageShorterThanItsHeader) {
  EXPECT_EQ(MvErrorOf([&] {
              device._WriteControllerImageToFlash(zqtest::BlockOf({'C', 'Y', 0}), false);
            }),
            "-43 Controller image is shorter than its boot header.");
  EXPECT_TRUE(device.Calls().empty());
  // A header alone is an image without body.
  device._WriteControllerImageToFlash(zqtest::BlockOf({1, 2, 3, 4}), false);
  EXPECT_EQ(Flash(0, 4), (std::vector<uint8_t>{0x43, 0x59, 0x00, 0xB0}));
  EXPECT_EQ(device._GetDynamicDataMap()->controllerImageSize, 4u);
  EXPECT_EQ(device._GetDynamicDataMap()->controllerImageChecksum, 0u);
}

TEST_F(ProductionImages, AnInterruptedControllerImageHasNoBootHeaderAndNoSize) {
  device._WriteControllerImageToFlash(zqtest::BlockOf(zqtest::PatternBytes(100, 1)), false);
  ASSERT_TRUE(device.HasControllerImage());
  device.onCall = [](const std::string& what) {
    if (what == "checksum 0x4+96") throw ZqMorvaneDevice::MvException("Flash read control request failed.", 3);
  };
  EXPECT_EQ(
      MvErrorOf([&] { device._WriteControllerImageToFlash(zqtest::BlockOf(zqtest::PatternBytes(100, 2)), false); }),
      "3 Flash read control request failed.");
  EXPECT_EQ(Flash(0, 4), std::vector<uint8_t>(4, 0xFF));
  EXPECT_FALSE(device.HasControllerImage());
}

TEST_F(ProductionImages, SkippingTheEraseStartsTheWriteAtTheRangesStart) {
  std::vector<std::string> reports;
  driver->SetUpgradeProgressCallback([&](double, const std::string& step) { reports.push_back(step); });
  MvUpgradeProgressHandle& handle = *driver->_GetHandle();
  MvUpgradeProgressStep range{0.0f, 1.0f, "Upgrading"};
  handle.currentStep = &range;
  handle.enabled = true;

  device._WriteFpgaImageToFlash({zqtest::BlockOf(zqtest::PatternBytes(9000, 1))}, false);
  EXPECT_EQ(reports, Strings(3, "Erasing flash sector"));

  reports.clear();
  range = {0.0f, 1.0f, "Upgrading"};
  device.ClearEvents();
  device._WriteControllerImageToFlash(zqtest::BlockOf(zqtest::PatternBytes(9000, 1)), true);
  EXPECT_TRUE(reports.empty());
  for (const auto& event : device.Events()) {
    SCOPED_TRACE(event.what);
    // Only the map's own sector is erased.
    EXPECT_FALSE(event.what.rfind("erase ", 0) == 0 && event.what != "erase 0x6FF");
    if (event.what == "write 0x4+8996") {
      EXPECT_FLOAT_EQ(event.range.begin, 0.0f);
      EXPECT_FLOAT_EQ(event.range.end, 0.55f);
      EXPECT_EQ(event.range.text, "Writing controller image");
    }
    if (event.what == "checksum 0x4+8996") {
      EXPECT_FLOAT_EQ(event.range.begin, 0.55f);
      EXPECT_FLOAT_EQ(event.range.end, 1.0f);
      EXPECT_EQ(event.range.text, "Verifying controller image");
    }
  }
  handle.currentStep = nullptr;
}

TEST_F(ProductionImages, InvalidatingTheBootImageZerosOnlyItsHeader) {
  const auto image = zqtest::PatternBytes(6000, 5);
  device._WriteControllerImageToFlash(zqtest::BlockOf(image), false);
  const auto before = Flash(0, 6000);
  const auto map = *device._GetDynamicDataMap();
  device.ClearEvents();
  device.InvalidateCurrentControllerBootImage();
  EXPECT_EQ(device.Calls(), (Strings{"check dynamic", "write 0x0+4"}));
  auto expected = before;
  std::fill_n(expected.begin(), 4, 0);
  EXPECT_EQ(Flash(0, 6000), expected);
  EXPECT_EQ(*device._GetDynamicDataMap(), map);
}

TEST_F(ProductionImages, RefusesAProtectedDynamicRegionBeforeAnything) {
  device.protection[4] = 0x40;
  for (const auto& write : std::vector<std::function<void()>>{
           [&] {
             device._WriteControllerImageToFlash(zqtest::BlockOf({1, 2, 3, 4, 5}), false);
           },
           [&] {
             device._WriteFpgaImageToFlash({zqtest::BlockOf({1, 2, 3})}, true);
           },
           [&] { device._InvalidateCurrentControllerBootImage(); }}) {
    device.ClearEvents();
    EXPECT_EQ(ZqMorvaneThrownBy(write),
              (ZqMorvaneThrown{"other", "Flash region is at least partially write-locked", 0}));
    EXPECT_EQ(device.Calls(), Strings{"check dynamic"});
  }
}

TEST_F(ProductionImages, WritingRefusesWhileAFirmwareUpgradeRuns) {
  driver->_SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.WriteFpgaImageToFlash({zqtest::BlockOf({1})}, false); }),
            kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.InvalidateCurrentControllerBootImage(); }), kZqMorvaneUpgradeRefusal);
  EXPECT_TRUE(device.Calls().empty());
}

// Loading an FPGA image into RAM over endpoint 0x06, with the pauses counted instead of slept.
class FpgaRamLoad : public testing::Test {
 public:
  FpgaRamLoad() {
    array->OnVendorRequest(0xB1, [this](const ZqSimulatedArrayController::VendorRequest& request, unsigned char* data) {
      if (request.requestType != 0x40 || request.length != 4) return static_cast<int>(LIBUSB_ERROR_PIPE);
      announced = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
      events.push_back("announce " + std::to_string(announced));
      return acceptedAnnounceBytes;
    });
    array->OnBulk(0x06, [this](uint8_t, unsigned char* data, int32_t length) {
      if (!failures.empty()) {
        const int result = failures.front();
        failures.erase(failures.begin());
        events.push_back("piece " + std::to_string(length) + " failed");
        return result;
      }
      events.push_back("piece " + std::to_string(length));
      received.insert(received.end(), data, data + length);
      return static_cast<int>(length);
    });
  }

  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
  std::shared_ptr<ZqMorvaneDevice> driver = std::make_shared<ZqMorvaneDeviceGen1_1_4>(array);
  ZqMorvaneProductionDeviceGen1_1_4 device{driver};
  int acceptedAnnounceBytes = 4;
  uint32_t announced = 0;
  // Results of the coming bulk pieces that fail: bytes moved, or a negative libusb code.
  std::vector<int> failures;
  std::vector<uint8_t> received;
  std::vector<std::string> events;
  ZqScopedMonotonicClockOverride clock{
      [] { return int64_t{0}; },
      [this](std::chrono::nanoseconds pause) {
        events.push_back("pause " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()));
      }};
};

TEST_F(FpgaRamLoad, AnnouncesTheSizeThenSendsThePiecesBetweenPauses) {
  const auto image = zqtest::PatternBytes(10000, 1);
  driver->GetDeviceVersion();
  array->ClearRequests();
  device.WriteFpgaImageToRam({zqtest::BlockOf(image)});
  EXPECT_EQ(events, (Strings{"announce 10000", "pause 1000", "piece 4096", "piece 4096", "piece 1808", "pause 200"}));
  EXPECT_EQ(received, image);
  // The reconfigured device is asked for its version again.
  driver->GetDeviceVersion();
  EXPECT_EQ(array->Requests(0xAA).size(), 1u);
  EXPECT_TRUE(device.SupportsWritingFpgaImageToRam());
}

TEST_F(FpgaRamLoad, AnEmptyImageSendsOnlyTheAnnouncement) {
  device.WriteFpgaImageToRam({std::make_shared<ZqHeapDataBlock>()});
  EXPECT_EQ(events, (Strings{"announce 0", "pause 1000", "pause 200"}));
}

TEST_F(FpgaRamLoad, SendsAFailedPieceAgainWhileTheBudgetLasts) {
  failures = {100, LIBUSB_ERROR_PIPE};
  const auto image = zqtest::PatternBytes(5000, 2);
  device.WriteFpgaImageToRam({zqtest::BlockOf(image)});
  EXPECT_EQ(events, (Strings{"announce 5000", "pause 1000", "piece 4096 failed", "pause 1000", "piece 4096 failed",
                             "pause 1000", "piece 4096", "piece 904", "pause 200"}));
  EXPECT_EQ(received, image);
}

TEST_F(FpgaRamLoad, FailsOnceFiveFailuresAreSpent) {
  struct Case {
    int lastResult;
    ZqMorvaneThrown expected;
  } cases[] = {
      {100, {"MvException", "FPGA RAM write bulk transfer returned an unexpected number of bytes.", 100}},
      {LIBUSB_ERROR_PIPE, {"UsbException", "", LIBUSB_ERROR_PIPE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastResult);
    events.clear();
    failures = {0, 0, 0, 0, 0, c.lastResult};
    auto thrown =
        ZqMorvaneThrownBy([&] { device.WriteFpgaImageToRam({zqtest::BlockOf(zqtest::PatternBytes(10, 1))}); });
    if (c.expected.kind == "UsbException") thrown.text.clear();
    EXPECT_EQ(thrown, c.expected);
    EXPECT_EQ(std::count(events.begin(), events.end(), "pause 1000"), 6);
  }
}

TEST_F(FpgaRamLoad, FailsWhenTheDeviceTakesAnotherSizeThanFourBytes) {
  acceptedAnnounceBytes = 3;
  EXPECT_EQ(MvErrorOf([&] {
              device.WriteFpgaImageToRam({zqtest::BlockOf({1, 2, 3})});
            }),
            "3 FPGA image RAM write control request returned an unexpected number of bytes.");
  EXPECT_EQ(events, Strings{"announce 3"});
}

TEST_F(FpgaRamLoad, RefusesWhileAFirmwareUpgradeRuns) {
  driver->_SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.WriteFpgaImageToRam({zqtest::BlockOf({1})}); }), kZqMorvaneUpgradeRefusal);
  EXPECT_TRUE(events.empty());
}

}  // namespace

}  // namespace zq_morvane_production_images_test
