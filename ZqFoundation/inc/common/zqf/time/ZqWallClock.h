#pragma once

#include <cstdint>
#include <functional>

// The wall clock that timestamps and date-times read. Tests may replace it; a simulated unit
// runs it off this machine's clock by an offset (ZqScopedWallClockOffset).
class ZqWallClock {
 public:
  struct Reading {
    int64_t seconds = 0;       // since the epoch
    int64_t microseconds = 0;  // 0 to 999999
  };

  // The current reading: the installed test source, else gettimeofday plus the offset of a living
  // ZqScopedWallClockOffset (none: no offset).
  static Reading Now();
  // gettimeofday alone: this machine's clock, whatever source or offset is in place.
  static Reading MachineNow();

  // Installs a replacement source for the whole process; an empty function restores the
  // system clock. Meant for tests.
  static void SetSourceForTesting(std::function<Reading()> source);
};

// The clock of a handheld unit simulated on this machine, which must not set the machine's
// clock: while it lives the wall clock reads this machine's clock plus an offset that starts at
// 0 and that SetOffset changes. One at a time (a second throws std::logic_error); a test source
// of ZqWallClock takes precedence. SetOffset and GetOffset may be called from any thread.
class ZqScopedWallClockOffset {
 public:
  ZqScopedWallClockOffset();
  // The wall clock is this machine's again.
  ~ZqScopedWallClockOffset();
  ZqScopedWallClockOffset(const ZqScopedWallClockOffset&) = delete;
  ZqScopedWallClockOffset& operator=(const ZqScopedWallClockOffset&) = delete;

  // How far the wall clock runs ahead of this machine's, in microseconds (negative: behind).
  void SetOffset(int64_t microseconds);
  int64_t GetOffset() const;
};
