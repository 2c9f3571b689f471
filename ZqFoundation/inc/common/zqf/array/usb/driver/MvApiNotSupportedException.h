#pragma once

#include <zqf/error/ZqException.h>

#include <string>

// The failure of a USB array driver operation that the driver generation does not implement:
// the operation's name followed by " is not supported". Carries no code; nothing was sent.
class MvApiNotSupportedException : public ZqException {
 public:
  explicit MvApiNotSupportedException(const std::string& operationName)
      : ZqException(operationName + " is not supported") {}
};
