/*
 * Runs firmware upgrades of a USB array against a recording device and checks which flash and
 * EEPROM calls are made, in which order and with which progress range. The fixture writes its
 * packages once per suite, gives each test a fresh recorder and collects the progress reports that
 * reach the callback. Tests then read the recorded call lines, or have the recorder fail at a
 * chosen call or alter the map it reads back. A run goes from package checks through lifting the
 * protection, writing and verifying to protecting the chip again. A failure in the write stage
 * leads to the invalidation path instead.
 */
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/production/ZqMorvaneProductionPackages.h"
#include "array/usb/production/ZqRecordingProductionDevice.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

namespace zq_morvane_production_upgrade_test {

using zqproduction::Archive;
using zqproduction::Description;
using zqproduction::Header;

namespace {

// One progress callback as received: fraction runs from 0.0 to 1.0 over the whole upgrade, and
// step is the text that came with it.
struct Report {
  double fraction;
  std::string step;
};

// The fixture packages: the current layout with a hash list, and the oldest one with the images
// inside "data".
constexpr const char* kCurrentVersion = "15.5.977";
constexpr const char* kLegacyVersion = "1.1.0";
constexpr const char* kLegacyFpgaPart = "XC6SLX45-2CSG324I";

// Reading sizes from the package keeps the expected call lines in step with the fixture's
// contents. The entry has to exist, since the result of ExtractFile is dereferenced unchecked.
std::string SizeOfEntry(ZqIoUtils::ArchiveReader& package, const std::string& name) {
  return std::to_string(package.ExtractFile(name)->Size());
}

class ZqMorvaneProductionUpgrade : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ZqTestTempFolder();
    // The packages are written once and shared by the whole suite, so a test must not change them.
    // SetUp passes this result to ZQ_REQUIRE_PROVIDED before it creates a device.
    written_ = ZqFirmwarePackageFixtures::WritePlain(folder_->Path());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(written_, ZqFirmwarePackageFixtures::kNotWritten);
    device_ = ZqRecordingProductionDevice::Create();
    // The callback belongs to this one device. A test that replaces device_ has to register it
    // again if it looks at reports_, because the new device starts without it.
    device_->GetMorvaneDevice()->SetUpgradeProgressCallback([this](double fraction, const std::string& step) {
      reports_.push_back({fraction, step});
    });
  }

  static std::shared_ptr<ZqIoUtils::ArchiveReader> Package(const std::string& version) {
    return zqproduction::OpenFixturePackage(folder_->Path(), version);
  }

  // Exceptions come back as a value: a default ZqMorvaneThrown stands for a run that threw
  // nothing, so success and failure are both checked with a plain comparison.
  ZqMorvaneThrown Upgrade(const std::shared_ptr<ZqIoUtils::ArchiveReader>& package,
                          const std::string& fpgaPart = "XC6SLX45-2CSG324I") {
    return ZqMorvaneThrownBy([&] { device_->UpgradeFirmware(package, fpgaPart); });
  }

