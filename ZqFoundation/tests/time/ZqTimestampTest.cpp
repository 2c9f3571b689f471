/*
 * Checks a timestamp that counts nanoseconds since 1970 in a signed 64-bit number: the texts it
 * writes and reads, timecodes, local time, arithmetic and the wall clock. Most tests run a table
 * through one or two calls, with instants built by At from seconds and nanoseconds. Writing in UTC
 * covers the whole 64-bit span, while reading must refuse calendar dates that do not fit into it.
 * The ISO reader also turns the second 2038-01-19T03:14:07 into DistantFuture(), so texts in that
 * second do not round-trip.
 */
#include <zqf/time/ZqDateTime.h>
#include <zqf/time/ZqTimestamp.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedWallClock.h"
#include "time/ZqTimeTestSupport.h"

#include <gtest/gtest.h>
#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_timestamp_test {

namespace {

constexpr long long kNs = 1000000000LL;
constexpr long long k2024 = 1704067200LL;        // 2024-01-01T00:00:00Z
constexpr long long k20240305 = 1709622489LL;    // 2024-03-05T07:08:09Z
constexpr long long k2038Second = 2147483647LL;  // 2038-01-19T03:14:07Z

// The product has to fit into 64 bits, which limits seconds to about 9.2 billion on either side of
// 1970, that is, to the years 1677 to 2262.
ZqTimestamp At(long long seconds, long long nanoseconds = 0) { return ZqTimestamp(seconds * kNs + nanoseconds); }

// Begins with the quote that closes the refused text, so a test only puts the prefix and the text
// in front of it.
const std::string kIsoMessageTail = "' does not match format YYYY-MM-DDTHH:MM:SS.mmmuuunnnZ or YYYY-MM-DDTHH:MM:SSZ";

TEST(ZqTimestampTest, WritesDisplayFormWithTruncatedFraction) {
  struct Case {
    long long nanoseconds;
    int digits;
    bool appendZone;
    const char* expected;
  };
  // A digit count below 0 acts as 0 and one above 9 as 9. The fraction is cut, not rounded, so
  // 999999999 ns with three digits gives .999. Before 1970 the second is rounded down and the
  // fraction stays positive: -1 ns is second -1 plus 999999999 ns. LLONG_MIN is included because
  // it has no positive counterpart, so code that negates it would overflow.
  const std::vector<Case> cases = {
      {-1, 9, false, "1969/12/31 23:59:59.999999999"},
      {-1, 0, false, "1969/12/31 23:59:59"},
      {-kNs, 3, false, "1969/12/31 23:59:59.000"},
      {999999999, 3, false, "1970/01/01 00:00:00.999"},
      {k20240305 * kNs + 123456789, 3, false, "2024/03/05 07:08:09.123"},
      {k20240305 * kNs + 123456789, 6, true, "2024/03/05 07:08:09.123456 UTC"},
      {k20240305 * kNs + 123456789, 1, false, "2024/03/05 07:08:09.1"},
      {k20240305 * kNs + 123456789, -3, true, "2024/03/05 07:08:09 UTC"},
      {k20240305 * kNs + 123456789, 12, false, "2024/03/05 07:08:09.123456789"},
      {LLONG_MIN, 9, false, "1677/09/21 00:12:43.145224192"},
      {LLONG_MAX, 9, false, "2262/04/11 23:47:16.854775807"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqTimestamp(c.nanoseconds).GetFormattedString(c.digits, false, c.appendZone), c.expected)
        << c.nanoseconds << " with " << c.digits << " digits";
  }
  EXPECT_EQ(static_cast<std::string>(At(k20240305, 5)), "2024/03/05 07:08:09.000000005");
}

TEST(ZqTimestampTest, WritesIsoAndFileNameForms) {
  struct Case {
    ZqTimestamp timestamp;
    int digits;
    const char* iso;
    const char* fileName;
  };
  // DistantPast() is the epoch itself and not the smallest value, so -1 ns lies before it. In the
  // file name form the colons, which Windows does not allow in file names, become dots, and UTC
  // takes the place of Z.
  const std::vector<Case> cases = {
      {ZqTimestamp::DistantPast(), 0, "1970-01-01T00:00:00Z", "1970-01-01T00.00.00UTC"},
      {At(k20240305, 123456789), 3, "2024-03-05T07:08:09.123Z", "2024-03-05T07.08.09.123UTC"},
      {At(k20240305, 123456789), 9, "2024-03-05T07:08:09.123456789Z", "2024-03-05T07.08.09.123456789UTC"},
      {ZqTimestamp(-1LL), 9, "1969-12-31T23:59:59.999999999Z", "1969-12-31T23.59.59.999999999UTC"},
      {ZqTimestamp::DistantFuture(), 9, "2262-04-11T23:47:16.854775807Z", "2262-04-11T23.47.16.854775807UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.timestamp.ToIso8601(c.digits), c.iso);
    EXPECT_EQ(c.timestamp.ToFileNameFriendlyUtcString(c.digits), c.fileName);
  }
  std::ostringstream stream;
  // The stream operator writes the ISO form with all nine digits.
  stream << At(k2024, 5);
  EXPECT_EQ(stream.str(), "2024-01-01T00:00:00.000000005Z");
}

// Instants from 2038-01-19T03:14:07Z on are written as they are, not as that second.
TEST(ZqTimestampTest, WritesTrueIsoTimeFrom2038On) {
  struct Case {
    ZqTimestamp timestamp;
    const char* iso0;
    const char* iso9;
  };
  // k2038Second is the largest number of seconds that a signed 32-bit integer holds. The rows
  // cross that border and go on to the end of the 64-bit span, where a conversion through 32 bits
  // would show.
  const std::vector<Case> cases = {
      {At(k2038Second), "2038-01-19T03:14:07Z", "2038-01-19T03:14:07.000000000Z"},
      {At(k2038Second, 250000000), "2038-01-19T03:14:07Z", "2038-01-19T03:14:07.250000000Z"},
      {At(k2038Second + 1), "2038-01-19T03:14:08Z", "2038-01-19T03:14:08.000000000Z"},
      {At(4102444800LL, 7), "2100-01-01T00:00:00Z", "2100-01-01T00:00:00.000000007Z"},
      {ZqTimestamp::DistantFuture(), "2262-04-11T23:47:16Z", "2262-04-11T23:47:16.854775807Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.timestamp.ToIso8601(0), c.iso0);
    EXPECT_EQ(c.timestamp.ToIso8601(9), c.iso9);
  }
}

TEST(ZqTimestampTest, IsoFormRoundTripsEveryInstantOutsideThe2038Second) {
  // The two instants around k2038Second are the nearest tested neighbours of the special second:
  // one nanosecond before it begins, and the moment it is over.
  const std::vector<ZqTimestamp> instants = {
      ZqTimestamp::DistantFuture(),   ZqTimestamp(LLONG_MIN), ZqTimestamp(-1LL),           ZqTimestamp::DistantPast(),
      At(k2038Second - 1, 999999999), At(k2038Second + 1),    At(4102444800LL, 123456789),
  };
  for (const ZqTimestamp& t : instants) {
    EXPECT_EQ(ZqTimestamp::FromIso8601String(t.ToIso8601(9)), t) << t.ToIso8601(9);
  }
  // Older writers stored DistantFuture() as the second 2038-01-19T03:14:07: any text in that
  // second still reads as DistantFuture().
  EXPECT_EQ(ZqTimestamp::FromIso8601String(At(k2038Second, 250000000).ToIso8601(9)), ZqTimestamp::DistantFuture());
}

TEST(ZqTimestampTest, ReadsIsoForm) {
  struct Case {
    const char* text;
    ZqTimestamp expected;
  };
  // Two-digit times are not checked against the clock but added to midnight, so hour 24 is the
  // next day and 99:99:99 is 99 hours, 99 minutes and 99 seconds later. A fraction beyond nine
  // digits is rounded: a tenth digit of 4 leaves 123456789, a 5 makes it 123456790, and eleven
  // nines carry into the next second.
  const std::vector<Case> cases = {
      {"2024-01-01T00:00:00Z", At(k2024)},
      {"2024-01-01T00:00:00.Z", At(k2024)},
      {"2024-01-01T00:00:00.5Z", At(k2024, 500000000)},
      {"2024-01-01T24:00:00Z", At(k2024 + 86400)},
      {"2024-01-01T00:00:99Z", At(k2024 + 99)},
      {"2024-01-01T99:99:99Z", At(k2024 + 99 * 3600 + 99 * 60 + 99)},
      {"2024-01-01T00:00:00.1234567894Z", At(k2024, 123456789)},
      {"2024-01-01T00:00:00.1234567895Z", At(k2024, 123456790)},
      {"2024-01-01T00:00:00.99999999999Z", At(k2024 + 1)},
      {"2024-02-29T00:00:00Z", At(k2024 + 59 * 86400)},
      {"1969-12-31T23:59:59.999999999Z", ZqTimestamp(-1LL)},
      {"2100-01-01T00:00:00Z", At(4102444800LL)},
      {"2038-01-19T03:14:06.999999999Z", At(k2038Second - 1, 999999999)},
      {"2038-01-19T03:14:07Z", ZqTimestamp::DistantFuture()},
      {"2038-01-19T03:14:07.250Z", ZqTimestamp::DistantFuture()},
      {"2038-01-19T03:14:06.9999999999Z", At(k2038Second)},
      {"2038-01-19T03:14:08Z", At(k2038Second + 1)},
      {"2262-04-11T23:47:16.854775807Z", ZqTimestamp::DistantFuture()},
      {"1677-09-21T00:12:43.145224192Z", ZqTimestamp(LLONG_MIN)},
  };
  // The special second is recognised by the whole seconds in the text, before the fraction is
  // added. So 03:14:06.9999999999 rounds up to At(k2038Second) and stays an ordinary instant,
  // while 03:14:07.250 becomes DistantFuture().
  for (const Case& c : cases) {
    EXPECT_EQ(ZqTimestamp::FromIso8601String(c.text), c.expected) << c.text;
  }
}

TEST(ZqTimestampTest, RefusesIsoTextsWithExactErrors) {
  struct Case {
    const char* text;
    const char* outOfRange;  // nullptr: the format message
  };
  // A text of the wrong shape gets the format message with the text quoted; one of the right shape
  // but with an impossible date gets the calendar's message. February 30 is within 1..31 and so
  // fails on the length of its month, while January 32 fails on the range itself.
  const std::vector<Case> cases = {
      {"2024-01-01T00:00:005Z", nullptr},
      {"2024-01-01T00:00:00", nullptr},
      {"2024-01-01T00:00:00ZZ", nullptr},
      {"2024-01-01 00:00:00Z", nullptr},
      {"2024-1-01T00:00:00Z", nullptr},
      {"2024-01-01T00:00:00.5xZ", nullptr},
      {"2024-01-01T00:00:00+01:00", nullptr},
      {"", nullptr},
      {"2024-02-30T00:00:00Z", "Day of month is not valid for year"},
      {"2023-02-29T00:00:00Z", "Day of month is not valid for year"},
      {"1399-01-01T00:00:00Z", "Year is out of valid range: 1400..9999"},
      {"2024-13-01T00:00:00Z", "Month number is out of range 1..12"},
      {"2024-00-01T00:00:00Z", "Month number is out of range 1..12"},
      {"2024-01-32T00:00:00Z", "Day of month value is out of range 1..31"},
      {"2024-01-00T00:00:00Z", "Day of month value is out of range 1..31"},
  };
  for (const Case& c : cases) {
    ZqTimestamp t;
    if (c.outOfRange == nullptr) {
      EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { t.FromIso8601(c.text); }),
                std::string("ZqTimestamp format string '") + c.text + kIsoMessageTail);
    } else {
      EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { t.FromIso8601(c.text); }), c.outOfRange) << c.text;
    }
  }
  // A second point passes the check of the shape and fails only when the fraction is converted to
  // a number, hence the other exception type.
  EXPECT_THROW(ZqTimestamp::FromIso8601String("2024-01-01T00:00:00.5.5Z"), boost::bad_lexical_cast);
}

