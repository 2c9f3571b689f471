/*
 * Drives ZqUsbMicrophoneArrayGen1 against a simulated USB controller and checks what it does on
 * the bus, in the log and in its answers. A typical test builds a controller for a minor firmware
 * version, changes its stored data or status reply, makes the array on top of it, calls a method
 * and then reads the controller's records of requests, writes and resets. The order matters:
 * whatever is put in place before the array is made is seen by its constructor, while faults set
 * afterwards reach just the call under test. The configuration path, the clock override and the
 * list of flagged units reach beyond one object, so scoped helpers set them and undo them.
 */
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoCameraGen1.h>
#include <zqf/array/usb/device/ZqUsbProductionMicArrayGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_5.h>
#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/lens/CameraLensBugfix.h>
#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

namespace zq_usb_microphone_array_gen1_test {

namespace {

namespace sim = ZqSimulatedUsbArray;
namespace parts = ZqSimulatedUsbArrayParts;
using Component = ArrayDescription::Component;
using Array = ZqSimulatedArrayController;

// Log levels as ZqLogCapture::CountAt takes them; the smaller the number, the more severe the
// line.
constexpr int kMessage = 3;
constexpr int kWarning = 2;
constexpr int kError = 1;

// Sets the device configuration path while it lives.
class ScopedDeviceConfigPath {
 public:
  // The path is set through a static call, so this object must exist before the array that should
  // read it. Scopes must not be nested, because the destructor sets an empty path and does not
  // bring back an earlier one.
  explicit ScopedDeviceConfigPath(const std::string& path) { ZqUsbMicrophoneArray::SetCustomDeviceConfigPath(path); }
  ~ScopedDeviceConfigPath() { ZqUsbMicrophoneArray::SetCustomDeviceConfigPath(""); }
};

// A monotonic clock that only pauses advance, and the pauses made.
class PausedClock {
 public:
  // Both callbacks capture this and work on the two counters, so waiting code moves the time
  // forward without any real delay. A pause of 10 ms adds 10,000,000 to mNow and one to mPauses,
  // and ElapsedMilliseconds then gives 10.
  PausedClock()
      : mOverride([this] { return mNow.load(); },
                  [this](std::chrono::nanoseconds pause) {
                    mNow += pause.count();
                    ++mPauses;
                  }) {}
  int Pauses() const { return mPauses.load(); }
  int64_t ElapsedMilliseconds() const { return mNow.load() / 1000000; }

 private:
  std::atomic<int64_t> mNow{0};
  std::atomic<int> mPauses{0};
  // Declared last on purpose of lifetime: the counters exist before the callbacks can run, and the
  // override is taken down before the counters are destroyed.
  ZqScopedMonotonicClockOverride mOverride;
};

// A driver of generation 1.1.5 whose answers to a few operations the test decides.
class ScriptedDriver : public ZqMorvaneDeviceGen1_1_5 {
 public:
  // Tests build this driver directly instead of through sim::MakeDriver, so it selects the first
  // configuration itself. front() requires that the controller offers at least one.
  explicit ScriptedDriver(const std::shared_ptr<Array>& array) : ZqMorvaneDeviceGen1_1_5(array) {
    array->SetActiveConfig(array->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Cached).front());
  }
  bool HasDeviceConfig() override {
    if (refuseConfigQuery) throw MvException("Stored static data map is too short.", -38);
    return ZqMorvaneDeviceGen1_1_5::HasDeviceConfig();
  }
  // A set version takes precedence over refuseVersion, so the refusal is reached just when version
  // is empty. With neither set, the real driver answers.
  MvVersion GetDeviceVersion() override {
    if (version) return *version;
    if (refuseVersion) throw MvException("Failed to get device version.", -38);
    return ZqMorvaneDeviceGen1_1_5::GetDeviceVersion();
  }

  // The switches start off, so an array built on this driver is constructed from real answers; a
  // test turns them on afterwards.
  bool refuseConfigQuery = false;
  bool refuseVersion = false;
  std::optional<MvVersion> version;
};

// The order of the lenses counts: the array gives the first to the camera with the lowest instance
// number, the second to the next.
ZqMorvaneHostContext ContextWithLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) {
  ZqMorvaneHostContext context;
  context.SetCameraCalibration(lenses);
  return context;
}

// The logger folds a line repeated at once into the first; a line of each case keeps the lines
// of the cases apart.
void SeparateCase(const char* what) { ZqPrintMessage("case: %s", what); }

class Gen1Array : public testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so the folders are set up before the test body
  // and removed after its local arrays are gone.
  ZqScopedXdgFolders folders;
};

