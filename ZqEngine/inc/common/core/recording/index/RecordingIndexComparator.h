#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <string>
#include <string_view>

// The order and the key layout of the recording index. Every key starts with a 16-bit table
// prefix (little-endian); the rest depends on the table:
//   1 start time: bytes 2-9 the start in signed 64-bit nanoseconds (little-endian), then the
//     recording's unique identifier and the first 16 hexadecimal digits of the SHA-1 of its
//     record name; the value is the record name;
//   2 source file, 3 source attributes, 4 thumbnail: from byte 2 the record name.
// The database stores the name "RecordingIndexComparator" and refuses to open under a
// comparator of another name, so the name and this order are part of the file format.
class RecordingIndexComparator {
 public:
  static constexpr const char* kName = "RecordingIndexComparator";

  enum class Table : uint16_t {
    StartTime = 1,
    SourceFile = 2,
    SourceAttributes = 3,
    Thumbnail = 4,
  };

  // Tables in prefix order. Within the start-time table by start time (as a signed number),
  // then the bytes from byte 10 on; within the other tables by the record name. Bytes compare
  // unsigned, a key that is a prefix of the other first. Never throws: keys of another prefix
  // (or too short for theirs) sort after the four tables, by their bytes.
  static int Compare(std::string_view a, std::string_view b);

  // The key of a recording in the start-time table.
  static std::string StartTimeKey(ZqTimestamp start, const std::string& uniqueIdentifier,
                                  const std::string& recordName);
  // The first ten bytes of a start-time key: it sorts before every stored key of that time.
  static std::string StartTimeSeekKey(ZqTimestamp start);
  // The key of a record name in one of the tables keyed by name.
  static std::string NameKey(Table table, const std::string& recordName);

  // The table prefix; none (0) for a key shorter than two bytes.
  static uint16_t GetPrefix(std::string_view key);
  // Readers of a key's parts. Throw std::runtime_error with the operation's text and " key
  // prefix assertion failed." for a key of another table.
  static ZqTimestamp GetStartTimeFromKey(std::string_view key);
  static std::string GetIdentifierFromKey(std::string_view key);
  static std::string GetPathFromKey(std::string_view key);
};