// The calendar admits years 1400 to 9999; instants outside the 64-bit span fail cleanly.
TEST(ZqTimestampTest, RefusesInstantsOutsideTheSpan) {
  // The first text in each row is one nanosecond beyond an end of the span. The lower end needs
  // care: LLONG_MIN is second -9223372037 plus 145224192 ns, and that second alone, in
  // nanoseconds, does not fit into 64 bits. Whether a text fits can therefore be judged only
  // together with its fraction.
  const std::vector<const char*> texts = {
      "2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:17Z",           "9999-12-31T23:59:59.999Z",
      "1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:42.999999999Z", "1400-01-01T00:00:00Z",
  };
  for (const char* text : texts) {
    const std::string message = ZqErrorText<std::out_of_range>([&] { ZqTimestamp::FromIso8601String(text); });
    EXPECT_EQ(message, std::string("ZqTimestamp text '") + text +
                           "' lies outside the representable range "
                           "1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z");
  }
  // The display form has the same limits; this is the first whole second beyond the upper one.
  EXPECT_THROW(ZqTimestamp(std::string("2262/04/11 23:47:17")), std::out_of_range);
}

TEST(ZqTimestampTest, FailedIsoReadKeepsWholeSecondsOnlyWhenTheFractionFails) {
  ZqTimestamp t(42LL);
  // The calendar refuses the date before anything is stored, so the old value survives.
  EXPECT_THROW(t.FromIso8601("2024-02-30T00:00:00.5Z"), std::out_of_range);
  EXPECT_EQ(t, ZqTimestamp(42LL));
  // Here the date and time are valid and already stored when the fraction fails, so t is left at
  // the whole second. A caller that catches the exception cannot count on the old value.
  EXPECT_THROW(t.FromIso8601("2024-01-01T00:00:00.5.5Z"), boost::bad_lexical_cast);
  EXPECT_EQ(t, At(k2024));
  t = ZqTimestamp(42LL);
  // The surplus digit stands where the fraction would begin, so this format error also comes after
  // the whole seconds were stored.
  EXPECT_THROW(t.FromIso8601("2024-01-01T00:00:005Z"), std::invalid_argument);
  EXPECT_EQ(t, At(k2024));
}

