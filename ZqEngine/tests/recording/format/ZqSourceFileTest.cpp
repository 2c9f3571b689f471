/*
 * Tests how a source file record turns into a key-value list and back, and how two records are
 * ordered and compared. The list tests write a record with AsList, rebuild it through the
 * constructor that takes a list, and check the defaults and the errors on the way. The comparison
 * tests start from records that differ in one or two fields, because ordering and equality look at
 * different fields. The tests share no state, so they can run in any order.
 */
#include <core/recording/format/ZqSourceFile.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq_source_file_test {

namespace {

// Fixes type, host, identifier and a last-modified time of 7, so that two records made here can
// differ in path and times alone.
ZqSourceFile File(const std::string& path, long long startNs, long long endNs) {
  return ZqSourceFile(ZqSourceType::ZqlArrayRecording, "host", path, "id", ZqTimestamp(startNs), ZqTimestamp(endNs),
                      ZqTimestamp(7LL));
}

// Collects the keys in iteration order, so comparing the result checks their order as well as
// their presence.
std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (auto it = list.Begin(); it != list.End(); ++it) {
    keys.push_back(it->Key());
  }
  return keys;
}

TEST(ZqSourceFileTest, ListFormHoldsSevenKeysInOrderAndReadsBack) {
  ZqSourceFile empty;
  // EncryptedFile is not the type that a list without a "type" key yields, so a type lost on the
  // way would show up below.
  empty.type = ZqSourceType::EncryptedFile;
  const ZqKeyValueList list = empty.AsList();
  EXPECT_EQ(Keys(list),
            (std::vector<std::string>{"type", "host", "filePath", "uniqueIdentifier", "start", "end", "lastModified"}));
  const ZqSourceFile back(list);
  EXPECT_EQ(back.type, ZqSourceType::EncryptedFile);
  EXPECT_EQ(back.host, ZqPlatform::GetInstance()->GetHostname());
  EXPECT_EQ(back.filePath, "");
  EXPECT_EQ(back.uniqueIdentifier, "");
  EXPECT_EQ(back.start, ZqTimestamp(0LL));
  EXPECT_EQ(back.end, ZqTimestamp(0LL));
  EXPECT_EQ(back.lastModified, ZqTimestamp(0LL));

  const ZqSourceFile full(ZqSourceType::OtherAudioFile, "far", "/r/a.vel", "u1", ZqTimestamp(5LL), ZqTimestamp(9LL),
                          ZqTimestamp(3LL));
  const ZqSourceFile copy(full.AsList());
  // Type and host need their own checks: equality ignores both, so the comparison of the whole
  // records would pass even if they were lost.
  EXPECT_EQ(copy.type, ZqSourceType::OtherAudioFile);
  EXPECT_EQ(copy.host, "far");
  EXPECT_EQ(copy, full);
}

TEST(ZqSourceFileTest, ListWithoutOptionalKeysTakesTheDefaults) {
  // Leaves out type, host and lastModified, the keys that have defaults. The additional key
  // "other" is ignored rather than refused.
  const ZqSourceFile file(ZqKeyValueList{{"filePath", ZqValue("/a")},
                                         {"uniqueIdentifier", ZqValue("x")},
                                         {"start", ZqValue(ZqTimestamp(1LL))},
                                         {"end", ZqValue(ZqTimestamp(2LL))},
                                         {"other", ZqValue(1.0)}});
  EXPECT_EQ(file.type, ZqSourceType::ZqlArrayRecording);
  EXPECT_EQ(file.host, ZqPlatform::GetInstance()->GetHostname());
  EXPECT_EQ(file.lastModified, ZqTimestamp(0LL));
}

TEST(ZqSourceFileTest, RefusesUnknownTypeNamesAndMissingKeys) {
  const ZqKeyValueList base{{"filePath", ZqValue("/a")},
                            {"uniqueIdentifier", ZqValue("x")},
                            {"start", ZqValue(ZqTimestamp(1LL))},
                            {"end", ZqValue(ZqTimestamp(2LL))}};
  struct Case {
    const char* name;
    ZqKeyValueList list;
    std::string thrown;
  };
  // The base list is complete without a type, so the added name alone causes the error. Type names
  // are matched in their exact case.
  ZqKeyValueList lowerCase = base;
  lowerCase.Add({"type", ZqValue("zqlArrayRecording")});
  std::vector<Case> cases{{"type differing in case", lowerCase, "out_of_range: bimap<>: invalid key"}};
  for (const char* key : {"filePath", "uniqueIdentifier", "start", "end"}) {
    // Each round starts from a fresh copy of the base list, so one required key is missing at a
    // time and the error has to name that key.
    ZqKeyValueList missing = base;
    missing.Remove(key);
    cases.push_back({key, missing, std::string("invalid_argument: ZqKeyValueList::Get() Invalid key: ") + key});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZqThrownText([&] { ZqSourceFile file(c.list); }), c.thrown);
  }
  ZqSourceFile outOfRange;
  // The type lookup fails in this direction too: a value that has no name makes AsList throw
  // instead of writing a list without a type.
  outOfRange.type = static_cast<ZqSourceType>(0);
  EXPECT_EQ(ZqThrownText([&] { outOfRange.AsList(); }), "out_of_range: bimap<>: invalid key");
}

TEST(ZqSourceFileTest, OrderAndEqualityTakeTheirOwnFields) {
  const ZqSourceFile a = File("/a", 1, 5);
  const ZqSourceFile b = File("/b", 1, 5);
  // With equal times neither record comes before the other, yet they are not equal. A std::set
  // ordered by this operator would therefore keep just one of the two.
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a == b);
  // The start decides first and the end breaks a tie: (1, 4) comes before (1, 5), and (0, 9) comes
  // before (1, 5) although it ends later.
  EXPECT_TRUE(File("/a", 1, 4) < a);
  EXPECT_TRUE(File("/a", 0, 9) < a);

  // Type and host lie outside equality, while the last-modified time and the end, changed one at a
  // time below, lie inside it.
  ZqSourceFile otherKind = a;
  otherKind.type = ZqSourceType::OtherVideoFile;
  otherKind.host = "elsewhere";
  EXPECT_TRUE(otherKind == a);
  ZqSourceFile changed = a;
  changed.lastModified = ZqTimestamp(8LL);
  EXPECT_FALSE(changed == a);
  changed = a;
  changed.end = ZqTimestamp(6LL);
  EXPECT_FALSE(changed == a);
}

}  // namespace

}  // namespace zq_source_file_test
