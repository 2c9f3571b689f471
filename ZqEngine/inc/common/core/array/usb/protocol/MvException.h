#pragma once

#include <zqf/error/ZqException.h>

#include <cstdint>
#include <string>

// A failure of the USB array driver: the message and the array firmware's signed error code
// (-2 unknown stored format, -3 stored size too large, -13 failed EEPROM bookkeeping update,
// -38 invalid data, -43 invalid parameter, or the byte count of a transfer of unexpected length).
class MvException : public ZqException {
 public:
  MvException(const std::string& message, int32_t code) : ZqException(message), code_(code) {}

  int32_t GetErrorCode() const { return code_; }

 private:
  int32_t code_;
};