  // The calls from the first one named `name` on.
  std::vector<ZqRecordingProductionDevice::Call> CallsFrom(const std::string& name) const {
    const auto& calls = device_->GetState().calls;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Searching backwards from position 0 makes this a prefix test: "SetRegisterMap" finds
      // "SetRegisterMap 4096 skip erase" but not "VerifyRegisterMapDeviceHash 4096". The matching
      // calls are returned as copies.
      if (calls[i].line.rfind(name, 0) == 0) return {calls.begin() + static_cast<long>(i), calls.end()};
    }
    return {};
  }
  // Gives the first call with this prefix, or null. "AddFlashProtection" alone would stop at the
  // static region, so tests that mean the last protection add "whole". The pointer leads into the
  // recorder's own list: don't keep it past another run, a clear() or a new device_.
  const ZqRecordingProductionDevice::Call* Find(const std::string& name) const {
    for (const auto& call : device_->GetState().calls) {
      if (call.line.rfind(name, 0) == 0) return &call;
    }
    return nullptr;
  }

  // After every way out: the gate open again, no range left in the handle, no nested reports.
  void ExpectRunEnded() const {
    const std::shared_ptr<ZqMorvaneDevice> device = device_->GetMorvaneDevice();
    // The gate throws while an upgrade holds the device, as the last test shows, so an empty
    // result here means that the run has released it.
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device->_PublicApiGate(); }), ZqMorvaneThrown{});
    EXPECT_EQ(device->_GetHandle()->currentStep, nullptr);
    EXPECT_FALSE(device->_GetHandle()->enabled);
  }
  void ExpectBusyThroughout() const {
    // An empty call list passes this loop, so it says something only next to a check that calls
    // were made.
    for (const auto& call : device_->GetState().calls) EXPECT_TRUE(call.busy) << call.line;
  }

  // The calls of a run over the current fixture package: the three configurations and, with
  // `images`, the erase before them and the two images after them.
  std::vector<std::string> CurrentPackageCalls(ZqIoUtils::ArchiveReader& package, bool images) const {
    const std::string registerMap = SizeOfEntry(package, "fpga_gen1/register_map.dat");
    const std::string taskConfig = SizeOfEntry(package, "task_config.dat");
    const std::string data = SizeOfEntry(package, "data");
    // The static region is protected again before the first write, and the EEPROM flag at 20 is
    // set to 1 before the dynamic flash region is touched. A run that breaks off later therefore
    // leaves the flag set.
    std::vector<std::string> lines = {"GetStaticDataMap", "ClearFlashProtection", "AddFlashProtection static region",
                                      "WriteToEeprom 20 1"};
    if (images) lines.push_back("EraseDynamicFlashRegionContents");
    lines.insert(lines.end(), {
                                  "CreateDefaultDynamicDataMap",
                                  "SetDynamicDataMap firmware 0x0F05 build 977 skip erase",
                                  "SetRegisterMap " + registerMap + " skip erase",
                                  "VerifyRegisterMapDeviceHash " + registerMap + " " + data + " 0x0201",
                                  "SetTaskConfig " + taskConfig + " skip erase",
                                  "VerifyTaskConfigDeviceHash " + taskConfig + " " + data + " 0x0201",
                                  "SetPartConfig 0 skip erase",
                                  "VerifyPartConfigDeviceHash 0 0x0201",
                              });
    if (images) {
      const std::string controller = SizeOfEntry(package, "mv-fx3-15.5.977.img");
      // The FPGA size comes from the map recorded during the run, so this function has to be
      // called after the upgrade when images is true.
      const std::string fpga = std::to_string(device_->GetState().dynamicMap.fpgaImageSize);
      lines.insert(lines.end(), {
                                    "WriteFpgaImageToFlash " + fpga + " skip erase",
                                    "VerifyDeviceFpgaImageHash " + fpga + " " + data + " 0x0201",
                                    "WriteControllerImageToFlash " + controller + " skip erase",
                                    "VerifyDeviceControllerImageHash " + controller + " " + data + " 0x0201",
                                });
    }
    // The flag returns to 0 only after the map has been read back and checked, and protecting the
    // whole chip comes last because nothing may be written after it.
    lines.insert(lines.end(), {"GetDynamicDataMap", "WriteToEeprom 20 0", "AddFlashProtection whole chip"});
    return lines;
  }

  // Static because SetUpTestSuite and Package use it without a fixture object.
  static inline ZqTestTempFolder* folder_ = nullptr;
  static inline bool written_ = false;
  std::shared_ptr<ZqRecordingProductionDevice> device_;
  std::vector<Report> reports_;
};

TEST_F(ZqMorvaneProductionUpgrade, WritesEveryComponentBehindAFreshDynamicMap) {
  auto package = Package(kCurrentVersion);
  ASSERT_EQ(Upgrade(package), ZqMorvaneThrown{});

  EXPECT_EQ(device_->Lines(), CurrentPackageCalls(*package, true));
  ExpectBusyThroughout();
  ExpectRunEnded();
  // Two writes go to 20, first 1 and then 0. The recorder keeps the later one, so a finished run
  // shows 0 here.
  EXPECT_EQ(device_->GetState().eepromWrites.at(20), std::vector<uint8_t>{0});
}

