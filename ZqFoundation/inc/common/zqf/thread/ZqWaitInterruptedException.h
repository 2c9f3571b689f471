#pragma once

#include <exception>

// Thrown by a ZqWaitCondition wait that was interrupted.
class ZqWaitInterruptedException : public std::exception {
 public:
  const char* what() const noexcept override;
};
