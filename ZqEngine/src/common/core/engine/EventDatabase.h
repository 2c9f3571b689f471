#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

class ScheduledTaskRunner;
class SystemEvent;
class SystemEventHandler;
class ZqEventLogger;

// The main module's event database, "loggingIndex_v2" in the settings folder, with an opening
// marker per program ("opening_loggingIndex_v2.<process id>", locked while its program runs): a
// database whose opening did not finish in some program (its marker left unlocked) is kept when it
// still reads completely and deleted otherwise, or when that happens twice in a row (the marker
// says so before the check runs, and the check runs in a child process, whose crash means that the
// database cannot be read). A failed write is retried once; only a database that no longer reads
// completely is deleted and opened anew. No deletion takes a database that another program has
// open: it keeps its events, and this one opens it again. The database's own events (its
// deletion, its cleanup) go to the handler given, which must outlive this object.
class EventDatabase {
 public:
  explicit EventDatabase(SystemEventHandler& events);
  ~EventDatabase();

  EventDatabase(const EventDatabase&) = delete;
  EventDatabase& operator=(const EventDatabase&) = delete;

  // Opens the database, replacing the one open; `forceDelete` deletes the stored one first unless
  // another program has it open.
  void Open(bool forceDelete);
  // The open database; empty when none is open. Any thread.
  std::shared_ptr<ZqEventLogger> Get();
  // Stores the event when a database is open; a failure is logged. Any thread.
  void Store(const SystemEvent& event);
  // Has the runner remove events older than 120 days daily, the first time 30 seconds from now.
  void ScheduleCleanup(ScheduledTaskRunner& runner);

 private:
  class OpeningMarker;

  // Removes the opening marker after the first event stored since the opening.
  void Stored();

  SystemEventHandler& mEvents;
  std::shared_ptr<ZqEventLogger> mDatabase;
  // Guards the database pointer, which a failed write may replace on any thread.
  std::mutex mLock;
  // Held while a failed write is examined and the database perhaps replaced.
  std::recursive_mutex mRecoveryLock;
  // This program's opening marker, removed by the first event stored after an opening.
  std::unique_ptr<OpeningMarker> mOpeningMarker;
  std::atomic<bool> mOpeningMarkerPending{false};
  // A damaged database kept for another program did not open: the next event tries again.
  std::atomic<bool> mReopenWanted{false};
};