TEST_F(ZqMorvaneProductionUpgrade, SharesProgressByComponentSize) {
  ASSERT_EQ(Upgrade(Package(kCurrentVersion)), ZqMorvaneThrown{});

  // The protection changes and the first EEPROM write report nothing; the rest reports inside
  // the upgrade's range.
  for (const char* name : {"ClearFlashProtection", "AddFlashProtection static", "WriteToEeprom 20 1"}) {
    ASSERT_NE(Find(name), nullptr) << name;
    EXPECT_FALSE(Find(name)->nested) << name;
  }
  const auto* erase = Find("EraseDynamicFlashRegionContents");
  ASSERT_TRUE(erase->range.has_value());
  EXPECT_TRUE(erase->nested);
  EXPECT_EQ(erase->range->begin, 0.0f);
  EXPECT_EQ(erase->range->end, 0.1f);
  EXPECT_EQ(erase->range->text, "Erasing existing firmware section");
  const auto* format = Find("SetDynamicDataMap");
  EXPECT_EQ(format->range->begin, 0.1f);
  // Begin and end are equal, so formatting has a text of its own but takes up no part of the bar,
  // and the first writer also starts at 0.1.
  EXPECT_EQ(format->range->end, 0.1f);
  EXPECT_EQ(format->range->text, "Formatting firmware section");

  // Each writer gets the share of its size, one after the other, from 0.1 to 0.995.
  const auto& map = device_->GetState().dynamicMap;
  // The order of the rows is the order of writing, since the loop below expects each range to
  // begin where the previous one ended. The part configuration is empty and gets a range of zero
  // width.
  const struct {
    const char* writer;
    double size;
  } shares[] = {{"SetRegisterMap", double(map.registerMapSize)},
                {"SetTaskConfig", double(map.taskConfigSize)},
                {"SetPartConfig", 0.0},
                {"WriteFpgaImageToFlash", double(map.fpgaImageSize)},
                {"WriteControllerImageToFlash", double(map.controllerImageSize)}};
  double total = 0;
  for (const auto& share : shares) total += share.size;
  double begin = 0.1;
  for (const auto& share : shares) {
    const auto* call = Find(share.writer);
    ASSERT_NE(call, nullptr) << share.writer;
    ASSERT_TRUE(call->range.has_value()) << share.writer;
    EXPECT_TRUE(call->nested) << share.writer;
    EXPECT_NEAR(call->range->begin, begin, 1e-5) << share.writer;
    // 0.895 is the span from 0.1 to 0.995 that the writers divide among themselves. A component
    // with half of all bytes would get 0.4475 of the bar.
    EXPECT_NEAR(call->range->end - call->range->begin, share.size * 0.895 / total, 1e-5) << share.writer;
    // Carrying on from the recorded end, not from a computed one, keeps rounding errors from
    // adding up over the five ranges.
    begin = call->range->end;
  }
  EXPECT_NEAR(begin, 0.995, 1e-5);
  // The checks after each writer read the map back without reporting.
  for (const char* verification :
       {"VerifyRegisterMapDeviceHash", "VerifyTaskConfigDeviceHash", "VerifyPartConfigDeviceHash",
        "VerifyDeviceFpgaImageHash", "VerifyDeviceControllerImageHash"}) {
    EXPECT_FALSE(Find(verification)->nested) << verification;
  }
  // The controller image is written after four checks that had reporting switched off, so a nested
  // range here shows that it was switched on again.
  EXPECT_TRUE(Find("WriteControllerImageToFlash")->nested) << "reporting resumes after a check";
  EXPECT_FALSE(Find("GetDynamicDataMap")->nested) << "the final checks report nothing";
  EXPECT_FALSE(Find("AddFlashProtection whole")->nested);

  // The three reports come from the upgrade itself: its start, the wrap-up after the last writer,
  // and the end.
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[0].step, "Preparing for firmware upgrade");
  EXPECT_EQ(reports_[0].fraction, 0.0);
  EXPECT_EQ(reports_[1].step, "Wrapping up firmware upgrade");
  EXPECT_NEAR(reports_[1].fraction, 0.995, 1e-5);
  EXPECT_EQ(reports_[2].step, "Firmware upgrade complete");
  EXPECT_EQ(reports_[2].fraction, 1.0);
}

TEST_F(ZqMorvaneProductionUpgrade, MockWriteOnlyWritesTheConfigurationsWithoutErasing) {
  auto package = Package(kCurrentVersion);
  ASSERT_EQ(ZqMorvaneThrownBy([&] { device_->MockWriteFirmwareConfiguration(package, kLegacyFpgaPart); }),
            ZqMorvaneThrown{});
  EXPECT_EQ(device_->Lines(), CurrentPackageCalls(*package, false));
  // The shares are those of the three configurations alone.
  EXPECT_NEAR(Find("SetPartConfig")->range->end, 0.995, 1e-5);
  ExpectBusyThroughout();
  ExpectRunEnded();
}

