/*
 * Defines the byte layout of recording index keys and the order they sort in. A key starts with a
 * two-byte prefix; prefix 1 is followed by an eight-byte start time, an identifier and a name
 * hash, and prefixes 2 to 4 directly by a name. The key builders, the FromKey readers and Compare
 * all depend on this one layout, so a change to it has to reach all three.
 */
#include <core/recording/index/RecordingIndexComparator.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kPrefixBytes = 2;
constexpr size_t kStartTimeBytes = kPrefixBytes + 8;
constexpr size_t kNameHashDigits = 16;

void AppendPrefix(std::string& key, uint16_t prefix) {
  key.push_back(static_cast<char>(prefix & 0xff));
  key.push_back(static_cast<char>(prefix >> 8));
}

// The key must hold at least kStartTimeBytes bytes; callers check this first, Compare by way of
// Rank.
int64_t ReadTime(std::string_view key) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i) {
    // Without the unsigned char step, a byte such as 0x80 could sign-extend and set all the higher
    // bits of the result.
    bits |= static_cast<uint64_t>(static_cast<unsigned char>(key[kPrefixBytes + i])) << (8 * i);
  }
  return static_cast<int64_t>(bits);
}

int CompareBytes(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  if (common > 0) {
    const int order = std::memcmp(a.data(), b.data(), common);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  // With an equal common part the shorter view sorts first, so "ab" comes before "abc".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Rank of a key's table: the four tables in prefix order, then every other key.
int Rank(std::string_view key) {
  const uint16_t prefix = RecordingIndexComparator::GetPrefix(key);
  // A prefix 1 key too short to hold a start time ranks with the unknown keys, which keeps
  // ReadTime and substr within bounds.
  if (prefix == 1) return key.size() >= kStartTimeBytes ? 1 : 5;
  if (prefix >= 2 && prefix <= 4) return prefix;
  return 5;
}

}  // namespace

uint16_t RecordingIndexComparator::GetPrefix(std::string_view key) {
  // 0 matches no table, so keys of zero or one byte are ordered as plain bytes under rank 5.
  if (key.size() < kPrefixBytes) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(key[0]) | (static_cast<unsigned char>(key[1]) << 8));
}

int RecordingIndexComparator::Compare(std::string_view a, std::string_view b) {
  const int rankA = Rank(a);
  const int rankB = Rank(b);
  if (rankA != rankB) return rankA < rankB ? -1 : 1;
  if (rankA == 5) return CompareBytes(a, b);
  // Times are stored low byte first, so they must be compared as numbers: bytewise, 256 (00 01
  // ...) would sort before 1 (01 00 ...).
  if (rankA == 1) {
    const int64_t timeA = ReadTime(a);
    const int64_t timeB = ReadTime(b);
    if (timeA != timeB) return timeA < timeB ? -1 : 1;
    return CompareBytes(a.substr(kStartTimeBytes), b.substr(kStartTimeBytes));
  }
  return CompareBytes(a.substr(kPrefixBytes), b.substr(kPrefixBytes));
}

// With nothing after the time, this key sorts before every longer key of the same start time, so a
// seek to it lands ahead of them.
std::string RecordingIndexComparator::StartTimeSeekKey(ZqTimestamp start) {
  std::string key;
  key.reserve(kStartTimeBytes);
  AppendPrefix(key, static_cast<uint16_t>(Table::StartTime));
  const auto bits = static_cast<uint64_t>(start.GetNanoSeconds());
  for (size_t i = 0; i < 8; ++i) key.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  return key;
}

std::string RecordingIndexComparator::StartTimeKey(ZqTimestamp start, const std::string& uniqueIdentifier,
                                                   const std::string& recordName) {
  std::string key = StartTimeSeekKey(start);
  key.append(uniqueIdentifier);
  // The hash part has a fixed width and comes last, so GetIdentifierFromKey can cut it off
  // whatever the identifier's length.
  key.append(ZqCryptoUtils::CalculateSHA1(recordName)->HexValue().substr(0, kNameHashDigits));
  return key;
}

std::string RecordingIndexComparator::NameKey(Table table, const std::string& recordName) {
  std::string key;
  key.reserve(kPrefixBytes + recordName.size());
  AppendPrefix(key, static_cast<uint16_t>(table));
  key.append(recordName);
  return key;
}

ZqTimestamp RecordingIndexComparator::GetStartTimeFromKey(std::string_view key) {
  if (GetPrefix(key) != 1 || key.size() < kStartTimeBytes) {
    throw std::runtime_error(
        "ZqTimestamp RecordingIndexComparator::GetStartTimeFromKey(const leveldb::Slice &) const key prefix "
        "assertion failed.");
  }
  return ZqTimestamp(static_cast<long long>(ReadTime(key)));
}

std::string RecordingIndexComparator::GetIdentifierFromKey(std::string_view key) {
  if (GetPrefix(key) != 1 || key.size() < kStartTimeBytes) {
    throw std::runtime_error(
        "std::string RecordingIndexComparator::GetIdentifierFromKey(const leveldb::Slice &) const key prefix "
        "assertion failed.");
  }
  std::string_view rest = key.substr(kStartTimeBytes);
  // A remainder shorter than the hash, such as the empty one of a seek key, is returned unchanged.
  if (rest.size() >= kNameHashDigits) rest.remove_suffix(kNameHashDigits);
  return std::string(rest);
}

std::string RecordingIndexComparator::GetPathFromKey(std::string_view key) {
  const uint16_t prefix = GetPrefix(key);
  if (prefix < 2 || prefix > 4) {
    throw std::runtime_error(
        "std::string RecordingIndexComparator::GetPathFromKey(const leveldb::Slice &) const key prefix assertion "
        "failed.");
  }
  return std::string(key.substr(kPrefixBytes));
}
