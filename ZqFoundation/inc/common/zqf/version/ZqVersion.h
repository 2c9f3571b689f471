#pragma once

#include <iosfwd>
#include <string>

// A version number: major, minor and build plus a free description (the text after the
// numbers, with any leading separator). Versions compare by their three numbers only.
class ZqVersion {
 public:
  enum Serialization {
    Full = 0,                // "1.2.3" followed by the whole description
    TrimmedDescription = 1,  // the description cut before its last "-"
    NumbersOnly = 2,         // "1.2.3"
  };

  // -1.-1.-1 with an empty description: below every version with non-negative numbers.
  ZqVersion() = default;
  ZqVersion(int major, int minor, int build, std::string description);
  // Reads "N.N.N<rest>", "N.N<rest>" (build 0) or "N" (minor and build 0); the rest may hold
  // anything but line breaks. Throws std::invalid_argument for any other text and
  // boost::bad_lexical_cast for a number that does not fit an int.
  explicit ZqVersion(const std::string& text);

  int GetMajor() const { return major_; }
  int GetMinor() const { return minor_; }
  int GetBuild() const { return build_; }
  const std::string& GetDescription() const { return description_; }

  // Throws std::runtime_error for a value outside the enumeration.
  std::string ToString(Serialization serialization) const;

  // Single numbers read the way an input stream reads an integer (no digits give 0). All throw
  // std::runtime_error "invalid string " for a text without ".".
  // The number before the first ".".
  static int GetMajorVersionFromString(const std::string& text);
  // The number after the first "." (for "1.2" that is 2, as the constructor reads it).
  static int GetMinorVersionFromString(const std::string& text);
  // The number after the last ".".
  static int GetBuildVersionFromString(const std::string& text);

  bool operator==(const ZqVersion& other) const;
  bool operator!=(const ZqVersion& other) const { return !(*this == other); }
  bool operator<(const ZqVersion& other) const;
  bool operator<=(const ZqVersion& other) const { return !(other < *this); }
  bool operator>(const ZqVersion& other) const { return other < *this; }
  bool operator>=(const ZqVersion& other) const { return !(*this < other); }

 private:
  int major_ = -1;
  int minor_ = -1;
  int build_ = -1;
  std::string description_;
};

// Writes ToString(Full).
std::ostream& operator<<(std::ostream& stream, const ZqVersion& version);
