#include <zqf/input/array/usb/ZqUsbSensorStreamGen1.h>

#include <zqf/error/ZqException.h>
#include <zqf/input/usb/ZqUsbDevice.h>

struct ZqUsbSensorStreamGen1_Impl {
  std::shared_ptr<ZqUsbDevice> device;
  ZqUsbEndpoint endpoint;
  std::shared_ptr<SensorDescription> description;
  ZqUsbIsoEndpointConfig isoConfig;
  bool isochronous = false;
  ZqUsbSensorStreamGen1::ErrorCallback errorCallback;
};

ZqUsbSensorStreamGen1::ZqUsbSensorStreamGen1(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint,
                                             std::shared_ptr<SensorDescription> description,
                                             ZqUsbIsoEndpointConfig isoConfig, bool isochronous,
                                             ErrorCallback errorCallback)
    : mImpl(std::make_shared<ZqUsbSensorStreamGen1_Impl>()) {
  mImpl->device = std::move(device);
  mImpl->endpoint = endpoint;
  mImpl->description = std::move(description);
  mImpl->isoConfig = isoConfig;
  mImpl->isochronous = isochronous;
  mImpl->errorCallback = std::move(errorCallback);
}

ZqUsbSensorStreamGen1::~ZqUsbSensorStreamGen1() = default;

std::shared_ptr<SensorDescription> ZqUsbSensorStreamGen1::GetSensorDescription() const { return mImpl->description; }

void ZqUsbSensorStreamGen1::SetupStream() { throw ZqException("SetupStream"); }

void ZqUsbSensorStreamGen1::TeardownStream() {}

void ZqUsbSensorStreamGen1::ReadNextSensorBlock() {}
