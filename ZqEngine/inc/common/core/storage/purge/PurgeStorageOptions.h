#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <optional>

// The two criteria of automatic purging; either, both or none may be set. A plain value.
struct PurgeStorageOptions {
  // Purge while the available storage is at or below this many gigabytes (of 2^30 bytes).
  std::optional<int64_t> onAvailableStorage;
  // Purge recordings older than this many hours.
  std::optional<int64_t> onRecordingAge;

  static constexpr int64_t kBytesPerGigabyte = 1'073'741'824;
  static constexpr int64_t kNanosecondsPerHour = 3'600'000'000'000;

  // The threshold in bytes and the age in nanoseconds; none when the option is not set.
  std::optional<int64_t> AvailableStorageBytes() const;
  std::optional<int64_t> RecordingAgeNanoseconds() const;
  // Throws std::invalid_argument when a set option does not fit a signed 64-bit count in bytes
  // or nanoseconds ("PurgeStorageOptions: onAvailableStorage of <n> GB does not fit a 64-bit byte
  // count", "... onRecordingAge of <n> h does not fit a 64-bit nanosecond count").
  void CheckRange() const;

  bool operator==(const PurgeStorageOptions&) const = default;
};

// The key-value form of the options: "onAvailableStorage" and then "onRecordingAge", each only
// when set (numbers); nothing set gives an empty list.
class PurgeStorageSerializer {
 public:
  static ZqKeyValueList SerializePurgeOptions(const PurgeStorageOptions& options);
  // Each key present is read with ZqValue::GetInt (its errors pass on); other keys are ignored.
  static PurgeStorageOptions DeserializePurgeOptions(const ZqKeyValueList& list);
};