TEST_F(ZqMorvaneProductionUpgrade, MockWriteDoesNotCheckTheImageFields) {
  // All three image fields are wrong in the map read back. In a full upgrade a wrong value in any
  // of them ends the run, as the map checks further down show; a mock write installs no images and
  // has to ignore them.
  device_->GetState().tamperReadBack = [](DynamicDataMap& map) {
    map.controllerImageSize = 1;
    map.fpgaImageSector = 0x81;
    map.fpgaImageSize = 1;
  };
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device_->MockWriteFirmwareConfiguration(Package(kCurrentVersion), ""); }),
            ZqMorvaneThrown{});
}

TEST_F(ZqMorvaneProductionUpgrade, WithNoComponentSelectedOnlyTheMapIsWritten) {
  ASSERT_EQ(ZqMorvaneThrownBy([&] {
              // The mask 0x0000 selects no component and Keep leaves out the erase. The empty part
              // name does no harm, as no FPGA image is written.
              device_->_UpgradeFirmware(Package(kCurrentVersion), "", 0x0000,
                                        ZqMorvaneProductionDevice::MvFlashEraseOption::Keep);
            }),
            ZqMorvaneThrown{});
  EXPECT_EQ(device_->Lines(), (std::vector<std::string>{
                                  "GetStaticDataMap",
                                  "ClearFlashProtection",
                                  "AddFlashProtection static region",
                                  "WriteToEeprom 20 1",
                                  "CreateDefaultDynamicDataMap",
                                  "SetDynamicDataMap firmware 0x0F05 build 977 skip erase",
                                  "GetDynamicDataMap",
                                  "WriteToEeprom 20 0",
                                  "AddFlashProtection whole chip",
                              }));
  // Empty shares: the wrap-up reports where it always does.
  ASSERT_EQ(reports_.size(), 3u);
  // With no component the total size is 0, and a share worked out as size / total would be 0 / 0.
  // EXPECT_NEAR fails on a NaN, so this also guards that division.
  EXPECT_NEAR(reports_[1].fraction, 0.995, 1e-5);
  EXPECT_EQ(reports_[2].fraction, 1.0);
}

TEST_F(ZqMorvaneProductionUpgrade, LegacyPackageTakesItsImagesFromTheHeaderEntry) {
  auto package = Package(kLegacyVersion);
  ASSERT_EQ(Upgrade(package, kLegacyFpgaPart), ZqMorvaneThrown{});
  const std::string data = SizeOfEntry(*package, "data");
  // Firmware 1.1 keeps its dynamic map in layout 1.0: no part configuration to check.
  const auto lines = device_->Lines();
  // Index 6 follows the four preparation calls, the erase and the creation of the map. Version
  // 1.1.0 gives the word 0x0101 and build 0.
  EXPECT_EQ(lines[6], "SetDynamicDataMap firmware 0x0101 build 0 skip erase");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "VerifyPartConfigDeviceHash 0 0x0101"), lines.end());
  EXPECT_EQ(lines.back(), "AddFlashProtection whole chip");
  for (const char* verification : {"VerifyRegisterMapDeviceHash", "VerifyTaskConfigDeviceHash",
                                   "VerifyDeviceFpgaImageHash", "VerifyDeviceControllerImageHash"}) {
    const auto* call = Find(verification);
    ASSERT_NE(call, nullptr) << verification;
    // The space before the size keeps it from matching the tail of a longer number, such as 100
    // within 4100. The size of the component itself is left open.
    EXPECT_NE(call->line.find(" " + data + " 0x0101"), std::string::npos) << call->line;
  }
  EXPECT_FALSE(device_->GetState().dynamicMap.hasPartConfig);
}

TEST_F(ZqMorvaneProductionUpgrade, RefusesAnOlderFirmwareThanTheArrayNeeds) {
  // 15.5 is the version word 0x0F05: equal passes, one minor more fails.
  device_->GetState().staticMap.minimumFirmwareVersion = 0x0F05;
  EXPECT_EQ(Upgrade(Package(kCurrentVersion)), ZqMorvaneThrown{});
  // Without this the calls of the first, successful run would still be in the list that is
  // compared below.
  device_->GetState().calls.clear();
  device_->GetState().staticMap.minimumFirmwareVersion = 0x0F06;
  EXPECT_EQ(Upgrade(Package(kCurrentVersion)),
            (ZqMorvaneThrown{"ZqException", "Firmware does not meet minimum required version.", 0}));
  // The refusal comes right after the static map is read, while the flash is still protected and
  // the old firmware untouched.
  EXPECT_EQ(device_->Lines(), std::vector<std::string>{"GetStaticDataMap"});
  ExpectRunEnded();
}

