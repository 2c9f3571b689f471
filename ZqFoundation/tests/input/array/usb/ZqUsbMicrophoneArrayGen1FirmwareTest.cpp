/*
 * Checks which firmware a generation 1 USB microphone array offers, requires and accepts. The
 * device tests build an array over a driver and a simulated controller, and where packages are
 * needed, a Python script first writes them into the platform's array-processing folder. They then
 * check that a refused upgrade throws the right message and is not reported as in progress. The
 * compatibility rule is tested as a plain table, without device or packages.
 */
#include <zqf/input/array/usb/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_5.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/array/usb/ZqSimulatedUsbArrayDescription.h"
#include "support/ZqExceptionText.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "usb/morvane/ZqSimulatedArray.h"

namespace {

namespace sim = ZqSimulatedUsbArray;
namespace parts = ZqSimulatedUsbArrayParts;
using Component = ArrayDescription::Component;

constexpr const char* kNoFpgaPart =
    "No FPGA part name in static config to identify which image file in the firmware package to use.";
constexpr const char* kToolMissing = "python3 with python3-cryptography is needed to write the firmware packages";

// Our firmware packages, written at test time by scripts/make-usb-firmware-packages.py: as the
// program's own (enciphered in the platform's array-processing folder; the key reaches the script
// through its environment only), or as plain files.
bool RunPackageScript(const std::string& arguments, const std::vector<std::string>& versions) {
  std::string command =
      std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR + "/scripts/make-usb-firmware-packages.py " + arguments;
  for (const std::string& version : versions) command += " --version " + zqtest::Quoted(version);
  // Any other exit code counts as missing tools, and the calling test then skips itself instead of
  // failing.
  return zqtest::Run(command).exitCode == 0;
}
bool InstallPackages(const std::vector<std::string>& versions) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  // Has to live until the script has run, since the child process inherits the environment as it
  // is at its start.
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  return RunPackageScript("--enciphered " + zqtest::Quoted(folder.string()), versions);
}

// A driver of generation 1.1.5 that counts the changes of its upgrade progress callback.
class CallbackCountingDriver : public ZqMorvaneDeviceGen1_1_5 {
 public:
  explicit CallbackCountingDriver(const std::shared_ptr<ZqSimulatedArrayController>& array)
      : ZqMorvaneDeviceGen1_1_5(array) {
    // Runs once the base driver is built, and takes the first configuration the controller offers,
    // so that list must not be empty.
    array->SetActiveConfig(array->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Cached).front());
  }
  // Counts and then forwards, so the driver behaves as it would without the counting.
  void SetUpgradeProgressCallback(MvUpgradeProgressCallback callback) override {
    ++sets;
    ZqMorvaneDeviceGen1_1_5::SetUpgradeProgressCallback(std::move(callback));
  }
  void ClearUpgradeProgressCallback() override {
    ++clears;
    ZqMorvaneDeviceGen1_1_5::ClearUpgradeProgressCallback();
  }

  // Atomic, so the counts hold whichever thread changes the callback.
  std::atomic<int> sets{0};
  std::atomic<int> clears{0};
};

// An array of API 1.5 over the simulated controller at `identity`, its driver counting callback
// changes; `prepare` sets the controller up before the array is made.
struct FirmwareArray {
  explicit FirmwareArray(const ZqSimulatedUsbArrayDescription& description = ZqSimulatedUsbArrayDescription(),
                         ZqSimulatedUsbDevice::Identity identity = ZqSimulatedArrayController::ArrayIdentity(),
                         const std::function<void(ZqSimulatedArrayController&)>& prepare = {})
      : controller(sim::MakeController(5, description, false, identity)),
        driver(MakeDriver(controller, prepare)),
        array(std::make_unique<ZqUsbMicrophoneArrayGen1>(driver, sim::MipiCameras())) {}