TEST(ZqTimestampTest, ReadsDisplayForm) {
  EXPECT_EQ(ZqTimestamp(std::string("2024/03/05 07:08:09.123456789")), At(k20240305, 123456789));
  EXPECT_EQ(ZqTimestamp(std::string("2024/03/05 07:08:09")), At(k20240305));
  // A point without digits after it counts as no fraction, and hour 24 runs into the next day, as
  // in the ISO form.
  EXPECT_EQ(ZqTimestamp(std::string("2024/01/01 24:00:00.")), At(k2024 + 86400));
  // No 2038 special case in the display form.
  EXPECT_EQ(ZqTimestamp(std::string("2038/01/19 03:14:07.5")), At(k2038Second, 500000000));
  const ZqTimestamp t = At(k20240305, 987654321);
  // The conversion to std::string writes nine digits and no zone, which is just what this
  // constructor reads, so nothing is lost.
  EXPECT_EQ(ZqTimestamp(static_cast<std::string>(t)), t);

  // The zone that GetFormattedString can append is refused here, so only text written without it
  // can be read back.
  for (const char* text :
       {"2024/01/01 00:00:00 UTC", "2024-01-01 00:00:00", "2024/01/01T00:00:00", "2024/01/01 00:00:005"}) {
    EXPECT_EQ(
        ZqErrorText<std::invalid_argument>([&] { ZqTimestamp{std::string(text)}; }),
        std::string("ZqTimestamp format string '") + text + "' does not match format YYYY/MM/DD HH:MM:SS.mmmuuunnn");
  }
  EXPECT_EQ(ZqErrorText<std::out_of_range>([] { ZqTimestamp{std::string("2024/04/31 00:00:00")}; }),
            "Day of month is not valid for year");
  EXPECT_THROW(ZqTimestamp(std::string("2024/01/01 00:00:00..")), boost::bad_lexical_cast);
}

