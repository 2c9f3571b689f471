/*
 * Runs the device factory against a simulated USB array and checks the steps between receiving the
 * USB handle and returning a driver object: probe the API version with retries, pick the driver
 * class for it, check the USB ids, select a configuration, and read the status once to set the
 * loaded state. Faults, versions and configurations have to be set on the array before Create
 * runs. The outcome is judged by the returned object, the thrown error and the recorded requests.
 * After a failure the tests also look at the shared pointer's use count, because a half-made
 * driver must not keep the device alive.
 */
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_1.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_10.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_11.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_12.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_13.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_14.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_2.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_3.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_4.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_5.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_6.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_8.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_9.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <gtest/gtest.h>
#include <libusb.h>

#include <typeinfo>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"

namespace zq_morvane_device_factory_test {

namespace {

// Only the value differs between the configurations built here, so the choice under test cannot
// depend on the interfaces.
std::shared_ptr<ZqUsbConfig> Configuration(uint8_t value) {
  auto interface = std::make_shared<ZqUsbInterface>();
  interface->alternateSettingCount = 1;
  interface->endpoints = {{}};
  auto configuration = std::make_shared<ZqUsbConfig>();
  configuration->value = value;
  configuration->interfaces = {interface};
  return configuration;
}

TEST(ZqMorvaneDeviceFactory, ReadsTheVersionUntilTheThirdRequestAnswers) {
  auto array = MakeSimulatedArray();
  // Each queued fault is used up by one version request, so the third request is the first to be
  // answered. Three requests have two gaps between them, hence the two pauses expected below.
  for (int i = 0; i < 2; ++i) array->InjectFault({ZqSimulatedUsbDevice::FaultKind::Timeout, 0x80});
  ZqMorvaneTestFactory factory;
  auto device = factory.Create(array);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(array->Requests(0xAA).size(), 3u);
  EXPECT_EQ(factory.pauses, 2);
  EXPECT_EQ(factory.paused, std::chrono::milliseconds(2000));
}

TEST(ZqMorvaneDeviceFactory, GivesUpAfterFourVersionRequests) {
  struct Case {
    const char* name;
    int reply;  // what every version request reports
  };
  // Two libusb errors and two wrong byte counts. A reply of 139 bytes is one short of the full
  // 140, and it has to count as a failed attempt instead of being parsed as a version.
  const Case cases[] = {
      {"time-out", LIBUSB_ERROR_TIMEOUT},
      {"stall", LIBUSB_ERROR_PIPE},
      {"one byte short", 139},
      {"nothing", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = MakeSimulatedArray();
    // The handler stays in place for every 0xAA request, unlike an injected fault that is used up,
    // so no retry can succeed.
    array->OnVendorRequest(0xAA, [&](const auto&, unsigned char*) { return c.reply; });
    ZqMorvaneTestFactory factory;
    EXPECT_EQ(ZqMorvaneThrownBy([&] { factory.Create(array); }),
              (ZqMorvaneThrown{"ZqException", "Could not communicate the version api", 0}));
    EXPECT_EQ(array->Requests(0xAA).size(), 4u);
    // The factory must not pause after the last attempt: four requests have three gaps, and a
    // fourth pause would only delay the error.
    EXPECT_EQ(factory.pauses, 3);
    EXPECT_EQ(array->Requests().size(), 4u) << "nothing but the version requests is sent";
  }
}

TEST(ZqMorvaneDeviceFactory, ADeviceThatLeftTheBusGivesNoVersion) {
  auto array = MakeSimulatedArray();
  // One fault is enough here, while a single time-out would be healed by the next request. The
  // test does not count the requests, so it leaves open whether the factory tries again.
  array->InjectFault({ZqSimulatedUsbDevice::FaultKind::Removed, 0x80});
  ZqMorvaneTestFactory factory;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { factory.Create(array); }).text, "Could not communicate the version api");
}

TEST(ZqMorvaneDeviceFactory, ChoosesTheGenerationByApiVersion) {
  struct Case {
    uint8_t major, minor;
    const std::type_info* generation;  // null: refused
  };
  // A minor version without a class of its own falls back to the nearest lower one: 1.7 gets the
  // 1.1.6 class, while 1.15 and 1.255 get the newest, 1.1.14. A newer minor version is therefore
  // accepted, but another major version is refused even when its minor number is known, as 0.1
  // shows.
  const Case cases[] = {
      {1, 0, &typeid(ZqMorvaneDeviceGen1_1_0)},
      {1, 1, &typeid(ZqMorvaneDeviceGen1_1_1)},
      {1, 2, &typeid(ZqMorvaneDeviceGen1_1_2)},
      {1, 3, &typeid(ZqMorvaneDeviceGen1_1_3)},
      {1, 4, &typeid(ZqMorvaneDeviceGen1_1_4)},
      {1, 5, &typeid(ZqMorvaneDeviceGen1_1_5)},
      {1, 6, &typeid(ZqMorvaneDeviceGen1_1_6)},
      {1, 7, &typeid(ZqMorvaneDeviceGen1_1_6)},
      {1, 8, &typeid(ZqMorvaneDeviceGen1_1_8)},
      {1, 9, &typeid(ZqMorvaneDeviceGen1_1_9)},
      {1, 10, &typeid(ZqMorvaneDeviceGen1_1_10)},
      {1, 11, &typeid(ZqMorvaneDeviceGen1_1_11)},
      {1, 12, &typeid(ZqMorvaneDeviceGen1_1_12)},
      {1, 13, &typeid(ZqMorvaneDeviceGen1_1_13)},
      {1, 14, &typeid(ZqMorvaneDeviceGen1_1_14)},
      {1, 15, &typeid(ZqMorvaneDeviceGen1_1_14)},
      {1, 255, &typeid(ZqMorvaneDeviceGen1_1_14)},
      {2, 0, nullptr},
      {0, 1, nullptr},
      {255, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "API " << int(c.major) << "." << int(c.minor));
    auto array = MakeSimulatedArray();
    array->version.apiMajor = c.major;
    array->version.apiMinor = c.minor;
    ZqMorvaneTestFactory factory;
    if (c.generation) {
      auto device = factory.Create(array);
      const auto& made = *device;
      // typeid of a reference to a polymorphic object gives its dynamic type, so the class has to
      // match exactly. A class derived from the expected one would fail.
      EXPECT_EQ(typeid(made), *c.generation);
      EXPECT_EQ(device->GetUsbDevice(), array);
    } else {
      EXPECT_EQ(ZqMorvaneThrownBy([&] { factory.Create(array); }),
                (ZqMorvaneThrown{"ZqException", "Found no matching API for the given device", 0}));
      // The version decision has to come before any change of configuration, so that a refused
      // device is left as it was found.
      EXPECT_EQ(array->SetActiveConfigCalls(), 0);
    }
  }
}

TEST(ZqMorvaneDeviceFactory, RefusesADeviceThatIsNotOpen) {
  // Built directly instead of through MakeSimulatedArray, so nothing has opened it. The check for
  // an open device must come before the version probe, or the request log below would not be
  // empty.
  auto array = std::make_shared<ZqSimulatedArrayController>();
  ZqMorvaneTestFactory factory;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { factory.Create(array); }),
            (ZqMorvaneThrown{"ZqException", "USB device not open", 0}));
  EXPECT_TRUE(array->Requests().empty());
}

