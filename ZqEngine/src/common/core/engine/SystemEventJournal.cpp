/*
 * Writes system events to the log and the event database, and keeps the current errors in a map by
 * key. Raising or clearing an error sends its event through mEvents, the main module, which
 * forwards it to LogSystemEvent here; calling that directly would bypass overrides. The map is
 * guarded by a recursive mutex that stays held while the added and cleared signals fire, so a slot
 * may call back in on the same thread.
 */
#include "core/engine/SystemEventJournal.h"

#include "core/engine/EventDatabase.h"

#include <core/store/events/SystemEvent.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// The title is a fixed-size character array that may be full with no terminator, so the length is
// bounded by the array's size.
std::string TitleText(const SystemEventHandler::SystemError& error) {
  return std::string(error.title, strnlen(error.title, sizeof error.title));
}

std::string EventMessage(const SystemEventHandler::SystemError& error) {
  return TitleText(error) + ": " + error.message;
}

// The same title and message as in the event's text, kept as separate values next to the key.
ZqKeyValueList EventList(const SystemEventHandler::SystemError& error) {
  return ZqKeyValueList{{"key", error.key}, {"title", TitleText(error)}, {"message", error.message}};
}

}  // namespace

SystemEventJournal::SystemEventJournal(EventDatabase& database, SystemEventHandler& events, ErrorSignal& errorAdded,
                                       ErrorSignal& errorCleared)
    : mDatabase(database), mEvents(events), mErrorAdded(errorAdded), mErrorCleared(errorCleared) {}

void SystemEventJournal::LogSystemEvent(const std::string& type, const std::string& subtype,
                                        SystemEventSeverity severity, const std::string& message,
                                        const ZqKeyValueList& listable) {
  switch (severity) {
    case SystemEventSeverity::Debug:
      ZqPrintMessage("SystemEvent: debug %s, %s: %s", type.c_str(), subtype.c_str(), message.c_str());
      break;
    case SystemEventSeverity::Message:
      ZqPrintMessage("SystemEvent: message %s, %s: %s", type.c_str(), subtype.c_str(), message.c_str());
      break;
    case SystemEventSeverity::Warning:
      ZqPrintWarning("SystemEvent: warning %s, %s: %s", type.c_str(), subtype.c_str(), message.c_str());
      break;
    case SystemEventSeverity::Error:
      ZqPrintError("SystemEvent: error %s, %s: %s", type.c_str(), subtype.c_str(), message.c_str());
      break;
    default:
      // Thrown before the store below, so an event of unknown severity reaches neither the log nor
      // the database.
      throw ZqException(ZqErrorKind::InvalidInput,
                        "Unknown severity level: " + std::to_string(static_cast<int32_t>(severity)));
  }
  mDatabase.Store(SystemEvent(type, subtype, severity, message, listable));
}

void SystemEventJournal::AddSystemError(const SystemEventHandler::SystemError& error) {
  // Checked first, so a refused error is neither recorded nor signalled.
  if (error.severity != SystemEventSeverity::Warning && error.severity != SystemEventSeverity::Error) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string("void ProductMainModule::AddError(const SystemEventHandler::SystemError &)") +
                          " Please use LogSystemEvent to events that are not warnings or errors");
  }
  // The lock is released when this returns, so the event below is logged without holding it. That
  // event is logged even when the error was already recorded unchanged.
  SignalErrorAddedIfNew(error);
  mEvents.LogSystemEvent("System",
                         error.severity == SystemEventSeverity::Warning ? "SystemWarningRaised" : "SystemErrorRaised",
                         error.severity, EventMessage(error), EventList(error));
}

// Takes the error by value so that it can be moved into the map. Raising an identical error again
// returns false with no signal; the same key with, say, another message replaces the entry and
// signals.
bool SystemEventJournal::SignalErrorAddedIfNew(SystemEventHandler::SystemError error) {
  std::lock_guard<std::recursive_mutex> lock(mErrorsLock);
  const auto recorded = mSystemErrors.find(error.key);
  if (recorded != mSystemErrors.end() && recorded->second == error) {
    return false;
  }
  const SystemEventHandler::SystemError& stored =
      mSystemErrors.insert_or_assign(error.key, std::move(error)).first->second;
  mErrorAdded(stored);
  return true;
}

std::list<SystemEventHandler::SystemError> SystemEventJournal::GetSystemErrors() {
  std::lock_guard<std::recursive_mutex> lock(mErrorsLock);
  std::list<SystemEventHandler::SystemError> errors;
  for (const auto& [key, error] : mSystemErrors) {
    errors.push_back(error);
  }
  return errors;
}

// A key that is not recorded does nothing. With a trailing "*" the rest is a prefix: "disk*"
// clears "disk", "disk1" and "disk2", and "*" alone has an empty prefix and clears all errors.
void SystemEventJournal::ClearSystemError(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(mErrorsLock);
  std::vector<std::string> keys;
  if (!key.empty() && key.back() == '*') {
    const std::string prefix = key.substr(0, key.size() - 1);
    // The map is sorted, so keys sharing a prefix are adjacent: start at the first key not below
    // it and stop at the first mismatch.
    for (auto it = mSystemErrors.lower_bound(prefix); it != mSystemErrors.end() && it->first.starts_with(prefix);
         ++it) {
      // Keys are collected before anything is erased, because the events and signals below may
      // change the map and invalidate an iterator.
      keys.push_back(it->first);
    }
  } else if (mSystemErrors.count(key) != 0) {
    keys.push_back(key);
  }
  for (const std::string& cleared : keys) {
    const auto recorded = mSystemErrors.find(cleared);
    if (recorded == mSystemErrors.end()) {
      continue;  // a slot of an earlier signal cleared it
    }
    // A copy, because the entry is erased before the signal that still needs it.
    const SystemEventHandler::SystemError error = recorded->second;
    if (error.severity == SystemEventSeverity::Error) {
      mEvents.LogSystemEvent("System", "SystemErrorCleared", SystemEventSeverity::Message, EventMessage(error),
                             EventList(error));
    } else if (error.severity == SystemEventSeverity::Warning) {
      mEvents.LogSystemEvent("System", "SystemWarningCleared", SystemEventSeverity::Message, EventMessage(error),
                             EventList(error));
    }
    // Erased before the signal, so a slot that asks for the current errors no longer finds this
    // one.
    mSystemErrors.erase(cleared);
    mErrorCleared(error);
  }
}
