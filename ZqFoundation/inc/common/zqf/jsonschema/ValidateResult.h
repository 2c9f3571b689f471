#pragma once

#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Json::Schema {

// The three ways of combining alternative schemas; NoCombination names none.
enum class CombinationType : int {
  AnyOf = 0,
  AllOf = 1,
  OneOf = 2,
  NoCombination = 3,
};

// "anyOf", "allOf" or "oneOf". Throws std::runtime_error "Invalid Json::Schema::CombinationType"
// for any other value.
std::string GetCombinationStr(CombinationType type);

struct ValidateResult;

struct TypeError {
  std::string path;
  std::string expected;  // the first name of the schema's "type"
  std::string actual;    // the value's type name
  bool operator==(const TypeError&) const = default;
};

struct ValueError {
  std::string path;
  ZqValueList allowed;  // the whole "enum" list
  ZqValue actual;
  bool operator==(const ValueError&) const = default;
};

struct PatternError {
  std::string path;
  std::string pattern;
  bool operator==(const PatternError&) const = default;
};

struct FormatError {
  std::string path;
  std::string format;
  bool operator==(const FormatError&) const = default;
};

struct RangeError {
  std::string path;
  double value = 0;
  double limit = 0;  // the violated "minimum" or "maximum"
  bool operator==(const RangeError&) const = default;
};

struct ConstError {
  std::string path;
  ZqValue expected;
  ZqValue actual;
  bool operator==(const ConstError&) const = default;
};

struct SizeError {
  std::string path;
  int64_t limit = 0;  // the violated "minItems" or "maxItems"
  uint64_t size = 0;  // the array's length
  bool operator==(const SizeError&) const = default;
};

struct CombinationError {
  std::string path;
  CombinationType type = CombinationType::NoCombination;
  std::string message;
  // (1-based position of the alternative, its result), in the order of the alternatives.
  std::vector<std::pair<int64_t, std::shared_ptr<const ValidateResult>>> results;
  // Compares the sub-results by content.
  bool operator==(const CombinationError& other) const;
};

// What a validation found; empty lists when the value passed. A plain value.
struct ValidateResult {
  std::vector<std::string> missingArguments;  // keys of "required" that an object lacks
  std::vector<TypeError> typeErrors;
  std::vector<ValueError> valueErrors;
  std::vector<PatternError> patternErrors;
  std::vector<FormatError> formatErrors;
  std::vector<RangeError> rangeErrors;
  std::vector<ConstError> constErrors;
  std::vector<SizeError> sizeErrors;
  std::vector<CombinationError> combinationErrors;

  // True when all nine lists are empty.
  bool Passed() const;
  // Appends each of the other result's lists to the matching list, keeping order.
  void Append(const ValidateResult& other);
  void Append(ValidateResult&& other);

  bool operator==(const ValidateResult&) const = default;
};

}  // namespace Json::Schema

// The report text of a result: "Json schema validation ok\n" or "Json schema validation failed\n"
// followed by one section per kind of error.
std::string JsonSchemaValidationReport(const Json::Schema::ValidateResult& result);
