/*
 * Tests which firmware packages an array offers, when it asks for an upgrade and how an upgrade
 * runs, fails or is refused. A script writes the packages into the platform's folder, where the
 * array finds them, or as plain files that a test hands over as a stream. FirmwareArray puts a
 * real array object on a simulated controller with a driver that counts progress callbacks, and
 * UnitArray varies the traits that decide whether a package suits. Outcomes are read from the
 * error text, the upgrade flag, the callback counts and the production log in the simulated
 * EEPROM.
 */
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_5.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace zq_usb_microphone_array_gen1_firmware_test {

namespace {

namespace sim = ZqSimulatedUsbArray;
namespace parts = ZqSimulatedUsbArrayParts;
using Component = ArrayDescription::Component;

constexpr const char* kNoFpgaPart =
    "No FPGA part name in static config to identify which image file in the firmware package to use.";
constexpr const char* kNotWritten = "scripts/make-usb-firmware-packages.py did not write the firmware packages";

// Our firmware packages, written at test time by scripts/make-usb-firmware-packages.py: as the
// program's own (enciphered in the platform's array-processing folder; the key reaches the script
// through its environment only), or as plain files.
bool RunPackageScript(const std::string& option, const std::filesystem::path& folder,
                      const std::vector<std::string>& versions) {
  // Both the folder and the versions are quoted for the command line. An empty list adds no
  // version option, and the script then writes its full set, on which
  // ListsThePackagesThatSuitTheArray depends.
  std::string arguments = option + " " + zqtest::Quoted(folder.string());
  for (const std::string& version : versions) arguments += " --version " + zqtest::Quoted(version);
  return zqtest::RunSetUpScript("make-usb-firmware-packages.py", arguments, folder);
}
bool InstallPackages(const std::vector<std::string>& versions) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  // The object needs its name: it keeps the variable set until the script has returned, whereas an
  // unnamed temporary would be gone before the script starts.
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  return RunPackageScript("--enciphered", folder, versions);
}

// A driver of generation 1.1.5 that counts the callbacks it took for upgrade progress and the
// requests to remove one.
class CallbackCountingDriver : public ZqMorvaneDeviceGen1_1_5 {
 public:
  explicit CallbackCountingDriver(const std::shared_ptr<ZqSimulatedArrayController>& array)
      : ZqMorvaneDeviceGen1_1_5(array) {
    // Takes the first configuration offered, so the list must not be empty.
    array->SetActiveConfig(array->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Cached).front());
  }
  void SetUpgradeProgressCallback(MvUpgradeProgressCallback callback) override {
    // The base class goes first, so a callback it refuses by throwing is not counted.
    // ClearsTheFlagAndTheCallbackWhenTheUpgradeFails relies on this when it expects zero.
    ZqMorvaneDeviceGen1_1_5::SetUpgradeProgressCallback(std::move(callback));
    ++sets;
  }
  void ClearUpgradeProgressCallback() override {
    // Counted before the base class acts, so a request to remove counts even if carrying it out
    // fails.
    ++clears;
    ZqMorvaneDeviceGen1_1_5::ClearUpgradeProgressCallback();
  }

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
    // Runs before the driver exists, so whatever the driver and the array read while being made
    // already has the prepared values. An empty function is skipped.
    if (prepare) prepare(*controller);
    return std::make_shared<CallbackCountingDriver>(controller);
  }

  // Copies the 65536 bytes from address 0, so that a test can compare the contents before and
  // after a call.
  std::vector<uint8_t> Eeprom() const { return controller->production.Eeprom(0, 0x10000); }

  // The order of these members matters: they are initialised as declared, the driver from the
  // controller and the array from the driver. Destruction runs the other way, so the array goes
  // first.
  std::shared_ptr<ZqSimulatedArrayController> controller;
  std::shared_ptr<CallbackCountingDriver> driver;
  std::unique_ptr<ZqUsbMicrophoneArrayGen1> array;
};

// A new fixture object, and with it new folders, is made for each test, so packages installed by
// one test are not found by the next. The test without packages needs this.
class Gen1Firmware : public testing::Test {
 protected:
  ZqScopedXdgFolders folders;
};

