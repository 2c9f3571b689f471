// System events and errors of the main module, and its event database.
#include <core/product/ProductMainModule.h>

#include <core/engine/ZqEngine.h>
#include <core/storage/events/SystemEvent.h>
#include <core/storage/events/ZqEventLogger.h>
#include <modules/scheduler/ScheduledSystemTask.h>
#include <modules/scheduler/ZqTaskScheduler.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

constexpr const char* kHandleCommandSignature =
    "virtual ZqKeyValueList ProductMainModule::HandleCommand(const std::string &, const ZqKeyValueList &)";
constexpr const char* kDatabaseName = "loggingIndex_v2";
constexpr const char* kOpeningMarkerName = "opening_loggingIndex_v2";
// Written into the opening marker when a database left unfinished by the last opening was kept
// because it still read completely; if that opening does not finish either, the database goes.
constexpr const char* kKeptOnce = "kept once";
constexpr double kCleanupAgeSeconds = 10368000.0;  // 120 days

std::string TitleText(const SystemEventHandler::SystemError& error) {
  return std::string(error.title, strnlen(error.title, sizeof error.title));
}

std::string EventMessage(const SystemEventHandler::SystemError& error) {
  return TitleText(error) + ": " + error.message;
}

ZqKeyValueList EventList(const SystemEventHandler::SystemError& error) {
  return ZqKeyValueList{{"key", error.key}, {"title", TitleText(error)}, {"message", error.message}};
}

// Why the database in `folder` must go although no write asked for it: the last opening left its
// marker behind and the database cannot be opened or read. Nothing when it can be kept.
std::optional<std::string> ReasonToDeleteUnfinished(const std::filesystem::path& settings,
                                                    const std::string& markerText) {
  if (markerText == kKeptOnce) {
    return std::string("the opening before the last one did not finish either");
  }
  if (!ZqFileSystemUtils::FileExists(settings / (std::string(kDatabaseName) + ".lmdb"))) {
    return std::nullopt;
  }
  try {
    const ZqEventLogger database(kDatabaseName, settings);
    return database.CheckReadable();
  } catch (const std::exception& error) {
    return std::string("it cannot be opened: ") + error.what();
  }
}

}  // namespace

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
      throw ZqException(ZqErrorKind::InvalidInput,
                        "Unknown severity level: " + std::to_string(static_cast<int32_t>(severity)));
  }
  StoreSystemEvent(SystemEvent(type, subtype, severity, message, listable));
}

std::shared_ptr<ZqEventLogger> ProductMainModule::GetDatabaseLogger() {
  std::lock_guard<std::mutex> lock(mEventDatabaseLock);
  return mEventDatabase;
}

void ProductMainModule::StoreSystemEvent(const SystemEvent& event) {
  std::shared_ptr<ZqEventLogger> database = GetDatabaseLogger();
  if (!database) {
    return;
  }
  try {
    database->AddEntry(event);
    EventStored();
    return;
  } catch (const std::exception& error) {
    ZqPrintError("Error adding entry to database: %s", error.what());
  }

  // A failed write alone says nothing about the stored events: the database is replaced only
  // when it no longer reads completely; otherwise the write is tried once more.
  std::lock_guard<std::recursive_mutex> recovery(mEventDatabaseRecoveryLock);
  std::shared_ptr<ZqEventLogger> current = GetDatabaseLogger();
  if (current == database) {
    if (const std::optional<std::string> damage = database->CheckReadable()) {
      ZqPrintError("The event database cannot be read (%s); deleting it and opening a new one", damage->c_str());
      database.reset();
      current.reset();
      CreateEventDatabase(true);
      current = GetDatabaseLogger();
    }
  }
  if (!current) {
    return;
  }
  try {
    current->AddEntry(event);
    EventStored();
  } catch (const std::exception& error) {
    ZqPrintError("System event %s, %s is not stored; the event database is kept: %s", event.type.c_str(),
                 event.subtype.c_str(), error.what());
  }
}

void ProductMainModule::EventStored() {
  if (!mOpeningMarkerPending.exchange(false)) {
    return;
  }
  std::filesystem::path marker;
  {
    std::lock_guard<std::mutex> lock(mEventDatabaseLock);
    marker = mOpeningMarker;
  }
  ZqFileSystemUtils::DeleteFile(marker);
}

void ProductMainModule::CreateEventDatabase(bool forceDelete) {
  // LMDB allows one opening of an environment per process: the previous one goes first.
  {
    std::lock_guard<std::mutex> lock(mEventDatabaseLock);
    mEventDatabase.reset();
  }
  const std::filesystem::path settings = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  ZqFileSystemUtils::DeleteFolderRecursivly(settings / "loggingIndex.leveldb");
  ZqFileSystemUtils::DeleteFolderRecursivly(settings / "loggingIndex_v2.leveldb");

  const std::filesystem::path marker = settings / kOpeningMarkerName;
  const std::filesystem::path path = settings / (std::string(kDatabaseName) + ".lmdb");
  const bool unfinished = ZqFileSystemUtils::FileExists(marker);
  bool deleted = false;
  std::string markerText;
  if (forceDelete) {
    deleted = true;
  } else if (unfinished) {
    const std::optional<std::string> reason =
        ReasonToDeleteUnfinished(settings, ZqIoUtils::GetFileContentAsString(marker.string()));
    if (reason) {
      ZqPrintWarning("The last opening of the event database did not finish and %s; deleting %s", reason->c_str(),
                     path.c_str());
      deleted = true;
    } else {
      ZqPrintWarning("The last opening of the event database did not finish; it reads completely and is kept");
      markerText = kKeptOnce;
    }
  }
  if (deleted) {
    ZqFileSystemUtils::DeleteFolderRecursivly(path);
  }

  ZqFileSystemUtils::CreateFile(marker);
  if (!markerText.empty()) {
    ZqIoUtils::WriteStringToFile(markerText, marker.string());
  }
  auto database = std::make_shared<ZqEventLogger>(kDatabaseName, settings);
  {
    std::lock_guard<std::mutex> lock(mEventDatabaseLock);
    mEventDatabase = std::move(database);
    mOpeningMarker = marker;
  }
  mOpeningMarkerPending = true;

  if (unfinished && deleted) {
    LogSystemEvent("System", "LogDatabaseCorrupt", SystemEventSeverity::Warning,
                   "It seems like last time opening the event database there was some form of corruption. It is "
                   "therefore removed to be able to make the software run again. The old database is deleted.",
                   ZqKeyValueList());
  }
}

