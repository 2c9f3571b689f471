#pragma once

// The USB protocol driver object of one USB array (the USB array protocol, subsystem 16), held
// shared; the debug view of a USB array hands it out (ZqDebugMicrophoneArray::GetMorvaneDevice).
// Only the type exists so far: the protocol's operations come with the USB array protocol.
class ZqMorvaneDevice {
 public:
  virtual ~ZqMorvaneDevice() = default;
};
