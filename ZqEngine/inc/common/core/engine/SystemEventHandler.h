#pragma once

#include <core/store/events/SystemEventSeverity.h>

#include <list>
#include <string>

class ZqKeyValueList;

// The journal of system events and the record of the current system errors; the main module
// implements it.
class SystemEventHandler {
 public:
  // A current problem of the system, recorded under its key until cleared.
  struct SystemError {
    SystemEventSeverity severity = SystemEventSeverity::Error;  // Warning or Error
    std::string key;      // reverse-domain kind, usually followed by the object concerned
    char title[30] = {};  // NUL-terminated short title of at most 29 characters
    std::string message;  // the full text for the user

    bool operator==(const SystemError&) const = default;
  };

  virtual ~SystemEventHandler() = default;

  virtual void LogSystemEvent(const std::string& type, const std::string& subtype, SystemEventSeverity severity,
                              const std::string& message, const ZqKeyValueList& listable) = 0;
  virtual void AddSystemError(const SystemError& error) = 0;
  virtual std::list<SystemError> GetSystemErrors() = 0;
  virtual void ClearSystemError(const std::string& key) = 0;
};
