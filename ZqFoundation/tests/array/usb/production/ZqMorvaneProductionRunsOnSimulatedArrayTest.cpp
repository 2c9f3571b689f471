/*
 * Runs the firmware upgrade and the static configuration write on production devices over a
 * simulated array, then compares what the array holds with the entries of the archive that was
 * written. The archives are made once for the suite, while each test gets its own array, driver
 * and device. Before each test the array is put into a production state and a callback starts to
 * collect progress reports, which the upgrade tests check beside flash, data maps, EEPROM and
 * protection. Complete, failed and refused runs alike must leave the driver ready for further
 * calls.
 */
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/production/ZqMemoryFlashProductionDevice.h"
#include "array/usb/production/ZqMorvaneProductionPackages.h"
#include "array/usb/production/ZqProductionDeviceOverSimulatedArray.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace zq_morvane_production_runs_on_simulated_array_test {

// The firmware upgrade and the static configuration writing of real production devices over a
// simulated array: what lands in its flash, EEPROM and identification page.

namespace {

using Bytes = std::vector<uint8_t>;

// One call of the progress callback. The same step text can come many times in a row with
// different fractions.
struct Report {
  double fraction;
  std::string step;
};

// The dynamic map stores this as 0x0F05 (15 is 0x0F, 5 is 0x05) with 977 in a field of its own.
// The controller image's entry name carries the version too, so a change here has to be made there
// as well.
constexpr const char* kPackageVersion = "15.5.977";
constexpr const char* kStaticConfig = "XA-64-R_BOM3.2";

// The protection states a run can end in here. The whole-chip mask is set before each test and
// must be back after a complete upgrade, the static-region mask stands after a failed upgrade, and
// the dynamic-region mask after a static configuration was written.
const SimulatedArrayProductionState::Protection kWholeChipMask = {0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const SimulatedArrayProductionState::Protection kStaticRegionMask = {0x55, 0x00, 0xBF, 0xFF, 0x80};
const SimulatedArrayProductionState::Protection kDynamicRegionMask = {
    0x00, 0x55, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes EntryBytes(ZqIoUtils::ArchiveReader& archive, const std::string& name) {
  return zqtest::ByteVectorOf(*archive.ExtractFile(name));
}

// The test parameter is the device generation that the simulated array is built for, so each test
// runs once per generation.
class ZqMorvaneProductionRunsOnSimulatedArray : public ::testing::TestWithParam<uint8_t> {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ZqTestTempFolder();
    // Both results are only noted here, because this runs once for the suite. SetUp looks at them
    // before each test.
    packagesWritten_ = ZqFirmwarePackageFixtures::WritePlain(folder_->Path());
    configsWritten_ = zqtest::RunSetUpScript("make-usb-static-configs.py",
                                             "--plain " + zqtest::Quoted(folder_->Path().string()), folder_->Path());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(packagesWritten_, ZqFirmwarePackageFixtures::kNotWritten);
    ZQ_REQUIRE_PROVIDED(configsWritten_, "scripts/make-usb-static-configs.py did not write the static configurations");
    // A production array: a static configuration in place, the flash protected.
    simulated_.array->production.SetFlash(
        0x700000,
        zqtest::ByteVectorOf(*ZqMorvaneDataMaps::EncodeStaticDataMap(ZqMorvaneDataMaps::DefaultStaticDataMap())));
    simulated_.array->production.SetProtection(kWholeChipMask);
    // Reports are kept in the order of the calls; both Steps() and the check that progress never
    // goes back depend on that order.
    simulated_.driver->SetUpgradeProgressCallback([this](double fraction, const std::string& step) {
      reports_.push_back({fraction, step});
    });
    device_ = simulated_.Create();
  }

  Bytes Flash(uint32_t address, std::size_t length) const {
    return simulated_.array->production.Flash(address, length);
  }
  void ExpectGateOpen() const {
    // An empty ZqMorvaneThrown means that the gate let the call through. Together with the cleared
    // step it shows that the run left no upgrade state behind, whether it succeeded or threw.
    EXPECT_EQ(ZqMorvaneThrownBy([&] { simulated_.driver->_PublicApiGate(); }), ZqMorvaneThrown{});
    EXPECT_EQ(simulated_.driver->_GetHandle()->currentStep, nullptr);
  }
  // The step messages in the order they first appear.
  std::vector<std::string> Steps() const {
    std::vector<std::string> steps;
    for (const Report& report : reports_) {
      // Merges neighbours only: reports A, A, B, A give A, B, A. A step that came back later would
      // therefore show up twice and break the comparison with the expected list.
      if (steps.empty() || steps.back() != report.step) steps.push_back(report.step);
    }
    return steps;
  }

  static inline ZqTestTempFolder* folder_ = nullptr;
  static inline bool packagesWritten_ = false;
  static inline bool configsWritten_ = false;
  // GoogleTest sets the parameter before it builds the fixture, so GetParam() can already be used
  // in this initialiser.
  ZqProductionDeviceOverSimulatedArray simulated_{GetParam()};
  std::shared_ptr<ZqMorvaneProductionDevice> device_;
  std::vector<Report> reports_;
};

TEST_P(ZqMorvaneProductionRunsOnSimulatedArray, UpgradeWritesThePackageIntoTheFlash) {
  auto package = zqproduction::OpenFixturePackage(folder_->Path(), kPackageVersion);
  ASSERT_EQ(ZqMorvaneThrownBy([&] { device_->UpgradeFirmware(package, ""); }), ZqMorvaneThrown{});

  // The array is product 1: its FPGA folder is fpga_gen1.
  const Bytes controller = EntryBytes(*package, "mv-fx3-15.5.977.img");
  const Bytes registerMap = EntryBytes(*package, "fpga_gen1/register_map.dat");
  const Bytes taskConfig = EntryBytes(*package, "task_config.dat");
  // The flash holds the binary image taken from the bit file and not the file itself, so the
  // expected bytes and the size in the map come from this conversion.
  const auto fpga = ZqMorvaneProductionDevice::GetFpgaBinaryImage(package->ExtractFileToStream("fpga_gen1/top.bit"),
                                                                  "fpga_gen1/top.bit");
  const Bytes fpgaImage = zqtest::ByteVectorOf(*fpga.data);
  // Compares from address 0 on, so it also covers the boot header, which is put in after the rest
  // of the image.
  EXPECT_EQ(Flash(0, controller.size()), controller);
  EXPECT_EQ(Flash(0x080000, fpgaImage.size()), fpgaImage);
  EXPECT_EQ(Flash(0x580000, registerMap.size()), registerMap);
  EXPECT_EQ(Flash(0x600000, taskConfig.size()), taskConfig);

  const auto map = simulated_.driver->_GetDynamicDataMap();
  EXPECT_EQ(map->firmwareVersion, 0x0F05);
  EXPECT_EQ(map->firmwareBuild, 977);
  EXPECT_EQ(map->controllerImageSize, controller.size());
  EXPECT_EQ(map->fpgaImageSize, fpgaImage.size());
  EXPECT_EQ(map->registerMapSize, registerMap.size());
  EXPECT_EQ(map->taskConfigSize, taskConfig.size());
  // Firmware from 3.0 on has part config fields in its map. This run recorded no part config, so
  // the fields are present with size 0.
  EXPECT_TRUE(map->hasPartConfig);
  EXPECT_EQ(map->partConfigSize, 0u);
  // The checksum is computed from the package's bytes, which ties the map to the package and not
  // merely to what happened to land in the flash.
  EXPECT_EQ(map->registerMapChecksum, ZqTestCrc32(registerMap.data(), registerMap.size()));
  // This byte tells how a run ended: 0 after a complete upgrade, 1 after a failed one, and still
  // 0xFF when the upgrade was refused at the start.
  EXPECT_EQ(simulated_.array->production.Eeprom(20, 1), Bytes{0});
  // The same mask that SetUp put in place, although the run has rewritten the firmware in between.
  EXPECT_EQ(simulated_.array->production.GetProtection(), kWholeChipMask);
  device_->VerifyDynamicDataMapOnDevice(map);
  ExpectGateOpen();

  // Progress from the preparation through the erase and every component to the end, never
  // going back. (The image writer puts the controller's boot header in at the start of the
  // range its checksum has left; that one step is not held to the order.)
  ASSERT_FALSE(reports_.empty());
  double previous = 0;
  for (const Report& report : reports_) {
    // The skipped report does not change the previous value either, so the step after it is
    // compared with the one before it.
    if (report.step == "Making controller image bootable") continue;
    EXPECT_GE(report.fraction, previous) << report.step;
    EXPECT_LE(report.fraction, 1.0) << report.step;
    previous = report.fraction;
  }
  const std::vector<std::string> steps = Steps();
  // The order matters, not just the names. The controller image follows the other parts and its
  // boot header comes last of the writes, so a run that stops earlier leaves nothing the array
  // could boot from.
  const std::vector<std::string> expected = {"Preparing for firmware upgrade", "Erasing existing firmware section",
                                             "Formatting firmware section",    "Writing register map",
                                             "Verifying register map",         "Writing controller settings",
                                             "Verifying controller settings",  "Writing FPGA image",
                                             "Verifying FPGA image",           "Writing controller image",
                                             "Verifying controller image",     "Making controller image bootable",
                                             "Wrapping up firmware upgrade",   "Firmware upgrade complete"};
  EXPECT_EQ(steps, expected);
  std::size_t erases = 0;
  // Counts the single reports, which Steps() has merged into one entry; adding a bool adds 1 for
  // each match.
  for (const Report& report : reports_) erases += report.step == "Erasing existing firmware section";
  EXPECT_EQ(erases, 116u);
  // The last report but one stands just short of the end, and the final report then brings the
  // fraction to exactly 1.0.
  EXPECT_NEAR(reports_[reports_.size() - 2].fraction, 0.995, 1e-5);
  EXPECT_EQ(reports_.back().fraction, 1.0);
}

// Firmware before 3.0 keeps no part config in its map: the package's part config is written at
// its sector, not recorded, and so not held against the map's empty checksum.
TEST_P(ZqMorvaneProductionRunsOnSimulatedArray, APartConfigOfFirmwareBefore3IsWrittenButNotRecorded) {
  auto package = zqproduction::OpenFixturePackage(folder_->Path(), "1.2.0");
  ASSERT_EQ(ZqMorvaneThrownBy([&] { device_->UpgradeFirmware(package, "XC6SLX100-2CSG484I"); }), ZqMorvaneThrown{});
  const auto map = simulated_.driver->_GetDynamicDataMap();
  // Version 1.2 is packed as 0x0102, major number in the high byte, which puts it below the 0x0300
  // of firmware 3.0.
  EXPECT_EQ(map->firmwareVersion, 0x0102);
  EXPECT_FALSE(map->hasPartConfig);
  // Erased flash reads 0xFF, so 16 such bytes would mean that nothing was programmed at the part
  // config's sector.
  EXPECT_NE(Flash(0x680000, 16), Bytes(16, 0xFF)) << "the part config was not written";
  ExpectGateOpen();
}

TEST_P(ZqMorvaneProductionRunsOnSimulatedArray, AFailedUpgradeLeavesNoBootableFirmware) {
  auto package = zqproduction::OpenFixturePackage(folder_->Path(), kPackageVersion);
  // The first flash program request, the formatted dynamic map, moves no byte.
  simulated_.array->production.ForceResult(SimulatedArrayProductionState::kFlashWriteRequest, 0, 1);
  // The run must pass on the first error as it was thrown, even though it still has to clean up
  // afterwards.
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device_->UpgradeFirmware(package, ""); }),
      (ZqMorvaneThrown{"MvException", "Flash data write control request returned an unexpected number of bytes.", 0}));
  // A complete upgrade has the start of the controller image here. Zeros mean that no boot header
  // is in place.
  EXPECT_EQ(Flash(0, 4), (Bytes{0, 0, 0, 0}));
  // The map can still be read after the failure and describes no firmware: version 0 and an image
  // size of 0.
  const auto map = simulated_.driver->_GetDynamicDataMap();
  EXPECT_EQ(map->firmwareVersion, 0);
  EXPECT_EQ(map->controllerImageSize, 0u);
  EXPECT_EQ(simulated_.array->production.Eeprom(20, 1), Bytes{1});
  // Not the whole-chip mask from SetUp: after a failure the protection comes back for the static
  // region, while the firmware region has no valid content.
  EXPECT_EQ(simulated_.array->production.GetProtection(), kStaticRegionMask) << "not protected again";
  ASSERT_FALSE(reports_.empty());
  // A failed run also ends with a report of 1.0, so a listener that waits for the end is not left
  // hanging; only the step text tells failure from success.
  EXPECT_EQ(reports_.back().step, "Firmware upgrade failed");
  EXPECT_EQ(reports_.back().fraction, 1.0);
  ExpectGateOpen();
}

