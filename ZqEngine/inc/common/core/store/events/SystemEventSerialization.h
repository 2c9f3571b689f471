#pragma once

#include <core/store/events/SystemEvent.h>
#include <core/store/events/SystemEventSeverity.h>

#include <zqf/jsonschema/Builder.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <string>
#include <string_view>

// Key-value list, severity-name and JSON-schema forms of system events.
class SystemEventSerialization {
 public:
  static ZqKeyValueList Serialize(const SystemEvent& event);
  // "debug", "message", "warning" or "error"; std::runtime_error "Unknown severity level: <n>"
  // otherwise.
  static std::string Serialize(SystemEventSeverity severity);
  static SystemEvent Deserialize(const ZqKeyValueList& list);
  // Exact, case-sensitive names; std::runtime_error "Unknown severity name: '<text>'" otherwise.
  static SystemEventSeverity Deserialize(std::string_view name);
  // "error", "warning", "message", "debug".
  static ZqValueList SeverityList();
  // An object with the five keys of the list form, all required; "severity" limited to the
  // names.
  static Json::Schema::Schema<Json::Schema::Object> JsonSchema();
};
