#include "support/ZqScopedWallClock.h"

#include <zqf/log/ZqLog.h>
#include <zqf/numeric/ZqRandom.h>
#include <zqf/text/ZqStringUtils.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

TEST(ZqStringUtilsTest, ReadsTheTrailingNumber) {
  struct Case {
    std::string text;
    int64_t number;
  };
  for (const Case& c :
       std::vector<Case>{{"MA-0042", 42}, {"ab12cd345", 345}, {"12345", 12345}, {"x9223372036854775807", INT64_MAX}}) {
    EXPECT_EQ(ZqStringUtils::GetLastNumberSequenceFromString(c.text), c.number) << c.text;
  }
  for (const char* text : {"MA-42x", "", "-"}) {
    try {
      ZqStringUtils::GetLastNumberSequenceFromString(text);
      FAIL() << "accepted " << text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(),
                   "static int64_t ZqStringUtils::GetLastNumberSequenceFromString(const std::string &)serial number "
                   "match failed");
    }
  }
  EXPECT_THROW(ZqStringUtils::GetLastNumberSequenceFromString("x9223372036854775808"), std::out_of_range);
}

TEST(ZqStringUtilsTest, WritesBytesAsHex) {
  const unsigned char bytes[] = {0x00, 0x0A, 0xFF};
  EXPECT_EQ(ZqStringUtils::GetHexStringFromBinaryData(bytes, 3), "000aff");
  EXPECT_EQ(ZqStringUtils::GetHexStringFromBinaryData(bytes, 0), "");
}

TEST(ZqStringUtilsTest, SplitsAtDelimiters) {
  struct Case {
    std::string text;
    std::string delimiter;
    std::vector<std::string> pieces;
  };
  for (const Case& c : std::vector<Case>{{"a,b,,c", ",", {"a", "b", "", "c"}},
                                         {"", ",", {""}},
                                         {"abc", ",", {"abc"}},
                                         {"a,", ",", {"a", ""}},
                                         {"a::b:::c", "::", {"a", "b", ":c"}},
                                         {"a,b", "", {"a,b"}}}) {
    EXPECT_EQ(ZqStringUtils::Split(c.text, c.delimiter), c.pieces) << c.text << " at " << c.delimiter;
    if (c.delimiter.size() == 1) {
      EXPECT_EQ(ZqStringUtils::Split(c.text, c.delimiter[0]), c.pieces) << c.text;
    }
  }
}

TEST(ZqStringUtilsTest, TrimsWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  for (const Case& c : std::vector<Case>{{" \t\n\v\f\rkey \n value\r\n", "key \n value"},
                                         {"plain", "plain"},
                                         {" \t\r\n", ""},
                                         {"", ""},
                                         {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}}) {
    EXPECT_EQ(ZqStringUtils::Trim(c.text), c.trimmed) << c.text;
  }
}

TEST(ZqStringUtilsTest, ChecksUtf8) {
  struct Case {
    std::string bytes;
    bool allowIncompleteEnd;
    bool valid;
    long long lastValid;
  };
  const std::vector<Case> cases = {
      {"plain\ttext\r\n", false, true, 11},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xB5", false, true, 5},  // ä € 🎵
      {"ab\x08", false, false, 1},                               // backspace
      {std::string("\xC0\x80", 2), false, false, 0},             // overlong
      {"\xED\xA0\x80", false, false, 0},                         // surrogate
      {"x\xE2\x82", false, false, 0},                            // cut three-byte character
      {"x\xE2\x82", true, true, 0},
      // Invalid sequences within the last three bytes pass when the end may be incomplete ...
      {"ab\x08", true, true, 1},
      {std::string("a\xC0\x80", 3), true, true, 0},
      {"\xED\xA0\x80", true, true, 0},
      // ... but not with four bytes or more from their first byte on.
      {"\x08xyz", true, false, 0},
      {"\xED\xA0\x80z", true, false, 0},
      {std::string("ok\0\xFF", 4), false, true, 1},  // a 0 byte ends the check
  };
  for (const Case& c : cases) {
    long long lastValid = -1;
    EXPECT_EQ(ZqStringUtils::IsValidUtf8(c.bytes.data(), static_cast<long long>(c.bytes.size()), c.allowIncompleteEnd,
                                         0, &lastValid),
              c.valid)
        << testing::PrintToString(c.bytes) << " " << c.allowIncompleteEnd;
    EXPECT_EQ(lastValid, c.lastValid) << testing::PrintToString(c.bytes);
  }
  EXPECT_FALSE(ZqStringUtils::IsValidUtf8(nullptr, 0, true, 0, nullptr));
  const std::string text =
      "\xFF"
      "abc";
  long long lastValid = -1;
  EXPECT_TRUE(ZqStringUtils::IsValidUtf8(text.data(), 4, false, 1, &lastValid));
  EXPECT_EQ(lastValid, 3);
}

