#pragma once

// The numbers that configuration documents write as key texts (sample rates, wavenumbers,
// phase-mode orders), read as their leading decimal number: blanks skipped, an optional sign,
// digits with an optional fraction and exponent; what follows the number is disregarded. A text
// that begins with no decimal digit (a word, "nan", "inf") and a hexadecimal one ("0x10") give
// nothing, so that no such text stands for a number it does not write. Locale-free.

#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

namespace beamforming_config {

namespace detail {

// The text from its first decimal digit (or point), past blanks and a sign; `negative` tells the
// sign. Nothing when no decimal number begins there.
inline std::optional<std::string_view> DecimalDigits(std::string_view text, bool& negative) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  const std::string_view rest = text.substr(at);
  const auto digit = [&rest](size_t i) {
    return i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])) != 0;
  };
  if (!digit(0) && !(rest.size() > 1 && rest[0] == '.' && digit(1))) return std::nullopt;
  if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) return std::nullopt;
  return rest;
}

}  // namespace detail

// The leading decimal number; beyond the range of double it is an infinity of its sign (and a
// number too small for double is 0).
inline std::optional<double> LeadingDecimalNumber(std::string_view text) {
  bool negative = false;
  const std::optional<std::string_view> digits = detail::DecimalDigits(text, negative);
  if (!digits) return std::nullopt;
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(digits->data(), digits->data() + digits->size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    const std::string_view number(digits->data(), static_cast<size_t>(end - digits->data()));
    const size_t exponent = number.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos && exponent + 1 < number.size() && number[exponent + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The leading decimal integer (digits only); beyond the range of long long it is the nearest end
// of that range.
inline std::optional<long long> LeadingDecimalInteger(std::string_view text) {
  bool negative = false;
  const std::optional<std::string_view> digits = detail::DecimalDigits(text, negative);
  if (!digits || !std::isdigit(static_cast<unsigned char>(digits->front()))) return std::nullopt;
  unsigned long long magnitude = 0;
  const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), magnitude);
  constexpr auto kMost = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (error == std::errc::result_out_of_range || magnitude > kMost) magnitude = kMost;
  const auto value = static_cast<long long>(magnitude);
  return negative ? -value : value;
}

}  // namespace beamforming_config