TEST(ZqMorvaneDeviceFactory, EveryGenerationRefusesADeviceOfAnotherClass) {
  const DeviceVendorAndProductId others[] = {{0x2E33, 0x0500}, {0x04B4, 0x00F3}, {0x1234, 0x0001}};
  for (const auto& ids : others) {
    SCOPED_TRACE(testing::Message() << std::hex << ids.vendorId << ":" << ids.productId);
    ZqSimulatedUsbDevice::Identity identity;
    identity.ids = ids;
    auto array = MakeSimulatedArray(identity);
    EXPECT_FALSE(ZqMorvaneDevice::IsSupportedDevice(array));
    const ZqMorvaneThrown refused{"ZqException", "This implementation should only be run with a Morvane USB device", 0};
    ZqMorvaneTestFactory factory;
    EXPECT_EQ(ZqMorvaneThrownBy([&] { factory.Create(array); }), refused);
    // Minor version 1 makes the factory pick the 1.1.1 class. The two direct constructions after
    // it show that the constructors refuse by themselves, without help from the factory.
    array->version.apiMinor = 1;
    EXPECT_EQ(ZqMorvaneThrownBy([&] { factory.Create(array); }), refused);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { ZqMorvaneDeviceGen1_1_1 direct(array); }), refused);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { ZqMorvaneDeviceGen1_1_14 direct(array); }), refused);
    // When a constructor throws, the members already built are destroyed, and that alone has to
    // release the driver's share of the array. A count of 1 means only the test still owns it.
    EXPECT_EQ(array.use_count(), 1) << "the refused object let go of the device";
  }
  EXPECT_TRUE(ZqMorvaneDevice::IsSupportedDevice(MakeSimulatedArray()));
}

