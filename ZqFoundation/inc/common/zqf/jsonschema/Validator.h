#pragma once

#include <zqf/jsonschema/ValidateResult.h>
#include <zqf/value/ZqKeyValueList.h>

#include <string>
#include <vector>

// Checks value trees against JSON schemas held as key-value lists. The keywords honoured are
// "$ref" (local only), "oneOf", "allOf", "anyOf", "const", "type", "minimum", "maximum",
// "pattern" (a full match), "format" ("ipv4" only), "required", "properties",
// "additionalProperties" (a schema for every key that "properties" does not name; any other
// value is ignored), "items", "minItems", "maxItems" and "enum"; every other keyword is ignored
// and no keyword forbids extra keys of objects. Besides the JSON type names, "type" accepts "integer" (a number within
// 1e-6 of an integer) and "date-time" (an ISO 8601 text).
//
// A value that does not satisfy the schema never throws: it fills the result. A faulty schema
// throws: a keyword of the wrong kind fails as the value's typed getter does, a pattern that
// does not compile throws std::regex_error, and std::runtime_error comes with
// "Only local schema references are supported", "Could not locate $ref url '<ref>'",
// "Circular $ref url '<ref>'" (a reference that leads back to itself without descending into
// the value) and "Expected ZqKeyValueList or ZqValueList for array items schema.".
//
// Each "$ref" target is checked once per value and its result shared by every use, so sub-results
// of combinations may be the same object. A validation that needs more than a million checks,
// or whose result's report would hold more than 100,000 entries (shared sub-results counted at
// every use), throws ZqException (InvalidInput) "Json schema validation exceeds its work limit".
//
// Pure functions: they keep no state and may run on any thread at once. Patterns run under
// fixed work limits; a match that would exceed them counts as a mismatch.
namespace Json::Schema {

// Validates the list against the schema, starting with an empty path.
ValidateResult Validate(const ZqKeyValueList& value, const ZqKeyValueList& schema);

// Validates one element and everything below it. `root` resolves "$ref". Errors carry `path`
// for this element, the key alone for an object's properties, and the array's own path for
// its elements.
ValidateResult ValidateElement(const std::string& path, const ZqValue& value, const ZqKeyValueList& schema,
                               const ZqKeyValueList& root);

// The names of the schema's "type": a text as a one-name list, a list as its texts (an entry
// that is no text throws as ZqValue::GetString does), anything else or nothing as an empty list.
std::vector<std::string> GetValidTypes(const ZqKeyValueList& schema);

}  // namespace Json::Schema
