#pragma once

#include <string>

// The platform's control of the host clock's synchronisation; the platform object hands out one
// where the system manages the clock (ZqPlatform::GetTimeController), else none.
class ZqTimeController {
 public:
  enum class Status { Good = 0, Warning = 1, Bad = 2 };

  // The state of the synchronisation: its status, a short text and the status description.
  struct StatusRecord {
    Status status = Status::Bad;
    std::string text;
    std::string description;
  };

  virtual ~ZqTimeController() = default;

  // Asked anew on every call; any thread.
  virtual StatusRecord GetStatus() const = 0;
};
