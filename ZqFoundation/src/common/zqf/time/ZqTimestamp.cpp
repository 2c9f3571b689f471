/*
 * Implements an instant stored as a signed 64-bit count of nanoseconds since 1970, together with
 * its text, hex, timecode and arithmetic forms. Both text parsers run ParseText for the layout and
 * then ReadInto, which validates the date and checks the span in 128-bit arithmetic. Formatting
 * goes the other way: the count is floored to a second, the calendar supplies the fields, and
 * AppendFraction adds the rest. Addition and subtraction work on the count and wrap modulo 2^64.
 */
#include <zqf/time/ZqTimestamp.h>

#include <zqf/time/ZqDateTime.h>
#include <zqf/time/ZqWallClock.h>

#include "zqf/time/ZqCalendar.h"
#include "zqf/time/internal/ZqTimecodeText.h"

#include <boost/lexical_cast.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace cal = zqf::calendar;

namespace {

constexpr long long kNanosPerSecond = 1000000000LL;
// The whole second 2038-01-19T03:14:07Z: earlier writers stored DistantFuture() as this second.
constexpr long long kLegacyDistantFutureSecond = 2147483647LL;

// Both messages begin with the quote that closes the offending text.
constexpr const char* kIsoFormatMessage =
    "' does not match format YYYY-MM-DDTHH:MM:SS.mmmuuunnnZ or YYYY-MM-DDTHH:MM:SSZ";
constexpr const char* kDisplayFormatMessage = "' does not match format YYYY/MM/DD HH:MM:SS.mmmuuunnn";

// Pairs with NanosWithinSecond: a count of -1 gives second -1 and 999999999 ns, so it prints as
// 23:59:59.999999999 on 1969-12-31.
long long FloorSeconds(long long nanoseconds) {
  long long seconds = nanoseconds / kNanosPerSecond;
  if (nanoseconds % kNanosPerSecond < 0) {
    --seconds;
  }
  return seconds;
}

// Nanoseconds within the second named by FloorSeconds: 0 to 999999999.
long long NanosWithinSecond(long long nanoseconds) {
  long long remainder = nanoseconds % kNanosPerSecond;
  return remainder < 0 ? remainder + kNanosPerSecond : remainder;
}

// Counts wrap around instead of overflowing: callers keep results inside the span.
long long WrappingAdd(long long a, long long b) {
  // Signed overflow is undefined in C++, while unsigned arithmetic wraps, hence the detour through
  // unsigned.
  return static_cast<long long>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b));
}

long long WrappingSubtract(long long a, long long b) {
  return static_cast<long long>(static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b));
}

void AppendFraction(std::string& text, long long nanoseconds, int digits) {
  if (digits < 1) {
    return;
  }
  if (digits > 9) {
    digits = 9;
  }
  // Surplus digits are cut off, not rounded: 1999999 ns with 3 digits is divided by 1000000 and
  // gives ".001". Rounding up could carry into the seconds, which are already written.
  long long divisor = 1;
  for (int i = digits; i < 9; ++i) {
    divisor *= 10;
  }
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), ".%0*lld", digits, NanosWithinSecond(nanoseconds) / divisor);
  text += buffer;
}

std::string FormatFields(const char* format, long long year, int month, int day, int hours, int minutes, int seconds) {
  char buffer[64];
  // The format must take one long long followed by five ints, in that order.
  std::snprintf(buffer, sizeof(buffer), format, year, month, day, hours, minutes, seconds);
  return buffer;
}

// The UTC fields of the second that contains the instant, then the fraction.
std::string FormatUtc(long long nanoseconds, const char* format, int digits) {
  const cal::CivilTime utc = cal::CivilFromSeconds(FloorSeconds(nanoseconds));
  std::string text =
      FormatFields(format, utc.date.year, utc.date.month, utc.date.day, utc.hours, utc.minutes, utc.seconds);
  AppendFraction(text, nanoseconds, digits);
  return text;
}

// The fields of the fixed part of a text form, read by ParseText.
struct ParsedText {
  int year = 0;
  int month = 0;
  int day = 0;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  // Keeps its leading dot, as in ".250", and is empty when the text has no fraction.
  std::string fractionRun;
};

