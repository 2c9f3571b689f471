#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_11.h>

// The driver generation for array firmware that reports API 1.12: the number of samplesets per
// audio frame. Its operations do not pass the firmware-upgrade gate.
class ZqMorvaneDeviceGen1_1_12 : public ZqMorvaneDeviceGen1_1_11 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_12(std::shared_ptr<ZqUsbDevice> usbDevice);

  bool SupportsAudioFrameSamplesetCount() override;
  // OUT 0xBC with the count as wValue (1000 ms), then the wait for the device. Throws MvException
  // "Unrecognized sampleset value." (code: the value) for a value other than 2 and 4, before any
  // request; "Fpga audio frame sampleset write control request returned an unexpected number of
  // bytes." (code: the count moved); the wait's failure.
  void SetAudioFrameSamplesetCount(MvAudioFrameSamplesetCount count) override;
  // IN 0xBB, 2 bytes (1000 ms). Throws MvException "Fpga audio frame sampleset read control
  // request returned an unexpected number of bytes." (code: the count moved) and "Unrecognized
  // sampleset value." (code: the value) when the device reports neither 2 nor 4.
  MvAudioFrameSamplesetCount GetAudioFrameSamplesetCount() override;
};
