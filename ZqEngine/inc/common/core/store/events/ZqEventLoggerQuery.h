#pragma once

#include <core/store/events/SystemEventSeverity.h>

#include <cstdint>

// Which events a listing returns.
struct ZqEventLoggerQuery {
  SystemEventSeverity minSeverity = SystemEventSeverity::Debug;  // events below it are left out
  int64_t maxCount = -1;                                         // most events returned; negative: no limit
  bool includeCleared = false;                                   // false leaves out events up to the cleared time
};
