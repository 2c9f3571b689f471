#include <zqf/json/schema/Validator.h>

#include <zqf/error/ZqException.h>
#include <zqf/json/schema/Shorthands.h>
#include <zqf/regex/ZqRegexMatcher.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/time/ZqTimestamp.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace Json::Schema {
namespace {

// "$ref" texts followed at the current value without descending into it. The same text twice
// means the schema leads back to itself and validation would never end.
using RefChain = std::vector<std::string>;

ValidateResult ValidateImpl(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema,
                            const ZqKeyValueList& root, RefChain& refChain);

const ZqKeyValueList& ResolveReference(const std::string& reference, const ZqKeyValueList& root) {
  if (reference.size() < 2 || reference.compare(0, 2, "#/") != 0) {
    throw ZqException(ZqErrorKind::Unsupported, "Only local schema references are supported");
  }
  const ZqKeyValueList* current = &root;
  for (const std::string& piece : ZqStringUtils::Split(reference, '/')) {
    if (piece == "#") continue;
    if (!current->HasKey(piece)) {
      throw ZqException(ZqErrorKind::NotFound, "Could not locate $ref url '" + reference + "'");
    }
    current = &current->Get(piece).GetKeyValueList();
  }
  return *current;
}

void CheckCombinations(ValidateResult& result, const std::string& path, const ZqValue& value,
                       const ZqKeyValueList& schema, const ZqKeyValueList& root, RefChain& refChain) {
  struct Outcome {
    std::vector<std::pair<int64_t, std::shared_ptr<const ValidateResult>>> results;
    std::size_t passed = 0;
  };
  auto run = [&](const char* keyword) {
    Outcome outcome;
    int64_t position = 0;
    for (const ZqValue& alternative : schema.Get(keyword).GetValueList()) {
      auto altResult = std::make_shared<const ValidateResult>(
          ValidateImpl(path, value, alternative.GetKeyValueList(), root, refChain));
      if (altResult->Passed()) ++outcome.passed;
      outcome.results.emplace_back(++position, std::move(altResult));
    }
    return outcome;
  };

  if (schema.HasKey("oneOf")) {
    Outcome outcome = run("oneOf");
    if (outcome.passed > 1) {
      result.combinationErrors.push_back({path, CombinationType::OneOf, "matched more than one schema", {}});
    } else if (outcome.passed == 0) {
      result.combinationErrors.push_back(
          {path, CombinationType::OneOf, "matched none of the possible schemas", std::move(outcome.results)});
    }
  }
  if (schema.HasKey("allOf")) {
    Outcome outcome = run("allOf");
    const std::size_t count = outcome.results.size();
    if (outcome.passed < count) {
      result.combinationErrors.push_back(
          {path, CombinationType::AllOf,
           std::to_string(count - outcome.passed) + " of the " + std::to_string(count) + " provided schemas did not match",
           std::move(outcome.results)});
    }
  }
  if (schema.HasKey("anyOf")) {
    Outcome outcome = run("anyOf");
    if (outcome.passed == 0) {
      result.combinationErrors.push_back(
          {path, CombinationType::AnyOf, "matched none of the possible schemas", std::move(outcome.results)});
    }
  }
}

bool ReadsAsIso8601(const std::string& text) {
  try {
    ZqTimestamp::FromIso8601String(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Passes "type"; records the type error otherwise.
bool CheckType(ValidateResult& result, const std::string& path, const ZqValue& value, const ZqKeyValueList& schema,
               const std::string& typeName) {
  if (!schema.HasKey("type")) return true;
  const std::vector<std::string> valid = GetValidTypes(schema);
  auto names = [&](std::string_view name) { return std::find(valid.begin(), valid.end(), name) != valid.end(); };
  if (names(typeName)) return true;
  if (typeName == "number" && names("integer")) {
    const double number = value.GetDouble();
    if (std::fabs(static_cast<double>(value.GetInt()) - number) <= 1e-6) return true;
  } else if (typeName == "string" && names("date-time")) {
    if (ReadsAsIso8601(value.GetString())) return true;
  }
  // A "type" that names nothing fails every value.
  result.typeErrors.push_back({path, valid.empty() ? std::string("none") : valid.front(), typeName});
  return false;
}

// The text up to its first zero byte, as the pattern sees it.
std::string_view TextBeforeZero(const std::string& text) {
  return std::string_view(text.c_str(), std::strlen(text.c_str()));
}

// Dotted-decimal IPv4 in its canonical form: four numbers up to 255 without leading zeros.
bool IsCanonicalIpv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  char printed[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &address, printed, sizeof printed) == nullptr) return false;
  return text == printed;
}

void CheckText(ValidateResult& result, const std::string& path, const ZqValue& value, const ZqKeyValueList& schema) {
  if (schema.HasKey("pattern")) {
    const std::string& pattern = schema.Get("pattern").GetString();
    const ZqRegexMatcher matcher(pattern);
    if (!matcher.FullMatch(TextBeforeZero(value.GetString()))) result.patternErrors.push_back({path, pattern});
  }
  if (schema.HasKey("format")) {
    const std::string& format = schema.Get("format").GetString();
    if (format == "ipv4" && !IsCanonicalIpv4(value.GetString())) result.formatErrors.push_back({path, "ipv4"});
  }
}

void CheckObject(ValidateResult& result, const ZqValue& value, const ZqKeyValueList& schema,
                 const ZqKeyValueList& root) {
  const ZqKeyValueList& object = value.GetKeyValueList();
  if (schema.HasKey("required")) {
    for (const ZqValue& key : schema.Get("required").GetValueList()) {
      const std::string& name = key.GetString();
      if (!object.HasKey(name)) result.missingArguments.push_back(name);
    }
  }
  if (schema.HasKey("properties")) {
    for (const auto& [key, propertySchema] : schema.Get("properties").GetKeyValueList()) {
      if (!object.HasKey(key)) continue;
      RefChain inner;
      result.Append(ValidateImpl(key, object.Get(key), propertySchema.GetKeyValueList(), root, inner));
    }
  }
}

void CheckArray(ValidateResult& result, const std::string& path, const ZqValue& value, const ZqKeyValueList& schema,
                const ZqKeyValueList& root) {
  const ZqValue& items = schema.Get("items");
  const ZqValue::ZqValueType itemsType = items.GetValueType();
  if (itemsType != ZqValue::ZqValueType::KeyValueList && itemsType != ZqValue::ZqValueType::ValueList) {
    throw ZqException(ZqErrorKind::InvalidInput, "Expected ZqKeyValueList or ZqValueList for array items schema.");
  }
  const ZqValueList& array = value.GetValueList();
  const uint64_t length = array.Size();
  if (schema.HasKey("minItems")) {
    const int64_t minItems = schema.Get("minItems").GetInt();
    if (length < static_cast<uint64_t>(minItems)) {
      result.sizeErrors.push_back({path, minItems, length});
      return;
    }
  }
  if (schema.HasKey("maxItems")) {
    const int64_t maxItems = schema.Get("maxItems").GetInt();
    if (static_cast<uint64_t>(maxItems) < length) {
      result.sizeErrors.push_back({path, maxItems, length});
      return;
    }
  }
  static const ZqKeyValueList kEmptySchema;
  for (std::size_t i = 0; i < array.Size(); ++i) {
    const ZqKeyValueList* itemSchema = &kEmptySchema;
    if (itemsType == ZqValue::ZqValueType::KeyValueList) {
      itemSchema = &items.GetKeyValueList();
    } else if (const ZqValueList& list = items.GetValueList(); list.Size() > 0) {
      itemSchema = &list[std::min<std::size_t>(i, list.Size() - 1)].GetKeyValueList();
    }
    RefChain inner;
    result.Append(ValidateImpl(path, array[i], *itemSchema, root, inner));
  }
}

ValidateResult ValidateImpl(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema,
                            const ZqKeyValueList& root, RefChain& refChain) {
  if (schema.HasKey("$ref")) {
    const std::string& reference = schema.Get("$ref").GetString();
    const ZqKeyValueList& target = ResolveReference(reference, root);
    if (std::find(refChain.begin(), refChain.end(), reference) != refChain.end()) {
      throw ZqException(ZqErrorKind::InvalidInput, "Circular $ref url '" + reference + "'");
    }
    refChain.push_back(reference);
    ValidateResult result = ValidateImpl(path, value, target, root, refChain);
    refChain.pop_back();
    return result;
  }

  ValidateResult result;
  CheckCombinations(result, path, value, schema, root, refChain);

  if (schema.HasKey("const")) {
    const ZqValue& expected = schema.Get("const");
    if (!(value == expected)) {
      result.constErrors.push_back({path, expected, value});
      return result;
    }
  }

  const std::string typeName = ZqValueTypeToString(value.GetValueType());
  if (!CheckType(result, path, value, schema, typeName)) return result;

  if (typeName == "number") {
    const double number = value.GetDouble();
    if (schema.HasKey("minimum")) {
      const double minimum = schema.Get("minimum").GetDouble();
      if (number < minimum) result.rangeErrors.push_back({path, number, minimum});
    }
    if (schema.HasKey("maximum")) {
      const double maximum = schema.Get("maximum").GetDouble();
      if (number > maximum) result.rangeErrors.push_back({path, number, maximum});
    }
  } else if (typeName == "string") {
    CheckText(result, path, value, schema);
  } else if (typeName == "object") {
    CheckObject(result, value, schema, root);
  } else if (typeName == "array" && schema.HasKey("items")) {
    CheckArray(result, path, value, schema, root);
  }

  if (schema.HasKey("enum")) {
    const ZqValueList& allowed = schema.Get("enum").GetValueList();
    if (std::none_of(allowed.begin(), allowed.end(), [&](const ZqValue& entry) { return entry == value; })) {
      result.valueErrors.push_back({path, allowed, value});
    }
  }
  return result;
}

}  // namespace

ValidateResult Validate(const ZqKeyValueList& value, const ZqKeyValueList& schema) {
  return ValidateElement("", ZqValue(value), schema, schema);
}

ValidateResult ValidateElement(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema,
                               const ZqKeyValueList& root) {
  RefChain refChain;
  return ValidateImpl(path, value, schema, root, refChain);
}

std::vector<std::string> GetValidTypes(const ZqKeyValueList& schema) {
  std::vector<std::string> names;
  if (!schema.HasKey("type")) return names;
  const ZqValue& type = schema.Get("type");
  if (type.GetValueType() == ZqValue::ZqValueType::String) {
    names.push_back(type.GetString());
  } else if (type.GetValueType() == ZqValue::ZqValueType::ValueList) {
    for (const ZqValue& name : type.GetValueList()) names.push_back(name.GetString());
  }
  return names;
}

}  // namespace Json::Schema
