// System events and errors of the main module. Events are logged; the event database, the
// record of system errors and the "ClearSystemEvents" command are not built yet: the database is
// never opened and adding a system error is refused.
#include <core/product/ProductMainModule.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>

void ProductMainModule::LogSystemEvent(const std::string& type, const std::string& subtype,
                                       SystemEventSeverity severity, const std::string& message,
                                       const ZqKeyValueList& /*listable*/) {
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
      throw std::runtime_error("Unknown severity level: " + std::to_string(static_cast<int32_t>(severity)));
  }
}

void ProductMainModule::AddSystemError(const SystemEventHandler::SystemError& /*error*/) {
  throw std::logic_error("ProductMainModule::AddSystemError() system errors are not available yet");
}

std::list<SystemEventHandler::SystemError> ProductMainModule::GetSystemErrors() {
  std::lock_guard<std::recursive_mutex> lock(mErrorsLock);
  std::list<SystemEventHandler::SystemError> errors;
  for (const auto& [key, error] : mSystemErrors) {
    errors.push_back(error);
  }
  return errors;
}

void ProductMainModule::ClearSystemError(const std::string& /*key*/) {
  // Nothing can be recorded yet, so there is nothing to clear.
}

ZqKeyValueList ProductMainModule::HandleCommand(const std::string& command, const ZqKeyValueList& /*arguments*/) {
  throw std::runtime_error(std::string("virtual ZqKeyValueList ProductMainModule::HandleCommand(const std::string &, "
                                       "const ZqKeyValueList &)") +
                           " Unknown command " + command);
}

void ProductMainModule::CreateEventDatabase(bool /*forceDelete*/) {
  ZqPrintWarning("The event database is not available in this build; system events are only logged");
}

void ProductMainModule::ScheduleEventDatabaseCleanup() {}