TEST_F(ZqMorvaneProductionUpgrade, LogsThePackageDescription) {
  // The capture has to exist before the upgrade starts, as the description is logged during the
  // run.
  ZqLogCapture log;
  ASSERT_EQ(Upgrade(Package(kCurrentVersion)), ZqMorvaneThrown{});
  EXPECT_EQ(log.Count("Firmware version    : 15.5.977"), 1u);
  EXPECT_EQ(log.Count("Creation timestamp  : 2024/01/01 12:00:00.000"), 1u);
  const std::string data = zqproduction::EntryOf(*Package(kCurrentVersion), "data");
  EXPECT_EQ(log.Count("Data header hash    : " + zqfw::Sha256(data)), 1u);
}

// Package faults found on the host: nothing is asked of the array's flash or EEPROM.
struct PackageFault {
  const char* name;
  zqproduction::Entries entries;
  ZqMorvaneThrown thrown;
};

// Builds a 100-byte legacy entry in which the image described at byte position field claims the
// given offset and length. The bounds tests place images just inside and just outside those 100
// bytes.
std::string LegacyHeaderWithImage(std::size_t field, uint32_t offset, uint32_t length) {
  std::string data = Header(0x0101, 100);
  zqproduction::SetLegacyImage(data, field, offset, length);
  return data;
}

std::vector<PackageFault> PackageFaults() {
  std::vector<PackageFault> faults;
  // The description is made from the same data, so its hash matches and the run gets past the hash
  // check to the fault under test.
  auto withData = [](const std::string& version, const std::string& data) {
    return zqproduction::Entries{{"data", data}, {"description.json", Description(version, data)}};
  };
  faults.push_back({"no description", {{"data", Header(0x0201)}}, {"ZqException", "cannot find file in zip", 0}});
  faults.push_back({"description without hash",
                    {{"data", Header(0x0201)},
                     {"description.json",
                      "{\"version\": \"1.0.0\", \"timestamp\": "
                      "\"ZqTimestamp:2024-01-01T12:00:00.000000000Z\"}"}},
                    {"other", "ZqKeyValueList::Get() Invalid key: hash", 0}});
  faults.push_back({"no data entry",
                    {{"data.bin", Header(0x0201)}, {"description.json", Description("1.0.0", Header(0x0201))}},
                    {"ZqException", "Data entry not found in firmware archive", 0}});
  {
    const std::string data = Header(0x0201);
    const std::string other = Header(0x0201, 53);
    // The description carries the hash of the 53-byte header while the package holds the other
    // one. The message names the computed hash first and the expected one second.
    faults.push_back({"data hash mismatch",
                      {{"data", data}, {"description.json", Description("1.0.0", other)}},
                      {"ZqException",
                       "Firmware data hash mismatch: Got '" + zqfw::Sha256(data) + "' which is not same as '" +
                           zqfw::Sha256(other) + "'",
                       0}});
  }
  faults.push_back({"one byte of data",
                    withData("1.0.0", std::string(1, '\x01')),
                    {"ZqException", "Not enough data to locate firmware upgrade header version.", 0}});
  // 51 bytes are enough to read the version word but too few for the whole legacy header, so this
  // fails one step later than the single byte above.
  faults.push_back({"short legacy header",
                    withData("1.0.0", Header(0x0101, 51)),
                    {"ZqException", "Not enough data to get firmware upgrade header.", 0}});
  faults.push_back({"unknown header version",
                    withData("1.0.0", Header(0x0102)),
                    {"ZqException", "Unrecognized firmware upgrade version.", 0}});
  const struct {
    std::size_t field;
    const char* message;
  } images[] = {{4, "FX3 image data out of bounds."},
                {16, "FPGA image data out of bounds."},
                {28, "Register map data out of bounds."},
                {40, "Task config data out of bounds."}};
  for (const auto& image : images) {
    // 60 + 41 = 101, one byte past the end of the 100-byte entry.
    faults.push_back({image.message,
                      withData("1.0.0", LegacyHeaderWithImage(image.field, 60, 41)),
                      {"ZqException", image.message, 0}});
  }
  // Offsets near the 32-bit limit must not wrap around.
  faults.push_back({"offset and length overflowing 32 bits",
                    withData("1.0.0", LegacyHeaderWithImage(16, 0xFFFFFFF0, 0x20)),
                    {"ZqException", "FPGA image data out of bounds.", 0}});
  faults.push_back({"version 14.0.0 without hash list",
                    withData("14.0.0", Header(0x0201)),
                    {"ZqException", "This firmware package does not contain a hash list file.", 0}});
  return faults;
}

