#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/production/ZqMemoryFlashProductionDevice.h"
#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zq_morvane_production_sections_test {

// The configuration sections of generation 1.0 over a flash in memory: writing them with their
// data map, reading them back, their presence and the checks of their recorded checksums.

namespace {

using Strings = std::vector<std::string>;
using Device = ZqMemoryFlashProductionDevice<>;

// One writer with the map fields it records the section in.
struct Section {
  const char* name;
  void (Device::*write)(std::shared_ptr<ZqDataBlock>, bool) const;
  bool inStaticMap;
  uint32_t sector;                                        // the default map's
  std::function<uint32_t(const Device&)> size, checksum;  // as the stored map records them
  uint32_t largest;
  std::string writeStep, verifyStep, tooMuch;
};

const std::vector<Section>& Sections() {
  static const std::vector<Section> sections{
      {"register map", &Device::_SetRegisterMap, false, 0x580,
       [](auto& d) { return d._GetDynamicDataMap()->registerMapSize; },
       [](auto& d) { return d._GetDynamicDataMap()->registerMapChecksum; }, 0x80000, "Writing register map",
       "Verifying register map", "Writing too much register map data."},
      {"task config", &Device::_SetTaskConfig, false, 0x600,
       [](auto& d) { return d._GetDynamicDataMap()->taskConfigSize; },
       [](auto& d) { return d._GetDynamicDataMap()->taskConfigChecksum; }, 0x80000, "Writing controller settings",
       "Verifying controller settings", "Writing too much task config data."},
      {"part config", &Device::_SetPartConfig, false, 0x680,
       [](auto& d) { return d._GetDynamicDataMap()->partConfigSize; },
       [](auto& d) { return d._GetDynamicDataMap()->partConfigChecksum; }, 0x7F000, "Writing part config",
       "Verifying part config", "Writing too much part config data."},
      {"FPGA config", &Device::_SetFpgaConfig, true, 0x701,
       [](auto& d) { return d._GetStaticDataMap()->fpgaConfigSize; },
       [](auto& d) { return d._GetStaticDataMap()->fpgaConfigChecksum; }, 0x1000, "Writing FPGA config",
       "Verifying FPGA config", "Writing too much FPGA config data."},
      {"node map", &Device::_SetNodeMap, true, 0x702, [](auto& d) { return d._GetStaticDataMap()->nodeMapSize; },
       [](auto& d) { return d._GetStaticDataMap()->nodeMapChecksum; }, 0x8000, "Writing node map", "Verifying node map",
       "Writing too much node map data."},
      {"device config", &Device::_SetDeviceConfig, true, 0x70A,
       [](auto& d) { return d._GetStaticDataMap()->deviceConfigSize; },
       [](auto& d) { return d._GetStaticDataMap()->deviceConfigChecksum; }, 0xEE000, "Writing device config",
       "Verifying device config", "Writing too much device config data."},
  };
  return sections;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

class ProductionSections : public testing::Test, public ZqMemoryFlashRig {
 public:
  ProductionSections() {
    // Firmware 3.0 and later keep the part config in the dynamic map.
    auto dynamicMap = device.CreateDefaultDynamicDataMap();
    dynamicMap->firmwareVersion = 0x0300;
    device.SetDynamicDataMap(dynamicMap, false);
    device.SetStaticDataMap(device.CreateDefaultStaticDataMap(), false);
    device.ClearEvents();
  }
};

TEST_F(ProductionSections, EachWriterMarksTheSectionAbsentThenWritesAndRecordsIt) {
  for (const auto& s : Sections()) {
    SCOPED_TRACE(s.name);
    // 4096 bytes take one sector, one byte more two.
    for (uint32_t size : {4096u, 4097u}) {
      if (size > s.largest) continue;
      SCOPED_TRACE(size);
      const auto data = zqtest::PatternBytes(size, static_cast<uint8_t>(size));
      const std::string address = Hex(s.sector * 4096);
      device.ClearEvents();
      (device.*s.write)(zqtest::BlockOf(data), false);

      Strings expected{s.inStaticMap ? "check static" : "check dynamic"};
      for (const auto& call : ZqMapWriteCalls(s.inStaticMap, false)) expected.push_back(call);
      for (uint32_t i = 0; i < (size + 4095) / 4096; ++i) expected.push_back("erase " + Hex(s.sector + i));
      expected.push_back("write " + address + "+" + std::to_string(size));
      expected.push_back("checksum " + address + "+" + std::to_string(size));
      for (const auto& call : ZqMapWriteCalls(s.inStaticMap, true)) expected.push_back(call);
      EXPECT_EQ(device.Calls(), expected);

      EXPECT_EQ(Flash(s.sector * 4096, size), data);
      EXPECT_EQ(s.size(device), size);
      EXPECT_EQ(s.checksum(device), ZqTestCrc32(data.data(), data.size()));
    }
  }
}

TEST_F(ProductionSections, AWriteThatFailsLeavesTheSectionAbsent) {
  for (const auto& s : Sections()) {
    SCOPED_TRACE(s.name);
    (device.*s.write)(zqtest::BlockOf({1, 2, 3}), false);
    const std::string sectionWrite = "write " + Hex(s.sector * 4096) + "+10";
    device.onCall = [&](const std::string& what) {
      if (what == sectionWrite) throw ZqMorvaneDevice::MvException("Flash data write failed.", -5);
    };
    EXPECT_EQ(MvErrorOf([&] { (device.*s.write)(zqtest::BlockOf(std::vector<uint8_t>(10, 0)), false); }),
              "-5 Flash data write failed.");
    device.onCall = nullptr;
    EXPECT_EQ(s.size(device), 0u);
    // The checksum in the EEPROM is that of the map listing the section as absent.
    if (s.inStaticMap) {
      device.VerifyStaticDataMapOnDevice(device.GetStaticDataMap());
    } else {
      device.VerifyDynamicDataMapOnDevice(device.GetDynamicDataMap());
    }
  }
}

TEST_F(ProductionSections, RefusesDataLargerThanTheSectionBeforeChangingAnything) {
  for (const auto& s : Sections()) {
    SCOPED_TRACE(s.name);
    (device.*s.write)(zqtest::BlockOf({1, 2, 3}), false);
    device.ClearEvents();
    auto tooLarge = ZqHeapDataBlock::Create(s.largest + 1);
    tooLarge->Zero();
    EXPECT_EQ(MvErrorOf([&] { (device.*s.write)(tooLarge, false); }), "-3 " + s.tooMuch);
    EXPECT_EQ(device.Calls(), Strings{s.inStaticMap ? "check static" : "check dynamic"});
    EXPECT_EQ(s.size(device), 3u);
  }
}

TEST_F(ProductionSections, RecordsTheChecksumOfWhatFlashHoldsAfterTheWrite) {
  // Without erasing, the flash keeps bits that the old contents had cleared.
  std::fill_n(array->requests.flash.begin() + 0x70A000, 16, 0x0F);
  const std::vector<uint8_t> data(16, 0xFF);
  device._SetDeviceConfig(zqtest::BlockOf(data), true);
  for (const auto& call : device.Calls()) EXPECT_EQ(call.rfind("erase 0x70A", 0), std::string::npos) << call;
  const auto stored = device._GetStaticDataMap();
  EXPECT_EQ(Flash(0x70A000, 16), std::vector<uint8_t>(16, 0x0F));
  EXPECT_EQ(stored->deviceConfigChecksum, FlashCrc(0x70A000, 16));
  EXPECT_NE(stored->deviceConfigChecksum, ZqTestCrc32(data.data(), data.size()));
}

TEST_F(ProductionSections, AnEmptySectionErasesNothingAndReadsAsAbsent) {
  device._SetNodeMap(zqtest::BlockOf({1, 2, 3}), false);
  ASSERT_TRUE(device.HasNodeMap());
  device.ClearEvents();
  device._SetNodeMap(std::make_shared<ZqHeapDataBlock>(), false);
  Strings expected{"check static"};
  for (const auto& call : ZqMapWriteCalls(true, false)) expected.push_back(call);
  expected.push_back("write 0x702000+0");
  expected.push_back("checksum 0x702000+0");
  for (const auto& call : ZqMapWriteCalls(true, true)) expected.push_back(call);
  EXPECT_EQ(device.Calls(), expected);
  EXPECT_EQ(device._GetStaticDataMap()->nodeMapSize, 0u);
  EXPECT_EQ(device._GetStaticDataMap()->nodeMapChecksum, 0u);
  EXPECT_FALSE(device.HasNodeMap());
  // A section of size 0 is not an empty block: the flash read refuses zero bytes.
  EXPECT_EQ(MvErrorOf([&] { device.GetNodeMap(); }), "-43 Reading zero bytes.");
}

TEST_F(ProductionSections, PartConfigIsNotRecordedInTheMapOfFirmwareBefore3) {
  auto dynamicMap = device.CreateDefaultDynamicDataMap();
  dynamicMap->firmwareVersion = 0x02FF;
  device.SetDynamicDataMap(dynamicMap, false);
  const auto image = zqtest::PatternBytes(4096, 9);
  std::copy(image.begin(), image.end(), array->requests.flash.begin());
  const auto data = zqtest::PatternBytes(100, 7);
  device._SetPartConfig(zqtest::BlockOf(data), false);
  // The map read back has no part config place; the controller image at 0 stays.
  EXPECT_EQ(Flash(0x680000, 100), data);
  EXPECT_EQ(Flash(0, 4096), image);
  EXPECT_FALSE(device._GetDynamicDataMap()->hasPartConfig);
  EXPECT_EQ(device._GetDynamicDataMap()->partConfigSize, 0u);
}

TEST_F(ProductionSections, ReportsProgressInsideTheCallersRange) {
  std::vector<std::pair<std::string, double>> reports;
  driver->SetUpgradeProgressCallback(
      [&](double fraction, const std::string& step) { reports.emplace_back(step, fraction); });
  MvUpgradeProgressHandle& handle = *driver->_GetHandle();
  MvUpgradeProgressStep range{0.2f, 0.8f, "Upgrading"};
  handle.currentStep = &range;
  handle.enabled = true;

  device._SetDeviceConfig(zqtest::BlockOf(zqtest::PatternBytes(5000, 1)), false);

  // A tenth of the range erases (two sectors), then half of the rest each writes and verifies.
  const float erased = static_cast<float>(0.2 + (0.8 - 0.2) * 0.1);
  const float written = static_cast<float>(erased + (0.8 - erased) * 0.5);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (std::pair<std::string, double>{"Erasing flash sector", 0.2f}));
  EXPECT_EQ(reports[1].first, "Erasing flash sector");
  EXPECT_FLOAT_EQ(static_cast<float>(reports[1].second), 0.2f + (erased - 0.2f) / 2);
  for (const auto& event : device.Events()) {
    SCOPED_TRACE(event.what);
    if (event.what == "write 0x70A000+5000") {
      EXPECT_FLOAT_EQ(event.range.begin, erased);
      EXPECT_FLOAT_EQ(event.range.end, written);
      EXPECT_EQ(event.range.text, "Writing device config");
      EXPECT_TRUE(event.reporting);
    } else if (event.what == "checksum 0x70A000+5000") {
      EXPECT_FLOAT_EQ(event.range.begin, written);
      EXPECT_FLOAT_EQ(event.range.end, 0.8f);
      EXPECT_EQ(event.range.text, "Verifying device config");
      EXPECT_TRUE(event.reporting);
    } else if (event.what.find("0x700") != std::string::npos || event.what.rfind("eeprom", 0) == 0) {
      // The map writes never report.
      EXPECT_FALSE(event.reporting);
    }
  }
  EXPECT_TRUE(handle.enabled);

  // Without erasing the write starts at the range's start; without a callback nothing is
  // reported, and the range still moves.
  reports.clear();
  driver->ClearUpgradeProgressCallback();
  range = {0.0f, 1.0f, "Upgrading"};
  device.ClearEvents();
  device._SetNodeMap(zqtest::BlockOf(zqtest::PatternBytes(100, 1)), true);
  EXPECT_TRUE(reports.empty());
  for (const auto& event : device.Events()) {
    if (event.what == "write 0x702000+100") {
      EXPECT_FLOAT_EQ(event.range.begin, 0.0f);
      EXPECT_FLOAT_EQ(event.range.end, 0.55f);
    }
  }
  handle.currentStep = nullptr;
}

TEST_F(ProductionSections, KeepsTheReportingFlagWhenAWriteFails) {
  MvUpgradeProgressHandle& handle = *driver->_GetHandle();
  handle.enabled = true;
  EXPECT_EQ(MvErrorOf([&] { device._SetFpgaConfig(ZqHeapDataBlock::Create(0x1001), false); }),
            "-3 Writing too much FPGA config data.");
  EXPECT_TRUE(handle.enabled);
}

TEST_F(ProductionSections, RefusesASectionThatWouldLeaveTheFlash) {
  struct Case {
    const char* name;
    uint32_t sector;
    uint32_t size;
    std::string expected;
  } cases[] = {
      // Its address would wrap around 32 bits onto sector 0x70A.
      {"sector beyond 16 bits", 0x10070A, 16, "-43 Sector index out of bounds."},
      {"sector beyond the flash", 0x800, 16, "-43 Sector index out of bounds."},
      {"past the last sector", 0x7FF, 4097, "-43 Flash write out of bounds."},
      {"up to the end", 0x7FF, 4096, "<no exception>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = device.CreateDefaultStaticDataMap();
    map->deviceConfigSector = c.sector;
    map->deviceConfigSize = 5;
    device.SetStaticDataMap(map, false);
    const auto before = Flash(0x70A000, 16);
    device.ClearEvents();
    EXPECT_EQ(MvErrorOf([&] { device._SetDeviceConfig(ZqHeapDataBlock::Create(c.size), false); }), c.expected);
    if (c.expected != "<no exception>") {
      EXPECT_EQ(device.Calls(), Strings{"check static"});
      EXPECT_EQ(device._GetStaticDataMap()->deviceConfigSize, 5u);
    }
    EXPECT_EQ(Flash(0x70A000, 16), before);
  }
}

TEST_F(ProductionSections, RefusesAProtectedRegionBeforeReadingTheMap) {
  device.protection[3] = 0x01;  // static region
  const std::string thrown = ZqErrorText<ZqMorvaneProductionDevice::MvFlashWriteLockedException>(
      [&] { device._SetDeviceConfig(zqtest::BlockOf({1}), false); }, "");
  EXPECT_EQ(thrown, "Flash region is at least partially write-locked");
  EXPECT_EQ(device.Calls(), Strings{"check static"});
  // The dynamic region is not locked by it.
  device._SetTaskConfig(zqtest::BlockOf({1}), false);
  EXPECT_TRUE(device.HasTaskConfig());
}

TEST_F(ProductionSections, ReadsTheSectionsTheMapsList) {
  const auto task = zqtest::PatternBytes(5000, 1);
  const auto nodes = zqtest::PatternBytes(300, 2);
  const auto fpgaConfig = zqtest::PatternBytes(4096, 3);
  device._SetTaskConfig(zqtest::BlockOf(task), false);
  device._SetNodeMap(zqtest::BlockOf(nodes), false);
  device._SetFpgaConfig(zqtest::BlockOf(fpgaConfig), false);
  EXPECT_EQ(zqtest::ByteVectorOf(*device.GetTaskConfig()), task);
  EXPECT_EQ(zqtest::ByteVectorOf(*device.GetNodeMap()), nodes);
  EXPECT_EQ(zqtest::ByteVectorOf(*device.GetFpgaConfig()), fpgaConfig);
  EXPECT_TRUE(device.HasTaskConfig());
  EXPECT_TRUE(device.HasNodeMap());
  EXPECT_TRUE(device.HasFpgaConfig());
  EXPECT_FALSE(device.HasFpgaImage());
  EXPECT_FALSE(device.HasControllerImage());

  // The images are read from the places the dynamic map names.
  const auto image = zqtest::PatternBytes(6000, 4);
  std::copy(image.begin(), image.end(), array->requests.flash.begin() + 0x90000);
  std::copy(image.begin(), image.end(), array->requests.flash.begin());
  auto map = std::make_shared<DynamicDataMap>(*device._GetDynamicDataMap());
  map->fpgaImageSector = 0x90;
  map->fpgaImageSize = 6000;
  map->controllerImageSize = 5000;
  device.SetDynamicDataMap(map, false);
  EXPECT_EQ(zqtest::ByteVectorOf(*device.GetFpgaImage()), image);
  EXPECT_EQ(zqtest::ByteVectorOf(*device.GetControllerImage()),
            std::vector<uint8_t>(image.begin(), image.begin() + 5000));
  EXPECT_TRUE(device.HasFpgaImage());
  EXPECT_TRUE(device.HasControllerImage());
}

TEST_F(ProductionSections, RefusesStoredSizesAboveTheReadersLimits) {
  struct Case {
    const char* name;
    std::function<void(StaticDataMap&, DynamicDataMap&)> put;
    std::function<void()> read;
    std::function<bool()> present;
    std::string expected;
  } cases[] = {
      {"task config", [](auto&, auto& d) { d.taskConfigSize = 0x80001; }, [&] { device.GetTaskConfig(); },
       [&] { return device.HasTaskConfig(); }, "-3 Stored device task config size is too large."},
      {"node map", [](auto& s, auto&) { s.nodeMapSize = 0x8001; }, [&] { device.GetNodeMap(); },
       [&] { return device.HasNodeMap(); }, "-3 Stored device node map size is too large."},
      {"FPGA config", [](auto& s, auto&) { s.fpgaConfigSize = 0x1001; }, [&] { device.GetFpgaConfig(); },
       [&] { return device.HasFpgaConfig(); }, "-3 Stored device FPGA config size is too large."},
      {"FPGA image", [](auto&, auto& d) { d.fpgaImageSize = 0x500001; }, [&] { device.GetFpgaImage(); },
       [&] { return device.HasFpgaImage(); }, "-3 Stored device FPGA image size is too large."},
      {"controller image", [](auto&, auto& d) { d.controllerImageSize = 0x80001; },
       [&] { device.GetControllerImage(); }, [&] { return device.HasControllerImage(); },
       "-3 Stored device controller image size is too large."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool erased : {false, true}) {
      auto staticMap = device.CreateDefaultStaticDataMap();
      auto dynamicMap = device.CreateDefaultDynamicDataMap();
      dynamicMap->firmwareVersion = 0x0300;
      c.put(*staticMap, *dynamicMap);
      if (erased) {
        // The size of erased flash is absent for the presence query and too large for the reader.
        for (uint32_t* size : {&staticMap->nodeMapSize, &staticMap->fpgaConfigSize, &dynamicMap->taskConfigSize,
                               &dynamicMap->fpgaImageSize, &dynamicMap->controllerImageSize}) {
          if (*size != 0) *size = 0xFFFFFFFF;
        }
      }
      device.SetStaticDataMap(staticMap, false);
      device.SetDynamicDataMap(dynamicMap, false);
      EXPECT_EQ(MvErrorOf(c.read), c.expected);
      EXPECT_EQ(c.present(), !erased);
    }
  }
}

TEST_F(ProductionSections, ReadsNothingFromAStoredSectorBeyondTheFlash) {
  auto map = std::make_shared<DynamicDataMap>(*device._GetDynamicDataMap());
  // Times 4096 this wraps around 32 bits to 0x80000.
  map->fpgaImageSector = 0x100080;
  map->fpgaImageSize = 16;
  device.SetDynamicDataMap(map, false);
  array->ClearRequests();
  EXPECT_EQ(MvErrorOf([&] { device.GetFpgaImage(); }), "-43 Flash read out of bounds.");
}

TEST_F(ProductionSections, ABlankDeviceHasNoSection) {
  array->requests.flash.Erase();
  EXPECT_FALSE(device.HasTaskConfig());
  EXPECT_FALSE(device.HasNodeMap());
  EXPECT_FALSE(device.HasFpgaConfig());
  EXPECT_FALSE(device.HasFpgaImage());
  EXPECT_FALSE(device.HasControllerImage());
  EXPECT_EQ(MvErrorOf([&] { device.GetNodeMap(); }), "-2 Stored static data map version is new and unknown.");
  EXPECT_EQ(MvErrorOf([&] { device.GetTaskConfig(); }), "-2 Stored dynamic data map version is new and unknown.");
}

TEST_F(ProductionSections, ReadersRefuseWhileAFirmwareUpgradeRuns) {
  driver->_SetUpgradeInProgress(true);
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { device.HasTaskConfig(); }, [&] { device.GetTaskConfig(); }, [&] { device.HasNodeMap(); },
           [&] { device.GetFpgaImage(); }, [&] { device.HasControllerImage(); }}) {
    EXPECT_EQ(ZqMorvaneThrownBy(call), kZqMorvaneUpgradeRefusal);
  }
}

