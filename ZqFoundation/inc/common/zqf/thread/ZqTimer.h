#pragma once

#include <zqf/thread/ZqTimerInternal.h>
#include <zqf/time/ZqTimeInterval.h>

#include <functional>

// Runs a function once or repeatedly after an interval on the "Internal" pool. Armed at
// construction; cancelled by CancelTimer or destruction, which wait for a call in progress.
class ZqTimer : public ZqTimerInternal {
 public:
  // The interval is taken in whole microseconds (rounded toward zero).
  ZqTimer(ZqTimeInterval interval, std::function<void()> function, bool repeat);
};
