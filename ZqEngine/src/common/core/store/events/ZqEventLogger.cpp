/*
 * Forwards its calls to an LmdbEventLogger, fixing the size limits and turning page keys into text
 * tokens and back.
 */
#include <core/store/events/ZqEventLogger.h>

#include <string>

// The log holds up to 10000 events and is cut by 1000 when an append meets that limit.
ZqEventLogger::ZqEventLogger(const std::string& name, const std::filesystem::path& folder)
    : mLogger(std::make_unique<LmdbEventLogger>(name, folder, LmdbEventLogger::Options{10000, 1000})) {}

void ZqEventLogger::AddEntry(const SystemEvent& event) { mLogger->AddEntry(event); }

uint64_t ZqEventLogger::DeleteEntriesBefore(const ZqTimestamp& timestamp) {
  return mLogger->DeleteEntriesBefore(timestamp);
}

std::vector<SystemEvent> ZqEventLogger::ListLogEntries(const ZqTimeRange& range,
                                                       const ZqEventLoggerQuery& query) const {
  return mLogger->ListLogEntries(range, query);
}

ZqTimestamp ZqEventLogger::GetEventClearedTime() const { return mLogger->GetEventClearedTime(); }

void ZqEventLogger::ClearEventsUptoTime(const ZqTimestamp& timestamp) { mLogger->ClearEventsUptoTime(timestamp); }

EventLogPage ZqEventLogger::ListLogEntriesPaged(const ZqEventLoggerQuery& query, const std::string& token) const {
  // An empty token asks for the first page. Otherwise the token is the decimal key from the
  // previous page, so nextKey 42 travels as "42"; text without a leading number makes stoull
  // throw.
  const LmdbEventLogPage page = token.empty() ? mLogger->ListLogEntriesPaged(query)
                                              : mLogger->ListLogEntriesPaged(query, std::stoull(token, nullptr, 10));
  return EventLogPage{page.events, std::to_string(page.nextKey)};
}

std::optional<std::string> ZqEventLogger::CheckReadable() const { return mLogger->CheckReadable(); }
