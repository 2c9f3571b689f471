#pragma once

#include <optional>
#include <string_view>

// A number typed into a field of the window, read as a decimal number ("1.5", "-2", "+4",
// "3e2", ".5"): hexadecimal ("0x10" reads as its leading 0), infinite and not-a-number values,
// and numbers beyond the range of a double are no numbers.
class ZQLNumberText {
 public:
  // The number the text starts with, after blanks; none when it starts with no number.
  static std::optional<double> Leading(std::string_view text);
  // The number that is the whole text, blanks around it allowed; none otherwise.
  static std::optional<double> Whole(std::string_view text);
};