// Matches text against a pattern where 'D' is one digit and every other character stands for
// itself, followed by a run of digits and dots, then `terminator` (empty: end of text).
bool ParseText(const std::string& text, const char* pattern, const std::string& terminator, ParsedText& out) {
  const std::string_view fixed(pattern);
  // This check keeps the indexing below within the text and the subtraction for runEnd from going
  // below zero.
  if (text.size() < fixed.size() + terminator.size()) {
    return false;
  }
  for (size_t i = 0; i < fixed.size(); ++i) {
    const bool isDigit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (fixed[i] == 'D' ? !isDigit : text[i] != fixed[i]) {
      return false;
    }
  }
  const size_t runEnd = text.size() - terminator.size();
  if (text.compare(runEnd, std::string::npos, terminator) != 0) {
    return false;
  }
  // Only the characters are checked here; a run such as ".1.2" passes and is left for the number
  // conversion in ReadInto to reject.
  for (size_t i = fixed.size(); i < runEnd; ++i) {
    if (text[i] != '.' && std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
      return false;
    }
  }
  auto number = [&text](size_t position, size_t length) {
    int value = 0;
    for (size_t i = position; i < position + length; ++i) {
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // The fixed offsets suit both patterns in use, which differ only in their separators. A new
  // pattern must keep the same field positions.
  out.year = number(0, 4);
  out.month = number(5, 2);
  out.day = number(8, 2);
  out.hours = number(11, 2);
  out.minutes = number(14, 2);
  out.seconds = number(17, 2);
  out.fractionRun = text.substr(fixed.size(), runEnd - fixed.size());
  return true;
}

long long WholeSeconds(const ParsedText& parsed) {
  // Only the date is range-checked. The time fields are simply added up, so 23:59:60 counts as the
  // following midnight.
  cal::ValidateDate(parsed.year, parsed.month, parsed.day);
  return cal::DaysFromCivil(parsed.year, parsed.month, parsed.day) * 86400 + parsed.hours * 3600LL +
         parsed.minutes * 60LL + parsed.seconds;
}

[[noreturn]] void ThrowOutsideSpan(const std::string& text) {
  throw std::out_of_range("ZqTimestamp text '" + text +
                          "' lies outside the representable range "
                          "1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z");
}

bool FitsInCount(__int128 nanoseconds) {
  return nanoseconds >= std::numeric_limits<long long>::min() && nanoseconds <= std::numeric_limits<long long>::max();
}

// Reads the whole seconds and the fraction into `target`. When the fraction fails, target
// already holds the whole seconds.
void ReadInto(long long& target, const std::string& text, const ParsedText& parsed, bool legacyDistantFuture,
              const char* formatMessage) {
  const long long seconds = WholeSeconds(parsed);
  // Compares whole seconds only, so any fraction on that second is ignored and not even parsed.
  if (legacyDistantFuture && seconds == kLegacyDistantFutureSecond) {
    target = ZqTimestamp::DistantFuture().GetNanoSeconds();
    return;
  }
  const __int128 wholeNanos = static_cast<__int128>(seconds) * kNanosPerSecond;
  // The first and last seconds of the span are only partly representable. A second is refused here
  // only when both its first and its last nanosecond fall outside; the exact check follows once
  // the fraction is known.
  if (!FitsInCount(wholeNanos + kNanosPerSecond - 1) && !FitsInCount(wholeNanos)) {
    ThrowOutsideSpan(text);
  }
  // In the partly representable first second the start does not fit, so target keeps its old value
  // until the fraction has been read.
  if (FitsInCount(wholeNanos)) {
    target = static_cast<long long>(wholeNanos);
  }
  // The added "0" turns ".25" into 0.25 and an empty run into 0. A run without a dot, such as "5",
  // becomes 5 and fails the range check below. Malformed runs make lexical_cast throw its own
  // boost::bad_lexical_cast.
  const double fraction = boost::lexical_cast<double>("0" + parsed.fractionRun);
  if (!(fraction >= 0.0 && fraction < 1.0)) {
    throw std::invalid_argument("ZqTimestamp format string '" + text + formatMessage);
  }
  // Rounding can carry into the next second: a fraction of 0.9999999999 adds a full 1000000000 ns.
  // That is why the span is checked again.
  const __int128 total = wholeNanos + std::llround(fraction * 1e9);
  if (!FitsInCount(total)) {
    ThrowOutsideSpan(text);
  }
  target = static_cast<long long>(total);
}

}  // namespace

// The cast drops any part of a nanosecond, toward zero.
ZqTimestamp::ZqTimestamp(double secondsSince1970) : nanoseconds_(static_cast<long long>(secondsSince1970 * 1e9)) {}

ZqTimestamp::ZqTimestamp(const std::string& displayText) {
  ParsedText parsed;
  if (!ParseText(displayText, "DDDD/DD/DD DD:DD:DD", "", parsed)) {
    throw std::invalid_argument("ZqTimestamp format string '" + displayText + kDisplayFormatMessage);
  }
  ReadInto(nanoseconds_, displayText, parsed, false, kDisplayFormatMessage);
}

ZqTimestamp::ZqTimestamp(long daySeconds, unsigned int timecode) {
  // The doubled remainder stays within 0 to 86399 for negative input too: -1 gives 86399, hence
  // midnight at -86400.
  const long long midnight = daySeconds - (daySeconds % 86400 + 86400) % 86400;
  // The timecode counts frames at 30 per second. Multiplying first keeps the precision, so one
  // frame is 33333333 ns, and the product of a 32-bit timecode still fits in 64 unsigned bits.
  const unsigned long long offset = static_cast<unsigned long long>(timecode) * 1000000000ULL / 30ULL;
  nanoseconds_ = WrappingAdd(midnight * kNanosPerSecond, static_cast<long long>(offset));
}

ZqTimestamp ZqTimestamp::Now() {
  const ZqWallClock::Reading reading = ZqWallClock::Now();
  return ZqTimestamp(reading.seconds * kNanosPerSecond + reading.microseconds * 1000);
}

void ZqTimestamp::SetToNow() { *this = Now(); }

ZqTimestamp ZqTimestamp::TimestampOffsetByNanoseconds(long long nanoseconds) const {
  return ZqTimestamp(WrappingAdd(nanoseconds_, nanoseconds));
}

// A double resolves present-day values only to about a quarter of a microsecond, so the result
// does not always convert back to the same count.
double ZqTimestamp::GetSecondsSince1970() const { return static_cast<double>(nanoseconds_) * 1e-9; }

namespace {

// Seconds since midnight of the whole second (truncated toward zero), in UTC or local time.
long long SecondOfDay(long long nanoseconds, bool localTime) {
  const long long seconds = nanoseconds / kNanosPerSecond;
  if (localTime) {
    // ToLocalTime throws for seconds before 1970, so the local-time variants of the callers do as
    // well, while UTC has no such limit.
    const std::tm local = cal::ToLocalTime(seconds);
    return local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  }
  const cal::CivilTime utc = cal::CivilFromSeconds(seconds);
  return utc.hours * 3600LL + utc.minutes * 60LL + utc.seconds;
}

double FractionOfSecond(long long nanoseconds) {
  const double seconds = static_cast<double>(nanoseconds) * 1e-9;
  return seconds - std::floor(seconds);
}

}  // namespace

double ZqTimestamp::GetSecondsSinceMidnight(bool localTime) const {
  return static_cast<double>(SecondOfDay(nanoseconds_, localTime)) + FractionOfSecond(nanoseconds_);
}

unsigned int ZqTimestamp::GetAsTimecode(bool localTime) const {
  const long long frames = SecondOfDay(nanoseconds_, localTime) * 30;
  // Frames are rounded to the nearest, so a fraction of 0.99 becomes 30 frames and carries into
  // the next second. At 23:59:59.99 the result is 2592000, one full day.
  return static_cast<unsigned int>(frames + std::llround(FractionOfSecond(nanoseconds_) * 30.0));
}

std::string ZqTimestamp::GetAsTimecodeString() const { return ZqTimecodeText(GetAsTimecode(false)); }

std::string ZqTimecodeText(unsigned int timecode) {
  constexpr unsigned int kFramesPerSecond = 30;
  constexpr unsigned int kFramesPerMinute = 60 * kFramesPerSecond;
  constexpr unsigned int kFramesPerHour = 60 * kFramesPerMinute;
  char text[32];
  // For timecode 111694 the fields are 1 hour (108000), 2 minutes (3600), 3 seconds (90) and 4
  // frames, written "1:02:03:04".
  std::snprintf(text, sizeof(text), "%u:%02u:%02u:%02u", timecode / kFramesPerHour, timecode / kFramesPerMinute % 60,
                timecode / kFramesPerSecond % 60, timecode % kFramesPerSecond);
  return text;
}

ZqDateTime ZqTimestamp::GetAsDateTime() const { return ZqDateTime(static_cast<double>(nanoseconds_) * 1e-9); }

ZqTimestamp ZqTimestamp::FromIso8601String(const std::string& text) {
  ZqTimestamp timestamp;
  timestamp.FromIso8601(text);
  return timestamp;
}

void ZqTimestamp::FromIso8601(const std::string& text) {
  ParsedText parsed;
  if (!ParseText(text, "DDDD-DD-DDTDD:DD:DD", "Z", parsed)) {
    throw std::invalid_argument("ZqTimestamp format string '" + text + kIsoFormatMessage);
  }
  // Passing true maps the legacy far-future second to DistantFuture(); the display-text
  // constructor passes false and reads that second literally.
  ReadInto(nanoseconds_, text, parsed, true, kIsoFormatMessage);
}

void ZqTimestamp::FromHexString(const std::string& text) {
  if (text.size() != 16) {
    throw std::invalid_argument(
        "void ZqTimestamp::FromHexString(const std::string &) hex string must be exactly 16 characters,");
  }
  size_t i = 0;
  // Leading blanks and a sign are accepted within the 16 characters, and reading stops at the
  // first character that is not a hex digit.
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // At most 16 digits: the value is taken modulo 2^64, so the two's complement texts that
  // ToHexString writes for negative counts read back as those counts.
  unsigned long long value = 0;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    // Lowercasing leaves two cases, and digits sort before letters in ASCII: 'f' gives 15.
    value = value * 16 + static_cast<unsigned long long>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (negative) {
    // Unsigned negation is taken modulo 2^64, so no value can overflow.
    value = 0ULL - value;
  }
  nanoseconds_ = static_cast<long long>(value);
}

std::string ZqTimestamp::GetFormattedString(int digits, bool localTime, bool appendZone) const {
  constexpr const char* kFormat = "%04lld/%02d/%02d %02d:%02d:%02d";
  if (!localTime) {
    return FormatUtc(nanoseconds_, kFormat, digits) + (appendZone ? " UTC" : "");
  }
  const std::tm local = cal::ToLocalTime(FloorSeconds(nanoseconds_));
  // tm_year counts from 1900 and tm_mon from 0.
  std::string text = FormatFields(kFormat, local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                  local.tm_min, local.tm_sec);
  AppendFraction(text, nanoseconds_, digits);
  if (appendZone) {
    text += " ";
    // The abbreviation belongs to this instant, so it follows daylight saving time.
    text += local.tm_zone != nullptr ? local.tm_zone : "";
  }
  return text;
}

std::string ZqTimestamp::ToIso8601(int digits) const {
  return FormatUtc(nanoseconds_, "%04lld-%02d-%02dT%02d:%02d:%02d", digits) + "Z";
}

std::string ZqTimestamp::ToFileNameFriendlyUtcString(int digits) const {
  // Dots stand in for the colons, which some file systems do not allow in names.
  return FormatUtc(nanoseconds_, "%04lld-%02d-%02dT%02d.%02d.%02d", digits) + "UTC";
}

std::string ZqTimestamp::GetShortFormattedString() const {
  const cal::CivilTime utc = cal::CivilFromSeconds(nanoseconds_ / kNanosPerSecond);
  char buffer[64];
  // Day and time fields are not padded: 09:04:03 on 5 March 2024 gives "2024Mar5_943".
  std::snprintf(buffer, sizeof(buffer), "%04lld%s%d_%d%d%d", static_cast<long long>(utc.date.year),
                cal::MonthAbbreviation(utc.date.month), utc.date.day, utc.hours, utc.minutes, utc.seconds);
  return buffer;
}

std::string ZqTimestamp::ToHexString() const {
  char buffer[32];
  // Padding to 16 digits meets the exact length FromHexString demands; a count of -1 is written as
  // sixteen f's.
  std::snprintf(buffer, sizeof(buffer), "%016llx", static_cast<unsigned long long>(nanoseconds_));
  return buffer;
}

// Produces the display form that the string constructor reads back, which is why no zone is
// appended.
ZqTimestamp::operator std::string() const { return GetFormattedString(9, false, false); }

ZqTimestamp ZqTimestamp::operator+(double seconds) const {
  // Seconds are rounded to whole nanoseconds before adding, so the count itself never passes
  // through a double. The product must fit in a long long.
  return ZqTimestamp(WrappingAdd(nanoseconds_, std::llround(seconds * 1e9)));
}

ZqTimestamp ZqTimestamp::operator-(double seconds) const {
  return ZqTimestamp(WrappingSubtract(nanoseconds_, std::llround(seconds * 1e9)));
}

ZqTimestamp& ZqTimestamp::operator+=(double seconds) { return *this = *this + seconds; }

ZqTimestamp& ZqTimestamp::operator-=(double seconds) { return *this = *this - seconds; }

ZqTimestamp ZqTimestamp::operator+(ZqTimeInterval interval) const {
  return ZqTimestamp(WrappingAdd(nanoseconds_, interval.GetNanoSeconds()));
}

ZqTimestamp ZqTimestamp::operator-(ZqTimeInterval interval) const {
  return ZqTimestamp(WrappingSubtract(nanoseconds_, interval.GetNanoSeconds()));
}

ZqTimestamp& ZqTimestamp::operator+=(ZqTimeInterval interval) { return *this = *this + interval; }

ZqTimestamp& ZqTimestamp::operator-=(ZqTimeInterval interval) { return *this = *this - interval; }

ZqTimeInterval ZqTimestamp::operator-(const ZqTimestamp& other) const {
  // Instants more than about 292 years apart exceed the signed 64-bit range, and their difference
  // wraps.
  return ZqTimeInterval(WrappingSubtract(nanoseconds_, other.nanoseconds_));
}

ZqTimeInterval ZqTimestamp::DiffFrom(const ZqTimestamp& other) const { return *this - other; }

std::ostream& operator<<(std::ostream& stream, const ZqTimestamp& timestamp) {
  return stream << timestamp.ToIso8601(9);
}
