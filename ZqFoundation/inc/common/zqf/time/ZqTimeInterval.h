#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// A signed duration in nanoseconds. No operation checks for overflow.
class ZqTimeInterval {
 public:
  constexpr ZqTimeInterval() = default;
  constexpr explicit ZqTimeInterval(long long nanoseconds) : nanoseconds_(nanoseconds) {}

  // s × 1e9 nanoseconds, rounded to nearest with halves to even.
  static ZqTimeInterval Seconds(double seconds);

  constexpr long long GetNanoSeconds() const { return nanoseconds_; }
  constexpr void SetNanoSeconds(long long nanoseconds) { nanoseconds_ = nanoseconds; }
  double GetSeconds() const { return static_cast<double>(nanoseconds_) * 1e-9; }

  ZqTimeInterval Abs() const;

  // Multiplication and division by a double round halves away from zero.
  ZqTimeInterval operator*(double factor) const;
  ZqTimeInterval operator/(double divisor) const;
  ZqTimeInterval& operator*=(double factor);
  ZqTimeInterval& operator/=(double divisor);
  ZqTimeInterval& operator*=(long long factor);
  ZqTimeInterval& operator*=(unsigned long factor);
  // Integer division truncates toward zero; the unsigned divisor is taken as signed and must
  // not be 0.
  ZqTimeInterval& operator/=(long long divisor);
  ZqTimeInterval& operator/=(unsigned long divisor);
  ZqTimeInterval& operator+=(ZqTimeInterval other);
  ZqTimeInterval& operator-=(ZqTimeInterval other);
  ZqTimeInterval operator+(ZqTimeInterval other) const { return ZqTimeInterval(nanoseconds_ + other.nanoseconds_); }
  ZqTimeInterval operator-(ZqTimeInterval other) const { return ZqTimeInterval(nanoseconds_ - other.nanoseconds_); }
  ZqTimeInterval operator-() const { return ZqTimeInterval(-nanoseconds_); }

  constexpr bool operator==(const ZqTimeInterval&) const = default;
  constexpr auto operator<=>(const ZqTimeInterval&) const = default;

  // "9999 ns", "10 us", "20 ms", "2 seconds", "1 minute", "1 hour 30 minutes", ...
  std::string AsHumanFriendlyString() const;

 private:
  long long nanoseconds_ = 0;
};

std::ostream& operator<<(std::ostream& stream, const ZqTimeInterval& interval);
