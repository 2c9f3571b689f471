#include <zqf/jsonschema/Validator.h>

#include <zqf/error/ZqException.h>
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/regex/ZqRegexMatcher.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/time/ZqTimestamp.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

namespace Json::Schema {
namespace {

// A schema whose "$ref"s share definitions (allOf of two references to the next level, thirty
// levels deep) would need 2^30 checks and results without sharing: each (reference target,
// value, path) is checked once per call and its result shared. What remains bounded by these
// limits is the work of very large schemas over very large values, and the size of a result's
// report, which repeats a shared sub-result wherever it is used.
constexpr uint64_t kMaxChecks = 1'000'000;
constexpr uint64_t kMaxReportEntries = 100'000;  // a report longer than this helps no reader

[[noreturn]] void ThrowWorkLimit() {
  throw ZqException(ZqErrorKind::InvalidInput, "Json schema validation exceeds its work limit");
}

// The entries of the result's own lists, its combinations' sub-results not counted.
uint64_t PlainEntries(const ValidateResult& r) {
  return r.missingArguments.size() + r.typeErrors.size() + r.valueErrors.size() + r.patternErrors.size() +
         r.formatErrors.size() + r.rangeErrors.size() + r.constErrors.size() + r.sizeErrors.size() +
         r.combinationErrors.size();
}

// A result with the number of entries its report would show, sub-results expanded.
struct Checked {
  ValidateResult result;
  uint64_t nestedEntries = 0;  // entries of the combinations' sub-results, at every depth

  uint64_t Entries() const { return PlainEntries(result) + nestedEntries; }

  void Append(Checked&& other) {
    result.Append(std::move(other.result));
    nestedEntries += other.nestedEntries;
  }
};

struct SharedResult {
  std::shared_ptr<const ValidateResult> result;
  uint64_t entries = 0;
};

// The state of one validation call.
class Validation {
 public:
  explicit Validation(const ZqKeyValueList& root) : mRoot(root) {}

  Checked Check(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema);

 private:
  // The check of one alternative of a combination, shared with every other use of it.
  SharedResult CheckShared(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema);
  SharedResult FollowReference(const std::string& path, const ZqValue& value, const std::string& reference);
  void CheckCombinations(Checked& checked, const std::string& path, const ZqValue& value, const ZqKeyValueList& schema);
  void CheckObject(Checked& checked, const ZqValue& value, const ZqKeyValueList& schema);
  void CheckArray(Checked& checked, const std::string& path, const ZqValue& value, const ZqKeyValueList& schema);
  // A check descending into the value starts a new chain of references.
  Checked CheckInside(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema);

  using Key = std::tuple<const ZqKeyValueList*, const ZqValue*, std::string>;

