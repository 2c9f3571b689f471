#pragma once

#include <core/store/events/SystemEventSeverity.h>

#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <string>

// A short, typed record of something that happened to the system.
struct SystemEvent {
  // The timestamp starts at 0; the event log sets it to the logging time when it reads an event.
  SystemEvent(std::string type, std::string subtype, SystemEventSeverity severity, std::string message,
              ZqKeyValueList listable);

  // Severity, type, subtype, message and listable; the timestamp is not compared.
  bool operator==(const SystemEvent& other) const;

  // "type", "subtype", "message", "listable", "severity" (its name); no timestamp. Throws
  // std::runtime_error for a severity outside the enumeration.
  ZqKeyValueList AsList() const;
  // Reads the five keys; failures are those of the list and value accessors.
  static SystemEvent FromList(const ZqKeyValueList& list);

  SystemEventSeverity severity;
  std::string type;
  std::string subtype;
  std::string message;
  ZqKeyValueList listable;
  ZqTimestamp timestamp;
};