// Repeats the construction for several minor versions, each time with the data endpoint halted
// beforehand, so that the constructor has to clear the halt itself before a description can
// arrive.
TEST_F(Gen1Array, ClaimsTheDataInterfaceAndReadsItsDescriptionFromTheDevice) {
  for (const uint8_t minor : {0, 3, 4, 8, 9, 14}) {
    SCOPED_TRACE(int(minor));
    auto controller = sim::MakeController(minor, ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B));
    // A halted data endpoint is cleared before the configuration is read through it.
    controller->InjectFault({ZqSimulatedUsbDevice::FaultKind::Stall, 0x85, 0, 0});
    int32_t moved = 0;
    uint8_t byte = 0;
    // The one-byte read runs into the injected stall and leaves endpoint 0x85 halted. The
    // assertion after it makes sure that the precondition really holds before the array is made.
    EXPECT_ANY_THROW(controller->BulkTransfer(0x85, &byte, 1, moved, 0));
    ASSERT_TRUE(controller->IsHalted(0x85));

    auto array = sim::MakeArray(controller);
    EXPECT_TRUE(controller->GetInterface(0)->claimed);
    EXPECT_FALSE(controller->IsHalted(0x85));
    const ArrayDescription& description = array->GetArrayDescription();
    EXPECT_TRUE(description.Good());
    EXPECT_EQ(description.GetArraySerial(), "SN-0001");
    EXPECT_EQ(description.GetMicrophoneElementCount(), 4);
    ASSERT_EQ(description.GetComponents(Component::Fpga).size(), 1u);
    EXPECT_EQ(description.GetComponents(Component::Accelerometer).size(), 1u);
  }
}

// The GPIO input exists in the file's description, and the flash holds nothing but 0xFF, so
// finding that one component shows where the description came from.
TEST_F(Gen1Array, ReadsTheConfigurationFromTheOverridePathWithoutAskingTheDevice) {
  ZqTestTempFolder folder;
  const auto block = ZqSimulatedUsbArrayDescription().AddGpioInput(0).Block();
  // The length is passed explicitly because the archive is binary; building the string from the
  // pointer alone would stop at the first zero byte.
  ZqTestTempFolder::WriteFile(folder / "config.zip",
                              std::string(static_cast<const char*>(block->Data()), block->Size()));
  const ScopedDeviceConfigPath path((folder / "config.zip").string());
  auto controller = sim::MakeController(5);
  std::fill(controller->requests.flash.begin(), controller->requests.flash.end(), 0xFF);  // no configuration kept
  // Drops what was recorded so far, so the checks for flash reads cover the construction of the
  // array and nothing earlier.
  controller->ClearRequests();
  auto array = sim::MakeArray(controller);
  EXPECT_TRUE(array->GetArrayDescription().Good());
  EXPECT_EQ(array->GetArrayDescription().GetComponents(Component::GpioInput).size(), 1u);
  EXPECT_TRUE(controller->Requests(0xC2).empty()) << "no flash read";
  EXPECT_TRUE(controller->runtime.MessagesWithId(11).empty()) << "no flash read over the data endpoint";
}

// A configuration that cannot be loaded must not make construction fail. The array still comes up
// with its serial number, but its description is not good and it has no cameras.
TEST_F(Gen1Array, FallsBackToTheDescriptionNNWhenTheConfigurationCannotBeRead) {
  struct Case {
    const char* what;
    std::function<void(Array&)> store;
    std::string logged;
  };
  const Case cases[] = {
      {"nothing stored", [](Array& a) { a.requests.flash.Erase(); },
       "Failed to load device config: Stored static data map version is new and unknown."},
      {"no zip archive",
       [](Array& a) {
         sim::PutDeviceConfig(a, *zqtest::BlockOf({1, 2, 3, 4}));
       },
       "Failed to load device config: No zip archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture starts before the array is made because the message is logged during
    // construction.
    ZqLogCapture log;
    auto controller = sim::MakeController(4);
    c.store(*controller);
    auto array = sim::MakeArray(controller);
    EXPECT_EQ(log.CountAt(kMessage, c.logged), 1u);
    const ArrayDescription& description = array->GetArrayDescription();
    EXPECT_FALSE(description.Good()) << "the type NN is not installed";
    EXPECT_EQ(description.GetArraySerial(), "SN-0001");
    EXPECT_TRUE(array->GetVideoCameras().empty());
  }
}

// Lists the cameras in the opposite order to their instance numbers, which tells sorting by
// instance apart from keeping the order of the description.
TEST_F(Gen1Array, NamesAndNumbersItsCamerasByInstance) {
  // Listed in part-name order: OV5640 instance 3 before OV9724 instance 1.
  auto description = ZqSimulatedUsbArrayDescription::MicrophonesOnly();
  description.Add("XC7A35T", "FPGA", parts::kFpga, 0, "FPGA")
      .Add("OV5640", "Camera", parts::kOv5640, 3, "Front")
      .Add("OV9724", "Camera", parts::kOv9724, 1, "Top");
  auto controller = sim::MakeController(9, description);
  sim::PutHostContext(*controller, ContextWithLenses({sim::Lens(0.1, 0.0), sim::Lens(0.2, 0.0)}));
  auto array = sim::MakeArray(controller);

  const auto cameras = array->GetVideoCameras();
  ASSERT_EQ(cameras.size(), 2u);
  struct Expected {
    std::string name;
    int64_t instance;
    double lensOffset;
  };
  // Lenses are dealt out by position after sorting, not by the instance number itself. Instance 1
  // comes first and takes lens 0 with offset 0.1; instance 3 comes second and takes lens 1 with
  // offset 0.2, although there is no lens 3.
  const Expected expected[] = {{"SN-0001 - OV9724(Top)", 1, 0.1}, {"SN-0001 - OV5640(Front)", 3, 0.2}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The cast gives null for a camera of another type, and the assertion then stops the test
    // before the pointer is used.
    auto camera = std::dynamic_pointer_cast<ZqUsbInternalVideoCameraGen1>(cameras[i]);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->GetDeviceName(), expected[i].name);
    EXPECT_EQ(camera->GetCameraComponent().instanceId, expected[i].instance);
    ASSERT_TRUE(camera->GetCameraLens());
    EXPECT_EQ(camera->GetCameraLens()->AsList().Get("Image sensor x offset").GetDouble(), expected[i].lensOffset);
    EXPECT_EQ(camera->GetCameraLens()->GetArraySerial(), "SN-0001");
  }
  EXPECT_TRUE(array->HasVideoCameraStream());
}

