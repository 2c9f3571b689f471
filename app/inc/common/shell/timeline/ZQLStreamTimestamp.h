#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

// A stream time of the timeline: nanoseconds since 1970-01-01T00:00:00Z. Every timeline class
// passes these around (stream bounds, the visible window, the marker area, the play-head, tile
// boundaries). A default-made one holds 0 ns. All arithmetic is exact on the 64-bit count, with
// no range check; seconds appear only in the conversions named so. Only
// setNanoSecondsSince1970 changes a value; the shifting operations return new ones.
class ZQLStreamTimestamp {
 public:
  constexpr ZQLStreamTimestamp() = default;
  constexpr explicit ZQLStreamTimestamp(int64_t nanosecondsSince1970) : mNanoseconds(nanosecondsSince1970) {}

  static constexpr ZQLStreamTimestamp stampWithNanoSecondsSince1970(int64_t nanoseconds) {
    return ZQLStreamTimestamp(nanoseconds);
  }
  static constexpr ZQLStreamTimestamp timestampWithStreamTimestamp(ZqTimestamp timestamp) {
    return ZQLStreamTimestamp(timestamp.GetNanoSeconds());
  }
  // A date given as seconds since 1970: times 1e9, truncated toward zero.
  static ZQLStreamTimestamp stampFromDate(double secondsSince1970);

  constexpr ZqTimestamp streamTimestamp() const { return ZqTimestamp(mNanoseconds); }
  constexpr int64_t nanoSecondsSince1970() const { return mNanoseconds; }
  constexpr void setNanoSecondsSince1970(int64_t nanoseconds) { mNanoseconds = nanoseconds; }

  constexpr ZQLStreamTimestamp timestampByAddingTimestampInterval(int64_t nanoseconds) const {
    return ZQLStreamTimestamp(mNanoseconds + nanoseconds);
  }
  // This minus the other, in ns.
  constexpr int64_t timestampIntervalSinceTimestamp(const ZQLStreamTimestamp& other) const {
    return mNanoseconds - other.mNanoseconds;
  }
  // Shifted by round(seconds x 1e9) ns, halves away from zero.
  ZQLStreamTimestamp timestampByAddingTimeInterval(double seconds) const;
  // This minus the other in seconds: the ns difference as a double times 1e-9.
  double timeIntervalSinceTimestamp(const ZQLStreamTimestamp& other) const;
  // Seconds since 1970 (ns x 1e-9), the date form.
  double date() const;

  // -1 when this is earlier, +1 when later, 0 when equal.
  constexpr int compare(const ZQLStreamTimestamp& other) const {
    return mNanoseconds < other.mNanoseconds ? -1 : (mNanoseconds > other.mNanoseconds ? 1 : 0);
  }
  // The count as an unsigned 64-bit value.
  constexpr uint64_t hash() const { return static_cast<uint64_t>(mNanoseconds); }

  constexpr bool operator==(const ZQLStreamTimestamp&) const = default;
  constexpr auto operator<=>(const ZQLStreamTimestamp&) const = default;

 private:
  int64_t mNanoseconds = 0;
};

template <>
struct std::hash<ZQLStreamTimestamp> {
  std::size_t operator()(const ZQLStreamTimestamp& stamp) const noexcept {
    return static_cast<std::size_t>(stamp.hash());
  }
};
