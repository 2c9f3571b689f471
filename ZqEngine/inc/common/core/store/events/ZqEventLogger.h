#pragma once

#include <core/store/events/LmdbEventLogger.h>
#include <core/store/events/SystemEvent.h>
#include <core/store/events/ZqEventLoggerQuery.h>

#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One page of a paged listing; nextPageToken asks for the following page.
struct EventLogPage {
  std::vector<SystemEvent> events;
  std::string nextPageToken;
};

// The event log the rest of the system holds: an LmdbEventLogger keeping at most 10000 events,
// dropping the oldest 1000 when full. Destroying it closes the environment.
class ZqEventLogger {
 public:
  ZqEventLogger(const std::string& name, const std::filesystem::path& folder);

  void AddEntry(const SystemEvent& event);
  uint64_t DeleteEntriesBefore(const ZqTimestamp& timestamp);
  std::vector<SystemEvent> ListLogEntries(const ZqTimeRange& range, const ZqEventLoggerQuery& query) const;
  ZqTimestamp GetEventClearedTime() const;
  void ClearEventsUptoTime(const ZqTimestamp& timestamp);
  // An empty token asks for the first page; any other is a page's nextPageToken (a decimal
  // number; other text fails with the standard conversion errors).
  EventLogPage ListLogEntriesPaged(const ZqEventLoggerQuery& query, const std::string& token) const;
  // See LmdbEventLogger::CheckReadable.
  std::optional<std::string> CheckReadable() const;

 private:
  std::unique_ptr<LmdbEventLogger> mLogger;
};
