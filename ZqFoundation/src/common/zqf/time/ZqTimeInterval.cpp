/*
 * Implements a signed interval held as a whole number of nanoseconds, with scaling and a short
 * text form. Factors and divisors of type double go through floating point and are rounded, while
 * the integer overloads work on the count directly and stay exact apart from truncating division.
 * Streaming an interval prints the rounded human-friendly text, not the exact count.
 */
#include <zqf/time/ZqTimeInterval.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>

namespace {

// Nearest integer, halves to even, independent of the floating-point rounding mode.
long long RoundHalfToEven(double value) {
  const double floored = std::floor(value);
  const double difference = value - floored;
  double result = floored;
  // A tie moves up only from an odd floor: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  if (difference > 0.5 || (difference == 0.5 && std::fmod(floored, 2.0) != 0.0)) {
    result = floored + 1.0;
  }
  return static_cast<long long>(result);
}

}  // namespace

ZqTimeInterval ZqTimeInterval::Seconds(double seconds) { return ZqTimeInterval(RoundHalfToEven(seconds * 1e9)); }

ZqTimeInterval ZqTimeInterval::Abs() const { return ZqTimeInterval(nanoseconds_ < 0 ? -nanoseconds_ : nanoseconds_); }

ZqTimeInterval ZqTimeInterval::operator*(double factor) const {
  // llround takes halves away from zero, unlike Seconds(). The count converts to double exactly
  // only up to 2^53 ns, about 104 days.
  return ZqTimeInterval(std::llround(static_cast<double>(nanoseconds_) * factor));
}

ZqTimeInterval ZqTimeInterval::operator/(double divisor) const {
  return ZqTimeInterval(std::llround(static_cast<double>(nanoseconds_) / divisor));
}

ZqTimeInterval& ZqTimeInterval::operator*=(double factor) {
  *this = *this * factor;
  return *this;
}

ZqTimeInterval& ZqTimeInterval::operator/=(double divisor) {
  *this = *this / divisor;
  return *this;
}

ZqTimeInterval& ZqTimeInterval::operator*=(long long factor) {
  nanoseconds_ *= factor;
  return *this;
}

ZqTimeInterval& ZqTimeInterval::operator*=(unsigned long factor) {
  nanoseconds_ *= static_cast<long long>(factor);
  return *this;
}

ZqTimeInterval& ZqTimeInterval::operator/=(long long divisor) {
  nanoseconds_ /= divisor;
  return *this;
}

ZqTimeInterval& ZqTimeInterval::operator/=(unsigned long divisor) {
  // Without the cast a negative count would be converted to unsigned before the division and give
  // a huge quotient.
  nanoseconds_ /= static_cast<long long>(divisor);
  return *this;
}

ZqTimeInterval& ZqTimeInterval::operator+=(ZqTimeInterval other) {
  nanoseconds_ += other.nanoseconds_;
  return *this;
}

ZqTimeInterval& ZqTimeInterval::operator-=(ZqTimeInterval other) {
  nanoseconds_ -= other.nanoseconds_;
  return *this;
}

std::string ZqTimeInterval::AsHumanFriendlyString() const {
  const long long n = nanoseconds_;
  std::ostringstream text;
  if (n >= -9999 && n <= 9999) {
    text << n << " ns";
    return text.str();
  }
  const double s = static_cast<double>(n) * 1e-9;
  const double a = std::fabs(s);
  if (a < 0.02) {
    text << std::round(static_cast<double>(n) * 0.001) << " us";
  } else if (a < 2) {
    text << std::round(static_cast<double>(n) * 1e-6) << " ms";
  } else if (a < 60) {
    const double r = std::round(s);
    text << r << (std::fabs(r) > 1 ? " seconds" : " second");
  } else if (a < 3600) {
    const double m = std::round(s / 60);
    text << m << (std::fabs(m) > 1 ? " minutes" : " minute");
  } else {
    // Minutes are rounded first, so that they carry into the hours: 7199 s is 120 minutes, hence 0
    // left over and "2 hours". For 5400 s the 90 minutes leave 30, and the remaining 3600 s give
    // "1 hour 30 minutes".
    const long long totalMinutes = std::llround(s / 60);
    const long long minutes = totalMinutes % 60;
    const double hours = std::round((s - 60.0 * static_cast<double>(minutes)) / 3600);
    const bool plural = std::fabs(hours) > 1;
    if (minutes == 0) {
      text << hours << (plural ? " hours" : " hour");
    } else {
      // The hours already carry the sign, so -5400 s reads "-1 hour 30 minutes".
      const long long absMinutes = std::llabs(minutes);
      text << hours << (plural ? " hours " : " hour ") << absMinutes << (absMinutes == 1 ? " minute" : " minutes");
    }
  }
  return text.str();
}

std::ostream& operator<<(std::ostream& stream, const ZqTimeInterval& interval) {
  return stream << interval.AsHumanFriendlyString();
}
