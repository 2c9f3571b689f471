#pragma once

#include <cstdint>
#include <functional>

// The wall clock that timestamps and date-times read. Tests may replace it.
class ZqWallClock {
 public:
  struct Reading {
    int64_t seconds = 0;       // since the epoch
    int64_t microseconds = 0;  // 0 to 999999
  };

  // The current reading: gettimeofday, or the installed test source.
  static Reading Now();

  // Installs a replacement source for the whole process; an empty function restores the
  // system clock. Meant for tests.
  static void SetSourceForTesting(std::function<Reading()> source);
};