TEST_F(ProductionSections, ChecksTheRecordedChecksumsAgainstThePackageOrTheData) {
  const auto registerMap = zqtest::BlockOf(zqtest::PatternBytes(300, 1));
  const auto taskConfig = zqtest::BlockOf(zqtest::PatternBytes(400, 2));
  const auto partConfig = zqtest::BlockOf(zqtest::PatternBytes(500, 3));
  const auto fpgaImage = zqtest::BlockOf(zqtest::PatternBytes(600, 4));
  const auto controllerImage = zqtest::BlockOf(zqtest::PatternBytes(700, 5));
  const uint32_t controllerCrc =
      ZqTestCrc32(static_cast<const uint8_t*>(controllerImage->Data()) + 4, controllerImage->Size() - 4);
  auto map = std::make_shared<DynamicDataMap>(*device._GetDynamicDataMap());
  map->registerMapChecksum = ZqTestCrc32(zqtest::ByteVectorOf(*registerMap).data(), 300);
  map->taskConfigChecksum = ZqTestCrc32(zqtest::ByteVectorOf(*taskConfig).data(), 400);
  map->partConfigChecksum = ZqTestCrc32(zqtest::ByteVectorOf(*partConfig).data(), 500);
  map->fpgaImageChecksum = ZqTestCrc32(zqtest::ByteVectorOf(*fpgaImage).data(), 600);
  map->controllerImageChecksum = controllerCrc;
  device.SetDynamicDataMap(map, false);

  // The package header of version 1.1 carries the checksums at bytes 12, 24, 36 and 48.
  const auto header = zqtest::BlockOf(ZqLittleEndianBytes(52)
                                          .U16(0, 0x0101)
                                          .U32(12, map->controllerImageChecksum)
                                          .U32(24, map->fpgaImageChecksum)
                                          .U32(36, map->registerMapChecksum)
                                          .U32(48, map->taskConfigChecksum));
  const auto wrongHeader = zqtest::BlockOf(std::vector<uint8_t>(52, 0));
  const auto other = zqtest::BlockOf({9, 9, 9, 9, 9});
  const std::string suffix = " checksum does not match expected pre-calculated checksum.";
  struct Case {
    const char* name;
    std::function<void()> check;
    std::string expected;
  } cases[] = {
      {"register map, header", [&] { device._VerifyRegisterMapDeviceHash(other, header, 0x0101); }, ""},
      {"register map, data", [&] { device._VerifyRegisterMapDeviceHash(registerMap, nullptr, 0x0100); }, ""},
      {"register map, wrong header", [&] { device._VerifyRegisterMapDeviceHash(registerMap, wrongHeader, 0x0101); },
       "Device register map" + suffix},
      {"register map, wrong data", [&] { device._VerifyRegisterMapDeviceHash(other, header, 0x0102); },
       "Device register map" + suffix},
      {"task config, header", [&] { device._VerifyTaskConfigDeviceHash(other, header, 0x0101); }, ""},
      {"task config, wrong data", [&] { device._VerifyTaskConfigDeviceHash(other, header, 0); },
       "Device task config" + suffix},
      {"part config, version 1.1 checks nothing", [&] { device._VerifyPartConfigDeviceHash(other, 0x0101); }, ""},
      {"part config, data", [&] { device._VerifyPartConfigDeviceHash(partConfig, 0x0100); }, ""},
      {"part config, wrong data", [&] { device._VerifyPartConfigDeviceHash(other, 0x0100); },
       "Device part config" + suffix},
      {"FPGA image, header", [&] { device._VerifyDeviceFpgaImageHash(other, header, 0x0101); }, ""},
      {"FPGA image, data", [&] { device._VerifyDeviceFpgaImageHash(fpgaImage, header, 0x0100); }, ""},
      {"FPGA image, wrong header", [&] { device._VerifyDeviceFpgaImageHash(fpgaImage, wrongHeader, 0x0101); },
       "Device FPGA image" + suffix},
      {"controller image, header", [&] { device._VerifyDeviceControllerImageHash(other, header, 0x0101); }, ""},
      // Without its boot header, whatever those four bytes hold.
      {"controller image, data",
       [&] {
         auto image = zqtest::ByteVectorOf(*controllerImage);
         image[0] = 'X';
         device._VerifyDeviceControllerImageHash(zqtest::BlockOf(image), nullptr, 0x0100);
       },
       ""},
      {"controller image, wrong data", [&] { device._VerifyDeviceControllerImageHash(other, header, 0x0100); },
       "Device controller image" + suffix},
      {"short package header",
       [&] {
         device._VerifyTaskConfigDeviceHash(taskConfig, zqtest::BlockOf({1, 1}), 0x0101);
       },
       "Firmware package header is too short."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto thrown = ZqMorvaneThrownBy(c.check);
    EXPECT_EQ(thrown.text, c.expected);
    EXPECT_EQ(thrown.kind, c.expected.empty() ? "nothing" : "ZqException");
  }
  // An image shorter than its boot header fails with the sub-block's range error.
  EXPECT_EQ(ZqMorvaneThrownBy([&] {
              device._VerifyDeviceControllerImageHash(zqtest::BlockOf({1, 2, 3}), nullptr, 0);
            }).kind,
            "other");
}

}  // namespace

}  // namespace zq_morvane_production_sections_test