void ProductMainModule::ScheduleEventDatabaseCleanup(ZqEngine& engine) {
  auto* scheduler = dynamic_cast<ZqTaskScheduler*>(engine.GetModule("com.brellix.scheduler.ZqTaskScheduler"));
  if (scheduler == nullptr) {
    ZqPrintWarning("The task scheduler is not loaded: old system events are not removed");
    return;
  }
  scheduler->AddScheduledTask(std::make_shared<ScheduledSystemTask>(
      "DatabaseLoggerCleanupTask",
      [this] {
        const std::shared_ptr<ZqEventLogger> database = GetDatabaseLogger();
        if (!database) {
          return;
        }
        const ZqTimestamp cutOff = ZqTimestamp::Now() - kCleanupAgeSeconds;
        const uint64_t removed = database->DeleteEntriesBefore(cutOff);
        if (removed > 0) {
          LogSystemEvent("System", "LogDatabaseCleanup", SystemEventSeverity::Message,
                         "Removing " + std::to_string(removed) + " entries older than " +
                             cutOff.GetFormattedString(0, false, false),
                         ZqKeyValueList());
        }
      },
      30.0, ScheduledTask::kDaily));
}

void ProductMainModule::AddSystemError(const SystemEventHandler::SystemError& error) { AddError(error); }

void ProductMainModule::AddError(const SystemEventHandler::SystemError& error) {
  if (error.severity != SystemEventSeverity::Warning && error.severity != SystemEventSeverity::Error) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string("void ProductMainModule::AddError(const SystemEventHandler::SystemError &)") +
                          " Please use LogSystemEvent to events that are not warnings or errors");
  }
  SignalErrorAddedIfNew(error);
  LogSystemEvent("System",
                 error.severity == SystemEventSeverity::Warning ? "SystemWarningRaised" : "SystemErrorRaised",
                 error.severity, EventMessage(error), EventList(error));
}

bool ProductMainModule::SignalErrorAddedIfNew(SystemEventHandler::SystemError error) {
  std::lock_guard<std::recursive_mutex> lock(mErrorsLock);
  const auto recorded = mSystemErrors.find(error.key);
  if (recorded != mSystemErrors.end() && recorded->second == error) {
    return false;
  }
  const SystemEventHandler::SystemError& stored = mSystemErrors.insert_or_assign(error.key, std::move(error)).first->second;
  SystemErrorAddedSignal(stored);
  return true;
}

std::list<SystemEventHandler::SystemError> ProductMainModule::GetSystemErrors() {
  std::lock_guard<std::recursive_mutex> lock(mErrorsLock);
  std::list<SystemEventHandler::SystemError> errors;
  for (const auto& [key, error] : mSystemErrors) {
    errors.push_back(error);
  }
  return errors;
}

void ProductMainModule::ClearSystemError(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(mErrorsLock);
  std::vector<std::string> keys;
  if (!key.empty() && key.back() == '*') {
    const std::string prefix = key.substr(0, key.size() - 1);
    for (auto it = mSystemErrors.lower_bound(prefix); it != mSystemErrors.end() && it->first.starts_with(prefix); ++it) {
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
    const SystemEventHandler::SystemError error = recorded->second;
    if (error.severity == SystemEventSeverity::Error) {
      LogSystemEvent("System", "SystemErrorCleared", SystemEventSeverity::Message, EventMessage(error),
                     EventList(error));
    } else if (error.severity == SystemEventSeverity::Warning) {
      LogSystemEvent("System", "SystemWarningCleared", SystemEventSeverity::Message, EventMessage(error),
                     EventList(error));
    }
    mSystemErrors.erase(cleared);
    SystemErrorClearedSignal(error);
  }
}

ZqKeyValueList ProductMainModule::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
  if (command == "ClearSystemEvents") {
    const std::shared_ptr<ZqEventLogger> database = GetDatabaseLogger();
    if (!database) {
      throw ZqException(ZqErrorKind::Unavailable, "No event logger database");
    }
    if (!arguments.HasKey("clearingTimestamp")) {
      throw ZqException(ZqErrorKind::InvalidInput, std::string(kHandleCommandSignature) +
                                                       " Missing parameter 'clearingTimestamp' to command " + command);
    }
    database->ClearEventsUptoTime(arguments.Get("clearingTimestamp").GetTimeStamp());
    return ZqKeyValueList{{"timestampOfLastClearEvent", database->GetEventClearedTime()}};
  }
  throw ZqException(ZqErrorKind::Unsupported, std::string(kHandleCommandSignature) + " Unknown command " + command);
}