TEST(ZqTimestampTest, WritesShortFormWithoutPadding) {
  struct Case {
    ZqTimestamp timestamp;
    const char* expected;
  };
  // Hour, minute and second follow one another without leading zeros, so 345 stands for 03:04:05.
  // The fraction is dropped, as the row with 999999999 ns shows.
  const std::vector<Case> cases = {
      {At(k2024 + 86400 + 3 * 3600 + 4 * 60 + 5), "2024Jan2_345"},
      {At(1732369556LL, 999999999), "2024Nov23_134556"},
      {ZqTimestamp::DistantPast(), "1970Jan1_000"},
      // Without padding, 01:01:11 and 11:01:01 of the same day give the same text.
      {At(k2024 + 3600 + 60 + 11), "2024Jan1_1111"},
      {At(k2024 + 11 * 3600 + 60 + 1), "2024Jan1_1111"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.timestamp.GetShortFormattedString(), c.expected);
  }
}

TEST(ZqTimestampTest, WritesAndReadsHexForm) {
  // The digits are the 64-bit two's complement pattern, padded with zeros to 16 characters, so
  // negative values need no sign.
  EXPECT_EQ(ZqTimestamp(1LL).ToHexString(), "0000000000000001");
  EXPECT_EQ(ZqTimestamp(-1LL).ToHexString(), "ffffffffffffffff");
  EXPECT_EQ(ZqTimestamp::DistantFuture().ToHexString(), "7fffffffffffffff");

  struct Case {
    const char* text;
    long long expected;
  };
  // Only the length is strict. Leading blanks and a sign are accepted, and reading stops at the
  // first character that is not a hex digit: the text ending in fg gives 15, and one without
  // digits gives 0.
  const std::vector<Case> cases = {
      {"00000000000000ff", 255}, {"00000000000000FF", 255},       {"7fffffffffffffff", LLONG_MAX},
      {"ffffffffffffffff", -1},  {"8000000000000000", LLONG_MIN}, {"  -00000000000ff", -255},
      {"  +00000000000ff", 255}, {"00000000000000fg", 15},        {"zzzzzzzzzzzzzzzz", 0},
      {"                ", 0},
  };
  for (const Case& c : cases) {
    // Starting at 7 proves that text without digits really stores 0 and does not just leave the
    // value alone.
    ZqTimestamp t(7LL);
    t.FromHexString(c.text);
    EXPECT_EQ(t.GetNanoSeconds(), c.expected) << c.text;
  }
  for (const ZqTimestamp& t : {ZqTimestamp(-1LL), ZqTimestamp(LLONG_MIN), At(k2024, 5)}) {
    ZqTimestamp back;
    back.FromHexString(t.ToHexString());
    EXPECT_EQ(back, t);
  }
  // One character too few, one too many and none at all.
  for (const char* text : {"000000000000001", "00000000000000001", ""}) {
    ZqTimestamp t;
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { t.FromHexString(text); }),
              "void ZqTimestamp::FromHexString(const std::string &) hex string must be exactly 16 characters,");
  }
}

