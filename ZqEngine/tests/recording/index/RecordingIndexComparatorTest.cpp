/*
 * Checks how index keys sort and how their parts are read back. The comparator's key builders, and
 * Key for prefixes and lengths they do not make here, produce raw byte strings that the first test
 * hands to Compare in pairs. Keys go by table, then by start time, then by the remaining bytes,
 * and malformed or unknown keys come after the four tables. The other two tests take keys apart
 * again and expect an accessor to throw when the key belongs to a different table.
 */
#include <core/recording/index/RecordingIndexComparator.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Table = RecordingIndexComparator::Table;

// The prefix goes in low byte first, so Key(5, "a") gives the bytes 05 00 61. push_back keeps a
// zero byte, where a C string literal turned into a std::string would end.
std::string Key(uint16_t prefix, const std::string& rest) {
  std::string key;
  key.push_back(static_cast<char>(prefix & 0xff));
  key.push_back(static_cast<char>(prefix >> 8));
  return key + rest;
}

TEST(RecordingIndexComparator, OrdersKeysByTableThenTimeThenBytes) {
  struct Case {
    const char* what;
    std::string smaller;
    std::string larger;
  };
  const ZqTimestamp t(5'000'000'000LL);
  // Where two keys differ in time, the smaller one carries the larger identifier and path, so a
  // comparison that skipped the time would fail. Read as unsigned, -1 would sort after 0. Read as
  // a signed char, 0xc3 is -61 and would sort before 'a', which is 97.
  const std::vector<Case> cases = {
      {"start-time table before source files", RecordingIndexComparator::StartTimeKey(ZqTimestamp(INT64_MAX), "z", "z"),
       RecordingIndexComparator::NameKey(Table::SourceFile, "a")},
      {"source files before attributes", RecordingIndexComparator::NameKey(Table::SourceFile, "z"),
       RecordingIndexComparator::NameKey(Table::SourceAttributes, "a")},
      {"attributes before thumbnails", RecordingIndexComparator::NameKey(Table::SourceAttributes, "z"),
       RecordingIndexComparator::NameKey(Table::Thumbnail, "a")},
      {"earlier start first", RecordingIndexComparator::StartTimeKey(ZqTimestamp(1LL), "z", "z"),
       RecordingIndexComparator::StartTimeKey(ZqTimestamp(256LL), "a", "a")},
      {"a time before 1970 before later times", RecordingIndexComparator::StartTimeKey(ZqTimestamp(-1LL), "z", "z"),
       RecordingIndexComparator::StartTimeKey(ZqTimestamp(0LL), "a", "a")},
      {"equal times by identifier", RecordingIndexComparator::StartTimeKey(t, "aa", "x"),
       RecordingIndexComparator::StartTimeKey(t, "ab", "x")},
      {"the seek key before every key of its time", RecordingIndexComparator::StartTimeSeekKey(t),
       RecordingIndexComparator::StartTimeKey(t, "", "a")},
      {"a name before its extension", RecordingIndexComparator::NameKey(Table::SourceFile, "rec"),
       RecordingIndexComparator::NameKey(Table::SourceFile, "rec.vel")},
      {"bytes compare unsigned", RecordingIndexComparator::NameKey(Table::SourceFile, "a"),
       RecordingIndexComparator::NameKey(Table::SourceFile, "\xc3\xa4")},
      {"unknown prefix after the four tables", RecordingIndexComparator::NameKey(Table::Thumbnail, "z"), Key(5, "a")},
      {"prefix 0 after the four tables", RecordingIndexComparator::NameKey(Table::Thumbnail, "z"), Key(0, "")},
      {"a one-byte key after the four tables", RecordingIndexComparator::NameKey(Table::Thumbnail, "z"),
       std::string(1, '\x01')},
      {"a truncated start-time key after the four tables", RecordingIndexComparator::NameKey(Table::Thumbnail, "z"),
       Key(1, "abc")},
      {"unknown keys among themselves by bytes", Key(9, "a"), Key(9, "b")},
  };
  for (const Case& c : cases) {
    // Both directions and the equal case are checked because LevelDB depends on Compare giving
    // consistent signs.
    EXPECT_LT(RecordingIndexComparator::Compare(c.smaller, c.larger), 0) << c.what;
    EXPECT_GT(RecordingIndexComparator::Compare(c.larger, c.smaller), 0) << c.what;
    EXPECT_EQ(RecordingIndexComparator::Compare(c.smaller, c.smaller), 0) << c.what;
  }
}

TEST(RecordingIndexComparator, ReadsTheKeyPartsBack) {
  // The key is a 2-byte prefix and an 8-byte time, then 8 characters of identifier and 16 digits
  // for the path, 34 bytes in all. The path is present as a hash alone, so it cannot be read back
  // from this key.
  const std::string key = RecordingIndexComparator::StartTimeKey(ZqTimestamp(-42LL), "ab12cd34", "rec.vel");
  EXPECT_EQ(RecordingIndexComparator::GetStartTimeFromKey(key), ZqTimestamp(-42LL));
  EXPECT_EQ(RecordingIndexComparator::GetIdentifierFromKey(key), "ab12cd34");
  // The SHA-1 of "rec.vel", first 16 hexadecimal digits.
  EXPECT_EQ(key.size(), 10u + 8u + 16u);
  EXPECT_EQ(RecordingIndexComparator::GetPathFromKey(RecordingIndexComparator::NameKey(Table::Thumbnail, "rec.vel")),
            "rec.vel");
}

TEST(RecordingIndexComparator, RefusesToReadPartsOfAnotherTable) {
  const std::string nameKey = RecordingIndexComparator::NameKey(Table::SourceFile, "a");
  const std::string timeKey = RecordingIndexComparator::StartTimeSeekKey(ZqTimestamp(1LL));
  // These strings are compared whole and hold the accessor's signature, so they are tied to its
  // name and parameter type.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { RecordingIndexComparator::GetStartTimeFromKey(nameKey); }),
            "ZqTimestamp RecordingIndexComparator::GetStartTimeFromKey(const leveldb::Slice &) const key prefix "
            "assertion failed.");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { RecordingIndexComparator::GetIdentifierFromKey(nameKey); }),
            "std::string RecordingIndexComparator::GetIdentifierFromKey(const leveldb::Slice &) const key prefix "
            "assertion failed.");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { RecordingIndexComparator::GetPathFromKey(timeKey); }),
            "std::string RecordingIndexComparator::GetPathFromKey(const leveldb::Slice &) const key prefix assertion "
            "failed.");
}

}  // namespace