// A missing host context is silent, while a context that is there but holds no lens gives one
// warning. In both cases the camera itself is still offered, with a null lens.
TEST_F(Gen1Array, GivesCamerasWithoutStoredLensNoLens) {
  struct Case {
    const char* what;
    std::optional<ZqMorvaneHostContext> context;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"no host context", std::nullopt, 0},
      {"no lens stored", ZqMorvaneHostContext(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZqLogCapture log;
    auto controller = sim::MakeController(9);
    if (c.context) sim::PutHostContext(*controller, *c.context);
    auto array = sim::MakeArray(controller);
    // at(0) throws when the list is empty, so a lost camera fails the test instead of reading past
    // the end.
    auto camera = std::dynamic_pointer_cast<ZqUsbInternalVideoCameraGen1>(array->GetVideoCameras().at(0));
    EXPECT_FALSE(camera->GetCameraLens());
    EXPECT_EQ(log.CountAt(kWarning, "No calibration data for camera with index 0"), c.warnings);
  }
}

TEST_F(Gen1Array, TakesTheMipiCamerasOfHandheldUnits) {
  auto controller = sim::MakeController(9);
  // The serial number decides how the cameras are taken, so it has to be in place before the array
  // is made.
  controller->version.serialNumber = "FNU-7-0042";
  sim::PutHostContext(*controller, ContextWithLenses({sim::Lens(0.1, 0.0), sim::Lens(0.2, 0.0)}));
  auto array = sim::MakeArray(controller);
  EXPECT_TRUE(array->GetVideoCameras().empty()) << "this platform has no MIPI cameras";
  // The array offers no camera to ask for a lens, so the count is read through the production
  // interface. It holds a raw pointer to the array and, being declared later, is destroyed first.
  ZqUsbProductionMicArrayGen1 production(array.get());
  EXPECT_EQ(production.GetCameraCalibration().size(), 2u) << "the lenses of both cameras were read";
}

// Repairing a lens reverses the sign of both offsets, so doing it twice would bring back the wrong
// values. The test therefore checks the values, the mark left on each lens, and that a second
// construction changes nothing.
TEST_F(Gen1Array, RepairsTheLensesOfFlaggedUnitsOnce) {
  // Must be alive while both arrays are made, since the check for flagged units happens during
  // construction.
  const CameraLensBugfix::ScopedFlaggedUnitsForTesting flagged({"SN-0001"});
  auto description = ZqSimulatedUsbArrayDescription().Add("OV9724", "Camera", parts::kOv9724, 1, "Top");
  auto controller = sim::MakeController(9, description);
  sim::PutHostContext(*controller, ContextWithLenses({sim::Lens(0.1, -0.2), sim::Lens(0.3, 0.4)}));

  auto first = sim::MakeArray(controller);
  EXPECT_EQ(controller->resetCount, 1) << "writing the lenses reboots";
  const auto stored = sim::StoredHostContext(*controller).GetCameraCalibration("SN-0001");
  ASSERT_EQ(stored.size(), 2u);
  struct Expected {
    double x, y;
  };
  // Input (0.1, -0.2) becomes (-0.1, 0.2), and (0.3, 0.4) becomes (-0.3, -0.4): each offset is
  // negated whatever its sign was.
  const Expected expected[] = {{-0.1, 0.2}, {-0.3, -0.4}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(stored[i]->HasBugfix(CameraLensErrata::SensorOffsetReversed)) << i;
    EXPECT_DOUBLE_EQ(stored[i]->AsList().Get("Image sensor x offset").GetDouble(), expected[i].x) << i;
    EXPECT_DOUBLE_EQ(stored[i]->AsList().Get("Image sensor y offset").GetDouble(), expected[i].y) << i;
  }
  // The first array gives its data interface back here, so the second one can claim it on the same
  // controller.
  first.reset();

  // The repaired lenses are left alone when the array comes back.
  const auto eeprom = controller->requests.eeprom;
  auto again = sim::MakeArray(controller);
  EXPECT_EQ(controller->resetCount, 1);
  EXPECT_EQ(controller->requests.eeprom, eeprom);
}

// The unit has the same default serial number as in the repair test, but here no scoped list flags
// it. No write and no reboot may happen.
TEST_F(Gen1Array, LeavesTheLensesOfOtherUnitsAlone) {
  auto controller = sim::MakeController(9);
  sim::PutHostContext(*controller, ContextWithLenses({sim::Lens(0.1, -0.2)}));
  const auto eeprom = controller->requests.eeprom;
  auto array = sim::MakeArray(controller);
  EXPECT_EQ(controller->resetCount, 0);
  EXPECT_EQ(controller->requests.eeprom, eeprom);
}

TEST_F(Gen1Array, RefusesDevicesOfAnotherClass) {
  auto controller = sim::MakeController(9);
  auto driver = sim::MakeDriver(controller);
  // Changed after the driver was made, so the refusal comes from the array's constructor and not
  // from making the driver.
  controller->reportedProductId = 2000;
  EXPECT_EQ(ZqErrorText([&] { ZqUsbMicrophoneArrayGen1 array(driver, sim::MipiCameras()); }),
            "Unsupported Vendor ID. Not a morvane device");
}

// Reads the version straight from the driver and compares it with what the array reports, then
// checks that the identifier is the same through all three ways of asking for it.
TEST_F(Gen1Array, ReportsItsIdentityFromTheDeviceVersion) {
  auto controller = sim::MakeController(5);
  auto array = sim::MakeArray(controller);
  const MvVersion version = array->GetMorvaneDevice()->GetDeviceVersion();
  const auto information = array->GetArrayInformation();
  EXPECT_EQ(information.identifier, "usb:001:001:001-(0x2e33,0x0001)");
  EXPECT_EQ(information.family, "usb-gen1");
  EXPECT_EQ(information.serialNumber, "SN-0001");
  EXPECT_EQ(information.articleNumber, "ART-42");
  EXPECT_EQ(information.revisionNumber, "B");
  EXPECT_EQ(information.firmwareVersion.ToString(ZqVersion::Full), version.firmware.ToString(ZqVersion::Full));
  EXPECT_EQ(information.firmwareVersion, ZqVersion(3, 1, 100, ""));
  EXPECT_EQ(information.staticConfigurationVersion.ToString(ZqVersion::Full), version.config.ToString(ZqVersion::Full));
  EXPECT_EQ(array->GetArrayIdentifier(), information.identifier);
  EXPECT_EQ(array->GetArrayRuntimeInformation().identifier, information.identifier);
}

// The third status flag marks a running upgrade. While it is set the firmware is reported as
// 0.0.0, and that value stays in the cache after the flag is cleared, until ResetArrayInformation
// drops it.
TEST_F(Gen1Array, KeepsTheInformationItReadAndTheUpgradingFirmwareAsZero) {
  auto controller = sim::MakeController(5);
  auto array = sim::MakeArray(controller);
  array->ResetArrayInformation();
  controller->SetStatusFlags(true, true, true, true);
  EXPECT_EQ(array->GetArrayInformation().firmwareVersion.ToString(ZqVersion::Full), "0.0.0");

  // Cached: the device is not asked again, and the upgrading firmware stays 0.0.0.
  controller->SetStatusFlags(true, true, false, true);
  // Clearing the record just before the call makes an empty list mean that this call was answered
  // from the cache.
  controller->ClearRequests();
  EXPECT_EQ(array->GetArrayInformation().firmwareVersion, ZqVersion(0, 0, 0, ""));
  EXPECT_TRUE(controller->Requests().empty());

  array->ResetArrayInformation();
  EXPECT_EQ(array->GetArrayInformation().firmwareVersion, ZqVersion(3, 1, 100, ""));
}

TEST_F(Gen1Array, LeavesTheCacheAsItWasWhenReadingTheInformationFails) {
  auto controller = sim::MakeController(5);
  auto array = sim::MakeArray(controller);
  array->ResetArrayInformation();
  // A reply of 10 bytes is too short for a status, so reading the information throws part of the
  // way through.
  controller->OnVendorRequest(Array::kStatusRequest, [](const Array::VendorRequest&, unsigned char*) { return 10; });
  EXPECT_ANY_THROW(array->GetArrayInformation());
  // Replaces the failing handler with one that copies the controller's normal status. A successful
  // answer now shows that the failed read left nothing half filled in the cache.
  controller->OnVendorRequest(Array::kStatusRequest, [&](const Array::VendorRequest& request, unsigned char* data) {
    std::memcpy(data, controller->statusReply.data(), request.length);
    return static_cast<int>(request.length);
  });
  EXPECT_EQ(array->GetArrayInformation().family, "usb-gen1") << "read anew";
}

// MissingStaticFields returns a flag and a text. The flag is true when the static data could not
// be used at all, and false when merely a calibration is lacking or nothing is. A lacking
// calibration also gives a warning.
TEST_F(Gen1Array, ReportsTheFirstMissingStaticField) {
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "broken.zip", "not a configuration");
  ZqMorvaneHostContext lensOnly = ContextWithLenses({sim::Lens(0, 0)});
  ZqMorvaneHostContext complete = lensOnly;
  // The list of sensors is empty, yet this counts as a calibration: its presence is checked, not
  // whether it covers the IMU in the description.
  complete.SetSensorCalibration(
      SensorCalibrationData(ZqKeyValueList{{"Version", "1.1.0"}, {"Sensors", ZqValueList()}}));
  const auto withImu = ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B);

  struct Case {
    const char* what;
    ZqSimulatedUsbArrayDescription description;
    std::function<void(Array&)> stored;                 // before the array is made
    std::function<void(Array&, ScriptedDriver&)> then;  // afterwards
    std::string overridePath;
    bool missing;
    std::string text;
    std::string warning;
  };
  const auto nothing = [](Array&) {};
  const auto unchanged = [](Array&, ScriptedDriver&) {};
  const auto erased = [](Array& a) { a.requests.flash.Erase(); };
  // Where several things are lacking, the earliest check wins. In "no lens" the sensor calibration
  // is absent too, but just the camera is reported. In the case with an unreadable override file,
  // the flash is erased and the driver would refuse the query, yet the answer is "invalid", which
  // shows that the path takes the device's place.
  const Case cases[] = {
      {"no status", withImu, nothing,
       [](Array& a, ScriptedDriver&) {
         a.OnVendorRequest(Array::kStatusRequest, [](const auto&, unsigned char*) { return 12; });
       },
       "", true, "Missing device status from firmware", ""},
      {"FPGA loading", withImu, nothing, [](Array& a, ScriptedDriver&) { a.SetStatusFlags(false, true, false, true); },
       "", true, "FPGA not finished loading", ""},
      {"configuration query refused", withImu, nothing, [](Array&, ScriptedDriver& d) { d.refuseConfigQuery = true; },
       "", true, "Failed to retrieve data from the array", ""},
      {"no configuration", withImu, erased, unchanged, "", true, "No product static data found", ""},
      {"configuration unreadable", withImu,
       [](Array& a) {
         sim::PutDeviceConfig(a, *zqtest::BlockOf({7, 7}));
       },
       unchanged, "", true, "Product static data is invalid", ""},
      {"override unreadable, device never asked", withImu, erased,
       [](Array&, ScriptedDriver& d) { d.refuseConfigQuery = true; }, (folder / "broken.zip").string(), true,
       "Product static data is invalid", ""},
      {"no lens", withImu, nothing, unchanged, "", false, "Missing camera calibration",
       "no camera calibration, even though the array has camera"},
      {"no sensor calibration", withImu, [&](Array& a) { sim::PutHostContext(a, lensOnly); }, unchanged, "", false,
       "Missing sensor calibration", "no sensor calibration, even though the array has sensors"},
      {"no sensors, no sensor calibration needed", ZqSimulatedUsbArrayDescription(),
       [&](Array& a) { sim::PutHostContext(a, lensOnly); }, unchanged, "", false, "", ""},
      {"everything there", withImu, [&](Array& a) { sim::PutHostContext(a, complete); }, unchanged, "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedDeviceConfigPath path(c.overridePath);
    auto controller = sim::MakeController(5, c.description);
    c.stored(*controller);
    auto driver = std::make_shared<ScriptedDriver>(controller);
    ZqUsbMicrophoneArrayGen1 array(driver, sim::MipiCameras());
    // The faults are switched on after construction, so the constructor still meets a working
    // device and MissingStaticFields is the first to run into them.
    c.then(*controller, *driver);
    // Started after construction, so warnings logged while the array was made are not counted.
    ZqLogCapture log;
    EXPECT_EQ(array.MissingStaticFields(), std::make_pair(c.missing, c.text));
    EXPECT_EQ(log.CountAt(kWarning, ""), c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) {
      EXPECT_EQ(log.CountAt(kWarning, c.warning), 1u);
    }
  }
}

