/*
 * Builds events, compares them, and leaves their conversion to and from lists to
 * SystemEventSerialization.
 */
#include <core/store/events/SystemEvent.h>

#include <core/store/events/SystemEventSerialization.h>

SystemEvent::SystemEvent(std::string type, std::string subtype, SystemEventSeverity severity, std::string message,
                         ZqKeyValueList listable)
    : severity(severity),
      type(std::move(type)),
      subtype(std::move(subtype)),
      message(std::move(message)),
      listable(std::move(listable)) {}

// The timestamp is left out, so an event read back from the log, which has its logging time set,
// can equal the one that was added.
bool SystemEvent::operator==(const SystemEvent& other) const {
  return severity == other.severity && type == other.type && subtype == other.subtype && message == other.message &&
         listable == other.listable;
}

ZqKeyValueList SystemEvent::AsList() const { return SystemEventSerialization::Serialize(*this); }

SystemEvent SystemEvent::FromList(const ZqKeyValueList& list) { return SystemEventSerialization::Deserialize(list); }