TEST(ZqTimestampTest, ConvertsTimecodesBothWays) {
  // A timecode counts frames since midnight at 30 per second, so 1.5 s is frame 45.
  EXPECT_EQ(At(k2024 + 1, 500000000).GetAsTimecode(false), 45u);
  EXPECT_EQ(At(k2024 + 13 * 3600 + 45 * 60 + 56).GetAsTimecode(false), 49556u * 30);
  // The fraction's frames round halves away from zero and can reach 30.
  EXPECT_EQ(At(k2024, 990000000).GetAsTimecode(false), 30u);
  // The first argument only selects the UTC day, so its first and last second give the same
  // result. Frame 45 is then 1 s and 15 of 30 frames after midnight.
  for (long long second : {k2024, k2024 + 1, k2024 + 86399}) {
    EXPECT_EQ(ZqTimestamp(static_cast<long>(second), 45u), At(k2024 + 1, 500000000)) << second;
  }
  // One frame is 33333333.3 ns and loses its fraction here. Going back gives 0.99999999 frames,
  // which rounds to 1 again, so the round trip below holds.
  EXPECT_EQ(ZqTimestamp(static_cast<long>(k2024), 1u), At(k2024, 33333333));
  // Second -1 belongs to 1969-12-31, so the day must be rounded down to midnight at -86400 and not
  // toward zero.
  EXPECT_EQ(ZqTimestamp(-1L, 0u), At(-86400));
  // 2591999 is the last frame of a day, 86400 * 30 - 1.
  for (unsigned int timecode : {0u, 1u, 29u, 30u, 45u, 1799u, 2591999u}) {
    EXPECT_EQ(ZqTimestamp(static_cast<long>(k2024 + 500), timecode).GetAsTimecode(false), timecode) << timecode;
  }
}

TEST(ZqTimestampTest, GivesSecondsSinceMidnightAndEpoch) {
  // 13:45:56 is second 49556 of the day, and the quarter second is exact in a double.
  const ZqTimestamp t = At(k2024 + 13 * 3600 + 45 * 60 + 56, 250000000);
  EXPECT_DOUBLE_EQ(t.GetSecondsSinceMidnight(false), 49556.25);
  EXPECT_DOUBLE_EQ(t.GetSecondsSince1970(), 1704116756.25);
  EXPECT_DOUBLE_EQ(t.GetAsDateTime().GetSecondsSince1970(), 1704116756.25);
}

