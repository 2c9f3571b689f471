/*
 * Parses, prints and compares versions made of three numbers and a free description. The
 * constructor from text is strict about the first two numbers and puts what follows the numbers in
 * the description. The static readers instead pick one number out of a text and need only a dot in
 * it. Comparison uses the numbers alone.
 */
#include <zqf/version/ZqVersion.h>

#include <boost/lexical_cast.hpp>

#include <cctype>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

// The run of digits starting at `position` (possibly empty); advances `position` past it.
std::string TakeDigits(const std::string& text, size_t& position) {
  const size_t start = position;
  // The cast matters: isdigit is undefined for a negative char, which a non-ASCII byte can be.
  while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position])) != 0) {
    ++position;
  }
  return text.substr(start, position - start);
}

int ReadStreamInteger(const std::string& text) {
  std::istringstream stream(text);
  int value = 0;
  // Skips leading blanks, takes a sign and stops at the first character that does not fit: "12-g3"
  // gives 12, and text without a number gives 0.
  stream >> value;
  return value;
}

size_t RequireDot(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) {
    throw std::runtime_error("invalid string ");
  }
  return dot;
}

}  // namespace

ZqVersion::ZqVersion(int major, int minor, int build, std::string description)
    : major_(major), minor_(minor), build_(build), description_(std::move(description)) {}

ZqVersion::ZqVersion(const std::string& text) {
  auto fail = [&text]() { return std::invalid_argument("Version() failed to parse fw version string: " + text); };
  if (text.find_first_of("\r\n") != std::string::npos) {
    throw fail();
  }
  size_t position = 0;
  const std::string majorDigits = TakeDigits(text, position);
  if (majorDigits.empty()) {
    throw fail();
  }
  // Digits alone are a whole version: "7" is 7.0.0. Any other text needs a dot and a second
  // number.
  if (position == text.size()) {
    major_ = boost::lexical_cast<int>(majorDigits);
    minor_ = 0;
    build_ = 0;
    return;
  }
  if (text[position] != '.') {
    throw fail();
  }
  ++position;
  const std::string minorDigits = TakeDigits(text, position);
  if (minorDigits.empty()) {
    throw fail();
  }
  std::string buildDigits;
  if (position < text.size() && text[position] == '.') {
    size_t afterDot = position + 1;
    buildDigits = TakeDigits(text, afterDot);
    // A dot without digits after it stays in the description: "1.2.x" is 1.2.0 with ".x", while
    // "1.2.3-g4" is 1.2.3 with "-g4".
    if (!buildDigits.empty()) {
      position = afterDot;
    }
  }
  // A number too large for int throws boost::bad_lexical_cast here, not the std::invalid_argument
  // of the other failures.
  major_ = boost::lexical_cast<int>(majorDigits);
  minor_ = boost::lexical_cast<int>(minorDigits);
  build_ = buildDigits.empty() ? 0 : boost::lexical_cast<int>(buildDigits);
  description_ = text.substr(position);
}

std::string ZqVersion::ToString(Serialization serialization) const {
  const std::string numbers = std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(build_);
  switch (serialization) {
    case Full:
      return numbers + description_;
    case TrimmedDescription:
      // Cuts from the last dash on: "-rc-g12" becomes "-rc". Without a dash, rfind gives npos and
      // the whole description stays.
      return numbers + description_.substr(0, description_.rfind('-'));
    case NumbersOnly:
      return numbers;
  }
  throw std::runtime_error("Unhandled switch case variable.");
}

int ZqVersion::GetMajorVersionFromString(const std::string& text) {
  return ReadStreamInteger(text.substr(0, RequireDot(text)));
}

int ZqVersion::GetMinorVersionFromString(const std::string& text) {
  return ReadStreamInteger(text.substr(RequireDot(text) + 1));
}

int ZqVersion::GetBuildVersionFromString(const std::string& text) {
  RequireDot(text);
  return ReadStreamInteger(text.substr(text.rfind('.') + 1));
}

bool ZqVersion::operator==(const ZqVersion& other) const {
  // Versions that differ only in description are equal, and neither is less, so an ordered set
  // keeps just one of them.
  return std::tie(major_, minor_, build_) == std::tie(other.major_, other.minor_, other.build_);
}

bool ZqVersion::operator<(const ZqVersion& other) const {
  return std::tie(major_, minor_, build_) < std::tie(other.major_, other.minor_, other.build_);
}

std::ostream& operator<<(std::ostream& stream, const ZqVersion& version) {
  return stream << version.ToString(ZqVersion::Full);
}