TEST_F(ZqMorvaneProductionUpgrade, RefusesPackageFaultsBeforeTouchingTheArray) {
  for (const PackageFault& fault : PackageFaults()) {
    device_->GetState().calls.clear();
    EXPECT_EQ(Upgrade(Archive(fault.entries)), fault.thrown) << fault.name;
    // Reading the static map is the one call allowed here. A fault found before that read leaves
    // the list empty, and the loop accepts this too.
    for (const std::string& line : device_->Lines()) EXPECT_EQ(line, "GetStaticDataMap") << fault.name;
    ExpectRunEnded();
  }
  // Progress starts after the package checks, so a refused package never shows the user a started
  // upgrade.
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ZqMorvaneProductionUpgrade, AcceptsLegacyImagesThatEndWithTheHeaderEntry) {
  // 60 + 40 bytes end exactly at the end of the 100-byte entry; the reading goes on to the
  // component selection, which finds no FPGA image for the part in this package.
  for (std::size_t field : {4, 16, 28, 40}) {
    const std::string data = LegacyHeaderWithImage(field, 60, 40);
    const ZqMorvaneThrown thrown = Upgrade(Archive({{"data", data}, {"description.json", Description("1.0.0", data)}}));
    // These packages still fail later for other reasons, so the test looks just for the absence of
    // the bounds message.
    EXPECT_EQ(thrown.text.find("out of bounds"), std::string::npos) << field << ": " << thrown;
  }
}

TEST_F(ZqMorvaneProductionUpgrade, OnlyPackagesFromVersion14NeedAHashList) {
  // Below the threshold the package goes on without one, to its companions.
  const std::string data = Header(0x0201);
  // The complaint about the controller image belongs to a later check, so reaching it shows that
  // the missing hash list was passed over.
  EXPECT_EQ(Upgrade(Archive({{"data", data}, {"description.json", Description("13.9.9", data)}})),
            (ZqMorvaneThrown{"ZqException", "This firmware package does not contain a USB controller image.", 0}));
  EXPECT_EQ(Upgrade(Archive({{"data", data}, {"description.json", Description("14.0.0", data)}})),
            (ZqMorvaneThrown{"ZqException", "This firmware package does not contain a hash list file.", 0}));
}

// A failure in the write stage: the boot image is invalidated, the map reset, the failure
// reported at 1.0 and passed on; the whole chip is not protected again.
struct WriteStageFailure {
  const char* operation;
  // Counts the calls of this operation from 1. For WriteToEeprom, 1 is setting the flag and 2 is
  // clearing it.
  int nth;
};
const WriteStageFailure kWriteStageFailures[] = {
    {"WriteToEeprom", 1},
    {"EraseDynamicFlashRegionContents", 1},
    {"CreateDefaultDynamicDataMap", 1},
    {"SetDynamicDataMap", 1},
    {"SetRegisterMap", 1},
    {"VerifyRegisterMapDeviceHash", 1},
    {"SetTaskConfig", 1},
    {"VerifyTaskConfigDeviceHash", 1},
    {"SetPartConfig", 1},
    {"VerifyPartConfigDeviceHash", 1},
    {"WriteFpgaImageToFlash", 1},
    {"VerifyDeviceFpgaImageHash", 1},
    {"WriteControllerImageToFlash", 1},
    {"VerifyDeviceControllerImageHash", 1},
    {"GetDynamicDataMap", 1},
    {"WriteToEeprom", 2},
};