TEST(ZqTimestampTest, UsesLocalTimeWhenAsked) {
  // TZ belongs to the whole process, so this object has to live until the last local conversion of
  // the test and then puts the old zone back.
  ScopedTimeZone zone(kCentralEuropeZone);
  const ZqTimestamp winter = At(k2024, 123000000);
  const ZqTimestamp summer = At(1719792000LL);  // 2024-07-01T00:00:00Z
  EXPECT_EQ(winter.GetFormattedString(3, true, true), "2024/01/01 01:00:00.123 CET");
  EXPECT_EQ(winter.GetFormattedString(0, true, false), "2024/01/01 01:00:00");
  EXPECT_EQ(summer.GetFormattedString(0, true, true), "2024/07/01 02:00:00 CEST");
  EXPECT_EQ(winter.GetFormattedString(0, false, true), "2024/01/01 00:00:00 UTC");
  // Midnight UTC in July is 02:00 local time, so the local timecode counts two hours of frames.
  EXPECT_EQ(summer.GetAsTimecode(true), 2u * 3600 * 30);
  EXPECT_NEAR(winter.GetSecondsSinceMidnight(true), 3600.123, 1e-6);

  const ZqTimestamp before1970(-1LL);
  // Only the local conversion refuses instants before 1970; the same value is written in UTC two
  // lines below.
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { before1970.GetFormattedString(3, true, false); }),
            "Cannot convert dates prior to Jan 1, 1970");
  EXPECT_EQ(before1970.GetFormattedString(3, false, false), "1969/12/31 23:59:59.999");
}

TEST(ZqTimestampTest, ComputesWithSecondsAndIntervals) {
  const ZqTimestamp t = At(k2024);
  // The offset must be turned into nanoseconds before it is added: near 2024 a double counting
  // seconds since 1970 moves in steps of about 240 ns and would swallow 1.5 ns. The offset itself
  // is rounded, to 2 here and to -2 in the next line.
  EXPECT_EQ((t + 1.5e-9).GetNanoSeconds() - t.GetNanoSeconds(), 2);
  EXPECT_EQ((t - 1.5e-9).GetNanoSeconds() - t.GetNanoSeconds(), -2);
  EXPECT_EQ((t + 2.25) - t, ZqTimeInterval(2250000000LL));
  EXPECT_EQ(t + ZqTimeInterval(7LL), ZqTimestamp(t.GetNanoSeconds() + 7));
  EXPECT_EQ(t - ZqTimeInterval(7LL), ZqTimestamp(t.GetNanoSeconds() - 7));
  EXPECT_EQ(t.TimestampOffsetByNanoseconds(-3), ZqTimestamp(t.GetNanoSeconds() - 3));
  // The argument is subtracted from the object, so a later argument gives a negative interval.
  EXPECT_EQ(t.DiffFrom(At(k2024 + 1)), ZqTimeInterval(-kNs));
  ZqTimestamp u = t;
  u += 0.5;
  u -= ZqTimeInterval(kNs / 4);
  u += ZqTimeInterval(1LL);
  u -= 0.25;
  // 0.5 s minus two quarters cancels out exactly, which leaves the single nanosecond.
  EXPECT_EQ(u, ZqTimestamp(t.GetNanoSeconds() + 1));
  EXPECT_TRUE(t < u);
  // Seconds given as a double are truncated toward zero.
  EXPECT_EQ(ZqTimestamp(1.9999999999), ZqTimestamp(1999999999LL));
  // This is -1999999999.9 ns, which the constructor cuts to -1999999999, whereas adding such a
  // double to a timestamp would round it.
  EXPECT_EQ(ZqTimestamp(-1.9999999999), ZqTimestamp(-1999999999LL));
}

TEST(ZqTimestampTest, ReadsTheReplaceableWallClock) {
  // The clock delivers microseconds, so 123456 becomes 123456000 ns and the last three digits are
  // zero.
  ZqScopedWallClock clock(1700000000, 123456);
  EXPECT_EQ(ZqTimestamp::Now(), ZqTimestamp(1700000000123456000LL));
  ZqTimestamp t;
  t.SetToNow();
  EXPECT_EQ(t, ZqTimestamp(1700000000123456000LL));
}

}  // namespace

}  // namespace zq_timestamp_test