TEST_P(ZqMorvaneProductionRunsOnSimulatedArray, UpgradeOfAFrozenFlashChangesNothing) {
  auto package = zqproduction::OpenFixturePackage(folder_->Path(), kPackageVersion);
  // A copy of the whole 8 MiB (0x800000 bytes), so that a change anywhere, static data included,
  // would be found below.
  const Bytes before = Flash(0, 0x800000);
  simulated_.array->production.SetFrozen(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device_->UpgradeFirmware(package, ""); }),
            (ZqMorvaneThrown{"MvException",
                             "Flash protection has been locked or fused. At minimum a power cycle is required.", -47}));
  EXPECT_EQ(Flash(0, 0x800000), before);
  EXPECT_EQ(simulated_.array->production.Eeprom(20, 1), Bytes{0xFF});
  ExpectGateOpen();
}

TEST_P(ZqMorvaneProductionRunsOnSimulatedArray, StaticConfigurationLandsInFlashAndEeprom) {
  // The host context of an array that has been in use.
  EepromDataMap stored = ZqMorvaneDataMaps::DefaultEepromDataMap();
  // These two values must survive. The run changes other fields of the same EEPROM map, so it has
  // to read the stored map and carry the host context over instead of writing a new one.
  stored.hostContextDataAddress = 0x9000;
  stored.hostContextDataSize = 0x100;
  simulated_.array->production.SetEeprom(0, zqtest::ByteVectorOf(*ZqMorvaneDataMaps::EncodeEepromDataMap(stored)));

  auto archive = ZqIoUtils::OpenZipArchive((folder_->Path() / (std::string(kStaticConfig) + ".zip")).string());
  ASSERT_EQ(ZqMorvaneThrownBy([&] {
              device_->WriteStaticConfiguration(archive, "XA-64", "BOM3.2", true, false, "XA-64-00032", "XA-64-R",
                                                "Y16-BOM3.2");
            }),
            ZqMorvaneThrown{});

  const Bytes fpgaConfig = EntryBytes(*archive, "fpga-config.dat");
  const Bytes nodeMap = EntryBytes(*archive, "usb-controller-config.dat");
  const Bytes hostConfig = EntryBytes(*archive, "host-config.zip");
  // The three parts lie behind the static data map at 0x700000, each at its own fixed address.
  EXPECT_EQ(Flash(0x701000, fpgaConfig.size()), fpgaConfig);
  EXPECT_EQ(Flash(0x702000, nodeMap.size()), nodeMap);
  EXPECT_EQ(Flash(0x70A000, hostConfig.size()), hostConfig);

  const auto staticMap = simulated_.driver->_GetStaticDataMap();
  // Packed like the firmware version: 0x0300 is 3.0.
  EXPECT_EQ(staticMap->minimumFirmwareVersion, 0x0300);
  EXPECT_EQ(staticMap->staticConfigVersion, 0);
  EXPECT_EQ(staticMap->fpgaConfigSize, fpgaConfig.size());
  EXPECT_EQ(staticMap->nodeMapSize, nodeMap.size());
  EXPECT_EQ(staticMap->deviceConfigSize, hostConfig.size());
  EXPECT_EQ(staticMap->deviceConfigChecksum, ZqTestCrc32(hostConfig.data(), hostConfig.size()));
  device_->VerifyStaticDataMapOnDevice(staticMap);

  const auto eeprom = simulated_.driver->_GetEepromDataMap();
  EXPECT_EQ(eeprom->productId, 0x0010);
  EXPECT_FALSE(eeprom->anonymousHardware);
  EXPECT_EQ(eeprom->hostContextDataAddress, 0x9000u);
  EXPECT_EQ(eeprom->hostContextDataSize, 0x100u);
  // The EEPROM keeps a checksum over the 44 bytes of the static map as they stand in the flash.
  // Whoever rewrites the map must therefore update the EEPROM too, or the two no longer agree.
  const Bytes storedMap = Flash(0x700000, 44);
  EXPECT_EQ(eeprom->staticDataMapChecksum, ZqTestCrc32(storedMap.data(), storedMap.size()));

  const Bytes idPage = simulated_.array->production.IdPage();
  // Has to stop the test if the page is too short, because the lines below read it at fixed
  // offsets.
  ASSERT_GE(idPage.size(), 98u);
  EXPECT_EQ(idPage[0], 98);
  EXPECT_EQ(idPage[1], 1);
  // The three texts start 32 bytes apart, at 2, 34 and 66, and the last field ends at 66 + 32 =
  // 98, the length in the first byte. Each is read up to its first zero, so a text needs a zero
  // behind it within its field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&idPage[2])), "XA-64-00032");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&idPage[34])), "XA-64-R");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&idPage[66])), "Y16-BOM3.2");
  EXPECT_TRUE(simulated_.array->production.IdPageLocked());
  EXPECT_EQ(simulated_.array->production.GetProtection(), kDynamicRegionMask) << "the firmware stays protected";
  ExpectGateOpen();
}

// Generation 1.0 over the control endpoint and generation 1.4, which chooses its road per call.
INSTANTIATE_TEST_SUITE_P(Generations, ZqMorvaneProductionRunsOnSimulatedArray, ::testing::Values(0, 4));

}  // namespace

}  // namespace zq_morvane_production_runs_on_simulated_array_test