  const ZqKeyValueList& mRoot;
  // "$ref" texts followed at the current value without descending into it. The same text twice
  // means the schema leads back to itself and validation would never end.
  std::vector<std::string> mRefChain;
  std::map<Key, SharedResult> mDone;
  uint64_t mChecks = 0;
};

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

SharedResult Share(Checked&& checked) {
  static const auto kPassed = std::make_shared<const ValidateResult>();
  if (checked.result.Passed()) return {kPassed, 0};
  const uint64_t entries = checked.Entries();
  return {std::make_shared<const ValidateResult>(std::move(checked.result)), entries};
}

SharedResult Validation::FollowReference(const std::string& path, const ZqValue& value, const std::string& reference) {
  const ZqKeyValueList& target = ResolveReference(reference, mRoot);
  if (std::find(mRefChain.begin(), mRefChain.end(), reference) != mRefChain.end()) {
    throw ZqException(ZqErrorKind::InvalidInput, "Circular $ref url '" + reference + "'");
  }
  Key key{&target, &value, path};
  if (const auto done = mDone.find(key); done != mDone.end()) return done->second;
  mRefChain.push_back(reference);
  SharedResult shared = Share(Check(path, value, target));
  mRefChain.pop_back();
  return mDone.emplace(std::move(key), std::move(shared)).first->second;
}

SharedResult Validation::CheckShared(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema) {
  if (schema.HasKey("$ref")) {
    if (++mChecks > kMaxChecks) ThrowWorkLimit();
    return FollowReference(path, value, schema.Get("$ref").GetString());
  }
  return Share(Check(path, value, schema));
}

Checked Validation::CheckInside(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema) {
  std::vector<std::string> outer;
  outer.swap(mRefChain);
  Checked checked = Check(path, value, schema);
  mRefChain.swap(outer);
  return checked;
}

void Validation::CheckCombinations(Checked& checked, const std::string& path, const ZqValue& value,
                                   const ZqKeyValueList& schema) {
  struct Outcome {
    std::vector<std::pair<int64_t, std::shared_ptr<const ValidateResult>>> results;
    uint64_t entries = 0;
    std::size_t count = 0;
    std::size_t passed = 0;
  };
  // `keepWhile`: whether the results may still be reported, given how many alternatives passed;
  // once they cannot, they are let go.
  auto run = [&](const char* keyword, auto keepWhile) {
    Outcome outcome;
    for (const ZqValue& alternative : schema.Get(keyword).GetValueList()) {
      SharedResult shared = CheckShared(path, value, alternative.GetKeyValueList());
      ++outcome.count;
      if (shared.result->Passed()) ++outcome.passed;
      if (!keepWhile(outcome.passed)) {
        outcome.results.clear();
        outcome.entries = 0;
        continue;
      }
      outcome.results.emplace_back(static_cast<int64_t>(outcome.count), std::move(shared.result));
      outcome.entries += shared.entries;
    }
    return outcome;
  };
  auto record = [&](CombinationType type, std::string message, Outcome&& outcome) {
    checked.nestedEntries += outcome.entries;
    if (checked.Entries() >= kMaxReportEntries) ThrowWorkLimit();
    checked.result.combinationErrors.push_back({path, type, std::move(message), std::move(outcome.results)});
  };

  if (schema.HasKey("oneOf")) {
    Outcome outcome = run("oneOf", [](std::size_t passed) { return passed < 2; });
    if (outcome.passed > 1) {
      record(CombinationType::OneOf, "matched more than one schema", Outcome{});
    } else if (outcome.passed == 0) {
      record(CombinationType::OneOf, "matched none of the possible schemas", std::move(outcome));
    }
  }
  if (schema.HasKey("allOf")) {
    Outcome outcome = run("allOf", [](std::size_t) { return true; });
    if (outcome.passed < outcome.count) {
      const std::size_t failed = outcome.count - outcome.passed;
      const std::size_t count = outcome.count;
      record(CombinationType::AllOf,
             std::to_string(failed) + " of the " + std::to_string(count) + " provided schemas did not match",
             std::move(outcome));
    }
  }
  if (schema.HasKey("anyOf")) {
    Outcome outcome = run("anyOf", [](std::size_t passed) { return passed == 0; });
    if (outcome.passed == 0) {
      record(CombinationType::AnyOf, "matched none of the possible schemas", std::move(outcome));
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
    // Beyond 2^63 every finite double is a whole number, and GetInt would overflow.
    constexpr double kInt64Bound = 9223372036854775808.0;
    if (std::isfinite(number) && std::fabs(number) >= kInt64Bound) return true;
    if (std::isfinite(number) && std::fabs(static_cast<double>(value.GetInt()) - number) <= 1e-6) return true;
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

void Validation::CheckObject(Checked& checked, const ZqValue& value, const ZqKeyValueList& schema) {
  ValidateResult& result = checked.result;
  const ZqKeyValueList& object = value.GetKeyValueList();
  if (schema.HasKey("required")) {
    for (const ZqValue& key : schema.Get("required").GetValueList()) {
      const std::string& name = key.GetString();
      if (!object.HasKey(name)) result.missingArguments.push_back(name);
    }
  }
  static const ZqKeyValueList kNoProperties;
  const ZqKeyValueList& properties =
      schema.HasKey("properties") ? schema.Get("properties").GetKeyValueList() : kNoProperties;
  for (const auto& [key, propertySchema] : properties) {
    if (!object.HasKey(key)) continue;
    checked.Append(CheckInside(key, object.Get(key), propertySchema.GetKeyValueList()));
  }
  // The keys that "properties" leaves open (labels by name, further columns), in object order.
  if (schema.HasKey("additionalProperties")) {
    const ZqValue& additional = schema.Get("additionalProperties");
    if (additional.GetValueType() != ZqValue::ZqValueType::KeyValueList) return;
    for (const auto& [key, element] : object) {
      if (properties.HasKey(key)) continue;
      checked.Append(CheckInside(key, element, additional.GetKeyValueList()));
    }
  }
}

void Validation::CheckArray(Checked& checked, const std::string& path, const ZqValue& value,
                            const ZqKeyValueList& schema) {
  ValidateResult& result = checked.result;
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
    checked.Append(CheckInside(path, array[i], *itemSchema));
  }
}

Checked Validation::Check(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema) {
  if (++mChecks > kMaxChecks) ThrowWorkLimit();
  if (schema.HasKey("$ref")) {
    SharedResult shared = FollowReference(path, value, schema.Get("$ref").GetString());
    return {*shared.result, shared.entries - PlainEntries(*shared.result)};
  }

  Checked checked;
  ValidateResult& result = checked.result;
  CheckCombinations(checked, path, value, schema);

  if (schema.HasKey("const")) {
    const ZqValue& expected = schema.Get("const");
    if (!(value == expected)) {
      result.constErrors.push_back({path, expected, value});
      return checked;
    }
  }

  const std::string typeName = ZqValueTypeToString(value.GetValueType());
  if (!CheckType(result, path, value, schema, typeName)) return checked;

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
    CheckObject(checked, value, schema);
  } else if (typeName == "array" && schema.HasKey("items")) {
    CheckArray(checked, path, value, schema);
  }

  if (schema.HasKey("enum")) {
    const ZqValueList& allowed = schema.Get("enum").GetValueList();
    if (std::none_of(allowed.begin(), allowed.end(), [&](const ZqValue& entry) { return entry == value; })) {
      result.valueErrors.push_back({path, allowed, value});
    }
  }
  if (checked.Entries() >= kMaxReportEntries) ThrowWorkLimit();
  return checked;
}

}  // namespace

ValidateResult Validate(const ZqKeyValueList& value, const ZqKeyValueList& schema) {
  return ValidateElement("", ZqValue(value), schema, schema);
}

ValidateResult ValidateElement(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema,
                               const ZqKeyValueList& root) {
  return Validation(root).Check(path, value, schema).result;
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
