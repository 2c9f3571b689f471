#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <string>
#include <vector>

// Small helpers that build and apply schemas held as key-value lists.
namespace Json {

// The schema type name of a value kind: Null "null", Boolean "boolean", Number "number",
// TimeStamp, String and DataObject "string", KeyValueList "object", ValueList "array".
// Throws std::runtime_error "Invalid type for json type string conversion: <n>" otherwise.
std::string ZqValueTypeToString(ZqValue::ZqValueType type);

// {"type": name}
ZqKeyValueList TypeJson(const std::string& typeName);
// {"type": "array", "items": {"type": name}}
ZqKeyValueList TypedArrayJson(const std::string& typeName);
// {"type": "array", "items": itemSchema}
ZqKeyValueList ArrayJson(const ZqKeyValueList& itemSchema);
// {"enum": values}
ZqKeyValueList EnumJson(const ZqValueList& values);
// {"type": name, "enum": values}
ZqKeyValueList TypedEnumJson(const std::string& typeName, const ZqValueList& values);

namespace Schema {

// A schema of "description" (when not empty), "properties" (when not empty) and "required"
// (when not empty), in this order; no "type".
ZqKeyValueList Create(const ZqKeyValueList& properties, const std::vector<std::string>& required,
                      const std::string& description);

// The value reduced to the keys that the schema's "properties" declare, in the schema's order;
// nested key-value lists are reduced by their property schemas (one without "properties"
// leaves an empty list). "$ref", "items" and combinations are not followed.
ZqKeyValueList Strip(ZqKeyValueList value, const ZqKeyValueList& schema);

}  // namespace Schema
}  // namespace Json
