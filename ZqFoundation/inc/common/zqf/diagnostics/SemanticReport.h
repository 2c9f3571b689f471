#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// One named quantity of a semantic report: a number or a text, with its unit.
struct SemanticValue {
  std::string name;
  std::string unit;
  std::variant<double, std::string> value;
  bool operator==(const SemanticValue&) const = default;
};

// How a measured quantity is compared with the expected one. Texts: "equal", "greater",
// "lesser", "within", "none".
enum class Criteria : int32_t {
  Equal = 0,
  Greater = 1,
  Lesser = 2,
  WithinRangeOf = 3,
  None = 4,
};

// One verdict of a diagnostics phase in words and numbers.
struct SemanticReport {
  std::string name;
  std::vector<SemanticValue> expected;
  std::vector<SemanticValue> measured;
  Criteria criteria = Criteria::None;
  // The range of WithinRangeOf.
  std::optional<std::vector<SemanticValue>> parameter;
  bool passed = false;
  bool operator==(const SemanticReport&) const = default;
};
