#pragma once

#include <zqf/error/ZqException.h>

#include <cstdint>
#include <string>

// The failure of the USB array driver, known to callers as ZqMorvaneDevice::MvException: a
// message and a code that follows the array firmware's numbering (for example -1 firmware
// upgrade in progress, -43 invalid parameter), or the byte count of a request that moved an
// unexpected number of bytes. Declared here, below the driver, so that the USB layer and the
// platform's isochronous configuration lookup can raise it too.
class ZqMorvaneDeviceException : public ZqException {
 public:
  ZqMorvaneDeviceException(const std::string& message, int32_t errorCode)
      : ZqException(message), errorCode_(errorCode) {}
  ZqMorvaneDeviceException(const char* message, int32_t errorCode) : ZqException(message), errorCode_(errorCode) {}

  int32_t GetErrorCode() const { return errorCode_; }

 private:
  int32_t errorCode_;
};
