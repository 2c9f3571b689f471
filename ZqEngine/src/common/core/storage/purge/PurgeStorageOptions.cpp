/*
 * Converts the purge limits from gigabytes and hours to bytes and nanoseconds with an overflow
 * check, and writes them to and reads them from a key-value list. An unset limit stays unset
 * throughout.
 */
#include <core/storage/purge/PurgeStorageOptions.h>

#include <zqf/value/ZqValue.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kAvailableStorageKey = "onAvailableStorage";
constexpr const char* kRecordingAgeKey = "onRecordingAge";

// Compares by division, so that the test itself cannot overflow. With a unit of 1000 the largest
// value that fits is 9223372036854775. The unit must be positive.
bool Fits(int64_t value, int64_t unit) {
  return value <= std::numeric_limits<int64_t>::max() / unit && value >= std::numeric_limits<int64_t>::min() / unit;
}

}  // namespace

std::optional<int64_t> PurgeStorageOptions::AvailableStorageBytes() const {
  // An empty result means either no limit or one too large to convert; CheckRange tells the two
  // apart by throwing for the second.
  if (!onAvailableStorage || !Fits(*onAvailableStorage, kBytesPerGigabyte)) return std::nullopt;
  return *onAvailableStorage * kBytesPerGigabyte;
}

std::optional<int64_t> PurgeStorageOptions::RecordingAgeNanoseconds() const {
  if (!onRecordingAge || !Fits(*onRecordingAge, kNanosecondsPerHour)) return std::nullopt;
  return *onRecordingAge * kNanosecondsPerHour;
}

void PurgeStorageOptions::CheckRange() const {
  if (onAvailableStorage && !Fits(*onAvailableStorage, kBytesPerGigabyte)) {
    throw std::invalid_argument("PurgeStorageOptions: onAvailableStorage of " + std::to_string(*onAvailableStorage) +
                                " GB does not fit a 64-bit byte count");
  }
  if (onRecordingAge && !Fits(*onRecordingAge, kNanosecondsPerHour)) {
    throw std::invalid_argument("PurgeStorageOptions: onRecordingAge of " + std::to_string(*onRecordingAge) +
                                " h does not fit a 64-bit nanosecond count");
  }
}

ZqKeyValueList PurgeStorageSerializer::SerializePurgeOptions(const PurgeStorageOptions& options) {
  ZqKeyValueList list;
  // An unset limit writes no key, and reading takes a missing key as unset. Stored as a double,
  // whole numbers are exact up to 2^53.
  if (options.onAvailableStorage) list.Add({kAvailableStorageKey, static_cast<double>(*options.onAvailableStorage)});
  if (options.onRecordingAge) list.Add({kRecordingAgeKey, static_cast<double>(*options.onRecordingAge)});
  return list;
}

// Does not check the range; whoever loads the options has to.
PurgeStorageOptions PurgeStorageSerializer::DeserializePurgeOptions(const ZqKeyValueList& list) {
  PurgeStorageOptions options;
  if (list.HasKey(kAvailableStorageKey)) options.onAvailableStorage = list.Get(kAvailableStorageKey).GetInt();
  if (list.HasKey(kRecordingAgeKey)) options.onRecordingAge = list.Get(kRecordingAgeKey).GetInt();
  return options;
}
