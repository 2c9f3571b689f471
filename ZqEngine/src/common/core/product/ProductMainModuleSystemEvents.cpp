// System events and errors of the main module. Events are logged and, when the product keeps
// the event database, stored there. Not built yet: the database's opening marker and its daily
// cleanup, the record of system errors (adding one is refused) and "ClearSystemEvents".
#include <core/product/ProductMainModule.h>

#include <core/storage/events/SystemEvent.h>
#include <core/storage/events/ZqEventLogger.h>

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>

void ProductMainModule::LogSystemEvent(const std::string& type, const std::string& subtype,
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
      throw std::runtime_error("Unknown severity level: " + std::to_string(static_cast<int32_t>(severity)));
  }
  if (std::shared_ptr<ZqEventLogger> database = mEventDatabase) {
    try {
      database->AddEntry(SystemEvent(type, subtype, severity, message, listable));
    } catch (const std::exception& error) {
      ZqPrintError("Error adding entry to database: %s", error.what());
    }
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
  const std::filesystem::path settings = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  mEventDatabase = std::make_shared<ZqEventLogger>("loggingIndex_v2", settings);
}

void ProductMainModule::ScheduleEventDatabaseCleanup() {}