TEST_F(ZqMorvaneProductionUpgrade, InvalidatesTheFirmwareAfterAFailedWrite) {
  for (const WriteStageFailure& failure : kWriteStageFailures) {
    SCOPED_TRACE(std::string(failure.operation) + " #" + std::to_string(failure.nth));
    // A new recorder for each row brings an empty call list and no failures left over from the row
    // before.
    device_ = ZqRecordingProductionDevice::Create();
    reports_.clear();
    device_->GetMorvaneDevice()->SetUpgradeProgressCallback([this](double fraction, const std::string& step) {
      reports_.push_back({fraction, step});
    });
    device_->FailAt(failure.operation, failure.nth, "Injected failure.", -7);

    EXPECT_EQ(Upgrade(Package(kCurrentVersion)), (ZqMorvaneThrown{"MvException", "Injected failure.", -7}));
    const auto after = CallsFrom("InvalidateCurrentControllerBootImage");
    // The failing run ends with exactly these three calls, and nothing is written after the map
    // has been reset.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].line, "CreateDefaultDynamicDataMap");
    // This call says "erase", unlike the "skip erase" of a normal run, where the region was erased
    // up front. Version 0x0000 marks the array as having no valid firmware.
    EXPECT_EQ(after[2].line, "SetDynamicDataMap firmware 0x0000 build 0 erase");
    ASSERT_TRUE(after[0].range.has_value());
    // The range is the same wherever the run broke off, so the bar may jump forward to 0.98 after
    // an early failure.
    EXPECT_EQ(after[0].range->begin, 0.98f);
    EXPECT_EQ(after[0].range->end, 0.99f);
    EXPECT_EQ(after[0].range->text, "Invalidating existing firmware");
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.back().step, "Firmware upgrade failed");
    EXPECT_EQ(reports_.back().fraction, 1.0);
    EXPECT_EQ(Find("AddFlashProtection whole"), nullptr);
    EXPECT_EQ(device_->GetState().dynamicMap.firmwareVersion, 0);
    ExpectBusyThroughout();
    ExpectRunEnded();
  }
}

TEST_F(ZqMorvaneProductionUpgrade, PassesPreparationFailuresOnWithoutInvalidating) {
  // These three calls come before the first EEPROM write. The installed firmware is still whole at
  // that point, so invalidating it would ruin a working array.
  for (const char* operation : {"GetStaticDataMap", "ClearFlashProtection", "AddFlashProtection"}) {
    SCOPED_TRACE(operation);
    device_ = ZqRecordingProductionDevice::Create();
    device_->FailAt(operation, 1, "Injected failure.", -7);
    EXPECT_EQ(Upgrade(Package(kCurrentVersion)), (ZqMorvaneThrown{"MvException", "Injected failure.", -7}));
    EXPECT_EQ(Find("InvalidateCurrentControllerBootImage"), nullptr);
    EXPECT_EQ(Find("WriteToEeprom"), nullptr);
    ExpectRunEnded();
  }
}

TEST_F(ZqMorvaneProductionUpgrade, PassesAFailureOfTheFinalProtectionOn) {
  // The second AddFlashProtection is the one for the whole chip; the first covers the static
  // region.
  device_->FailAt("AddFlashProtection", 2, "Injected failure.", -47);
  EXPECT_EQ(Upgrade(Package(kCurrentVersion)), (ZqMorvaneThrown{"MvException", "Injected failure.", -47}));
  EXPECT_EQ(Find("InvalidateCurrentControllerBootImage"), nullptr);
  ASSERT_FALSE(reports_.empty());
  // Completion is reported before the chip is protected, so a caller can see this step at 1.0 and
  // still get an exception.
  EXPECT_EQ(reports_.back().step, "Firmware upgrade complete");
  ExpectRunEnded();
}

TEST_F(ZqMorvaneProductionUpgrade, AFailureWhileInvalidatingReplacesTheFirst) {
  device_->FailAt("SetRegisterMap", 1, "Injected failure.", -7);
  device_->FailAt("InvalidateCurrentControllerBootImage", 1, "Invalidation failed.", -40);
  EXPECT_EQ(Upgrade(Package(kCurrentVersion)), (ZqMorvaneThrown{"MvException", "Invalidation failed.", -40}));
  // This is the call from the normal part of the run. The next check shows that the failed
  // invalidation was the last call, so the map was not reset afterwards.
  EXPECT_EQ(Find("CreateDefaultDynamicDataMap")->line, "CreateDefaultDynamicDataMap");
  EXPECT_EQ(CallsFrom("InvalidateCurrentControllerBootImage").size(), 1u);
  ExpectRunEnded();
}

