/*
 * Converts events to key-value lists and severities to lower-case names, and back, and describes
 * the same list as a JSON schema. The key strings in Serialize, Deserialize and JsonSchema must
 * match, and a new severity has to be added to both switch and name lookup as well as to
 * SeverityList.
 */
#include <core/store/events/SystemEventSerialization.h>

#include <zqf/error/ZqException.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>

ZqKeyValueList SystemEventSerialization::Serialize(const SystemEvent& event) {
  ZqKeyValueList list;
  // The event's timestamp is not part of the list; whoever stores the list must keep the time
  // separately.
  list.Add({"type", event.type});
  list.Add({"subtype", event.subtype});
  list.Add({"message", event.message});
  list.Add({"listable", event.listable});
  list.Add({"severity", Serialize(event.severity)});
  return list;
}

std::string SystemEventSerialization::Serialize(SystemEventSeverity severity) {
  switch (severity) {
    case SystemEventSeverity::Debug:
      return "debug";
    case SystemEventSeverity::Message:
      return "message";
    case SystemEventSeverity::Warning:
      return "warning";
    case SystemEventSeverity::Error:
      return "error";
  }
  // Reached when the number matches no enumerator, as can happen after a cast from a stored
  // integer.
  throw ZqException(ZqErrorKind::InvalidInput,
                    "Unknown severity level: " + std::to_string(static_cast<int32_t>(severity)));
}

SystemEvent SystemEventSerialization::Deserialize(const ZqKeyValueList& list) {
  // The explicit string_view picks the overload that takes a severity name. It is used up within
  // this expression, while the string behind it is still alive.
  return SystemEvent(list.Get("type").GetString(), list.Get("subtype").GetString(),
                     Deserialize(std::string_view(list.Get("severity").GetString())), list.Get("message").GetString(),
                     list.Get("listable").GetKeyValueList());
}

SystemEventSeverity SystemEventSerialization::Deserialize(std::string_view name) {
  // Names match exactly, so "Error" with a capital throws.
  if (name == "debug") return SystemEventSeverity::Debug;
  if (name == "message") return SystemEventSeverity::Message;
  if (name == "warning") return SystemEventSeverity::Warning;
  if (name == "error") return SystemEventSeverity::Error;
  throw ZqException(ZqErrorKind::InvalidInput, "Unknown severity name: '" + std::string(name) + "'");
}

ZqValueList SystemEventSerialization::SeverityList() {
  ZqValueList names;
  names.Add("error");
  names.Add("warning");
  names.Add("message");
  names.Add("debug");
  return names;
}

Json::Schema::Schema<Json::Schema::Object> SystemEventSerialization::JsonSchema() {
  Json::Schema::Schema<Json::Schema::Object> schema("");
  schema.AddStringProperty("type", true);
  schema.AddStringProperty("subtype", true);
  schema.AddStringProperty("message", true);
  schema.AddObjectProperty("listable", true);
  schema.AddStringProperty("severity", true).SetEnum(SeverityList());
  return schema;
}
