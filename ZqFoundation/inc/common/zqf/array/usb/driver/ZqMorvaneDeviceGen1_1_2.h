#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_1.h>

// The driver generation for array firmware that reports API 1.2: stream availability from the
// capabilities record and the sensor run loop.
class ZqMorvaneDeviceGen1_1_2 : public ZqMorvaneDeviceGen1_1_1 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_2(std::shared_ptr<ZqUsbDevice> usbDevice);

  // Gated; each reads the capabilities record (_GetCapabilities) anew. A stream is present when
  // its capability value is 2; a sensor value of 1 answers `fallback`. Throw what the read throws.
  bool HasAudioStream() override;
  bool HasVideoStream() override;
  bool HasSensorStream(bool fallback) override;

  // IN 0xC0/0xAD, 256 bytes, 1000 ms; the values are bytes 4 (audio), 5 (video) and 6 (sensor).
  // Throws MvException "Capabilities control request returned an unexpected number of bytes."
  // (code: the count received).
  MvCapabilities _GetCapabilitiesUsingControlEndpoint() override;

  // Gated. Reads the 2 bytes of task data of operation 0xA0 of the part instance. Throws
  // MvException "Received unexpected sensor runloop (<value>)." (-38) for a value other than 0
  // and 161, and the failures of the task read.
  MvDeviceSensorRunloop GetSensorRunloop(uint16_t part, uint16_t instance) override;
  // Gated. Triggers, on the instance, the task of the part whose operation is `runloop`.
  void SetSensorRunloop(uint16_t part, uint16_t instance, MvDeviceSensorRunloop runloop) override;
};