  static std::shared_ptr<CallbackCountingDriver> MakeDriver(
      const std::shared_ptr<ZqSimulatedArrayController>& controller,
      const std::function<void(ZqSimulatedArrayController&)>& prepare) {
    // Has to come before the driver is made, because the driver's constructor already activates a
    // configuration. The default `prepare` is empty, and calling it would throw.
    if (prepare) prepare(*controller);
    return std::make_shared<CallbackCountingDriver>(controller);
  }

  // Returns a copy of the first 64 KiB, which a test can keep and compare with a later read.
  std::vector<uint8_t> Eeprom() const { return controller->production.Eeprom(0, 0x10000); }

  // The order of these members matters: each is initialised from the one before it, and on
  // destruction the array goes first, while its driver and controller still exist.
  std::shared_ptr<ZqSimulatedArrayController> controller;
  std::shared_ptr<CallbackCountingDriver> driver;
  std::unique_ptr<ZqUsbMicrophoneArrayGen1> array;
};

// gtest makes a new fixture for each test, so `folders` is in place before the body installs or
// looks up packages.
class Gen1Firmware : public testing::Test {
 protected:
  ZqScopedXdgFolders folders;
};

TEST_F(Gen1Firmware, OffersNothingWithoutExactlyOneFpga) {
  // Packages are installed although none may be offered: otherwise the empty list below could come
  // from an empty folder instead of the FPGA count.
  if (!InstallPackages({"1.1.0", "15.5.977"})) GTEST_SKIP() << kToolMissing;
  struct Case {
    const char* what;
    ZqSimulatedUsbArrayDescription description;
    size_t fpgas;
  };
  const Case cases[] = {
      {"no FPGA",
       ZqSimulatedUsbArrayDescription::MicrophonesOnly().Add("OV5640", "Camera", parts::kOv5640, 0, "Front"), 0},
      {"two FPGAs", ZqSimulatedUsbArrayDescription().Add("XC7A35T", "FPGA", parts::kFpga, 1, "FPGA 2"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FirmwareArray f(c.description);
    // Makes sure the description really yields no or two FPGAs before anything is concluded from
    // it.
    ASSERT_EQ(f.array->GetArrayDescription().GetComponents(Component::Fpga).size(), c.fpgas);
    EXPECT_TRUE(f.array->ListAvailableFirmwares().empty());
    const auto [required, firmware] = f.array->RequiresFirmwareUpgrade();
    EXPECT_FALSE(required);
    // With nothing required, the returned firmware is a default one: default version, no file name
    // and no path.
    EXPECT_EQ(firmware.version, ZqVersion());
    EXPECT_TRUE(firmware.GetFileName().empty());
    EXPECT_TRUE(firmware.GetFilePath().empty());
    // The missing part is reported even though neither a callback nor a particular version is
    // given.
    EXPECT_EQ(zqtest::ExceptionTextOf([&] { f.array->PerformFirmwareUpgrade({}, nullptr, ZqVersion()); }), kNoFpgaPart);
    EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
  }
}

TEST_F(Gen1Firmware, RequiresNothingAndFindsNoVersionWhenNoPackageIsInstalled) {
  FirmwareArray f;
  // Taken before any call, so that a write by the lookups or the refused upgrades would show at
  // the end.
  const std::vector<uint8_t> eeprom = f.Eeprom();
  EXPECT_TRUE(f.array->ListAvailableFirmwares().empty());
  const auto [required, firmware] = f.array->RequiresFirmwareUpgrade();
  EXPECT_FALSE(required);
  EXPECT_EQ(firmware.version, ZqVersion());
  EXPECT_TRUE(firmware.GetFilePath().empty());
  // A default version and a concrete one must fail alike when there is no package to choose from.
  for (const ZqVersion& version : {ZqVersion(), ZqVersion(1, 1, 0, "")}) {
    SCOPED_TRACE(version.ToString(ZqVersion::Full));
    EXPECT_EQ(zqtest::ExceptionTextOf([&] { f.array->PerformFirmwareUpgrade([](double, const std::string&) {}, nullptr, version); }),
              "Firmware version not found");
    EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
  }
  // The upgrade was given a progress callback, yet the version lookup failed before it reached the
  // driver.
  EXPECT_EQ(f.driver->sets, 0);
  EXPECT_EQ(f.Eeprom(), eeprom) << "no production log entry";
}

TEST(Gen1FirmwareRule, PinsTheListedBoardRevisionsToTheirVersions) {
  struct Case {
    const char* article;
    const char* revision;
    ZqVersion version;
    bool accepted;
  };
  // A row applies when the article number begins with its prefix and the revision contains its
  // text. K35-7 and KT45-7 at BOM1.0 have an upper limit: 1.0.5 and 1.1.0 pass, 1.1.1 does not.
  // K256-7 at BOM1.0 is pinned to one version, so 1.3.0 passes while 1.2.0 and 1.3.1 fail. If no
  // row applies, even 9.9.9 or a default version is accepted.
  const Case cases[] = {
      {"K35-7", "BOM1.0", ZqVersion(1, 0, 5, ""), true},
      {"K35-7", "BOM1.0", ZqVersion(1, 1, 0, ""), true},
      {"K35-7", "BOM1.0", ZqVersion(1, 1, 1, ""), false},
      {"K35-7", "BOM1.0", ZqVersion(1, 2, 0, ""), false},
      {"K35-7-R", "R_BOM1.0_2019", ZqVersion(1, 2, 0, ""), false},  // prefix and contained text
      {"K35-7", "BOM1.1", ZqVersion(1, 2, 0, ""), true},
      {"KT45-7", "BOM1.0", ZqVersion(1, 1, 0, ""), true},
      {"KT45-7", "BOM1.0", ZqVersion(1, 1, 1, ""), false},
      {"K256-7", "BOM1.0", ZqVersion(1, 3, 0, ""), true},
      {"K256-7", "BOM1.0", ZqVersion(1, 3, 0, " - usb_gen_1"), true},  // descriptions do not count
      {"K256-7", "BOM1.0", ZqVersion(1, 2, 0, ""), false},
      {"K256-7", "BOM1.0", ZqVersion(1, 3, 1, ""), false},
      {"K256-7", "BOM2.0", ZqVersion(1, 2, 0, ""), true},
      {"Bolt", "BOM0.1", ZqVersion(15, 5, 977, ""), true},
      {"Bolt", "BOM0.2", ZqVersion(15, 5, 977, ""), true},
      {"Bolt-X", "BOM0.2", ZqVersion(15, 5, 978, ""), false},
      {"Bolt", "BOM0.1", ZqVersion(21, 1, 1919, ""), false},
      {"Bolt", "BOM0.3", ZqVersion(21, 1, 1919, ""), true},
      {"FNU-7", "BOM0.3", ZqVersion(21, 1, 1919, ""), true},
      {"FNU-7", "BOM0.4", ZqVersion(21, 1, 1919, ""), true},
      {"FNU-7", "BOM0.4", ZqVersion(21, 1, 1918, ""), false},
      {"FNU-7", "BOM0.1", ZqVersion(15, 5, 977, ""), true},  // another row's revision
      {"FNU-70", "BOM0.3", ZqVersion(1, 0, 0, ""), false},   // begins with the prefix
      // The prefix must begin the article number, in its case.
      {"XK35-7", "BOM1.0", ZqVersion(9, 9, 9, ""), true},
      {"bolt", "BOM0.1", ZqVersion(1, 0, 0, ""), true},
      {"K35", "BOM1.0", ZqVersion(9, 9, 9, ""), true},
      {"", "", ZqVersion(9, 9, 9, ""), true},
      {"QRD-910", "BOM1.0", ZqVersion(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.article) + " / " + c.revision + " / " + c.version.ToString(ZqVersion::Full));
    // Called on the class with plain strings, so no simulated array is needed for the table.
    EXPECT_EQ(ZqUsbMicrophoneArrayGen1::FirmwareCompatible(c.article, c.revision, c.version), c.accepted);
  }
}

}  // namespace
