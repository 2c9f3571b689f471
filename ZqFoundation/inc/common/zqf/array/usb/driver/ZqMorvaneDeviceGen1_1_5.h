#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_4.h>

// The driver generation for array firmware that reports API 1.5: the extended device status, the
// boot log over the data endpoint, LEDs, buttons and the audio channel count.
//
// The status and the boot log take the data endpoint while this process has claimed the data
// interface (interface 0) and endpoint 0 otherwise, decided on every call. The LED, button and
// channel-count operations exist over the data endpoint only and refuse while the interface is
// not claimed.
class ZqMorvaneDeviceGen1_1_5 : public ZqMorvaneDeviceGen1_1_4 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_5(std::shared_ptr<ZqUsbDevice> usbDevice);

  // Decodes an extended status record read in full into a zero-filled buffer
  // (MvExtendedDeviceStatusDecoder, which names what it throws). Talks to no device.
  static MvExtendedDeviceStatus _GetExternalDeviceStatusFromInternalData(const MV_DEVICE_STATUS_V1* record);
  static MvExtendedDeviceStatus _GetExternalDeviceStatusFromInternalData(const MV_DEVICE_STATUS_V2* record);

  // True; not gated.
  bool HasExtendedDeviceStatus() override;
  MvExtendedDeviceStatus _GetExtendedDeviceStatus() override;
  // IN 0xC0/0xE6, the 1024-byte record, 1000 ms. Throws MvException "Extended device status
  // control request returned an unexpected number of bytes." (code: the count received) and
  // the decoder's refusals.
  MvExtendedDeviceStatus _GetExtendedDeviceStatusUsingControlEndpoint() override;
  // The 1024-byte record as runtime data id 16 at offset 0. Throws the failures of the
  // runtime-data read and the decoder's refusals.
  MvExtendedDeviceStatus _GetExtendedDeviceStatusUsingDataEndpoint() override;

  std::vector<MvBootLogEntry> _GetDeviceUsbBootLog() override;
  // The entry count as runtime data id 20 (2 bytes, little-endian), then, unless it is 0, one
  // byte per entry as runtime data id 18. Throws the failures of the runtime-data reads.
  std::vector<MvBootLogEntry> _GetDeviceUsbBootLogUsingDataEndpoint() override;

  // Gated. True when the device's serial number is exactly one of the units that need the LED
  // and button workaround ("QRD-910IP-00000" to "QRD-910IP-00014"). Throws what the version
  // read throws.
  bool HasWorkAroundLedAndButtonApi() override;
  // True; not gated.
  bool HasRgbLedSupport() override;
  // Gated. Write the 42-byte LED record as runtime data id 22: the RGB LED with its three
  // intensities, or the single LED with its one. `on` false switches the LED off. Throw
  // MvException "Data interface has to be claimed. Unable to set device RGB LED status."
  // (respectively "... single LED status.") (-63) while the data interface is not claimed, and
  // the failures of the runtime-data write.
  void SetRgbLedStatus(bool on, uint8_t red, uint8_t green, uint8_t blue, uint8_t blinkRate) override;
  void SetSingleLedStatus(bool on, uint8_t intensity, uint8_t blinkRate) override;
  // Gated. Reads the 23-byte button record (runtime data id 24). Throws MvException "Data
  // interface has to be claimed. Unable to get device button status." (-63) while the data
  // interface is not claimed, and the failures of the runtime-data read.
  MvButtonStatus GetButtonStatus() override;

  // The answer of IsReadyForStreaming.
  bool HasAudioChannelCount() override;
  // Gated. The channel count, big-endian in runtime data id 26. Throws MvException "Data
  // interface has to be claimed. Unable to get device audio channel count." (-63) while the
  // data interface is not claimed, and the failures of the runtime-data read.
  uint16_t GetAudioChannelCount() override;
};
