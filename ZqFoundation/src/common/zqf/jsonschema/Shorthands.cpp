#include <zqf/jsonschema/Shorthands.h>

#include <zqf/error/ZqException.h>

#include <stdexcept>

namespace Json {

std::string ZqValueTypeToString(ZqValue::ZqValueType type) {
  switch (type) {
    case ZqValue::ZqValueType::Null:
      return "null";
    case ZqValue::ZqValueType::Boolean:
      return "boolean";
    case ZqValue::ZqValueType::Number:
      return "number";
    case ZqValue::ZqValueType::TimeStamp:
    case ZqValue::ZqValueType::String:
    case ZqValue::ZqValueType::DataObject:
      return "string";
    case ZqValue::ZqValueType::KeyValueList:
      return "object";
    case ZqValue::ZqValueType::ValueList:
      return "array";
  }
  throw ZqException(ZqErrorKind::InvalidInput,
                    "Invalid type for json type string conversion: " + std::to_string(static_cast<int>(type)));
}

ZqKeyValueList TypeJson(const std::string& typeName) { return ZqKeyValueList("type", typeName); }

ZqKeyValueList TypedArrayJson(const std::string& typeName) { return ArrayJson(TypeJson(typeName)); }

ZqKeyValueList ArrayJson(const ZqKeyValueList& itemSchema) {
  return ZqKeyValueList().Add({"type", "array"}).Add({"items", itemSchema});
}

ZqKeyValueList EnumJson(const ZqValueList& values) { return ZqKeyValueList("enum", values); }

ZqKeyValueList TypedEnumJson(const std::string& typeName, const ZqValueList& values) {
  return ZqKeyValueList().Add({"type", typeName}).Add({"enum", values});
}

namespace Schema {

ZqKeyValueList Create(const ZqKeyValueList& properties, const std::vector<std::string>& required,
                      const std::string& description) {
  ZqKeyValueList schema;
  if (!description.empty()) schema.Add({"description", description});
  if (!properties.IsEmpty()) schema.Add({"properties", properties});
  if (!required.empty()) {
    ZqValueList keys;
    for (const std::string& key : required) keys.push_back(key);
    schema.Add({"required", std::move(keys)});
  }
  return schema;
}

ZqKeyValueList Strip(ZqKeyValueList value, const ZqKeyValueList& schema) {
  ZqKeyValueList stripped;
  if (!schema.HasKey("properties")) return stripped;
  for (const auto& [key, propertySchema] : schema.Get("properties").GetKeyValueList()) {
    if (!value.HasKey(key)) continue;
    ZqValue& entry = value.Get(key);
    if (entry.GetValueType() == ZqValue::ZqValueType::KeyValueList) {
      stripped.Add({key, Strip(std::move(entry).GetKeyValueList(), propertySchema.GetKeyValueList())});
    } else {
      stripped.Add({key, std::move(entry)});
    }
  }
  return stripped;
}

}  // namespace Schema
}  // namespace Json