TEST_F(Gen1Array, TranslatesTheSampleRateCodesAndReadsThemAgainAfterAChange) {
  auto controller = sim::MakeController(5);
  auto array = sim::MakeArray(controller);
  // Counts the reads of the rate by their operation code. Writing a rate uses the same code but is
  // recorded in tasks.writes, so one change followed by one query raises this count by one.
  auto rateReads = [&] {
    int reads = 0;
    for (const auto& setUp : controller->tasks.setUps) reads += setUp.operation == 112 ? 1 : 0;
    return reads;
  };
  EXPECT_EQ(array->GetSamplerate(), 44100.0);
  EXPECT_EQ(array->GetSamplerate(), 44100.0);
  EXPECT_EQ(rateReads(), 1) << "read once";

  struct Case {
    double rate;
    std::vector<uint8_t> code;  // the 32-bit code sent, little-endian
  };
  // The code is the rate cut to a whole number. 22050 is 0x5622 and is sent as 22 56; 16537.5
  // becomes 16537, or 0x4099, sent as 99 40; 44100 is 0xAC44, sent as 44 AC. Reading back must
  // still give 16537.5, so the half is restored by translation.
  const Case cases[] = {{22050.0, {0x22, 0x56, 0, 0}}, {16537.5, {0x99, 0x40, 0, 0}}, {44100.0, {0x44, 0xAC, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const int before = rateReads();
    array->SetSamplerate(c.rate);
    ASSERT_FALSE(controller->tasks.writes.empty());
    EXPECT_EQ(controller->tasks.writes.back().operation, 112);
    EXPECT_EQ(controller->tasks.writes.back().part, parts::kFpga);
    EXPECT_EQ(controller->tasks.writes.back().payload, c.code);
    EXPECT_EQ(array->GetSamplerate(), c.rate);
    EXPECT_EQ(rateReads(), before + 1) << "asked again after the change";
  }

  // The loop ended at 44100, which is still in the cache. A refused rate must neither change that
  // value nor cause another read. 16537.0 is refused even though 16537 is the code of a supported
  // rate.
  const int before = rateReads();
  EXPECT_EQ(ZqErrorText([&] { array->SetSamplerate(48000.0); }), "Unknown samplerate");
  EXPECT_EQ(ZqErrorText([&] { array->SetSamplerate(16537.0); }), "Unknown samplerate") << "compared exactly";
  EXPECT_EQ(array->GetSamplerate(), 44100.0);
  EXPECT_EQ(rateReads(), before) << "the cache stays";
  EXPECT_TRUE(array->DynamicSamplerateSupported());
}

// The rates are compared as vectors, so their order is checked as well as their values.
TEST_F(Gen1Array, OffersBulkRatesToTheArraysThatNeedThem) {
  struct Case {
    std::string serial;
    std::vector<double> rates;
  };
  const std::vector<double> bulk = {16537.5, 22050.0, 44100.0};
  const std::vector<double> iso = {22050.0, 16537.5};  // USB 2 and product 3: the low rates only
  // The serial must have exactly five digits after the prefix and a number up to 14. 00014 still
  // gets the bulk rates and 00015 does not; 0007 and 000070 fail on their length although they
  // start like a match.
  const Case cases[] = {
      {"QRD-910IP-00000", bulk}, {"QRD-910IP-00007", bulk}, {"QRD-910IP-00014", bulk}, {"QRD-910IP-00015", iso},
      {"QRD-910IP-0007", iso},   {"QRD-910IP-000070", iso}, {"SN-0001", iso},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    auto controller = sim::MakeController(9);
    controller->version.serialNumber = c.serial;
    controller->statusReply[15] = 2;
    controller->reportedProductId = 3;
    auto array = sim::MakeArray(controller);
    EXPECT_EQ(array->ListAvailableSamplerates(), c.rates);
  }
}

// What blocks the change is the living stream object, not streaming as such: after stream.reset()
// the array is still streaming and the change goes through.
TEST_F(Gen1Array, RefusesARateChangeWhileItsAudioStreamLives) {
  auto controller = sim::MakeController(5);
  auto array = sim::MakeArray(controller);
  array->StartStreaming();
  auto stream = array->CreateArrayAudioStream();
  EXPECT_EQ(ZqErrorText([&] { array->SetSamplerate(22050.0); }),
            "cannot change samplerate when there are consumers connected");
  stream.reset();
  EXPECT_EQ(ZqErrorText([&] { array->SetSamplerate(22050.0); }), "<no exception>");
}

TEST_F(Gen1Array, WaitsForTheDeviceInStepsOfTenMilliseconds) {
  // The logged line starts with the method's full signature, so changing its return type,
  // parameters or qualifiers means changing this text too.
  constexpr const char* kFailure =
      "virtual bool ZqUsbMicrophoneArrayGen1::WaitForDeviceReady(int64_t): Waiting for device to be ready failed "
      "because: ";
  struct Case {
    const char* what;
    int64_t timeoutMs;
    int notReadyAnswers;  // before the device is ready; -1 never
    int refusedAnswers;   // replies of the wrong length among the first answers
    bool ready;
    int asked;
    int pauses;
  };
  // Every question that does not find the device ready is followed by one 10 ms pause. Ready at
  // the fourth question gives 3 pauses; a timeout of 100 ms gives 10 questions and 10 pauses. A
  // timeout of 0 still asks once, and pauses once if the device is not ready.
  const Case cases[] = {
      {"ready at once, no timeout", 0, 0, 0, true, 1, 0},         {"not ready, no timeout", 0, -1, 0, false, 1, 1},
      {"ready at the fourth question", 100, 3, 0, true, 4, 3},    {"never ready", 100, -1, 0, false, 10, 10},
      {"failing queries are asked again", 100, 2, 2, true, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = sim::MakeController(5);
    auto array = sim::MakeArray(controller);
    int asked = 0;
    controller->OnVendorRequest(Array::kStatusRequest, [&](const Array::VendorRequest& request, unsigned char* data) {
      ++asked;
      // A reply of 8 bytes has the wrong length, so the query fails and is logged. Refused answers
      // also count towards asked: in the last case questions 1 and 2 are refused and question 3
      // finds the device ready.
      if (asked <= c.refusedAnswers) return 8;
      auto reply = controller->statusReply;
      reply[8] = (c.notReadyAnswers < 0 || asked <= c.notReadyAnswers) ? 0 : 4;  // 4: streaming stopped, ready
      std::memcpy(data, reply.data(), request.length);
      return static_cast<int>(request.length);
    });
    ZqLogCapture log;
    // Installed after the array is made, so the pauses counted belong to WaitForDeviceReady alone.
    PausedClock clock;
    EXPECT_EQ(array->WaitForDeviceReady(c.timeoutMs), c.ready);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(clock.Pauses(), c.pauses);
    EXPECT_EQ(clock.ElapsedMilliseconds(), 10 * c.pauses);
    EXPECT_EQ(log.CountAt(kError, kFailure), static_cast<std::size_t>(c.refusedAnswers));
  }
}

// Dedicated streaming interface, isochronous transfers and the DMA set-up of bulk transfers.
TEST_F(Gen1Array, PreparesTheInterfacesOfItsTransferMode) {
  // The set-up expected in the simulated controller for the versions that need it; elsewhere the
  // same 17 bytes must remain zero.
  const std::vector<uint8_t> kDmaConfig = {64, 4, 31, 4, 2, 1, 2, 1, 16, 10, 7, 4, 1, 2, 1, 2, 8};
  struct Case {
    const char* what;
    uint8_t minor;
    bool streamingInterface;
    bool isoRates;  // the device's rate goes over isochronous transfers
    std::string logged;
    bool claimsInterface1;
    uint8_t alternateSetting;
    bool dmaConfig;
    bool stateReset;
  };
  const char* bulk = "Sticking with bulk USB interface.";
  // The last two cases differ in the rate alone. Both claim interface 1, but just the isochronous
  // one moves it to alternate setting 1; the other leaves it at 0 and streams over bulk.
  const Case cases[] = {
      {"1.1.5, bulk with DMA set-up over endpoint 0", 5, false, true, bulk, false, 0, true, false},
      {"1.1.8, bulk with DMA set-up over the data endpoint", 8, false, true, bulk, false, 0, true, true},
      {"1.1.9, one configuration", 9, false, true, bulk, false, 0, false, true},
      {"1.1.14, isochronous", 14, true, true, "Switching to iso USB interface.", true, 1, false, true},
      {"1.1.14, the rate needs bulk", 14, true, false,
       "Array has iso USB interface, but it's not supported on this array. Sticking with bulk USB interface.", true, 0,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeparateCase(c.what);
    auto controller = sim::MakeController(c.minor, ZqSimulatedUsbArrayDescription(), c.streamingInterface);
    // With these two values the array offers the low rates alone over isochronous transfers, as
    // the test of the bulk rates shows. The controller's 44100 is not among them, so streaming has
    // to stay on bulk.
    if (!c.isoRates) {
      controller->statusReply[15] = 2;
      controller->reportedProductId = 3;
    }
    auto array = sim::MakeArray(controller);
    // Reads the rate before the capture and the start of streaming, so that it is already in the
    // array's cache by then.
    array->GetSamplerate();
    ZqLogCapture log;
    array->SetRegulationEnabled(true);
    array->StartStreaming();
    EXPECT_EQ(log.CountAt(kMessage, c.logged), 1u);
    const auto interfaces = controller->GetActiveConfig()->interfaces;
    // Controllers without a streaming interface may have a single entry, so the size is tested
    // before interfaces[1] is touched.
    EXPECT_EQ(interfaces.size() > 1 && interfaces[1]->claimed, c.claimsInterface1);
    if (interfaces.size() > 1) {
      EXPECT_EQ(interfaces[1]->alternateSetting, c.alternateSetting);
    }
    EXPECT_EQ(array->GetMorvaneDevice()->IsStreamingOverIso(), c.alternateSetting == 1);
    const auto dma = controller->runtime.DmaConfig();
    EXPECT_EQ(std::vector<uint8_t>(dma.begin(), dma.end()), c.dmaConfig ? kDmaConfig : std::vector<uint8_t>(17, 0));
    EXPECT_EQ(controller->gen1_6To1_8.stateResets.size(), c.stateReset ? 1u : 0u);
    ASSERT_FALSE(controller->tasks.writes.empty());
    // Global streaming must be the last thing written: the interface and DMA set-up have to be
    // finished before data begins to flow.
    EXPECT_EQ(controller->tasks.writes.back().operation, 33) << "global streaming on";
    EXPECT_EQ(controller->tasks.writes.back().part, parts::kFpga);
    EXPECT_TRUE(array->RegulationEnabled());

    // Stopping undoes the start: regulation goes off, global streaming is switched off and
    // interface 1 is released. Interface 0 stays claimed because it belongs to the array's whole
    // lifetime.
    array->StopStreaming();
    EXPECT_FALSE(array->RegulationEnabled());
    EXPECT_EQ(controller->tasks.writes.back().operation, 32) << "global streaming off";
    if (interfaces.size() > 1) {
      EXPECT_FALSE(interfaces[1]->claimed);
    }
    EXPECT_TRUE(interfaces[0]->claimed) << "the data interface stays";
  }
}

// With false, StartStreaming claims the streaming interface but sends no command to start a
// stream. Regulation was asked for beforehand and still reads as off.
TEST_F(Gen1Array, PreparesWithoutStartingWhenAsked) {
  auto controller = sim::MakeController(14, ZqSimulatedUsbArrayDescription(), true);
  auto array = sim::MakeArray(controller);
  array->GetSamplerate();
  array->SetRegulationEnabled(true);
  const auto writes = controller->tasks.writes.size();
  array->StartStreaming(false);
  EXPECT_TRUE(controller->GetActiveConfig()->interfaces[1]->claimed);
  EXPECT_EQ(controller->tasks.writes.size(), writes) << "no stream started";
  EXPECT_FALSE(array->RegulationEnabled()) << "the clock stays out of reach";
}

// StopStreaming must not throw. With the device gone it sends nothing and logs no warning; with
// the device present but refusing, it logs one warning and carries on with the clean-up.
TEST_F(Gen1Array, StopsQuietly) {
  constexpr const char* kTakeDown =
      "virtual void ZqUsbMicrophoneArrayGen1::StopStreaming(): Take down of stream gave exception: ";
  {
    SCOPED_TRACE("device gone");
    auto controller = sim::MakeController(14, ZqSimulatedUsbArrayDescription(), true);
    auto array = sim::MakeArray(controller);
    array->GetSamplerate();
    array->StartStreaming();
    array->SetRegulationEnabled(true);
    controller->Unplug();
    controller->ClearRequests();
    // Taken after unplugging, so any message that StopStreaming still tried to send would make the
    // later count differ.
    const auto messages = controller->runtime.Messages().size();
    ZqLogCapture log;
    EXPECT_NO_THROW(array->StopStreaming());
    EXPECT_FALSE(array->RegulationEnabled());
    EXPECT_TRUE(controller->Requests().empty());
    EXPECT_EQ(controller->runtime.Messages().size(), messages);
    EXPECT_EQ(log.CountAt(kWarning, ""), 0u);
  }
  {
    SCOPED_TRACE("streams refused");
    auto controller = sim::MakeController(14, ZqSimulatedUsbArrayDescription(), true);
    auto array = sim::MakeArray(controller);
    array->GetSamplerate();
    array->StartStreaming();
    // The stall is on 0x05, the outgoing direction of the endpoint pair whose incoming side is
    // 0x85, so the commands that stop the streams fail while the device is still attached.
    controller->InjectFault({ZqSimulatedUsbDevice::FaultKind::Stall, 0x05, 0, 0});
    ZqLogCapture log;
    EXPECT_NO_THROW(array->StopStreaming());
    EXPECT_EQ(log.CountAt(kWarning, kTakeDown), 1u);
    EXPECT_FALSE(controller->GetActiveConfig()->interfaces[1]->claimed) << "released all the same";
  }
}

// Once the device is gone the destructor does not try to release, so the claim remains and nothing
// is logged. When the device is closed but present it does try, and the failure ends as a warning
// instead of leaving the destructor.
TEST_F(Gen1Array, ReleasesTheDataInterfaceWhenDestroyed) {
  constexpr const char* kTeardown =
      "virtual ZqUsbMicrophoneArrayGen1::~ZqUsbMicrophoneArrayGen1(): Unable to release data interface at teardown: ";
  struct Case {
    const char* what;
    std::function<void(Array&)> before;
    bool claimedAfter;
    std::string warning;
  };
  const Case cases[] = {
      {"present", [](Array&) {}, false, ""},
      {"gone", [](Array& a) { a.Unplug(); }, true, ""},
      {"closed", [](Array& a) { a.Close(); }, true, std::string(kTeardown) + "Not opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = sim::MakeController(9);
    auto array = sim::MakeArray(controller);
    // Keeps its own handle to the interface, so the claim can still be read after the device is
    // unplugged or closed and the array destroyed.
    const auto data = controller->GetInterface(0);
    ASSERT_TRUE(data->claimed);
    c.before(*controller);
    ZqLogCapture log;
    array.reset();
    EXPECT_EQ(data->claimed, c.claimedAfter);
    EXPECT_EQ(log.CountAt(kWarning, ""), c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) {
      EXPECT_EQ(log.CountAt(kWarning, c.warning), 1u);
    }
  }
}

// Both a version that is not valid and an exception from the driver give false; the exception must
// not reach the caller.
TEST_F(Gen1Array, ConfirmsTheControllerBootByTheValidVersion) {
  struct Case {
    const char* what;
    std::function<void(ScriptedDriver&)> script;
    bool booted;
  };
  const Case cases[] = {
      {"valid", [](ScriptedDriver&) {}, true},
      {"invalid", [](ScriptedDriver& d) { d.version = MvVersion(); }, false},
      {"refused", [](ScriptedDriver& d) { d.refuseVersion = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = sim::MakeController(5);
    auto driver = std::make_shared<ScriptedDriver>(controller);
    ZqUsbMicrophoneArrayGen1 array(driver, sim::MipiCameras());
    // Applied after construction, so the array is made with the real version and the scripted
    // answer meets VerifyUSBControllerBoot.
    c.script(*driver);
    EXPECT_EQ(array.VerifyUSBControllerBoot(), c.booted);
  }
}

TEST_F(Gen1Array, AnswersTheFixedQuestionsOfItsKind) {
  auto controller = sim::MakeController(8);
  auto array = sim::MakeArray(controller);
  EXPECT_TRUE(array->FullRebootSupported());
  EXPECT_TRUE(array->SupportsFirmwareUpgrade());
  EXPECT_FALSE(array->FirmwareUpgradeInProgress());
  EXPECT_FALSE(array->RequiresSingleArrayFirmwareUpgrade());
  EXPECT_TRUE(array->TimingSupported());
  EXPECT_TRUE(array->IsSingleConsumerArray());
  EXPECT_TRUE(array->HasArrayAudioStream());
  // Comes after the questions because it acts on the device; one call must cause exactly one
  // reset.
  array->Reboot();
  EXPECT_EQ(controller->resetCount, 1);
}

}  // namespace

}  // namespace zq_usb_microphone_array_gen1_test
