#pragma once

#include <cstdint>

// Severity of a system event; the numbers are stored in the event log and are stable.
enum class SystemEventSeverity : int32_t {
  Debug = 10,
  Message = 30,
  Warning = 40,
  Error = 50,
};
