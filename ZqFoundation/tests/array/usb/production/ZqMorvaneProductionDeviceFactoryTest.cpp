#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_10.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_12.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_7.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_8.h>

#include <gtest/gtest.h>
#include <libusb.h>

#include <functional>
#include <memory>
#include <typeinfo>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/production/ZqProductionDeviceOverSimulatedArray.h"

namespace zq_morvane_production_device_factory_test {

namespace {

using Production = ZqMorvaneProductionDevice;

const ZqMorvaneThrown kNoMatchingApi{"ZqException", "Found no matching API for the given device", 0};
const ZqMorvaneThrown kNotAMorvaneDevice{"ZqException",
                                         "This implementation should only be run with a Morvane USB device", 0};

// A driver whose version record is whatever the test sets.
class ZqFixedVersionDriver : public ZqMorvaneDeviceGen1_1_0 {
 public:
  ZqFixedVersionDriver(std::shared_ptr<ZqUsbDevice> usbDevice, MvVersion fixed)
      : ZqMorvaneDeviceGen1_1_0(std::move(usbDevice)), fixed_(std::move(fixed)) {}
  MvVersion GetDeviceVersion() override { return fixed_; }

 private:
  MvVersion fixed_;
};

TEST(ZqMorvaneProductionDeviceFactory, ChoosesTheGenerationByApiMinor) {
  struct Case {
    uint8_t minor;
    const std::type_info* generation;
  };
  const Case cases[] = {
      {0, &typeid(ZqMorvaneProductionDeviceGen1_1_0)},   {1, &typeid(ZqMorvaneProductionDeviceGen1_1_0)},
      {2, &typeid(ZqMorvaneProductionDeviceGen1_1_0)},   {3, &typeid(ZqMorvaneProductionDeviceGen1_1_0)},
      {4, &typeid(ZqMorvaneProductionDeviceGen1_1_4)},   {5, &typeid(ZqMorvaneProductionDeviceGen1_1_4)},
      {6, &typeid(ZqMorvaneProductionDeviceGen1_1_4)},   {7, &typeid(ZqMorvaneProductionDeviceGen1_1_7)},
      {8, &typeid(ZqMorvaneProductionDeviceGen1_1_8)},   {9, &typeid(ZqMorvaneProductionDeviceGen1_1_8)},
      {10, &typeid(ZqMorvaneProductionDeviceGen1_1_10)}, {11, &typeid(ZqMorvaneProductionDeviceGen1_1_10)},
      {12, &typeid(ZqMorvaneProductionDeviceGen1_1_12)}, {13, &typeid(ZqMorvaneProductionDeviceGen1_1_12)},
      {14, &typeid(ZqMorvaneProductionDeviceGen1_1_12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "API 1." << int(c.minor));
    ZqProductionDeviceOverSimulatedArray setup(c.minor);
    const auto device = setup.Create();
    ASSERT_NE(device, nullptr);
    const auto& made = *device;
    EXPECT_EQ(typeid(made), *c.generation);
    EXPECT_EQ(device->GetMorvaneDevice(), setup.driver) << "the device is shared, not copied";
  }
}

TEST(ZqMorvaneProductionDeviceFactory, AsksForTheCachedVersionThroughTheDriversGate) {
  ZqProductionDeviceOverSimulatedArray setup(4);
  setup.array->ClearRequests();
  setup.Create();
  EXPECT_EQ(setup.array->Requests(0xAA).size(), 1u) << "the first query fills the driver's cache";
  setup.Create();
  EXPECT_EQ(setup.array->Requests(0xAA).size(), 1u) << "the driver's cached record is used";

  setup.driver->_SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { setup.Create(); }), kZqMorvaneUpgradeRefusal);
  setup.driver->_SetUpgradeInProgress(false);