TEST(ZqStringUtilsTest, LogsTheBytesOfAnInvalidSequence) {
  std::vector<std::string> lines;
  SetCustomLogger([&](ZqPrintLevel, const std::string& text) { lines.push_back(text.substr(text.find("-UTC ") + 5)); });
  const std::string bad = "\xF5\x80\x81\x82 tail";
  const std::string cut = "abcd\xFF";
  EXPECT_FALSE(ZqStringUtils::IsValidUtf8(bad.data(), static_cast<long long>(bad.size()), false, 0, nullptr));
  EXPECT_FALSE(ZqStringUtils::IsValidUtf8(cut.data(), static_cast<long long>(cut.size()), false, 0, nullptr));
  SetCustomLogger(nullptr);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"- WARNING: Invalid utf8: f5 80 81 82", "- WARNING: Invalid utf8: ff 0 0 0"}));
}

TEST(ZqStringUtilsTest, ReplacesEveryByteOutsideWellFormedUtf8) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xA4", "\xF0\x9F\x8E\xA4"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},  // cut at the end
      {"\xE2\x82"
       "x",
       r + r + "x"},                        // cut before another character
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(ZqStringUtils::ReplaceIllFormedUtf8(row.input), row.expected) << row.input;
  }
}

TEST(ZqStringUtilsTest, MatchesAFormOfDigitsHexDigitsAndLiterals) {
  struct Case {
    std::string_view text;
    std::string_view form;
    bool matches;
  };
  const Case cases[] = {
      {"2026-12-31T23.59.07UTC", "9999-99-99T99.99.99UTC", true},
      {"2026-12-31T23.59.07utc", "9999-99-99T99.99.99UTC", false},  // literals keep their case
      {"2026-12-3xT23.59.07UTC", "9999-99-99T99.99.99UTC", false},
      {"2026-12-31T23.59.07UT", "9999-99-99T99.99.99UTC", false},    // shorter
      {"2026-12-31T23.59.07UTCX", "9999-99-99T99.99.99UTC", false},  // longer
      {"_0a9f3c1e.zql", "_xxxxxxxx.zql", true},
      {"_0A9F3C1E.zql", "_xxxxxxxx.zql", false},  // upper-case hexadecimal digits
      {"_0a9g3c1e.zql", "_xxxxxxxx.zql", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqStringUtils::MatchesForm(c.text, c.form), c.matches) << c.text << " / " << c.form;
  }
}

TEST(ZqStringUtilsTest, DrawsRandomStringsFromTheClockSeededGenerator) {
  // The first use seeds the shared generator with the low 32 bits of the clock's nanoseconds.
  const std::string first = [] {
    ZqScopedWallClock clock(1715933350, 123456);
    return ZqStringUtils::GenerateRandomString(16);
  }();
  ZqRandom reference(static_cast<unsigned int>(1715933350123456000ULL));
  std::string expected;
  for (int i = 0; i < 16; ++i) {
    expected += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"[reference.NextInt(0, 61)];
  }
  EXPECT_EQ(first, expected);
  EXPECT_EQ(ZqStringUtils::GenerateRandomString(0), "");

  std::vector<std::set<std::string>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& set : drawn) {
    threads.emplace_back([&set] {
      for (int i = 0; i < 200; ++i) {
        set.insert(ZqStringUtils::GenerateRandomString(12));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<std::string> all;
  for (const auto& set : drawn) {
    all.insert(set.begin(), set.end());
  }
  EXPECT_EQ(all.size(), 800u);
}

}  // namespace
