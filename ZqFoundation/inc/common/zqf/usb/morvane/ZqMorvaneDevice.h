#pragma once

#include <zqf/input/usb/ZqMorvaneDeviceException.h>

// The USB protocol driver object of one USB array (the USB array protocol, subsystem 16), held
// shared; the debug view of a USB array hands it out (ZqDebugMicrophoneArray::GetMorvaneDevice).
// Only the type exists so far: the protocol's operations come with the USB array protocol.
class ZqMorvaneDevice {
 public:
  // The driver's failure: a message and a code (see ZqMorvaneDeviceException).
  using MvException = ZqMorvaneDeviceException;

  virtual ~ZqMorvaneDevice() = default;
};
