#pragma once

#include <zqf/input/array/usb/ZqUsbMicrophoneArray.h>

#include <memory>

class ZqMipiVideoCameraDiscovery;
struct ZqUsbMicrophoneArrayGen1_Impl;

// The generation-1 microphone array reached over USB: the one concrete USB array, built over the
// array's protocol driver for every arrived device of the Morvane family.
class ZqUsbMicrophoneArrayGen1 : public ZqUsbMicrophoneArray {
 public:
  ZqUsbMicrophoneArrayGen1(std::shared_ptr<ZqMorvaneDevice> device, ZqMipiVideoCameraDiscovery& cameras);
  ~ZqUsbMicrophoneArrayGen1() override;

  // One set of construction parameters per supported USB array type (the static configurations
  // of USB arrays).
  static std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays();

  // The valid flag of the device version; a driver failure reading it gives false.
  bool VerifyUSBControllerBoot() const override;

 private:
  std::shared_ptr<ZqUsbMicrophoneArrayGen1_Impl> mImpl;
};