  // The driver's own failure passes through when it has no record and cannot read one.
  setup.driver->_InvalidateCurrentDeviceVersion();
  setup.array->OnVendorRequest(0xAA, [](const auto&, unsigned char*) { return LIBUSB_ERROR_PIPE; });
  EXPECT_EQ(ZqMorvaneThrownBy([&] { setup.Create(); }),
            (ZqMorvaneThrown{"MvException", "Failed to get device version.", -38}));
}

TEST(ZqMorvaneProductionDeviceFactory, RefusesVersionsWithoutAMatchingGeneration) {
  struct Case {
    const char* name;
    bool valid;
    ZqVersion api;
  };
  const Case cases[] = {
      {"API 2.0", true, ZqVersion(2, 0, 0, "")},
      {"API 0.12", true, ZqVersion(0, 12, 0, "")},
      {"negative minor", true, ZqVersion(1, -1, 0, "")},
      {"no record", false, ZqVersion(1, 4, 0, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MvVersion version;
    version.valid = c.valid;
    version.api = c.api;
    auto driver = std::make_shared<ZqFixedVersionDriver>(MakeSimulatedArray(), version);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { Production::CreateMorvaneProductionDevice(driver); }), kNoMatchingApi);
    EXPECT_EQ(driver.use_count(), 1) << "nothing was made that keeps the driver";
  }
  EXPECT_EQ(ZqMorvaneThrownBy([] { Production::CreateMorvaneProductionDevice(nullptr); }), kNoMatchingApi);

  // API 2.0 from the array itself: the driver factory refuses it too, so drive the production
  // factory with a driver made at 1.0 that then reads 2.0.
  ZqProductionDeviceOverSimulatedArray setup(0);
  setup.array->version.apiMajor = 2;
  setup.driver->_GetDeviceVersion(MvVersionRequest::Reread);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { setup.Create(); }), kNoMatchingApi);
}

TEST(ZqMorvaneProductionDeviceFactory, EveryGenerationRefusesADeviceThatIsNotAMorvaneArray) {
  // The driver is made for an array; the ids it reports afterwards belong to other classes.
  const uint16_t foreignProducts[] = {0x0002, 0x0500, 0x0801, 0x0C01, 0x2000};
  const std::function<void(std::shared_ptr<ZqMorvaneDevice>)> constructors[] = {
      [](auto d) { ZqMorvaneProductionDeviceGen1_1_0 direct(d); },
      [](auto d) { ZqMorvaneProductionDeviceGen1_1_4 direct(d); },
      [](auto d) { ZqMorvaneProductionDeviceGen1_1_7 direct(d); },
      [](auto d) { ZqMorvaneProductionDeviceGen1_1_8 direct(d); },
      [](auto d) { ZqMorvaneProductionDeviceGen1_1_10 direct(d); },
      [](auto d) { ZqMorvaneProductionDeviceGen1_1_12 direct(d); },
  };
  for (const uint8_t minor : {0, 4, 7, 8, 10, 12}) {
    for (const uint16_t product : foreignProducts) {
      SCOPED_TRACE(testing::Message() << "API 1." << int(minor) << ", product 0x" << std::hex << product);
      ZqProductionDeviceOverSimulatedArray setup(minor);
      setup.array->reportedProductId = product;
      EXPECT_EQ(ZqMorvaneThrownBy([&] { setup.Create(); }), kNotAMorvaneDevice);
      EXPECT_EQ(setup.driver.use_count(), 1) << "the refused object let go of the driver";
    }
  }
  for (const auto& construct : constructors) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { construct(nullptr); }), kNotAMorvaneDevice) << "no driver at all";
  }
  ZqProductionDeviceOverSimulatedArray setup(12);
  setup.array->reportedProductId = 0x0500;
  for (const auto& construct : constructors) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { construct(setup.driver); }), kNotAMorvaneDevice);
  }
  setup.array->reportedProductId.reset();
  for (const auto& construct : constructors) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { construct(setup.driver); }), ZqMorvaneThrown{});
  }
}

}  // namespace

}  // namespace zq_morvane_production_device_factory_test
