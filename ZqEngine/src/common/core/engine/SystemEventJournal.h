#pragma once

#include <core/engine/SystemEventHandler.h>

#include <zqf/signal/ZqSignal.h>

#include <list>
#include <map>
#include <mutex>
#include <string>

class EventDatabase;
class ZqKeyValueList;

// The main module's system events and errors: each event goes to the log and to the event
// database; the current errors are kept by key, with signals when one is added or cleared.
// Every method may be called from any thread.
class SystemEventJournal {
 public:
  using ErrorSignal = ZqSignal<void(const SystemEventHandler::SystemError&)>;

  // The events of raised and cleared errors go through `events` (the main module), so that its
  // subclasses see them. Everything given must outlive this object.
  SystemEventJournal(EventDatabase& database, SystemEventHandler& events, ErrorSignal& errorAdded,
                     ErrorSignal& errorCleared);

  SystemEventJournal(const SystemEventJournal&) = delete;
  SystemEventJournal& operator=(const SystemEventJournal&) = delete;

  // Logs the event at its severity and stores it. Throws std::runtime_error "Unknown severity
  // level: <n>" for a severity outside the enumeration.
  void LogSystemEvent(const std::string& type, const std::string& subtype, SystemEventSeverity severity,
                      const std::string& message, const ZqKeyValueList& listable);
  // Records (or replaces) the error under its key, firing errorAdded when it is new or changed,
  // and logs "SystemWarningRaised" or "SystemErrorRaised" on every call. Throws
  // std::runtime_error for a severity other than Warning and Error.
  void AddSystemError(const SystemEventHandler::SystemError& error);
  // Copies of the recorded errors in key order.
  std::list<SystemEventHandler::SystemError> GetSystemErrors();
  // Clears the error of the key, or every error whose key begins with the text before a trailing
  // "*", in key order, each with its event and errorCleared.
  void ClearSystemError(const std::string& key);

 private:
  bool SignalErrorAddedIfNew(SystemEventHandler::SystemError error);

  EventDatabase& mDatabase;
  SystemEventHandler& mEvents;
  ErrorSignal& mErrorAdded;
  ErrorSignal& mErrorCleared;
  std::recursive_mutex mErrorsLock;
  std::map<std::string, SystemEventHandler::SystemError> mSystemErrors;
};
