#include "core/engine/EventDatabase.h"

#include <core/engine/SystemEventHandler.h>
#include <core/store/events/SystemEvent.h>
#include <core/store/events/ZqEventLogger.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/task/ScheduledSystemTask.h>
#include <core/task/ScheduledTaskRunner.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqChildProcessCheck.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kDatabaseName = "loggingIndex_v2";
// Every program's marker begins so, and goes on with "." and its process id; a marker of this
// name alone was left by an earlier version.
constexpr const char* kOpeningMarkerName = "opening_loggingIndex_v2";
// Written into the opening marker when a database left unfinished by the last opening was kept
// because it still read completely; if that opening does not finish either, the database goes.
constexpr const char* kKeptOnce = "kept once";
constexpr double kCleanupAgeSeconds = 10368000.0;  // 120 days

// Nothing when the database in `settings` opens and reads completely, else why not. LMDB may end
// the process that reads a damaged page, so the check runs in a child process whose death means
// that the database cannot be read. A failed opening is told with `openingFailed` before its text.
std::optional<std::string> CheckReadableApart(const fs::path& settings, const std::string& openingFailed) {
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

// Why the database in `folder` must go although no write asked for it: a program's opening left
// its marker behind and the database cannot be opened or read. Nothing when it can be kept.
std::optional<std::string> ReasonToDeleteUnfinished(const fs::path& settings, bool keptOnce) {
  if (keptOnce) {
    return std::string("the opening before the last one did not finish either");
  }
  if (!ZqFileSystemUtils::FileExists(settings / (std::string(kDatabaseName) + ".lmdb"))) {
    return std::nullopt;
  }
  return CheckReadableApart(settings, "it cannot be opened: ");
}

// Removes the database unless another program has it open; whether it went.
bool RemoveUnlessOpenElsewhere(const fs::path& database) {
  if (Lmdb::RemoveUnlessOpen(database)) return true;
  ZqPrintWarning("Keeping the event database %s: another program has it open", database.c_str());
  return false;
}

}  // namespace

// A program's opening marker, "opening_loggingIndex_v2.<process id>" in the settings folder,
// locked by its program for as long as it stands: another program that finds it locked knows the
// opening still runs, and one that finds it unlocked knows that its program ended before the
// opening finished. It is made under a temporary name and renamed once locked, so that nobody
// sees it unlocked while its program lives.
class EventDatabase::OpeningMarker {
 public:
  // Makes the marker, holding `text`, under its temporary name.
  OpeningMarker(const fs::path& settings, const std::string& text)
      : mPath(settings / (std::string(kOpeningMarkerName) + "." + std::to_string(::getpid()))),
        mMaking(mPath.string() + ".new") {
    mLock = std::make_unique<ZqFileIoStream>(mMaking, ZqStream::Mode::WriteTruncate);
    mLock->Write(text.data(), static_cast<int64_t>(text.size()));
    mLock->Flush();
  }
  // Puts the marker, locked, under its name.
  void Place() {
    if (!ZqFileSystemUtils::Rename(mMaking, mPath, false)) {
      throw ZqException(ZqErrorKind::Io, "The opening marker " + mPath.string() + " cannot be made");
    }
  }
  // Leaves the marker behind, unlocked: the opening did not finish.
  ~OpeningMarker() { Unlock(); }
  OpeningMarker(const OpeningMarker&) = delete;
  OpeningMarker& operator=(const OpeningMarker&) = delete;

  // The opening finished: the marker goes, then its lock.
  void Remove() {
    ZqFileSystemUtils::DeleteFile(mPath);
    Unlock();
  }

  // The markers in `settings` whose programs ended before their openings finished, with their
  // texts; this program's own markers are locked and so are never among them.
  static std::vector<std::pair<fs::path, std::string>> LeftBehind(const fs::path& settings) {
    std::vector<std::pair<fs::path, std::string>> found;
    for (const std::string& name : ZqFileSystemUtils::ListFolderContents(settings, true)) {
      if (name.rfind(kOpeningMarkerName, 0) != 0) continue;
      const fs::path path = settings / name;
      if (!ZqFileSystemUtils::IsFile(path) || ZqFileIoStream::IsBeingWritten(path)) continue;
      found.emplace_back(path, ZqIoUtils::GetFileContentAsString(path.string()));
    }
    return found;
  }

