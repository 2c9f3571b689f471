/*
 * Converts between seconds as doubles and the whole nanoseconds in which a stamp is held.
 */
#include <shell/timeline/ZQLStreamTimestamp.h>

#include <cmath>

// Cuts towards zero, whereas timestampByAddingTimeInterval rounds to the nearest nanosecond.
ZQLStreamTimestamp ZQLStreamTimestamp::stampFromDate(double secondsSince1970) {
  return ZQLStreamTimestamp(static_cast<int64_t>(std::trunc(secondsSince1970 * 1e9)));
}

ZQLStreamTimestamp ZQLStreamTimestamp::timestampByAddingTimeInterval(double seconds) const {
  return ZQLStreamTimestamp(mNanoseconds + static_cast<int64_t>(std::llround(seconds * 1e9)));
}

double ZQLStreamTimestamp::timeIntervalSinceTimestamp(const ZQLStreamTimestamp& other) const {
  // Subtracting as integers first keeps nanoseconds that two large doubles would lose.
  return static_cast<double>(mNanoseconds - other.mNanoseconds) * 1e-9;
}

double ZQLStreamTimestamp::date() const { return streamTimestamp().GetSecondsSince1970(); }
