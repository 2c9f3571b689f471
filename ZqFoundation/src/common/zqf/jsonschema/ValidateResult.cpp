#include <zqf/jsonschema/ValidateResult.h>

#include <zqf/error/ZqException.h>

#include <iterator>
#include <sstream>
#include <stdexcept>

namespace Json::Schema {
namespace {

template <typename T>
void AppendList(std::vector<T>& to, std::vector<T>&& from) {
  if (to.empty()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
}

}  // namespace

std::string GetCombinationStr(CombinationType type) {
  switch (type) {
    case CombinationType::AnyOf:
      return "anyOf";
    case CombinationType::AllOf:
      return "allOf";
    case CombinationType::OneOf:
      return "oneOf";
    default:
      throw ZqException(ZqErrorKind::InvalidInput, "Invalid Json::Schema::CombinationType");
  }
}

bool CombinationError::operator==(const CombinationError& other) const {
  if (path != other.path || type != other.type || message != other.message || results.size() != other.results.size()) {
    return false;
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& [position, result] = results[i];
    const auto& [otherPosition, otherResult] = other.results[i];
    if (position != otherPosition || (result == nullptr) != (otherResult == nullptr)) return false;
    if (result != nullptr && !(*result == *otherResult)) return false;
  }
  return true;
}

bool ValidateResult::Passed() const {
  return missingArguments.empty() && typeErrors.empty() && valueErrors.empty() && patternErrors.empty() &&
         formatErrors.empty() && rangeErrors.empty() && constErrors.empty() && sizeErrors.empty() &&
         combinationErrors.empty();
}

void ValidateResult::Append(const ValidateResult& other) { Append(ValidateResult(other)); }

void ValidateResult::Append(ValidateResult&& other) {
  AppendList(missingArguments, std::move(other.missingArguments));
  AppendList(typeErrors, std::move(other.typeErrors));
  AppendList(valueErrors, std::move(other.valueErrors));
  AppendList(patternErrors, std::move(other.patternErrors));
  AppendList(formatErrors, std::move(other.formatErrors));
  AppendList(rangeErrors, std::move(other.rangeErrors));
  AppendList(constErrors, std::move(other.constErrors));
  AppendList(sizeErrors, std::move(other.sizeErrors));
  AppendList(combinationErrors, std::move(other.combinationErrors));
}

}  // namespace Json::Schema

namespace {

using namespace Json::Schema;

// Values of value errors as ZqValue::ConvertToString writes them. Kinds it cannot convert
// (null, data, lists), which a client may send where an "enum" stands, are written as compact
// JSON, so that reporting never fails.
std::string ValueText(const ZqValue& value) {
  switch (value.GetValueType()) {
    case ZqValue::ZqValueType::Boolean:
    case ZqValue::ZqValueType::Number:
    case ZqValue::ZqValueType::TimeStamp:
    case ZqValue::ZqValueType::String:
      return value.ConvertToString();
    default:
      return value.ToJson(false);
  }
}

// Sizes and limits as unsigned decimal numbers: a negative limit shows as its 64-bit two's
// complement, as it was compared.
std::string SizeEntry(const SizeError& error) {
  const auto limit = static_cast<uint64_t>(error.limit);
  return error.path + " (" + std::to_string(error.size) + (error.size > limit ? " > " : " < ") + std::to_string(limit) +
         ")";
}

std::string RangeEntry(const RangeError& error) {
  std::ostringstream out;
  out << error.path << " (" << error.value << (error.value > error.limit ? " > " : " < ") << error.limit << ")";
  return out.str();
}

template <typename T, typename Entry>
void Section(std::string& text, const char* heading, const std::vector<T>& errors, Entry entry,
             const char* separator = ", ") {
  if (errors.empty()) return;
  text += heading;
  bool first = true;
  for (const T& error : errors) {
    if (!first) text += separator;
    first = false;
    text += entry(error);
  }
  text += ".\n";
}

}  // namespace

namespace {

// Appends to one text, so that nested results are written once rather than copied at every level.
void AppendReport(std::string& text, const ValidateResult& result) {
  text += "Json schema validation ";
  text += result.Passed() ? "ok\n" : "failed\n";
  Section(text, "Missing argument(s): ", result.missingArguments,
          [](const std::string& key) { return "'" + key + "'"; });
  Section(text, "Type error(s): ", result.typeErrors, [](const TypeError& error) {
    return error.path + " (expected " + error.expected + " got " + error.actual + ")";
  });
  Section(text, "Value error(s): ", result.valueErrors, [](const ValueError& error) {
    std::string allowed;
    for (std::size_t i = 0; i < error.allowed.Size(); ++i) {
      if (i > 0) allowed += ", ";
      allowed += ValueText(error.allowed[i]);
    }
    return error.path + " (valid values are [" + allowed + "] got " + ValueText(error.actual) + ")";
  });
  Section(text, "Range error(s): ", result.rangeErrors, RangeEntry);
  Section(text, "Pattern error(s): ", result.patternErrors,
          [](const PatternError& error) { return error.path + " (" + error.pattern + ")"; });
  Section(text, "Format error(s): ", result.formatErrors,
          [](const FormatError& error) { return error.path + " (" + error.format + ")"; });
  Section(text, "Const error(s): ", result.constErrors, [](const ConstError& error) {
    return error.path + " (expected " + error.expected.ToJson(false) + " got " + error.actual.ToJson(false) + ")";
  });
  Section(text, "Size error(s): ", result.sizeErrors, SizeEntry);
  if (!result.combinationErrors.empty()) {
    text += "Schema combination error(s): ";
    for (const CombinationError& error : result.combinationErrors) {
      text += "\n'" + error.path + "' (\n" + GetCombinationStr(error.type) + ", " + error.message + "\n";
      for (const auto& [position, subResult] : error.results) {
        text += "\nErrors in schema " + std::to_string(position) + ": ";
        AppendReport(text, subResult ? *subResult : ValidateResult{});
      }
      text += ")";
    }
    text += ".\n";
  }
}

}  // namespace

std::string JsonSchemaValidationReport(const ValidateResult& result) {
  std::string text;
  AppendReport(text, result);
  return text;
}