TEST_F(Gen1Firmware, OffersNothingWithoutExactlyOneFpga) {
  // Packages are installed so that the empty lists below come from the number of FPGAs and not
  // from an empty folder.
  ZQ_REQUIRE_PROVIDED(InstallPackages({"1.1.0", "15.5.977"}), kNotWritten);
  struct Case {
    const char* what;
    ZqSimulatedUsbArrayDescription description;
    size_t fpgas;
  };
  // The default description has one FPGA, so adding another gives two. With two, the array does
  // not pick one of them; it behaves as with none.
  const Case cases[] = {
      {"no FPGA", ZqSimulatedUsbArrayDescription::MicrophonesOnly().Add("OV5640", "Camera", parts::kOv5640, 0, "Front"),
       0},
      {"two FPGAs", ZqSimulatedUsbArrayDescription().Add("XC7A35T", "FPGA", parts::kFpga, 1, "FPGA 2"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FirmwareArray f(c.description);
    ASSERT_EQ(f.array->GetArrayDescription().GetComponents(Component::Fpga).size(), c.fpgas);
    EXPECT_TRUE(f.array->ListAvailableFirmwares().empty());
    const auto [required, firmware] = f.array->RequiresFirmwareUpgrade();
    EXPECT_FALSE(required);
    EXPECT_EQ(firmware.version, ZqVersion());
    EXPECT_TRUE(firmware.GetFileName().empty());
    EXPECT_TRUE(firmware.GetFilePath().empty());
    // Here the upgrade fails for want of a part name, before any version is looked up, and the
    // flag is not left raised.
    EXPECT_EQ(ZqErrorText([&] { f.array->PerformFirmwareUpgrade({}, nullptr, ZqVersion()); }), kNoFpgaPart);
    EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
  }
}

TEST_F(Gen1Firmware, RequiresNothingAndFindsNoVersionWhenNoPackageIsInstalled) {
  FirmwareArray f;
  const std::vector<uint8_t> eeprom = f.Eeprom();
  EXPECT_TRUE(f.array->ListAvailableFirmwares().empty());
  const auto [required, firmware] = f.array->RequiresFirmwareUpgrade();
  EXPECT_FALSE(required);
  EXPECT_EQ(firmware.version, ZqVersion());
  EXPECT_TRUE(firmware.GetFilePath().empty());
  // An empty version asks for the newest package and a full one for exactly that package. With
  // nothing installed both end in the same error.
  for (const ZqVersion& version : {ZqVersion(), ZqVersion(1, 1, 0, "")}) {
    SCOPED_TRACE(version.ToString(ZqVersion::Full));
    EXPECT_EQ(
        ZqErrorText([&] { f.array->PerformFirmwareUpgrade([](double, const std::string&) {}, nullptr, version); }),
        "Firmware version not found");
    EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
  }
  // A progress function was passed in, yet the driver never got a callback: the lookup fails
  // before the upgrade begins.
  EXPECT_EQ(f.driver->sets, 0);
  EXPECT_EQ(f.Eeprom(), eeprom) << "no production log entry";
}

// Needs no fixture, because FirmwareCompatible is a static function of its three arguments and
// uses neither an array nor installed packages.
TEST(Gen1FirmwareRule, PinsTheListedBoardRevisionsToTheirVersions) {
  struct Case {
    const char* article;
    const char* revision;
    ZqVersion version;
    bool accepted;
  };
  // A rule applies when the article number begins with its prefix and the revision contains its
  // text. So K35-7-R with R_BOM1.0_2019 falls under the K35-7 rule for BOM1.0, which takes 1.0.5
  // and 1.1.0 but refuses 1.2.0. K256-7 with BOM1.0 takes 1.3.0 and refuses both 1.2.0 and 1.3.1.
  // Where no rule applies, as for K35 without the rest of the prefix, any version passes, even an
  // empty one.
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
    EXPECT_EQ(ZqUsbMicrophoneArrayGen1::FirmwareCompatible(c.article, c.revision, c.version), c.accepted);
  }
}

// What decides which packages suit an array.
struct Unit {
  std::string fpgaPart = "XC6SLX45-2CSG324I";
  uint16_t productId = 1;
  std::string article = "ART-42";
  std::string revision = "B";
  uint8_t minimumMajor = 0, minimumMinor = 0;
  uint8_t firmwareMajor = 3, firmwareMinor = 1;
};

struct UnitArray : FirmwareArray {
  // The base class constructor does all the work, so Describe and Place are static: they run
  // before any part of this object exists. The lambda may hold the unit by reference because it is
  // called during construction and not kept by FirmwareArray.
  explicit UnitArray(const Unit& unit)
      : FirmwareArray(Describe(unit), Place(unit), [&unit](ZqSimulatedArrayController& array) {
          array.version.articleNumber = unit.article;
          array.version.revisionNumber = unit.revision;
          array.version.minFirmwareMajor = unit.minimumMajor;
          array.version.minFirmwareMinor = unit.minimumMinor;
          array.version.firmwareMajor = unit.firmwareMajor;
          array.version.firmwareMinor = unit.firmwareMinor;
        }) {}
  static ZqSimulatedUsbArrayDescription Describe(const Unit& unit) {
    return ZqSimulatedUsbArrayDescription::MicrophonesOnly()
        .Add(unit.fpgaPart, "FPGA", parts::kFpga, 0, "FPGA")
        .Add("OV5640", "Camera", parts::kOv5640, 0, "Front");
  }
  static ZqSimulatedUsbDevice::Identity Place(const Unit& unit) {
    ZqSimulatedUsbDevice::Identity identity = ZqSimulatedArrayController::ArrayIdentity();
    identity.ids.productId = unit.productId;
    return identity;
  }
};

// Keeps the order of the set, so comparing the result with a list checks the ascending order of
// the versions too.
std::vector<ZqVersion> Versions(const ZqMicrophoneArrayFirmware::Set& firmwares) {
  std::vector<ZqVersion> versions;
  for (const auto& firmware : firmwares) versions.push_back(firmware.version);
  return versions;
}
// The description is left empty. A version still equals that of a package with a description, such
// as 15.5.977 - usb_gen_1, because descriptions do not count in the comparison.
ZqVersion V(int major, int minor, int build) { return ZqVersion(major, minor, build, ""); }

TEST_F(Gen1Firmware, ListsThePackagesThatSuitTheArray) {
  ZQ_REQUIRE_PROVIDED(InstallPackages({}), kNotWritten);
  struct Case {
    const char* what;
    Unit unit;
    std::vector<ZqVersion> listed;
  };
  // The 1.x packages are chosen by FPGA part, while 15.5.977 and 21.1.1919 go by the product's
  // image folder. The minimum firmware and the board rules then remove entries. With a minimum of
  // 1.2, 1.1.0 and 1.1.1 drop out of the first case's five; the K35-7 rule for BOM1.0 keeps just
  // 1.1.0 of the same five.
  const Case cases[] = {
      {"the first FPGA part, product 1", {}, {V(1, 1, 0), V(1, 1, 1), V(1, 2, 0), V(15, 5, 977), V(21, 1, 1919)}},
      {"minimum firmware 1.2", {.minimumMajor = 1, .minimumMinor = 2}, {V(1, 2, 0), V(15, 5, 977), V(21, 1, 1919)}},
      {"K35-7 of BOM 1.0", {.article = "K35-7-R", .revision = "R_BOM1.0"}, {V(1, 1, 0)}},
      {"K256-7 of BOM 1.0",
       {.fpgaPart = "XC6SLX100-3CSG484C", .productId = 6, .article = "K256-7", .revision = "BOM1.0"},
       {V(1, 3, 0)}},
      {"K256-7 of another BOM",
       {.fpgaPart = "XC6SLX100-3CSG484C", .productId = 6, .article = "K256-7", .revision = "BOM2.0"},
       {V(1, 3, 0), V(15, 5, 977), V(21, 1, 1919)}},
      {"product 14", {.fpgaPart = "XC6SLX100-2CSG484I", .productId = 14}, {V(1, 2, 0), V(21, 1, 1919)}},
      // No image folder is known for the product: only the packages that go by FPGA part.
      {"product 16", {.productId = 16}, {V(1, 1, 0), V(1, 1, 1), V(1, 2, 0)}},
      {"Bolt of BOM 0.1", {.productId = 7, .article = "Bolt", .revision = "BOM0.1"}, {V(15, 5, 977)}},
      {"FNU-7 of BOM 0.3", {.productId = 7, .article = "FNU-7", .revision = "BOM0.3"}, {V(21, 1, 1919)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitArray f(c.unit);
    const ZqMicrophoneArrayFirmware::Set listed = f.array->ListAvailableFirmwares();
    EXPECT_EQ(Versions(listed), c.listed);
    for (const auto& firmware : listed) {
      // The file name has the numbers alone, so a description in the version must not show up in
      // it.
      EXPECT_EQ(firmware.GetFileName(), "fw_" + firmware.version.ToString(ZqVersion::NumbersOnly) + ".zip");
    }
  }
}

TEST_F(Gen1Firmware, RequiresAnUpgradeWhenTheNewestPackageIsNewer) {
  ZQ_REQUIRE_PROVIDED(InstallPackages({"1.1.0", "15.5.977"}), kNotWritten);
  struct Case {
    uint8_t firmwareMajor;
    bool required;
  };
  // The simulated firmware has build 100. With major 15 it is 15.5.100, still older than 15.5.977,
  // so the build number decides; 16.5.100 is newer and needs nothing. The newest package is
  // reported in all three cases.
  for (const Case c : {Case{3, true}, Case{15, true}, Case{16, false}}) {
    SCOPED_TRACE(int(c.firmwareMajor));
    UnitArray f(Unit{.firmwareMajor = c.firmwareMajor, .firmwareMinor = 5});
    const auto [required, newest] = f.array->RequiresFirmwareUpgrade();
    EXPECT_EQ(required, c.required);
    EXPECT_EQ(newest.version, V(15, 5, 977));
    EXPECT_EQ(newest.GetFileName(), "fw_15.5.977.zip");
  }
}

// The entries of the array's production log, read through a production device of its driver.
std::vector<std::string> LogEntries(const FirmwareArray& f) {
  std::vector<std::string> entries;
  // Goes through the driver, so the log cannot be read while the driver refuses work. The times
  // are dropped, as they differ from run to run.
  for (const auto& [time, text] :
       ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(f.driver)->GetProductionLog()) {
    entries.push_back(text);
  }
  return entries;
}

ZqMicrophoneArray::ProgressFunction Progress(std::vector<std::string>& steps) {
  // The returned function holds the vector by reference, so the vector has to outlive it.
  return [&steps](double, const std::string& step) { steps.push_back(step); };
}

TEST_F(Gen1Firmware, RefusesAVersionNoSuitablePackageHasBeforeRaisingTheFlag) {
  ZQ_REQUIRE_PROVIDED(InstallPackages({"1.1.0", "15.5.977"}), kNotWritten);
  struct Case {
    const char* what;
    Unit unit;
    ZqVersion version;
  };
  // In the second case the package is installed, but the K35-7 rule for BOM1.0 allows nothing
  // above 1.1.0. The array does not list it, and the caller sees the same error as for a package
  // that does not exist.
  const Case cases[] = {
      {"no package of the version", {}, V(1, 2, 0)},
      {"a package the rule table rejects", {.article = "K35-7", .revision = "BOM1.0"}, V(15, 5, 977)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitArray f(c.unit);
    std::vector<std::string> steps;
    EXPECT_EQ(ZqErrorText([&] { f.array->PerformFirmwareUpgrade(Progress(steps), nullptr, c.version); }),
              "Firmware version not found");
    EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
    // No callback taken and an empty production log show that the refusal comes before the upgrade
    // has changed anything.
    EXPECT_EQ(f.driver->sets, 0);
    EXPECT_TRUE(LogEntries(f).empty());
  }
}

TEST_F(Gen1Firmware, ClearsTheFlagAndTheCallbackWhenTheUpgradeFails) {
  ZQ_REQUIRE_PROVIDED(InstallPackages({"1.1.1"}), kNotWritten);
  struct Case {
    const char* what;
    std::function<void(FirmwareArray&)> fault;
    bool callbackTaken;  // whether the driver took a progress callback before the failure
  };
  // The first fault write-protects the EEPROM from address 0 on, so the opening log entry fails
  // after the callback has been taken. The second makes the driver refuse the callback itself, so
  // there is none to remove.
  const Case cases[] = {
      {"the production log takes no entry",
       [](FirmwareArray& f) { f.controller->requests.eepromWriteProtectedFrom = 0; }, true},
      // Its gate refuses the callback too.
      {"the driver refuses all work", [](FirmwareArray& f) { f.driver->_SetUpgradeInProgress(true); }, false},
  };
  for (const Case& c : cases) {
    for (const bool withProgress : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (withProgress ? ", with progress" : ", without progress"));
      UnitArray f(Unit{});
      // Checked before the fault is set, so that the failure below cannot be a package that was
      // not found.
      ASSERT_EQ(Versions(f.array->ListAvailableFirmwares()), std::vector<ZqVersion>{V(1, 1, 1)});
      c.fault(f);
      std::vector<std::string> steps;
      const ZqMicrophoneArray::ProgressFunction progress = withProgress ? Progress(steps) : nullptr;
      // ZqErrorText gives this text when nothing is thrown, so the check asks for some error
      // without fixing its wording.
      EXPECT_NE(ZqErrorText([&] { f.array->PerformFirmwareUpgrade(progress, nullptr, ZqVersion()); }),
                "<no exception>");
      EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
      EXPECT_EQ(f.driver->sets, withProgress && c.callbackTaken ? 1 : 0);
      // Holds in all four runs: one callback taken and one removed, or none of either.
      EXPECT_EQ(f.driver->clears, f.driver->sets.load()) << "every callback taken is removed";
      // The second fault left the driver refusing work, so its flag has to go down before the log
      // can be read.
      f.driver->_SetUpgradeInProgress(false);
      for (const std::string& entry : LogEntries(f)) EXPECT_FALSE(entry.starts_with("Ended")) << entry;
    }
  }
}

TEST_F(Gen1Firmware, ChecksAGivenPackageAsAListedOne) {
  ZqTestTempFolder folder;
  ZQ_REQUIRE_PROVIDED(RunPackageScript("--plain", folder.Path(), {"1.1.1", "1.2.0", "15.5.977"}), kNotWritten);
  // Opens the stream when a case calls it, so each case reads its package from the start.
  const auto package = [&](const char* version) {
    return ZqFileIoStream::Open(folder / (std::string("fw_") + version + ".zip"), ZqStream::Mode::Read);
  };
  struct Case {
    const char* what;
    Unit unit;
    std::function<std::shared_ptr<ZqInputStream>()> stream;
    ZqVersion version;
    std::string error;
  };
  const std::string unsuitable = "Firmware package does not suit this array";
  // A given package passes the same checks as a listed one: the board rule, the minimum firmware
  // and an image for the FPGA part or the product. An empty version, which means the newest when
  // no stream is given, is an error here. The last case hands over bytes that are not an archive
  // at all.
  const Case cases[] = {
      {"rejected by the rule table",
       {.article = "K35-7", .revision = "BOM1.0"},
       [&] { return package("1.2.0"); },
       V(1, 2, 0),
       unsuitable},
      {"older than the minimum firmware",
       {.minimumMajor = 1, .minimumMinor = 2},
       [&] { return package("1.1.1"); },
       V(1, 1, 1),
       unsuitable},
      {"no image for the FPGA part",
       {.fpgaPart = "XC6SLX100-3CSG484C"},
       [&] { return package("1.1.1"); },
       V(1, 1, 1),
       unsuitable},
      {"no image for the product", {.productId = 14}, [&] { return package("15.5.977"); }, V(15, 5, 977), unsuitable},
      {"no version given",
       {},
       [&] { return package("1.1.1"); },
       ZqVersion(),
       "Firmware version of the package not given"},
      {"no zip archive",
       {},
       [] { return ZqBufferIoStream::Open(std::string("no package")); },
       V(1, 1, 1),
       "No zip archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitArray f(c.unit);
    std::vector<std::string> steps;
    EXPECT_EQ(ZqErrorText([&] { f.array->PerformFirmwareUpgrade(Progress(steps), c.stream(), c.version); }), c.error);
    EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
    EXPECT_EQ(f.driver->sets, 0);
    EXPECT_TRUE(LogEntries(f).empty());
  }
}

TEST_F(Gen1Firmware, UpgradesFromTheNewestListedPackageBracketedByLogEntries) {
  // Two packages are installed and no version is named, so the log entries below also show that
  // 15.5.977 was picked over 1.1.1.
  ZQ_REQUIRE_PROVIDED(InstallPackages({"1.1.1", "15.5.977"}), kNotWritten);
  for (const bool withProgress : {false, true}) {
    SCOPED_TRACE(withProgress ? "with progress" : "without progress");
    // A new array for each pass starts with an empty production log, so exactly two entries are
    // expected both times.
    UnitArray f(Unit{});
    std::vector<std::string> steps;
    const ZqMicrophoneArray::ProgressFunction progress = withProgress ? Progress(steps) : nullptr;
    ASSERT_EQ(ZqErrorText([&] { f.array->PerformFirmwareUpgrade(progress, nullptr, ZqVersion()); }), "<no exception>");
    EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
    // Without progress the driver's callback is never touched.
    EXPECT_EQ(f.driver->sets, withProgress ? 1 : 0);
    EXPECT_EQ(f.driver->clears, withProgress ? 1 : 0);
    EXPECT_EQ(steps.empty(), !withProgress);
    if (withProgress) {
      EXPECT_EQ(steps.back(), "Firmware upgrade complete");
    }
    // The order counts: the first entry is written before the upgrade and the second after it. The
    // target version keeps its description here, unlike in the file name.
    EXPECT_EQ(LogEntries(f),
              (std::vector<std::string>{
                  "Starting microphonearray firmware upgrade from '3.1.100-(2.3.45/1.4.7)' to '15.5.977 - usb_gen_1.",
                  "Ended microphonearray firmware upgrade from '3.1.100-(2.3.45/1.4.7)' to '15.5.977 - usb_gen_1."}));
  }
}

TEST_F(Gen1Firmware, UpgradesFromAGivenPackageThatSuits) {
  ZqTestTempFolder folder;
  // Written to a temporary folder, not to the platform's, so the array has no package of its own
  // and the upgrade must come from the stream.
  ZQ_REQUIRE_PROVIDED(RunPackageScript("--plain", folder.Path(), {"1.1.1"}), kNotWritten);
  UnitArray f(Unit{});
  EXPECT_EQ(ZqErrorText([&] {
              // Version 1.1.1 is older than the 3.1 on the array. A given package is not refused
              // for that; the array's minimum firmware is what limits it.
              f.array->PerformFirmwareUpgrade(
                  nullptr, ZqFileIoStream::Open(folder / "fw_1.1.1.zip", ZqStream::Mode::Read), V(1, 1, 1));
            }),
            "<no exception>");
  EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
  const std::vector<std::string> entries = LogEntries(f);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], "Ended microphonearray firmware upgrade from '3.1.100-(2.3.45/1.4.7)' to '1.1.1.");
}

TEST_F(Gen1Firmware, AFailedUpgradeReachesTheCallerWithTheFlagCleared) {
  ZQ_REQUIRE_PROVIDED(InstallPackages({"15.5.977"}), kNotWritten);
  UnitArray f(Unit{});
  // Unlike a write-protected EEPROM, frozen flash still lets the opening log entry through, so the
  // upgrade fails after it has begun.
  f.controller->production.SetFrozen(true);
  std::vector<std::string> steps;
  EXPECT_EQ(ZqErrorText([&] { f.array->PerformFirmwareUpgrade(Progress(steps), nullptr, V(15, 5, 977)); }),
            "Flash protection has been locked or fused. At minimum a power cycle is required.");
  EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
  EXPECT_EQ(f.driver->clears, 1);
  const std::vector<std::string> entries = LogEntries(f);
  // The opening entry stays in the log without its closing one, which marks an upgrade that did
  // not finish.
  ASSERT_EQ(entries.size(), 1u) << "no entry of an ended upgrade";
  EXPECT_TRUE(entries[0].starts_with("Starting"));
}

TEST_F(Gen1Firmware, RefusesASecondUpgradeWhileOneRuns) {
  ZQ_REQUIRE_PROVIDED(InstallPackages({"15.5.977"}), kNotWritten);
  UnitArray f(Unit{});
  std::string refusal;
  bool inProgress = false;
  const auto progress = [&](double, const std::string&) {
    // Acts on the first progress report alone. The text is never empty after the attempt, even if
    // nothing was thrown, so later reports return here.
    if (!refusal.empty()) return;
    inProgress = f.array->FirmwareUpgradeInProgress();
    // Called from inside the running upgrade's own callback, so the first upgrade is certain to be
    // in progress at this moment, without a second thread.
    refusal = ZqErrorText([&] { f.array->PerformFirmwareUpgrade(nullptr, nullptr, ZqVersion()); });
  };
  EXPECT_EQ(ZqErrorText([&] { f.array->PerformFirmwareUpgrade(progress, nullptr, ZqVersion()); }), "<no exception>");
  EXPECT_TRUE(inProgress);
  EXPECT_EQ(refusal, "Firmware upgrade in progress.");
  EXPECT_FALSE(f.array->FirmwareUpgradeInProgress());
  // The two entries belong to the first upgrade. The refused one wrote none, and its error did not
  // disturb the one that was running.
  EXPECT_EQ(LogEntries(f).size(), 2u);
}

}  // namespace

}  // namespace zq_usb_microphone_array_gen1_firmware_test
