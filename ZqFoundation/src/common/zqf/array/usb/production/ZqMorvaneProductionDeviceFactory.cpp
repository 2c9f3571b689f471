#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_10.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_12.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_7.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_8.h>
#include <zqf/error/ZqException.h>

std::shared_ptr<ZqMorvaneProductionDevice> ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(
    std::shared_ptr<ZqMorvaneDevice> device) {
  if (!device) throw ZqException("Found no matching API for the given device");
  // The device's gated query: refused while an upgrade runs, cached record when there is one.
  const MvVersion version = device->GetDeviceVersion();
  if (!version.valid || version.api.GetMajor() != 1) throw ZqException("Found no matching API for the given device");
  const int minor = version.api.GetMinor();
  if (minor >= 12) return std::make_shared<ZqMorvaneProductionDeviceGen1_1_12>(device);
  if (minor >= 10) return std::make_shared<ZqMorvaneProductionDeviceGen1_1_10>(device);
  if (minor >= 8) return std::make_shared<ZqMorvaneProductionDeviceGen1_1_8>(device);
  if (minor >= 7) return std::make_shared<ZqMorvaneProductionDeviceGen1_1_7>(device);
  if (minor >= 4) return std::make_shared<ZqMorvaneProductionDeviceGen1_1_4>(device);
  if (minor >= 0) return std::make_shared<ZqMorvaneProductionDeviceGen1_1_0>(device);
  throw ZqException("Found no matching API for the given device");
}