TEST(ZqMorvaneDeviceFactory, ChoosesTheConfiguration) {
  struct Case {
    std::vector<uint8_t> offered;
    int active;  // expected active value, or 0 when refused
    const char* refusal;
  };
  // The choice goes by value and not by position: 2 wins where it is offered, otherwise 1, so {3,
  // 1} gives 1 and {2, 1, 3} gives 2. A single configuration is accepted even if it is neither, as
  // {3} shows, but {3, 4} is refused because nothing decides between them.
  const Case cases[] = {
      {{1}, 1, ""},
      {{3}, 3, ""},
      {{1, 3}, 1, ""},
      {{3, 1}, 1, ""},
      {{1, 2}, 2, ""},
      {{2, 1, 3}, 2, ""},
      {{3, 4}, 0, "Found no suitable configuration"},
      {{}, 0, "Found no available configurations"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offered " << testing::PrintToString(c.offered));
    auto array = MakeSimulatedArray();
    std::vector<std::shared_ptr<ZqUsbConfig>> configurations;
    for (uint8_t value : c.offered) configurations.push_back(Configuration(value));
    array->SetConfigurations(configurations, 0);
    ZqMorvaneTestFactory factory;
    if (c.active) {
      auto device = factory.Create(array);
      EXPECT_EQ(array->GetActiveConfig()->value, c.active);
    } else {
      EXPECT_EQ(ZqMorvaneThrownBy([&] { factory.Create(array); }), (ZqMorvaneThrown{"ZqException", c.refusal, 0}));
      EXPECT_EQ(array.use_count(), 1) << "the object was destroyed";
      // The configuration is chosen before the status is read, so a refusal here must come without
      // an 0xAB request.
      EXPECT_TRUE(array->Requests(0xAB).empty()) << "no status read";
    }
  }
}

TEST(ZqMorvaneDeviceFactory, DerivesTheLoadedStateFromTheFourStatusFlags) {
  // The low four bits of the counter run through all 16 combinations. Only 1 + 2 + 8 = 11 gives
  // FullyLoaded: loaded, booted, not upgrading and upload endpoint active.
  for (int flags = 0; flags < 16; ++flags) {
    const bool fpgaLoaded = flags & 1, bootComplete = flags & 2, upgrading = flags & 4, uploadActive = flags & 8;
    SCOPED_TRACE(testing::Message() << "fpgaLoaded " << fpgaLoaded << " bootSequenceComplete " << bootComplete
                                    << " deviceUpgrading " << upgrading << " fpgaUploadEndpointActive "
                                    << uploadActive);
    auto array = MakeSimulatedArray();
    array->SetStatusFlags(fpgaLoaded, bootComplete, upgrading, uploadActive);
    ZqMorvaneTestFactory factory;
    auto device = factory.Create(array);
    const bool full = fpgaLoaded && bootComplete && !upgrading && uploadActive;
    EXPECT_EQ(device->_GetLoadedState(), full ? MvLoadedState::FullyLoaded : MvLoadedState::NotFullyLoaded);
    EXPECT_EQ(array->Requests(0xAB).size(), 1u);
  }
}

TEST(ZqMorvaneDeviceFactory, AStatusFailureDestroysTheNewObject) {
  auto array = MakeSimulatedArray();
  // Reports 20 bytes for a status reply of 36. The object already exists when the status is read,
  // so the factory has to destroy it while the exception passes through. The exception carries the
  // 20 as its code.
  array->OnVendorRequest(0xAB, [](const auto&, unsigned char*) { return 20; });
  ZqMorvaneTestFactory factory;
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { factory.Create(array); }),
      (ZqMorvaneThrown{"MvException", "Device status control request returned an unexpected number of bytes.", 20}));
  EXPECT_EQ(array.use_count(), 1);
}

TEST(ZqMorvaneDeviceFactory, DoesNotCacheTheVersionItProbed) {
  auto array = MakeSimulatedArray();
  ZqMorvaneTestFactory factory;
  auto device = factory.Create(array);
  // This one request is the factory's own probe. The new object holds no version yet, so its first
  // query has to go to the device and raises the count to 2.
  EXPECT_EQ(array->Requests(0xAA).size(), 1u);
  device->GetDeviceVersion();
  EXPECT_EQ(array->Requests(0xAA).size(), 2u);
}

TEST(ZqMorvaneDeviceFactory, ANewGenerationObjectStartsUnloadedAndNotUpgrading) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  // Without the factory nobody has read the status, so the state is Unknown, which is distinct
  // from the NotFullyLoaded the factory sets after looking.
  EXPECT_EQ(device._GetLoadedState(), MvLoadedState::Unknown);
  // Reset is refused during an upgrade, so its success shows that the flag starts cleared.
  EXPECT_NO_THROW(device.Reset());
  const MvUpgradeProgressHandle* handle = device._GetHandle();
  ASSERT_NE(handle, nullptr);
  // Repeated calls must return the same handle, because code that fills in a step or enables
  // reporting relies on the driver seeing that change.
  EXPECT_EQ(handle, device._GetHandle());
  EXPECT_EQ(handle->callback, nullptr);
  EXPECT_EQ(handle->context, nullptr);
  EXPECT_EQ(handle->currentStep, nullptr);
  EXPECT_FALSE(handle->enabled);
}

}  // namespace

}  // namespace zq_morvane_device_factory_test
