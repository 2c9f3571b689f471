#pragma once

#include <string>

namespace ZqRegex {

// The text of a regular expression (ECMAScript grammar), combinable with others. Nothing is
// parsed or validated here; a malformed text fails only where it is compiled.
class Pattern {
 public:
  explicit Pattern(std::string text) : text_(std::move(text)) {}

  // "(?:" + this text + "|" + the other text + ")".
  Pattern operator|(const Pattern& other) const;
  // "^" + the text + "$": the expression anchored to the whole input.
  operator std::string() const;
  // The text as given, without anchors.
  const std::string& Text() const { return text_; }

  // Ready patterns.
  static Pattern Empty();
  // Decimal numbers with optional sign, fraction and exponent.
  static Pattern Number();
  // Four dot-separated decimal components from 0 to 255 without leading zeros.
  static Pattern IpAddress();
  static Pattern SubnetMask();
  // Wireless network names of 1 to 32 characters (anchored already).
  static Pattern Ssid();
  // 8 to 24 characters with at least one digit and one letter (anchored already).
  static Pattern Password();

 private:
  std::string text_;
};

}  // namespace ZqRegex