// The final checks of the map read back, in their order; each failure takes the failure path.
struct MapCheck {
  const char* message;
  std::function<void(DynamicDataMap&)> tamper;
};
// Each row changes a single field, so the message tells exactly which comparison caught it. A new
// field in the final checks needs a row here.
const MapCheck kMapChecks[] = {
    {"Dynamic data map firmware version mismatch.", [](DynamicDataMap& m) { m.firmwareVersion += 1; }},
    {"Controller image size mismatch.", [](DynamicDataMap& m) { m.controllerImageSize += 1; }},
    {"FPGA image sector index mismatch.", [](DynamicDataMap& m) { m.fpgaImageSector = 0x81; }},
    {"FPGA image size mismatch.", [](DynamicDataMap& m) { m.fpgaImageSize += 1; }},
    {"Register map sector index mismatch.", [](DynamicDataMap& m) { m.registerMapSector = 0x581; }},
    {"Register map size mismatch.", [](DynamicDataMap& m) { m.registerMapSize += 1; }},
    {"Controller settings sector index mismatch.", [](DynamicDataMap& m) { m.taskConfigSector = 0x601; }},
    {"Controller settings size mismatch.", [](DynamicDataMap& m) { m.taskConfigSize += 1; }},
    {"Part config sector index mismatch.", [](DynamicDataMap& m) { m.partConfigSector = 0x681; }},
    {"Part config size mismatch.", [](DynamicDataMap& m) { m.partConfigSize += 1; }},
};

TEST_F(ZqMorvaneProductionUpgrade, ChecksWhatTheArrayRecorded) {
  for (const MapCheck& check : kMapChecks) {
    SCOPED_TRACE(check.message);
    device_ = ZqRecordingProductionDevice::Create();
    device_->GetState().tamperReadBack = check.tamper;
    EXPECT_EQ(Upgrade(Package(kCurrentVersion)), (ZqMorvaneThrown{"MvException", check.message, -38}));
    EXPECT_NE(Find("InvalidateCurrentControllerBootImage"), nullptr);
    // The checks run before the flag is cleared, so the 1 written at the start is still the last
    // value.
    EXPECT_EQ(device_->GetState().eepromWrites.at(20), std::vector<uint8_t>{1}) << "the EEPROM flag stays set";
    ExpectRunEnded();
  }
}

TEST_F(ZqMorvaneProductionUpgrade, ChecksTheFirstFaultOfTheMapFirst) {
  device_->GetState().tamperReadBack = [](DynamicDataMap& m) {
    m.registerMapSize += 1;
    m.fpgaImageSize += 1;
  };
  // Two fields are wrong but one is reported: the FPGA fields are compared before those of the
  // register map, whatever the order of tampering.
  EXPECT_EQ(Upgrade(Package(kCurrentVersion)), (ZqMorvaneThrown{"MvException", "FPGA image size mismatch.", -38}));
}

TEST_F(ZqMorvaneProductionUpgrade, KeepsEveryPublicCallOutWhileItRuns) {
  // A second production device over the same array, asked from inside the run and from
  // another thread.
  auto other = ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(device_->GetMorvaneDevice());
  std::vector<ZqMorvaneThrown> refusals;
  device_->GetState().onCall = [&](const std::string& name) {
    // SetRegisterMap is called once per run, so the block below runs once and adds exactly four
    // results.
    if (name != "SetRegisterMap") return;
    refusals.push_back(ZqMorvaneThrownBy([&] { other->UpgradeFirmware(Package(kCurrentVersion), ""); }));
    refusals.push_back(
        ZqMorvaneThrownBy([&] { device_->MockWriteFirmwareConfiguration(Package(kCurrentVersion), ""); }));
    refusals.push_back(ZqMorvaneThrownBy([&] { other->ForceDeviceVersionRecheck(); }));
    // The null package shows that the refusal comes before the arguments are looked at. Joining
    // inside the callback keeps the upgrade running during the attempt and keeps two threads from
    // using refusals at once.
    std::thread thread([&] { refusals.push_back(ZqMorvaneThrownBy([&] { other->UpgradeFirmware(nullptr, ""); })); });
    thread.join();
  };
  ASSERT_EQ(Upgrade(Package(kCurrentVersion)), ZqMorvaneThrown{});
  // A call that got through would also add an entry, an empty one, so the count shows that all
  // four were tried and the loop that all four were refused.
  ASSERT_EQ(refusals.size(), 4u);
  for (const ZqMorvaneThrown& refusal : refusals) EXPECT_EQ(refusal, kZqMorvaneUpgradeRefusal);
}

}  // namespace

}  // namespace zq_morvane_production_upgrade_test
