#include "core/engine/EventDatabase.h"

#include <core/engine/SystemEventHandler.h>
#include <core/store/events/SystemEvent.h>
#include <core/store/events/ZqEventLogger.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/task/ScheduledSystemTask.h>
#include <core/task/ScheduledTaskRunner.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqChildProcessCheck.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <optional>

namespace {

constexpr const char* kDatabaseName = "loggingIndex_v2";
constexpr const char* kOpeningMarkerName = "opening_loggingIndex_v2";
// Written into the opening marker when a database left unfinished by the last opening was kept
// because it still read completely; if that opening does not finish either, the database goes.
constexpr const char* kKeptOnce = "kept once";
constexpr double kCleanupAgeSeconds = 10368000.0;  // 120 days

// Nothing when the database in `settings` opens and reads completely, else why not. LMDB may end
// the process that reads a damaged page, so the check runs in a child process whose death means
// that the database cannot be read. A failed opening is told with `openingFailed` before its text.
std::optional<std::string> CheckReadableApart(const std::filesystem::path& settings, const std::string& openingFailed) {
  return ZqChildProcessCheck::Run([&settings, &openingFailed]() -> std::optional<std::string> {
    std::unique_ptr<ZqEventLogger> database;
    try {
      database = std::make_unique<ZqEventLogger>(kDatabaseName, settings);
    } catch (const std::exception& error) {
      return openingFailed + error.what();
    }
    return database->CheckReadable();
  });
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
  return CheckReadableApart(settings, "it cannot be opened: ");
}

}  // namespace

EventDatabase::EventDatabase(SystemEventHandler& events) : mEvents(events) {}

EventDatabase::~EventDatabase() = default;

std::shared_ptr<ZqEventLogger> EventDatabase::Get() {
  std::lock_guard<std::mutex> lock(mLock);
  return mDatabase;
}

void EventDatabase::Store(const SystemEvent& event) {
  std::shared_ptr<ZqEventLogger> database = Get();
  if (!database) {
    return;
  }
  try {
    database->AddEntry(event);
    Stored();
    return;
  } catch (const std::exception& error) {
    ZqPrintError("Error adding entry to database: %s", error.what());
  }

  // A failed write alone says nothing about the stored events: the database is replaced only
  // when it no longer reads completely; otherwise the write is tried once more.
  std::lock_guard<std::recursive_mutex> recovery(mRecoveryLock);
  std::shared_ptr<ZqEventLogger> current = Get();
  if (current == database) {
    const std::filesystem::path settings =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
    if (const std::optional<std::string> damage = CheckReadableApart(settings, "Events cannot be read: ")) {
      ZqPrintError("The event database cannot be read (%s); deleting it and opening a new one", damage->c_str());
      database.reset();
      current.reset();
      Open(true);
      current = Get();
    }
  }
  if (!current) {
    return;
  }
  try {
    current->AddEntry(event);
    Stored();
  } catch (const std::exception& error) {
    ZqPrintError("System event %s, %s is not stored; the event database is kept: %s", event.type.c_str(),
                 event.subtype.c_str(), error.what());
  }
}

void EventDatabase::Stored() {
  if (!mOpeningMarkerPending.exchange(false)) {
    return;
  }
  std::filesystem::path marker;
  {
    std::lock_guard<std::mutex> lock(mLock);
    marker = mOpeningMarker;
  }
  ZqFileSystemUtils::DeleteFile(marker);
}

void EventDatabase::Open(bool forceDelete) {
  // LMDB allows one opening of an environment per process: the previous one goes first.
  {
    std::lock_guard<std::mutex> lock(mLock);
    mDatabase.reset();
  }
  const std::filesystem::path settings = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  ZqFileSystemUtils::DeleteFolderRecursivly(settings / "loggingIndex.leveldb");
  ZqFileSystemUtils::DeleteFolderRecursivly(settings / "loggingIndex_v2.leveldb");

  const std::filesystem::path marker = settings / kOpeningMarkerName;
  const std::filesystem::path path = settings / (std::string(kDatabaseName) + ".lmdb");
  // Another program sharing the folder leaves the marker while its own opening runs.
  const bool unfinished = ZqFileSystemUtils::FileExists(marker) && !Lmdb::OpenInAnotherProcess(path);
  bool deleted = false;
  std::string markerText;
  if (forceDelete) {
    deleted = true;
  } else if (unfinished) {
    const std::string previous = ZqIoUtils::GetFileContentAsString(marker.string());
    // Should the check end this process after all, the next opening deletes the database
    // instead of checking it again.
    if (previous != kKeptOnce) {
      ZqIoUtils::WriteStringToFile(kKeptOnce, marker.string());
    }
    const std::optional<std::string> reason = ReasonToDeleteUnfinished(settings, previous);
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
    std::lock_guard<std::mutex> lock(mLock);
    mDatabase = std::move(database);
    mOpeningMarker = marker;
  }
  mOpeningMarkerPending = true;

  if (unfinished && deleted) {
    mEvents.LogSystemEvent("System", "LogDatabaseCorrupt", SystemEventSeverity::Warning,
                           "It seems like last time opening the event database there was some form of corruption. "
                           "It is therefore removed to be able to make the software run again. The old database is "
                           "deleted.",
                           ZqKeyValueList());
  }
}

void EventDatabase::ScheduleCleanup(ScheduledTaskRunner& runner) {
  runner.AddScheduledTask(std::make_shared<ScheduledSystemTask>(
      "DatabaseLoggerCleanupTask",
      [this] {
        const std::shared_ptr<ZqEventLogger> database = Get();
        if (!database) {
          return;
        }
        const ZqTimestamp cutOff = ZqTimestamp::Now() - kCleanupAgeSeconds;
        const uint64_t removed = database->DeleteEntriesBefore(cutOff);
        if (removed > 0) {
          mEvents.LogSystemEvent("System", "LogDatabaseCleanup", SystemEventSeverity::Message,
                                 "Removing " + std::to_string(removed) + " entries older than " +
                                     cutOff.GetFormattedString(0, false, false),
                                 ZqKeyValueList());
        }
      },
      30.0, ScheduledTask::TaskRepeatDaily));
}
