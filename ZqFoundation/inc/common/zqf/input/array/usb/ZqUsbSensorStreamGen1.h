#pragma once

#include <zqf/input/array/ZqArraySensorStream.h>
#include <zqf/input/usb/ZqUsbTypes.h>

#include <functional>
#include <memory>
#include <string>

class SensorDescription;
class ZqUsbDevice;
struct ZqUsbSensorStreamGen1_Impl;

// The sensor stream of a generation-1 USB array: reads the sensor endpoint (bulk reads on a poll
// thread, or isochronous transfers driven by the USB layer) into a ring buffer, and decodes the
// packets into timestamped sensor blocks that ReadNextSensorBlock publishes.
class ZqUsbSensorStreamGen1 : public ZqArraySensorStream {
 public:
  using ErrorCallback = std::function<void(std::string)>;

  // Starts nothing. `errorCallback` is told when ring reads keep timing out.
  ZqUsbSensorStreamGen1(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint,
                        std::shared_ptr<SensorDescription> description, ZqUsbIsoEndpointConfig isoConfig,
                        bool isochronous, ErrorCallback errorCallback);
  ~ZqUsbSensorStreamGen1() override;

  std::shared_ptr<SensorDescription> GetSensorDescription() const override;
  void SetupStream() override;
  void TeardownStream() override;
  void ReadNextSensorBlock() override;

 private:
  std::shared_ptr<ZqUsbSensorStreamGen1_Impl> mImpl;
};