 private:
  void Unlock() {
    if (!mLock) return;
    try {
      mLock->Close();
    } catch (const std::exception& error) {
      ZqPrintError("The opening marker %s: %s", mPath.c_str(), error.what());
    }
    mLock.reset();
  }

  fs::path mPath;
  fs::path mMaking;
  std::unique_ptr<ZqFileIoStream> mLock;
};

EventDatabase::EventDatabase(SystemEventHandler& events) : mEvents(events) {}

EventDatabase::~EventDatabase() = default;

std::shared_ptr<ZqEventLogger> EventDatabase::Get() {
  std::lock_guard<std::mutex> lock(mLock);
  return mDatabase;
}

void EventDatabase::Store(const SystemEvent& event) {
  std::shared_ptr<ZqEventLogger> database = Get();
  if (!database && mReopenWanted.exchange(false)) {
    std::lock_guard<std::recursive_mutex> recovery(mRecoveryLock);
    try {
      Open(true);
    } catch (const std::exception& error) {
      ZqPrintError("System event %s, %s is not stored: the event database cannot be opened: %s", event.type.c_str(),
                   event.subtype.c_str(), error.what());
    }
    database = Get();
  }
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
      // Another program that has it open keeps it (and its events); this one opens it again.
      ZqPrintError(
          "The event database cannot be read (%s); deleting it and opening a new one unless another "
          "program has it open",
          damage->c_str());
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
  std::unique_ptr<OpeningMarker> marker;
  {
    std::lock_guard<std::mutex> lock(mLock);
    marker = std::move(mOpeningMarker);
  }
  if (marker) marker->Remove();
}

void EventDatabase::Open(bool forceDelete) {
  // LMDB allows one opening of an environment per process: the previous one goes first, and
  // with it the marker of its opening.
  std::unique_ptr<OpeningMarker> previous;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mDatabase.reset();
    previous = std::move(mOpeningMarker);
  }
  mOpeningMarkerPending = false;
  mReopenWanted = false;
  if (previous) previous->Remove();
  const fs::path settings = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  ZqFileSystemUtils::DeleteFolderRecursivly(settings / "loggingIndex.leveldb");
  ZqFileSystemUtils::DeleteFolderRecursivly(settings / "loggingIndex_v2.leveldb");

  const fs::path path = settings / (std::string(kDatabaseName) + ".lmdb");
  // Markers of other programs whose openings still run are locked and left alone.
  const std::vector<std::pair<fs::path, std::string>> leftBehind = OpeningMarker::LeftBehind(settings);
  const bool unfinished = !leftBehind.empty();
  bool keptOnce = false;
  for (const auto& [marker, text] : leftBehind) keptOnce = keptOnce || text == kKeptOnce;
  // Should the check end this process after all, the next opening deletes the database instead
  // of checking it again.
  auto marker = std::make_unique<OpeningMarker>(settings, unfinished ? kKeptOnce : "");
  for (const auto& [left, text] : leftBehind) ZqFileSystemUtils::DeleteFile(left);
  marker->Place();

  bool deleted = false;
  bool damaged = forceDelete;
  if (forceDelete) {
    deleted = RemoveUnlessOpenElsewhere(path);
  } else if (unfinished) {
    const std::optional<std::string> reason = ReasonToDeleteUnfinished(settings, keptOnce);
    if (reason) {
      ZqPrintWarning("The last opening of the event database did not finish and %s; deleting %s", reason->c_str(),
                     path.c_str());
      damaged = true;
      deleted = RemoveUnlessOpenElsewhere(path);
    } else {
      ZqPrintWarning("The last opening of the event database did not finish; it reads completely and is kept");
    }
  }

  std::shared_ptr<ZqEventLogger> database;
  try {
    database = std::make_shared<ZqEventLogger>(kDatabaseName, settings);
  } catch (const std::exception& error) {
    if (!damaged || deleted) throw;
    // Kept for another program, the damaged database may not open here: events wait for the
    // next one stored, which tries again (and deletes it once no other program has it open).
    ZqPrintError(
        "The event database cannot be opened while another program has it open (%s); events are not "
        "stored until it opens or can be deleted",
        error.what());
    std::lock_guard<std::mutex> lock(mLock);
    mOpeningMarker = std::move(marker);
    mReopenWanted = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mLock);
    mDatabase = std::move(database);
    mOpeningMarker = std::move(marker);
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
