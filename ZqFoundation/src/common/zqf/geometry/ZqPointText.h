#pragma once

#include <sstream>
#include <string>

// Reads a piece of text as a standard input stream reads a T: leading white space skipped,
// the longest leading number taken, the rest ignored; 0 when the piece does not begin with one.
template <typename T>
T ZqReadLeadingNumber(const std::string& piece) {
  std::istringstream in(piece);
  T value{};
  if (!(in >> value)) {
    return T{};
  }
  return value;
}
